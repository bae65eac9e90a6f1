#!/usr/bin/env python3
"""Fails when code opens a top-level namespace outside its home (CONTRIBUTING.md, "Names").

Production code opens none but qz; the shared test support (testing/) and a family's (<family>/testing/, such
as halvora/testing/) none but qz::testing (and namespaces inside it).

Usage: namespaces.py SOURCE_DIR [FILE...]. Without files it reads every C++ source and header below SOURCE_DIR
but the tests' own (bench/, and every tests/, scenario/ or fuzz/ folder) and the build trees.
"""
import os
import re
import sys

import sourcetree

SUFFIXES = ('.h', '.hpp', '.inc', '.cpp', '.cc', '.c')
TEST_FOLDERS = {'tests', 'scenario', 'fuzz'}
TOP_TEST_FOLDERS = {'bench'}
TEST_SUPPORT = 'testing'

# What the scan steps over whole: literals (raw ones too) and comments, so that no brace or word in them counts.
SKIP = re.compile(r'''(?:u8|u|U|L)?R"(?P<d>[^(\s]*)\((?:.|\n)*?\)(?P=d)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"'''
                  r'''|(?<![A-Za-z0-9_])(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+'|//[^\n]*|/\*(?:.|\n)*?\*/''')
TOKEN = re.compile(r'\b(?:inline\s+)?namespace\s+(?P<name>[A-Za-z_][A-Za-z0-9_:]*)?\s*(?P<open>\{)?|[{}]')


def home(path):
    """The namespace a file's top-level namespaces must be, or lie inside."""
    parts = path.split(os.sep)
    return 'qz::testing' if parts[0] == TEST_SUPPORT or (len(parts) > 2 and parts[1] == TEST_SUPPORT) else 'qz'


def top_level_namespaces(text, allowed='qz'):
    """Yields (line, name) for each named namespace opened outside every brace, neither ALLOWED nor inside it."""
    code = SKIP.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
    depth = 0
    for m in TOKEN.finditer(code):
        token = m.group(0)
        if token == '{':
            depth += 1
        elif token == '}':
            depth = max(depth - 1, 0)
        elif m.group('open'):
            name = m.group('name')
            if depth == 0 and name and name != allowed and not name.startswith(allowed + '::'):
                yield code.count('\n', 0, m.start()) + 1, name
            depth += 1


def production_files(root):
    def test_folder(relative, name):
        return name in TEST_FOLDERS or (relative == '.' and name in TOP_TEST_FOLDERS)
    for relative in sourcetree.walk(root, SUFFIXES, test_folder):
        if not relative.endswith('_test.cpp'):
            yield os.path.join(root, relative)


def main(argv):
    root = argv[1]
    files = argv[2:] or list(production_files(root))
    found = []
    for path in files:
        relative = os.path.relpath(path, root)
        with open(path, encoding='utf-8', errors='replace') as f:
            found += [(relative, line, name) for line, name in top_level_namespaces(f.read(), home(relative))]
    for path, line, name in found:
        print(f'{path}:{line}: namespace {name} at the top level: put it under {home(path)}:: '
              f'(CONTRIBUTING.md, "Names")')
    print(f'{len(files)} files read, {len(found)} top-level namespaces outside their home')
    return 1 if found or not files else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
