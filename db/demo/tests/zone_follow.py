"""What the site's running services show after a head-end time-zone request replaced the site's zone file:
the receive service's records on its live monitor and the demo channel's grid clock, each in the new zone once
a second has passed. Shared by the demo site's zone run and the installed site's test.

The grid's clock is read by tesseract from the frames the display keeps (site_run_test's reader). It draws each
second's picture a second ahead, and draws it again as it is shown when the zone changed meanwhile: from a second
after the replacement every frame shows the new zone."""

import datetime as dt
import os
import re
import subprocess
import time
import zoneinfo

import site_run_test as on_air

check = on_air.check
FAILURES = on_air.FAILURES

# Each zone the head end asks for, and the POSIX rule that ends the zone file written for it.
REQUESTS = [("America/Chicago", "<CST>6<CDT>5,M3.2.0/2:00:00,M11.1.0/2:00:00"), ("Asia/Kolkata", "<IST>-5:30")]
# How long a running process may keep the zone it had: it looks at the zone file every quarter of a second, and
# the grid's clock looks again as it shows each second.
FOLLOWS_WITHIN = dt.timedelta(seconds=1)
# A frame presented just as the new zone is due may still carry the card's picture of the frame before.
FRAME_PERIOD = dt.timedelta(seconds=1 / 29.97)
# The grid's clock is read over this long before each request and after the new zone is due.
CLOCK_SPAN = dt.timedelta(seconds=5)
CLOCK_EVERY = dt.timedelta(seconds=0.25)
# How long the grid's clock is seen on time before the first request: the least it is read before a request.
ON_AIR_FOR = dt.timedelta(seconds=2)
# The frames a display keeps for the clock's checks (its newest; about half a minute of the card's 29.97 a second).
KEEP_FRAMES = "900"
# A live-monitor record of the filter an operator sets (the sink's announcement, always passed on).
FILTER_CHANGED = "code=0x40047004 "


def utc_now():
    return dt.datetime.now(dt.timezone.utc)


def replaced_at(zone_file, footer, send, deadline=60):
    """Sends the request (send(), again while nothing arrived) until the zone file holds the rule footer; the
    moment it was replaced (its modification time), or None."""
    until = time.monotonic() + deadline
    while time.monotonic() < until:
        send()
        for _ in range(40):
            try:
                with open(zone_file, "rb") as f:
                    if f.read().rstrip(b"\n").endswith(b"\n" + footer.encode()):
                        return dt.datetime.fromtimestamp(os.stat(zone_file).st_mtime_ns / 1e9, dt.timezone.utc)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
    return None


def monitor_items(log_path):
    with open(log_path, errors="replace") as f:
        return [l for l in f.read().splitlines() if l.startswith("item ")]


def check_record_follows(zone, replaced, log_path, set_filter, application):
    """A second after the replacement an operator sets the live monitor's filter: the service's record of it
    carries its time in the new zone. set_filter() sends the request."""
    wait = (replaced + FOLLOWS_WITHIN - utc_now()).total_seconds()
    if wait > 0:
        time.sleep(wait)
    def changed():
        return [l for l in monitor_items(log_path) if FILTER_CHANGED in l and " app=%s " % application in l]

    seen = len(changed())
    sent = utc_now()
    set_filter()
    returned = utc_now()
    record, until = None, time.monotonic() + 20
    while record is None and time.monotonic() < until:
        records = changed()
        record = records[seen] if len(records) > seen else None
        time.sleep(0.05)
    shown = re.search(r" time=(\S+) ", record or "")
    local = dt.datetime.fromisoformat(shown.group(1)) if shown else None
    zone_info = zoneinfo.ZoneInfo(zone)
    earliest = sent.astimezone(zone_info).replace(tzinfo=None) - dt.timedelta(seconds=1)
    latest = returned.astimezone(zone_info).replace(tzinfo=None) + dt.timedelta(seconds=1)
    return check(local is not None and earliest <= local <= latest,
                 "%s's record a second after the zone file became %s is stamped in that zone: %s, between %s and %s "
                 "(record %r)" % (application, zone, local, earliest, latest, record))


class Frames:
    """The frames a display keeps in a directory, with their presentation times (each file's header read once)."""

    def __init__(self, directory):
        self.directory, self.times = directory, {}

    def presented(self, name):
        """A frame's presentation time; None for one the display has removed since (it keeps its newest)."""
        try:
            with on_air.Image.open(os.path.join(self.directory, name)) as image:
                return on_air.presentation_time(image)
        except FileNotFoundError:
            return None

    def read_clock(self, name):
        try:
            return on_air.ocr_clock(on_air.load(self.directory, name), on_air.GRID_CLOCK_BOX, thin=True)
        except FileNotFoundError:
            return "(removed)"

    def between(self, begin, end):
        """The frames presented from begin to end, four a second at most: (name, time), in order."""
        names = sorted(n for n in os.listdir(self.directory) if n.endswith(".png") and not n.startswith("."))
        for name in names:
            if name not in self.times:
                self.times[name] = self.presented(name)
        picked, last = [], None
        for name in names:
            when = self.times[name]
            if when is None or not begin <= when <= end or (last and when - last < CLOCK_EVERY):
                continue
            picked.append((name, when))
            last = when
        return picked

    def clock(self, what, zone, begin, end, other=None):
        """The grid's clock read in the frames from begin to end, against the frames' times in zone (and in the
        other zone, when given): the readings, one ClockReadings a zone."""
        picked = self.between(begin, end)
        read = on_air.in_parallel(lambda entry: self.read_clock(entry[0]), picked)
        readings = [on_air.ClockReadings(what, z) for z in (zone, other) if z is not None]
        for (name, when), text in zip(picked, read):
            for r in readings:
                r.add(name, when, text)
        return readings


def clock_shows(frames, zone, deadline=120):
    """Waits until every frame of the last ON_AIR_FOR (each of CLOCK_EVERY) shows the grid's clock on time in zone;
    from when it has (the first of those frames), or None."""
    until = time.monotonic() + deadline
    while time.monotonic() < until:
        now = utc_now()
        picked = frames.between(now - ON_AIR_FOR, now)
        readings, = frames.clock("the grid's clock", zone, now - ON_AIR_FOR, now)
        if readings.good >= ON_AIR_FOR / CLOCK_EVERY - 1 and not readings.misses:
            return picked[0][1]
        time.sleep(0.5)
    return None


def check_clock_follows(frames, before, zone, replaced, since):
    """The grid's clock over CLOCK_SPAN before the request (from since at the earliest) shows the zone before it;
    from FOLLOWS_WITHIN after the zone file was replaced (and a frame), over CLOCK_SPAN, the new zone. Called as
    soon as those frames are shown: the display keeps only the newest ones (KEEP_FRAMES). Says when the clock
    last showed the zone before it."""
    due = replaced + FOLLOWS_WITHIN + FRAME_PERIOD
    until = due + CLOCK_SPAN + dt.timedelta(seconds=0.5)
    while utc_now() < until:
        time.sleep(0.1)
    after = zoneinfo.ZoneInfo(zone)
    for what, in_force, other, begin, end in (("before", before, after, max(since, replaced - CLOCK_SPAN), replaced),
                                              ("after", after, before, due, due + CLOCK_SPAN)):
        shown, not_shown = frames.clock("the grid's clock", in_force, begin, end, other)
        total = shown.good + len(shown.misses)
        # tesseract slips a digit of the small bold print now and then (see ClockReadings); a clock in the other
        # zone is on time in none of its frames for the zone shown, and in every one for its own.
        check(total >= 5 and shown.good >= 0.8 * total and not_shown.good == 0,
              "the grid's clock %s the request for %s (frames %s to %s) shows %s in %d of %d frames and %s in %d; "
              "misses: %s" % (what, zone, begin.time(), end.time(), in_force, shown.good, total, other,
                              not_shown.good, "; ".join(shown.misses[:8])))
    last_old, first_new = changed_at(frames, before, after, replaced, due + dt.timedelta(seconds=2))
    print("the grid's clock after the zone file became %s: last frame in the zone before %s, first in %s after "
          "it %s" % (zone, seconds_after(last_old, replaced), zone, seconds_after(first_new, replaced)))


def seconds_after(when, replaced):
    return "(none)" if when is None else "%+.2f s" % (when - replaced).total_seconds()


def changed_at(frames, before, after, replaced, end):
    """The grid's clock read in the frames from replaced to end: the time of the last frame on time in the zone
    before, and of the first frame on time in the zone after that follows it (None for either not seen)."""
    picked = frames.between(replaced, end)
    read = on_air.in_parallel(lambda entry: frames.read_clock(entry[0]), picked)
    last_old = first_new = None
    for (name, when), text in zip(picked, read):
        old, new = on_air.ClockReadings("", before), on_air.ClockReadings("", after)
        old.add(name, when, text)
        new.add(name, when, text)
        if old.good:
            last_old, first_new = when, None
        elif new.good and first_new is None:
            first_new = when
    return last_old, first_new


def stop(process, signal_number=None, timeout=30):
    if process.poll() is None:
        if signal_number is None:
            process.terminate()
        else:
            process.send_signal(signal_number)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()
