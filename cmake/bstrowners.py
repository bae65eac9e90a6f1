#!/usr/bin/env python3
"""Fails when code above the platform frees a BSTR by hand (CONTRIBUTING.md, "BSTR ownership").

Usage: bstrowners.py SOURCE_DIR. Every C++ source and header below SOURCE_DIR but platform/ (whose com/ owns
the strings and whose wire layer hands them across processes) and the build trees is read; a call of
SysFreeString outside comments and string literals is named. A string the code owns is a qz::Bstr, a caller's
slot is written with qz::ReplaceBstr and emptied with qz::ClearBstr.
"""
import os
import re
import sys

SUFFIXES = ('.h', '.hpp', '.inc', '.cpp', '.cc')
SKIP = re.compile(r'''(?:u8|u|U|L)?R"(?P<d>[^(\s]*)\((?:.|\n)*?\)(?P=d)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"'''
                  r'''|//[^\n]*|/\*(?:.|\n)*?\*/''')
CALL = re.compile(r'\bSysFreeString\s*\(')


def main(argv):
    root = argv[1]
    found = 0
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(('.', 'build')) and not (relative == '.' and d == 'platform'))
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            text = open(path, encoding='utf-8', errors='replace').read()
            code = SKIP.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
            for m in CALL.finditer(code):
                found += 1
                print(f'{os.path.relpath(path, root)}:{code.count(chr(10), 0, m.start()) + 1}: SysFreeString by hand: '
                      f'own the string in a qz::Bstr, or write the slot with qz::ReplaceBstr / qz::ClearBstr')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
