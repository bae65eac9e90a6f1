#!/usr/bin/env python3
"""A live monitor written apart from the sink: it reads the sink's messages with nothing but the socket module
and struct, and speaks its control protocol.

  lwmonclient.py watch DATA_SOCKET      connects, prints "connected", then one line per message:
                                        item code=0x... cat=N hr=0x... app=... machine=...
                                        time=YYYY-MM-DDTHH:MM:SS.mmm (the item's local time) file=... line=N
                                        func=... desc=... clsid={...} iid={...} params=name=value|... size=N
                                        and "closed" when the sink closes the connection
  lwmonclient.py await DATA_SOCKET      as watch, but first prints "waiting" and waits for the socket to
                                        appear (up to 60 s)
  lwmonclient.py stall DATA_SOCKET      connects, prints "connected", reads and prints one message and then
                                        reads no more (until stdin closes)
  lwmonclient.py control CTL_SOCKET REQ sends one request, prints the reply and then "closed" once the sink
                                        has closed the connection after it
"""
import datetime
import socket
import struct
import sys
import time
import uuid

LOGITEM_CLASS = uuid.UUID("DABD6002-1998-11D1-B9E5-00805FCD9693")
NUMERIC = {2: "<h", 11: "<h", 18: "<H", 3: "<i", 4: "<f", 10: "<i", 19: "<I", 22: "<i", 23: "<I",
           5: "<d", 6: "<q", 7: "<d", 20: "<q", 21: "<Q", 16: "<b", 17: "<B"}


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("message ends at %d inside a field of %d bytes" % (self.pos, size))
        (value,) = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value

    def guid(self):
        if self.pos + 16 > len(self.data):
            raise ValueError("message ends inside a GUID")
        g = uuid.UUID(bytes_le=bytes(self.data[self.pos:self.pos + 16]))
        self.pos += 16
        return g

    def text(self, empty_ok=False):
        count = self.take("<I")
        if count == 0:
            if not empty_ok:
                raise ValueError("an item text with count 0")
            return ""
        if count % 2 or self.pos + count > len(self.data):
            raise ValueError("bad text count %d" % count)
        raw = bytes(self.data[self.pos:self.pos + count])
        self.pos += count
        if raw[-2:] != b"\0\0":
            raise ValueError("text without its terminator")
        return raw.decode("utf-16-le").split("\0", 1)[0]

    def value(self):
        vt = self.take("<H")
        if vt in NUMERIC:
            return str(self.take(NUMERIC[vt]))
        if vt in (9, 13):
            raise ValueError("an object inside a live-monitor message")
        return self.text(empty_ok=True)


def automation_date(days):
    """An automation date (the item's local time, as the sink's process reads it in its zone): whole days from
    1899-12-30, signed, and the time of day as a fraction that counts forward whatever the sign."""
    whole = int(days)
    return (datetime.datetime(1899, 12, 30) + datetime.timedelta(days=whole) +
            datetime.timedelta(days=abs(days - whole)))


def describe(message):
    r = Reader(message)
    cls = r.guid()
    if cls != LOGITEM_CLASS:
        raise ValueError("class %s" % cls)
    machine = r.text()
    app = r.text()
    hr = r.take("<i") & 0xFFFFFFFF
    cat = r.take("<h")
    code = r.take("<I")
    when = automation_date(r.take("<d"))
    file = r.text()
    line = r.take("<i")
    func = r.text()
    desc = r.text()
    clsid = r.guid()
    iid = r.guid()
    count = r.take("<I")
    params = []
    for _ in range(count):
        name = r.text(empty_ok=True)
        params.append("%s=%s" % (name, r.value()))
    if r.pos != len(message):
        raise ValueError("%d bytes after the item" % (len(message) - r.pos))
    return ("item code=0x%08X cat=%d hr=0x%08X app=%s machine=%s time=%s file=%s line=%d func=%s desc=%s "
            "clsid={%s} iid={%s} params=%s size=%d" %
            (code, cat, hr, app, machine, when.isoformat(timespec="milliseconds"), file, line, func, desc,
             str(clsid).upper(), str(iid).upper(), "|".join(params), len(message)))


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def receive(s):
    """One whole message, however large: its size is peeked at first (b"" when the sink closed)."""
    size = s.recv_into(bytearray(1), 1, socket.MSG_PEEK | socket.MSG_TRUNC)
    return s.recv(size) if size else b""


def watch(path, wait=False):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    deadline = time.monotonic() + 60
    if wait:
        say("waiting")
    while True:
        try:
            s.connect(path)
            break
        except (FileNotFoundError, ConnectionRefusedError):
            if not wait or time.monotonic() > deadline:
                raise
            time.sleep(0.001)
    say("connected")
    while True:
        message = receive(s)
        if not message:
            say("closed")
            return
        try:
            say(describe(message))
        except ValueError as e:
            say("bad %s" % e)


def stall(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(path)
    say("connected")
    say(describe(receive(s)))
    sys.stdin.read()
    s.close()


def control(path, request):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    s.send(request.encode("utf-8"))
    reply = s.recv(8192)
    say(reply.decode("utf-8"))
    if s.recv(8192) == b"":
        say("closed")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    try:
        if mode == "watch":
            watch(path)
        elif mode == "await":
            watch(path, wait=True)
        elif mode == "stall":
            stall(path)
        elif mode == "control":
            control(path, sys.argv[3])
    except OSError as e:
        say("refused %s" % e.strerror)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
