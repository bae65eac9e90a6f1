#!/usr/bin/env python3
"""Fails when test support includes a header of a layer above the one it serves, or serves only one family.

Usage: supportlayers.py SOURCE_DIR. The layers are those of cmake/layers.cmake. The shared test support in
testing/ serves the platform and the component framework: its headers and sources include headers of the
platform, testing/ itself, the interfaces (idl/) and common/, never a family's. A family's test support (the
family's testing/ folder: halvora/testing/, transvyn/testing/, glowpin/testing/, tools/testing/) includes its own
family's headers and those of the layers below, never a peer family's. A quoted include is resolved by its path
from an include/ folder; one that names no header of the tree (a system or generated header) is not this check's
business.

Nor does testing/ hold what only one family uses: a header of testing/ whose includers are all the code of one
family and of the layers above it (a tools/ test, a benchmark) belongs in that family's testing/, and so does a
source of testing/doubles/ whose header (the testing/ header of its own name, else every testing/ header it
includes) is such a header. An includer inside testing/ counts as the family its own header or source belongs
to, so a header used only by headers that belong in one family belongs there too; any other part of testing/,
or a folder that is no layer, keeps a header shared. A header nothing includes is not this check's business.
"""
import os
import re
import sys

import sourcetree

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
LAYER = re.compile(r'^set\(QZ_LAYER_(\w+) (\d+)\)', re.MULTILINE)
SHARED_REACH = 'common'  # the highest layer the shared test support in testing/ serves


def walk(root):
    return sourcetree.walk(root)


def main(argv):
    root = argv[1]
    layers = {name: int(n) for name, n in LAYER.findall(open(os.path.join(root, 'cmake', 'layers.cmake')).read())}
    headers = {}
    for path in walk(root):
        parts = path.split('/')
        if 'include' in parts[:-1] and path.endswith(('.h', '.inc')):
            at = len(parts) - 1 - parts[::-1].index('include')
            headers.setdefault('/'.join(parts[at + 1:]), set()).add(parts[0])
    failed = False
    for path in walk(root):
        parts = path.split('/')
        if not path.endswith(('.h', '.cpp', '.inc')):
            continue
        if parts[0] == 'testing':
            own, reach = 'testing', layers[SHARED_REACH]
        elif len(parts) > 2 and parts[1] == 'testing' and parts[0] in layers:
            own, reach = parts[0], layers[parts[0]] - 1
        else:
            continue
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for m in INCLUDE.finditer(text):
            for top in sorted(headers.get(m.group(1), ())):
                if top == own or top not in layers or layers[top] <= reach:
                    continue
                failed = True
                line = text.count('\n', 0, m.start()) + 1
                print(f'{path}:{line}: includes "{m.group(1)}" of {top}/, above what {own}\'s test support may '
                      f'reach; move the helper to {top}/testing/ or lower what it needs')
    failed = one_family(root, layers, headers) or failed
    return 1 if failed else 0


def one_family(root, layers, headers):
    """The parts of testing/ that only one family and the layers above it use; True when there is one."""
    shared = {h for h, tops in headers.items() if 'testing' in tops}
    parts = [p for p in walk(root) if p.startswith(('testing/include/', 'testing/doubles/'))
             and p.endswith(('.h', '.inc', '.cpp'))]
    own = {}  # a part of testing/ -> the shared header it is used through (its own path, or a double's header)
    for path in parts:
        if '/include/' in path:
            own[path] = [path.split('/include/', 1)[1]]
    uses = {}  # a shared header -> the files that include it
    for path in walk(root):
        if not path.endswith(('.h', '.cpp', '.inc')):
            continue
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        named = sorted({m for m in INCLUDE.findall(text) if m in shared})
        for header in named:
            uses.setdefault(header, set()).add(path)
        if path.startswith('testing/doubles/') and path in parts:
            stem = os.path.splitext(os.path.basename(path))[0]
            own[path] = [h for h in named if os.path.splitext(os.path.basename(h))[0] == stem] or named
    home = {}  # a part of testing/ -> the family it belongs to, when one

    def owner(path):
        top = path.split('/')[0]
        if top == 'testing':
            return home.get(path, 'testing')
        return top if top in layers else 'testing'

    def family(header):
        # A double is not a user of the header it defines.
        tops = {owner(p) for p in uses.get(header, ()) if header not in own.get(p, ())}
        if not tops:
            return None
        low = min(layers.get(t, 0) for t in tops)
        at = sorted(t for t in tops if layers.get(t, 0) == low)
        return at[0] if len(at) == 1 and low > layers[SHARED_REACH] else None

    changed = True
    while changed:  # a header only such headers use belongs where they do: until nothing moves
        changed = False
        for path in parts:
            found = {family(h) for h in own.get(path, ())}
            to = found.pop() if len(found) == 1 else None
            if to and home.get(path) != to:
                home[path] = to
                changed = True
    for path in sorted(home):
        print(f'{path}:1: used only by {home[path]}/ and the layers above it; move it to {home[path]}/testing/')
    return bool(home)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
