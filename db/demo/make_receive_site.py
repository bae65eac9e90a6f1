#!/usr/bin/env python3
"""Makes the registry settings of the demo receiving site: the receive service (catchbay) on its command
channel and emergency channel, its site database through a data source name, its logger's event-log sink, the file receivers' and
command receivers' interfaces and senders, and drive D: of the site's paths.

    make_receive_site.py --out DIR --run-dir RUN [--channel 239.192.42.1:8001] [--emergency 239.192.42.2:8002]
                         [--interface ADDRESS]...
                         [--sender ADDRESS[/BITS]]... [--dsn ReceiveSite]

DIR receives receive.reg for `qzreg import`; its paths are under RUN: the site database RUN/site.db (made with
`qzdb create`), drive D: RUN/d with the inbound directory D:\\Incoming (the one the receive service's
housekeeping cleans) and the media directory D:\\media (the destination symbol %Media%), and the time zone file
RUN/localtime that a time-zone command writes.
"""

import argparse
import ipaddress
import os
import sys


CLOCK_UPDATE = [("TimeAddAdj", 0), ("TimeSubtractAdj", 0), ("MaxSlewAmount (1ms)", 4), ("MinSlewPeriod (1ms)", 32),
                ("AdjustCutoff (1ms)", 1), ("NudgeCutoff (1s)", 25), ("SlamCutoff (1s)", 600), ("ControlClock", 0),
                ("RestoreIncrement", 1), ("SlamEnabled", 1), ("NudgeTimeSpan", 50), ("OptimumSlewFactor", 2),
                ("MaxAcceptVariation", 10), ("LogClockCommands", 0)]


def multi_sz(strings):
    """A REG_MULTI_SZ value in registry-editor text (UTF-16LE, each string and the list ending in a zero)."""
    data = "".join(s + "\0" for s in strings) + "\0"
    return "hex(7):" + ",".join("%02x,%02x" % (ord(c) & 0xFF, ord(c) >> 8) for c in data)


def text(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def registry(run_dir, dsn, group, port, emergency, interfaces, senders):
    base = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks"
    catchbay = base + "\\Transvyn\\Catchbay"
    receivers = ([("Interfaces", multi_sz(interfaces))] if interfaces else []) + \
        [("AllowedSenders", multi_sz(senders))]
    keys = [
        ("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI\\" + dsn,
         [("Driver", text("QZ SQLite")), ("Database", text(os.path.join(run_dir, "site.db")))]),
        (catchbay, [("CommandChannelAddress", text(group)), ("CommandChannelPort", "dword:%08x" % port),
                    ("EmergencyChannelAddress", text(emergency[0])),
                    ("EmergencyChannelPort", "dword:%08x" % emergency[1])]),
        # The channels the site database listed last (the service keeps them here; none yet), and the clock
        # updater's settings (its defaults, written out: each one missing is logged).
        (catchbay + "\\PreviousAddresses", []),
        (catchbay + "\\ClockUpdate", [(name, "dword:%08x" % value) for name, value in CLOCK_UPDATE]),
        (catchbay + "\\Database",
         [("ConfigDSN", text(dsn)), ("ProcessDSN", text(dsn)), ("LocalGlowpinDSN", text(dsn))]),
        (catchbay + "\\Logger\\Sinks\\EventLog",
         [("CLSID", text("QZCommon.QZNTEventLog")), ("EventSource", text("Catchbay"))]),
        (base + "\\Transvyn\\FileRx", [("Inbound", text("D:\\Incoming"))] + receivers),
        (base + "\\Transvyn\\FileRx\\Paths", [("Media", text("D:\\media"))]),
        # Registry commands work only below the site's own harmless key for them.
        (base + "\\Transvyn\\CmdRx", receivers + [("ZoneFile", text(os.path.join(run_dir, "localtime"))),
                                                   ("RegistryCommandRoots", multi_sz([base + "\\Site\\Commands"]))]),
        (base + "\\Site\\Commands", []),
        (base + "\\Path Mapping", [("D", text(os.path.join(run_dir, "d")))]),
    ]
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys:
        lines.append("[%s]" % key)
        lines.extend('"%s"=%s' % (name, value) for name, value in values)
        lines.append("")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="folder for receive.reg")
    parser.add_argument("--run-dir", help="the run directory the registry paths name (default: --out)")
    parser.add_argument("--channel", default="239.192.42.1:8001", help="the command channel's GROUP:PORT")
    parser.add_argument("--emergency", default="239.192.42.2:8002",
                        help="the GROUP:PORT heard when the site database lists no channel")
    parser.add_argument("--interface", action="append", default=[],
                        help="name or address the receivers join their groups on (default: every up, "
                             "multicast-capable interface but loopback and point-to-point links)")
    parser.add_argument("--sender", action="append", default=[],
                        help="address or prefix of a head end heard (default: 127.0.0.1)")
    parser.add_argument("--dsn", default="ReceiveSite")
    args = parser.parse_args(argv)

    def channel(option, value):
        group, _, port = value.rpartition(":")
        try:
            if not ipaddress.IPv4Address(group).is_multicast:
                raise ValueError
            port = int(port)
            if not 0 < port < 65536:
                raise ValueError
        except ValueError:
            parser.error("%s must be a multicast group and a port, e.g. 239.192.42.1:8001" % option)
        return group, port

    group, port = channel("--channel", args.channel)
    emergency = channel("--emergency", args.emergency)
    senders = args.sender or ["127.0.0.1"]
    for sender in senders:
        try:
            ipaddress.IPv4Network(sender, strict=False)
        except ValueError:
            parser.error("--sender %r is not an address or prefix" % sender)
    out = os.path.abspath(args.out)
    run_dir = os.path.abspath(args.run_dir or args.out)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "receive.reg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(registry(run_dir, args.dsn, group, port, emergency, args.interface, senders) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
