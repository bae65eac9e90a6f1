#!/usr/bin/env python3
"""Checks a memory-statistics file with the csv module.

Usage: check_memstats.py FILE WHEN...

FILE must hold the header row and then one row for every WHEN (seconds since 1970, UTC): the local time of
that moment (in the TZ of the environment) as month/day/year hours:minutes:seconds, then three whole byte
counts: the current figure, the interval's average and the peak, with 0 < current <= peak and average > 0.
Prints what is wrong to standard error and exits 1; exits 0 when the file is right.
"""
import csv
import sys
import time

HEADER = ["Datetime", "Pagefile", "Avg Pagefile", "Peak Pagefile"]


def problems(path, expected):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    if not rows or rows[0] != HEADER:
        yield "header is %r" % (rows[:1],)
        return
    data = rows[1:]
    if len(data) != len(expected):
        yield "%d data rows, expected %d" % (len(data), len(expected))
    for number, (row, when) in enumerate(zip(data, expected), start=1):
        if len(row) != 4:
            yield "row %d has %d fields: %r" % (number, len(row), row)
            continue
        try:
            local = time.strptime(row[0], "%m/%d/%Y %H:%M:%S")
        except ValueError as e:
            yield "row %d: bad time %r (%s)" % (number, row[0], e)
            continue
        if int(time.mktime(local)) != when:
            yield "row %d: time %r is not the local time of %d (%s)" % (
                number, row[0], when, time.strftime("%m/%d/%Y %H:%M:%S", time.localtime(when)))
        if not all(field.isdigit() for field in row[1:]):
            yield "row %d: figures are not whole numbers: %r" % (number, row[1:])
            continue
        current, average, peak = (int(field) for field in row[1:])
        if not (0 < current <= peak and average > 0):
            yield "row %d: figures out of order: %r" % (number, row[1:])


def main(argv):
    found = list(problems(argv[1], [int(w) for w in argv[2:]]))
    for p in found:
        print("check_memstats: " + p, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
