#!/usr/bin/env python3
"""The project's benchmarks beside their peers.

Every benchmark program of a build tree (the list the build writes to benchmarks.txt) runs with
--benchmark_format=json, several rounds, the programs in alternating order (forwards, then backwards), and the
benchmarks inside a program interleaved at random. A benchmark `BM_X` is paired with its peer, what a user
would pick instead, named `BM_X_Peer` in the same program; a second peer of the same thing adds a label
(`BM_X_PeerFutex`). Arguments carry over: `BM_X_Peer/64` is the peer of `BM_X/64`.

For each pair the runner prints the ratio project time / peer time (real time per iteration), its median over
the rounds with the smallest and largest, and the two median times:

    BM_X / BM_X_Peer  ratio 1.23 [1.10, 1.40]  project 12.3 us  peer 10.0 us  (3 rounds)

Below 1 the project is the faster. A benchmark without a peer whose yardstick is a goal of its own reports it
in counters (GOAL_COUNTERS: the whole channel's real-time factor and its share of the memory-bound floor); their
median over the rounds, with the smallest and largest, is printed after the program's pairs:

    BM_Y  x_realtime 230 [218, 242]  of_floor 0.53 [0.53, 0.55]  (3 rounds)

A pair whose benchmarks count the items they stored a second (RATE_COUNTERS: stored_per_s) prints their
medians after the times:

    BM_Z / BM_Z_Peer  ratio 1.50 [1.40, 1.60]  project 3 ms  peer 2 ms  (3 rounds)  stored/s 2.7e+06 vs 4e+06

The other benchmarks without a peer are listed after all programs.

A program that exits with an error or prints no report, and a benchmark that reports an error (SkipWithError),
fail the run: they are named after the ratios, and the runner exits with status 1.

    bench/ratios.py [--build DIR] [--rounds N] [--programs REGEX] [--filter REGEX] [--min-time SECONDS]
                    [--json FILE] [--figures FILE]

The ratios also go into their section of docs/figures.md (--figures FILE names another file, --figures '' none).

Every program runs with QZ_STATE_DIR and QZ_REGISTRY pointing into a scratch directory of the runner's own
(removed afterwards), so even a program that forgot its own scratch store never touches the site's state.
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import figures

PEER = re.compile(r'^(?P<base>[^/]+?)_Peer(?P<label>[A-Za-z0-9]*)(?P<args>/.*)?$')
TO_NS = {'ns': 1.0, 'us': 1e3, 'ms': 1e6, 's': 1e9}
# Counters a benchmark without a peer measures itself against (site_bench prints how it reads them).
GOAL_COUNTERS = ('x_realtime', 'of_floor')
# Counters a pair prints beside its times: the items stored a second, project and peer.
RATE_COUNTERS = {'stored_per_s': 'stored/s'}


def programs_of(build_dir):
    """The benchmark programs the build tree lists, in the order listed."""
    listing = os.path.join(build_dir, 'benchmarks.txt')
    if not os.path.exists(listing):
        sys.exit(f'ratios.py: {listing} is missing: configure and build the tree first (make bench does both)')
    with open(listing, encoding='utf-8') as f:
        return [line.strip() for line in f if line.strip()]


def run_program(path, args, scratch):
    """({benchmark name: real ns per iteration}, {benchmark name: {goal counter: value}}, [what failed]) of one
    run of a program; the times and counters are None when the program itself failed, and every benchmark that
    reported an error is named among the failures."""
    env = dict(os.environ)
    env['QZ_STATE_DIR'] = scratch
    env['QZ_REGISTRY'] = os.path.join(scratch, 'registry.db')
    cmd = [path, '--benchmark_format=json', '--benchmark_enable_random_interleaving=true'] + args
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=scratch)
    program = os.path.basename(path)
    if proc.returncode != 0:
        sys.stderr.write(f'ratios.py: {program} exited with {proc.returncode}\n{proc.stderr[-2000:]}\n')
        return None, None, [f'{program} (exit status {proc.returncode})']
    try:
        report = json.loads(proc.stdout)
    except json.JSONDecodeError as e:
        sys.stderr.write(f'ratios.py: {program} printed no JSON report ({e})\n')
        return None, None, [f'{program} (no report)']
    times, counters, failures = {}, {}, []
    for b in report.get('benchmarks', []):
        name = b.get('run_name', b['name'])
        if b.get('error_occurred'):
            message = b.get('error_message', '')
            sys.stderr.write(f'ratios.py: {program}: {name} failed: {message}\n')
            failures.append(f'{program}:{name} ({message})' if message else f'{program}:{name}')
            continue
        if b.get('run_type', 'iteration') != 'iteration':
            continue
        times[name] = b['real_time'] * TO_NS[b.get('time_unit', 'ns')]
        goals = {c: float(b[c]) for c in GOAL_COUNTERS + tuple(RATE_COUNTERS)
                 if isinstance(b.get(c), (int, float))}
        if goals:
            counters[name] = goals
    return times, counters, failures


def pairs_of(names):
    """[(project name, peer name)] for every peer whose project benchmark ran, and the names left unpaired."""
    pairs, paired = [], set()
    for name in sorted(names):
        m = PEER.match(name)
        if not m:
            continue
        project = m.group('base') + (m.group('args') or '')
        if project in names:
            pairs.append((project, name))
            paired.update((project, name))
    return pairs, sorted(n for n in names if n not in paired)


def human(ns):
    for unit, scale in (('s', 1e9), ('ms', 1e6), ('us', 1e3)):
        if ns >= scale:
            return f'{ns / scale:.3g} {unit}'
    return f'{ns:.3g} ns'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default='build-bench', help='the (optimised) build tree; default build-bench')
    parser.add_argument('--rounds', type=int, default=3, help='rounds over all programs; default 3')
    parser.add_argument('--programs', default='', help='only the programs whose name matches this regex')
    parser.add_argument('--filter', default='', help='passed on as --benchmark_filter')
    parser.add_argument('--min-time', default='', help='passed on as --benchmark_min_time (seconds)')
    parser.add_argument('--json', default='', help='also write every round\'s times to this file')
    parser.add_argument('--figures', default=figures.DEFAULT, help='the figures file (default docs/figures.md)')
    opts = parser.parse_args()

    programs = [p for p in programs_of(opts.build) if re.search(opts.programs, os.path.basename(p))]
    if not programs:
        sys.exit('ratios.py: no benchmark program matches')
    args = []
    if opts.filter:
        args.append(f'--benchmark_filter={opts.filter}')
    if opts.min_time:
        args.append(f'--benchmark_min_time={opts.min_time}')

    rounds = {}  # program -> [times of each round]
    counted = {}  # program -> [goal counters of each round]
    failed = []
    scratch = tempfile.mkdtemp(prefix='qzratios.')
    try:
        for r in range(opts.rounds):
            order = programs if r % 2 == 0 else list(reversed(programs))
            for path in order:
                name = os.path.basename(path)
                print(f'round {r + 1}/{opts.rounds}: {name}', file=sys.stderr, flush=True)
                times, counters, failures = run_program(path, args, scratch)
                for entry in os.listdir(scratch):  # each run starts from an empty scratch directory
                    full = os.path.join(scratch, entry)
                    shutil.rmtree(full) if os.path.isdir(full) else os.remove(full)
                failed += failures
                if times is not None:
                    rounds.setdefault(name, []).append(times)
                    counted.setdefault(name, []).append(counters)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    if opts.json:
        with open(opts.json, 'w', encoding='utf-8') as f:
            json.dump(rounds, f, indent=1)

    report = figures.Tee(sys.stdout)
    with contextlib.redirect_stdout(report):
        unpaired_all = []
        for program in (os.path.basename(p) for p in programs):
            runs = rounds.get(program)
            if not runs:
                continue
            names = set().union(*runs)
            pairs, unpaired = pairs_of(names)
            lines = []
            for project, peer in pairs:
                ratios = [t[project] / t[peer] for t in runs if project in t and peer in t and t[peer] > 0]
                if not ratios:
                    continue
                p_med = statistics.median(t[project] for t in runs if project in t)
                q_med = statistics.median(t[peer] for t in runs if peer in t)
                line = (f'  {project} / {peer}  ratio {statistics.median(ratios):.2f} '
                        f'[{min(ratios):.2f}, {max(ratios):.2f}]  project {human(p_med)}  '
                        f'peer {human(q_med)}  ({len(ratios)} rounds)')
                for counter, label in RATE_COUNTERS.items():
                    mine = [c[project][counter] for c in counted.get(program, []) if counter in c.get(project, {})]
                    theirs = [c[peer][counter] for c in counted.get(program, []) if counter in c.get(peer, {})]
                    if mine and theirs:
                        line += f'  {label} {statistics.median(mine):.3g} vs {statistics.median(theirs):.3g}'
                lines.append(line)
            measured = counted.get(program, [])
            for name in unpaired:
                values = [c[name] for c in measured if name in c and any(g in c[name] for g in GOAL_COUNTERS)]
                if not values:
                    unpaired_all.append(f'{program}:{name}')
                    continue
                parts = []
                for counter in GOAL_COUNTERS:
                    v = [c[counter] for c in values if counter in c]
                    if v:
                        parts.append(f'{counter} {statistics.median(v):.3g} [{min(v):.3g}, {max(v):.3g}]')
                lines.append(f'  {name}  ' + '  '.join(parts) + f'  ({len(values)} rounds)')
            if lines:
                print(f'{program}:')
                print('\n'.join(lines))
        if unpaired_all:
            print('without a peer: ' + ', '.join(unpaired_all))
    figures.write_section(opts.figures, 'ratios', f'Benchmarks beside their peers ({opts.rounds} rounds)', report.text())
    if failed:
        print('failed: ' + ', '.join(sorted(set(failed))))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
