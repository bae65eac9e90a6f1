#!/usr/bin/env python3
"""Fails when a quoted include's first path component does not name the folder the header lives in.

Usage: includes.py SOURCE_DIR [FILE...]. Without files it reads every C++ source and header below SOURCE_DIR but
the build trees.

A header under a public include/ folder is included by a path from that folder, whose first component is one of
the names of the folders above include/: platform/base/include/base/utf.h as "base/utf.h",
halvora/common/include/halvora/pixels.h as "halvora/pixels.h", and never by a prefix that names another folder of
the tree. An include found beside the including file, or below a folder that is not an include/ folder (a
deliverable's own src/ or tests/ on its include path), spells real folders and passes; one that names no file of
the tree (a system or generated header) is not this check's business.
"""
import os
import re
import sys

import sourcetree

SUFFIXES = ('.h', '.hpp', '.inc', '.cpp', '.cc', '.c')
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)


def source_files(root):
    return sourcetree.walk(root, SUFFIXES)


def index_by_tail(files):
    """Maps every path suffix of at least two components ("base/utf.h") to the files that end with it."""
    tails = {}
    for path in files:
        parts = path.split('/')
        for start in range(len(parts) - 1):
            tails.setdefault('/'.join(parts[start:]), []).append(path)
    return tails


def misplaced(root, including, included, tails):
    """The files a prefixed include reaches under an include/ folder whose names above it lack the prefix."""
    if '/' not in included or included.startswith(('./', '../')):
        return []
    if os.path.exists(os.path.join(root, os.path.dirname(including), included)):
        return []
    prefix = included.split('/', 1)[0]
    wrong = []
    for path in tails.get(included, []):
        folders = path[:-len(included)].rstrip('/').split('/')
        if folders[-1] == 'include' and prefix not in folders[:-1]:
            wrong.append(path)
    return wrong


def main(argv):
    root = argv[1]
    every = list(source_files(root))
    tails = index_by_tail(every)
    files = [os.path.relpath(f, root) for f in argv[2:]] or every
    found = []
    for path in files:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            for target in misplaced(root, path, m.group(1), tails):
                found.append((path, text.count('\n', 0, m.start()) + 1, m.group(1), target))
    for path, line, included, target in found:
        print(f'{path}:{line}: "{included}" is {target}, whose folders above include/ are not named '
              f'"{included.split("/", 1)[0]}": include it by its own folder\'s name')
    print(f'{len(files)} files read, {len(found)} includes by a prefix that names another folder')
    return 1 if found or not files else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
