#!/usr/bin/env python3
"""Independent oracle for the date-time value's tests.

Generates instants (FILETIME ticks) and automation dates, and prints for each what Python's datetime makes
of it, one tab-separated line per value:

  I <ticks> <fixed text> <UTC pattern text> <local pattern text> <local run-time pattern text>
    <UTC automation date> <local automation date>
  D <automation date> <fixed text of the instant it names>

Local time is that of the zone named by the TZ environment variable; a local time before 1601 has no
FILETIME, so its texts are empty and its date 0. Instants cluster around the zone's
daylight-saving changes of 2026, and the rest are drawn at random (fixed seed) from 1601 to 9999.
"""
import math
import os
import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH_1601 = datetime(1601, 1, 1)
OLE_EPOCH = datetime(1899, 12, 30)
TICKS_PER_MS = 10_000
MS_PER_DAY = 86_400_000


def instant(ticks):
    return EPOCH_1601 + timedelta(microseconds=ticks // 10)


def ticks_of(dt):
    delta = dt - EPOCH_1601
    return (delta.days * 86_400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


def fixed_text(dt):
    return dt.strftime("%m/%d/") + f"{dt.year:04d}" + dt.strftime(" %H:%M:%S") + f".{dt.microsecond // 1000:03d}"


def pattern_text(dt):
    return dt.strftime("%m/%d/") + f"{dt.year:04d}" + dt.strftime(" %H:%M:%S")


def runtime_pattern_text(dt):
    hour12 = dt.hour % 12 or 12
    pm = dt.hour >= 12
    return f"{dt.month}/{dt.day}/{dt.year:04d} {hour12}:{dt.minute:02d} {'P' if pm else 'A'} {'pm' if pm else 'am'}"


def ole_date(dt):
    whole = dt.replace(microsecond=0)
    if whole.year < 100 or whole.year > 9999:
        return "-"
    delta = whole - OLE_EPOCH
    days = delta.days
    fraction = delta.seconds / 86_400
    # Before the epoch the day counts back and the time of day forward.
    return repr(days + fraction if days >= 0 else days - fraction)


def date_instant(date):
    fraction, whole = math.modf(date)
    ms = int(abs(fraction) * MS_PER_DAY + 0.5)
    days = int(whole)
    if ms >= MS_PER_DAY:
        ms -= MS_PER_DAY
        days += 1
    return OLE_EPOCH + timedelta(days=days, milliseconds=ms)


def main():
    zone = ZoneInfo(os.environ["TZ"])
    rng = random.Random(20261215)
    instants = []
    # The 2026 changes of the zone, found by scanning for a change of offset.
    t = datetime(2026, 1, 1, tzinfo=timezone.utc)
    offset = t.astimezone(zone).utcoffset()
    while t.year == 2026:
        nxt = t + timedelta(minutes=30)
        if nxt.astimezone(zone).utcoffset() != offset:
            offset = nxt.astimezone(zone).utcoffset()
            for minutes in range(-120, 121, 15):
                instants.append(ticks_of((nxt + timedelta(minutes=minutes)).replace(tzinfo=None)))
            change = ticks_of(nxt.replace(tzinfo=None))
            instants += [change - 1, change - TICKS_PER_MS, change + TICKS_PER_MS + 7]
        t = nxt
    low, high = ticks_of(datetime(1601, 1, 2)), ticks_of(datetime(9999, 12, 30))
    instants += [rng.randrange(low, high) for _ in range(300)]
    instants += [0, ticks_of(datetime(1970, 1, 1)), ticks_of(datetime(2038, 1, 19, 3, 14, 8)),
                 ticks_of(datetime(1969, 12, 31, 23, 59, 59, 999000))]

    for ticks in instants:
        utc = instant(ticks)
        aware = utc.replace(tzinfo=timezone.utc)
        try:
            local = aware.astimezone(zone).replace(tzinfo=None)
        except OverflowError:
            continue
        if local < EPOCH_1601:  # no local time to give: the texts are empty and the date 0
            local_fields = ("", "", "-")
        else:
            local_fields = (pattern_text(local), runtime_pattern_text(local), ole_date(local))
        print("\t".join(["I", str(ticks), fixed_text(utc), pattern_text(utc), local_fields[0], local_fields[1],
                         ole_date(utc), local_fields[2]]))

    dates = [0.5, -1.25, 46371.0, 46371.999999999, 2958465.5]
    dates += [rng.uniform(-109205, 2958465) for _ in range(300)]
    for date in dates:
        print("\t".join(["D", repr(date), fixed_text(date_instant(date))]))


if __name__ == "__main__":
    main()
