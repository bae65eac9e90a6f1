#!/usr/bin/env python3
"""Checks that every C++ source of the tree compiles on its own: without the precompiled header and outside its
unity batch, with the flags its target gives it (read from a configured build's compile_commands.json). Each
source is compiled with -fsyntax-only, several at a time; the sources that fail are printed with the compiler's
first lines, and the exit status is 1 when any failed.

    cmake/compile_alone.py [--build build] [--jobs N] [--cpu] [path-prefix ...]

A path prefix (from the top of the tree) checks only the sources under it. --cpu prints the CPU seconds the
compilers used. The build tree must have been configured (make configure); nothing in it is written.
"""
import argparse
import json
import os
import re
import resource
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def unity_members(batch):
    """The sources a unity batch includes, as absolute paths."""
    members = []
    with open(batch, encoding="utf-8") as f:
        for line in f:
            m = INCLUDE.match(line)
            if m:
                members.append(os.path.normpath(os.path.join(os.path.dirname(batch), m.group(1))))
    return members


def alone_arguments(arguments):
    """A compile's arguments without the precompiled header, its output and its source."""
    out = []
    skip = 0
    for i, a in enumerate(arguments):
        if skip:
            skip -= 1
            continue
        if a in ("-o", "-c"):
            skip = 1
            continue
        if a == "-include" and i + 1 < len(arguments) and arguments[i + 1].endswith("cmake_pch.hxx"):
            skip = 1
            continue
        if a == "-Xclang" and i + 1 < len(arguments) and arguments[i + 1] in ("-include-pch", "-include"):
            skip = 3  # -Xclang -include-pch -Xclang <file>
            continue
        if a == "-Winvalid-pch":
            continue
        out.append(a)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--cpu", action="store_true")
    parser.add_argument("prefixes", nargs="*")
    args = parser.parse_args()

    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    database = os.path.join(args.build, "compile_commands.json")
    try:
        with open(database, encoding="utf-8") as f:
            entries = json.load(f)
    except OSError as e:
        sys.exit(f"compile_alone: {database}: {e.strerror} (configure the build tree first: make configure)")

    build = os.path.abspath(args.build) + os.sep
    jobs = {}  # source -> (directory, arguments); what the build generates is not checked
    for e in entries:
        arguments = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        base = alone_arguments(arguments)
        source = os.path.normpath(os.path.join(e["directory"], e["file"]))
        sources = unity_members(source) if ".unity" + os.sep in source else [source]
        for s in sources:
            if not s.endswith((".cpp", ".cc", ".cxx")) or s.startswith(build):
                continue
            jobs.setdefault(s, (e["directory"], base + ["-fsyntax-only", s]))

    def wanted(source):
        relative = os.path.relpath(source, top)
        return not args.prefixes or any(relative.startswith(p.rstrip("/") + "/") or relative == p
                                        for p in args.prefixes)

    selected = sorted(s for s in jobs if wanted(s))

    def compile_one(source):
        directory, command = jobs[source]
        done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return source, done.returncode, done.stdout

    failed = []
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for source, status, output in pool.map(compile_one, selected):
            if status != 0:
                failed.append(source)
                lines = output.splitlines()
                print(f"--- {os.path.relpath(source, top)} does not compile alone:")
                print("\n".join(lines[:12]) + ("\n..." if len(lines) > 12 else ""))
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"compile_alone: {len(selected)} sources, {len(failed)} failed"
          + (f", {used.ru_utime + used.ru_stime:.0f} CPU seconds" if args.cpu else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
