#!/usr/bin/env python3
"""Makes the demo site: a listing week, a storyboard with a listing grid and a promotion, a screenplay, the
configuration rows, the media (logos, filler images, template and promotion bitmaps, all drawn here), the
registry settings of the engine, and SQL that loads it all into a site database.

Everything follows from --seed and --now: the same seed and time give the same files, byte for byte.

    make_demo_site.py --out DIR --run-dir RUN [--seed N] [--now 2026-12-17T18:00:00Z]
                      [--tz America/New_York] [--promo-every MINUTES] [--promo-hours HOURS]

DIR receives:
    sql/NNN.sql     rows for a site database made with `qzdb create`, in name order: each file is one
                    command text for `qzdb exec`, in a transaction of its own (or run them all with psql)
    site.reg        registry settings for `qzreg import` (paths under RUN)
    media/...       the files the rows name; RUN/media is mapped to drive D: of the site's paths
    media/clips/demo.mpg
                    the demo clip, made by the `ffmpeg` program (needed: without it nothing is made)

The images are drawn with Pillow (Debian package python3-pil; without it nothing is made).
"""

import argparse
import datetime as dt
import os
import random
import shutil
import subprocess
import sys
import zoneinfo

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:  # main says so in one line, after --help had its chance
    Image = ImageDraw = ImageFont = None

WIDTH, HEIGHT = 720, 480
STARTING_NODE = -5
GRID_ACT_ID = 1207
PROMO_ACT_ID = 1300
CLIP_ACT_ID = 1400
INSERTION_ACT_ID = 1500
GRID_TRACK = 1
PROMO_TRACK = 2
CLIP_TRACK = 3
INSERTION_TRACK = 4
PROMO_SECONDS = 20
# After each promotion, from SLOT_AFTER seconds after its start for SLOT_SECONDS: the demo clip in the video
# window, or (after every INSERTION_EVERY-th promotion) a local insertion showing the satellite feed there.
SLOT_AFTER = 21
SLOT_SECONDS = 10
INSERTION_EVERY = 2
# The heights of the grid's rows on a page: a channel row, as the grid measures its program template (16-px
# DejaVu Sans with a 1-px top border). The grid fills the room under a page's last row with filler images of
# exactly that row's height, so the demo's fillers are drawn at these heights.
GRID_ROW_HEIGHTS = (44,)
# The stage device: the card on the simulated board, and its scalable video window's place (the upper right
# quarter of the picture).
STAGE_DEVICE = "STBCard"
# The simulated digital I/O board and the inserter's pins on it (pin: the card's bit).
DIO_BOARD = "DIO"
# The I/O card's device, which the inserter drives.
DIO_DEVICE = "PortIO"
DIO_PINS = {2: 1, 3: 2, 4: 3}
VIDEO_WINDOW = (360, 0, 720, 240)
MESSAGE_SOURCE_ID = 100001
CHANNELS = 40

CLSID = {
    "QZGridScene": "{DABAC036-1998-11D1-B9E5-00805FCD9693}",
    "QZScene": "{DABAC008-1998-11D1-B9E5-00805FCD9693}",
    "QZAGridHeader": "{DABAC030-1998-11D1-B9E5-00805FCD9693}",
    "QZAClock": "{DABAC005-1998-11D1-B9E5-00805FCD9693}",
    "QZATemplate": "{DABAC03A-1998-11D1-B9E5-00805FCD9693}",
    "QZAText": "{DABAC027-1998-11D1-B9E5-00805FCD9693}",
    "QZACompoundText": "{DABAC042-1998-11D1-B9E5-00805FCD9693}",
    "QZABitmap": "{DABAC02E-1998-11D1-B9E5-00805FCD9693}",
    "QZAPageSequencer": "{DABAC05E-1998-11D1-B9E5-00805FCD9693}",
    "QZAVideo": "{DABAC016-1998-11D1-B9E5-00805FCD9693}",
    "QZAInsertion": "{DABAC06B-1998-11D1-B9E5-00805FCD9693}",
    "QZWinRTDIO": "{DABAC464-1998-11D1-B9E5-00805FCD9693}",
    "QZDIOInserter": "{DABAC462-1998-11D1-B9E5-00805FCD9693}",
    "QZDirector": "{DABAC01C-1998-11D1-B9E5-00805FCD9693}",
    "QZVentryGrid": "{DABAC02D-1998-11D1-B9E5-00805FCD9693}",
    "QZSTBCard": "{DABAC05A-1998-11D1-B9E5-00805FCD9693}",
    "QZProducer": "{DABAC001-1998-11D1-B9E5-00805FCD9693}",
    "QZGDIFontEnumerator": "{DABAC073-1998-11D1-B9E5-00805FCD9693}",
    "QZAutomationChannel": "{DABAC46A-1998-11D1-B9E5-00805FCD9693}",
    "QZAutomationTakeCommands": "{DABAC46B-1998-11D1-B9E5-00805FCD9693}",
    "QZAutomationTrackCommands": "{DABAC46C-1998-11D1-B9E5-00805FCD9693}",
    "QZAutomationScreenplayCommands": "{DABAC472-1998-11D1-B9E5-00805FCD9693}",
    "QZAutomationStageCommands": "{DABAC473-1998-11D1-B9E5-00805FCD9693}",
}

WORDS_A = ["Midnight", "Golden", "Silent", "Hidden", "Broken", "Crimson", "Lucky", "Wild", "Lost", "Northern",
           "Electric", "Secret", "Brave", "Quiet", "Rapid", "Frozen", "Urban", "Royal", "Distant", "Final"]
WORDS_B = ["Harbor", "Kitchen", "Frontier", "Garden", "Detective", "Journey", "Island", "Workshop", "Signal",
           "Empire", "Weekend", "Circuit", "Orchard", "Canyon", "Station", "Legacy", "Market", "Voyage", "Studio",
           "Summit"]
SHOW_KINDS = ["News", "Live", "Tonight", "Report", "Hour", "Stories", "Files", "Kids", "Game", "Classics"]
RATINGS = ["TV-G", "TV-PG", "TV-14", "TV-Y", "TV-MA"]
MOVIE_RATINGS = ["G", "PG", "PG-13", "R"]
NETWORK_NAMES = ["Action", "Arts", "Business", "Cartoons", "Cinema", "Classic", "Comedy", "Cooking", "Country",
                 "Discovery", "Drama", "Family", "Fashion", "Fitness", "Gardening", "Golf", "History", "Home",
                 "Kids", "Learning", "Lifestyle", "Local", "Movies", "Music", "Mystery", "Nature", "News",
                 "Outdoors", "Public", "Science", "Shopping", "Soap", "Space", "Sports", "Style", "Travel",
                 "Weather", "Western", "World", "Youth"]
PALETTE = [(200, 40, 40), (40, 120, 200), (40, 160, 80), (220, 160, 30), (140, 60, 180), (20, 150, 150),
           (210, 90, 20), (90, 90, 90)]


def sql_text(value):
    """A value as an SQL literal: NULL, a number, or quoted text with quotes doubled."""
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def insert(out, table, columns, rows):
    for row in rows:
        out.append("INSERT INTO %s (%s) VALUES (%s);" % (table, ", ".join(columns), ", ".join(sql_text(v) for v in row)))


def iso_utc(t):
    return t.astimezone(dt.timezone.utc).strftime("%Y-%m-%d %H:%M:%S.000")


def font(size):
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def save_png(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, format="PNG", optimize=False)


DEJAVU_SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CLIP = "clips/demo.mpg"
CLIP_SECONDS = 20


def make_clip(ffmpeg, path):
    """The demo clip: 20 s of MPEG-2 program stream, 720x480 at 30000/1001 frames a second with MP2 audio (a
    tone), "DEMO CLIP" and the frame's number burnt in. One thread and bit-exact flags: the same file every
    time."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = "fontfile=%s:fontsize=96:fontcolor=white:x=(w-text_w)/2" % DEJAVU_SANS
    command = [ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-threads", "1",
               "-f", "lavfi", "-i", "color=c=0x102040:s=%dx%d:r=30000/1001:d=%d" % (WIDTH, HEIGHT, CLIP_SECONDS),
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % CLIP_SECONDS,
               "-filter_threads", "1",
               "-vf", "drawtext=%s:text=DEMO CLIP:y=120,drawtext=%s:text=%%{frame_num}:y=280" % (text, text),
               "-c:v", "mpeg2video", "-b:v", "4M", "-g", "15", "-c:a", "mp2", "-b:a", "192k",
               "-fflags", "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1", "-f", "vob", path]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("make_demo_site.py: ffmpeg could not make %s: %s" % (path, result.stderr.strip()[-500:]))


def draw_logo(path, call_letters, colour):
    image = Image.new("RGBA", (64, 40), colour + (255,))
    d = ImageDraw.Draw(image)
    d.rectangle([0, 0, 63, 39], outline=(255, 255, 255, 255), width=2)
    d.text((32, 20), call_letters, font=font(13), fill=(255, 255, 255, 255), anchor="mm")
    save_png(image, path)


def draw_filler(path, width, height, text, colour):
    image = Image.new("RGBA", (width, height), colour + (255,))
    d = ImageDraw.Draw(image)
    for x in range(0, width, 24):
        d.line([(x, 0), (x + height, height)], fill=tuple(min(255, c + 30) for c in colour) + (255,), width=6)
    d.text((width // 2, height // 2), text, font=font(max(12, height // 3)), fill=(255, 255, 255, 255), anchor="mm")
    save_png(image, path)


def draw_frame(path, width, height, colour):
    """A template's background: a filled box framed in its own colour."""
    image = Image.new("RGBA", (width, height), (20, 30, 70, 255))
    ImageDraw.Draw(image).rectangle([0, 0, width - 1, height - 1], outline=colour + (255,), width=2)
    save_png(image, path)


def make_listing(rng, start_local, days, tz):
    """Channels and a week of programs from the local day start, each channel filled end to end."""
    channels, programs = [], []
    numbers = sorted(rng.sample(range(2, 99), CHANNELS))
    names = rng.sample(NETWORK_NAMES, CHANNELS)
    ppv = rng.randrange(CHANNELS)
    title_id = 1000
    for i in range(CHANNELS):
        letters = "".join(rng.choice("ABCDEFGHJKLMNPRSTVWXYZ") for _ in range(3))
        call = ("K" if i % 2 else "W") + letters
        source_id = 10000 + numbers[i]
        channels.append({"grid_source_id": source_id, "channel": str(numbers[i]), "call_letters": call,
                         "channel_name": names[i] + (" PPV" if i == ppv else ""),
                         "source_type": 2 if i == ppv else 0, "logo": "logos/%s.png" % call.lower(),
                         "show_order": i + 1, "colour": PALETTE[i % len(PALETTE)]})
        t = start_local - dt.timedelta(minutes=15 * rng.randrange(0, 8))  # some programs start before the week
        end = start_local + dt.timedelta(days=days)
        while t < end:
            movie = rng.random() < (0.5 if i == ppv else 0.15)
            if movie:
                duration = rng.choice([90, 105, 120, 150, 180])
                title = "The %s %s" % (rng.choice(WORDS_A), rng.choice(WORDS_B))
                rating = rng.choice(MOVIE_RATINGS)
            else:
                duration = rng.choice([15, 30, 30, 30, 30, 60, 60, 60, 90, 120])
                title = "%s %s" % (rng.choice(WORDS_B), rng.choice(SHOW_KINDS))
                rating = rng.choice(RATINGS)
            title_id += 1
            programs.append({"grid_source_id": source_id, "air_date_time": iso_utc(t.astimezone(tz)),
                             "duration": duration, "can_expand": 1 if duration >= 120 else 0,
                             "Title_ID": title_id, "prog_type": 1 if movie else 0, "title": title,
                             "rating": rating, "synopsis": None})
            t += dt.timedelta(minutes=duration)
    channels.append({"grid_source_id": MESSAGE_SOURCE_ID, "channel": "", "call_letters": "",
                     "channel_name": "Messages", "source_type": 0, "logo": None, "show_order": CHANNELS + 1,
                     "colour": PALETTE[0]})
    for day in range(days):
        t = start_local + dt.timedelta(days=day)
        programs.append({"grid_source_id": MESSAGE_SOURCE_ID, "air_date_time": iso_utc(t), "duration": 24 * 60,
                         "can_expand": 0, "Title_ID": None, "prog_type": 0,
                         "title": "Welcome to the demo channel guide", "rating": None,
                         "synopsis": "Tune in to channel %s for tonight's movie." % channels[ppv]["channel"]})
    return channels, programs


class Storyboard:
    """Nodes with one numbering of instance ids, and their attributes."""

    def __init__(self):
        self.nodes, self.attributes = [], []
        self.next_attribute = 1

    def node(self, instance_id, parent, kind, name, class_id=None, rect=(None, None, None, None), seq=0,
             act_id=None, query=None, **attributes):
        self.nodes.append((instance_id, parent, kind, act_id, name, class_id, query) + tuple(rect) + (seq,))
        for key, value in attributes.items():
            self.attributes.append((self.next_attribute, instance_id, key.replace("_", "-"), value))
            self.next_attribute += 1
        return instance_id


def make_storyboard():
    sb = Storyboard()
    sb.node(STARTING_NODE, None, 0, "demo site")
    # The listing grid in the lower half of the stage: a grid header (time boxes from its template) with the
    # grid's clock in its channel column, and one template per kind of cell. Rectangles are the act's.
    grid = sb.node(100, STARTING_NODE, 1, "Listing grid", None, (0, 240, 720, 480), 0, GRID_ACT_ID,
                   "usp_scroll_schedule", background_color="20 30 70")
    scene = sb.node(110, grid, 2, "program_listing", CLSID["QZGridScene"], seq=0, scene_type="program_listing",
                    config_key="leg", scene_header="single")
    text = {"font_family": "DejaVu Sans", "color": "255 255 255"}
    header = sb.node(111, scene, 3, "grid header", CLSID["QZAGridHeader"], (120, 0, 720, 30), 0,
                     header_type="program_listing", time_format="%I:%M %p")
    sb.node(113, header, 3, "time box", CLSID["QZATemplate"], (0, 0, 200, 30), 0, template_type="header_timebox",
            font_size="16", background_type="solid", background_color="40 60 120", border_type="solid",
            border_color="200 200 200", border_left_width="1", **text)
    sb.node(112, scene, 3, "grid clock", CLSID["QZAClock"], (0, 0, 120, 30), 1, clock_format="%I:%M:%S",
            font_size="16", text_vertalign="middle", background_type="solid", background_color="40 60 120", **text)
    templates = [("channel box", "channel_box", "<field name=channel> <field name=call_letters>", "20 40 110", 120),
                 ("grid program", "grid_program", "<field name=title>", "30 60 140", 150),
                 ("expanded program", "expanded_program", "<field name=title>", "60 40 130", 600),
                 ("message channel", "message_channel", "<field name=title>", "110 60 20", 720),
                 ("dateline", "dateline", "Your program guide",
                  "10 20 50", 720)]
    for i, (name, kind, markup, colour, width) in enumerate(templates):
        sb.node(120 + i, scene, 3, name, CLSID["QZATemplate"], (0, 0, width, 40), 10 + i, template_type=kind,
                text_content=markup, font_size="16", background_type="solid", background_color=colour,
                border_type="solid", border_color="200 200 200", border_left_width="1", border_top_width="1",
                **text)
    # The promotion in the upper half: a title, a picture, a clock and a page sequencer over its rows (one page
    # per row). Rectangles are the act's; a page's texts are placed in the sequencer's box.
    promo = sb.node(200, STARTING_NODE, 1, "Promotion", None, (0, 0, 720, 240), 1, PROMO_ACT_ID, None,
                    background_color="10 10 40")
    pscene = sb.node(210, promo, 2, "promo", CLSID["QZScene"], seq=0)
    text = {"font_family": "DejaVu Sans", "color": "255 255 255", "text_singleline": "true",
            "text_vertalign": "middle"}
    sb.node(211, pscene, 3, "promo title", CLSID["QZACompoundText"], (180, 24, 700, 84), 0,
            text_content="<field name=title>", font_size="36", **text)
    sb.node(212, pscene, 3, "promo picture", CLSID["QZABitmap"], (20, 24, 160, 216), 1, bitmap_image="%image%",
            bitmap_align="center", bitmap_vertalign="middle")
    sb.node(213, pscene, 3, "promo clock", CLSID["QZAClock"], (520, 180, 700, 220), 2, clock_format="%I:%M:%S %p",
            font_size="24", background_type="solid", background_color="10 10 40", **text)
    pages = sb.node(214, pscene, 3, "promo pages", CLSID["QZAPageSequencer"], (180, 96, 700, 176), 3,
                    min_page_duration="5", max_pages="5", transition_effect="fade")
    sb.node(215, pages, 3, "page subtitle", CLSID["QZACompoundText"], (0, 0, 520, 40), 1,
            text_content="<field name=subtitle>", font_size="26", **text)
    sb.node(216, pages, 3, "page time", CLSID["QZACompoundText"], (0, 40, 520, 80), 2,
            text_content="<field name=air_text>", font_size="22", **text)
    # The demo clip in the upper right quarter (the card's scalable video window): the act draws nothing there,
    # its video actor leaves the area transparent and plays the clip in the window behind it.
    window = (VIDEO_WINDOW[0], VIDEO_WINDOW[1], VIDEO_WINDOW[2], VIDEO_WINDOW[3])
    size = (0, 0, VIDEO_WINDOW[2] - VIDEO_WINDOW[0], VIDEO_WINDOW[3] - VIDEO_WINDOW[1])
    clip = sb.node(300, STARTING_NODE, 1, "Demo clip", None, window, 2, CLIP_ACT_ID, None)
    cscene = sb.node(310, clip, 2, "clip", CLSID["QZScene"], seq=0)
    sb.node(311, cscene, 3, "clip video", CLSID["QZAVideo"], size, 0, video_source="mpeg", audio_source="mpeg",
            video_filename=CLIP.replace("/", "\\"), video_window="0")
    # The local insertion in the same place: the insertion actor starts the inserter (its actuate pin) and,
    # once the equipment answers on the on-air pin, shows the satellite feed in the window.
    insertion = sb.node(400, STARTING_NODE, 1, "Local insertion", None, window, 3, INSERTION_ACT_ID, None)
    iscene = sb.node(410, insertion, 2, "insertion", CLSID["QZScene"], seq=0)
    sb.node(411, iscene, 3, "insertion window", CLSID["QZAInsertion"], size, 0, video_window="0")
    return sb


def configuration(run_dir):
    rows = [("gen_starting_node", str(STARTING_NODE)),
            ("umi_locpath", "D:\\"), ("uga_locpath", "D:\\"),
            ("gen_safe_text_area_left", "30"), ("gen_safe_text_area_top", "25"),
            ("gen_safe_text_area_right", "690"), ("gen_safe_text_area_bottom", "455"),
            ("grd_page_pause", "7"), ("grd_post_timeslot_var", "20"), ("grd_no_query_timespan", "0"),
            ("grd_hold_scene_change", "false"), ("grd_fill_blank_space", "true"),
            ("grd_vw_list_advance_minutes", "5"), ("grd_vw_list_minutes_per_slot", "30"),
            ("grd_vw_list_number_timeslots", "3"),
            ("grd_vw_list_leg_expand_prog", "true"), ("grd_vw_list_leg_frequency", "1"),
            ("grd_vw_list_leg_honor_cycle", "false"), ("grd_vw_list_leg_pause_time", "7"),
            ("grd_vw_list_leg_hold_full_set", "false"), ("grd_vw_list_leg_hold_each_row", "false"),
            ("grd_vw_list_leg_hold_exp_prog", "false"), ("grd_vw_list_leg_hold_exp_movie", "false"),
            ("grd_vw_list_leg_hold_exp_ppv", "false"), ("grd_vw_list_leg_hold_msg", "false"),
            ("grd_vw_list_leg_dateline", "true"),
            ("scroll_queue_size", "0"), ("paging_queue_size", "0"), ("scroll_speed", "6"),
            # The grid's variable scroll speed, on with every speed the same: the grid moves as fast while it
            # grows or shrinks as while it scrolls.
            ("variable_scroll_speed", "true"), ("grid_offset_threshold", "50"),
            ("EVD_scroll_speed", "6"), ("FULL_scroll_speed", "6"),
            # The engine's locale (dates and numbers on the picture): the same wherever the demo runs.
            ("locale", "C.UTF-8"),
            # The clip's folder (its name is relative to it); the decoder loads a clip 3 s before it plays.
            ("umv_locpath", "D:\\"), ("audio_preload_time", "3000"), ("video_preload_time", "3000"),
            # The local insertion: the actuate pin rises a second before the play time, the on-air line is
            # expected within a second of it and may be lost for a second.
            ("vi_pre_roll_time", "1000"), ("vi_pre_roll_check", "1000"), ("vi_post_roll_check", "500"),
            ("onair_signal_loss", "1000"), ("vi_on_air_signal_available", "TRUE"),
            ("vi_enable_signal_available", "TRUE"), ("vi_bypass_insertion", "false")]
    return rows


def registry(run_dir, dsn):
    """The engine's registry settings, paths under the run directory."""
    base = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"
    producer = base + "\\Halvora\\Services\\Panora"
    db = [("DSN", dsn), ("UserId", ""), ("Password", "")]
    # Every track draws on the card's one global surface; an act's area is cleared (to transparent) when it ends.
    surface = [("Source", "%s/global" % STAGE_DEVICE), ("CleanupFillScope", "act"), ("CleanupFillType", "solid"),
               ("CleanupFillColor", 0), ("IsHideable", 0), ("IsResizeable", 0)]
    card = base + "\\Halvora\\Devices\\" + STAGE_DEVICE
    keys = [
        ("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn,
         [("Driver", "QZ SQLite"), ("Database", os.path.join(run_dir, "site.db"))]),
        (base + "\\Halvora\\FontEngine", [("EnumeratorCLSID", CLSID["QZGDIFontEnumerator"])]),
        (base + "\\Halvora\\Logger\\Sinks\\EventLog",
         [("CLSID", "QZCommon.QZNTEventLog"), ("EventSource", "Halvora")]),
        # One simulated board, whose output is the picture on the display; its external input is the kit's
        # test card.
        (base + "\\STB Rurer Kit", [("Boards", 1), ("Present", 1)]),
        # The card on that board: NTSC, its global surface over the whole picture, blended by its alpha so that
        # the video shows where the acts leave their area transparent. The board plays the demo clip as its
        # test at bring-up.
        (card, [("CLSID", CLSID["QZSTBCard"]), ("Card Number", 1), ("Flicker Filter", 0), ("Video Mode", "NTSC"),
                ("Audio Volume", 63), ("MPEG Audio Volume", 53), ("Audio Delay", 33),
                ("Read Buffer Size", 524288), ("Mpeg Test File", "D:\\" + CLIP.replace("/", "\\")),
                # A card that fails is not restarted nor the machine rebooted: the demo stops.
                ("HWReStartsMax", 0), ("HWReStarts", 0), ("InitRebootsMax", 0), ("InitReboots", 0),
                ("FlickerFilterOptional", 1), ("FFRestartsEnabled", 0), ("FFRestartsMax", 0), ("FFRestarts", 0)]),
        (card + "\\Surfaces\\global",
         [("Top", 0), ("Left", 0), ("Width", WIDTH), ("Height", HEIGHT), ("Color", 0), ("Show", 1), ("Blend", 1),
          ("ZOrder", 1), ("Buffers", 0)]),
        (card + "\\Decoder", []),
        # The scalable window shows the card's decoder (its upstream device, by its nested name).
        (card + "\\ScalableVideo",
         [("Source", "%s/Decoder" % STAGE_DEVICE), ("MPEG Window", 1), ("Sizeable Window", 1), ("SizePos", "%d %d %d %d" % VIDEO_WINDOW),
          ("Crop", "0 0 %d %d" % (WIDTH, HEIGHT)), ("Show", 0)]),
        (card + "\\NonScalableVideo", [("MPEG Window", 0), ("Sizeable Window", 0), ("Show", 0)]),
        # The simulated port-I/O board "DIO": its input port at 0x300, output port at 0x302; the local-insertion
        # equipment answers the actuate line (output bit 3, board bit 11) on the on-air line (input bit 1)
        # half a second later. run-demo holds the enable line (input bit 2) on.
        ("HKEY_LOCAL_MACHINE\\SYSTEM\\Ventry\\DIO\\Boards\\" + DIO_BOARD,
         [("Kind", "PortIO"), ("Device Name", "SeaLevel10"), ("Port Ranges", ["0x300/8"]),
          ("Wiring", ["11>1@500"])]),
        (base + "\\Halvora\\Devices\\" + DIO_DEVICE,
         [("CLSID", CLSID["QZWinRTDIO"]), ("DeviceName", "SeaLevel1"), ("InputPort", 0), ("OutputPort", 2)]),
        (base + "\\Halvora\\Devices\\" + DIO_DEVICE + "\\PinMap", [(str(pin), bit) for pin, bit in DIO_PINS.items()]),
        # The local-insertion trigger on that board, its video the card's scalable window.
        (base + "\\Halvora\\Devices\\Inserter",
         [("CLSID", CLSID["QZDIOInserter"]), ("IODeviceName", DIO_DEVICE), ("ActuatePin", 4), ("EnableDetectPin", 3),
          ("OnAirDetectPin", 2), ("Source", "%s/ScalableVideo" % STAGE_DEVICE)]),
        (producer, [("CLSID", CLSID["QZProducer"])]),
        (base + "\\Connection Pool", []),
        (producer + "\\Property Manager", db + [("SQL_String", "exec usp_get_configuration")]),
        (producer + "\\Stage Manager\\Stage", [("Device", STAGE_DEVICE)]),
        # Acts are cued 20 s ahead, looked for every second (not two minutes ahead every 30 s), so that an act
        # put on air by an outside controller fits between two promotions a minute apart, and every act is cued
        # well before its actors' own lead (the clip's 3 s preload, the insertion's 1 s pre-roll). With the cue
        # range as short as the poll period, an act could be cued a moment before it starts.
        (producer + "\\Stage Manager\\GreenRoom", [("CuePollInterval", 1000), ("CueInRange", 20000)]),
        (producer + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo", []),
        (producer + "\\Stage Manager\\Track%d" % GRID_TRACK, []),
        (producer + "\\Stage Manager\\Track%d\\Surface0" % GRID_TRACK, surface),
        (producer + "\\Stage Manager\\Track%d" % PROMO_TRACK, []),
        (producer + "\\Stage Manager\\Track%d\\Surface0" % PROMO_TRACK, surface),
        (producer + "\\Stage Manager\\Track%d" % CLIP_TRACK, []),
        (producer + "\\Stage Manager\\Track%d\\Surface0" % CLIP_TRACK, surface),
        (producer + "\\Stage Manager\\Track%d\\VideoWindow0" % CLIP_TRACK,
         [("Source", "%s/ScalableVideo" % STAGE_DEVICE), ("CleanupShowHide", "hide")]),
        (producer + "\\Stage Manager\\Track%d" % INSERTION_TRACK, []),
        (producer + "\\Stage Manager\\Track%d\\Surface0" % INSERTION_TRACK, surface),
        (producer + "\\Stage Manager\\Track%d\\DeviceSource0" % INSERTION_TRACK,
         [("Source", "Inserter"), ("CleanupShowHide", "hide")]),
        (producer + "\\Setworks\\Database", db),
        (producer + "\\Screen Play", [("Query Duration", 10), ("Retry Interval", 1), ("TBO", 0)]),
        (producer + "\\Screen Play\\Database", db),
        (producer + "\\Directors\\Director", [("CLSID", CLSID["QZDirector"])]),
        (producer + "\\Directors\\Director%d" % GRID_TRACK, [("CLSID", CLSID["QZVentryGrid"])]),
        (producer + "\\Ventry Grid",
         [("Track", GRID_TRACK), ("Act Id", GRID_ACT_ID), ("Priority", 0), ("Start Delay", 2),
          ("Backup Procedure Enabled", 1), ("Rotation Cache Async Enabled", 1)]),
        (producer + "\\Ventry Grid\\Database", db),
        (producer + "\\Automation Channel",
         [("CLSID", CLSID["QZAutomationChannel"]), ("Relay Name", "Automation")]),
        (producer + "\\Automation Channel\\Command Classes\\Screenplay",
         [("CLSID", CLSID["QZAutomationScreenplayCommands"])]),
        (producer + "\\Automation Channel\\Command Classes\\Stage", [("CLSID", CLSID["QZAutomationStageCommands"])]),
        (producer + "\\Automation Channel\\Command Classes\\Take",
         [("CLSID", CLSID["QZAutomationTakeCommands"]), ("ConnectionString", dsn)]),
        (producer + "\\Automation Channel\\Command Classes\\Track", [("CLSID", CLSID["QZAutomationTrackCommands"])]),
        (base + "\\Path Mapping", [("D", os.path.join(run_dir, "media"))]),
    ]
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines.append("[%s]" % key)
        for name, value in values:
            if isinstance(value, int):
                lines.append('"%s"=dword:%08x' % (name, value))
            elif isinstance(value, list):
                data = ("\0".join(value) + "\0\0").encode("utf-16-le")
                lines.append('"%s"=hex(7):%s' % (name, ",".join("%02x" % b for b in data)))
            else:
                lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"')))
        lines.append("")
    return "\n".join(lines)


def site_zone(text):
    """The zone a TZ text names: a zone of the system's database, or a zone file by its path (the site's units give
    their services the site's zone file)."""
    name = text.lstrip(":")
    if name.startswith("/"):
        with open(name, "rb") as f:
            return zoneinfo.ZoneInfo.from_file(f, key=name)
    return zoneinfo.ZoneInfo(name)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder for sql/NNN.sql, site.reg and media/")
    parser.add_argument("--run-dir", help="the run directory the registry paths name (default: --out)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--now", default=None, help="UTC time, e.g. 2026-12-17T18:00:00Z (default: the clock)")
    parser.add_argument("--tz", default=os.environ.get("TZ") or "America/New_York",
                        help="the site's time zone: its name, or the path of its zone file as TZ gives it")
    parser.add_argument("--promo-every", type=int, default=1, help="minutes between promotions (default 1)")
    parser.add_argument("--promo-hours", type=int, default=6, help="hours of screenplay from now")
    parser.add_argument("--dsn", default="SiteDB", help="the site database's data source name (default: SiteDB)")
    args = parser.parse_args(argv)
    if args.promo_every < 1:
        parser.error("--promo-every must be at least 1")
    if Image is None:
        sys.exit("make_demo_site.py: the Python module PIL is needed to draw the media; install the python3-pil "
                 "package")
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        sys.exit("make_demo_site.py: the ffmpeg program is needed to make the demo clip (media/%s); "
                 "install the ffmpeg package" % CLIP)
    if not os.path.isfile(DEJAVU_SANS):
        sys.exit("make_demo_site.py: the font %s is needed to make the demo clip; install fonts-dejavu-core"
                 % DEJAVU_SANS)

    if args.now:
        now = dt.datetime.fromisoformat(args.now.replace("Z", "+00:00"))
        if now.tzinfo is None:
            now = now.replace(tzinfo=dt.timezone.utc)
    else:
        now = dt.datetime.now(dt.timezone.utc)
    now = now.replace(second=0, microsecond=0)
    try:
        tz = site_zone(args.tz)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError, OSError):
        parser.error("unknown time zone %r" % args.tz)
    out = os.path.abspath(args.out)
    run_dir = os.path.abspath(args.run_dir or args.out)
    media = os.path.join(out, "media")
    rng = random.Random(args.seed)

    local_now = now.astimezone(tz)
    week_start = local_now.replace(hour=0, minute=0) - dt.timedelta(days=1)
    channels, programs = make_listing(rng, week_start, 8, tz)
    sb = make_storyboard()

    sql = ["-- The demo site (seed %d, now %s)." % (args.seed, now.strftime("%Y-%m-%dT%H:%MZ"))]
    insert(sql, "configuration", ["property_keyword", "property_value"], configuration(run_dir))
    insert(sql, "storyboard_node", ["instance_id", "parent_instance_id", "node_kind", "act_id", "node_name",
                                    "class_id", "node_query", "x1", "y1", "x2", "y2", "seq_order"], sb.nodes)
    insert(sql, "storyboard_attribute", ["attribute_id", "instance_id", "attribute_name", "value"], sb.attributes)
    insert(sql, "storyboard_style_attribute", ["attribute_id", "style_id", "attribute_name", "value"],
           [(1, 1, "font-face", "DejaVu Sans"), (2, 1, "font-size", "18"), (3, 1, "color", "255 255 255 255")])
    insert(sql, "grid_channel", ["grid_source_id", "channel", "call_letters", "channel_name", "source_type", "logo",
                                 "show_order"],
           [(c["grid_source_id"], c["channel"], c["call_letters"], c["channel_name"], c["source_type"], c["logo"],
             c["show_order"]) for c in channels])
    insert(sql, "grid_program", ["grid_source_id", "air_date_time", "duration", "can_expand", "Title_ID",
                                 "prog_type", "title", "rating", "synopsis"],
           [(p["grid_source_id"], p["air_date_time"], p["duration"], p["can_expand"], p["Title_ID"],
             p["prog_type"], p["title"], p["rating"], p["synopsis"]) for p in programs])
    # Two strips of each row height, which the grid shows in turn.
    fillers = [("filler/strip_%d_%s.png" % (h, kind), 720, h, text, colour) for h in GRID_ROW_HEIGHTS
               for kind, text, colour in (("guide", "Ventry Demo", (30, 60, 120)),
                                          ("tune", "Stay tuned", (20, 90, 70)))]
    insert(sql, "grid_filler_image", ["filename", "width", "height"], [f[:3] for f in fillers])
    insert(sql, "grid_rotation", ["act_id", "seq_order", "instance_id", "cache_size"], [(GRID_ACT_ID, 0, 110, 2)])
    movie = next(p for p in programs if p["prog_type"] == 1 and p["air_date_time"] > iso_utc(now))
    promo_pages = [(1, 0, movie["title"], "A movie event", "Tonight", "promo/poster.png"),
                   (1, 1, movie["title"], "Don't miss it", "Starts %s" % dt.datetime.strptime(
                       movie["air_date_time"], "%Y-%m-%d %H:%M:%S.000").replace(tzinfo=dt.timezone.utc)
                    .astimezone(tz).strftime("%I:%M %p"), "promo/poster.png"),
                   # Promotion 2 is not in the screenplay: an outside controller puts it on air
                   # (Take.Insert "exec usp_promo_take 2, 1300, 2, 5").
                   (2, 0, "Special Bulletin", "Severe weather ahead", "Stay tuned", "promo/poster.png")]
    insert(sql, "promo", ["promo_id", "seq_order", "title", "subtitle", "air_text", "image"], promo_pages)
    # The screenplay: the promotion every --promo-every minutes for 20 s, from the next whole minute; after
    # each, the demo clip or a local insertion. The grid's track has no row: its standing take (in the registry)
    # scrolls, at the configuration's `scroll_speed`.
    takes = []
    first = now + dt.timedelta(minutes=1)
    count = args.promo_hours * 60 // args.promo_every
    for i in range(count):
        t = first + dt.timedelta(minutes=i * args.promo_every)
        takes.append((PROMO_TRACK, PROMO_ACT_ID, 0, iso_utc(t), PROMO_SECONDS * 30, "exec usp_promo_rows 1", None,
                      3 * i + 1, 0, 0, 0, False))
        # A take is a procedure call: these two carry the promotion's rows, which they do not show.
        slot = t + dt.timedelta(seconds=SLOT_AFTER)
        if i % INSERTION_EVERY == INSERTION_EVERY - 1:
            takes.append((INSERTION_TRACK, INSERTION_ACT_ID, 0, iso_utc(slot), SLOT_SECONDS * 30,
                          "exec usp_promo_rows 1", None, 3 * i + 2, 0, 0, 0, False))
        else:
            takes.append((CLIP_TRACK, CLIP_ACT_ID, 0, iso_utc(slot), SLOT_SECONDS * 30, "exec usp_promo_rows 1", None,
                          3 * i + 3, 0, 0, 0, False))
    insert(sql, "screenplay", ["Track", "ActID", "Priority", "Play_Time", "Duration", "Parameters", "File_Name",
                               "Edit_ID", "National_Local", "Plot_ID", "Alternate_ID", "Paging"], takes)

    # The rows in files of whole statements, each small enough to be one command text of qzdb exec.
    os.makedirs(os.path.join(out, "sql"), exist_ok=True)
    chunks, size = [[]], 0
    for statement in sql:
        if size + len(statement) > 60000 and chunks[-1]:
            chunks.append([])
            size = 0
        chunks[-1].append(statement)
        size += len(statement) + 1
    for i, chunk in enumerate(chunks):
        with open(os.path.join(out, "sql", "%03d.sql" % i), "w", encoding="utf-8", newline="\n") as f:
            f.write("BEGIN;\n" + "\n".join(chunk) + "\nCOMMIT;\n")
    with open(os.path.join(out, "site.reg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(registry(run_dir, args.dsn) + "\n")

    for c in channels:
        if c["logo"]:
            draw_logo(os.path.join(media, c["logo"]), c["call_letters"], c["colour"])
    for name, width, height, text, colour in fillers:
        draw_filler(os.path.join(media, name), width, height, text, colour)
    for name, width, height, colour in [("templates/channel_box.png", 120, 62, (240, 200, 40)),
                                        ("templates/grid_program.png", 200, 62, (80, 200, 240)),
                                        ("templates/expanded_program.png", 400, 62, (120, 240, 120)),
                                        ("templates/message.png", 600, 62, (240, 120, 200))]:
        draw_frame(os.path.join(media, name), width, height, colour)
    # The arrows of cells that begin before or end after the grid's window, beside the media path.
    for name, right, count in [("LeftArrow.png", False, 1), ("LeftDouble.png", False, 2),
                               ("RightArrow.png", True, 1), ("RightDouble.png", True, 2)]:
        arrow = Image.new("RGBA", (8 * count, 20), (0, 0, 0, 0))
        d = ImageDraw.Draw(arrow)
        for k in range(count):
            x = 8 * k
            d.polygon([(x, 10), (x + 7, 3), (x + 7, 17)] if not right else [(x + 7, 10), (x, 3), (x, 17)],
                      fill=(255, 220, 0, 255))
        save_png(arrow, os.path.join(media, name))
    poster = Image.new("RGBA", (140, 160), (90, 20, 40, 255))
    d = ImageDraw.Draw(poster)
    d.rectangle([4, 4, 135, 155], outline=(240, 200, 80, 255), width=3)
    d.text((70, 80), "MOVIE", font=font(22), fill=(240, 200, 80, 255), anchor="mm")
    save_png(poster, os.path.join(media, "promo/poster.png"))
    make_clip(ffmpeg, os.path.join(media, CLIP))
    return 0


if __name__ == "__main__":
    sys.exit(main())
