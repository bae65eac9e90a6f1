#!/usr/bin/env python3
"""Reads and makes zip archives for the compressor's tests with Python's zipfile module.

  ziptool.py info ARCHIVE                 one tab-separated line per entry: name, method, DOS date and time
                                          words, the UTF-8 flag (0/1), and the DOS date-time read as local
                                          time (seconds since 1970, -1 when it is no valid date)
  ziptool.py make ARCHIVE NAME=TEXT ...   an archive whose entries have exactly these names and contents
  ziptool.py damage ARCHIVE NAME          stores one entry's data uncompressed and then changes one byte
                                          of it, so it reads back whole but fails its CRC check
"""
import sys
import time
import zipfile


def info(path):
    with zipfile.ZipFile(path) as archive:
        for entry in archive.infolist():
            y, mo, d, h, mi, s = entry.date_time
            date_word = ((y - 1980) << 9) | (mo << 5) | d
            time_word = (h << 11) | (mi << 5) | (s // 2)
            try:
                local = int(time.mktime((y, mo, d, h, mi, s, 0, 0, -1)))
            except (OverflowError, ValueError):
                local = None
            print("\t".join(str(v) for v in (entry.filename, entry.compress_type, date_word, time_word,
                                               int(bool(entry.flag_bits & 0x800)),
                                               -1 if local is None else local)))


def make(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for item in entries:
            name, _, text = item.partition("=")
            entry = zipfile.ZipInfo(name, date_time=(2020, 6, 15, 12, 30, 10))
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, text)


def damage(path, name):
    with zipfile.ZipFile(path) as archive:
        entries = [(e.filename, archive.read(e.filename)) for e in archive.infolist()]
    with zipfile.ZipFile(path, "w") as archive:
        for entry_name, data in entries:
            entry = zipfile.ZipInfo(entry_name, date_time=(2020, 6, 15, 12, 30, 10))
            entry.compress_type = zipfile.ZIP_STORED
            archive.writestr(entry, data)
    with zipfile.ZipFile(path) as archive:
        target = archive.getinfo(name)
        offset = target.header_offset
    with open(path, "r+b") as f:
        f.seek(offset + 26)
        name_len = int.from_bytes(f.read(2), "little")
        extra_len = int.from_bytes(f.read(2), "little")
        data_at = offset + 30 + name_len + extra_len
        f.seek(data_at)
        byte = f.read(1)
        f.seek(data_at)
        f.write(bytes([byte[0] ^ 0x01]))


if __name__ == "__main__":
    command, archive_path, *rest = sys.argv[1:]
    {"info": lambda: info(archive_path),
     "make": lambda: make(archive_path, rest),
     "damage": lambda: damage(archive_path, rest[0])}[command]()
