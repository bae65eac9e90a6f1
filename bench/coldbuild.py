#!/usr/bin/env python3
"""Cost of a cold build of the tree.

Clones the committed HEAD of this repository into a temporary directory, configures it as `make build` does
(Debug, sanitizers) and builds everything with the compiler cache disabled. Prints the CPU seconds (user + system,
of every process of the configure and the build) per thousand lines of C++, and the ten slowest compile steps from
the Ninja logs. Where /usr/bin/time is installed, every compile step also runs under it, and the slowest steps
are listed by their own CPU seconds as well, which do not depend on what else the machine runs.

    bench/coldbuild.py [-j JOBS] [--keep]      build a fresh clone and report
    bench/coldbuild.py --report BUILD_DIR       only list the slowest compile steps of an existing build

The CPU figure, not the wall time, is the one to compare: the wall time depends on what else the machine runs.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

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
                    cpu[fields[2].strip()] = float(fields[0]) + float(fields[1])
        ranked = sorted(((c, o) for o, c in cpu.items()), reverse=True)
        print(f'the {min(count, len(ranked))} slowest by CPU seconds (user + system) of the step:')
        for seconds, out in ranked[:count]:
            print(f'  {seconds:7.1f}  {out}')
        print(f'steps over 20 CPU-s: {len([c for c, _ in ranked if c > 20.0])}')


LAUNCHER = """#!/bin/sh
# Runs one compile step under /usr/bin/time, noting its CPU seconds and output file.
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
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
    """Runs command; returns (exit status, CPU seconds of it and all its descendants, wall seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    status = subprocess.run(command, env=env, cwd=cwd).returncode
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return status, cpu, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--keep', action='store_true', help='keep the clone and its build')
    parser.add_argument('--report', metavar='BUILD_DIR', help='only list the slowest steps of an existing build')
    args = parser.parse_args()

    if args.report:
        report_slowest(args.report)
        return 0

    source = subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True, capture_output=True,
                            text=True).stdout.strip()
    head = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=source, check=True, capture_output=True,
                          text=True).stdout.strip()
    work = tempfile.mkdtemp(prefix='qz-coldbuild-')
    tree = os.path.join(work, 'tree')
    build = os.path.join(tree, 'build')
    try:
        subprocess.run(['git', 'clone', '-q', '--no-hardlinks', source, tree], check=True)
        lines = cxx_lines(tree)
        env = dict(os.environ, CCACHE_DISABLE='1')
        configure = ['cmake', '-S', tree, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Debug', '-DQZ_SANITIZE=ON']
        cpu_log = None
        if os.access('/usr/bin/time', os.X_OK):
            cpu_log = os.path.join(work, 'steps.cpu')
            launcher = os.path.join(work, 'timestep.sh')
            with open(launcher, 'w') as f:
                f.write(LAUNCHER.replace('{log}', cpu_log))
            os.chmod(launcher, 0o755)
            configure += [f'-DCMAKE_C_COMPILER_LAUNCHER={launcher}', f'-DCMAKE_CXX_COMPILER_LAUNCHER={launcher}']
        status, configure_cpu, configure_wall = cpu_of(configure, env, tree)
        if status != 0:
            print('configure failed', file=sys.stderr)
            return 1
        status, build_cpu, build_wall = cpu_of(['cmake', '--build', build, '-j', str(args.jobs)], env, tree)
        if status != 0:
            print('build failed', file=sys.stderr)
            return 1
        cpu = configure_cpu + build_cpu
        print(f'commit {head}: {lines} lines of C++, -j{args.jobs}, compiler cache disabled')
        print(f'configure: {configure_cpu:8.1f} CPU-s  {configure_wall:7.1f} s wall')
        print(f'build:     {build_cpu:8.1f} CPU-s  {build_wall:7.1f} s wall')
        print(f'CPU seconds (user + system) per 1,000 lines of C++: {cpu / (lines / 1000.0):.1f}')
        report_slowest(build, cpu_log=cpu_log)
        if args.keep:
            print(f'kept: {tree}')
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
