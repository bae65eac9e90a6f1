#!/usr/bin/env python3
"""The demo site on air: run-demo in a run directory of its own for about two minutes, a promotion every minute,
one automation command sent through the relay service on the way, then SIGINT; then what a person would see in
the frames, read back by tesseract from 3x enlargements.

    site_run_test.py --build BUILD_DIR --run-demo db/demo/run-demo [--seconds 130]
"""

import argparse
import datetime as dt
import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import zoneinfo

from PIL import Image

SITE_ZONE = "America/New_York"
PROMO_TITLE_BOX = (180, 24, 700, 84)
PROMO_CLOCK_BOX = (520, 180, 700, 220)
PROMO_TRACK, PROMO_ACT = 2, 1300
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def fold(text):
    """Case and blanks folded, as a person compares what they read."""
    return re.sub(r"\s+", " ", text).strip().lower()


def ocr(image, box, scratch):
    """The text tesseract reads in one box of a frame: light text kept dark on white, enlarged 3x."""
    crop = image.crop(box).convert("L").point(lambda v: 0 if v > 150 else 255)
    crop = crop.resize((crop.width * 3, crop.height * 3), Image.LANCZOS)
    path = os.path.join(scratch, "ocr.png")
    crop.save(path)
    result = subprocess.run(["tesseract", path, "stdout", "--psm", "7"], capture_output=True, text=True)
    return result.stdout.strip()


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
    if not check(demo.poll() is None, "the service runs:\n" + "".join(output)):
        return 1
    os.set_blocking(demo.stdout.fileno(), False)

    # One automation command through the relay service: promotion 2 on the promo track 4 s later, sent at a
    # moment when no promotion of the screenplay is cued on that track (they start at every whole minute).
    tool_env = dict(env, QZ_REGISTRY=os.path.join(run_dir, "registry.db"), QZ_STATE_DIR=os.path.join(run_dir, "state"))
    while dt.datetime.now(dt.timezone.utc).second not in range(22, 30) or time.monotonic() - started < 15:
        time.sleep(0.2)
    sent = dt.datetime.now(dt.timezone.utc)
    publisher = subprocess.run([os.path.join(build, "bin", "qzautomation_publisher"), "Automation",
                                'Take.Insert "exec usp_promo_take %d, %d, 2, 4"' % (PROMO_TRACK, PROMO_ACT)],
                               env=tool_env, capture_output=True, text=True)
    check(publisher.returncode == 0 and publisher.stdout.strip() == "0x00000000",
          "the relay takes the command: %r %r" % (publisher.stdout, publisher.stderr))

    while time.monotonic() - started < args.seconds:
        time.sleep(0.5)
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

    site_db = os.path.join(run_dir, "site.db")
    titles = promo_titles(site_db)
    windows = promo_windows(site_db, titles)
    windows.append((sent + dt.timedelta(seconds=4), sent + dt.timedelta(seconds=24), titles[2]))
    zone = zoneinfo.ZoneInfo(SITE_ZONE)
    frames_dir = os.path.join(run_dir, "frames")
    frames = sorted(f for f in os.listdir(frames_dir) if f.endswith(".png"))
    check(len(frames) > 10, "frames were written: %d" % len(frames))

    margin = dt.timedelta(seconds=1)
    shown, clocks = set(), 0
    with tempfile.TemporaryDirectory() as scratch:
        for name in frames:
            image = Image.open(os.path.join(frames_dir, name))
            image.load()
            when = presentation_time(image)
            if not check(when is not None, name + " carries its presentation time"):
                continue
            inside = [w for w in windows if w[0] + margin <= when <= w[1] - margin]
            near = [w for w in windows if w[0] - margin <= when <= w[1] + margin]
            title = fold(ocr(image, PROMO_TITLE_BOX, scratch))
            if inside:
                expected = fold(inside[0][2])
                if check(expected in title, "%s at %s shows the promotion %r (read %r)" % (name, when, expected, title)):
                    shown.add(inside[0][2])
                # The promotion's clock shows the frame's time in the site's zone, to the second.
                read = ocr(image, PROMO_CLOCK_BOX, scratch)
                match = re.search(r"(\d{1,2}):(\d{2}):(\d{2}) ?([AP]M)", read.replace(" :", ":").upper())
                if check(match, "%s: the promotion's clock reads a time (read %r)" % (name, read)):
                    hour = int(match.group(1)) % 12 + (12 if match.group(4) == "PM" else 0)
                    local = when.astimezone(zone)
                    shown_time = local.replace(hour=hour, minute=int(match.group(2)), second=int(match.group(3)),
                                               microsecond=0)
                    check(abs((shown_time - local).total_seconds()) <= 1.5,
                          "%s: the clock shows %s at %s" % (name, read, local.strftime("%H:%M:%S.%f")))
                    clocks += 1
            elif not near:
                check(not any(fold(t) in title for t in titles.values() if t),
                      "%s at %s, outside the promotions, shows none (read %r)" % (name, when, title))
    check(titles[2] in shown, "the promotion put on air through the relay was shown")
    check(len(shown) >= 2, "the screenplay's promotion and the inserted one were shown: %r" % sorted(shown))
    check(clocks > 5, "the promotion's clock was read in several frames: %d" % clocks)

    if FAILURES:
        print("%d check(s) failed; the run directory is %s" % (len(FAILURES), run_dir), file=sys.stderr)
        return 1
    print("site run: %d frames, promotions shown: %s" % (len(frames), ", ".join(sorted(shown))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
