#!/usr/bin/env python3
"""CPU seconds of each test case of a build tree.

CTest reports wall time only, which depends on what else the machine runs. This runs the cases CTest lists, J at a
time, each in a cgroup of its own under the cgroup-v1 cpuacct hierarchy (so every process a case starts is counted:
activated servers, processes run as other accounts, forked loops), reads the group's CPU time when the case ends,
kills what is left in it, and prints the cases by CPU seconds with their wall time and the total. Needs root.

    bench/testcpu.py [BUILD_DIR] [-j J] [-L LABEL] [-R REGEX] [--json OUT.json] [--top N]
    bench/testcpu.py --compare A.json B.json [--top N]     the cases whose CPU grew most from A to B

Each case gets the environment `make test-main` gives it (OMP_THREAD_LIMIT=1, its ENVIRONMENT property) and its
TIMEOUT property, or --timeout (600 s) as ctest's. Cases marked RUN_SERIAL run alone, after the others. For the
ThreadSanitizer tree: TSAN_OPTIONS=atexit_sleep_ms=0 bench/testcpu.py build-tsan -L '^(qzbase_tests|...)$'.
"""
import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

CGROOT = '/sys/fs/cgroup/cpuacct'
WRAPPER = 'echo $$ > "$0" && exec "$@"'  # joins the group before the case's program starts


def list_cases(build, labels, regex):
    command = ['ctest', '--show-only=json-v1'] + sum((['-L', l] for l in labels), []) + (['-R', regex] if regex else [])
    listed = json.loads(subprocess.run(command, cwd=build, check=True, capture_output=True, text=True).stdout)
    cases = []
    for test in listed['tests']:
        if 'command' not in test:
            continue  # a case CTest lists without a command is one it would not run
        props = {p['name']: p['value'] for p in test.get('properties', [])}
        cases.append({'name': test['name'], 'command': test['command'], 'props': props})
    return cases


def kill_group(group, child):
    """Kills every process still in the group until it is empty, then removes it."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(os.path.join(group, 'cgroup.procs')) as f:
            pids = [int(p) for p in f.read().split()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    child.wait()
    for _ in range(100):
        try:
            os.rmdir(group)
            return
        except OSError:
            time.sleep(0.05)
    print(f'warning: cgroup {group} could not be removed', file=sys.stderr)


def run_case(case, tag, default_timeout, log_dir):
    props = case['props']
    group = os.path.join(CGROOT, f'testcpu-{os.getpid()}-{tag}')
    os.mkdir(group)
    env = dict(os.environ, OMP_THREAD_LIMIT='1')
    env.update(e.split('=', 1) for e in props.get('ENVIRONMENT', []))
    timeout = props.get('TIMEOUT') or default_timeout
    status = 'passed'
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        child = subprocess.Popen(['sh', '-c', WRAPPER, os.path.join(group, 'cgroup.procs')] + case['command'],
                                 cwd=props.get('WORKING_DIRECTORY'), env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            rc = child.wait(timeout)
        except subprocess.TimeoutExpired:
            rc, status = None, 'timeout'
        wall = time.monotonic() - start
        with open(os.path.join(group, 'cpuacct.usage')) as f:
            cpu = int(f.read()) / 1e9
        kill_group(group, child)
        out.seek(0)
        text = out.read().decode(errors='replace')
    skip = props.get('SKIP_REGULAR_EXPRESSION', [])
    if rc is not None:
        if any(re.search(s, text) for s in skip) or rc == props.get('SKIP_RETURN_CODE'):
            status = 'skipped'
        elif (rc != 0) != bool(props.get('WILL_FAIL')):
            status = 'failed'
    if status in ('failed', 'timeout') and log_dir:
        with open(os.path.join(log_dir, case['name'].replace('/', '_') + '.log'), 'w') as f:
            f.write(text)
    return {'cpu': round(cpu, 3), 'wall': round(wall, 3), 'status': status,
            'labels': props.get('LABELS', [])}


def measure(args):
    build = os.path.abspath(args.build)
    cases = list_cases(build, args.label, args.regex)
    cost = {}  # the longest first, as ctest orders them, from its record of the last run
    cost_file = os.path.join(build, 'Testing', 'Temporary', 'CTestCostData.txt')
    if os.path.exists(cost_file):
        for line in open(cost_file):
            fields = line.split()
            if len(fields) == 3:
                cost[fields[0]] = float(fields[2])
    cases.sort(key=lambda c: -cost.get(c['name'], 1e9))
    results, lock, done = {}, threading.Lock(), [0]

    def one(index_case):
        index, case = index_case
        result = run_case(case, index, args.timeout, args.logs)
        with lock:
            results[case['name']] = result
            done[0] += 1
            if result['status'] in ('failed', 'timeout') or args.verbose:
                print(f'[{done[0]}/{len(cases)}] {result["status"]:8s} {result["cpu"]:8.1f} CPU-s '
                      f'{result["wall"]:7.1f} s  {case["name"]}', file=sys.stderr, flush=True)

    start = time.monotonic()
    parallel = [(i, c) for i, c in enumerate(cases) if not c['props'].get('RUN_SERIAL')]
    serial = [(i, c) for i, c in enumerate(cases) if c['props'].get('RUN_SERIAL')]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(one, parallel))
    for item in serial:
        one(item)
    wall = time.monotonic() - start
    ranked = sorted(results.items(), key=lambda kv: -kv[1]['cpu'])
    print(f'{"CPU-s":>9s} {"wall-s":>8s}  status   case')
    for name, r in ranked[:args.top]:
        print(f'{r["cpu"]:9.1f} {r["wall"]:8.1f}  {r["status"]:8s} {name}')
    total = sum(r['cpu'] for r in results.values())
    counts = {s: sum(r['status'] == s for r in results.values()) for s in ('passed', 'skipped', 'failed', 'timeout')}
    print(f'total: {total:.1f} CPU-s over {len(results)} cases, {wall:.1f} s wall at -j {args.jobs}; ' +
          ', '.join(f'{n} {s}' for s, n in counts.items()))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'build': build, 'jobs': args.jobs, 'wall': round(wall, 1), 'cases': results}, f, indent=1)
    return 1 if counts['failed'] or counts['timeout'] else 0


def compare(args):
    a, b = (json.load(open(p))['cases'] for p in args.compare)
    both = [(b[n]['cpu'] - a[n]['cpu'], n) for n in a.keys() & b.keys()]
    print(f'{"growth":>8s} {"A CPU-s":>8s} {"B CPU-s":>8s}  case')
    for growth, name in sorted(both, reverse=True)[:args.top]:
        print(f'{growth:8.1f} {a[name]["cpu"]:8.1f} {b[name]["cpu"]:8.1f}  {name}')
    for title, only, other in (('only in A', a, b), ('only in B', b, a)):
        names = sorted((n for n in only if n not in other), key=lambda n: -only[n]['cpu'])
        print(f'{title}: {len(names)} cases, {sum(only[n]["cpu"] for n in names):.1f} CPU-s')
        for name in names[:args.top]:
            print(f'{only[name]["cpu"]:8.1f}  {name}')
    by_label = {}
    for side, cases in ((0, a), (1, b)):
        for r in cases.values():
            for label in r['labels'][:1]:
                by_label.setdefault(label, [0.0, 0.0])[side] += r['cpu']
    print('test programs by growth:')
    for label, (ca, cb) in sorted(by_label.items(), key=lambda kv: kv[1][0] - kv[1][1])[:args.top]:
        print(f'{cb - ca:8.1f} {ca:8.1f} {cb:8.1f}  {label}')
    ta, tb = (sum(r['cpu'] for r in c.values()) for c in (a, b))
    print(f'total: A {ta:.1f} CPU-s, B {tb:.1f} CPU-s, B/A {tb / ta:.3f}')
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', nargs='?', default='build')
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count())
    parser.add_argument('-L', '--label', action='append', default=[], help="ctest's -L (may repeat)")
    parser.add_argument('-R', '--regex', help="ctest's -R")
    parser.add_argument('--timeout', type=float, default=600, help='for a case without a TIMEOUT property')
    parser.add_argument('--json', help='write the results here')
    parser.add_argument('--logs', help='directory for the output of failed cases')
    parser.add_argument('--top', type=int, default=40)
    parser.add_argument('-v', '--verbose', action='store_true', help='print each case as it ends')
    parser.add_argument('--compare', nargs=2, metavar=('A.json', 'B.json'))
    args = parser.parse_args()
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
    return compare(args) if args.compare else measure(args)


if __name__ == '__main__':
    sys.exit(main())
