#!/usr/bin/env python3
"""Fails when a C++ snippet of a guide does not compile against the tree's headers.

Usage: snippets.py GUIDE WORK_DIR COMPILER [FLAG...]. Every ```cpp block of GUIDE (a Markdown file) is code a reader
may type in as printed; a block the guide shows for reading only takes another tag (```text). The ```cpp blocks
under one heading are one group: they are written, in order, into one header of WORK_DIR, each behind a #line
that names its first line in the guide, and a file that includes the header is compiled once with COMPILER
FLAG... -fsyntax-only (a header, so that a block may be a header as printed, #pragma once and all). So a block may
use what an earlier block of its section declared (a section's first block declares the placeholder names the
later ones use), and the compiler's messages name the guide's lines.
"""
import os
import re
import subprocess
import sys

HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*$')
FENCE = re.compile(r'^(\s*)(`{3,}|~{3,})\s*([^`\s]*)')


def groups(lines):
    """The guide's ```cpp blocks by heading: [(heading, [(first line number, text)])], in the guide's order."""
    found = []
    heading = '(top)'
    fence = None  # the open fence's marker and whether its block is C++
    block_start, block = 0, []
    for number, line in enumerate(lines, 1):
        if fence is None:
            m = FENCE.match(line)
            if m:
                fence = (m.group(2), m.group(3) == 'cpp')
                block_start, block = number + 1, []
                continue
            h = HEADING.match(line)
            if h:
                heading = h.group(2)
            continue
        if line.strip().startswith(fence[0]) and not line.strip().strip(fence[0][0]):
            if fence[1]:
                if not found or found[-1][0] != heading:
                    found.append((heading, []))
                found[-1][1].append((block_start, ''.join(block)))
            fence = None
            continue
        block.append(line)
    return found


def slug(text):
    return re.sub(r'[^a-z0-9]+', '-', text.lower()).strip('-')[:40] or 'section'


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    guide, work, compiler, flags = os.path.abspath(argv[1]), argv[2], argv[3], argv[4:]
    with open(guide, encoding='utf-8') as f:
        found = groups(f.readlines())
    os.makedirs(work, exist_ok=True)
    failed = 0
    for index, (heading, blocks) in enumerate(found, 1):
        name = f'snippets-{index:02d}-{slug(heading)}'
        with open(os.path.join(work, name + '.h'), 'w', encoding='utf-8') as f:
            for start, text in blocks:
                f.write(f'#line {start} "{guide}"\n{text}')
        source = os.path.join(work, name + '.cpp')
        with open(source, 'w', encoding='utf-8') as f:
            f.write(f'#include "{name}.h"\n')
        result = subprocess.run([compiler, *flags, '-fsyntax-only', '-x', 'c++', source], capture_output=True,
                                text=True)
        lines = ', '.join(str(start) for start, _ in blocks)
        if result.returncode != 0:
            failed += 1
            print(f'{guide}:{blocks[0][0]}: the snippets of "{heading}" (lines {lines}) do not compile:\n'
                  f'{result.stdout}{result.stderr}')
        else:
            print(f'"{heading}": {len(blocks)} snippet(s) compile (lines {lines})')
    blocks = sum(len(b) for _, b in found)
    print(f'{blocks} snippets in {len(found)} sections, {failed} sections that do not compile')
    return 1 if failed or not found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
