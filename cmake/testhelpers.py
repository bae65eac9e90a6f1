#!/usr/bin/env python3
"""Fails when a helper of the tests is written twice: in two test-support headers, in two test files, or in a test
file beside the support header that already has it.

Usage: testhelpers.py SOURCE_DIR. The test code is the test-support headers (those of testing/ and of each
family's testing/) and the tests (every source and header of a tests/ folder). A helper is a function defined at
namespace scope (inline or a template) or a static member function. Two headers hold one helper when a function
of the same name and parameter types is defined in both. A test source holds a copy when a function of its own
is another file's written out again: the same name, return type, parameter types and body, read without spacing,
comments, the parameters' names and namespaces. Not helpers: a class object's creation function (IUnknown*,
REFIID, void**), which every class serving one has by its own right, a parameterless static member that hands out
a reference (a class's own instance: Get, State), a program's main and a fixture's suite hooks (SetUpTestSuite,
TearDownTestSuite). Parameter types compare without their
namespaces (const qz::testing::Item& and const Item& are one type). A helper two folders need lives once, in the
test support both may include (testing/include/testing/, or a family's include/<family>/testing/ when only that
family and the layers above it need it); one that a test and its neighbours share, in a header of their tests/.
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
OWN = {'main', 'SetUpTestSuite', 'TearDownTestSuite'}  # a program's entry, a fixture's hooks
CREATOR = ('IUnknown*', 'REFIID', 'void**')
NAMESPACES = re.compile(r'(?<![\w:])(?:\w+::)+(?=\w)')
SPECIFIERS = re.compile(r'\b(?:inline|static|constexpr)\b|\[\[nodiscard\]\]')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
TEXT = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')


def test_files(root):
    """(path, is a test's own file) over the test-support headers and the tests' sources and headers."""
    for path in sourcetree.walk(root, ('.h', '.cpp')):
        parts = path.split('/')[:-1] or ['.']
        if 'tests' in parts:
            yield path, True
        elif path.endswith('.h') and (parts[0] == 'testing' or parts[1:2] == ['testing']):
            yield path, False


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
    """The parameters' types and names."""
    types, names = [], []
    for parameter in split_top(text):
        parameter = re.sub(r'\s+', ' ', parameter.split('=')[0]).strip()
        m = re.match(r'^(.*?[\w>\*&\]])\s*\b(\w+)$', parameter)
        if m and m.group(1).strip() not in ('const', 'unsigned', 'signed', 'long', 'short'):
            parameter = m.group(1)
            names.append(m.group(2))
        parameter = NAMESPACES.sub('', parameter)
        types.append(parameter.replace(' *', '*').replace(' &', '&'))
    return tuple(types), names


def body_end(text, start):
    """The end of the body whose opening brace is at start: string and character literals and comments skipped."""
    depth, at = 0, start
    while at < len(text):
        c = text[at]
        if c in '"\'' or text.startswith(('//', '/*'), at):
            m = (TEXT if c in '"\'' else COMMENT).match(text, at)
            if m:
                at = m.end()
                continue
        depth += c == '{'
        depth -= c == '}'
        at += 1
        if depth == 0:
            break
    return at


def fingerprint(returns, names, body):
    """The definition read without spacing, comments, the parameters' names and namespaces."""
    returns = SPECIFIERS.sub(' ', returns)
    body = COMMENT.sub(' ', body)
    for i, name in enumerate(names):
        body = re.sub(rf'\b{name}\b', f'@{i}', body)
    return re.sub(r'\s+', '', NAMESPACES.sub('', returns)) + re.sub(r'\s+', '', NAMESPACES.sub('', body))


class Place:
    """Where a helper is defined; its line and fingerprint are read only when another file defines one of its
    name and parameter types."""

    def __init__(self, path, own, text, at, returns, names, body_at):
        self.path, self.own = path, own
        self._text, self._at, self._returns, self._names, self._body_at = text, at, returns, names, body_at
        self._fingerprint = None

    @property
    def line(self):
        return self._text.count('\n', 0, self._at) + 1

    @property
    def fingerprint(self):
        if self._fingerprint is None:
            body = self._text[self._body_at:body_end(self._text, self._body_at)]
            self._fingerprint = fingerprint(self._returns, self._names, body)
        return self._fingerprint


def helpers(root):
    """(name, parameter types) -> [Place, ...] over the test code."""
    found = {}
    for path, own in test_files(root):
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for m in DEFINITION.finditer(text):
            specifiers, name = m.group(1) or '', m.group(2)
            indented = m.group(0)[:1] in ' \t'
            if name in KEYWORDS or name in OWN or (indented and 'static' not in specifiers):
                continue  # a statement, or a member function of an object
            types, names = parameter_types(m.group(3))
            returns = m.group(0)[:m.start(2) - m.start()]
            if types == CREATOR or (indented and not types and returns.rstrip().endswith('&')):
                continue
            found.setdefault((name, types), []).append(Place(path, own, text, m.start(), returns, names, m.end() - 1))
    return found


def findings(places):
    """(place, what it repeats) for the places of one name and parameter types that write one helper twice."""
    if len({p.path for p in places}) < 2:
        return []
    headers = [p for p in places if p.path.endswith('.h')]
    if len({p.path for p in headers}) < 2:
        headers = []
    found = []
    for place in places:
        copies = [p for p in places if p.path != place.path and p.fingerprint == place.fingerprint]
        support = [p for p in copies if not p.own]
        if place.own and support:
            found.append((place, f'copies the one of {support[0].path}:{support[0].line}; include that header and '
                                 f'use it'))
        elif copies or place in headers:
            files = sorted({p.path for p in copies + (headers if place in headers else [])} - {place.path})
            found.append((place, f'is written again in {", ".join(files)}; keep one, in the support every user '
                                 f'may include'))
    return found


def main(argv):
    failed = False
    for (name, types), places in sorted(helpers(argv[1]).items()):
        for place, what in findings(places):
            failed = True
            print(f'{place.path}:{place.line}: {name}({", ".join(types)}) {what}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
