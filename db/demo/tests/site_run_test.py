#!/usr/bin/env python3
"""The demo site on air on the simulated card: run-demo in a run directory of its own for about two minutes, a
promotion every minute with the demo clip or a local insertion after it, one automation command sent through the
relay service on the way, then SIGINT; then what a person would see in the frames, read back by tesseract from 3x
enlargements, and the insertion's actuate line as `qzdio` read it during the run.

    site_run_test.py --build BUILD_DIR --run-demo db/demo/run-demo [--seconds 130]
"""

import argparse
import concurrent.futures
import datetime as dt
import difflib
import os
import queue
import re
import signal
import statistics
import sqlite3
import subprocess
import sys
import threading
import time
import zoneinfo

from PIL import Image, ImageChops, ImageFilter

# One thread to each read: the frames are read on several threads at once.
os.environ.setdefault("OMP_THREAD_LIMIT", "1")
import tesserocr  # noqa: E402 (after the thread limit)

SITE_ZONE = "America/New_York"
PROMO_TITLE_BOX = (180, 24, 700, 84)
PROMO_CLOCK_BOX = (520, 180, 700, 220)
CLOCK_GONE_AFTER = dt.timedelta(seconds=5)
CUE_LEAD = dt.timedelta(seconds=35)  # acts are cued 20 s ahead; the rest covers the service's first reads
PROMO_TRACK, PROMO_ACT = 2, 1300
GRID_CLOCK_BOX = (0, 240, 120, 270)
GRID_BODY_BOX = (0, 270, 720, 480)
GRID_HEADER_BOX = (120, 240, 720, 270)
SLOTS_SHOWN = 3
# From the grid's first picture until the items it fetches ahead are fetched for the time they are shown.
GRID_SETTLES = dt.timedelta(seconds=150)
# The scrolling grid is checked every few seconds, its rows' positions read within a few lines.
ANCHOR_EVERY = dt.timedelta(seconds=5)
SCROLL_SPAN = dt.timedelta(seconds=0.3)
SCROLL_SLACK = 4
FRAME_PERIOD = 1001 / 30000
ON_AIR_EVERY = dt.timedelta(seconds=0.2)
CLOCK_EVERY = dt.timedelta(seconds=1)
# The card's scalable video window (upper right quarter), the clip and insertion acts there, and the inserter's
# actuate line on the simulated I/O board (pin 4: output bit 3, the board's bit 11).
VIDEO_WINDOW_BOX = (360, 0, 720, 240)
CLIP_TRACK, CLIP_ACT = 3, 1400
INSERTION_TRACK, INSERTION_ACT = 4, 1500
DIO_BOARD, ACTUATE_BIT = "DIO", 11
PRE_ROLL = dt.timedelta(seconds=1)  # the actuate line rises this long before the insertion's play time
# Scheduler handlers measured over their budget on a busy machine, a minute of the run (see the check).
SLOW_HANDLERS_PER_MINUTE = 3
SLOW_HANDLER_LIMIT_US = 50000
FAILURES = []
RUNS = []  # the demo runs started, stopped on the way out whatever ends the test
# Threads reading frames at once (the test runs alone: it has the machine to itself).
READERS = max(1, min(8, os.cpu_count() or 1))


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def fold(text):
    """Case and blanks folded, as a person compares what they read."""
    return re.sub(r"\s+", " ", text).strip().lower()


# Tesseract engines ready to read (each loads its model once): a read takes one, or makes one when all are busy,
# and gives it back. One engine reads on one thread at a time; tesserocr lets the interpreter go while it reads.
ENGINES = queue.SimpleQueue()


def tesseract(crop, mode, allowed=None, thin=False):
    """What tesseract reads in a black-on-white crop, enlarged 3x (heavy strokes thinned when asked), in page
    segmentation mode `mode`, only the characters `allowed` when given."""
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    if thin:
        crop = crop.filter(ImageFilter.MaxFilter(3))
    try:
        engine = ENGINES.get_nowait()
    except queue.Empty:
        engine = tesserocr.PyTessBaseAPI()
    try:
        engine.SetPageSegMode(int(mode))
        engine.SetVariable("tessedit_char_whitelist", allowed or "")
        engine.SetImage(crop)
        return engine.GetUTF8Text().strip()
    finally:
        ENGINES.put(engine)


def in_parallel(work, items):
    """work(item) for each item on the readers' threads (reading a frame is mostly tesseract's reading and the image
    library's decoding, neither of which holds the interpreter); the results in the items' order."""
    with concurrent.futures.ThreadPoolExecutor(READERS) as pool:
        return list(pool.map(work, items))


def ocr(image, box):
    """The line tesseract reads in one box of a frame: light text kept dark on white, enlarged 3x."""
    return tesseract(image.crop(box).convert("L").point(lambda v: 0 if v > 150 else 255), "7")


def ocr_white(image, box, allowed=None, mode="7", thin=False):
    """The line of white text in a box (mode "6": a block of lines), other colours (borders, arrows) dropped;
    heavy strokes thinned when asked."""
    r, g, b = image.crop(box).convert("RGB").split()
    darkest = ImageChops.darker(r, ImageChops.darker(g, b))
    return tesseract(darkest.point(lambda v: 0 if v > 150 else 255), mode, allowed=allowed, thin=thin)


def ocr_clock(image, box, thin):
    """A clock's digits; heavy strokes of small print are thinned before reading (thinning larger print
    opens its loops: an 8 reads as 6)."""
    crop = image.crop(box).convert("L").point(lambda v: 0 if v > 150 else 255)
    return tesseract(crop, "7", allowed="0123456789:APM ", thin=thin)


class ClockReadings:
    """A clock's readings against the frames' times in the site's zone. Small print in bold strokes makes
    tesseract slip a digit now and then (8 read as 6, a lost 1 or a lost last 0), so the clock is on time when nine readings in
    ten are within a second of the frame's time; a clock that is stale, stopped or in another zone misses
    nearly all."""

    def __init__(self, what, zone):
        self.what, self.zone, self.good, self.misses = what, zone, 0, []

    def add(self, name, when, read):
        match = re.search(r"(\d{1,2}):(\d{2}):(\d{1,2})", read.replace(" ", ""))
        local = when.astimezone(self.zone)
        if match:
            # A 0 at the end of the line is the digit tesseract loses most (":50" reads ":5"): one digit of
            # seconds is their tens.
            seconds = match.group(3) if len(match.group(3)) == 2 else match.group(3) + "0"
            shown = int(match.group(1)) % 12 * 3600 + int(match.group(2)) * 60 + int(seconds)
            now = local.hour % 12 * 3600 + local.minute * 60 + local.second + local.microsecond / 1e6
            difference = (shown - now + 6 * 3600) % (12 * 3600) - 6 * 3600
            if -1.5 <= difference <= 1.0:
                self.good += 1
                return
        self.misses.append("%s: %r at %s" % (name, read, local.strftime("%H:%M:%S.%f")[:12]))

    def verdict(self):
        total = self.good + len(self.misses)
        check(total >= 5 and self.good >= 0.9 * total, "%s on time in %d of %d frames; misses: %s" %
              (self.what, self.good, total, "; ".join(self.misses[:8])))


def whitish_pixels(image, box):
    """How many pixels of a box are near white (the promotion's texts and its clock are white)."""
    r, g, b = image.crop(box).convert("RGB").split()
    darkest = ImageChops.darker(r, ImageChops.darker(g, b))
    return darkest.point(lambda v: 255 if v > 0xB0 else 0).histogram()[255]


def frame_times(frames_dir, frames):
    """Each frame's presentation time (None where it has none), read from the files' headers only."""
    times = {}
    for name in frames:
        with Image.open(os.path.join(frames_dir, name)) as image:
            times[name] = presentation_time(image)
    return times


def load(frames_dir, name):
    image = Image.open(os.path.join(frames_dir, name))
    image.load()
    return image


def check_clock_with_promotion(frames_dir, frames, times, edges, uncertain, stopping):
    """No frame shows the promotion's clock without its promotion: the clock comes with its act and goes with
    it. Once the service is told to stop, the card's picture goes and the board shows its external input (the
    test card, with a clock of its own): those frames are not looked at."""
    looked_at = []
    for name in frames:
        # The card shows its surface as it is drawn: the frame or two while a promotion's area is being drawn at
        # its start or cleared at its end may show the clock without the title.
        when = times[name]
        if when and when >= stopping:
            continue
        if when and any(abs((when - edge).total_seconds()) < 0.5 for edge in edges):
            continue
        if when and any(a <= when <= b for a, b in uncertain):
            continue
        looked_at.append(name)

    def clock_alone(name):
        image = load(frames_dir, name)
        return whitish_pixels(image, PROMO_CLOCK_BOX) > 40 and whitish_pixels(image, PROMO_TITLE_BOX) <= 40

    alone = ["%s at %s" % (name, times[name])
             for name, shows_it in zip(looked_at, in_parallel(clock_alone, looked_at)) if shows_it]
    check(not alone, "%d frame(s) show the promotion's clock without its promotion: %s" %
          (len(alone), "; ".join(alone[:8])))


def presentation_time(image):
    text = image.info.get("Presentation Time")
    if not text:
        return None
    return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=dt.timezone.utc)


def promo_windows(site_db, titles):
    """(start, end, title) of every promotion on the promo track, from the screenplay and the promo rows."""
    with sqlite3.connect(site_db) as db:
        rows = db.execute("SELECT Play_Time, Duration, Parameters FROM screenplay WHERE Track = ? AND ActID = ?",
                          (PROMO_TRACK, PROMO_ACT)).fetchall()
    windows = []
    for play_time, duration, parameters in rows:
        start = dt.datetime.fromisoformat(str(play_time)[:23]).replace(tzinfo=dt.timezone.utc)
        promo_id = int(parameters.split()[-1])
        windows.append((start, start + dt.timedelta(seconds=duration / 30), titles[promo_id]))
    return windows


def act_windows(site_db, track, act):
    """(start, end) of every take of an act on its track, from the screenplay."""
    with sqlite3.connect(site_db) as db:
        rows = db.execute("SELECT Play_Time, Duration FROM screenplay WHERE Track = ? AND ActID = ?",
                          (track, act)).fetchall()
    windows = []
    for play_time, duration in rows:
        start = dt.datetime.fromisoformat(str(play_time)[:23]).replace(tzinfo=dt.timezone.utc)
        windows.append((start, start + dt.timedelta(seconds=duration / 30)))
    return sorted(windows)


def read_actuate(build, env, readings):
    """The inserter's actuate line now, as the operator reads it with qzdio: (time, level) appended."""
    result = subprocess.run([os.path.join(build, "bin", "qzdio"), "get", DIO_BOARD, str(ACTUATE_BIT)], env=env,
                            capture_output=True, text=True)
    if result.returncode == 0 and result.stdout.strip() in ("0", "1"):
        readings.append((dt.datetime.now(dt.timezone.utc), int(result.stdout)))


def check_actuate(readings, insertion):
    """The actuate line: off before the insertion's pre-roll, on from its play time until it ends, off again
    after it."""
    start, end = insertion
    margin = dt.timedelta(seconds=1)
    before = [level for when, level in readings if when < start - PRE_ROLL - margin]
    during = [level for when, level in readings if start <= when <= end - margin]
    after = [level for when, level in readings if end + 2 * margin <= when]
    check(len(during) >= 3 and all(during), "the actuate pin is on while the insertion at %s is on air: %s" %
          (start, during))
    check(not any(before), "the actuate pin is off before the insertion at %s" % start)
    check(after and not any(after[:10]), "the actuate pin falls when the insertion at %s ends: %s" % (start, after[:10]))


def read_block(image, box):
    """What tesseract reads in a box holding light text on a darker picture (a block of lines)."""
    crop = image.crop(box).convert("RGB")
    r, g, b = crop.split()
    darkest = ImageChops.darker(r, ImageChops.darker(g, b))
    return tesseract(darkest.point(lambda v: 0 if v > 150 else 255), "6")


def read_dark_block(image, box):
    """What tesseract reads in a box holding dark text on a light panel."""
    return tesseract(image.crop(box).convert("L").point(lambda v: 0 if v > 110 else 255), "6")


def outside_window(image):
    """The frame with the video window's quarter blacked out."""
    rest = image.convert("RGB").copy()
    rest.paste((0, 0, 0), VIDEO_WINDOW_BOX)
    return rest


def sampled(frames_dir, frames, times, begin, end, spacing):
    """(name, time, image) of the frames shown from begin to end, at least `spacing` apart."""
    chosen, last = [], None
    for name in frames:
        when = times[name]
        if when is None or not begin <= when <= end or (last and when - last < spacing):
            continue
        chosen.append((name, when, load(frames_dir, name)))
        last = when
    return chosen


def clip_frame_number(read):
    """The frame number burnt in under "DEMO CLIP": the digits of the last line that has any, read together
    (tesseract at times puts a space inside a number)."""
    for line in reversed(read.splitlines()):
        if re.search(r"\d", line) and not re.search(r"[A-Za-z]{2}", line):
            digits = re.sub(r"\s+", "", line)
            match = re.fullmatch(r"\D*(\d{1,3})\D*", digits)
            return int(match.group(1)) if match else None
    return None


def check_clip(frames_dir, frames, times, clip):
    """The demo clip in the video window while its act is on air: "DEMO CLIP" there and nowhere else, the
    frame number it burns in rising from frame to frame; gone after the act."""
    start, end = clip
    shown = sampled(frames_dir, frames, times, start + dt.timedelta(seconds=2), end - dt.timedelta(seconds=1),
                    dt.timedelta(seconds=0.4))
    if not check(len(shown) >= 5, "frames of the clip at %s: %d" % (start, len(shown))):
        return

    def read_clip(entry):
        index, (name, when, image) = entry
        if index % 4 == 0:
            rest = tesseract(outside_window(image).convert("L").point(lambda v: 0 if v > 150 else 255), "11")
            check("DEMO CLIP" not in re.sub(r"\s+", " ", rest.upper()),
                  "%s: the clip shows outside its window: %r" % (name, rest))
        return read_block(image, VIDEO_WINDOW_BOX)

    numbers, missing = [], []
    for (name, when, image), read in zip(shown, in_parallel(read_clip, list(enumerate(shown)))):
        if "DEMO CLIP" not in read.upper().replace("0", "O"):
            missing.append("%s: %r" % (name, read))
        number = clip_frame_number(read)
        if number is not None:
            numbers.append(number)
    check(len(missing) <= len(shown) // 10, "the clip at %s shows DEMO CLIP in its window: %d of %d frames miss it: %s"
          % (start, len(missing), len(shown), "; ".join(missing[:4])))
    # One digit misread now and then (an 8 read as a 3, a number's first digits lost) must not fail the run:
    # most steps rise and the last third of the readings stands above the first.
    rises = sum(1 for a, b in zip(numbers, numbers[1:]) if b > a)
    third = max(1, len(numbers) // 3)
    check(len(numbers) >= len(shown) // 2 and rises >= 0.8 * (len(numbers) - 1)
          and statistics.median(numbers[-third:]) > statistics.median(numbers[:third]),
          "the clip's frame numbers rise: %s" % numbers)

    def gone(entry):
        name, when, image = entry
        read = read_block(image, VIDEO_WINDOW_BOX)
        check("DEMO" not in read.upper(), "%s: the clip is gone after its act (read %r)" % (name, read))

    in_parallel(gone, sampled(frames_dir, frames, times, end + dt.timedelta(seconds=2), end + dt.timedelta(seconds=6),
                              dt.timedelta(seconds=1)))


def check_insertion(frames_dir, frames, times, insertion):
    """The satellite feed (the board's test card) fills the video window while the insertion is on air, and
    nowhere else; gone after it."""
    start, end = insertion
    shown = sampled(frames_dir, frames, times, start + dt.timedelta(seconds=1.5), end - dt.timedelta(seconds=1),
                    dt.timedelta(seconds=1))
    if not check(len(shown) >= 3, "frames of the insertion at %s: %d" % (start, len(shown))):
        return

    def on_air(entry):
        name, when, image = entry
        read = read_dark_block(image, VIDEO_WINDOW_BOX)
        check("SATELLITE FEED" in read.upper(), "%s: the insertion shows the satellite feed (read %r)" % (name, read))
        # The feed fills the window: hardly a pixel of it is black but the print of its label.
        r, g, b = image.crop(VIDEO_WINDOW_BOX).convert("RGB").split()
        lightest = ImageChops.lighter(r, ImageChops.lighter(g, b))
        black = lightest.point(lambda v: 255 if v < 16 else 0).histogram()[255]
        area = lightest.width * lightest.height
        check(black < area // 20, "%s: the feed fills the window (%d black pixels)" % (name, black))
        rest = read_dark_block(outside_window(image), (0, 0, 360, 240))
        check("SATELLITE" not in rest.upper(), "%s: the feed shows outside its window: %r" % (name, rest))

    def gone(entry):
        name, when, image = entry
        read = read_dark_block(image, VIDEO_WINDOW_BOX)
        check("SATELLITE" not in read.upper(), "%s: the feed is gone after the insertion (read %r)" % (name, read))

    in_parallel(on_air, shown)
    in_parallel(gone, sampled(frames_dir, frames, times, end + dt.timedelta(seconds=2), end + dt.timedelta(seconds=6),
                              dt.timedelta(seconds=1)))


def check_parked_window(frames_dir, frames, times, acts, promotions, stopping):
    """Once a clip or an insertion has ended, its hidden video window is parked outside the visible area: the
    picture's top 15 lines show what the lines under them show (no band of the feed's bars or of black) until the
    next promotion."""
    banded = []
    for start, end in acts:
        until = min([w[0] for w in promotions if w[0] > end] + [stopping]) - dt.timedelta(seconds=0.5)
        for name, when, image in sampled(frames_dir, frames, times, end + dt.timedelta(seconds=1.5), until,
                                         dt.timedelta(seconds=1)):
            pixels = image.convert("RGB").load()
            differing = sum(1 for y in range(15) for x in range(0, 720, 4)
                            if max(abs(a - b) for a, b in zip(pixels[x, y], pixels[x, y + 15])) > 48)
            if differing > 180 * 15 // 20:
                banded.append("%s at %s (%d of %d pixels)" % (name, when, differing, 180 * 15))
    check(not banded, "no band of the hidden video window on the top 15 lines after a clip or an insertion: %s"
          % "; ".join(banded[:6]))


def promo_titles(site_db):
    with sqlite3.connect(site_db) as db:
        return dict(db.execute("SELECT promo_id, title FROM promo WHERE seq_order = 0").fetchall())


BORDER = (200, 200, 200)


def grid_rows(image):
    """The channel rows a frame shows in full: (channel box, first program cell), found by the cells' grey
    borders."""
    rgb = image.convert("RGB")
    lines = [y for y in range(GRID_BODY_BOX[1], GRID_BODY_BOX[3]) if rgb.getpixel((60, y)) == BORDER]
    rows = []
    for i, top in enumerate(lines):
        bottom = lines[i + 1] if i + 1 < len(lines) else top + 44
        if bottom - top < 40 or bottom > GRID_BODY_BOX[3]:
            continue  # the dateline, or a row cut by the act's edge
        if rgb.getpixel((120, top + 10)) != BORDER:
            continue  # a message across the whole row (no channel box)
        edges = [x for x in range(122, 720) if rgb.getpixel((x, top + 3)) == BORDER]
        rows.append(((2, top + 2, 119, bottom - 1), (122, top + 2, (edges[0] if edges else 720) - 1, bottom - 1)))
    return rows


def listing(site_db):
    """Channels by number (call letters, showing order) and each channel's programs (start, end, title)."""
    with sqlite3.connect(site_db) as db:
        rows = db.execute("SELECT channel, call_letters, show_order, grid_source_id FROM grid_channel "
                          "WHERE channel IS NOT NULL AND channel <> ''").fetchall()
        channels = {row[0]: (row[1], row[2]) for row in rows}
        sources = {row[0]: row[3] for row in rows}
        programs = {}
        for source, start, minutes, title in db.execute(
                "SELECT grid_source_id, air_date_time, duration, title FROM grid_program"):
            begin = dt.datetime.fromisoformat(start[:19]).replace(tzinfo=dt.timezone.utc)
            programs.setdefault(source, []).append((begin, begin + dt.timedelta(minutes=minutes), title))
    return channels, sources, programs


def grid_blank(image):
    """The grid's body shows one colour only: the grid is not on air."""
    return image.crop(GRID_BODY_BOX).convert("RGB").getcolors(1) is not None


def is_test_card(image):
    """The board's external input alone (its bypass picture): the test card's grey bar on the left, its blue bar on
    the right, top and bottom, and its light panel in the middle."""
    rgb = image.convert("RGB")
    near = lambda point, colour: all(abs(v - c) <= 8 for v, c in zip(rgb.getpixel(point), colour))
    width, height = rgb.size
    return (near((10, 10), (192, 192, 192)) and near((10, height - 10), (192, 192, 192)) and
            near((width - 10, 10), (0, 0, 192)) and near((width - 10, height - 10), (0, 0, 192)) and
            near((width // 2, 160), (255, 255, 255)))


def check_last_picture(frames_dir, frames, times, stopping):
    """The stop puts the board to bypass before the stage is taken down: the frame before the first bypass picture
    is the whole picture (not one colour, the grid on air with its clock), and the bypass picture stays."""
    ordered = sorted(frames, key=frame_number)
    # On a busy machine the bypass picture, presented at once, has been seen stamped a little before the moment
    # the test read just before its signal: the frames from a second before the stop on are looked at (no bypass
    # picture comes before the stop).
    since = stopping - dt.timedelta(seconds=1)
    stopped = [i for i, name in enumerate(ordered) if i > 0 and times.get(name) and times[name] >= since]
    late = [i for i, card in zip(stopped, in_parallel(lambda i: is_test_card(load(frames_dir, ordered[i])), stopped))
            if card]
    if not check(late, "the stop ends on the board's bypass picture"):
        return
    first = late[0]
    check(late == [i for i in stopped if i >= first], "after the bypass picture only the bypass picture is shown: %s"
          % [ordered[i] for i in stopped if i >= first and i not in late][:5])
    name = ordered[first - 1]
    image = load(frames_dir, name)
    check(image.convert("RGB").getcolors(1) is None, "%s, the last picture before the bypass, is not one colour" % name)
    check(not grid_blank(image), "%s, the last picture before the bypass, shows the grid" % name)
    read = ocr_clock(image, GRID_CLOCK_BOX, thin=True)
    check(re.search(r"\d{1,2}:\d{2}", read.replace(" ", "")),
          "%s, the last picture before the bypass, shows the grid's clock (read %r)" % (name, read))


def frame_number(name):
    """The display's number of a frame file (frame-000000000123.png): frames presented one after the other have
    numbers one apart."""
    return int(re.search(r"(\d+)", name).group(1))


def scroll_lines_per_frame(site_db):
    """How many lines the grid's rows move up in each frame: half the configured scroll speed."""
    with sqlite3.connect(site_db) as db:
        row = db.execute("SELECT property_value FROM configuration WHERE property_keyword = 'scroll_speed'").fetchone()
    return int(row[0]) / 2


def read_rows(image, name, channels, order):
    """The channel rows a frame shows in full: (top, channel number, first cell) for each row whose channel box
    reads as a channel of the listing (small-print OCR slips allowed); a box that reads as none is a failure."""
    found = []
    for box, cell in grid_rows(image):
        read = ocr_white(image, box, allowed="0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ")
        number = max(order, key=lambda n: similarity(read, "%s %s" % (n, channels[n][0])))
        if check(similarity(read, "%s %s" % (number, channels[number][0])) >= 0.7,
                 "%s: a channel box reads %r" % (name, read)):
            found.append((box[1], number, cell))
    return found


def check_header_times(image, later, name, when, settled):
    """The header's time boxes, once the first set's header has scrolled up to its place (before that the
    place is empty) and while it stands still there (the next set's header pushes it out as it scrolls in): each
    time read is the start of one of the slots the grid shows at `when`. True when the header was read."""
    if (whitish_pixels(image, GRID_HEADER_BOX) <= 40 or
            image.crop(GRID_HEADER_BOX).tobytes() != later.crop(GRID_HEADER_BOX).tobytes()):
        return False
    # Each slot's box is read on its own, inside the lines between the boxes: read as one line, the line before
    # a box could join the time after it ("03:30 PM" read as "13:30 PM").
    left, top, right, bottom = GRID_HEADER_BOX
    width = (right - left) // SLOTS_SHOWN
    zone = zoneinfo.ZoneInfo(SITE_ZONE)
    slots = {(start + dt.timedelta(minutes=30 * k)).astimezone(zone).strftime("%I:%M%p").lstrip("0")
             for start in window_starts(when, settled) for k in range(SLOTS_SHOWN)}

    def times_in(text):
        return ["%s:%s%sM" % (int(hour), minute, half)
                for hour, minute, half in re.findall(r"(\d{1,2}):(\d{2}) ?([AP])M", text.replace(" ", ""))]

    # Tesseract reads this print's 5 as a 3 now and then ("05:30 AM" as "03:30 AM"); its thinned strokes read
    # right, so a box whose time is no slot is read again thinned. A time that is wrong reads wrong both ways.
    shown, reads = [], []
    for k in range(SLOTS_SHOWN):
        box = (left + k * width + 3, top, left + (k + 1) * width - 2, bottom)
        read = ocr_white(image, box, allowed="0123456789:APM ")
        times = times_in(read)
        if times and not all(t in slots for t in times):
            thinned = ocr_white(image, box, allowed="0123456789:APM ", thin=True)
            if times_in(thinned) and all(t in slots for t in times_in(thinned)):
                read, times = thinned, times_in(thinned)
        reads.append(read)
        shown.extend(times)
    if not check(shown, "%s: the grid's header shows its time slots (read %r)" % (name, " ".join(reads))):
        return True
    for time in shown:
        check(time in slots, "%s at %s: the header's time %s is one of the grid's slots %s" %
              (name, when, time, sorted(slots)))
    return True


def check_grid(frames_dir, frames, times, site_db, zone, stopping):
    """The listing grid scrolling: rows move up by the scroll speed's lines each frame; every row's channel
    number and call letters as the database has them, one after the other in showing order, its first cell a
    current program; the header's times the listing's slots; the grid's clock on time while the grid is on air
    (from its first picture until the service is told to stop)."""
    channels, sources, programs = listing(site_db)
    order = sorted(channels, key=lambda number: channels[number][1])
    lines = scroll_lines_per_frame(site_db)
    numbers = {frame_number(name): name for name in frames}
    # The card presents a frame every frame period: the grid is looked at five times a second, its clock read
    # once a second.
    looked_at, last_seen = [], None
    for name in frames:
        when = times[name]
        if when is None or when >= stopping or (last_seen and when - last_seen < ON_AIR_EVERY):
            continue
        last_seen = when
        looked_at.append((name, when))
    blank = in_parallel(lambda entry: grid_blank(load(frames_dir, entry[0])), looked_at)
    on_air = [entry for entry, is_blank in zip(looked_at, blank) if not is_blank]
    clock_read_at, last_clock = [], None
    for name, when in on_air:
        if not last_clock or when - last_clock >= CLOCK_EVERY:
            clock_read_at.append((name, when))
            last_clock = when
    clock = ClockReadings("the grid's clock", zone)
    for (name, when), read in zip(clock_read_at, in_parallel(
            lambda entry: ocr_clock(load(frames_dir, entry[0]), GRID_CLOCK_BOX, thin=True), clock_read_at)):
        clock.add(name, when, read)
    clock.verdict()
    if not check(len(on_air) >= 100, "the grid is on air: %d of the frames looked at" % len(on_air)):
        return
    settled = on_air[0][1] + GRID_SETTLES

    # Every few seconds a frame and one shown about a third of a second later: each channel row of the first is
    # found in the second higher by the lines of the frame periods between (OCR positions within a few lines,
    # and a presentation time may be off by a frame period either way); the rate over all of them within a
    # tenth of the speed's. A pair whose picture did not move at all is the grid holding its rows.
    pairs, last_anchor = [], None
    for name, when in on_air:
        if last_anchor and when - last_anchor < ANCHOR_EVERY:
            continue
        later = [numbers[n] for n in range(frame_number(name) + 1, frame_number(name) + 30)
                 if times.get(numbers.get(n)) and times[numbers[n]] < stopping and times[numbers[n]] - when >= SCROLL_SPAN]
        if not later or grid_blank(load(frames_dir, later[0])):
            continue
        last_anchor = when
        pairs.append((name, when, later[0]))

    def follow(pair):
        """(whether the header was read, whether the grid held its rows, [(lines moved, frame periods)] of the
        rows followed) of one pair of frames."""
        name, when, later = pair
        first, second = load(frames_dir, name), load(frames_dir, later)
        elapsed = (times[later] - when).total_seconds() / FRAME_PERIOD
        header = check_header_times(first, second, name, when, settled)
        rows = read_rows(first, name, channels, order)
        # One row after the other in showing order; each row's first cell a program of the first time slot.
        for (_, previous, _), (_, number, _) in zip(rows, rows[1:]):
            check(number == order[(order.index(previous) + 1) % len(order)],
                  "%s: channel %s follows channel %s in showing order" % (name, number, previous))
        for top, number, cell in rows[:2]:
            label = "%s %s" % (number, channels[number][0])
            current = [title for begin, end, title in programs.get(sources[number], [])
                       if any(begin < start + dt.timedelta(minutes=30) and end > start
                              for start in window_starts(when, settled))]
            title = ocr_white(first, cell)
            if not any(similarity(title, t) >= 0.85 for t in current):
                # A title too long for its cell wraps onto a second line, which a one-line read garbles.
                title = ocr_white(first, cell, mode="6")
            check(any(similarity(title, t) >= 0.85 for t in current),
                  "%s: channel %s shows its current program %r (read %r)" % (name, label, current, title))
        if first.crop(GRID_BODY_BOX).tobytes() == second.crop(GRID_BODY_BOX).tobytes():
            return header, True, []
        again = {number: top for top, number, _ in read_rows(second, later, channels, order)}
        followed = [(top, number) for top, number, _ in rows if number in again]
        if followed and all(top == again[number] for top, number in followed):
            # The rows stood still while something else in the body was drawn (the grid's first sets are in
            # place before its body starts to scroll): the grid holding its rows too.
            return header, True, []
        for top, number in followed:
            check(abs((top - again[number]) - lines * elapsed) <= 2 * lines + SCROLL_SLACK,
                  "%s -> %s (%.1f frame periods): channel %s moved up %d lines (%.0f expected)" %
                  (name, later, elapsed, number, top - again[number], lines * elapsed))
        return header, False, [(top - again[number], elapsed) for top, number in followed]

    followed = in_parallel(follow, pairs)
    anchors = len(pairs)
    headers = sum(1 for header, _, _ in followed if header)
    held = sum(1 for _, holding, _ in followed if holding)
    moves = [move for _, _, rows in followed for move in rows]
    moved = len(moves)
    lines_moved = sum(up for up, _ in moves)
    periods = sum(elapsed for _, elapsed in moves)
    check(headers >= anchors // 2, "the grid's header stood in its place in %d of %d frames read" % (headers, anchors))
    if check(moved >= 10, "rows were followed as the grid scrolled: %d (the grid held %d times)" % (moved, held)):
        check(abs(lines_moved / periods - lines) <= lines / 10, "the grid scrolled %.2f lines a frame period (%.1f "
              "expected)" % (lines_moved / periods, lines))


def window_starts(when, settled):
    """The first time slot's start of a page shown at `when`: the slot (30 minutes) that holds the time 5
    minutes on (the grid moves to the next slot 5 minutes early) at the time the page's item was fetched for.
    The grid fetches items a few sets ahead, each for the time it is expected on screen, which it reckons from
    the show times it measured of the scenes before; a set's header stays for the set's whole pass (about 20 s).
    Until the scenes have been measured (`settled`: a few passes after the grid came on air) items are fetched
    for the time of the fetch, up to about four passes before they are shown."""
    def slot_of(fetched):
        ahead = fetched + dt.timedelta(minutes=5)
        return ahead.replace(minute=ahead.minute - ahead.minute % 30, second=0, microsecond=0)
    # A set's items are fetched up to about two passes before its header is on screen (one seen 35 s).
    back = dt.timedelta(seconds=60 if when >= settled else 150)
    # Less than a slot apart: the earliest and the latest fetch time name every slot between.
    return {slot_of(when - back), slot_of(when + dt.timedelta(seconds=10))}


def similarity(a, b):
    return difflib.SequenceMatcher(None, fold(a), fold(b)).ratio()


def command_of(pid):
    """A process's command line, for a report; empty when it has gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def processes_of(run_dir):
    """Processes whose command line or environment names the run directory (the service, the relay)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if run_dir.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return [p for p in found if p != os.getpid()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--run-demo", required=True)
    parser.add_argument("--seconds", type=int, default=130)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    run_dir = os.path.join(build, "site-run-test")
    # Every frame of the run is kept.
    env = dict(os.environ, TZ=SITE_ZONE, QZ_DISPLAY_FRAMES_KEEP="100000")
    env.pop("DISPLAY", None)
    env.pop("QZ_DISPLAY_OUTPUT", None)
    started = time.monotonic()
    demo = subprocess.Popen([args.run_demo, build, "--promo-every", "1", "--run-dir", run_dir], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    RUNS.append(demo)
    output = []
    while True:
        line = demo.stdout.readline()
        if not line:
            break
        output.append(line)
        if line.startswith("Service started"):
            break
    service_up = dt.datetime.now(dt.timezone.utc)
    if not check(demo.poll() is None, "the service runs:\n" + "".join(output)):
        return 1
    # The service and the programs it starts keep writing to this pipe: read it to the end on a thread of its own,
    # or a full pipe stops whoever writes next (a relay server's start once waited on it until halvora gave up).
    drain = threading.Thread(target=lambda: output.extend(demo.stdout), daemon=True)
    drain.start()

    # The first promotion of the screenplay the service has had its cue lead for: the run lasts until it has been
    # on air, however long the site took to come up (a promotion due sooner cannot be shown on time).
    site_db = os.path.join(run_dir, "site.db")
    titles = promo_titles(site_db)
    first_due = min((w for w in promo_windows(site_db, titles) if w[0] >= service_up + CUE_LEAD), default=None)
    if not check(first_due is not None, "the screenplay has a promotion after the service came up"):
        demo.send_signal(signal.SIGINT)
        demo.wait(timeout=10)
        return 1

    # The first clip and the first local insertion the service has had its cue lead for: the run lasts until
    # both have been on air.
    clips = act_windows(site_db, CLIP_TRACK, CLIP_ACT)
    insertions = act_windows(site_db, INSERTION_TRACK, INSERTION_ACT)
    first_clip = min((w for w in clips if w[0] >= service_up + CUE_LEAD), default=None)
    first_insertion = min((w for w in insertions if w[0] >= service_up + CUE_LEAD), default=None)
    check(first_clip and first_insertion, "the screenplay has a clip and an insertion after the service came up")

    # One automation command through the relay service: promotion 2 on the promo track 4 s later, sent after
    # that promotion and at a moment when no promotion of the screenplay is cued on that track (they start at
    # every whole minute) and the clip or insertion after it (21 s to 31 s) is over.
    tool_env = dict(env, QZ_REGISTRY=os.path.join(run_dir, "registry.db"), QZ_STATE_DIR=os.path.join(run_dir, "state"))
    actuate = []
    while (dt.datetime.now(dt.timezone.utc).second not in range(28, 33) or time.monotonic() - started < 15 or
           dt.datetime.now(dt.timezone.utc) < first_due[1]):
        read_actuate(build, tool_env, actuate)
        time.sleep(0.2)
    sent = dt.datetime.now(dt.timezone.utc)
    publisher = subprocess.run([os.path.join(build, "bin", "qzautomation_publisher"), "Automation",
                                'Take.Insert "exec usp_promo_take %d, %d, 2, 4"' % (PROMO_TRACK, PROMO_ACT)],
                               env=tool_env, capture_output=True, text=True)
    # The take is timed from when the command reaches the service, somewhere between sending it and the
    # publisher's return (a loaded machine starts the publisher slowly).
    returned = dt.datetime.now(dt.timezone.utc)
    check(publisher.returncode == 0 and publisher.stdout.strip() == "0x00000000",
          "the relay takes the command: %r %r" % (publisher.stdout, publisher.stderr))

    # The run ends once the inserted promotion has ended and its clock has had the time to go, and the first clip
    # and insertion have ended and the frames after them that the checks read (up to 6 s after) were shown.
    inserted_gone = returned + dt.timedelta(seconds=24) + CLOCK_GONE_AFTER + dt.timedelta(seconds=3)
    acts_over = max(w[1] for w in (first_clip, first_insertion) if w) + dt.timedelta(seconds=7)
    while (time.monotonic() - started < args.seconds or dt.datetime.now(dt.timezone.utc) < inserted_gone or
           dt.datetime.now(dt.timezone.utc) < acts_over):
        read_actuate(build, tool_env, actuate)
        time.sleep(0.3)
    stopping = dt.datetime.now(dt.timezone.utc)
    stopping_monotonic = time.monotonic()
    demo.send_signal(signal.SIGINT)
    try:
        status = demo.wait(timeout=10)
    except subprocess.TimeoutExpired:
        demo.kill()
        status = None
    check(status == 0, "SIGINT ends the run with exit status 0 within 10 s (got %r)" % status)
    # The processes the service started end on their own once it has gone (the relay's own stop); give them
    # a few seconds on a busy machine.
    left = processes_of(run_dir)
    for _ in range(50):
        if not left:
            break
        time.sleep(0.1)
        left = processes_of(run_dir)
    check(not left, "no process of the run is left: %r" % [(p, command_of(p)) for p in left])
    # What stays is the event log, in the store directory, for reading afterwards.
    state_dir = os.path.join(run_dir, "state")
    state = sorted(n for n in os.listdir(state_dir) if n != "store")
    if os.path.isdir(os.path.join(state_dir, "store")):
        state += sorted("store/" + n for n in os.listdir(os.path.join(state_dir, "store"))
                        if not n.startswith("eventlog.db") or
                        n.endswith(("-read", "-read.new", "-read-pages", "-publish", "-mirror", "-mirror-wal",
                                    "-mirror-shm")))
    check(not state, "the run's state files are removed: %r" % state)

    log = subprocess.run([os.path.join(build, "bin", "qzeventlog")], env=tool_env, capture_output=True, text=True)
    check(log.returncode == 0, "the event log reads: " + log.stderr)
    records = log.stdout.splitlines()
    zone = zoneinfo.ZoneInfo(SITE_ZONE)
    errors = [line for line in records if re.search(r"^\S+ \S+ \S+ error ", line)]
    check(not errors, "no error record in the event log:\n" + "\n".join(errors[:5]))
    # Every handler on the scheduler's delivery thread returns within its budget (1 ms; here they take well under
    # 0.2 ms). The time is measured on the wall clock, so a busy machine that takes the processor from the delivery
    # thread in the middle of a handler now and then makes one look slow: a handler that does work on that thread
    # does so on its every delivery (many a minute), or holds it up far past the budget. The preemptions grow with
    # the run's length.
    slow = [line for line in records if "event=0x80002054" in line]
    taken = [int(m.group(1)) for m in (re.search(r"took too long \((\d+),", line) for line in slow) if m]
    slow_allowed = max(2, int(SLOW_HANDLERS_PER_MINUTE * (stopping_monotonic - started) / 60))
    check(len(slow) <= slow_allowed and all(us < SLOW_HANDLER_LIMIT_US for us in taken),
          "no scheduler event handler took too long (%d, at most %d allowed, each under %d us):\n%s"
          % (len(slow), slow_allowed, SLOW_HANDLER_LIMIT_US, "\n".join(slow[:5])))
    # The clip's and the insertion's actors are cued ahead of their own lead (the preload, the pre-roll): none of
    # their events is booked for a time already past, once the service has had its cue lead.
    late = []
    for line in records:
        booked = re.match(r"(\S+ \S+) .*event=0x8000206A .*, (\d+)\)$", line)
        if booked and int(booked.group(2)) in (CLIP_TRACK, INSERTION_TRACK):
            logged = dt.datetime.fromisoformat(booked.group(1)).replace(tzinfo=zone)
            if logged >= service_up + CUE_LEAD:
                late.append(line)
    check(not late, "the clip's and the insertion's events are booked ahead of their time:\n" + "\n".join(late[:5]))
    # Every setting the components ask the property manager for is in the demo's configuration, and the
    # grid's variable scroll speed is on.
    missing = [line for line in records if "event=0x80001068" in line or "Variable Scroll Speed disabled" in line]
    check(not missing, "the demo site writes every setting it uses:\n" + "\n".join(missing[:5]))
    # The card's clips and grid: no as-run record carries a start time that was never set (01/01/1601), and the
    # grid's first set is heard in order (the header buffer's notification after the body's scroll-in).
    unset = [line for line in records if "01/01/1601" in line]
    check(not unset, "every record carries the time its stream started:\n" + "\n".join(unset[:5]))
    missed = [line for line in records if "Missed Scroll Notification" in line or "NotifyHeaderScrollIn" in line]
    check(not missed, "no scroll notification is missed or comes for a cookie already done:\n" + "\n".join(missed[:5]))
    # Every blank strip under the grid's last rows finds a filler image of its height.
    unfilled = [line for line in records if "No image found" in line]
    check(not unfilled, "every filler strip has an image of its height:\n" + "\n".join(unfilled[:3]))

    windows = promo_windows(site_db, titles)
    # A promotion of the screenplay due before the service has had its cue lead since it started cannot be shown
    # on time: when (or whether) it is shown late is not checked.
    unsettled = [w for w in windows if w[0] < service_up + CUE_LEAD]
    margin = dt.timedelta(seconds=1)
    windows = [w for w in windows if w[0] >= service_up + CUE_LEAD]
    # The inserted promotion surely shows from the latest time it may have started to the earliest it may have
    # ended; the frames while it may be starting or ending are not checked.
    windows.append((returned + dt.timedelta(seconds=4), sent + dt.timedelta(seconds=24), titles[2]))
    uncertain = [(sent + dt.timedelta(seconds=4) - margin, returned + dt.timedelta(seconds=4) + margin),
                 (sent + dt.timedelta(seconds=24) - margin, returned + dt.timedelta(seconds=24) + CLOCK_GONE_AFTER)]
    on_air_seconds = time.monotonic() - started
    frames_dir = os.path.join(run_dir, "frames")
    frames = sorted(f for f in os.listdir(frames_dir) if f.endswith(".png"))
    check(len(frames) > 10, "frames were written: %d" % len(frames))
    times = frame_times(frames_dir, frames)
    check_clock_with_promotion(frames_dir, frames, times, [edge for w in windows + unsettled for edge in w[:2]],
                               uncertain, stopping)

    # The card presents every frame period (a frame whenever the picture changes): two frames a second are read,
    # and the promotion's clock in every other frame of a promotion.
    read_at, last_read, inside_count = [], None, 0
    for name in frames:
        when = times[name]
        if not check(when is not None, name + " carries its presentation time"):
            continue
        if when >= stopping:
            continue  # the service is stopping: the board shows its external input
        if any(w[0] - margin <= when <= w[1] + CLOCK_GONE_AFTER for w in unsettled):
            continue
        if any(a <= when <= b for a, b in uncertain):
            continue
        inside = [w for w in windows if w[0] + margin <= when <= w[1] - margin]
        near = [w for w in windows if w[0] - margin <= when <= w[1] + margin]
        if last_read and when - last_read < dt.timedelta(seconds=0.5):
            continue
        last_read = when
        # Once an ended promotion is taken down (a few seconds after its end), its clock is gone too (the clip
        # and the satellite feed in the video window have numbers and a time of their own).
        clock_gone = (not inside and not near and
                      all(not (w[1] <= when <= w[1] + CLOCK_GONE_AFTER) for w in windows) and
                      not any(a[0] - margin <= when <= a[1] + CLOCK_GONE_AFTER for a in clips + insertions))
        read_clock = (inside and inside_count % 2 == 0) or clock_gone
        inside_count += 1 if inside else 0
        read_at.append((name, when, inside, near, read_clock))

    def read_promotion(entry):
        name, when, inside, near, read_clock = entry
        image = load(frames_dir, name)
        return (fold(ocr(image, PROMO_TITLE_BOX)),
                ocr_clock(image, PROMO_CLOCK_BOX, thin=False) if read_clock else None)

    shown = set()
    clock = ClockReadings("the promotion's clock", zone)
    for (name, when, inside, near, read_clock), (title, clock_read) in zip(read_at,
                                                                           in_parallel(read_promotion, read_at)):
        if inside:
            expected = fold(inside[0][2])
            if check(expected in title, "%s at %s shows the promotion %r (read %r)" % (name, when, expected, title)):
                shown.add(inside[0][2])
            # The promotion's clock shows the frame's time in the site's zone, to the second.
            if read_clock:
                clock.add(name, when, clock_read)
        elif not near:
            check(not any(fold(t) in title for t in titles.values() if t),
                  "%s at %s, outside the promotions, shows none (read %r)" % (name, when, title))
            if read_clock:
                check(not re.search(r"\d{1,2}:\d{2}:\d{2}", clock_read.replace(" ", "")),
                      "%s at %s, outside the promotions, shows no promotion clock (read %r)" % (name, when, clock_read))
    check_grid(frames_dir, frames, times, site_db, zone, stopping)
    check_last_picture(frames_dir, frames, times, stopping)
    if first_clip:
        check_clip(frames_dir, frames, times, first_clip)
    if first_insertion:
        check_insertion(frames_dir, frames, times, first_insertion)
        check_actuate(actuate, first_insertion)
    check_parked_window(frames_dir, frames, times,
                        [a for a in clips + insertions if service_up + CUE_LEAD <= a[0] and a[1] < stopping],
                        windows + unsettled, stopping)
    check(titles[2] in shown, "the promotion put on air through the relay was shown")
    check(first_due[2] in shown, "the screenplay's promotion at %s was shown: %r" % (first_due[0], sorted(shown)))
    clock.verdict()

    if FAILURES:
        print("%d check(s) failed; the run directory is %s" % (len(FAILURES), run_dir), file=sys.stderr)
        return 1
    print("site run: %d frames, promotions shown: %s; %.0f s on air, %.0f s reading the frames" %
          (len(frames), ", ".join(sorted(shown)), on_air_seconds, time.monotonic() - started - on_air_seconds))
    return 0


def stop_runs():
    """A run the test left behind on its way out (a check that raised, an interrupt) is stopped as the checks
    stop it, so that the demo site does not go on beside the tests that come after."""
    for demo in RUNS:
        if demo.poll() is None:
            demo.send_signal(signal.SIGINT)
            try:
                demo.wait(timeout=10)
            except subprocess.TimeoutExpired:
                demo.kill()


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        stop_runs()
