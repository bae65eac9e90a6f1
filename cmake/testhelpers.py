#!/usr/bin/env python3
"""Fails when a helper of the test support is written twice: a function of the same name and parameter types
defined in two test-support headers (the headers of testing/, of each family's testing/ and of every tests/
folder).

Usage: testhelpers.py SOURCE_DIR. A helper is a function defined at namespace scope (inline or a template) or a
static member function. Not helpers: a class object's creation function (IUnknown*, REFIID, void**), which every
class serving one has by its own right, and a parameterless static member that hands out a reference (a
class's own instance: Get, State). Parameter types compare without their namespaces (const qz::testing::Item&
and const Item& are one type). A helper two folders need lives once, in the test support both may include
(testing/include/testing/, or a family's include/<family>/testing/ when only that family and the layers above it
need it).
"""
import os
import re
import sys

import sourcetree

DEFINITION = re.compile(
    r'^[ \t]*(?:template\s*<[^;{}]*?>\s*)?((?:inline|static|constexpr|\[\[nodiscard\]\])\s+)*'
    r'(?:[\w:<>,\*&]+\s+)*?[\w:<>,]+[\s\*&]+(\w+)\s*\(([^(){};]*(?:\([^()]*\)[^(){};]*)*)\)\s*'
    r'(?:const\s*)?(?:noexcept\s*)?\{', re.M)
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'catch', 'operator'}
CREATOR = ('IUnknown*', 'REFIID', 'void**')


def support_headers(root):
    for path in sourcetree.walk(root, '.h'):
        parts = path.split('/')[:-1] or ['.']
        if parts[0] == 'testing' or parts[1:2] == ['testing'] or 'tests' in parts:
            yield path


def split_top(text):
    items, depth, current = [], 0, ''
    for c in text:
        depth += c in '<([' 
        depth -= c in '>)]'
        if c == ',' and depth == 0:
            items.append(current)
            current = ''
        else:
            current += c
    if current.strip():
        items.append(current)
    return items


def parameter_types(text):
    types = []
    for parameter in split_top(text):
        parameter = re.sub(r'\s+', ' ', parameter.split('=')[0]).strip()
        m = re.match(r'^(.*?[\w>\*&\]])\s*\b(\w+)$', parameter)
        if m and m.group(1).strip() not in ('const', 'unsigned', 'signed', 'long', 'short'):
            parameter = m.group(1)
        parameter = re.sub(r'(?<![\w:])(?:\w+::)+(?=\w)', '', parameter)  # a type's namespaces
        types.append(parameter.replace(' *', '*').replace(' &', '&'))
    return tuple(types)


def helpers(root):
    """(name, parameter types) -> ["path:line", ...] over every test-support header."""
    found = {}
    for path in support_headers(root):
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for m in DEFINITION.finditer(text):
            specifiers, name = m.group(1) or '', m.group(2)
            indented = m.group(0)[:1] in ' \t'
            if name in KEYWORDS or (indented and 'static' not in specifiers):
                continue  # a statement, or a member function of an object
            types = parameter_types(m.group(3))
            returns_reference = m.group(0)[:m.start(2) - m.start()].rstrip().endswith('&')
            if types == CREATOR or (indented and not types and returns_reference):
                continue
            line = text.count('\n', 0, m.start()) + 1
            found.setdefault((name, types), []).append(f'{path}:{line}')
    return found


def main(argv):
    failed = False
    for (name, types), places in sorted(helpers(argv[1]).items()):
        if len({p.split(':')[0] for p in places}) < 2:
            continue
        failed = True
        key = f'{name}({", ".join(types)})'
        for place in places:
            print(f'{place}: {key} is written in {len(places)} test-support headers; keep one, in the support '
                  f'every user may include')
    return 1 if failed else 0

if __name__ == '__main__':
    sys.exit(main(sys.argv))
