#!/usr/bin/env python3
"""Fails when code above the platform's component layer spells a query, a creation or a BSTR's release by hand
(CONTRIBUTING.md, "Queries, creation and BSTRs").

Usage: comidioms.py SOURCE_DIR. Every C++ source and header below SOURCE_DIR but the build trees is read, outside
comments and string literals. Named:
- anywhere but platform/ (whose com/ owns the strings and whose wire layer hands them across processes): a call of
  SysFreeString. A string the code owns is a qz::Bstr, a caller's slot is written with qz::ReplaceBstr and
  emptied with qz::ClearBstr.
- in production code (not tests/, testing/, bench/ or fuzz/ folders) outside platform/com/ (which builds the typed
  forms): an IID written beside a hand-made void** (a QueryInterface or CoCreateInstance naming its IID, a
  constant IID followed by reinterpret_cast<void**> or ReleaseAndGetVoidAddress()) and ComPtr's As. A query is
  p->QueryInterface(&q), a creation qz::CreateInstance(clsid, &q, ctx), any other call taking an IID and an
  out-pointer QZ_IID_PPV_ARGS(&q): the IID comes from the type of what is filled. A call forwarding a run-time
  iid and the caller's void** stays as it is; a run-time iid fills a ComPtr through ReleaseAndGetVoidAddress().
  A creation that raises the usual "Create Object" item when it fails is qz::CreateInstanceOrRaise.
"""
import os
import re
import sys

import sourcetree

SUFFIXES = ('.h', '.hpp', '.inc', '.cpp', '.cc')
SKIP = re.compile(r'''(?:u8|u|U|L)?R"(?P<d>[^(\s]*)\((?:.|\n)*?\)(?P=d)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"'''
                  r'''|'(?:\\.|[^'\\\n])+'|//[^\n]*|/\*(?:.|\n)*?\*/''')
TEST_FOLDERS = {'tests', 'testing', 'bench', 'fuzz'}
CONSTANT_IID = re.compile(r'^\s*(?:::)?(?:IID_\w+|(?:::)?(?:qz::)?IidOf\s*<|QZ_IID_PPV_ARGS\b|__uuidof\b)')

BSTR_FREE = (re.compile(r'\bSysFreeString\s*\('),
             'SysFreeString by hand: own the string in a qz::Bstr, or write the slot with qz::ReplaceBstr / '
             'qz::ClearBstr')
HAND_MADE = [
    (re.compile(r'(?:\bIID_\w+|\bIidOf\s*<[^<>()]*>\s*\(\s*\))\s*,\s*(?:reinterpret_cast\s*<\s*void\s*\*\s*\*\s*>|'
                r'\(\s*void\s*\*\s*\*\s*\)|[\w.>\-\[\]]*ReleaseAndGetVoidAddress\s*\()'),
     'an IID beside a hand-made void**: pass QZ_IID_PPV_ARGS(&q)'),
    (re.compile(r'(?:\.|->)\s*As\s*(?:<|\()'),
     'ComPtr::As in production code: query with p->QueryInterface(&q)'),
]
CALLS = re.compile(r'\b(QueryInterface|CoCreateInstance)\s*\(')
# A creation whose failure raises the usual "Create Object" item (the creation's HRESULT, default category, the
# CLSID created and an IID, thrown and nothing else) spelled out by hand, read with the strings blanked. One
# made with an outer object, another code or HRESULT, a category, another CLSID or more work is left alone.
HAND_CREATION = (
    re.compile(r'\b(\w+)\s*=\s*(?:qz::)?CreateInstance\s*\(\s*(?P<clsid>[\w:.>\[\]-]+)\s*,'
               r'(?:[^,;()]|\(\s*\))+(?:,[\w:|\s]+)?\)\s*;\s*'
               r'if\s*\(\s*FAILED\s*\(\s*\1\s*\)\s*\)\s*\{?\s*'
               r'(?:qz::)?ErrorItem\s*\(\s*\w+\s*,\s*(?:qz::)?(?:kMsgCreateObject|0xC0001004)\s*,\s*\1\s*,\s*\w*\s*\)\s*'
               r'\.Param\s*\(\s*,\s*(?P=clsid)\s*\)\s*\.Param\s*\(\s*,[^;]*?\)\s*\.Throw\s*\(\s*\)\s*;'),
    'a creation raising "Create Object" by hand: qz::CreateInstanceOrRaise(ctx, clsid, &q, step, clsctx)')


def arguments(code, start):
    """The top-level arguments of the call whose '(' is at start."""
    items, depth, current = [], 0, ''
    for c in code[start + 1:]:
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                break
            depth -= 1
        if c == ',' and depth == 0:
            items.append(current)
            current = ''
        else:
            current += c
    items.append(current)
    return items


def production(relative):
    parts = relative.split('/')
    return not TEST_FOLDERS.intersection(parts[:-1]) and parts[:2] != ['platform', 'com']


def findings(relative, code):
    line = lambda at: code.count('\n', 0, at) + 1
    if relative.split('/')[0] != 'platform':
        for m in BSTR_FREE[0].finditer(code):
            yield line(m.start()), BSTR_FREE[1]
    if not production(relative):
        return
    for pattern, why in HAND_MADE:
        for m in pattern.finditer(code):
            yield line(m.start()), why
    for m in HAND_CREATION[0].finditer(code):
        yield line(m.start()), HAND_CREATION[1]
    for m in CALLS.finditer(code):
        args = arguments(code, m.end() - 1)
        if m.group(1) == 'QueryInterface' and len(args) in (1, 2) and CONSTANT_IID.match(args[0]):
            yield line(m.start()), 'a query naming its IID: p->QueryInterface(&q)'
        elif m.group(1) == 'CoCreateInstance' and len(args) in (4, 5) and CONSTANT_IID.match(args[3]):
            yield line(m.start()), 'a creation naming its IID: qz::CreateInstance(clsid, &q, ctx)'


def main(argv):
    root = argv[1]
    found = 0
    for relative in sourcetree.walk(root, SUFFIXES):
        text = open(os.path.join(root, relative), encoding='utf-8', errors='replace').read()
        code = SKIP.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
        named = {}
        for at, why in findings(relative, code):
            named[at] = why  # a call's own finding is the last for its line
        for at, why in sorted(named.items()):
            found += 1
            print(f'{relative}:{at}: {why}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
