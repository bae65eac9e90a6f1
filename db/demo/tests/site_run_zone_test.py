#!/usr/bin/env python3
"""The head end's time-zone requests reach the services already running: the demo channel (db/demo/run-demo, the
rendering service halvora) and a receive service (catchbay) on the demo's command channel, both started with the
TZ the site's units give every service (the units qzunitfile writes), the site's zone file, holding UTC. The
tests' head end (qzheadend) asks for America/Chicago, then Asia/Kolkata; the receive service replaces the zone
file as it does for every request. After each one, a second on:

- the receive service's record of an operator's live-monitor request carries its time in the new zone;
- the channel's grid clock (read by tesseract from the frames the display keeps) shows the new zone's time, as it
  showed the zone before over the seconds before the request.

As root, in a mount and network namespace of the test's own: the zone file's directory is made on an overlay of
/var/lib that goes with the namespace, and loopback carries the head end's multicast. Restart, clock and zone
requests go to the receive service's machine log (QZ_MACHINE_CONTROL); the zone file is still written.

    site_run_zone_test.py --build BUILD_DIR --run-demo db/demo/run-demo
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

SKIPPED = 77
# The libraries the receive service makes objects of (db/demo/run-receive's), and the live monitor's sink and the
# records it sends.
RECEIVE_LIBRARIES = ["QZLogger", "QZDBConnectionPool", "QZDiagnostics", "QZTelePrompter", "QZStreamUtils", "QZCmd1",
                     "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter", "QZCompressor", "QZFileBeamcast",
                     "QZFileBeamcastTCP", "QZClockUpdater", "QZFragmentList", "QZBitMask", "QZLWMonSink",
                     "QZLWMonLogItem"]
CATCHBAY_KEY = "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay"
CMDRX_KEY = "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx"


def unit_zone(units_dir, unit):
    """The TZ a unit gives its service."""
    with open(os.path.join(units_dir, unit)) as f:
        for line in f.read().splitlines():
            if line.startswith("Environment="):
                for assignment in line[len("Environment="):].split():
                    name, _, value = assignment.strip('"').partition("=")
                    if name == "TZ":
                        return value
    return None


def run(command, env, what):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise RuntimeError("%s: exit %d\n%s%s" % (what, result.returncode, result.stdout[-2000:],
                                                   result.stderr[-2000:]))
    return result.stdout


def start_receive_site(build, run_dir, zone_file, env):
    """The demo's receive service (run-receive's site, heard from 127.0.0.1) with its live monitor and the zone
    file as its CmdRx ZoneFile; started in the background. Returns the process, its output file, its tools'
    environment and the monitor's endpoints (data, control)."""
    bin_dir, lib_dir = os.path.join(build, "bin"), os.path.join(build, "lib")
    os.makedirs(os.path.join(run_dir, "state"))
    for sub in ("d/Incoming", "d/media"):
        os.makedirs(os.path.join(run_dir, sub))
    site_env = dict(env, QZ_REGISTRY=os.path.join(run_dir, "registry.db"), QZ_STATE_DIR=os.path.join(run_dir, "state"),
                    QZ_MACHINE_CONTROL="record:" + os.path.join(run_dir, "machine.log"))
    demo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run([sys.executable, os.path.join(demo, "make_receive_site.py"), "--out", run_dir, "--interface", "127.0.0.1",
         "--sender", "127.0.0.1"], site_env, "make_receive_site.py")
    run([os.path.join(bin_dir, "qzdb"), "create", os.path.join(run_dir, "site.db")], site_env, "qzdb create")
    for library in RECEIVE_LIBRARIES:
        run([os.path.join(bin_dir, "qzregsvr"), os.path.join(lib_dir, library + ".so")], site_env, "qzregsvr " + library)
    run([os.path.join(bin_dir, "catchbay"), "-RegServer"], site_env, "catchbay -RegServer")
    run([os.path.join(bin_dir, "qzreg"), "import", os.path.join(run_dir, "receive.reg")], site_env, "qzreg import")
    qzreg = os.path.join(bin_dir, "qzreg")
    for key, value, data in ((CMDRX_KEY, "ZoneFile", zone_file),
                             (CATCHBAY_KEY + "\\Logger\\Sinks\\LWMon", "CLSID", "QZCommon.QZLWMonSink"),
                             (CATCHBAY_KEY + "\\Logger\\Sinks\\LWMon", "FilterMethod", "Block")):
        run([qzreg, "add", key, "/v", value, "/t", "REG_SZ", "/d", data, "/f"], site_env, "qzreg add " + value)
    output = open(os.path.join(run_dir, "catchbay.log"), "w+")
    service = subprocess.Popen([os.path.join(bin_dir, "catchbay")], env=site_env, stdout=output,
                               stderr=subprocess.STDOUT)
    monitor_dir = os.path.join(run_dir, "state", "lwmon", "root")
    return service, output, site_env, (os.path.join(monitor_dir, "QZLWMon_Catchbay"),
                                       os.path.join(monitor_dir, "QZLWMonCtl_Catchbay"))


def inside(args):
    import zone_follow as zf
    import zoneinfo

    build = os.path.abspath(args.build)
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    work = os.path.join(build, "site-run-zone-test")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"]):
        subprocess.run(command, check=True)

    # The units' TZ: the site's zone file, in a directory made on an overlay of /var/lib (this namespace's).
    units = os.path.join(work, "units")
    os.makedirs(units)
    run([os.path.join(build, "bin", "qzunitfile"), units, "/opt/ventry/bin", "halvora", "catchbay"], os.environ,
        "qzunitfile")
    zones = {unit: unit_zone(units, unit) for unit in ("Halvora.service", "Catchbay.service")}
    zone_file = zones["Halvora.service"]
    if not zf.check(zone_file and zone_file.startswith("/var/lib/") and len(set(zones.values())) == 1,
                    "the units give every service one zone file below /var/lib as TZ: %s" % zones):
        return 1
    layer = os.path.join(work, "layer")
    os.makedirs(layer)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", layer], check=True)
    os.makedirs(os.path.join(layer, "upper"))
    os.makedirs(os.path.join(layer, "work"))
    subprocess.run(["mount", "-t", "overlay", "overlay", "-o", "lowerdir=/var/lib,upperdir=%s/upper,workdir=%s/work"
                    % (layer, layer), "/var/lib"], check=True)
    os.makedirs(os.path.dirname(zone_file), exist_ok=True)
    shutil.copyfile("/usr/share/zoneinfo/Etc/UTC", zone_file)
    os.chmod(zone_file, 0o644)

    env = dict(os.environ, TZ=zone_file, QZ_DISPLAY_FRAMES_KEEP=zf.KEEP_FRAMES)
    for name in ("DISPLAY", "QZ_DISPLAY_OUTPUT", "QZ_REGISTRY", "QZ_STATE_DIR", "QZ_MACHINE_CONTROL"):
        env.pop(name, None)
    receive, receive_log, receive_env, (data, control) = start_receive_site(build, os.path.join(work, "receive"),
                                                                            zone_file, env)
    monitor_log = open(os.path.join(work, "lwmon.log"), "w+")
    lwmonclient = os.path.join(source, "testing", "tools", "lwmonclient.py")
    monitor = subprocess.Popen([sys.executable, lwmonclient, "await", data], stdout=monitor_log,
                               stderr=subprocess.STDOUT, env=receive_env)
    channel_dir = os.path.join(work, "channel")
    demo = subprocess.Popen([args.run_demo, build, "--promo-every", "1", "--run-dir", channel_dir], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    said = []
    drain = threading.Thread(target=lambda: said.extend(demo.stdout), daemon=True)
    drain.start()
    requests = []
    try:
        frames = zf.Frames(os.path.join(channel_dir, "frames"))
        utc = zoneinfo.ZoneInfo("Etc/UTC")
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline and not os.path.isdir(frames.directory) and demo.poll() is None:
            time.sleep(0.2)
        since = zf.clock_shows(frames, utc, deadline=max(1, deadline - time.monotonic()))
        if not zf.check(since, "the channel's grid clock is on air in the zone file's UTC:\n%s" % "".join(said[-40:])):
            return 1
        receive_log.seek(0)
        if not zf.check(receive.poll() is None and monitor.poll() is None,
                        "the receive service and its live monitor run:\n%s" % receive_log.read()[-3000:]):
            return 1

        def send(zone):
            sent = subprocess.run([os.path.join(build, "bin", "qzheadend"), "timezone", zone], capture_output=True,
                                  text=True, env=env, timeout=120)
            zf.check(sent.returncode == 0, "qzheadend timezone %s: %s%s" % (zone, sent.stdout, sent.stderr[-1000:]))

        def set_filter():
            run([sys.executable, lwmonclient, "control", control, "1:Mode=Block"], receive_env, "the monitor's filter")

        before = utc
        for zone, footer in zf.REQUESTS:
            replaced = zf.replaced_at(zone_file, footer, lambda: send(zone))
            receive_log.seek(0)
            if not zf.check(replaced is not None, "the receive service writes %s into the zone file:\n%s" %
                            (zone, receive_log.read()[-3000:])):
                return 1
            requests.append((zone, replaced))
            zf.check_record_follows(zone, replaced, monitor_log.name, set_filter, "Catchbay")
            zf.check_clock_follows(frames, before, zone, replaced, since)
            before = zoneinfo.ZoneInfo(zone)
        zf.check(demo.poll() is None and receive.poll() is None, "the channel and the receive service ran throughout")
    finally:
        zf.stop(demo, signal.SIGINT)
        zf.stop(receive)
        zf.stop(monitor)
        receive_log.close()
        monitor_log.close()
    if zf.FAILURES:
        print("%d check(s) failed; the run directory is %s" % (len(zf.FAILURES), work), file=sys.stderr)
        return 1
    print("the channel's clock and the receive service's records followed %s" %
          ", then ".join("%s (zone file replaced %s)" % (z, r.time()) for z, r in requests))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--run-demo", required=True)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print("skipped: the zone file's directory is made in a mount namespace, as root")
        return SKIPPED
    started = time.monotonic()
    result = subprocess.run(["unshare", "--mount", "--net", "--propagation", "private", sys.executable,
                             os.path.abspath(__file__), "--inside", "--build", args.build, "--run-demo",
                             args.run_demo])
    print("%.0f s" % (time.monotonic() - started))
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
