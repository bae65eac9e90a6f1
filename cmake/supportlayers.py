#!/usr/bin/env python3
"""Fails when test support includes a header of a layer above the one it serves.

Usage: supportlayers.py SOURCE_DIR. The layers are those of cmake/layers.cmake. The shared test support in
testing/ serves the platform and the component framework: its headers and sources include headers of the
platform, testing/ itself, the interfaces (idl/) and common/, never a family's. A family's test support (the
family's testing/ folder: halvora/testing/, transvyn/testing/, tools/testing/) includes its own family's headers
and those of the layers below, never a peer family's. A quoted include is resolved by its path from an include/
folder; one that names no header of the tree (a system or generated header) is not this check's business.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
LAYER = re.compile(r'^set\(QZ_LAYER_(\w+) (\d+)\)', re.MULTILINE)
SHARED_REACH = 'common'  # the highest layer the shared test support in testing/ serves


def walk(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(('.', 'build')))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(folder, name), root)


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
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
