#!/usr/bin/env python3
"""The demo site on air: run-demo in a run directory of its own for about two minutes, a promotion every minute,
one automation command sent through the relay service on the way, then SIGINT; then what a person would see in
the frames, read back by tesseract from 3x enlargements.

    site_run_test.py --build BUILD_DIR --run-demo db/demo/run-demo [--seconds 130]
"""

import argparse
import datetime as dt
import difflib
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import zoneinfo

from PIL import Image, ImageChops, ImageFilter

SITE_ZONE = "America/New_York"
PROMO_TITLE_BOX = (180, 24, 700, 84)
PROMO_CLOCK_BOX = (520, 180, 700, 220)
CLOCK_GONE_AFTER = dt.timedelta(seconds=5)
CUE_LEAD = dt.timedelta(seconds=35)  # the promotion track cues its acts 30 s ahead
PROMO_TRACK, PROMO_ACT = 2, 1300
GRID_CLOCK_BOX = (0, 240, 120, 270)
GRID_BODY_BOX = (0, 270, 720, 480)
PAGE_SECONDS = 7
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def fold(text):
    """Case and blanks folded, as a person compares what they read."""
    return re.sub(r"\s+", " ", text).strip().lower()


def tesseract(crop, scratch, mode, allowed=None, thin=False):
    """What tesseract reads in a black-on-white crop, enlarged 3x (heavy strokes thinned when asked)."""
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    if thin:
        crop = crop.filter(ImageFilter.MaxFilter(3))
    path = os.path.join(scratch, "ocr.png")
    crop.save(path)
    command = ["tesseract", path, "stdout", "--psm", mode]
    if allowed:
        command += ["-c", "tessedit_char_whitelist=" + allowed]
    # One thread: the tests run beside each other.
    result = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    return result.stdout.strip()


def ocr(image, box, scratch):
    """The line tesseract reads in one box of a frame: light text kept dark on white, enlarged 3x."""
    return tesseract(image.crop(box).convert("L").point(lambda v: 0 if v > 150 else 255), scratch, "7")


def ocr_white(image, box, scratch, allowed=None, mode="7"):
    """The line of white text in a box (mode "6": a block of lines), other colours (borders, arrows) dropped."""
    r, g, b = image.convert("RGB").crop(box).split()
    darkest = ImageChops.darker(r, ImageChops.darker(g, b))
    return tesseract(darkest.point(lambda v: 0 if v > 150 else 255), scratch, mode, allowed=allowed)


def ocr_clock(image, box, scratch, thin):
    """A clock's digits; heavy strokes of small print are thinned before reading (thinning larger print
    opens its loops: an 8 reads as 6)."""
    crop = image.crop(box).convert("L").point(lambda v: 0 if v > 150 else 255)
    return tesseract(crop, scratch, "7", allowed="0123456789:APM ", thin=thin)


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
    return sum(1 for r, g, b in image.convert("RGB").crop(box).getdata() if r > 0xB0 and g > 0xB0 and b > 0xB0)


def check_clock_with_promotion(frames_dir, frames):
    """No frame shows the promotion's clock without its promotion: the clock comes with its act and goes with
    it."""
    alone = []
    for name in frames:
        image = Image.open(os.path.join(frames_dir, name))
        image.load()
        if whitish_pixels(image, PROMO_CLOCK_BOX) > 40 and whitish_pixels(image, PROMO_TITLE_BOX) <= 40:
            alone.append("%s at %s" % (name, presentation_time(image)))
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


def promo_titles(site_db):
    with sqlite3.connect(site_db) as db:
        return dict(db.execute("SELECT promo_id, title FROM promo WHERE seq_order = 0").fetchall())


BORDER = (200, 200, 200)


def grid_rows(image):
    """The channel rows of a page: (channel box, first program cell), found by the cells' grey borders."""
    rgb = image.convert("RGB")
    lines = [y for y in range(GRID_BODY_BOX[1], GRID_BODY_BOX[3]) if rgb.getpixel((60, y)) == BORDER]
    rows = []
    for i, top in enumerate(lines):
        bottom = lines[i + 1] if i + 1 < len(lines) else top + 44
        if bottom - top < 40 or bottom > GRID_BODY_BOX[3]:
            continue  # the dateline, or a row cut by the act's edge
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


def check_grid(frames_dir, frames, site_db, zone, scratch, stopping):
    """The listing grid's pages: every row's channel number and call letters and its current title as the
    database has them, pages turning every few seconds onto the next channels; the grid's clock on time while
    the grid is on air (from its first page until the service is told to stop)."""
    channels, sources, programs = listing(site_db)
    pages, previous = [], None
    clock = ClockReadings("the grid's clock", zone)
    for index, name in enumerate(frames):
        image = Image.open(os.path.join(frames_dir, name))
        image.load()
        when = presentation_time(image)
        body = image.convert("RGB").crop(GRID_BODY_BOX)
        on_air = body.getcolors(1) is None
        if on_air and body.tobytes() != previous:
            pages.append((name, when, image))
        previous = body.tobytes()
        if index % 3 == 0 and on_air and when is not None and when < stopping:
            clock.add(name, when, ocr_clock(image, GRID_CLOCK_BOX, scratch, thin=True))
    clock.verdict()
    if not check(len(pages) >= 3, "the grid turned its pages: %d" % len(pages)):
        return
    # Page times: a page stays for its pause, then the next one shows.
    for (_, earlier, _), (name, later, _) in zip(pages[1:], pages[2:]):
        gap = (later - earlier).total_seconds()
        check(PAGE_SECONDS - 1 <= gap <= PAGE_SECONDS + 1.5, "%s: a page showed for %.1f s" % (name, gap))
    # The first two pages' rows: each row the channel that follows the previous row's in showing order, its
    # number and call letters as read (small-print OCR slips allowed), its first cell a program of the first
    # time slot.
    order = sorted(channels, key=lambda number: channels[number][1])
    expected_next = None
    for name, when, image in pages[:2]:
        rows = grid_rows(image)
        check(len(rows) >= 3, "%s: the page shows channel rows: %d" % (name, len(rows)))
        for box, cell in rows:
            read = ocr_white(image, box, scratch, allowed="0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ")
            number = max(order, key=lambda n: similarity(read, "%s %s" % (n, channels[n][0])))
            label = "%s %s" % (number, channels[number][0])
            if not check(similarity(read, label) >= 0.7, "%s: a channel box reads %r" % (name, read)):
                continue
            if expected_next is not None:
                check(number == expected_next, "%s: %s follows the previous row's channel (%s expected)" %
                      (name, label, expected_next))
            expected_next = order[(order.index(number) + 1) % len(order)]
            current = [title for begin, end, title in programs.get(sources[number], [])
                       if any(begin < start + dt.timedelta(minutes=30) and end > start
                              for start in window_starts(when))]
            title = ocr_white(image, cell, scratch)
            if not any(similarity(title, t) >= 0.85 for t in current):
                # A title too long for its cell wraps onto a second line, which a one-line read garbles.
                title = ocr_white(image, cell, scratch, mode="6")
            check(any(similarity(title, t) >= 0.85 for t in current),
                  "%s: channel %s shows its current program %r (read %r)" % (name, label, current, title))


def window_starts(when):
    """The first time slot's start of a page shown at `when`: the slot (30 minutes) that holds the time 5
    minutes on (the grid moves to the next slot 5 minutes early); the page may have been built a few seconds
    before it was shown."""
    starts = set()
    for built in (when, when - dt.timedelta(seconds=15)):
        ahead = built + dt.timedelta(minutes=5)
        starts.add(ahead.replace(minute=ahead.minute - ahead.minute % 30, second=0, microsecond=0))
    return starts


def similarity(a, b):
    return difflib.SequenceMatcher(None, fold(a), fold(b)).ratio()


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
    env = dict(os.environ, TZ=SITE_ZONE)
    env.pop("DISPLAY", None)
    env.pop("QZ_DISPLAY_OUTPUT", None)
    started = time.monotonic()
    demo = subprocess.Popen([args.run_demo, build, "--promo-every", "1", "--run-dir", run_dir], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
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
    os.set_blocking(demo.stdout.fileno(), False)

    # The first promotion of the screenplay the service has had its cue lead for: the run lasts until it has been
    # on air, however long the site took to come up (a promotion due sooner cannot be shown on time).
    site_db = os.path.join(run_dir, "site.db")
    titles = promo_titles(site_db)
    first_due = min((w for w in promo_windows(site_db, titles) if w[0] >= service_up + CUE_LEAD), default=None)
    if not check(first_due is not None, "the screenplay has a promotion after the service came up"):
        demo.send_signal(signal.SIGINT)
        demo.wait(timeout=10)
        return 1

    # One automation command through the relay service: promotion 2 on the promo track 4 s later, sent after
    # that promotion and at a moment when no promotion of the screenplay is cued on that track (they start at
    # every whole minute).
    tool_env = dict(env, QZ_REGISTRY=os.path.join(run_dir, "registry.db"), QZ_STATE_DIR=os.path.join(run_dir, "state"))
    while (dt.datetime.now(dt.timezone.utc).second not in range(22, 30) or time.monotonic() - started < 15 or
           dt.datetime.now(dt.timezone.utc) < first_due[1]):
        time.sleep(0.2)
    sent = dt.datetime.now(dt.timezone.utc)
    publisher = subprocess.run([os.path.join(build, "bin", "qzautomation_publisher"), "Automation",
                                'Take.Insert "exec usp_promo_take %d, %d, 2, 4"' % (PROMO_TRACK, PROMO_ACT)],
                               env=tool_env, capture_output=True, text=True)
    check(publisher.returncode == 0 and publisher.stdout.strip() == "0x00000000",
          "the relay takes the command: %r %r" % (publisher.stdout, publisher.stderr))

    # The run ends once the inserted promotion has ended and its clock has had the time to go.
    inserted_gone = sent + dt.timedelta(seconds=24) + CLOCK_GONE_AFTER + dt.timedelta(seconds=3)
    while time.monotonic() - started < args.seconds or dt.datetime.now(dt.timezone.utc) < inserted_gone:
        time.sleep(0.5)
    stopping = dt.datetime.now(dt.timezone.utc)
    demo.send_signal(signal.SIGINT)
    try:
        status = demo.wait(timeout=10)
    except subprocess.TimeoutExpired:
        demo.kill()
        status = None
    check(status == 0, "SIGINT ends the run with exit status 0 within 10 s (got %r)" % status)
    time.sleep(0.5)
    check(not processes_of(run_dir), "no process of the run is left: %r" % processes_of(run_dir))
    state = sorted(n for n in os.listdir(os.path.join(run_dir, "state")) if not n.startswith("eventlog.db"))
    check(not state, "the run's state files are removed: %r" % state)

    log = subprocess.run([os.path.join(build, "bin", "qzeventlog")], env=tool_env, capture_output=True, text=True)
    check(log.returncode == 0, "the event log reads: " + log.stderr)
    errors = [line for line in log.stdout.splitlines() if re.search(r"^\S+ \S+ \S+ error ", line)]
    check(not errors, "no error record in the event log:\n" + "\n".join(errors[:5]))
    # Every blank strip under the grid's last rows finds a filler image of its height.
    unfilled = [line for line in log.stdout.splitlines() if "No image found" in line]
    check(not unfilled, "every filler strip has an image of its height:\n" + "\n".join(unfilled[:3]))

    windows = promo_windows(site_db, titles)
    # A promotion of the screenplay due before the service has had its cue lead since it started cannot be shown
    # on time: when (or whether) it is shown late is not checked.
    unsettled = [w for w in windows if w[0] < service_up + CUE_LEAD]
    windows = [w for w in windows if w[0] >= service_up + CUE_LEAD]
    windows.append((sent + dt.timedelta(seconds=4), sent + dt.timedelta(seconds=24), titles[2]))
    zone = zoneinfo.ZoneInfo(SITE_ZONE)
    frames_dir = os.path.join(run_dir, "frames")
    frames = sorted(f for f in os.listdir(frames_dir) if f.endswith(".png"))
    check(len(frames) > 10, "frames were written: %d" % len(frames))
    check_clock_with_promotion(frames_dir, frames)

    margin = dt.timedelta(seconds=1)
    shown, shown_frames = set(), []
    clock = ClockReadings("the promotion's clock", zone)
    with tempfile.TemporaryDirectory() as scratch:
        for name in frames:
            image = Image.open(os.path.join(frames_dir, name))
            image.load()
            when = presentation_time(image)
            if not check(when is not None, name + " carries its presentation time"):
                continue
            if any(w[0] - margin <= when <= w[1] + CLOCK_GONE_AFTER for w in unsettled):
                continue
            inside = [w for w in windows if w[0] + margin <= when <= w[1] - margin]
            near = [w for w in windows if w[0] - margin <= when <= w[1] + margin]
            title = fold(ocr(image, PROMO_TITLE_BOX, scratch))
            if inside:
                expected = fold(inside[0][2])
                if check(expected in title, "%s at %s shows the promotion %r (read %r)" % (name, when, expected, title)):
                    shown.add(inside[0][2])
                # The promotion's clock shows the frame's time in the site's zone, to the second.
                if len(shown_frames) % 2 == 0:
                    clock.add(name, when, ocr_clock(image, PROMO_CLOCK_BOX, scratch, thin=False))
                shown_frames.append(name)
            elif not near:
                check(not any(fold(t) in title for t in titles.values() if t),
                      "%s at %s, outside the promotions, shows none (read %r)" % (name, when, title))
                # Once an ended promotion is taken down (a few seconds after its end), its clock is gone too.
                if all(not (w[1] <= when <= w[1] + CLOCK_GONE_AFTER) for w in windows):
                    read = ocr_clock(image, PROMO_CLOCK_BOX, scratch, thin=False)
                    check(not re.search(r"\d{1,2}:\d{2}:\d{2}", read.replace(" ", "")),
                          "%s at %s, outside the promotions, shows no promotion clock (read %r)" % (name, when, read))
        check_grid(frames_dir, frames, site_db, zone, scratch, stopping)
    check(titles[2] in shown, "the promotion put on air through the relay was shown")
    check(first_due[2] in shown, "the screenplay's promotion at %s was shown: %r" % (first_due[0], sorted(shown)))
    clock.verdict()

    if FAILURES:
        print("%d check(s) failed; the run directory is %s" % (len(FAILURES), run_dir), file=sys.stderr)
        return 1
    print("site run: %d frames, promotions shown: %s" % (len(frames), ", ".join(sorted(shown))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
