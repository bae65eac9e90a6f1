#!/usr/bin/env python3
"""`cmake --install` of a build into a temporary prefix, and the same build as a Debian package:

- the site's programs (and no test program) in bin/, each answering --help and --version; the libraries,
  language tables and SQL files beside them; nothing of the build tree anywhere (build files, test files);
- the service hosts' systemd units naming the installed programs, each confined (account, group, read-only
  system, its writable directories, its capabilities), as systemd-analyze verifies them and with an exposure
  systemd-analyze security rates at most 5.0;
- the sysusers.d and tmpfiles.d files, applied in a scratch root: the accounts the units name, and the
  site's directories for the owner and the group only;
- the package (cpack -G DEB): the same tree under /opt/ventry with the system files in /usr/lib and the
  documentation (copyright, changelog, the example site configuration) in /usr/share/doc/ventry-site, its
  programs stripped with their symbols in the -dbgsym package, its dependencies named by Debian packages, and
  a postinst that makes the accounts and directories in a scratch root;
- the package on a scratch system (the machine's own root under an overlay in a mount namespace of the test's
  own, with a systemctl that records its calls and says which units are enabled): dpkg -i starts nothing, the
  example settings import, each service's -Service takes the package's unit and writes none of its own, an
  upgrade stops every service and starts the enabled one again, apt remove stops every service, and purge
  leaves the site's data and accounts; purged unused, it leaves nothing the package made but the accounts;
- on that system, the site set up by the operator's guide's lines as printed (the example, the agent's rows,
  the zone file, which an account outside the site group reads) and the channel of its "One site"
  lines (every file the rows name in place), then every service started as its unit starts it: each stays up and
  logs, and the agent, given the FTP password and the server's certificate (the example's EDIT values), uploads
  a run's zip, announcement and trigger to the tests' vsftpd at the example's upload server address, and an
  account of the site group that is no site account reads the receive service's records on the live monitor
  the example offers (its lines uncommented), which an account outside the group cannot reach;
- the head end's time-zone and restart requests from the tests' head end (qzheadend) to the installed receive
  service: the site's services follow the requested zone through tzdata's reconfigure and reinstall, which leave
  it alone, those running since before a request within a second of it (the receive service's records on its
  live monitor, the channel's grid clock in the rendering service's frames), and a restart ends the service's
  machine (a PID namespace of its own) after its delay;
- what the site's accounts write together (the store directory with the registry store, event log and site
  database, the shared named objects, drive D:, the agent's spool) in the group ventry-site, of the site's
  accounts alone: an operator (in ventry only) is refused every write there and reads every service's records;
  the rendering service (HVService) writes its card's restart count in the registry store, and a named event
  made by ventry and waited on by HVService outlives its maker's kill -9;
  a site of 1.1.0 (its stores in the state directory, the earlier writers' leftovers beside them, a journal of a
  write cut short, and an operator's names beside every store, the operator holding two stores open) upgraded by
  the package: the stores moved as new files that the operator's descriptors do not reach, the site's journal
  played back, the leftovers and every name of the operator's set aside, none of it in the store directory and no
  journal of the operator's played then or later, the operators' copies published, drive D: given the group,
  said once and done once;
- a site of the earlier package (its example without the logger service's sink and the agent's settings, its zone
  file in the state directory and /etc/localtime linked to it) upgraded by the guide's "Upgrading a site" lines:
  its registry store, database, media, zone and edited copy of agent.sql stay, and its five services run; the
  guide's downgrade (its settings, drop-ins and the operator's names where 1.1.0 keeps the stores set back or
  aside) and the guide's lines for a site given up (no directory, account or group stays);
- lintian on the .deb and the .ddeb (no error or warning but what the overrides allow), and the .ddeb's
  md5sums relative to its root.

- the receive service started from the installed tree as its unit says (account, group, capabilities,
  environment), in the directories tmpfiles makes: running, reachable by a member of the site group, refused to
  an outsider.

    install_test.py --build BUILD_DIR --source SOURCE_DIR
"""

import argparse
import re
import stat
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = {"catchbay", "glowpinagent", "halvora", "QZDataRelayService", "QZLoggerService", "qzdb", "qzdio", "qzeventlog",
            "qzperfcounters", "qzreg", "qzregsvr", "qzservicelogon", "OVNServiceControl",
            "qzlocalmediaassistant", "Quillon2", "QZScreeningRoom"}
UNITS = {"Catchbay": "catchbay", "Halvora": "halvora", "QZDataRelayService": "QZDataRelayService",
         "QZLoggerService": "QZLoggerService", "GlowpinAgent": "glowpinagent"}
# What each unit is granted beyond the common confinement: its capabilities, and whether it waits for the network.
GRANTS = {"Catchbay": ("CAP_SYS_TIME CAP_SYS_BOOT", True), "GlowpinAgent": ("", True)}
CONFINEMENT = ["NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes", "ProtectHome=yes", "Group=ventry"]
# Names only a build tree holds.
BUILD_FILES = re.compile(r"^(CMakeFiles|CMakeCache\.txt|CTestTestfile\.cmake|cmake_install\.cmake|.*\.cmake|"
                         r".*\.ninja|.*\.o|.*\.a|Testing|install_manifest.*\.txt|qzunitfile|.*_tests?)$")
MAX_EXPOSURE = 5.0
SITE_DIRECTORIES = ["srv/ventry", "srv/ventry/d", "srv/ventry/d/Incoming", "srv/ventry/d/media"]
# The state directory and its shared directories, sticky (mode 1770).
SHARED_DIRECTORIES = ["var/lib/ventry", "var/lib/ventry/rpc", "var/lib/ventry/lwmon", "var/lib/ventry/objects"]
# The receive service's own state: the service account's alone (mode 0700).
PRIVATE_DIRECTORY = "var/lib/ventry/catchbay"
# The group of the site's own accounts (ventry and HVService; operators join ventry only), and what they write
# together: setgid directories of that group, with its mode (sticky where several accounts put files side by
# side). The store directory holds the registry store, the event log and the site database.
SITE_GROUP = "ventry-site"
SITE_GROUP_DIRECTORIES = {"var/lib/ventry/store": 0o2775, "var/lib/ventry/objects/site": 0o2770,
                          "var/lib/ventry/backhaul": 0o2770, "srv/ventry": 0o2770, "srv/ventry/d": 0o2770,
                          "srv/ventry/d/Incoming": 0o3770, "srv/ventry/d/media": 0o3770}
STORE_DIRECTORY = "var/lib/ventry/store"
# The zone file's directory: every account follows /etc/localtime into it (mode 0755).
ZONE_DIRECTORY = "var/lib/ventry-zone"
# The site's zone file, which a time-zone request writes: every unit's TZ.
ZONE_FILE = ZONE_DIRECTORY + "/localtime"
# The zone file of a site set up from an earlier package's example, in the state directory.
OLD_ZONE_FILE = "var/lib/ventry/localtime"
ZONE_KEY = "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\CmdRx"
# What each unit may write beyond the state directory (which holds the registry store).
WRITABLE = {"Catchbay": ["/srv/ventry", "/" + ZONE_DIRECTORY]}
# The site's accounts that serve, each with a directory of its own in every shared directory (mode 0750).
SERVING_ACCOUNTS = ["ventry", "HVService"]
DOCUMENTATION = ["copyright", "changelog.gz", "examples/site.reg", "examples/agent.sql", "examples/site.db"]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def tree(root):
    """Every path below root, relative, directories with a trailing slash."""
    found = set()
    for directory, dirs, files in os.walk(root):
        rel = os.path.relpath(directory, root)
        for name in dirs:
            found.add(os.path.normpath(os.path.join(rel, name)) + "/")
        for name in files:
            found.add(os.path.normpath(os.path.join(rel, name)))
    return found


def unit_values(text):
    values = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            values.setdefault(key, []).append(value)
    return values


def check_programs(prefix):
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


def check_tree(paths, system):
    """Nothing of the build's own, SQL files only in db/, and exactly the site's system files."""
    build = sorted(p for p in paths if any(BUILD_FILES.match(part) for part in p.rstrip("/").split("/")))
    check(not build, "nothing of the build tree is installed: %s" % build)
    db = sorted(p for p in paths if p.startswith("db/") and not p.endswith("/") and not p.endswith(".sql"))
    check(not db, "db/ holds the SQL files only: %s" % db)
    check(any(p.startswith("db/schema/") and p.endswith(".sql") for p in paths), "the site database's SQL files are in db/")
    files = sorted(p for p in paths if p.startswith(system + "/") and not p.endswith("/")
                   and not p.startswith(system + "/lang/"))
    files = [p for p in files if "/systemd/" in p or "sysusers.d" in p or "tmpfiles.d" in p]
    expected = sorted([system + "/systemd/system/%s.service" % u for u in UNITS] +
                      [system + "/sysusers.d/ventry.conf", system + "/tmpfiles.d/ventry.conf"])
    check(files == expected, "the system files are the site's units, accounts and directories: %s" % files)


def check_units(unit_dir, bin_dir, accounts):
    """Each unit: the installed program, confined, verified, and rated at most MAX_EXPOSURE."""
    analyze = shutil.which("systemd-analyze")
    check(analyze is not None, "systemd-analyze is installed (Debian package systemd)")
    for service, program in UNITS.items():
        unit = os.path.join(unit_dir, service + ".service")
        if not check(os.path.exists(unit), unit + " is installed"):
            continue
        with open(unit) as f:
            text = f.read()
        values = unit_values(text)
        check(values.get("ExecStart") == ['"%s"' % os.path.join(bin_dir, program)],
              "%s names the installed %s:\n%s" % (unit, program, text))
        for line in CONFINEMENT:
            check(line + "\n" in text, "%s has %s" % (service, line))
        user = values.get("User", ["root"])[0]
        check(user in accounts, "%s runs as %s, an account the sysusers.d file makes (%s)" % (service, user, accounts))
        capabilities, network = GRANTS.get(service, ("", False))
        check(values.get("CapabilityBoundingSet") == [capabilities] and
              values.get("AmbientCapabilities", [""]) == [capabilities],
              "%s has the capabilities %r only: %s" % (service, capabilities, values.get("CapabilityBoundingSet")))
        check(("network-online.target" in values.get("After", [])) == network and
              ("network-online.target" in values.get("Wants", [])) == network,
              "%s is ordered after the network: %s" % (service, network))
        writable = [w.strip('"') for w in values.get("ReadWritePaths", [""])[0].split()]
        check(writable == ["/var/lib/ventry"] + WRITABLE.get(service, []),
              "%s writes the site's directories only: %s" % (service, writable))
        check('"TZ=/%s"' % ZONE_FILE in values.get("Environment", []),
              "%s takes its zone from the site's zone file: %s" % (service, values.get("Environment")))
        # systemd gives the unit's User= its groups of /etc/group (ventry-site among them) unless told otherwise.
        dropped = [k for k in ("SupplementaryGroups", "DynamicUser", "PrivateUsers") if k in values]
        check(not dropped, "%s keeps its account's groups: %s" % (service, dropped))
        if not analyze:
            continue
        result = subprocess.run([analyze, "verify", "--man=no", unit], capture_output=True, text=True)
        check(result.returncode == 0 and not result.stderr.strip(),
              "systemd-analyze verify %s: %s%s" % (unit, result.stdout, result.stderr))
        result = subprocess.run([analyze, "security", "--offline=yes", "--no-pager", unit],
                                capture_output=True, text=True)
        rated = re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout)
        check(rated is not None and float(rated.group(1)) <= MAX_EXPOSURE,
              "%s: exposure %s, at most %.1f:\n%s%s" % (service, rated.group(1) if rated else "?", MAX_EXPOSURE,
                                                      result.stdout[-2000:], result.stderr))


def read_accounts(root):
    users, groups = {}, {}
    for name, table in (("passwd", users), ("group", groups)):
        path = os.path.join(root, "etc", name)
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    fields = line.rstrip("\n").split(":")
                    table[fields[0]] = fields
    return users, groups


def check_site_accounts(root):
    """The accounts and directories the sysusers.d and tmpfiles.d files (as applied to root) make."""
    users, groups = read_accounts(root)
    check("ventry" in users and "HVService" in users and "ventry" in groups,
          "the site's accounts and group are made: %s %s" % (sorted(users), sorted(groups)))
    if "ventry" not in users or "ventry" not in groups:
        return
    check(users["ventry"][6].endswith("nologin"), "the service account has no log-in shell: %s" % users["ventry"])
    check("HVService" in groups["ventry"][3].split(",") or users.get("HVService", ["", "", "", ""])[3] ==
          groups["ventry"][2], "HVService is in the site group: %s" % groups["ventry"])
    site_group = groups.get(SITE_GROUP, ["", "", "-1", ""])
    check(sorted(m for m in site_group[3].split(",") if m) == ["HVService", "ventry"],
          "the site's own accounts, and they alone, are in %s: %s" % (SITE_GROUP, site_group))
    for directory in SITE_DIRECTORIES + SHARED_DIRECTORIES + [ZONE_DIRECTORY, PRIVATE_DIRECTORY] + \
            sorted(set(SITE_GROUP_DIRECTORIES) - set(SITE_DIRECTORIES)):
        path = os.path.join(root, directory)
        if not check(os.path.isdir(path), "%s is made" % directory):
            continue
        st = os.stat(path)
        mode = {ZONE_DIRECTORY: 0o755, PRIVATE_DIRECTORY: 0o700}.get(
            directory, 0o1770 if directory in SHARED_DIRECTORIES else SITE_GROUP_DIRECTORIES.get(directory))
        gid = int(site_group[2] if directory in SITE_GROUP_DIRECTORIES else groups["ventry"][2])
        check(stat.S_IMODE(st.st_mode) == mode and st.st_uid == int(users["ventry"][2]) and st.st_gid == gid,
              "%s: mode %o, owner %d:%d" % (directory, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid))
    for directory in SHARED_DIRECTORIES[1:]:
        for account in SERVING_ACCOUNTS + ["root"]:
            path = os.path.join(root, directory, account)
            if not check(os.path.isdir(path) and not os.path.islink(path), "%s/%s is made" % (directory, account)):
                continue
            st = os.lstat(path)
            uid = 0 if account == "root" else int(users[account][2]) if account in users else -1
            check(stat.S_IMODE(st.st_mode) == 0o750 and st.st_uid == uid and
                  st.st_gid == int(groups["ventry"][2]),
                  "%s/%s: mode %o, owner %d:%d" % (directory, account, stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid))


def apply_system_files(system, root):
    """systemd-sysusers and systemd-tmpfiles with the installed files, in a scratch root."""
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    for command in (["systemd-sysusers", "--root", root, os.path.join(system, "sysusers.d", "ventry.conf")],
                    ["systemd-tmpfiles", "--root", root, "--create",
                     os.path.join(system, "tmpfiles.d", "ventry.conf")]):
        result = subprocess.run(command, capture_output=True, text=True)
        check(result.returncode == 0, "%s: %s%s" % (" ".join(command), result.stdout, result.stderr))
    check_site_accounts(root)


def check_debug_package(ddeb, scratch):
    """The -dbgsym package's md5sums name every file it holds, relative to the root, with its sum; its
    documentation is a link to the site package's."""
    import hashlib
    root = os.path.join(scratch, "dbgsym")
    result = subprocess.run(["dpkg-deb", "-R", ddeb, root], capture_output=True, text=True)
    if not check(result.returncode == 0, "dpkg-deb -R %s: %s" % (ddeb, result.stderr)):
        return
    with open(os.path.join(root, "DEBIAN", "md5sums")) as f:
        listed = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f if line.strip())
    held = {p for p in tree(root) if not p.endswith("/") and not p.startswith("DEBIAN/")
            and not os.path.islink(os.path.join(root, p))}
    check(set(listed) == held, "the -dbgsym md5sums list its files, relative: only listed %s, only held %s" %
          (sorted(set(listed) - held)[:5], sorted(held - set(listed))[:5]))
    wrong = []
    for path in sorted(set(listed) & held):
        with open(os.path.join(root, path), "rb") as f:
            if hashlib.md5(f.read()).hexdigest() != listed[path]:
                wrong.append(path)
    check(not wrong, "the -dbgsym md5sums match: %s" % wrong[:5])
    doc = os.path.join(root, "usr/share/doc/ventry-site-dbgsym")
    check(os.path.islink(doc) and os.readlink(doc) == "ventry-site",
          "the -dbgsym documentation is a link to the site package's")
    shutil.rmtree(root)


def check_lintian(package, scratch):
    """lintian finds no error and no warning (but what the package's overrides allow). The test packs with zstd,
    which this lintian does not read: it looks at the same contents packed again with gzip."""
    lintian = shutil.which("lintian")
    if not check(lintian is not None, "lintian is installed (Debian package lintian)"):
        return
    unpacked = os.path.join(scratch, "lintian-root")
    again = os.path.join(scratch, "lintian", os.path.basename(package))
    os.makedirs(os.path.dirname(again), exist_ok=True)
    for command in (["dpkg-deb", "-R", package, unpacked],
                    ["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", unpacked, again]):
        result = subprocess.run(command, capture_output=True, text=True)
        if not check(result.returncode == 0, "%s: %s" % (" ".join(command), result.stderr)):
            return
    shutil.rmtree(unpacked)
    result = subprocess.run([lintian, "--fail-on", "error,warning", again], capture_output=True, text=True,
                            timeout=600)
    found = [l for l in result.stdout.splitlines() if l.startswith(("E:", "W:"))]
    check(result.returncode == 0 and not found, "lintian %s: %s%s" % (os.path.basename(package),
                                                                     "\n".join(found[:20]), result.stderr[-500:]))
    os.remove(again)


def check_package(build, prefix, installed, scratch, source):
    """cpack -G DEB of the build: control data, contents, the tree it unpacks and its postinst."""
    out = os.path.join(scratch, "package")
    # Packed with zstd, faster than the package's own gzip on a large debug tree; what it holds is the same.
    result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out,
                             "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=zstd"],
                            capture_output=True, text=True, cwd=build)
    debs = [n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else []
    if not check(result.returncode == 0 and len(debs) == 1, "cpack -G DEB: %s%s" % (result.stdout, result.stderr)):
        return
    deb = os.path.join(out, debs[0])
    info = subprocess.run(["dpkg-deb", "-I", deb], capture_output=True, text=True)
    fields = dict(re.findall(r"^ ([A-Z][A-Za-z-]+): (.*)$", info.stdout, re.M))
    check(fields.get("Package") == "ventry-site", "the package is ventry-site: %s" % info.stdout)
    depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    print("package %s, Depends: %s" % (debs[0], fields.get("Depends")))
    for package in ("libc6", "libsqlite3-0", "systemd", "tzdata"):
        check(package in depends, "the package depends on %s: %s" % (package, depends))
    known = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\\n"] + depends, capture_output=True, text=True)
    check(known.returncode == 0, "every dependency is a Debian package: %s %s" % (depends, known.stderr))
    check("postinst" in info.stdout and "postrm" in info.stdout, "the package has its maintainer scripts")
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True)
    check(listing.returncode == 0 and "./opt/ventry/bin/catchbay" in listing.stdout and
          "./usr/lib/systemd/system/Catchbay.service" in listing.stdout, "dpkg-deb -c lists the tree")
    root = os.path.join(scratch, "root")
    control = os.path.join(scratch, "control")
    for command in (["dpkg-deb", "-x", deb, root], ["dpkg-deb", "-e", deb, control]):
        result = subprocess.run(command, capture_output=True, text=True)
        check(result.returncode == 0, "%s: %s" % (" ".join(command), result.stderr))
    unpacked = tree(root)
    tree_part = {p[len("opt/ventry/"):] for p in unpacked if p.startswith("opt/ventry/") and p != "opt/ventry/"}
    installed = {p for p in installed if not p.startswith(("lib/systemd/", "lib/sysusers.d/", "lib/tmpfiles.d/",
                                                           "share/"))}
    check(tree_part == installed, "the package holds the installed tree: only in the package %s, only installed %s" %
          (sorted(tree_part - installed)[:20], sorted(installed - tree_part)[:20]))
    system = {p for p in unpacked if p.startswith("usr/") and not p.endswith("/")}
    check_tree(tree_part | system, "usr/lib")
    # The package's units are the installed ones, naming the programs under /opt/ventry (verified above).
    for service in UNITS:
        with open(os.path.join(prefix, "lib", "systemd", "system", service + ".service")) as f:
            expected = f.read().replace('"%s/bin/' % prefix, '"/opt/ventry/bin/')
        packaged = os.path.join(root, "usr", "lib", "systemd", "system", service + ".service")
        with open(packaged) if os.path.exists(packaged) else open(os.devnull) as f:
            check(f.read() == expected, "the package's %s.service is the installed one for /opt/ventry" % service)
    with open(os.path.join(control, "postinst")) as f:
        postinst = f.read()
    code = "\n".join(l for l in postinst.splitlines() if not l.lstrip().startswith("#"))
    check(not re.search(r"\benable\b|systemctl\s+(--\S+\s+)*(start|restart)", code),
          "the postinst enables nothing and starts only through deb-systemd-invoke:\n" + postinst)
    for name in DOCUMENTATION:
        check(os.path.isfile(os.path.join(root, "usr/share/doc/ventry-site", name)),
              "the package holds /usr/share/doc/ventry-site/" + name)
    check(os.path.isfile(os.path.join(root, "usr/share/lintian/overrides/ventry-site")),
          "the package holds its lintian overrides")
    with open(os.path.join(root, "usr/share/doc/ventry-site/copyright")) as f:
        check(f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
              "the copyright file is machine-readable")
    # Stripped, each with a debug link to its file in the -dbgsym package.
    ddebs = [n for n in os.listdir(out) if n.endswith(".ddeb")]
    check(len(ddebs) == 1 and ddebs[0].startswith("ventry-site-dbgsym_"), "the -dbgsym package is made: %s" % ddebs)
    debug_files = set()
    if ddebs:
        listing = subprocess.run(["dpkg-deb", "-c", os.path.join(out, ddebs[0])], capture_output=True, text=True)
        debug_files = set(re.findall(r"\./usr/lib/debug/\.build-id/(\S+)\.debug$", listing.stdout, re.M))
    for program in ("opt/ventry/bin/catchbay", "opt/ventry/lib/libqzcom.so", "opt/ventry/lib/QZLogger.so"):
        path = os.path.join(root, program)
        described = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
        notes = subprocess.run(["readelf", "-n", "--string-dump=.gnu_debuglink", path], capture_output=True,
                               text=True, errors="replace").stdout
        build_id = re.search(r"Build ID: ([0-9a-f]{2})([0-9a-f]+)", notes)
        check("not stripped" not in described and ", stripped" in described and ".debug" in notes and build_id and
              "%s/%s" % build_id.groups() in debug_files,
              "%s is stripped, its debug file in the -dbgsym package: %s %s" % (program, described, notes[-300:]))
    if ddebs:
        check_debug_package(os.path.join(out, ddebs[0]), scratch)
    for package in [deb] + [os.path.join(out, n) for n in ddebs]:
        check_lintian(package, scratch)
    check_scratch_system(deb, scratch, source, os.path.join(build, "bin", "qzheadend"))
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)  # a machine's root has its /etc
    result = subprocess.run(["sh", os.path.join(control, "postinst"), "configure"], capture_output=True, text=True,
                            env=dict(os.environ, DPKG_ROOT=root))
    check(result.returncode == 0, "postinst configure: %s%s" % (result.stdout, result.stderr))
    check_site_accounts(root)


# The package on a scratch system. The machine's root under an overlay (its changes in memory), in a mount
# namespace of the test's own, with /proc, /dev, and a /run in which systemd seems to run; systemctl is a stub
# on PATH that records its calls and answers is-enabled from a list (deb-systemd-invoke and deb-systemd-helper
# are the real ones).
SERVICE_PROGRAMS = {"Catchbay": ["catchbay", "-Service"], "Halvora": ["halvora", "-Service"],
                    "QZDataRelayService": ["QZDataRelayService", "-Service"],
                    "QZLoggerService": ["QZLoggerService", "-Service"], "GlowpinAgent": ["glowpinagent", "-s"]}
STUB_SYSTEMCTL = """#!/bin/sh
echo "$*" >> /run/stub/calls
for last in "$@"; do :; done
case " $* " in
  *" is-enabled "*) if grep -qx "$last" /run/stub/enabled; then echo enabled; exit 0; fi; echo disabled; exit 1 ;;
  *" is-active "*) exit 3 ;;
esac
exit 0
"""


def check_scratch_system(deb, scratch, source, headend):
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                             "--scratch-system", deb, "--scratch", scratch, "--source", source, "--headend", headend],
                            capture_output=True, text=True,
                            timeout=900)
    print(result.stdout, end="")
    check(result.returncode == 0, "the package on a scratch system:\n%s" % result.stderr[-6000:])


def guide_lines(source, heading, paragraph=None):
    """The command lines of the operator's guide's first indented block after the heading (or after the paragraph
    of that section starting with the given words), as printed."""
    with open(os.path.join(source, "docs", "operators.md")) as f:
        text = f.read()
    after = text[text.index("\n" + heading + "\n"):]
    if paragraph:
        after = after[after.index("\n" + paragraph):]
    lines, started = [], False
    for line in after.splitlines()[1:]:
        if line.startswith("    "):
            started = True
            lines.append(line[4:])
        elif started:
            break
    return lines


# The FTP password an operator gives the example's agent (its "Glowpin NT Password" is marked EDIT).
HEAD_END_PASSWORD = "Upload-Secret-2718"


def start_head_end(root, scratch, source, run, name="head-end"):
    """The upload server of the example's agent: the tests' vsftpd (the distribution's server and settings, FTP over
    TLS) at the host and directory of agent.sql's gpn_Direct_Ethernet_dest_path and for the example's FTP user, in a
    network namespace of its own that holds the host's address; the agent joins it. The operator's edits are the two
    the example marks: the FTP password, and "FTP CA File", the server's self-signed certificate. Returns the server
    process and the directory the uploads land in, or (None, None)."""
    import time
    with open(os.path.join(root, "usr/share/doc/ventry-site/examples/agent.sql")) as f:
        destination = re.search(r"'gpn_Direct_Ethernet_dest_path',\s*'\\\\([^\\']+)\\([^']+)'", f.read())
    with open(os.path.join(root, "usr/share/doc/ventry-site/examples/site.reg")) as f:
        user = re.search(r'^"Glowpin NT User"="([^"]+)"', f.read(), re.M)
    if not check(destination and user, "the example names the agent's upload server and FTP user"):
        return None, None
    if not check(os.path.exists("/usr/sbin/vsftpd"), "vsftpd is installed (Debian package vsftpd)"):
        return None, None
    host, directory = destination.groups()
    head_end = os.path.join(scratch, name)
    os.makedirs(os.path.join(head_end, "root", directory))
    cert, key = os.path.join(head_end, "cert.pem"), os.path.join(head_end, "key.pem")
    made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + host,
                           "-addext", "subjectAltName=IP:" + host], capture_output=True, text=True)
    if not check(made.returncode == 0, "openssl makes the upload server's certificate: %s" % made.stderr):
        return None, None
    with open(os.path.join(head_end, "password"), "w") as f:
        f.write(HEAD_END_PASSWORD + "\n")
    shutil.copy(cert, os.path.join(root, "etc/ventry-head-end.pem"))
    os.chmod(os.path.join(root, "etc/ventry-head-end.pem"), 0o644)
    key_name = "HKLM\\SOFTWARE\\Ventry Networks\\GlowpinAgent"
    for value, data in (("Glowpin NT Password", HEAD_END_PASSWORD), ("FTP CA File", "/etc/ventry-head-end.pem")):
        run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", key_name, "/v", value, "/t", "REG_SZ",
            "/d", data, "/f")
    log = open(os.path.join(head_end, "server.log"), "w+")
    server = subprocess.Popen(["unshare", "--net", "--mount", "sh", "-c",
                               'ip link set lo up && ip addr add "$1"/32 dev lo && shift && exec sh "$@"', "sh", host,
                               os.path.join(source, "testing", "ftpserver", "qzvsftpd.sh"), head_end, host, "21",
                               user.group(1), cert, key], stdout=log, stderr=subprocess.STDOUT)
    server.log = log
    deadline = time.monotonic() + 60
    listening = False
    while time.monotonic() < deadline and server.poll() is None and not listening:
        listening = bool(subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % server.pid, "ss", "-Hltn",
                                         "sport = :21"], capture_output=True, text=True).stdout.strip())
        time.sleep(0.1)
    log.seek(0)
    if not check(listening, "the upload server listens on %s:21: %s" % (host, log.read()[-2000:])):
        stop_head_end(server)
        return None, None
    return server, os.path.join(head_end, "root", directory)


def stop_process(process):
    """SIGTERM to a process still running, SIGKILL when it has not ended a minute later."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop_head_end(server):
    if server is None:
        return
    stop_process(server)
    server.log.close()


def check_agent_upload(root, env, inbox, agent_log):
    """A scheduled job, inserted as the guide's database procedure inserts it, has the running agent upload the
    zip of its run, the announcement and the trigger file; the zip holds the example's data sink's versions, and the
    FTP password shows nowhere."""
    import time
    import zipfile
    run = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzdb", "exec",
                          "/%s/site.db" % STORE_DIRECTORY, "exec usp_backhaul_insert_job 'Scheduled'"],
                         capture_output=True, text=True, env=env, timeout=60)
    check(run.returncode == 0, "a scheduled job is inserted: %s%s" % (run.stdout, run.stderr))
    deadline = time.monotonic() + 60
    files = []
    while time.monotonic() < deadline and len(files) < 3:
        time.sleep(0.2)
        files = sorted(os.listdir(inbox))
    agent_log.seek(0)
    heads = {os.path.splitext(n)[0] for n in files}
    if not check([os.path.splitext(n)[1] for n in files] == [".anc", ".trg", ".zip"] and len(heads) == 1 and
                 files[0].startswith("SITE1"),
                 "the agent uploads zip, announcement and trigger of the example's machine: %s\n%s" %
                 (files, agent_log.read()[-3000:])):
        return
    head = heads.pop()
    check(os.path.getsize(os.path.join(inbox, head + ".trg")) == 0, "the trigger file is empty")
    with open(os.path.join(inbox, head + ".anc")) as f:
        announcement = f.read()
    check(announcement.count(";") == 9 and "\n" not in announcement, "the announcement is one line: %r" % announcement)
    with zipfile.ZipFile(os.path.join(inbox, head + ".zip")) as z:
        check(z.testzip() is None, "the zip's members are whole")
        versions = [n for n in z.namelist() if n.endswith(head + ".ver")]
        text = z.read(versions[0]).decode(errors="replace") if versions else ""
    check("glowpinagent" in text.lower(), "the zip holds the data sink Versions' file: %s %r" % (versions, text[:300]))
    agent_log.seek(0)
    logged = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzeventlog"],
                            capture_output=True, text=True, env=env).stdout
    check(HEAD_END_PASSWORD not in agent_log.read() + logged, "the FTP password is not logged")
    print("the example's agent uploaded %s" % files)


def enable_live_monitor(root, source, run):
    """The receive service's live monitor as the example offers it: the operator removes the ";" of its three
    lines in the site's copy of the example and imports that copy again with the guide's line. Returns the data
    and control endpoints the example names, or None."""
    path = os.path.join(root, "root/ventry-setup/site.reg")
    with open(path) as f:
        lines = f.read().split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("; The live monitor of the receive service")), None)
    if not check(start is not None, "the example offers the receive service's live monitor"):
        return None
    described = " ".join(l.lstrip("; ") for l in lines[start:start + 4])
    endpoints = re.search(r"endpoints (/\S+/)(QZLWMon_Catchbay) .*?and (QZLWMonCtl_Catchbay) beside it", described)
    commented = [i for i in range(start, len(lines)) if lines[i].startswith((';[', ';"'))][:3]
    if not check(endpoints and len(commented) == 3 and commented[2] - commented[0] == 2,
                 "the example names the monitor's endpoints and has its three lines: %r" % described):
        return None
    for i in commented:
        lines[i] = lines[i][1:]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    imports = [l for l in guide_lines(source, "### Setting the site up") if "/qzreg import " in l]
    if check(len(imports) == 1, "the guide imports the example with one line: %s" % imports):
        run("sh", "-ec", imports[0])
    directory, data, control = endpoints.groups()
    return directory + data, directory + control


def join_site_group(root, source, uid, run):
    """The guide's line that has an operator's account join the site group, run for the account of uid."""
    import pwd
    with open(os.path.join(source, "docs", "operators.md")) as f:
        line = re.search(r"`(usermod -aG \S+) NAME`", f.read())
    if not check(line, "the guide says how an operator joins the site group"):
        return False
    name = pwd.getpwuid(uid).pw_name  # the scratch system's accounts are the machine's
    run("sh", "-ec", "%s %s" % (line.group(1), name))
    _, groups = read_accounts(root)
    return check(name in groups.get("ventry", ["", "", "", ""])[3].split(","),
                 "%s is in the site group: %s" % (name, groups.get("ventry")))


def start_live_monitor(root, env, scratch, source, data, account):
    """The tests' live monitor (written apart from the sink, nothing but sockets) run in the scratch system as
    account, waiting for the data endpoint. Its lines go to a file."""
    shutil.copy(os.path.join(source, "testing", "tools", "lwmonclient.py"), os.path.join(root, "tmp/lwmonclient.py"))
    os.chmod(os.path.join(root, "tmp/lwmonclient.py"), 0o644)
    out = open(os.path.join(scratch, "lwmon-%d.log" % account[0]), "w+")
    monitor = subprocess.Popen(as_operator(root, account) + ["/usr/bin/python3", "/tmp/lwmonclient.py", "await", data],
                               stdout=out, stderr=subprocess.STDOUT, env=env)
    monitor.out = out
    return monitor


def as_operator(root, account):
    """In the scratch system as account (uid, gid, and its groups of the system's group file or none)."""
    uid, gid, groups = account
    return ["chroot", root, "setpriv", "--reuid", str(uid), "--regid", str(gid),
            "--init-groups" if groups else "--clear-groups", "--"]


def check_live_monitor(root, env, monitor, endpoints, member, outsider):
    """The operator of the group reads the receive service's records as it writes them: the monitor, waiting
    before the service started, holds the service's own records, and the record of the filter the operator then
    sets (the control endpoint's command 1). An account outside the group gets neither a record nor a reply."""
    import time
    data, control = endpoints
    answer = subprocess.run(as_operator(root, member) + ["/usr/bin/python3", "/tmp/lwmonclient.py", "control", control,
                                                         "1:Mode=Block"], capture_output=True, text=True, env=env,
                            timeout=60)
    check(answer.stdout.startswith("0:"), "the operator sets the monitor's filter at %s: %s%s" %
          (control, answer.stdout, answer.stderr[-500:]))
    filter_changed = "code=0x40047004 "
    own, changed = [], []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not (own and changed) and monitor.poll() is None:
        time.sleep(0.1)
        monitor.out.seek(0)
        items = [l for l in monitor.out.read().splitlines() if l.startswith("item ") and " app=Catchbay " in l]
        own = [i for i in items if filter_changed not in i]
        changed = [i for i in items if filter_changed in i]
    monitor.out.seek(0)
    check(own and changed, "an operator of the group reads the receive service's records at %s:\n%s" %
          (data, monitor.out.read()[-3000:]))
    print("an operator of the group read %d record(s) of the receive service on its live monitor" %
          (len(own) + len(changed)))
    for endpoint, request in ((data, ["watch", data]), (control, ["control", control, "2:"])):
        # Refused: the endpoint out of reach, or the connection closed before anything came. A monitor still
        # connected after the wait was let in.
        try:
            refused = subprocess.run(as_operator(root, outsider) + ["/usr/bin/python3", "/tmp/lwmonclient.py"] +
                                     request, capture_output=True, text=True, env=env, timeout=10)
            out, err = refused.stdout, refused.stderr
        except subprocess.TimeoutExpired as e:
            out, err = "still connected: %s" % (e.stdout or b"").decode(errors="replace"), ""
        got = [l for l in out.splitlines() if l.startswith("item ") or re.match(r"^-?[0-9]+:", l)]
        check(not got and (out.startswith("refused") or out.endswith("closed\n")),
              "an account outside the group is refused at %s: %s%s" % (endpoint, out[-500:], err[-500:]))


def unit_grants(values, env):
    """A unit's capabilities (its names, and as setpriv takes them) and the environment it gives its service."""
    capabilities = values.get("AmbientCapabilities", [""])[0].split()
    caps = ",".join("+" + c[len("CAP_"):].lower() for c in capabilities)
    service_env = dict(env)
    for assignment in values.get("Environment", []):
        name, _, value = assignment.strip('"').partition("=")
        service_env[name] = value.replace("%%", "%")
    return capabilities, caps, service_env


def unit_start(root, env, service, network):
    """The command that starts service as its unit does (account, group and the account's groups, capabilities,
    environment and umask) in the scratch system, after the network command `network`, with loopback up and
    carrying multicast; and that environment."""
    with open(os.path.join(root, "usr/lib/systemd/system", service + ".service")) as f:
        values = unit_values(f.read())
    user, group = values.get("User", ["root"])[0], values.get("Group", ["root"])[0]
    capabilities, caps, service_env = unit_grants(values, env)
    start = (network + ["chroot", root, "sh", "-c",
              'ip link set lo up && ip link set lo multicast on && umask %s && exec "$@"' %
              values.get("UMask", ["0022"])[0], "sh",
              "setpriv", "--reuid", user, "--regid", group, "--init-groups", "--no-new-privs"] +
             (["--inh-caps", caps, "--ambient-caps", caps] if caps else []) +
             ["--bounding-set", "-all" + ("," + caps if caps else ""), "--", values["ExecStart"][0].strip('"')])
    return start, service_env


def check_operator(root, env, operator, running):
    """An operator of the group (a member, no site account) reads the settings and the records and wakes the
    receive service the guide's way; the same operator's write to the store, truncate of the files the services
    map and lock on them are refused or hold nothing up, and every service keeps running."""
    import pwd
    import time

    def as_member(*command):
        return subprocess.run(as_operator(root, operator) + list(command), capture_output=True, text=True, env=env,
                              timeout=60)

    shown = as_member("/opt/ventry/bin/qzreg", "query", "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\FileRx", "/v",
                      "Inbound")
    check(shown.returncode == 0 and "D:\\Incoming" in shown.stdout,
          "an operator reads the settings: exit %d %s%s" % (shown.returncode, shown.stdout[-500:], shown.stderr[-500:]))
    logged = as_member("/opt/ventry/bin/qzeventlog")
    check(logged.returncode == 0 and re.search(r"^\S+ \S+ Catchbay ", logged.stdout, re.M | re.I) is not None,
          "an operator reads the records: exit %d %s%s" % (logged.returncode, logged.stdout[-500:],
                                                           logged.stderr[-500:]))
    wake = ("/opt/ventry/bin/qzdb", "exec", "/var/lib/ventry/store/site.db",
            "SELECT qz_set_event('CatchbayNewConfiguration')")
    woke = as_member(*wake)
    check(woke.returncode == 0 and re.search(r"(^|\s)0\s*$", woke.stdout) is not None,
          "an operator wakes the receive service through the event notifier: exit %d %s%s" %
          (woke.returncode, woke.stdout[-500:], woke.stderr[-500:]))
    name = pwd.getpwuid(operator[0]).pw_name
    wrote = as_member("/opt/ventry/bin/qzreg", "add", "HKLM\\SOFTWARE\\Ventry Networks\\Remote Calls", "/v",
                      "SiteAccounts", "/t", "REG_MULTI_SZ", "/d", name, "/f")
    check(wrote.returncode != 0 and "sudo" in wrote.stdout + wrote.stderr,
          "an operator's write to the store is refused and names sudo: exit %d %s%s" %
          (wrote.returncode, wrote.stdout[-500:], wrote.stderr[-500:]))
    state = os.path.join(root, "var/lib/ventry")
    # The stores, the copies operators read, and the site's shared named events.
    mapped = ["store/" + n for n in ("registry.db", "registry.db-read", "registry.db-read-pages", "registry.db-notify",
                                     "eventlog.db", "eventlog.db-read", "eventlog.db-read-pages", "site.db")]
    events = os.path.join(state, "objects", "site")
    if os.path.isdir(events):
        mapped += ["objects/site/" + n for n in sorted(os.listdir(events)) if n.startswith("event-")]
    sizes = {}
    for path in mapped:
        full = os.path.join(state, path)
        sizes[path] = os.path.getsize(full) if os.path.exists(full) else None
        cut = as_member("truncate", "-s", "0", "/var/lib/ventry/" + path)
        check(cut.returncode != 0 and (sizes[path] is None or os.path.getsize(full) == sizes[path]),
              "an operator cannot truncate /var/lib/ventry/%s: exit %d %s" % (path, cut.returncode, cut.stderr[-300:]))
    # Locks an operator may take on what it can read, held while the services go on and the operator wakes
    # the receive service again.
    locks = [subprocess.Popen(as_operator(root, operator) + ["flock", "-s", "/var/lib/ventry/" + path, "sleep", "60"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
             for path in mapped if sizes[path] is not None]
    try:
        # Until each holder has its lock: flock runs its command, a child of its own, once it holds it.
        def holding(lock):
            return lock.poll() is not None or subprocess.run(["pgrep", "-P", str(lock.pid)],
                                                             capture_output=True).returncode == 0
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not all(holding(lock) for lock in locks):
            time.sleep(0.05)
        again = as_member(*wake)
        check(again.returncode == 0 and re.search(r"(^|\s)0\s*$", again.stdout) is not None,
              "while an operator holds locks, the receive service is still woken: exit %d %s%s" %
              (again.returncode, again.stdout[-500:], again.stderr[-500:]))
        time.sleep(2)
    finally:
        for lock in locks:
            lock.kill()
            lock.wait()
    for service, (process, log) in running.items():
        log.seek(0)
        check(process.poll() is None, "%s keeps running after the operator's tries: exit %s\n%s" %
              (service, process.poll(), log.read()[-3000:]))
    print("an operator read the settings and records and woke the receive service; its write, truncates and "
          "locks changed nothing (%d files)" % len(mapped))


# An operator's write to the site database: a receive channel redirected, as an UPDATE of the addresses and as a
# row of its own, through SQLite itself.
OPERATOR_SITE_DB_WRITE = """import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=2)
db.execute("UPDATE address_description SET ip = '203.0.113.9'")
db.execute("INSERT INTO address_description (ip, port, description) VALUES ('203.0.113.9', 5000, 'operator')")
db.commit()
"""


def check_operator_and_site_group(root, env, operator, running):
    """What the site's accounts write together is the group ventry-site's, which the operator (a member of ventry
    only) is not in: the stores and the site database in the store directory, the shared named objects, drive D:
    and the spool carry that group and their modes; every write of the operator's there is refused and changes
    nothing (the stores and the site database opened for writing, the site database's receive channels
    redirected, a file of media/ or Incoming/ written, replaced, linked over or removed, a -wal, lock or event
    file planted); the operator reads every service's records, the channel's (Halvora's) included; and every
    service keeps running."""
    _, groups = read_accounts(root)
    site_gid = int(groups.get(SITE_GROUP, ["", "", "-1"])[2])
    ventry_gid = int(groups["ventry"][2])

    def as_member(*command):
        return subprocess.run(as_operator(root, operator) + list(command), capture_output=True, text=True, env=env,
                              timeout=60)

    member_of = as_member("id", "-G").stdout.split()
    check(str(ventry_gid) in member_of and str(site_gid) not in member_of,
          "the operator is in ventry (%d) and not in %s (%d): %s" % (ventry_gid, SITE_GROUP, site_gid, member_of))
    # Where the site's accounts write together: the group's, nothing writable by another account.
    state = os.path.join(root, "var/lib/ventry")
    store = os.path.join(root, STORE_DIRECTORY)
    for name in ("registry.db", "eventlog.db", "site.db"):
        path = os.path.join(store, name)
        st = os.lstat(path) if os.path.lexists(path) else None
        check(st is not None and stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o660 and
              st.st_gid == site_gid and not os.path.lexists(os.path.join(state, name)),
              "%s is in the store directory only, mode 0660, group %s: %s" % (name, SITE_GROUP, st))
    wrong = []
    for top in (STORE_DIRECTORY, "var/lib/ventry/objects/site", "var/lib/ventry/backhaul", "srv/ventry"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            for name in [""] + dirs + files:
                path = os.path.join(directory, name)
                st = os.lstat(path)
                mode = stat.S_IMODE(st.st_mode)
                # In the store directory what operators read (the published copies) may be the group ventry's,
                # read-only to it; all else is the site group's.
                readable = top == STORE_DIRECTORY and name and not stat.S_ISDIR(st.st_mode)
                fine = (not mode & 0o002 and (st.st_gid == site_gid or (readable and st.st_gid == ventry_gid and
                                                                         not mode & 0o020)) and
                        (not stat.S_ISDIR(st.st_mode) or mode & 0o2000))
                if not fine:
                    wrong.append("%s %o %d:%d" % (os.path.relpath(path, root), mode, st.st_uid, st.st_gid))
    check(not wrong, "what the site's accounts write together is %s's (directories setgid): %s" % (SITE_GROUP,
                                                                                                  wrong[:10]))
    # The operator's writes.
    site_files = ["/srv/ventry/d/media/operator-check.txt", "/srv/ventry/d/Incoming/operator-check.txt"]
    for path in site_files:
        subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "sh", "-c", "echo site > " + path],
                       env=env, timeout=60)
    store_dir = "/" + STORE_DIRECTORY
    wal = store_dir + "/registry.db-wal"
    attempts = [
        ("opens the registry store for writing", ["sh", "-c", "exec 3>>%s/registry.db" % store_dir]),
        ("opens the event log for writing", ["sh", "-c", "exec 3>>%s/eventlog.db" % store_dir]),
        ("opens the site database for writing", ["sh", "-c", "exec 3<>%s/site.db" % store_dir]),
        ("redirects the site database's receive channels", ["/usr/bin/python3", "-c", OPERATOR_SITE_DB_WRITE,
                                                            store_dir + "/site.db"]),
        ("writes a file of media/", ["sh", "-c", "echo operator > " + site_files[0]]),
        ("replaces a file of media/", ["sh", "-c", "echo operator > /tmp/operator && mv -f /tmp/operator " +
                                       site_files[0]]),
        ("links over a file of Incoming/", ["ln", "-sfn", "/etc/passwd", site_files[1]]),
        ("removes a file of Incoming/", ["rm", "-f", site_files[1]]),
        ("plants a file in Incoming/", ["sh", "-c", "echo operator > /srv/ventry/d/Incoming/planted.txt"]),
        ("plants (or truncates) the registry store's write-ahead log", ["sh", "-c", ": > " + wal]),
        ("plants a journal of the site database", ["ln", "-s", "/tmp/journal", store_dir + "/site.db-journal"]),
        ("plants a lock file in the store directory", ["sh", "-c", ": > %s/registry.db-publish.lock" % store_dir]),
        ("plants an event file among the site's", ["sh", "-c", ": > /var/lib/ventry/objects/site/event-Planted"]),
    ]
    for what, command in attempts:
        tried = as_member(*command)
        check(tried.returncode != 0, "an operator who %s is refused: exit %d %s%s" % (
            what, tried.returncode, tried.stdout[-300:], tried.stderr[-300:]))
    for path in site_files:
        full = os.path.join(root, path.lstrip("/"))
        check(os.path.isfile(full) and not os.path.islink(full) and open(full).read() == "site\n",
              "%s is the site's as it wrote it" % path)
        if os.path.lexists(full):
            os.remove(full)
    rows = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzdb", "exec",
                           store_dir + "/site.db", "SELECT COUNT(*) FROM address_description WHERE ip = '203.0.113.9'"],
                          capture_output=True, text=True, env=env, timeout=60)
    check(rows.returncode == 0 and re.search(r"(^|\s)0\s*$", rows.stdout) is not None,
          "the site database's receive channels are the site's: %s%s" % (rows.stdout[-300:], rows.stderr[-300:]))
    planted = [os.path.relpath(os.path.join(d, n), root)
               for top in (STORE_DIRECTORY, "var/lib/ventry/objects/site", "srv/ventry")
               for d, dirs, files in os.walk(os.path.join(root, top)) for n in dirs + files
               if os.lstat(os.path.join(d, n)).st_uid == operator[0]]
    check(not planted, "nothing of the operator's is where the site's accounts write: %s" % planted)
    # The operator's reads: every service's records, the channel's included.
    logged = as_member("/opt/ventry/bin/qzeventlog")
    for service in sorted(running):
        check(logged.returncode == 0 and re.search(r"^\S+ \S+ %s " % re.escape(service), logged.stdout,
                                                   re.M | re.I) is not None,
              "an operator reads %s's records: exit %d %s%s" % (service, logged.returncode, logged.stdout[-500:],
                                                                logged.stderr[-500:]))
    for service, (process, log) in running.items():
        log.seek(0)
        check(process.poll() is None, "%s keeps running after the operator's writes: exit %s\n%s" %
              (service, process.poll(), log.read()[-3000:]))
    print("an operator in ventry only read every service's records; %d writes where the site's accounts write "
          "were refused" % len(attempts))


def in_terminal(command, env, password, timeout=60):
    """command run on a terminal of its own (its controlling one, as a login's), the password typed when asked for
    one; its exit status and what it wrote there."""
    import fcntl
    import pty
    import select
    import termios
    import time
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True,
                               preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    shown, typed, deadline = b"", False, time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([master], [], [], 0.5)[0]:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed: the command is done
            data = b""
        if not data:
            break
        shown += data
        if not typed and re.search(rb"[Pp]assword[^\n]*: ?$", shown):
            os.write(master, password.encode() + b"\n")
            typed = True
    if process.poll() is None and time.monotonic() >= deadline:
        process.kill()
    process.wait()
    os.close(master)
    return process.returncode, shown.decode(errors="replace")


# The operator the guide's sudoers drop-in is written for, and the password the test gives the account.
SETTINGS_OPERATOR, SETTINGS_OPERATOR_PASSWORD = "siteoperator", "Operator-Pass-3141"


def check_settings_as_root(root, env, source, run):
    """The guide's "Changing settings as root" with Debian's sudo, its lines as printed: an operator of the group
    given the drop-in the guide prints runs the printed setting change (asked for the account's password on its
    terminal) and the setting changes; the same operator without the drop-in is refused and nothing changes."""
    if not check(os.path.exists(os.path.join(root, "usr/bin/sudo")), "sudo is installed (Debian package sudo)"):
        return
    change = guide_lines(source, "### Changing settings as root")
    drop_in = guide_lines(source, "### Changing settings as root", "An operator who may change settings")
    printed = re.match(r"^sudo (/\S+/qzreg) add '([^']+)' /v (\S+) /t (\S+) /d '([^']+)' /f$", change[0] if change else "")
    if not check(printed and len(drop_in) == 2 and "NAME" in drop_in[0],
                 "the guide prints a sudo setting change and a sudoers drop-in for NAME: %s %s" % (change, drop_in)):
        return
    program, key, value, kind, data = printed.groups()
    run("useradd", "-M", "-s", "/bin/sh", "-G", "ventry", SETTINGS_OPERATOR)
    run("sh", "-ec", "echo '%s:%s' | chpasswd" % (SETTINGS_OPERATOR, SETTINGS_OPERATOR_PASSWORD))
    users, _ = read_accounts(root)
    uid, gid = users[SETTINGS_OPERATOR][2], users[SETTINGS_OPERATOR][3]
    operator = ["chroot", root, "setpriv", "--reuid", uid, "--regid", gid, "--init-groups", "--",
                "env", "HOME=/", "USER=" + SETTINGS_OPERATOR, "LOGNAME=" + SETTINGS_OPERATOR, "sh", "-c", change[0]]
    other = "198.51.100.9"

    def setting():
        return run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "query", key, "/v", value).stdout

    def set_other():
        run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", key, "/v", value, "/t", kind, "/d",
            other, "/f")

    set_other()
    for line in drop_in:
        run("sh", "-ec", line.replace("NAME", SETTINGS_OPERATOR))
    status, shown = in_terminal(operator, env, SETTINGS_OPERATOR_PASSWORD)
    now = setting()
    check(status == 0 and data in now and other not in now,
          "an operator given the guide's drop-in changes a setting with its sudo line: exit %s\n%s\n%s" %
          (status, shown[-1500:], now))
    run("rm", "/etc/sudoers.d/ventry-settings")
    set_other()
    status, shown = in_terminal(operator, env, SETTINGS_OPERATOR_PASSWORD)
    now = setting()
    check(status != 0 and other in now and re.search(r"not in the sudoers file|not allowed", shown),
          "the same operator without the drop-in is refused: exit %s\n%s\n%s" % (status, shown[-1500:], now))
    run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", key, "/v", value, "/t", kind, "/d", data, "/f")
    run("userdel", SETTINGS_OPERATOR)
    print("an operator given the guide's sudoers drop-in changes a setting with sudo; without it, refused")


def check_outsider_refusals(root, env):
    """An account outside the group ventry is told by each tool, in one line, why it is refused and what admits it."""
    import pwd
    name = pwd.getpwuid(OUTSIDER[0]).pw_name  # the scratch system's accounts are the machine's
    for command in (["/opt/ventry/bin/qzreg", "query", "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\FileRx"],
                    ["/opt/ventry/bin/qzeventlog"],
                    ["/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY, "SELECT 1"]):
        refused = subprocess.run(as_operator(root, (OUTSIDER[0], OUTSIDER[1], False)) + command, capture_output=True,
                                 text=True, env=env, timeout=60)
        said = refused.stdout + refused.stderr
        line = [l for l in said.splitlines() if "%s is not in group ventry" % name in l and
                "usermod -aG ventry %s" % name in l]
        check(refused.returncode != 0 and line, "%s tells an outsider the cause and the remedy in one line: exit %d\n%s"
              % (os.path.basename(command[0]), refused.returncode, said[-1000:]))


# The rendering service's card in the demo channel, whose restart count it writes at each start: a count left by
# an earlier run is cleared once the card is up, or once its recovery (disabled in the demo) gives up.
CARD_KEY = "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Devices\\STBCard"


def check_rendering_service_counter(root, env, running):
    """The rendering service (account HVService) writes its card's restart count in the store itself: a count of
    2 left for it (as ventry, with the service stopped) reads 0 with the installed qzreg, as root, once the
    service is started again as its unit starts it, and its log names no refused write."""
    import time

    def count():
        shown = subprocess.run(["chroot", root, "/opt/ventry/bin/qzreg", "query", CARD_KEY, "/v", "HWReStarts"],
                               capture_output=True, text=True, env=env, timeout=60)
        found = re.search(r"HWReStarts\s+REG_DWORD\s+0x([0-9a-f]+)", shown.stdout)
        return int(found.group(1), 16) if found else shown.stdout + shown.stderr

    process, log = running.pop("Halvora")
    stop_process(process)
    log.close()
    left = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", CARD_KEY,
                           "/v", "HWReStarts", "/t", "REG_DWORD", "/d", "2", "/f"],
                          capture_output=True, text=True, env=env, timeout=60)
    if not check(left.returncode == 0 and count() == 2, "the card's restart count is left at 2 for the rendering "
                 "service: exit %d %s%s" % (left.returncode, left.stdout[-300:], left.stderr[-300:])):
        return
    start, service_env = unit_start(root, env, "Halvora", ["unshare", "--net"])
    log = open(os.path.join(root, "tmp", "Halvora-restarted.log"), "w+")
    process = subprocess.Popen(start, stdout=log, stderr=subprocess.STDOUT, env=service_env)
    running["Halvora"] = (process, log)
    now, deadline = count(), time.monotonic() + 60
    while now != 0 and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.5)
        now = count()
    log.seek(0)
    said = log.read()
    logged = subprocess.run(["chroot", root, "/opt/ventry/bin/qzeventlog"], capture_output=True, text=True, env=env,
                            timeout=60).stdout
    # Its records: what the restarted process wrote, and the service's lines of the event log.
    own = said.splitlines() + [l for l in logged.splitlines() if re.match(r"^\S+ \S+ Halvora ", l, re.I)]
    refused = [l for l in own if re.search(r"denied|Write STB|Device Key WRITE", l, re.I)]
    check(now == 0 and not refused and process.poll() is None,
          "the rendering service, started again as HVService, writes its card's restart count 0 over the 2 left: "
          "reads %r, running %s, refusals %s\n%s" % (now, process.poll() is None, refused[:5], said[-2000:]))
    print("the rendering service (HVService) wrote its card's restart count in the store: 2 -> %r" % now)


def check_named_event_across_restart(root, env, kernel_helper):
    """A named event of the site's shared objects outlives its maker's kill -9 while a waiter of the other site
    account holds it, as the agent's (ventry) cfg_reload does for the rendering service (HVService): the build's
    kernel helper, copied into the scratch system, makes the event as ventry and waits on it as HVService; the
    maker is killed, made again (finding the object its waiter holds) and sets it, and the waiter wakes."""
    import time
    if not check(os.path.exists(kernel_helper), "the build's kernel helper is built: %s" % kernel_helper):
        return
    shutil.copy(kernel_helper, os.path.join(root, "tmp/qzkernel_helper"))
    os.chmod(os.path.join(root, "tmp/qzkernel_helper"), 0o755)
    objects = os.path.join(root, "var/lib/ventry/objects/site")
    # The installed site's kernel library, not the build tree's the helper names.
    helper_env = dict(env, LD_LIBRARY_PATH="/opt/ventry/lib")

    def helper(account, *arguments):
        # As the account, its group ventry and its groups (ventry-site). setpriv execs the helper: the process
        # started is the helper itself, which a kill -9 ends.
        return subprocess.Popen(["chroot", root, "setpriv", "--reuid", account, "--regid", "ventry", "--init-groups",
                                 "--", "/tmp/qzkernel_helper"] + list(arguments), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, env=helper_env)

    def made(process, name):
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(objects, "event-" + name)) and time.monotonic() < deadline:
            if process.poll() is not None:
                break
            time.sleep(0.1)
        return check(process.poll() is None and os.path.exists(os.path.join(objects, "event-" + name)),
                     "the helper makes the named event %s in the site's shared objects: exit %s %s" %
                     (name, process.poll(), process.stderr.read()[-500:] if process.poll() is not None else ""))

    def finished(process, timeout=30):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    # ready-check: an event to set, for the helpers that tell they are ready (held signalled, nobody waits on it).
    started = [helper("ventry", "hold", "ready-check", "ready-check")]
    try:
        if not made(started[0], "ready-check"):
            return
        started.append(helper("ventry", "make", "reload-check", "ready-check"))
        maker = started[-1]
        if not made(maker, "reload-check"):
            return
        started.append(helper("ventry", "make-wait", "waiter-ready-check", "ready-check", "30000"))
        waiter_ready = started[-1]
        if not made(waiter_ready, "waiter-ready-check"):
            return
        started.append(helper("HVService", "wait", "reload-check", "waiter-ready-check", "60000"))
        waiter = started[-1]
        if not check(finished(waiter_ready) == 0, "the waiter (HVService) opens the maker's (ventry) event: exit "
                     "%s, waiter exit %s %s" % (waiter_ready.poll(), waiter.poll(), waiter.stderr.read()[-500:]
                                                if waiter.poll() is not None else "")):
            return
        maker.kill()
        check(maker.wait() == -9, "the maker is killed: %s" % maker.returncode)
        check(finished(waiter, 0.5) is None, "the maker's kill sets nothing: the waiter still waits (exit %s)" %
              waiter.returncode)
        restarted = helper("ventry", "make-set", "reload-check")
        started.append(restarted)
        made_again = finished(restarted)
        woke = finished(waiter)
        check(made_again == 4 and woke == 0,
              "the maker (ventry), made again after its kill -9, finds the event its waiter (HVService) holds (exit "
              "4: %s) and its set wakes the waiter (exit 0: %s) %s%s" % (
                  made_again, woke, restarted.stderr.read()[-500:] if made_again is not None else "",
                  waiter.stderr.read()[-500:] if woke is not None else ""))
        print("a named event made by ventry and waited on by HVService outlived its maker's kill -9: made again "
              "(exit %s), its set woke the waiter (exit %s)" % (made_again, woke))
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stderr.close()


def run_services(root, env, scratch, source, run, monitor_endpoints=None, within=60, name="head-end",
                 kernel_helper=None):
    """Every service of the package, from the site the guide's lines set up, started as its unit starts it (its
    account, group and the account's groups, capabilities, environment and umask) in the scratch system, each in
    a network namespace of its own with loopback carrying multicast (the agent in its upload server's): each
    stays up and logs, the agent uploads, and an operator of the group reads the receive service's live monitor
    at monitor_endpoints (data, control) while an outsider is refused. Given the build's kernel helper, a named
    event of the site's shared objects outlives its maker's kill -9, and the rendering service, started again,
    writes its card's restart count in the store. Each service is up once the event log holds its start, and
    stays up through all of that."""
    import signal
    import time

    def starts():
        """How many starts of each service the event log holds (a store kept from earlier runs holds theirs)."""
        logged = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzeventlog"],
                                capture_output=True, text=True, env=env).stdout
        return {s: len(re.findall(r"^\S+ \S+ %s .*Service started" % re.escape(s), logged, re.M | re.I))
                for s in UNITS}

    running = {}
    before = starts()
    head_end, inbox = start_head_end(root, scratch, source, run, name)
    # The operator: an account that is no site account, joined to the site group by the guide's line.
    operator = (MEMBER[0], MEMBER[1], True)
    monitor = None
    if monitor_endpoints and join_site_group(root, source, MEMBER[0], run):
        monitor = start_live_monitor(root, env, scratch, source, monitor_endpoints[0], operator)
    for service in sorted(UNITS):
        network = (["nsenter", "--net=/proc/%d/ns/net" % head_end.pid] if service == "GlowpinAgent" and head_end
                   else ["unshare", "--net"])
        start, service_env = unit_start(root, env, service, network)
        log = open(os.path.join(root, "tmp", service + ".log"), "w+")
        running[service] = (subprocess.Popen(start, stdout=log, stderr=subprocess.STDOUT, env=service_env), log)
    try:
        # Until every service has logged its start (its engine runs), or one of them ended.
        deadline = time.monotonic() + within
        while time.monotonic() < deadline and all(p.poll() is None for p, _ in running.values()):
            now = starts()
            if all(now[s] > before[s] for s in running):
                break
            time.sleep(0.2)
        for service, (process, log) in running.items():
            log.seek(0)
            check(process.poll() is None, "%s stays up as its unit runs it: exit %s\n%s" %
                  (service, process.poll(), log.read()[-3000:]))
        logged = subprocess.run(["chroot", root, "runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzeventlog"],
                                capture_output=True, text=True, env=env).stdout
        # Every site account writes the event log, the rendering service's account too.
        for service in running:
            check(re.search(r"^\S+ \S+ %s " % re.escape(service), logged, re.M | re.I) is not None,
                  "%s logs to the event log:\n%s" % (service, logged[-2000:]))
        print("services up as their units run them: %s" % sorted(running))
        if monitor and running["Catchbay"][0].poll() is None:
            check_live_monitor(root, env, monitor, monitor_endpoints, operator, (OUTSIDER[0], OUTSIDER[1], False))
            check_operator(root, env, operator, running)
            check_operator_and_site_group(root, env, operator, running)
        if head_end and running["GlowpinAgent"][0].poll() is None:
            check_agent_upload(root, env, inbox, running["GlowpinAgent"][1])
        if kernel_helper:
            check_named_event_across_restart(root, env, kernel_helper)
            if running["Halvora"][0].poll() is None:
                check_rendering_service_counter(root, env, running)
        for service, (process, log) in running.items():
            log.seek(0)
            check(process.poll() is None, "%s stays up through the site's checks: exit %s\n%s" %
                  (service, process.poll(), log.read()[-3000:]))
    finally:
        if monitor:
            if monitor.poll() is None:
                monitor.kill()
            monitor.wait()
            monitor.out.close()
        for process, log in running.values():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process, log in running.values():
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()
        stop_head_end(head_end)


# The head end's address in the example (its AllowedSenders) and the interface the receive service joins the
# command channel on in the test (the operator's Interfaces).
HEAD_END_ADDRESS = "192.0.2.7"


def site_time(root, env):
    """The UTC offset (+hhmm) and zone name the site's services read: a process with the units' TZ."""
    with open(os.path.join(root, "usr/lib/systemd/system/Catchbay.service")) as f:
        tz = [e.strip('"')[3:] for e in unit_values(f.read()).get("Environment", []) if e.strip('"').startswith("TZ=")]
    shown = subprocess.run(["chroot", root, "env", "TZ=" + (tz[0] if tz else ""), "date", "+%z %Z"],
                           capture_output=True, text=True, env=env, timeout=60).stdout.strip()
    return shown


def machine_time(root, env):
    """The UTC offset and zone name of the machine (/etc/localtime, no TZ)."""
    return subprocess.run(["chroot", root, "date", "+%z %Z"], capture_output=True, text=True, env=env,
                          timeout=60).stdout.strip()


def reinstall_tzdata(root, env, run):
    """What a reinstall of tzdata runs on the scratch system: the installed package packed again from its files
    and control data, then dpkg -i of it (preinst, unpack, postinst configure)."""
    package = os.path.join(root, "tmp/tzdata-again")
    listed = subprocess.run(["chroot", root, "dpkg-query", "-L", "tzdata"], capture_output=True, text=True,
                            env=env).stdout.split()
    for path in listed:
        source = os.path.join(root, path.lstrip("/"))
        if os.path.realpath(os.path.dirname(source)) != os.path.normpath(os.path.dirname(source)):
            continue  # below a link the package holds (a directory it moved)
        if os.path.lexists(os.path.join(package, path.lstrip("/"))):
            continue
        if os.path.isfile(source) and not os.path.islink(source):
            os.makedirs(os.path.dirname(os.path.join(package, path.lstrip("/"))), exist_ok=True)
            shutil.copy2(source, os.path.join(package, path.lstrip("/")))
        elif os.path.islink(source):
            os.makedirs(os.path.dirname(os.path.join(package, path.lstrip("/"))), exist_ok=True)
            os.symlink(os.readlink(source), os.path.join(package, path.lstrip("/")))
    os.makedirs(os.path.join(package, "DEBIAN"))
    status = subprocess.run(["chroot", root, "dpkg-query", "-s", "tzdata"], capture_output=True, text=True,
                            env=env).stdout
    with open(os.path.join(package, "DEBIAN/control"), "w") as f:
        f.write("".join(l + "\n" for l in status.splitlines()
                        if not l.startswith(("Status:", "Conffiles:", "Config-Version:", " /")) and l.strip()))
    for script in ("preinst", "postinst", "prerm", "postrm", "config", "templates"):
        info = os.path.join(root, "var/lib/dpkg/info/tzdata." + script)
        if os.path.exists(info):
            shutil.copy2(info, os.path.join(package, "DEBIAN", script))
    built = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "-b", package, package + ".deb"],
                           capture_output=True, text=True)
    if check(built.returncode == 0, "tzdata packed again: %s" % built.stderr[-1000:]):
        run("dpkg", "-i", "/tmp/tzdata-again.deb")
    shutil.rmtree(package)


def start_channel(root, env, keep):
    """The rendering service started as its unit starts it, on the site's channel, its display keeping its newest
    keep frames in /tmp/zone-frames of the scratch system. Returns the process, its output and that directory."""
    frames = os.path.join(root, "tmp/zone-frames")
    os.makedirs(frames)
    users, _ = read_accounts(root)
    os.chown(frames, int(users["HVService"][2]), int(users["HVService"][3]))
    start, service_env = unit_start(root, env, "Halvora", ["unshare", "--net"])
    service_env.update(QZ_DISPLAY_FRAMES="/tmp/zone-frames", QZ_DISPLAY_FRAMES_KEEP=keep)
    log = open(os.path.join(root, "tmp/Halvora-zone.log"), "w+")
    return subprocess.Popen(start, stdout=log, stderr=subprocess.STDOUT, env=service_env), log, frames


def check_head_end_requests(root, env, headend, run, monitor_endpoints, scratch, source):
    """The head end's time-zone and restart requests, sent by the tests' head end (qzheadend) from the example's
    head-end address to the installed receive service, run as its unit runs it in a network namespace holding
    that address and in a PID namespace of its own (the machine a restart ends): the site's services take the
    requested zone while the machine keeps its own, through tzdata's reconfigure and reinstall, which leave the
    site's zone alone; a request after them is followed too; a restart ends the site's machine after its delay.
    The services running since before the requests follow each zone within a second of its file: the receive
    service's record of an operator's request on its live monitor carries its time in the new zone, and the
    rendering service's grid clock (the channel's picture, its frames read by tesseract) shows the new zone's time
    as it showed the zone before until the request."""
    import time
    import zoneinfo
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import zone_follow as zf
    if not check(headend and os.path.exists(headend), "the tests' head end is built: %s" % headend):
        return
    run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", ZONE_KEY, "/v", "Interfaces", "/t",
        "REG_MULTI_SZ", "/d", HEAD_END_ADDRESS, "/f")
    start, service_env = unit_start(root, env, "Catchbay", ["unshare", "--net", "--pid", "--fork", "--kill-child",
                                                            "sh", "-c", 'ip link set lo up && ip addr add "$1"/32 '
                                                            'dev lo && shift && exec "$@"', "sh", HEAD_END_ADDRESS])
    log = open(os.path.join(root, "tmp/Catchbay-requests.log"), "w+")
    service = subprocess.Popen(start, stdout=log, stderr=subprocess.STDOUT, env=service_env)
    sender_env = {n: v for n, v in os.environ.items() if n in ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
    zone_file = os.path.join(root, ZONE_FILE)

    def send(*request):
        sent = subprocess.run(["nsenter", "--net=/proc/%d/ns/net" % service.pid, headend, "--interface",
                               HEAD_END_ADDRESS] + list(request), capture_output=True, text=True, env=sender_env,
                              timeout=120)
        check(sent.returncode == 0, "qzheadend %s: %s%s" % (" ".join(request), sent.stdout, sent.stderr[-1000:]))

    channel, channel_log, frames = start_channel(root, env, zf.KEEP_FRAMES)
    with open(zone_file, "rb") as f:
        site_zone = zoneinfo.ZoneInfo.from_file(f, key="/" + ZONE_FILE)
    # The channel's frames, and the zone its clock shows until the next request.
    shown, in_force, since = zf.Frames(frames), [site_zone], [None]
    operator = (MEMBER[0], MEMBER[1], True)
    monitor = start_live_monitor(root, env, scratch, source, monitor_endpoints[0], operator) \
        if monitor_endpoints else None
    requests = []

    def set_filter():
        subprocess.run(as_operator(root, operator) + ["/usr/bin/python3", "/tmp/lwmonclient.py", "control",
                                                      monitor_endpoints[1], "1:Mode=Block"],
                       capture_output=True, text=True, env=env, timeout=60)

    def zone_request(zone, footer, offset):
        """The time-zone request of zone: the zone file gets its rule, and the site's time follows it in a new
        process and, within a second, in the receive service's records and the channel's grid clock."""
        replaced = zf.replaced_at(zone_file, footer, lambda: service.poll() is None and send("timezone", zone))
        log.seek(0)
        followed = check(replaced and site_time(root, env).startswith(offset),
                         "the site's zone follows the head end's request for %s (%s): %s\n%s" %
                         (zone, footer, site_time(root, env), log.read()[-3000:]))
        if replaced:
            requests.append((zone, replaced))
            if monitor:
                zf.check_record_follows(zone, replaced, monitor.out.name, set_filter, "Catchbay")
            zf.check_clock_follows(shown, in_force[0], zone, replaced, since[0] or replaced)
            in_force[0] = zoneinfo.ZoneInfo(zone)
        return followed

    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and service.poll() is None and not subprocess.run(
                ["nsenter", "--net=/proc/%d/ns/net" % service.pid, "ss", "-Hlun"], capture_output=True,
                text=True).stdout.strip():
            time.sleep(0.2)
        machine = machine_time(root, env)
        channel_log.seek(0)
        since[0] = zf.clock_shows(shown, site_zone)
        check(since[0] and channel.poll() is None,
              "the channel's grid clock is on air in the site's zone before the requests:\n%s" %
              channel_log.read()[-3000:])
        if zone_request("America/Chicago", "<CST>6<CDT>5,M3.2.0/2:00:00,M11.1.0/2:00:00", "-0"):
            # tzdata's own scripts: the machine's zone is tzdata's again, the site's stays the head end's.
            chicago = site_time(root, env)
            run("dpkg-reconfigure", "-f", "noninteractive", "tzdata")
            reinstall_tzdata(root, env, run)
            link = os.path.join(root, "etc/localtime")
            check(os.path.islink(link) and os.readlink(link).startswith("/usr/share/zoneinfo/"),
                  "tzdata keeps the machine's zone: %s" % (os.readlink(link) if os.path.islink(link) else "?"))
            check(site_time(root, env) == chicago and machine_time(root, env) == machine,
                  "after tzdata's reconfigure and reinstall the site keeps the head end's zone (%s, %s) and the "
                  "machine its own (%s): %s, %s" % ("America/Chicago", chicago, machine, site_time(root, env),
                                                    machine_time(root, env)))
            zone_request("Asia/Kolkata", "<IST>-5:30", "+0530")
            print("the site's time follows the head end's zone requests through tzdata's scripts: %s" %
                  site_time(root, env))
        # Only a service in a PID namespace of its own is asked to restart: the restart ends that namespace.
        if check(service.poll() is None and os.readlink("/proc/%d/ns/pid" % service.pid) ==
                 os.readlink("/proc/self/ns/pid"), "the receive service runs for the restart request"):
            children = subprocess.run(["pgrep", "-P", str(service.pid)], capture_output=True, text=True).stdout.split()
            if check(children and os.readlink("/proc/%s/ns/pid" % children[0]) != os.readlink("/proc/self/ns/pid"),
                     "the receive service has a PID namespace of its own"):
                send("restart", "2")
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and service.poll() is None:
                    time.sleep(0.2)
                log.seek(0)
                check(service.poll() is not None, "a restart request ends the site's machine after its delay:\n%s" %
                      log.read()[-3000:])
                print("a restart request ended the site's machine (status %s)" % service.poll())
        check(channel.poll() is None, "the rendering service runs throughout the zone requests")
    finally:
        stop_process(service)
        log.close()
        stop_process(channel)
        channel_log.close()
        if monitor:
            stop_process(monitor)
            monitor.out.close()
    FAILURES.extend(zf.FAILURES)
    if requests and not zf.FAILURES:
        print("the receive service's records and the channel's clock followed each zone request within a second")
    shutil.rmtree(frames, ignore_errors=True)


def previous_release_example(root):
    """The example settings of the earlier package: the zone file in the state directory, no sink for the logger
    service and no settings of the collection agent (the keys of both taken out of this package's example)."""
    with open(os.path.join(root, "usr/share/doc/ventry-site/examples/site.reg")) as f:
        lines = f.read().split("\n")
    kept, keep = [], True
    for line in lines:
        if line.startswith("["):
            keep = not re.search(r"\\(QZLoggerService|GlowpinAgent)(\\|\])", line)
        if keep:
            kept.append(line)
    text = "\n".join(kept)
    text = re.sub(r'^"ZoneFile"=.*$', '"ZoneFile"="/%s"' % OLD_ZONE_FILE, text, flags=re.M)
    text = text.replace('"Database"="/%s/site.db"' % STORE_DIRECTORY, '"Database"="/var/lib/ventry/site.db"')
    check("GlowpinAgent" not in text.split("Remote Calls")[1] and '"ZoneFile"="/%s"' % OLD_ZONE_FILE in text,
          "the earlier example has no agent or logger service settings and the old zone file")
    return text


# The machine's own zone on the earlier site, as tzdata recorded it in /etc/timezone (not UTC, so that a machine
# put on UTC shows).
EARLIER_MACHINE_ZONE = "Pacific/Auckland"
# The units enabled on the earlier site: the upgrade's restart names these and no other.
EARLIER_ENABLED = ["Catchbay.service", "QZLoggerService.service"]


# The two zone layouts of a 1.0.0 site: "link", as its guide set it up (/etc/localtime a link to the zone file in
# the state directory); "rerun", one that ran the later guide's zone lines on top (the zone directory's file a
# copy of the machine's zone then, /etc/localtime a link to it, the head end's last zone still in the old file)
# and loaded the agent's rows already.
EARLIER_ZONE_LINES = {
    "rerun": ["install -o ventry -g ventry -m 0644 /usr/share/zoneinfo/Etc/UTC /" + ZONE_FILE,
              "ln -sfn /%s /etc/localtime" % ZONE_FILE],
    "link": ["ln -sfn /%s /etc/localtime" % OLD_ZONE_FILE],
}


def agent_rows(root):
    """The keys of the example agent.sql's rows: (table, key column, key) for each."""
    with open(os.path.join(root, "usr/share/doc/ventry-site/examples/agent.sql")) as f:
        text = re.sub(r"--[^\n]*", "", f.read())
    rows = [("configuration", "property_keyword", k) for k in re.findall(r"\(\s*'([A-Za-z_]+)',\s*'", text)]
    rows += [("backhaul_connection_type", "glowpin_connection_type", k)
             for k in re.findall(r"SELECT '([^']+)'\s+WHERE NOT EXISTS \(SELECT 1 FROM backhaul_connection_type", text)]
    rows += [("backhaul_tourist_action", "backhaul_tourist_action", k)
             for k in re.findall(r"SELECT '([^']+)', '[^']*', \d+, \d+\s+WHERE NOT EXISTS", text)]
    return rows


def check_agent_rows_once(root, run, database, what):
    """Each row of the example agent.sql is in the site database once."""
    rows = agent_rows(root)
    if not check(any(t == "backhaul_connection_type" for t, _, _ in rows) and
                 any(t == "backhaul_tourist_action" for t, _, _ in rows) and len(rows) > 5,
                 "the example agent.sql's rows are found: %s" % rows):
        return
    counts = " UNION ALL ".join("SELECT '%s=' || count(*) FROM %s WHERE %s = '%s'" % (k, t, c, k) for t, c, k in rows)
    shown = run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzdb", "exec", database, counts).stdout
    wrong = [k for _, _, k in rows if not re.search(r"(^|\s)%s=1(\s|$)" % re.escape(k), shown)]
    check(not wrong, "%s: each agent row once, not %s:\n%s" % (what, wrong, shown[-2000:]))


def check_upgrade(root, env, scratch, source, run, layout="link"):
    """A site of the earlier package, as its guide set it up (its example and channel, its zone file in the state
    directory, 0640, /etc/timezone naming the machine's own zone, and the zone layout of EARLIER_ZONE_LINES), with
    the site's own data in its registry store, database and media; then the package upgraded and the guide's
    "Upgrading a site" lines run as printed: the data stay, ZoneFile names the zone directory's file holding the
    site's zone (the head end's last, from the old file), the machine's zone is the one /etc/timezone named, linked
    as tzdata links it, the agent's rows are there once each (a site that had them keeps them, not twice), the
    enabled units alone are restarted, and, for the "link" layout, the five services run (the logger service with
    its sink, the agent uploading)."""
    as_account = ["runuser", "-u", "ventry", "--"]
    # The earlier site.
    with open(os.path.join(root, "var/lib/ventry/site.reg"), "w") as f:
        f.write(previous_release_example(root))
    old_setup = ["install -o ventry -g ventry -m 0660 /usr/share/doc/ventry-site/examples/site.db /var/lib/ventry/site.db",
                 "runuser -u ventry -- /opt/ventry/bin/qzreg import /var/lib/ventry/site.reg",
                 'for library in /opt/ventry/lib/[A-Z]*.so; do runuser -u ventry -- /opt/ventry/bin/qzregsvr "$library"; done',
                 "install -o ventry -g ventry -m 0640 /usr/share/zoneinfo/Asia/Tokyo /" + OLD_ZONE_FILE,
                 "echo %s > /etc/timezone" % EARLIER_MACHINE_ZONE] + EARLIER_ZONE_LINES[layout] + [
                 "for service in catchbay halvora QZDataRelayService QZLoggerService; do runuser -u ventry -- "
                 "/opt/ventry/bin/$service -Service; done"]
    if layout == "rerun":
        old_setup.append("runuser -u ventry -- /opt/ventry/bin/qzdb exec /var/lib/ventry/site.db "
                         "/usr/share/doc/ventry-site/examples/agent.sql")
    for line in old_setup:
        run("sh", "-ec", line)
    upgrade_files = os.path.join(root, "root/ventry-upgrade")
    shutil.rmtree(upgrade_files, ignore_errors=True)
    agent_copy = os.path.join(upgrade_files, "agent.sql")
    # What an operator of the group put in the state directory under the names the earlier guide's upgrade
    # lines used: rows of its own, and a link to root's file where root wrote the settings to import.
    state = os.path.join(root, "var/lib/ventry")
    sentinel = make_sentinel(root)
    for name in ("agent.sql", "upgrade.reg"):
        if os.path.lexists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    with open(os.path.join(state, "agent.sql"), "w") as f:
        f.write("INSERT INTO configuration (property_keyword, property_value) VALUES ('operator_sql', 'ran');\n")
    os.chown(os.path.join(state, "agent.sql"), MEMBER[0], MEMBER[1])
    os.symlink("/" + SENTINEL, os.path.join(state, "upgrade.reg"))
    os.lchown(os.path.join(state, "upgrade.reg"), MEMBER[0], MEMBER[1])
    with open(os.path.join(root, "usr/share/doc/ventry-site/examples/agent.sql")) as f:
        example_agent = f.read()
    # The "rerun" site's administrator keeps an edited copy of agent.sql, which no upgrade replaces.
    agent_kept = example_agent + "\n-- the administrator's own edit\n" if layout == "rerun" else example_agent
    if layout == "rerun":
        os.makedirs(upgrade_files, 0o700)
        with open(agent_copy, "w") as f:
            f.write(agent_kept)
    if layout == "link":
        # Its channel, from the guide's "One site" lines (the generator's copy is still in the scratch system's /tmp).
        run("rm", "-rf", "/root/ventry-setup/channel")
        for line in guide_lines(source, "### One site with both the channel and the receive service"):
            # The earlier guide kept the site database in the state directory, and the site's copy of the example
            # there too.
            line = line.replace("- < /root/ventry-setup/site.reg", "/var/lib/ventry/site.reg")
            run("sh", "-ec", "cd /tmp/source && " + line.replace("/" + STORE_DIRECTORY, "/var/lib/ventry"))
    run(*as_account, "/opt/ventry/bin/qzreg", "add", "HKLM\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator",
        "/v", "Shift", "/t", "REG_SZ", "/d", "night", "/f")
    run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/var/lib/ventry/site.db",
        "INSERT INTO configuration (property_keyword, property_value) VALUES ('site_marker', 'kept')")
    media = os.path.join(root, "srv/ventry/d/media/kept.txt")
    with open(media, "w") as f:
        f.write("the site's own media\n")
    with open(os.path.join(root, "usr/share/zoneinfo/Asia/Tokyo"), "rb") as f:
        site_zone = f.read()

    # The upgrade: the guide's apt line is the package installed over itself (the same version, which apt would
    # leave as it is), then its other lines as printed.
    lines = guide_lines(source, "### Upgrading a site")
    check(lines and lines[0].startswith("apt install ./ventry-site_"), "the guide's upgrade starts with apt: %s" % lines)
    run("dpkg", "-i", "/tmp/ventry-site.deb")
    shown = run(*as_account, "/opt/ventry/bin/qzreg", "query", ZONE_KEY, "/v", "ZoneFile").stdout
    check("/" + ZONE_FILE in shown, "the upgrade moves ZoneFile to the zone directory: %s" % shown)
    stub = os.path.join(root, "run/stub")
    with open(os.path.join(stub, "enabled"), "w") as f:
        f.write("".join(u + "\n" for u in EARLIER_ENABLED))
    open(os.path.join(stub, "calls"), "w").close()
    for line in lines[1:]:
        run("sh", "-ec", line)
    with open(os.path.join(stub, "calls")) as f:
        restarted = sorted(u for l in f.read().splitlines() if re.match(r"^(--\S+ )*restart ", l)
                           for u in l.split()[1:] if u.endswith(".service"))
    check(restarted == sorted(EARLIER_ENABLED), "the guide's upgrade restarts the enabled units alone (%s): %s" %
          (EARLIER_ENABLED, restarted))
    kept = open(agent_copy).read() if os.path.isfile(agent_copy) else None
    check(kept == agent_kept, "the guide's upgrade keeps the site's copy of agent.sql (%s), or makes one" % layout)
    check(os.path.isdir(upgrade_files) and stat.S_IMODE(os.stat(upgrade_files).st_mode) == 0o700 and
          os.stat(upgrade_files).st_uid == 0,
          "the guide's upgrade keeps its files where root alone enters")
    rows = run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
               "SELECT count(*) AS operators FROM configuration WHERE property_keyword = 'operator_sql'").stdout
    check(re.search(r"^operators\n0$", rows, re.M) and sentinel_intact(root, sentinel),
          "the guide's upgrade runs none of the operator's agent.sql and writes through no link of its: %s %s" %
          (rows, os.lstat(os.path.join(root, SENTINEL))))

    # What stayed and what changed.
    shown = run(*as_account, "/opt/ventry/bin/qzreg", "query",
                "HKLM\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator", "/v", "Shift").stdout
    check("night" in shown, "the upgraded site keeps its registry store: %s" % shown)
    rows = run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
               "SELECT property_value FROM configuration WHERE property_keyword = 'site_marker'").stdout
    check("kept" in rows, "the upgraded site keeps its database: %s" % rows)
    check(os.path.isfile(media), "the upgraded site keeps its media")
    with open(os.path.join(root, ZONE_FILE), "rb") as f:
        check(f.read() == site_zone and stat.S_IMODE(os.stat(os.path.join(root, ZONE_FILE)).st_mode) == 0o644,
              "the upgraded site keeps its zone, in the zone directory for every account")
    check(site_time(root, env).startswith("+0900"), "the upgraded site's services read its zone: %s" %
          site_time(root, env))
    link = os.path.join(root, "etc/localtime")
    with open(os.path.join(root, "etc/timezone")) as f:
        recorded = f.read().strip()
    check(os.path.islink(link) and os.readlink(link) == "/usr/share/zoneinfo/" + EARLIER_MACHINE_ZONE and
          recorded == EARLIER_MACHINE_ZONE and machine_time(root, env).split()[0] in ("+1200", "+1300"),
          "the upgraded machine's zone is the one /etc/timezone named (%s), tzdata's: %s, /etc/timezone %s, %s" %
          (EARLIER_MACHINE_ZONE, os.readlink(link) if os.path.islink(link) else "?", recorded, machine_time(root, env)))
    check_agent_rows_once(root, run, "/%s/site.db" % STORE_DIRECTORY, "the upgraded site (%s)" % layout)
    if layout == "link":
        run_services(root, env, scratch, source, run, name="head-end-upgraded")
    print("an earlier site (%s) upgraded as the guide says keeps its store, database, media and zone" % layout)


def check_downgrade(root, env, source, run):
    """The guide's way back to 1.1.0 from an upgraded site, its lines as printed but the earlier package's
    installation (none here): the stores are back in the state directory as 1.1.0 kept them (written by the service
    account alone, the site database the group ventry's), nothing of them is left in the store directory, and the
    earlier layout's services read them there: the service account opens the registry store and the event log, both
    site accounts the site database with its data. Then this package installed again over that layout moves them
    back, the data source's Database with them."""
    lines = guide_lines(source, "### Upgrading a site", "A downgrade")
    if not check(lines and lines[-1].startswith("apt install --allow-downgrades ./ventry-site_1.1.0_"),
                 "the guide's downgrade ends with the earlier package's installation: %s" % lines):
        return
    # A drop-in and a data source of the site's own naming the store directory: the guide's lines set both back.
    drop_in = os.path.join(root, "etc/systemd/system/Catchbay.service.d/registry.conf")
    os.makedirs(os.path.dirname(drop_in), exist_ok=True)
    with open(drop_in, "w") as f:
        f.write("[Service]\nEnvironment=QZ_REGISTRY=/%s/registry.db\n" % STORE_DIRECTORY)
    run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzreg", "add", "HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\Reports",
        "/v", "Database", "/t", "REG_SZ", "/d", "/%s/site.db" % STORE_DIRECTORY, "/f")
    # What an operator put where 1.1.0 keeps the stores, while this release ran: a journal holding a database of its
    # own beside the site database, and a log beside the registry store. The guide's lines set both aside.
    state = os.path.join(root, "var/lib/ventry")
    planted = {"site.db-journal": hot_journal(operators_database(os.path.join(root, "tmp"))),
               "registry.db-wal": b"the operator's log\n"}
    for name, content in planted.items():
        with open(os.path.join(state, name), "wb") as f:
            f.write(content)
        os.chown(os.path.join(state, name), MEMBER[0], MEMBER[1])
    sentinel = make_sentinel(root)
    for line in lines[:-1]:
        run("sh", "-ec", line)
        if "stamp=" in line:
            # Right after the names were set aside, the operator's link to root's file under a store's name.
            os.symlink("/" + SENTINEL, os.path.join(state, "site.db-x"))
            os.lchown(os.path.join(state, "site.db-x"), MEMBER[0], MEMBER[1])
    for name, content in planted.items():
        aside = set_aside_names(state, name)
        check(len(aside) == 1 and open(os.path.join(state, aside[0]), "rb").read() == content,
              "the guide's downgrade sets the operator's %s aside: %s" % (name, aside))
    check(sentinel_intact(root, sentinel), "the guide's downgrade changes nothing through the operator's link: %s" %
          (os.lstat(os.path.join(root, SENTINEL)),))
    with open(drop_in) as f:
        shown = f.read()
    check("QZ_REGISTRY=/var/lib/ventry/registry.db\n" in shown,
          "the guide's downgrade sets a drop-in naming the store directory back: %s" % shown)
    users, groups = read_accounts(root)
    ventry_uid, ventry_gid = int(users["ventry"][2]), int(groups["ventry"][2])
    state = os.path.join(root, "var/lib/ventry")
    wrong = []
    for name, mode in (("registry.db", 0o640), ("registry.db-wal", 0o600), ("registry.db-shm", 0o600),
                       ("eventlog.db", 0o640), ("eventlog.db-wal", 0o600), ("eventlog.db-shm", 0o600),
                       ("site.db", 0o660)):
        path = os.path.join(state, name)
        if not os.path.lexists(path) and (name.startswith("eventlog") or name.endswith(("-wal", "-shm"))):
            continue
        st = os.lstat(path) if os.path.lexists(path) else None
        if st is None or (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid) != (mode, ventry_uid, ventry_gid):
            wrong.append((name, st and (oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid)))
    left = [n for n in os.listdir(os.path.join(root, STORE_DIRECTORY)) if n.startswith(("registry.db", "eventlog.db",
                                                                                        "site.db"))]
    d_group = [os.path.relpath(os.path.join(d, n), root) for d, dirs, files in os.walk(os.path.join(root, "srv/ventry"))
               for n in [""] + dirs + files if os.lstat(os.path.join(d, n)).st_gid != ventry_gid]
    check(not wrong and not left and not d_group,
          "the guide's downgrade leaves the stores as 1.1.0 kept them: %s, left in the store directory %s, drive D: "
          "not the group ventry's %s" % (wrong, left, d_group[:5]))

    def sqlite(account, database, sql):
        return subprocess.run(["chroot", root, "runuser", "-u", account, "--", "sqlite3", database, sql],
                              capture_output=True, text=True, env=env, timeout=60)
    for account, database, sql, expected in (
            ("ventry", "/var/lib/ventry/registry.db", "PRAGMA quick_check; SELECT count(*) > 0 FROM vals", "ok\n1"),
            ("ventry", "/var/lib/ventry/eventlog.db", "PRAGMA quick_check", "ok") if os.path.exists(
                os.path.join(state, "eventlog.db")) else ("ventry", "/var/lib/ventry/site.db", "SELECT 1", "1"),
            ("ventry", "/var/lib/ventry/site.db",
             "SELECT property_value FROM configuration WHERE property_keyword = 'site_marker'", "kept"),
            ("HVService", "/var/lib/ventry/site.db",
             "SELECT property_value FROM configuration WHERE property_keyword = 'site_marker'", "kept")):
        read = sqlite(account, database, sql)
        check(read.returncode == 0 and read.stdout.strip() == expected,
              "after the downgrade %s reads %s where 1.1.0 keeps it: exit %d %r %s" %
              (account, database, read.returncode, read.stdout[-300:], read.stderr[-300:]))
    print("the guide's downgrade puts the stores back as 1.1.0 kept them")

    # The site database's copy fails once, its own journal beside it (one whose playback changes nothing): the
    # store stays where it is with its journal, which the next run copies with it.
    journal = os.path.join(state, "site.db-journal")
    with open(os.path.join(state, "site.db"), "rb") as f:
        own_journal = hot_journal(f.read())
    with open(journal, "wb") as f:
        f.write(own_journal)
    os.chown(journal, ventry_uid, ventry_gid)
    os.chmod(journal, 0o600)
    stub = os.path.join(root, "run/stub")
    with open(os.path.join(stub, "runuser"), "w") as f:
        f.write(FAILING_SITE_DATABASE_COPY)
    os.chmod(os.path.join(stub, "runuser"), 0o755)
    try:
        failed = run("dpkg", "-i", "/tmp/ventry-site.deb")
    finally:
        os.remove(os.path.join(stub, "runuser"))
    kept = open(journal, "rb").read() if os.path.isfile(journal) and not os.path.islink(journal) else None
    check("/var/lib/ventry/site.db could not be copied" in failed.stderr and kept == own_journal and
          os.path.isfile(os.path.join(state, "site.db")),
          "a site database whose copy failed stays with its own journal: %s\n%s" % (kept is not None,
                                                                                  failed.stderr[-1500:]))
    installed = run("dpkg", "-i", "/tmp/ventry-site.deb").stdout
    check(not os.path.lexists(journal) and os.path.isfile(os.path.join(root, STORE_DIRECTORY, "site.db")),
          "the next run copies the site database with its journal: %s" % installed[-1500:])
    as_account = ["runuser", "-u", "ventry", "--"]
    shown = run(*as_account, "/opt/ventry/bin/qzreg", "query",
                "HKLM\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator", "/v", "Shift").stdout
    rows = run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
               "SELECT property_value FROM configuration WHERE property_keyword = 'site_marker'").stdout
    check("night" in shown and "kept" in rows and
          "the site database is now /%s/site.db" % STORE_DIRECTORY in installed,
          "upgraded again after the downgrade, the site keeps its store and database: %s %s\n%s" %
          (shown, rows, installed[-2000:]))
    with open(drop_in) as f:
        shown = f.read()
    check("ODBC.INI\\Reports: the site database is now /%s/site.db" % STORE_DIRECTORY in installed and
          "QZ_REGISTRY=/%s/registry.db\n" % STORE_DIRECTORY in shown,
          "the guide's downgrade set the site's own data source and drop-in back, which the upgrade moves on: %s\n%s" %
          (shown, installed[-2000:]))
    os.remove(drop_in)
    os.rmdir(os.path.dirname(drop_in))


def check_site_given_up(root, env, source, run):
    """The guide's lines for a site given up, as printed, after the purge: nothing of the site stays, neither its
    directories nor its accounts and groups. (Run in a PID namespace of their own: userdel refuses an account any
    process of the machine runs as, and the machine's other processes are not the scratch system's.)"""
    run("dpkg", "--purge", "ventry-site")
    lines = guide_lines(source, "### Removing and purging")
    if not check(lines and lines[0].startswith("rm -r /var/lib/ventry"),
                 "the guide prints the lines that give a site up: %s" % lines):
        return
    for line in lines:
        result = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc=" + os.path.join(root, "proc"), "chroot",
                                 root, "sh", "-ec", line], capture_output=True, text=True, env=env, timeout=120)
        check(result.returncode == 0, "%s: exit %d %s%s" % (line, result.returncode, result.stdout[-1000:],
                                                            result.stderr[-1000:]))
    users, groups = read_accounts(root)
    left = [n for n in ("ventry", "HVService") if n in users] + [n for n in ("ventry", "ventry-site") if n in groups]
    here = [d for d in ("var/lib/ventry", ZONE_DIRECTORY, "srv/ventry") if os.path.lexists(os.path.join(root, d))]
    check(not left and not here, "a site given up as the guide says leaves no account or group %s, no directory %s" %
          (left, here))
    print("a site given up as the guide says: no directory, account or group of it stays")


def set_aside_names(directory, name):
    """The names under which the upgrade set `name` aside in directory (.set-aside-<name>-<time>), not those of
    another name that starts with it (site.db-read-pages beside site.db-read)."""
    pattern = re.compile(r"\.set-aside-%s-\d{8}T" % re.escape(name))
    return [n for n in os.listdir(directory) if pattern.match(n)]


# What the earlier writers kept beside the stores in the state directory, and the site's accounts' own named
# events there: the upgrade sets each aside, its content kept.
EARLIER_LEFTOVERS = ["registry.db-read", "registry.db-notify", "eventlog.db-read", "eventlog.db-copies",
                     "eventlog.db-turn", "objects/ventry/event-CatchbayNewConfiguration", "objects/ventry/.lock",
                     "objects/HVService/event-HalvoraReload"]
# The earlier layout: the stores and the site database in the state directory (the store and the event log 0640,
# their logs 0600, the site database 0660, all the group ventry's); drive D: and the spool the group ventry's.
EARLIER_LAYOUT = r"""
cd /var/lib/ventry
mkdir -p /tmp/later
for name in registry.db eventlog.db site.db; do
  for part in $name $name-wal $name-shm; do if [ -e store/$part ]; then mv store/$part $part; fi; done
done
find store objects/site -mindepth 1 -maxdepth 1 -exec mv -t /tmp/later {} +
rmdir store objects/site
for part in registry.db eventlog.db; do chmod 0640 $part; for f in $part-wal $part-shm; do [ -e $f ] || : > $f; chmod 0600 $f; done; done
chmod 0660 site.db
chown ventry:ventry registry.db* eventlog.db* site.db*
for f in %s; do echo "1.1.0 $f" > $f; chown ventry:ventry $f; done
chown HVService objects/HVService/event-*
chgrp -hR ventry /srv/ventry /var/lib/ventry/backhaul
find /srv/ventry /var/lib/ventry/backhaul -type d -exec chmod 0770 {} +
""" % " ".join(EARLIER_LEFTOVERS)


# What an operator of the group (no site account) may have put beside the stores of a 1.1.0 site, whose state
# directory the group writes: every name SQLite opens beside a database (its rollback journal, write-ahead log
# and index, a super-journal) and the names the earlier writers kept there, each where the site has none of its
# own. A journal holds a database of the operator's own, ready to be played back into the store beside it.
PLANTED_SUFFIXES = ["-journal", "-wal", "-shm", "-mj5A17E5C0", "-read", "-read.new", "-read-pages", "-publish",
                    "-mirror", "-notify", "-copies", "-turn"]
UPGRADE_SECRET = "New-Upload-Secret-1618"


def hot_journal(image, nonce=0x5A17E5):
    """A rollback journal that SQLite plays back (hot: synced, its records counted) into the database beside it,
    putting image, a database file's bytes, in its place."""
    import struct
    page = struct.unpack(">H", image[16:18])[0] or 65536
    count = len(image) // page
    out = bytearray(b"\xd9\xd5\x05\xf9\x20\xa1\x63\xd7" + struct.pack(">IIIII", count, nonce, count, 512, page))
    out += bytes(512 - len(out))
    for number in range(count):
        data = image[number * page:(number + 1) * page]
        checksum, i = nonce, page - 200
        while i > 0:
            checksum, i = (checksum + data[i]) & 0xFFFFFFFF, i - 200
        out += struct.pack(">I", number + 1) + data + struct.pack(">I", checksum)
    return bytes(out)


def operators_database(scratch):
    """The bytes of a database of the operator's own (a table the site has not, and the site's marker changed)."""
    import sqlite3
    path = os.path.join(scratch, "operators.db")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript("CREATE TABLE planted (x); INSERT INTO planted VALUES ('operator');"
                     "CREATE TABLE configuration (property_keyword, property_value);"
                     "INSERT INTO configuration VALUES ('upgrade_write', 'operator');")
    db.close()
    with open(path, "rb") as f:
        return f.read()


# The operator's process holding the earlier stores open across the upgrade (site.db for writing, registry.db
# for reading), then told to read and write through them and to put a journal of its own beside the site
# database, in the store directory and where 1.1.0 kept it.
HOLDER = r"""
import os, sys
site = os.open("/var/lib/ventry/site.db", os.O_RDWR)
registry = os.open("/var/lib/ventry/registry.db", os.O_RDONLY)
print("open", *["%d:%d" % (os.fstat(fd).st_dev, os.fstat(fd).st_ino) for fd in (site, registry)], flush=True)
sys.stdin.readline()
size = os.fstat(registry).st_size
print("secret", os.pread(registry, size, 0).find(sys.argv[1].encode()) >= 0, flush=True)
with open(sys.argv[2], "rb") as f:
    image = f.read()
with open(sys.argv[3], "rb") as f:
    journal = f.read()
os.pwrite(site, image, 0)
os.ftruncate(site, len(image))
for path in ("/var/lib/ventry/store/site.db-journal", "/var/lib/ventry/site.db-journal"):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o660)
        os.write(fd, journal)
        os.close(fd)
        print("planted", path, flush=True)
    except OSError as e:
        print("refused", path, e.errno, flush=True)
"""


# Root's file that an operator's links point at: nothing the upgrade or the guide's lines do as root changes it.
SENTINEL = "etc/ventry-test-sentinel"


def make_sentinel(root):
    path = os.path.join(root, SENTINEL)
    with open(path, "w") as f:
        f.write("root's own file\n")
    os.chown(path, 0, 0)
    os.chmod(path, 0o644)
    st = os.lstat(path)
    return (st.st_ino, st.st_mode, st.st_uid, st.st_gid, "root's own file\n")


def sentinel_intact(root, made):
    st = os.lstat(os.path.join(root, SENTINEL))
    with open(os.path.join(root, SENTINEL)) as f:
        return (st.st_ino, st.st_mode, st.st_uid, st.st_gid, f.read()) == made


# What the operator does while the package's script runs, in a mv of the stub's that runs the real one first:
# after the first name set aside, it makes, under the same time, the names the site's earlier files and a
# leftover would be set aside as (a directory and a file); after the operator's log beside site.db is set aside,
# it makes the log again and puts a link to root's file at the index's name.
OPERATOR_DURING_UPGRADE = r"""#!/bin/sh
/usr/bin/mv "$@"
status=$?
state=/var/lib/ventry
case "$*" in
  *" $state/.set-aside-"*)
    stamp=$(printf '%%s\n' "$*" | sed -n 's/.*\.set-aside-.*-\([0-9]\{8\}T[0-9]\{6\}Z\).*/\1/p')
    if [ -n "$stamp" ] && [ ! -e /run/stub/premade ] && [ "$(id -u)" = 0 ]; then
      mkdir "$state/.set-aside-registry.db-$stamp"
      chown %(uid)d:%(gid)d "$state/.set-aside-registry.db-$stamp"
      echo "the operator's own" > "$state/.set-aside-registry.db-notify-$stamp"
      chown %(uid)d:%(gid)d "$state/.set-aside-registry.db-notify-$stamp"
      printf '%%s\n' ".set-aside-registry.db-$stamp" ".set-aside-registry.db-notify-$stamp" > /run/stub/premade
    fi ;;
esac
case "$*" in
  *"$state/site.db-wal $state/.set-aside-site.db-wal-"*)
    if [ ! -e /run/stub/again ]; then
      echo "the operator's log, made again" > $state/site.db-wal
      chown %(uid)d:%(gid)d $state/site.db-wal
      chmod 0660 $state/site.db-wal
      ln -s /%(sentinel)s $state/site.db-shm
      chown -h %(uid)d:%(gid)d $state/site.db-shm
      touch /run/stub/again
    fi ;;
esac
exit $status
"""

# A runuser of the stub's under which the copy of the site database fails.
FAILING_SITE_DATABASE_COPY = r"""#!/bin/sh
case "$*" in *" sh /var/lib/ventry /var/lib/ventry/store site.db "*) exit 1 ;; esac
exec /usr/sbin/runuser "$@"
"""


def plant_operators_names(root, env, scratch, run):
    """On the 1.1.0 layout: the site's own hot journal beside site.db (a write of the service account killed
    before its end: the file holds the write, the journal what came before), the operator's names beside every
    store, and the operator's process holding site.db and registry.db open. What check_operators_names_upgraded
    and check_operator_after_upgrade look at: the names, their content, the holder."""
    state = os.path.join(root, "var/lib/ventry")
    as_account = ["runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzdb", "exec", "/var/lib/ventry/site.db"]
    run(*as_account, "INSERT INTO configuration (property_keyword, property_value) VALUES ('upgrade_write', 'kept')")
    with open(os.path.join(state, "site.db"), "rb") as f:
        before = f.read()
    run(*as_account, "UPDATE configuration SET property_value = 'torn' WHERE property_keyword = 'upgrade_write'")
    check(not os.path.lexists(os.path.join(state, "site.db-wal")), "the site's write reached site.db itself")
    users, groups = read_accounts(root)
    with open(os.path.join(state, "site.db-journal"), "wb") as f:
        f.write(hot_journal(before))
    os.chown(os.path.join(state, "site.db-journal"), int(users["ventry"][2]), int(groups["ventry"][2]))
    os.chmod(os.path.join(state, "site.db-journal"), 0o660)

    image = operators_database(scratch)
    planted = {}
    for name in ("registry.db", "eventlog.db", "site.db"):
        for suffix in PLANTED_SUFFIXES:
            path = os.path.join(state, name + suffix)
            if os.path.lexists(path):
                continue  # the site's own
            content = hot_journal(image) if suffix == "-journal" else ("the operator's %s\n" % suffix).encode()
            with open(path, "wb") as f:
                f.write(content)
            os.chown(path, MEMBER[0], MEMBER[1])
            os.chmod(path, 0o660)
            planted[name + suffix] = content
    # The store directory, which 1.1.0 had not, made by the operator before the upgrade: a database of its own
    # where the upgrade puts the site's, and a journal beside the registry store's place.
    store = os.path.join(root, STORE_DIRECTORY)
    os.mkdir(store, 0o775)
    os.chown(store, MEMBER[0], MEMBER[1])
    in_store = {"site.db": image, "registry.db-journal": hot_journal(image)}
    for name, content in in_store.items():
        with open(os.path.join(store, name), "wb") as f:
            f.write(content)
        os.chown(os.path.join(store, name), MEMBER[0], MEMBER[1])
    with open(os.path.join(root, "tmp/operator.bin"), "wb") as f:
        f.write(image)
    with open(os.path.join(root, "tmp/operator.journal"), "wb") as f:
        f.write(hot_journal(image))
    with open(os.path.join(root, "tmp/holder.py"), "w") as f:
        f.write(HOLDER)
    os.chmod(os.path.join(root, "tmp/holder.py"), 0o644)
    holder = subprocess.Popen(as_operator(root, (MEMBER[0], MEMBER[1], True)) + [
        "/usr/bin/python3", "/tmp/holder.py", UPGRADE_SECRET, "/tmp/operator.bin", "/tmp/operator.journal"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    opened = holder.stdout.readline().split()
    check(opened[:1] == ["open"], "the operator holds site.db and registry.db open: %s %s" %
          (opened, "" if opened else holder.stderr.read()[-1000:]))
    return {"planted": planted, "in_store": in_store, "holder": holder, "inodes": opened[1:], "image": image}


def check_operators_names_upgraded(root, env, run, installed, operator):
    """After the upgrade: each of the operator's names is set aside in the state directory, its content as it
    was, with a line saying so, and nothing of the operator's is in the store directory; the stores the site uses
    are files the operator's descriptors do not reach; the site's own journal was played back (its write undone);
    and operators read the records of the carried-over event log at once."""
    state, store = os.path.join(root, "var/lib/ventry"), os.path.join(root, STORE_DIRECTORY)
    said = [l for l in installed.splitlines() if l.startswith("ventry-site: ")]
    wrong = []
    for name, content in operator["planted"].items():
        aside = [n for n in set_aside_names(state, name) if n not in operator.get("again", ())]
        kept = [open(os.path.join(state, n), "rb").read() for n in aside]
        line = [l for l in said if "set aside /var/lib/ventry/%s as" % name in l]
        if os.path.lexists(os.path.join(state, name)) or kept != [content] or not line:
            wrong.append((name, aside, line))
    for name, content in operator["in_store"].items():
        aside = set_aside_names(state, "store." + name)
        kept = [open(os.path.join(state, n), "rb").read() for n in aside]
        line = [l for l in said if "set aside /%s/%s as" % (STORE_DIRECTORY, name) in l]
        if kept != [content] or not line:
            wrong.append(("store/" + name, aside, line))
    check(not wrong, "the upgrade sets each of the operator's names aside, as it was, and says so: %s" % wrong)
    theirs = [n for n in os.listdir(store) if os.lstat(os.path.join(store, n)).st_uid == MEMBER[0]]
    check(not theirs, "nothing of the operator's is in the store directory: %s" % theirs)
    now = ["%d:%d" % (os.stat(os.path.join(store, n)).st_dev, os.stat(os.path.join(store, n)).st_ino)
           for n in ("site.db", "registry.db")]
    check(not set(now) & set(operator["inodes"]),
          "the stores the site uses are not the files the operator holds open: %s, held %s" % (now, operator["inodes"]))
    shown = run("runuser", "-u", "ventry", "--", "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
                "SELECT property_value FROM configuration WHERE property_keyword = 'upgrade_write'").stdout
    check(re.search(r"^kept$", shown, re.M) and "torn" not in shown,
          "the site's own journal is played back, its write undone: %s" % shown)
    logged = subprocess.run(as_operator(root, (MEMBER[0], MEMBER[1], True)) + ["/opt/ventry/bin/qzeventlog", "-n", "1"],
                            capture_output=True, text=True, env=env, timeout=60)
    check(logged.returncode == 0 and logged.stdout.strip(),
          "an operator reads the upgraded site's records at once: exit %d %s%s" %
          (logged.returncode, logged.stdout[-500:], logged.stderr[-500:]))
    print("the operator's %d names beside the 1.1.0 stores set aside, none in the store directory; the stores new "
          "files; the site's own journal played back" % len(operator["planted"]))


def check_operator_after_upgrade(root, env, run, operator):
    """The upgraded site given a new secret: the operator's descriptors read none of it and write nothing the site
    reads; its journal is refused in the store directory and, put where 1.1.0 kept it, is played by nobody."""
    holder = operator["holder"]
    as_account = ["runuser", "-u", "ventry", "--"]
    run(*as_account, "/opt/ventry/bin/qzreg", "add", "HKLM\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator", "/v",
        "UploadSecret", "/t", "REG_SZ", "/d", UPGRADE_SECRET, "/f")
    # Into the store's file itself, not its write-ahead log alone.
    run(*as_account, "sqlite3", "/%s/registry.db" % STORE_DIRECTORY, "PRAGMA wal_checkpoint(TRUNCATE)")
    try:
        out, err = holder.communicate("go\n", timeout=60)
    except subprocess.TimeoutExpired:
        holder.kill()
        out, err = holder.communicate()
    lines = out.splitlines()
    check("secret False" in lines,
          "the operator's descriptor reads none of the new secret: %s %s" % (lines, err[-500:]))
    check("refused /var/lib/ventry/store/site.db-journal 13" in lines and
          "planted /var/lib/ventry/site.db-journal" in lines,
          "the operator's journal is refused in the store directory, made where 1.1.0 kept it: %s" % lines)
    check_site_database_the_sites(run, "after the operator wrote through its descriptor and planted a journal")
    print("the operator's descriptors read no new secret and change nothing the site reads; its journal is refused "
          "in the store directory and played by nobody where 1.1.0 kept it")


def check_site_database_the_sites(run, when):
    """The site database the site's accounts read holds the site's rows, none of the operator's database, and the
    journal the operator put where 1.1.0 kept the site database is still there, unplayed."""
    for account in ("ventry", "HVService"):
        shown = run("runuser", "-u", account, "--", "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
                    "SELECT property_value FROM configuration WHERE property_keyword = 'upgrade_write';"
                    "SELECT count(*) AS planted FROM sqlite_schema WHERE name = 'planted'").stdout
        check(re.search(r"^kept$", shown, re.M) and re.search(r"^planted\n0$", shown, re.M),
              "%s reads the site's database %s: %s" % (account, when, shown))
    journal = "/var/lib/ventry/site.db-journal"
    shown = run("sh", "-c", "cmp %s /tmp/operator.journal && echo unplayed || echo changed" % journal).stdout
    check("unplayed" in shown, "no service plays the operator's journal %s %s: %s" % (journal, when, shown))


def site_modes(root):
    """Mode, owner and group of everything in the state directory and below /srv/ventry but SQLite's logs and
    indexes and the published copies (which the tools' reads may make and remove)."""
    found = {}
    for top in ("var/lib/ventry", "srv/ventry"):
        for directory, dirs, files in os.walk(os.path.join(root, top)):
            for name in dirs + files:
                if re.search(r"-(wal|shm|journal|read|read\.new|publish)$", name):
                    continue
                st = os.lstat(os.path.join(directory, name))
                found[os.path.relpath(os.path.join(directory, name), root)] = (st.st_mode, st.st_uid, st.st_gid)
    return found


def check_upgrade_from_store_in_state(root, env, scratch, source, run):
    """A site of 1.1.0 (the layout of EARLIER_LAYOUT, the leftovers of EARLIER_LEFTOVERS, its settings naming the
    site database in the state directory) with this package installed over it: the stores move into the store
    directory, 0660, group ventry-site, the leftovers are set aside with their content, drive D: and the spool go
    to the group with setgid directories, the settings name the moved site database, and the package says so; a
    second installation changes nothing; and the services run on it."""
    as_account = ["runuser", "-u", "ventry", "--"]
    store = "/" + STORE_DIRECTORY
    exported = run(*as_account, "/opt/ventry/bin/qzreg", "export", "HKLM", "-").stdout
    named, key = [], None
    for line in exported.splitlines():
        key = line[1:-1] if line.startswith("[") else key
        value = re.match(r'^"([^"\\]*)"="%s/site\.db"$' % re.escape(store), line)
        if value and key:
            named.append((key, value.group(1)))
    if not check(named, "the site's settings name its database in the store directory"):
        return
    for key, name in named:
        run(*as_account, "/opt/ventry/bin/qzreg", "add", key, "/v", name, "/t", "REG_SZ", "/d",
            "/var/lib/ventry/site.db", "/f")
    run("sh", "-ec", EARLIER_LAYOUT)
    operator = plant_operators_names(root, env, scratch, run)
    with open(os.path.join(root, "var/lib/ventry/registry.db"), "rb") as f:
        registry = f.read()
    set_aside_before = {l: set(n for n in os.listdir(os.path.dirname(os.path.join(root, "var/lib/ventry", l)))
                               if n.startswith(".set-aside-")) for l in EARLIER_LEFTOVERS}
    stub = os.path.join(root, "run/stub")
    sentinel = make_sentinel(root)
    with open(os.path.join(stub, "mv"), "w") as f:
        f.write(OPERATOR_DURING_UPGRADE % {"uid": MEMBER[0], "gid": MEMBER[1], "sentinel": SENTINEL})
    os.chmod(os.path.join(stub, "mv"), 0o755)
    try:
        upgraded = run("dpkg", "-i", "/tmp/ventry-site.deb")
    finally:
        os.remove(os.path.join(stub, "mv"))
    installed = upgraded.stdout
    # The operator's process holding the earlier files open is named; the copies are made all the same.
    held = [p for p in ("site.db", "registry.db") if re.search(r"^ventry-site: /var/lib/ventry/%s is open in process "
                                                                 r"\d+:bin\b" % re.escape(p), upgraded.stderr, re.M)]
    check(held == ["site.db", "registry.db"], "the upgrade names the operator's process holding the stores open: %s"
          % upgraded.stderr[-1500:])
    state = os.path.join(root, "var/lib/ventry")
    premade = open(os.path.join(stub, "premade")).read().split() if os.path.exists(
        os.path.join(stub, "premade")) else []
    check(len(premade) == 2 and os.path.exists(os.path.join(stub, "again")),
          "the operator made its names while the upgrade ran: %s" % premade)
    for leftover in EARLIER_LEFTOVERS:
        set_aside_before[leftover] |= set(premade)
    if premade:
        check(os.listdir(os.path.join(state, premade[0])) == [] and
              open(os.path.join(state, premade[1])).read() == "the operator's own\n",
              "nothing goes into the operator's names made beforehand: %s" % os.listdir(os.path.join(state, premade[0])))
    # The log made again and the link, at site.db's names after their check: neither copied, nor followed.
    store_dir = os.path.join(root, STORE_DIRECTORY)
    copied = [n for n in os.listdir(store_dir) if os.path.isfile(os.path.join(store_dir, n)) and
              open(os.path.join(store_dir, n), "rb").read() in (b"the operator's log, made again\n",
                                                                sentinel[-1].encode())]
    again = [n for n in os.listdir(state) if n.startswith((".set-aside-site.db-wal-", ".set-aside-site.db-shm-")) and
             (os.path.islink(os.path.join(state, n)) or
              open(os.path.join(state, n), "rb").read() == b"the operator's log, made again\n")]
    check(not copied and not any(os.path.lexists(os.path.join(store_dir, n)) for n in ("site.db-wal", "site.db-shm"))
          and sentinel_intact(root, sentinel) and len(again) == 2,
          "names made beside site.db after their check are no part of it: copied %s, root's file %s, set aside %s" %
          (copied, os.lstat(os.path.join(root, SENTINEL)), again))
    operator["again"] = set(again)
    _, groups = read_accounts(root)
    site_gid = int(groups.get(SITE_GROUP, ["", "", "-1"])[2])
    for name in ("registry.db", "registry.db-wal", "registry.db-shm", "eventlog.db", "eventlog.db-wal",
                 "eventlog.db-shm", "site.db"):
        path = os.path.join(root, STORE_DIRECTORY, name)
        st = os.lstat(path) if os.path.lexists(path) else None
        check(st is not None and stat.S_IMODE(st.st_mode) == 0o660 and st.st_gid == site_gid and
              not os.path.lexists(os.path.join(root, "var/lib/ventry", name)),
              "the upgrade moves %s into the store directory, 0660, group %s: %s" % (name, SITE_GROUP, st))
    with open(os.path.join(root, STORE_DIRECTORY, "registry.db"), "rb") as f:
        check(f.read() == registry, "the registry store moves as it was")
    for leftover in EARLIER_LEFTOVERS:
        directory, name = os.path.split(os.path.join(root, "var/lib/ventry", leftover))
        aside = [n for n in set_aside_names(directory, name) if n not in set_aside_before[leftover]]
        kept = [open(os.path.join(directory, n)).read() for n in aside]
        check(not os.path.lexists(os.path.join(directory, name)) and kept == ["1.1.0 %s\n" % leftover],
              "the upgrade sets %s aside with its content: %s" % (leftover, aside))
    for key, name in named:
        shown = run(*as_account, "/opt/ventry/bin/qzreg", "query", key, "/v", name).stdout
        check("%s/site.db" % store in shown, "the upgrade points %s %s at the moved site database: %s" %
              (key, name, shown))
    for top in ("srv/ventry", "var/lib/ventry/backhaul"):
        wrong = [os.path.relpath(os.path.join(d, n), root)
                 for d, dirs, files in os.walk(os.path.join(root, top)) for n in [""] + dirs + files
                 if os.lstat(os.path.join(d, n)).st_gid != site_gid or
                 (os.path.isdir(os.path.join(d, n)) and not os.lstat(os.path.join(d, n)).st_mode & 0o2000)]
        check(not wrong, "the upgrade gives /%s to %s, its directories setgid: %s" % (top, SITE_GROUP, wrong[:10]))
    for directory, mode in SITE_GROUP_DIRECTORIES.items():
        st = os.stat(os.path.join(root, directory))
        check(stat.S_IMODE(st.st_mode) == mode, "after the upgrade /%s has mode %o: %o" % (
            directory, mode, stat.S_IMODE(st.st_mode)))
    said = [l for l in installed.splitlines() if l.startswith("ventry-site: ")]
    check(any("moved /var/lib/ventry/registry.db to" in l for l in said) and any("set aside" in l for l in said) and
          any(l.startswith("ventry-site: /srv/ventry") for l in said),
          "the upgrade says what it changed: %s" % said)
    print("a 1.1.0 site upgraded: %d change(s) said" % len(said))
    check_operators_names_upgraded(root, env, run, installed, operator)
    # Once more: nothing left to do.
    before = site_modes(root)
    again = run("dpkg", "-i", "/tmp/ventry-site.deb").stdout
    said = [l for l in again.splitlines() if l.startswith("ventry-site: ")]
    after = site_modes(root)
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    check(not said and not changed, "a second installation changes nothing: %s %s" % (said, changed[:10]))
    check_operator_after_upgrade(root, env, run, operator)
    run_services(root, env, scratch, source, run, name="head-end-1.1.0")
    check_site_database_the_sites(run, "after the services ran")


def scratch_system(deb, scratch, source, headend):
    """Run inside the mount namespace: installs, upgrades, removes and purges the package on the overlay."""
    changes, root = os.path.join(scratch, "changes"), os.path.join(scratch, "system")
    os.makedirs(changes)
    os.makedirs(root)
    steps = [["mount", "-t", "tmpfs", "tmpfs", changes],
             ["mkdir", changes + "/upper", changes + "/work"],
             ["mount", "-t", "overlay", "overlay", "-o",
              "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (changes, changes), root],
             ["mount", "--bind", "/dev", root + "/dev"],
             # sudo runs a command on a terminal of its own (Debian's use_pty)
             ["mount", "--bind", "/dev/pts", root + "/dev/pts"],
             ["mount", "-t", "proc", "proc", root + "/proc"],
             ["mount", "-t", "tmpfs", "tmpfs", root + "/tmp"],
             ["mount", "-t", "tmpfs", "tmpfs", root + "/run"],
             ["mkdir", "-p", root + "/run/systemd/system", root + "/run/stub", root + "/run/lock"]]
    for command in steps:
        result = subprocess.run(command, capture_output=True, text=True)
        if not check(result.returncode == 0, "%s: %s" % (" ".join(command), result.stderr)):
            return
    # A machine whose policy lets maintainer scripts start and stop services (a container's policy-rc.d, which
    # refuses every action, is taken away in the overlay only).
    if os.path.lexists(os.path.join(root, "usr/sbin/policy-rc.d")):
        os.remove(os.path.join(root, "usr/sbin/policy-rc.d"))
    stub = os.path.join(root, "run/stub")
    with open(os.path.join(stub, "systemctl"), "w") as f:
        f.write(STUB_SYSTEMCTL)
    os.chmod(os.path.join(stub, "systemctl"), 0o755)
    open(os.path.join(stub, "enabled"), "w").close()
    shutil.copy(deb, os.path.join(root, "tmp/ventry-site.deb"))
    env = {"PATH": "/run/stub:/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive", "LC_ALL": "C"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]

    def run(*command):
        result = subprocess.run(["chroot", root] + list(command), capture_output=True, text=True, env=env,
                                timeout=300)
        check(result.returncode == 0, "%s: exit %d\n%s%s" % (" ".join(command), result.returncode,
                                                            result.stdout[-2000:], result.stderr[-3000:]))
        return result

    def calls():
        """The systemctl calls since the last look, but the questions deb-systemd-invoke asks."""
        path = os.path.join(stub, "calls")
        lines = open(path).read().splitlines() if os.path.exists(path) else []
        open(path, "w").close()
        return [l for l in lines if "is-enabled" not in l and "is-active" not in l]

    units = sorted(u + ".service" for u in UNITS)
    def stopped(seen):
        return sorted(u for l in seen if re.match(r"^(--\S+ )*stop ", l) for u in l.split() if u.endswith(".service"))

    def started(seen):
        return sorted(u for l in seen if re.match(r"^(--\S+ )*start ", l) for u in l.split() if u.endswith(".service"))

    # Installed and purged unused: nothing the package made stays but the accounts.
    made = ["var/lib/ventry", ZONE_DIRECTORY, "srv/ventry", "opt/ventry", "usr/share/doc/ventry-site"]
    before = [m for m in made if os.path.lexists(os.path.join(root, m))]
    run("dpkg", "-i", "/tmp/ventry-site.deb")
    run("dpkg", "--purge", "ventry-site")
    calls()
    left = [m for m in made if os.path.lexists(os.path.join(root, m)) and m not in before]
    check(not left, "purge of an unused installation leaves nothing the package made: %s" % left)

    # A fresh installation: the accounts and directories, systemd told, nothing started.
    run("dpkg", "-i", "/tmp/ventry-site.deb")
    seen = calls()
    check("--system daemon-reload" in seen and not started(seen) and not stopped(seen),
          "dpkg -i reloads systemd and starts nothing: %s" % seen)
    users, _ = read_accounts(root)
    check("ventry" in users and "HVService" in users, "the site's accounts are made: %s" % sorted(users))
    for directory in SITE_DIRECTORIES:
        check(os.path.isdir(os.path.join(root, directory)), "/%s is made" % directory)
    # systemd refuses to start a unit one of whose ReadWritePaths= is missing.
    for unit in units:
        with open(os.path.join(root, "usr/lib/systemd/system", unit)) as f:
            writable = [w.strip('"') for w in unit_values(f.read()).get("ReadWritePaths", [""])[0].split()]
        missing = [w for w in writable if not os.path.isdir(os.path.join(root, w.lstrip("/")))]
        check(not missing, "the directories %s writes are made: missing %s" % (unit, missing))
    doc = os.path.join(root, "usr/share/doc/ventry-site")
    for name in DOCUMENTATION:
        check(os.path.isfile(os.path.join(doc, name)), "/usr/share/doc/ventry-site/%s is installed" % name)

    # The site set up by the guide's lines as printed (the machine's zone: the overlay's own /etc/localtime);
    # then each service installed as a service: the package's unit is its unit, and nothing is written to
    # /etc/systemd/system.
    if not os.path.exists(os.path.join(root, "etc/localtime")):  # a machine without one is on UTC
        os.symlink("/usr/share/zoneinfo/UTC", os.path.join(root, "etc/localtime"))
    zone = os.path.realpath(os.path.join(root, "etc/localtime"))
    if zone.startswith(root + "/"):
        zone = zone[len(root):]
    zone = os.path.join(root, zone.lstrip("/"))
    # What an operator of the group put in the state directory before, under the names the earlier guide's lines
    # used: a link to root's file where root copied the example, and rows of its own where root copied agent.sql.
    state = os.path.join(root, "var/lib/ventry")
    sentinel = make_sentinel(root)
    os.symlink("/" + SENTINEL, os.path.join(state, "site.reg"))
    os.lchown(os.path.join(state, "site.reg"), MEMBER[0], MEMBER[1])
    with open(os.path.join(state, "agent.sql"), "w") as f:
        f.write("INSERT INTO configuration (property_keyword, property_value) VALUES ('operator_sql', 'ran');\n")
    os.chown(os.path.join(state, "agent.sql"), MEMBER[0], MEMBER[1])
    for line in guide_lines(source, "### Setting the site up"):
        run("sh", "-ec", line)
    as_account = ["runuser", "-u", "ventry", "--"]
    rows = run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY,
               "SELECT count(*) AS operators FROM configuration WHERE property_keyword = 'operator_sql'").stdout
    check(re.search(r"^operators\n0$", rows, re.M) and sentinel_intact(root, sentinel),
          "the guide's set-up runs none of the operator's agent.sql and writes through no link of its: %s %s" %
          (rows, os.lstat(os.path.join(root, SENTINEL))))
    for name in ("site.reg", "agent.sql"):
        os.remove(os.path.join(state, name))
    link = os.path.join(root, "etc/localtime")
    zone_file = os.path.join(root, ZONE_FILE)
    check(not os.path.islink(link) or not os.readlink(link).startswith("/var/lib/ventry"),
          "the machine's /etc/localtime stays the system's: %s" % os.path.realpath(link))
    if check(os.path.isfile(zone_file), "the zone file is made"):
        with open(zone, "rb") as f:
            machine_zone = f.read()
        # The site's zone, read by an account outside the site group, as glibc reads it for every process of
        # the site (TZ of the units).
        outsider = subprocess.run(["chroot", root, "setpriv", "--reuid", str(OUTSIDER[0]), "--regid",
                                   str(OUTSIDER[1]), "--clear-groups", "--", "cat", "/" + ZONE_FILE],
                                  capture_output=True, env=env, timeout=60)
        check(outsider.returncode == 0 and outsider.stdout == machine_zone,
              "an account outside the group reads the site's zone, the machine's (%s) until the head end sends "
              "one: exit %d %r" % (zone, outsider.returncode, outsider.stderr[-300:]))
    check("enable --now Catchbay" in calls(), "the guide's systemctl line is run")
    shown = run(*as_account, "/opt/ventry/bin/qzreg", "query",
                "HKLM\\SOFTWARE\\Ventry Networks\\Transvyn\\FileRx", "/v", "Inbound").stdout
    check("D:\\Incoming" in shown, "the example names the inbound directory the receive service cleans: %s" % shown)
    check_outsider_refusals(root, env)
    check_settings_as_root(root, env, source, run)
    # The empty site database, put in place by the guide's lines, answers the engine's first query.
    run(*as_account, "/opt/ventry/bin/qzdb", "exec", "/%s/site.db" % STORE_DIRECTORY, "exec usp_get_configuration")
    for service, (program, switch) in SERVICE_PROGRAMS.items():
        result = run(*as_account, "/opt/ventry/bin/" + program, switch)
        unit = "/usr/lib/systemd/system/%s.service" % service
        check("the unit %s installed with this program is the service's unit" % unit in result.stdout,
              "%s %s takes the package's unit: %s%s" % (program, switch, result.stdout, result.stderr))
    written = sorted(n for n in os.listdir(os.path.join(root, "etc/systemd/system")) if n.endswith(".service"))
    check(not set(written) & set(units), "one unit per service: none written to /etc/systemd/system: %s" % written)
    for unit in units:
        check(os.path.isfile(os.path.join(root, "usr/lib/systemd/system", unit)), "/usr/lib/systemd/system/" + unit)

    # The channel from "One site", its lines as printed, the generator run from a copy of the source's db/demo:
    # every file its rows and settings name under drive D: is where they look.
    shutil.copytree(os.path.join(source, "db", "demo"), os.path.join(root, "tmp/source/db/demo"))
    for line in guide_lines(source, "### One site with both the channel and the receive service"):
        run("sh", "-ec", "cd /tmp/source && " + line)
    named = set()
    for directory, _, files in os.walk(os.path.join(root, "root/ventry-setup/channel")):
        for name in files:
            if name.endswith((".sql", ".reg")):
                with open(os.path.join(directory, name), errors="replace") as f:
                    named |= set(re.findall(r"D:\\\\?([A-Za-z0-9_ .\\\\-]+\.(?:png|tga|mpg|bmp|jpg|txt))", f.read()))
    missing = sorted(n for n in named if not os.path.isfile(
        os.path.join(root, "srv/ventry/d", n.replace("\\\\", "/").replace("\\", "/"))))
    check(named and not missing, "every file the channel names is under /srv/ventry/d (%d): missing %s" %
          (len(named), missing[:10]))
    monitor_endpoints = enable_live_monitor(root, source, run)
    run_services(root, env, scratch, source, run, monitor_endpoints,
                 kernel_helper=os.path.join(os.path.dirname(headend), "qzkernel_helper"))
    check_head_end_requests(root, env, headend, run, monitor_endpoints, scratch, source)

    # An upgrade (the same package again): every service stops before, the enabled one starts after.
    with open(os.path.join(stub, "enabled"), "w") as f:
        f.write("Catchbay.service\n")
    run("dpkg", "-i", "/tmp/ventry-site.deb")
    seen = calls()
    check(stopped(seen) == units and started(seen) == ["Catchbay.service"],
          "an upgrade stops every service and starts the enabled one: %s" % seen)
    check_upgrade_from_store_in_state(root, env, scratch, source, run)
    calls()

    # apt remove: every service stops, and the units go; purge: the site's data and accounts stay.
    # (apt runs dpkg with a PATH of its own unless told the one to use)
    run("apt-get", "-o", "DPkg::Path=" + env["PATH"], "remove", "-y", "ventry-site")
    seen = calls()
    check(stopped(seen) == units and not started(seen), "apt remove stops every service: %s" % seen)
    for unit in units:
        check(not os.path.exists(os.path.join(root, "usr/lib/systemd/system", unit)), "%s is removed" % unit)
    check(not os.path.exists(os.path.join(root, "opt/ventry/bin/catchbay")), "the programs are removed")
    run("dpkg", "--purge", "ventry-site")
    users, _ = read_accounts(root)
    check(os.path.isfile(os.path.join(root, STORE_DIRECTORY, "registry.db")) and "ventry" in users,
          "purge leaves the site's registry store and accounts")
    check(not os.path.exists(os.path.join(root, "srv/ventry/d/Incoming")), "purge removes the empty directories")
    print("scratch system: installed, upgraded, removed and purged")

    # A site of the previous release upgraded: the site given up first, as the guide says.
    for layout in EARLIER_ZONE_LINES:
        run("sh", "-ec", "rm -rf /var/lib/ventry /var/lib/ventry-zone /srv/ventry")
        run("dpkg", "-i", "/tmp/ventry-site.deb")
        check_upgrade(root, env, scratch, source, run, layout)
    # The last one, its services run, goes back to 1.1.0.
    check_downgrade(root, env, source, run)
    check_site_given_up(root, env, source, run)


# The receive service's run under its unit: the unit's account and group stand for existing accounts of the
# machine (the test makes none), named as the site's service account and group in the registry, so -Service
# writes them into the unit. A member of the group who is not the account connects; so does an outsider.
RUN_ACCOUNT, RUN_GROUP = "daemon", "daemon"
MEMBER = (2, 2)            # bin, with the site group as a supplementary group
OUTSIDER = (65534, 65534)  # nobody, nogroup
RECEIVE_LIBRARIES = ["QZLogger", "QZDBConnectionPool", "QZDiagnostics", "QZTelePrompter", "QZStreamUtils", "QZCmd1",
                     "QZCmd2", "QZCmdReceiver", "QZCmdTransmitter", "QZCompressor", "QZFileBeamcast",
                     "QZFileBeamcastTCP", "QZClockUpdater", "QZFragmentList", "QZBitMask"]
CAPABILITY_BITS = {"CAP_SYS_TIME": 25, "CAP_SYS_BOOT": 22}


def greeting(socket_path, uid, gid, groups):
    """As uid/gid/groups, connects to a local endpoint and reads the server's first frame: "hello", "refused"
    (a Refused frame, the connection closed, or the endpoint out of reach) or what came instead."""
    import socket
    import struct
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        answer = "refused"
        try:
            os.setgroups(groups)
            os.setgid(gid)
            os.setuid(uid)
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(30)
                s.connect(socket_path)
                head = b""
                while len(head) < 5:
                    chunk = s.recv(5 - len(head))
                    if not chunk:
                        break
                    head += chunk
                if len(head) == 5:
                    answer = {1: "hello", 2: "refused"}.get(head[4], "frame %d" % head[4])
        except PermissionError:
            answer = "refused"
        except Exception as e:  # noqa: BLE001 - reported to the parent
            answer = "error %r" % e
        os.write(write, answer.encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        answer = f.read()
    os.waitpid(pid, 0)
    return answer


def check_receive_service(prefix, scratch, tmpfiles_conf, source):
    """catchbay from the installed tree, run as its unit says (account, group, capabilities, environment, umask)
    in the directories tmpfiles makes, in a network namespace of its own: running, reachable by the group,
    refused to an outsider."""
    import grp
    import pwd
    import time
    account, group = pwd.getpwnam(RUN_ACCOUNT), grp.getgrnam(RUN_GROUP)
    root = os.path.join(scratch, "run-root")
    os.makedirs(root)
    for directory in (scratch, root):
        os.chmod(directory, 0o755)
    # The installed tmpfiles.d lines, moved into the scratch root and given to the run's account.
    with open(tmpfiles_conf) as f:
        lines = [l for l in f if l.startswith("d ")]
    conf = os.path.join(scratch, "run-tmpfiles.conf")
    with open(conf, "w") as f:
        for line in lines:
            kind, path, mode, _, line_group, age = line.split()
            # The stand-in group is not the site's accounts' group (the machine has none): what that group would
            # write together only the owner writes.
            if line_group == SITE_GROUP:
                mode = "%04o" % (int(mode, 8) & ~0o020)
            f.write("%s %s %s %s %s %s\n" % (kind, root + path, mode, RUN_ACCOUNT, RUN_GROUP, age))
    result = subprocess.run(["systemd-tmpfiles", "--create", conf], capture_output=True, text=True)
    if not check(result.returncode == 0, "systemd-tmpfiles --create: %s" % result.stderr):
        return
    state = os.path.join(root, "var", "lib", "ventry")
    media = os.path.join(root, "srv", "ventry")
    units = os.path.join(media, "units")
    bin_dir, lib_dir = os.path.join(prefix, "bin"), os.path.join(prefix, "lib")
    env = {"PATH": "/usr/bin:/bin", "QZ_REGISTRY": os.path.join(state, "store", "registry.db"), "QZ_STATE_DIR": state,
           "QZ_MACHINE_CONTROL": "record:" + os.path.join(media, "machine.log")}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    as_account = ["setpriv", "--reuid", str(account.pw_uid), "--regid", str(group.gr_gid), "--clear-groups", "--"]
    setup = [["/usr/bin/python3", os.path.join(source, "db", "demo", "make_receive_site.py"), "--out", media,
              "--run-dir", media, "--interface", "127.0.0.1", "--sender", "127.0.0.1"],
             [os.path.join(bin_dir, "qzdb"), "create", os.path.join(media, "site.db")]]
    setup += [[os.path.join(bin_dir, "qzregsvr"), os.path.join(lib_dir, l + ".so")] for l in RECEIVE_LIBRARIES]
    setup += [[os.path.join(bin_dir, "qzreg"), "import", os.path.join(media, "receive.reg")]]
    for value, data in (("ServiceAccount", RUN_ACCOUNT), ("ServiceGroup", RUN_GROUP)):
        setup.append([os.path.join(bin_dir, "qzreg"), "add", "HKLM\\SOFTWARE\\Ventry Networks\\Remote Calls",
                      "/v", value, "/t", "REG_SZ", "/d", data, "/f"])
    setup += [["mkdir", units], [os.path.join(bin_dir, "catchbay"), "--unit-dir", units, "-Service"]]
    for command in setup:
        result = subprocess.run(as_account + command, capture_output=True, text=True, env=env, timeout=120)
        if not check(result.returncode == 0, "%s: exit %d %s%s" % (" ".join(command), result.returncode,
                                                                    result.stdout[-1000:], result.stderr[-2000:])):
            return
    with open(os.path.join(units, "Catchbay.service")) as f:
        written = f.read()
    values = unit_values(written)
    # The unit -Service writes is the installed one but for what names this machine's accounts and paths.
    with open(os.path.join(prefix, "lib", "systemd", "system", "Catchbay.service")) as f:
        installed = f.read()
    local = re.compile(r"^(ExecStart|Environment|User|Group|ReadWritePaths)=")
    same = [[l for l in text.splitlines() if not local.match(l)] for text in (written, installed)]
    check(same[0] == same[1], "catchbay -Service writes the installed unit's confinement:\n%s\n---\n%s" %
          (written, installed))
    user, unit_group = values.get("User", ["root"])[0], values.get("Group", [""])[0]
    check((user, unit_group) == (RUN_ACCOUNT, RUN_GROUP), "the unit runs as the site's account and group: %s:%s" %
          (user, unit_group))
    capabilities, caps, service_env = unit_grants(values, env)
    umask = int(values.get("UMask", ["0022"])[0], 8)
    start = (["unshare", "--net", "sh", "-c", 'ip link set lo up && ip link set lo multicast on && exec "$@"', "sh",
              "setpriv", "--reuid", user, "--regid", unit_group, "--clear-groups", "--no-new-privs"] +
             (["--inh-caps", caps, "--ambient-caps", caps] if caps else []) +
             ["--bounding-set", "-all" + ("," + caps if caps else ""), "--",
              values["ExecStart"][0].strip('"')])
    log = open(os.path.join(scratch, "catchbay.log"), "w+")
    service = subprocess.Popen(start, stdout=log, stderr=subprocess.STDOUT, env=service_env,
                               preexec_fn=lambda: os.umask(umask))
    try:
        # Running: the process is there and has published its classes at an endpoint.
        endpoints = []
        deadline = time.monotonic() + 60
        rpc = os.path.join(state, "rpc", user)  # the service account publishes in its own directory
        while time.monotonic() < deadline and service.poll() is None and not endpoints:
            if os.path.isdir(rpc):
                endpoints = [os.path.join(rpc, n) for n in os.listdir(rpc)
                             if stat.S_ISSOCK(os.lstat(os.path.join(rpc, n)).st_mode)]
            time.sleep(0.1)
        log.seek(0)
        if not check(service.poll() is None and endpoints, "catchbay runs and publishes an endpoint: %s" % log.read()):
            return
        # Under the unit's account, with the unit's capabilities only (the service is the setpriv'd child).
        children = subprocess.run(["pgrep", "-P", str(service.pid)], capture_output=True, text=True).stdout.split()
        pid = children[0] if children else str(service.pid)
        with open("/proc/%s/status" % pid) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        wanted = sum(1 << CAPABILITY_BITS[c] for c in capabilities)
        check(status["Uid"].split()[0] == str(account.pw_uid) and status["Gid"].split()[0] == str(group.gr_gid),
              "catchbay runs as %s:%s: Uid %s Gid %s" % (user, unit_group, status["Uid"].strip(), status["Gid"].strip()))
        check(int(status["CapEff"], 16) == wanted and int(status["CapBnd"], 16) == wanted,
              "catchbay has %s only: CapEff %s CapBnd %s" % (capabilities, status["CapEff"].strip(),
                                                            status["CapBnd"].strip()))
        print("catchbay runs as %s:%s with %s; endpoints %s" % (user, unit_group, capabilities, endpoints))
        for endpoint in endpoints:
            member = greeting(endpoint, MEMBER[0], MEMBER[1], [group.gr_gid])
            check(member == "hello", "a member of the group reaches %s: %s" % (endpoint, member))
            outsider = greeting(endpoint, OUTSIDER[0], OUTSIDER[1], [])
            check(outsider == "refused", "an outsider is refused at %s: %s" % (endpoint, outsider))
    finally:
        stop_process(service)
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--source")
    parser.add_argument("--scratch-system", help=argparse.SUPPRESS)  # the part run in a mount namespace
    parser.add_argument("--scratch", help=argparse.SUPPRESS)
    parser.add_argument("--headend", help=argparse.SUPPRESS)  # the tests' head end, qzheadend of the build
    args = parser.parse_args()
    if args.scratch_system:
        scratch_system(args.scratch_system, args.scratch, args.source, args.headend)
        return 1 if FAILURES else 0
    if not args.build or not args.source:
        parser.error("--build and --source are needed")
    args.build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory(prefix="qzinstall.") as scratch:
        prefix = os.path.join(scratch, "prefix")
        installed = subprocess.run(["cmake", "--install", args.build, "--prefix", prefix], capture_output=True,
                                   text=True)
        if not check(installed.returncode == 0, "cmake --install: %s%s" % (installed.stdout, installed.stderr)):
            return 1
        paths = tree(prefix)
        check_tree(paths, "lib")
        check_programs(prefix)
        system = os.path.join(prefix, "lib")
        check_units(os.path.join(system, "systemd", "system"), os.path.join(prefix, "bin"), {"ventry", "HVService"})
        apply_system_files(system, os.path.join(scratch, "site-root"))
        check_receive_service(prefix, scratch, os.path.join(system, "tmpfiles.d", "ventry.conf"), args.source)
        check_package(args.build, prefix, paths, scratch, args.source)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("installed and checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
