#!/usr/bin/env python3
"""`cmake --install` of a build into a temporary prefix: the site's programs (and no test program) in bin/, each
answering --help and --version; the libraries, language tables and SQL files beside them; the service hosts'
systemd units naming the installed programs, as systemd-analyze verifies them (that check is skipped when
systemd-analyze is missing).

    install_test.py --build BUILD_DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = {"catchbay", "glowpinagent", "halvora", "QZDataRelayService", "QZLoggerService", "qzdb", "qzdio", "qzeventlog",
            "qzperfcounters", "qzreg", "qzregsvr", "qzservicelogon", "OVNServiceControl",
            "qzlocalmediaassistant", "Quillon2", "QZScreeningRoom"}
UNITS = {"Catchbay": "catchbay", "Halvora": "halvora", "QZDataRelayService": "QZDataRelayService",
         "QZLoggerService": "QZLoggerService"}
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="qzinstall.") as prefix:
        installed = subprocess.run(["cmake", "--install", args.build, "--prefix", prefix], capture_output=True,
                                   text=True)
        if not check(installed.returncode == 0, "cmake --install: %s%s" % (installed.stdout, installed.stderr)):
            return 1
        env = dict(os.environ, QZ_REGISTRY=os.path.join(prefix, "r.db"), QZ_STATE_DIR=os.path.join(prefix, "state"))
        programs = set(os.listdir(os.path.join(prefix, "bin")))
        check(programs == PROGRAMS, "bin/ holds the site's programs only: %s" % sorted(programs))
        for program in sorted(programs & PROGRAMS):
            path = os.path.join(prefix, "bin", program)
            for option, text in (("--help", "usage"), ("--version", program.lower() + " ")):
                result = subprocess.run([path, option], capture_output=True, text=True, env=env, timeout=60)
                check(result.returncode == 0 and text in result.stdout.lower(),
                      "%s %s: exit %d, %r %r" % (program, option, result.returncode, result.stdout[:200],
                                                 result.stderr[:400]))
        lib = os.path.join(prefix, "lib")
        for name in ("QZActors.so", "QZLogger.so", "libqzcom.so", "qzservicehelper", "lang"):
            check(os.path.exists(os.path.join(lib, name)), "lib/%s is installed" % name)
        check(not any(n.startswith("qzcom_test") or "testdoubles" in n for n in os.listdir(lib)),
              "no test library in lib/: %s" % sorted(os.listdir(lib)))
        check(os.path.isdir(os.path.join(prefix, "db", "schema")), "the site database's SQL files are in db/")
        units = os.path.join(prefix, "lib", "systemd", "system")
        verify = shutil.which("systemd-analyze")
        for service, program in UNITS.items():
            unit = os.path.join(units, service + ".service")
            if not check(os.path.exists(unit), unit + " is installed"):
                continue
            with open(unit) as f:
                text = f.read()
            check("ExecStart=%s\n" % os.path.join(prefix, "bin", program) in text, "%s names the installed %s:\n%s" %
                  (unit, program, text))
            if verify:
                result = subprocess.run([verify, "verify", "--man=no", unit], capture_output=True, text=True)
                check(result.returncode == 0 and not result.stderr.strip(),
                      "systemd-analyze verify %s: %s%s" % (unit, result.stdout, result.stderr))
        if not verify:
            print("systemd-analyze is missing: the units were not verified")
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("installed and checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
