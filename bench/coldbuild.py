#!/usr/bin/env python3
"""Cost of a cold `make test`.

Clones the committed HEAD of this repository into a temporary directory and runs `make test` there in its parts
(the sanitized build, its tests, the ThreadSanitizer build, its tests) with the compiler cache disabled. Prints
the CPU seconds (user + system, of every process) of each part and of the whole, the build's CPU seconds per
thousand lines of C++, the ten slowest compile steps from the Ninja logs and the ten slowest test cases of each
test run. Where /usr/bin/time is installed, every compile step of the sanitized build also runs under it, and the
slowest steps are listed by their own CPU seconds as well, which do not depend on what else the machine runs.

    bench/coldbuild.py [-j JOBS] [--keep]       a fresh clone's whole `make test`, and report
    bench/coldbuild.py --build-only             only its sanitized build
    bench/coldbuild.py --report BUILD_DIR       only list the slowest steps and cases of an existing build

The report of a clone's run also goes into its section of docs/figures.md (--figures FILE names another file,
--figures '' none).

The CPU figure, not the wall time, is the one to compare: the wall time depends on what else the machine runs.
"""
import argparse
import contextlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import figures

CXX_SUFFIXES = ('.cpp', '.cc', '.cxx', '.h', '.hpp')


def ninja_logs(build_dir):
    """The Ninja logs of a build tree: its own and those of the builds it runs inside it (the fuzz target's)."""
    logs = []
    for root, dirs, files in os.walk(build_dir):
        if '.ninja_log' in files:
            logs.append(os.path.join(root, '.ninja_log'))
    return sorted(logs)


def compile_steps(build_dir):
    """(seconds, output) of every compile step; a step logged twice counts with its last run."""
    steps = {}
    for log in ninja_logs(build_dir):
        prefix = os.path.relpath(os.path.dirname(log), build_dir)
        with open(log) as f:
            for line in f:
                if line.startswith('#'):
                    continue
                fields = line.rstrip('\n').split('\t')
                if len(fields) < 4 or not fields[3].endswith('.o'):
                    continue
                out = fields[3] if prefix == '.' else os.path.join(prefix, fields[3])
                steps[out] = (int(fields[1]) - int(fields[0])) / 1000.0
    return sorted(((s, o) for o, s in steps.items()), reverse=True)


def report_slowest(build_dir, count=10, cpu_log=None):
    steps = compile_steps(build_dir)
    print(f'{len(steps)} compile steps; the {min(count, len(steps))} slowest (wall seconds, from the Ninja logs):')
    for seconds, out in steps[:count]:
        print(f'  {seconds:7.1f}  {out}')
    print(f'steps over 20 s wall: {len([s for s, _ in steps if s > 20.0])}')
    if cpu_log and os.path.exists(cpu_log):
        cpu = {}
        with open(cpu_log) as f:
            for line in f:
                fields = line.split(None, 2)
                if len(fields) == 3 and fields[2].strip().endswith('.o'):
                    # (named from the build tree, as the Ninja logs' steps are above)
                    out = os.path.relpath(os.path.realpath(fields[2].strip()), os.path.realpath(build_dir))
                    cpu[out] = float(fields[0]) + float(fields[1])
        ranked = sorted(((c, o) for o, c in cpu.items()), reverse=True)
        print(f'the {min(count, len(ranked))} slowest by CPU seconds (user + system) of the step:')
        for seconds, out in ranked[:count]:
            print(f'  {seconds:7.1f}  {out}')
        print(f'steps over 20 CPU-s: {len([c for c, _ in ranked if c > 20.0])}')


LAUNCHER = """#!/bin/sh
# Runs one compile step under /usr/bin/time, noting its CPU seconds and output file. The output is noted by its
# absolute path: the fuzz targets' clang build (fuzz-clang/ of the build tree) names its objects as the tree's
# own build does, from its own directory.
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
case "$out" in
  /*) ;;
  *) out="$(pwd -P)/$out" ;;
esac
exec /usr/bin/time -a -o "{log}" -f "%U %S $out" "$@"
"""


def cxx_lines(tree):
    files = subprocess.run(['git', 'ls-files'], cwd=tree, check=True, capture_output=True, text=True).stdout.split()
    total = 0
    for name in files:
        if name.endswith(CXX_SUFFIXES):
            with open(os.path.join(tree, name), 'rb') as f:
                total += f.read().count(b'\n')
    return total


def cpu_of(command, env, cwd):
    """Runs command; returns (exit status, user and system CPU seconds of it and all its descendants, wall
    seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    status = subprocess.run(command, env=env, cwd=cwd).returncode
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return status, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, wall


def slowest_cases(build_dir, count=10):
    """(seconds, name) of the test cases CTest ran in a build tree, slowest first (its cost data)."""
    cost = os.path.join(build_dir, 'Testing', 'Temporary', 'CTestCostData.txt')
    cases = []
    if os.path.exists(cost):
        with open(cost) as f:
            for line in f:
                fields = line.split()
                if line.startswith('---') or len(fields) != 3:
                    continue
                cases.append((float(fields[2]), fields[0]))
    return sorted(cases, reverse=True)[:count]


# The parts of `make test`, in its order: (name, make target, build tree whose logs and cases it reports).
PARTS = [('build', 'build', 'build'), ('tests', 'test-main', 'build'),
         ('tsan build', 'tsan-build', 'build-tsan'), ('tsan tests', 'tsan', 'build-tsan')]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--keep', action='store_true', help='keep the clone and its build')
    parser.add_argument('--build-only', action='store_true', help='only the sanitized build, not the tests')
    parser.add_argument('--report', metavar='BUILD_DIR', help='only list the slowest steps of an existing build')
    parser.add_argument('--figures', default=figures.DEFAULT, help='the figures file (default docs/figures.md)')
    args = parser.parse_args()

    if args.report:
        report_slowest(args.report)
        for seconds, name in slowest_cases(args.report):
            print(f'  {seconds:7.1f}  {name}')
        return 0

    source = subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True, capture_output=True,
                            text=True).stdout.strip()
    head = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=source, check=True, capture_output=True,
                          text=True).stdout.strip()
    work = tempfile.mkdtemp(prefix='qz-coldbuild-')
    # Readable by every account, as a checkout is: some tests run programs of the tree as other accounts.
    os.chmod(work, 0o755)
    tree = os.path.join(work, 'tree')
    try:
        subprocess.run(['git', 'clone', '-q', '--no-hardlinks', source, tree], check=True)
        lines = cxx_lines(tree)
        env = dict(os.environ, CCACHE_DISABLE='1')
        make = ['make', f'JOBS={args.jobs}']
        cpu_log = None
        if os.access('/usr/bin/time', os.X_OK):
            # The sanitized build's compile steps run under /usr/bin/time (its launcher replaces ccache).
            cpu_log = os.path.join(work, 'steps.cpu')
            launcher = os.path.join(work, 'timestep.sh')
            with open(launcher, 'w') as f:
                f.write(LAUNCHER.replace('{log}', cpu_log))
            os.chmod(launcher, 0o755)
            make.append(f'CMAKE_ARGS=-DCMAKE_C_COMPILER_LAUNCHER={launcher} -DCMAKE_CXX_COMPILER_LAUNCHER={launcher}')
        results = []
        for name, target, tree_dir in PARTS[:1] if args.build_only else PARTS:
            status, user, system, wall = cpu_of(make + [target], env, tree)
            results.append((name, user + system, wall, status, user, system))
            if status != 0:
                print(f'{name} failed (make {target}, exit status {status})', file=sys.stderr)
                if target.endswith('build'):
                    break  # nothing to test; a failed test run still lets the next part be measured
        report = figures.Tee(sys.stdout)
        with contextlib.redirect_stdout(report):
            total_cpu = sum(r[1] for r in results)
            total_wall = sum(r[2] for r in results)
            print(f'commit {head}: {lines} lines of C++, -j{args.jobs}, compiler cache disabled')
            for name, cpu, wall, status, user, system in results:
                print(f'{name + ":":12s}{cpu:8.1f} CPU-s  {wall:7.1f} s wall  (user {user:.1f} + system {system:.1f})' +
                      ('' if status == 0 else '  FAILED'))
            print(f'{"make test:" if not args.build_only else "build:":12s}{total_cpu:8.1f} CPU-s  {total_wall:7.1f} s wall'
                  f'  (goal: at most 5,000 CPU-s)')
            build_cpu = results[0][1]
            print(f'sanitized build, CPU seconds (user + system) per 1,000 lines of C++: {build_cpu / (lines / 1000.0):.1f}')
            report_slowest(os.path.join(tree, 'build'), cpu_log=cpu_log)
            if not args.build_only and os.path.isdir(os.path.join(tree, 'build-tsan')):
                print('ThreadSanitizer part:')
                report_slowest(os.path.join(tree, 'build-tsan'))
            for label, tree_dir in (('tests', 'build'), ('tsan tests', 'build-tsan')):
                cases = slowest_cases(os.path.join(tree, tree_dir))
                if cases:
                    print(f'the {len(cases)} slowest test cases of the {label} (wall seconds; limit 300):')
                    for seconds, name in cases:
                        print(f'  {seconds:7.1f}  {name}')
        figures.write_section(args.figures, 'coldbuild', 'Cold make test' if not args.build_only else 'Cold build',
                              report.text())
        if args.keep:
            print(f'kept: {tree}')
        return 0 if all(r[3] == 0 for r in results) else 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
