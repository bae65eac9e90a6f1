#!/usr/bin/env python3
"""The operator's guide's (docs/operators.md) tool command lines run as printed: every indented line of the section "Operator tools and
service hosts", in order, from a scratch directory where `build` is this build (so `./r.db` and `./state` are a
registry store and state directory of the test's own). A trailing `# after: COMMAND` runs COMMAND first. A line
still running after a few seconds (a foreground service, a follow) is stopped with Ctrl-C (SIGINT to its process
group, as a terminal sends it) and must end with exit status 0. Each line runs through bash, as typed in a terminal. Each line must end as the guide says its program ends: 0, or a documented refusal with its
line on standard error.

    readme_commands_test.py --build BUILD_DIR --readme docs/operators.md
"""

import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

SECTION = "Operator tools and service hosts"
RUNS_FOR = 5  # seconds a line may run before it is stopped
# Documented refusals a line may end with when run alone in order: (program, status, text on standard error).
REFUSALS = [
    ("qzeventlog", 1, "no event log at"),       # no service has written the log yet
    ("catchbay", 2, "-RegServer"),              # a start without registration
    ("halvora", 2, "-RegServer"),
]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def section_commands(readme, heading):
    commands, inside = [], False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                inside = line == "## " + heading
            elif inside and line.startswith("    ") and line.strip():
                commands.append(line[4:])
    return commands


def split_comment(line):
    """The command and its trailing comment (after two blanks and #), as printed."""
    match = re.match(r"^(.*?\S)\s{2,}#\s*(.*)$", line)
    return (match.group(1), match.group(2)) if match else (line.strip(), "")


def program_of(command):
    for word in shlex.split(command):
        if "=" in word and not word.startswith("-") and "/" not in word.split("=")[0]:
            continue  # an environment setting
        return os.path.basename(word)
    return ""


def run(command, cwd):
    """Exit status (None when it would not stop), standard output and error."""
    process = subprocess.Popen(["/bin/bash", "-c", command], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=RUNS_FOR + 55)
        return process.returncode, out, err
    except subprocess.TimeoutExpired:
        pass
    return None, "", ""


def run_until_stopped(command, cwd):
    process = subprocess.Popen(["/bin/bash", "-c", command], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=RUNS_FOR)
        return process.returncode, out, err, False
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGINT)  # Ctrl-C: to the line's process group
    try:
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err, True
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return None, out, err, True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--readme", required=True)
    args = parser.parse_args()
    commands = section_commands(args.readme, SECTION)
    if not check(len(commands) >= 5, "the section %r shows its command lines: %r" % (SECTION, commands)):
        return 1
    with tempfile.TemporaryDirectory(prefix="qzreadme.") as scratch:
        os.symlink(os.path.abspath(args.build), os.path.join(scratch, "build"))
        for line in commands:
            command, comment = split_comment(line)
            if comment.startswith("after: "):
                status, out, err = run(comment[len("after: "):], scratch)
                check(status == 0, "%s (before %s): exit %r %s" % (comment, command, status, err))
            status, out, err, stopped = run_until_stopped(command, scratch)
            program = program_of(command)
            if stopped:
                check(status == 0, "%s: stopped with Ctrl-C, exit %r\n%s" % (command, status, err))
                continue
            refused = any(p == program and s == status and t in err for p, s, t in REFUSALS)
            check(status == 0 or refused, "%s: exit %r\n%s%s" % (command, status, out[-2000:], err[-2000:]))
            # A failure says what failed in one line (sanitizer reports are never a program's own words).
            check("Sanitizer" not in err and "runtime error" not in err, "%s: %s" % (command, err[-3000:]))
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES), file=sys.stderr)
        return 1
    print("%d command lines ran as printed" % len(commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
