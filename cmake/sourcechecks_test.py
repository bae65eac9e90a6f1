#!/usr/bin/env python3
"""The include-prefix, namespace, test-helper, test-support layer, component-idiom, guide-snippet and compile-alone
checks (includes.py, namespaces.py, testhelpers.py, supportlayers.py, comidioms.py, snippets.py, compile_alone.py)
on small trees with a planted fault.

Usage: sourcechecks_test.py WORK_DIR COMPILER. Each case writes its files under a fresh folder of WORK_DIR, runs
the check on it and compares the check's verdict (passed or failed, and the lines it names) with the expected one.
The snippet cases compile with COMPILER.
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The library layout every include case starts from.
TREE = {
    'platform/base/include/base/utf.h': '#pragma once\n',
    'halvora/common/include/halvora/pixels.h': '#pragma once\n',
    'halvora/common/actorframework/include/actorframework/qzactorimpl.h': '#pragma once\n',
    'halvora/qzscene/gridscene/tests/gridfixture.h': '#pragma once\n',
}

# (name, the including file and its text, expected failing lines as "path:line").
INCLUDE_CASES = [
    ('own folder names', {'halvora/qzactors/src/a.cpp':
                          '#include "base/utf.h"\n#include "halvora/pixels.h"\n'
                          '#include "actorframework/qzactorimpl.h"\n'}, []),
    # A header the tree does not hold is not this check's business.
    ('prefix of no file', {'halvora/qzactors/src/a.cpp': '#include "qzactors/qzactorimpl.h"\n'}, []),
    ('prefix naming no folder above include/', {
        'halvora/common/actorframework/include/qzactors/qzactorimpl2.h': '#pragma once\n',
        'halvora/qzactors/src/a.cpp': '#include "base/utf.h"\n\n  #  include "qzactors/qzactorimpl2.h"\n'},
     ['halvora/qzactors/src/a.cpp:3']),
    ('header included by its folder inside include/', {
        'halvora/qzgraphic/src/g.cpp': '#include "include/halvora/pixels.h"\n'}, []),
    ('real folders below a deliverable', {
        'halvora/qzscene/gridscene/tests/grid_test.cpp': '#include "gridscene/tests/gridfixture.h"\n'}, []),
    ('beside the including file', {
        'tools/x/src/main.cpp': '#include "detail/own.h"\n', 'tools/x/src/detail/own.h': '#pragma once\n',
        'tools/x/include/detail/own.h': '#pragma once\n'}, []),
    ('angle brackets and system headers',
     {'tools/x/src/main.cpp': '#include <sys/stat.h>\n#include "gtest/gtest.h"\n'}, []),
]

# (name, files, expected failing lines).
NAMESPACE_CASES = [
    ('production in qz', {'common/a/src/a.cpp': 'namespace qz {\n}\nnamespace qz::framework {\n}\n'}, []),
    ('production outside qz', {'common/a/src/a.cpp': 'namespace {\n}\nnamespace other {\n}\n'},
     ['common/a/src/a.cpp:3']),
    ('a deliverable\'s tests are their own', {'common/a/tests/a_test.cpp': 'namespace mytest {\n}\n',
                                              'common/a/src/a.cpp': 'namespace qz {\n}\n'}, []),
    ('test support in qz::testing', {'testing/include/testing/a.h':
                                     'namespace qz::testing {\nnamespace detail {\n}\n}\n'
                                     'namespace qz::testing::irdsim {\n}\n'}, []),
    ('a family\'s test support in qz::testing', {'halvora/testing/include/halvora/testing/a.h':
                                                 'namespace qz::testing {\n}\nnamespace qz {\n}\n'},
     ['halvora/testing/include/halvora/testing/a.h:3']),
    ('test support elsewhere', {'testing/include/testing/a.h': '// namespace qztest {\nnamespace qztest {\n}\n'
                                                               'namespace qz {\n}\nnamespace qz::testingx {\n}\n'},
     ['testing/include/testing/a.h:2', 'testing/include/testing/a.h:4', 'testing/include/testing/a.h:6']),
]

# (name, files, expected failing lines).
HELPER_CASES = [
    ('one home', {'testing/include/testing/a.h': 'namespace qz::testing {\ninline int Twice(int n) { return 2 * n; }\n}\n',
                  'common/x/tests/b.h': '#include "testing/a.h"\nint Use() { return Twice(2); }\n'}, []),
    ('a free helper and a static member in two headers',
     {'testing/include/testing/a.h': 'inline std::string Hex(DWORD v) {\n  return "";\n}\n',
      'halvora/y/tests/c.h': 'class C {\n  static std::string Hex(DWORD value) {\n    return "";\n  }\n};\n',
      'halvora/y/src/d.h': 'inline std::string Hex(DWORD v) { return ""; }\n'},
     ['testing/include/testing/a.h:1', 'halvora/y/tests/c.h:2']),
    ('same name, other parameters; a template; objects\' own members',
     {'testing/include/testing/a.h': 'template <class T>\nHRESULT Give(T* out, const T& v) {\n  return S_OK;\n}\n'
                                     'inline int Size(const Thing& t) { return 0; }\n',
      'common/x/tests/b.h': 'template <class T>\nHRESULT Give(T* p, const T& value) {\n  return S_OK;\n}\n'
                            'inline int Size(const Other& o) { return 1; }\n'
                            'struct S {\n  int Count() const {\n    return 0;\n  }\n};\n',
      'halvora/y/tests/c.h': 'struct T {\n  int Count() const {\n    return 1;\n  }\n};\n'},
     ['testing/include/testing/a.h:1', 'common/x/tests/b.h:1']),
    ('class objects\' creators and instance accessors are each class\'s own',
     {'testing/include/testing/a.h': 'struct A {\n  static HRESULT Create(IUnknown* outer, REFIID iid, void** ppv) {\n'
                                     '    return S_OK;\n  }\n  static A& Get() {\n    static A a;\n    return a;\n  }\n};\n',
      'common/x/tests/b.h': 'struct B {\n  static HRESULT Create(IUnknown* o, REFIID riid, void** out) {\n'
                            '    return S_OK;\n  }\n  static B& Get() {\n    static B b;\n    return b;\n  }\n};\n'}, []),
    ('a family\'s test support and a test folder', {
        'halvora/testing/include/halvora/testing/a.h': 'inline void StartEngine() {\n}\n',
        'halvora/x/tests/b.h': 'inline void StartEngine() {\n}\n'},
     ['halvora/testing/include/halvora/testing/a.h:1', 'halvora/x/tests/b.h:1']),
    ('parameter types with and without their namespaces',
     {'testing/include/testing/a.h': 'namespace qz::testing {\n'
                                     'inline std::vector<std::u16string> Steps(const ItemRecord& r) {\n'
                                     '  return {};\n}\n}\n',
      'halvora/y/tests/c.h': 'struct F {\n'
                             '  static std::vector<std::u16string> Steps(const qz::testing::ItemRecord& item) {\n'
                             '    return {};\n  }\n};\n'},
     ['testing/include/testing/a.h:2', 'halvora/y/tests/c.h:2']),
    ('a helper copied into two tests, spaced, named and commented otherwise',
     {'common/x/tests/a_test.cpp': 'namespace {\nstd::string Hex(const char* text) {\n  return text;  // as is\n}\n}\n',
      'halvora/y/tests/b_test.cpp': 'namespace {\n\nstd::string  Hex(const char* t)\n{\n  return t;\n}\n}\n',
      'halvora/y/tests/c_test.cpp': 'static std::string Hex(const char* t) { return t; }\n'},
     ['common/x/tests/a_test.cpp:2', 'halvora/y/tests/b_test.cpp:3', 'halvora/y/tests/c_test.cpp:1']),
    ('a test copying what a support header has',
     {'transvyn/testing/include/transvyn/testing/t.h': 'namespace qz::testing {\n'
                                                       'inline std::vector<uint8_t> RandomBytes(size_t n) {\n'
                                                       '  return std::vector<uint8_t>(n);\n}\n}\n',
      'transvyn/x/tests/a_test.cpp': 'namespace {\nstd::vector<uint8_t> RandomBytes(size_t size) {\n'
                                     '  return std::vector<uint8_t>(size);\n}\n}\n'},
     ['transvyn/testing/include/transvyn/testing/t.h:2', 'transvyn/x/tests/a_test.cpp:2']),
    # Two tests' helpers of one name and parameter types doing their own work; a test's own helper beside a
    # support header's of that name; each program's main and each fixture's suite hook.
    ('same name and parameters, other work',
     {'halvora/testing/include/halvora/testing/p.h': 'inline DWORD& Pixel(IQZGraphic* s, LONG x, LONG y) {\n'
                                                     '  return Bits(s)[y * Width(s) + x];\n}\n',
      'halvora/x/tests/a_test.cpp': 'DWORD Pixel(IQZGraphic* g, LONG x, LONG y) {\n  return Read(g, x, y);\n}\n'
                                    'ComPtr<IQZActor> Make() {\n  return New<IQZActor>("{\\"}");\n}\n'
                                    'int main(int argc, char** argv) {\n  return 0;\n}\n'
                                    'class F : public ::testing::Test {\n protected:\n'
                                    '  static void SetUpTestSuite() { Register("QZLogger"); }\n};\n',
      'halvora/y/tests/b_test.cpp': 'ComPtr<IQZActor> Make() {\n  return New<IQZActor>("{}");\n}\n'
                                    'int main(int argc, char** argv) {\n  return 0;\n}\n'
                                    'class G : public ::testing::Test {\n protected:\n'
                                    '  static void SetUpTestSuite() { Register("QZLogger"); }\n};\n'}, []),
    ('a list of repeats to keep excuses none',
     {'cmake/testhelpers-known.txt': 'Twice(int)\n',
      'testing/include/testing/a.h': 'inline int Twice(int n) { return 2 * n; }\n',
      'common/x/tests/b.h': 'inline int Twice(int n) { return n + n; }\n'},
     ['testing/include/testing/a.h:1', 'common/x/tests/b.h:1']),
]

# The layers and headers every test-support layer case starts from.
LAYER_TREE = {
    'cmake/layers.cmake': 'set(QZ_LAYER_platform 0)\nset(QZ_LAYER_testing 0)\nset(QZ_LAYER_idl 1)\n'
                          'set(QZ_LAYER_common 2)\nset(QZ_LAYER_halvora 3)\nset(QZ_LAYER_transvyn 3)\n'
                          'set(QZ_LAYER_tools 4)\nset(QZ_LAYER_bench 5)\n',
    'platform/base/include/base/utf.h': '#pragma once\n',
    'idl/include/idl/halvora.h': '#pragma once\n',
    'common/framework/include/framework/qzerrors.h': '#pragma once\n',
    'halvora/common/actorframework/include/actorframework/qzactorimpl.h': '#pragma once\n',
    'transvyn/qzfilebeamcast/include/qzfilebeamcast/qzfilereceiver.h': '#pragma once\n',
    'halvora/testing/include/halvora/testing/scene.h': '#pragma once\n',
}

# (name, files, expected failing lines).
SUPPORT_LAYER_CASES = [
    ('each part within its layer', {
        'testing/include/testing/a.h': '#include "base/utf.h"\n#include "idl/halvora.h"\n#include "framework/qzerrors.h"\n'
                                       '#include <gtest/gtest.h>\n#include "generated.h"\n',
        'halvora/testing/include/halvora/testing/b.h': '#include "actorframework/qzactorimpl.h"\n#include "testing/a.h"\n',
        'tools/testing/include/tools/testing/c.h': '#include "halvora/testing/scene.h"\n'
                                                   '#include "qzfilebeamcast/qzfilereceiver.h"\n',
        'halvora/qzactors/tests/d_test.cpp': '#include "qzfilebeamcast/qzfilereceiver.h"\n',
        'common/framework/tests/e_test.cpp': '#include "testing/a.h"\n'}, []),
    ('shared support reaching a family, a family reaching its peer', {
        'testing/include/testing/a.h': '#include "base/utf.h"\n#include "actorframework/qzactorimpl.h"\n',
        'testing/doubles/a.cpp': '#include "halvora/testing/scene.h"\n',
        'halvora/testing/include/halvora/testing/b.h': '#include "qzfilebeamcast/qzfilereceiver.h"\n'},
     ['testing/include/testing/a.h:2', 'testing/doubles/a.cpp:1', 'halvora/testing/include/halvora/testing/b.h:1']),
    # One family's and the layers above: a tools/ test, a benchmark; a header only such a header includes; the
    # double of such a header, though it includes a shared one too; a header only that double includes.
    ('parts of testing/ that one family uses', {
        'testing/include/testing/grid.h': '#include "testing/cell.h"\n',
        'testing/include/testing/cell.h': '#pragma once\n',
        'testing/include/testing/shared.h': '#pragma once\n',
        'testing/include/testing/gridbase.h': '#pragma once\n',
        'testing/doubles/grid.cpp': '#include "testing/grid.h"\n#include "testing/shared.h"\n'
                                    '#include "testing/gridbase.h"\n',
        'halvora/qzactors/tests/a_test.cpp': '#include "testing/grid.h"\n',
        'tools/qzreg/tests/b_test.cpp': '#include "testing/grid.h"\n',
        'bench/c_bench.cpp': '#include "testing/grid.h"\n',
        'common/framework/tests/d_test.cpp': '#include "testing/shared.h"\n'},
     ['testing/include/testing/grid.h:1', 'testing/include/testing/cell.h:1', 'testing/doubles/grid.cpp:1',
      'testing/include/testing/gridbase.h:1']),
    # Two peer families; a family and the platform; a family and testing/'s own programs; nobody, or only its
    # own double; a header included by a shared one; a double of a shared header.
    ('parts of testing/ that stay shared', {
        'testing/include/testing/peers.h': '#include "testing/via.h"\n',
        'testing/include/testing/via.h': '#pragma once\n',
        'testing/include/testing/low.h': '#pragma once\n',
        'testing/include/testing/sim.h': '#pragma once\n',
        'testing/include/testing/unused.h': '#pragma once\n',
        'testing/doubles/peers.cpp': '#include "testing/peers.h"\n',
        'testing/include/testing/lonely.h': '#pragma once\n',
        'testing/doubles/lonely.cpp': '#include "testing/lonely.h"\n',
        'testing/src/sim.cpp': '#include "testing/sim.h"\n',
        'halvora/qzactors/tests/a_test.cpp': '#include "testing/peers.h"\n#include "testing/via.h"\n'
                                             '#include "testing/low.h"\n#include "testing/sim.h"\n',
        'transvyn/qzcmd1/tests/b_test.cpp': '#include "testing/peers.h"\n',
        'platform/base/tests/c_test.cpp': '#include "testing/low.h"\n'}, []),
]

# (name, files, expected failing lines).
IDIOM_CASES = [
    ('owners and slots', {'halvora/a/src/a.cpp': '// frees it (SysFreeString) once\nqz::ClearBstr(&r.bstrName);\n'
                                                  'const char* t = "SysFreeString(x)";\n',
                          'platform/com/src/bstr.cpp': 'void Bstr::Reset() { SysFreeString(b_); }\n'}, []),
    ('a hand free above the platform', {'halvora/a/src/a.cpp': 'int a;\n  SysFreeString (name);\n',
                                        'testing/include/testing/b.h': '/* a\n */ SysFreeString(*out);\n'},
     ['halvora/a/src/a.cpp:2', 'testing/include/testing/b.h:2']),
    ('typed forms, run-time iids, other void** and test code', {
        'common/a/src/a.cpp': 'hr = p->QueryInterface(&q);\nhr = outer->QueryInterface(riid, ppv);\n'
                              'hr = qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER);\n'
                              'hr = CoCreateInstance(clsid, outer, ctx, riid, ppv);\n'
                              'hr = CoGetClassObject(clsid, ctx, nullptr, QZ_IID_PPV_ARGS(&factory));\n'
                              'hr = inner->QueryInterface(iid, unknown.ReleaseAndGetVoidAddress());\n'
                              'SafeArrayAccessData(array, reinterpret_cast<void**>(&data));\n'
                              '// was p->QueryInterface(IID_IQZActor, actor.ReleaseAndGetVoidAddress())\n'
                              'Log("QueryInterface(IID_IQZActor, x.As(&y))");\n',
        'halvora/b/tests/b_test.cpp': 'p->QueryInterface(IID_IQZActor, a.ReleaseAndGetVoidAddress());\nq.As(&r);\n',
        'platform/com/include/com/unknown.h': 'return p_->QueryInterface(IidOf<Q>(), out->ReleaseAndGetVoidAddress());\n'}, []),
    ('an IID beside a hand-made void**, and As', {
        'halvora/a/src/a.cpp': 'hr = p->QueryInterface(IID_IQZActor,\n    actor.ReleaseAndGetVoidAddress());\n'
                               'hr = CoCreateInstance(CLSID_QZScene, nullptr, CLSCTX_INPROC_SERVER, IID_IQZScene,\n'
                               '                      reinterpret_cast<void**>(&scene));\n'
                               'hr = r.GetInterface(IID_IQZTake, reinterpret_cast<void**>(ppTake));\n'
                               'hr = m_p.As(&other);\nauto x = m_p->Owner().As<IQZActor>();\n'
                               'hr = QueryInterface(QZ_IID_PPV_ARGS(&diagnostics));\n'
                               'hr = CoCreateInstance(CLSID_QZScene, nullptr, ctx, QZ_IID_PPV_ARGS(&scene));\n'},
     ['halvora/a/src/a.cpp:1', 'halvora/a/src/a.cpp:3', 'halvora/a/src/a.cpp:5', 'halvora/a/src/a.cpp:6',
      'halvora/a/src/a.cpp:7', 'halvora/a/src/a.cpp:8', 'halvora/a/src/a.cpp:9']),
    ('a creation raising "Create Object" by hand, and creations whose failure differs on purpose', {
        'halvora/a/src/a.cpp':
            # flagged: braces, a literal code and a run-time class, one line without braces
            'HRESULT hr = qz::CreateInstance(CLSID_QZTake, &take, CLSCTX_INPROC_SERVER);\n'
            'if (FAILED(hr)) {\n  qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"CoCreate Take")\n'
            '      .Param(u"CLSID", CLSID_QZTake)\n      .Param(u"IID", IID_IQZTake)\n      .Throw();\n}\n'
            'made = qz::CreateInstance(clsid, row.ReleaseAndGetAddressOf(), CLSCTX_ALL | CLSCTX_INPROC_HANDLER);\n'
            'if (FAILED(made)) ErrorItem(ctx, 0xC0001004, made, step).Param(u"CLSID", clsid)'
            '.Param(u"IID", qz::IidOf<I>()).Throw();\n'
            # left: aggregated, another code, another HRESULT, a category, another CLSID, logged, a null check
            'hr = qz::CreateInstance(CLSID_QZDiagnostics, &d, CLSCTX_INPROC_SERVER, GetControllingUnknown());\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"D").Param(u"CLSID", CLSID_QZDiagnostics)'
            '.Param(u"IID", IID_IUnknown).Throw();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgNewObject, hr, u"A").Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Throw();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, E_FAIL, u"A").Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Throw();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"A", 2).Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Throw();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"A").Param(u"CLSID", CLSID_B)'
            '.Param(u"IID", IID_IA).Throw();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"A").Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Log();\n'
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr) || !a) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"A").Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Throw();\n',
        'halvora/a/tests/a_test.cpp':
            'hr = qz::CreateInstance(CLSID_A, &a);\n'
            'if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"A").Param(u"CLSID", CLSID_A)'
            '.Param(u"IID", IID_IA).Throw();\n'},
     ['halvora/a/src/a.cpp:1', 'halvora/a/src/a.cpp:8']),
]

# (name, a guide, expected failing lines as "guide.md:line"). A section's blocks compile together, a block of
# another tag not at all, and a failure names the guide's line of the section's first block.
SNIPPET_CASES = [
    ('a section\'s blocks build on each other',
     '# Guide\n\n```cpp\n#pragma once\nstruct Thing { int n; };\n```\n\nThen:\n\n```cpp\n'
     'inline int Twice(const Thing& t) { return 2 * t.n; }\n```\n\n```text\nnot C++ at all\n```\n', []),
    ('a section that does not compile',
     '# One\n\n```cpp\nint one = 1;\n```\n\n## Two\n\n```cpp\n// uses the other section\'s name\n'
     'int two = one + 1;\n```\n', ['guide.md:10']),
    ('a guide without snippets', '# Guide\n\n```\nint x = ;\n```\n', ['guide.md:0']),
]


def run_snippet_case(work, index, compiler, name, guide, expected):
    root = os.path.join(work, f'snippets-{index}')
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    with open(os.path.join(root, 'guide.md'), 'w') as f:
        f.write(guide)
    result = subprocess.run([sys.executable, os.path.join(HERE, 'snippets.py'), os.path.join(root, 'guide.md'),
                             os.path.join(root, 'work'), compiler, '-std=c++20', '-Wall', '-Werror'],
                            capture_output=True, text=True)
    prefix = os.path.join(root, 'guide.md') + ':'
    named = sorted('guide.md:' + line[len(prefix):].split(':')[0] for line in result.stdout.splitlines()
                   if line.startswith(prefix) and 'do not compile' in line)
    if result.returncode != 0 and not named:
        named = ['guide.md:0']  # failed without naming a section
    ok = named == sorted(expected) and (result.returncode != 0) == bool(expected)
    if not ok:
        print(f'FAIL snippets.py: {name}: expected {sorted(expected)}, got {named} (exit {result.returncode})\n'
              f'{result.stdout}{result.stderr}')
    return ok


def run_case(work, index, check, name, files, expected, base):
    root = os.path.join(work, f'{check}-{index}')
    shutil.rmtree(root, ignore_errors=True)
    for path, text in {**base, **files}.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'w') as f:
            f.write(text)
    result = subprocess.run([sys.executable, os.path.join(HERE, check), root], capture_output=True, text=True)
    named = sorted(':'.join(line.split(':')[:2]) for line in result.stdout.splitlines() if ': ' in line
                   and line.split(':')[1].isdigit())
    ok = named == sorted(expected) and (result.returncode != 0) == bool(expected)
    if not ok:
        print(f'FAIL {check}: {name}: expected {sorted(expected)}, got {named} (exit {result.returncode})\n'
              f'{result.stdout}{result.stderr}')
    return ok


def run_alone_case(work, index, compiler, name, uses_includes, expected):
    """compile_alone.py over a unity batch of two sources built with a precompiled header: one says what it
    uses (or not, as the case has it), the other always does."""
    root = os.path.join(work, f'alone-{index}')
    shutil.rmtree(root, ignore_errors=True)
    build = os.path.join(root, 'build')
    files = {
        'src/pch.h': '#pragma once\nconstexpr int kAnswer = 42;\n',
        'src/uses.cpp': ('#include "pch.h"\n' if uses_includes else '') + 'int Uses() { return kAnswer; }\n',
        'src/own.cpp': '#include "pch.h"\nint Own() { return kAnswer; }\n',
        'build/cmake_pch.hxx': '#include "../src/pch.h"\n',
        'build/t.unity/unity_0_cxx.cxx': '#include "../../src/uses.cpp"\n\n#include "../../src/own.cpp"\n',
    }
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'w') as f:
            f.write(text)
    batch = os.path.join(build, 't.unity', 'unity_0_cxx.cxx')
    command = (f'{compiler} -I{root}/src -std=c++20 -Werror -Winvalid-pch -include {build}/cmake_pch.hxx '
               f'-o t.o -c {batch}')
    with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
        f.write(json.dumps([{'directory': build, 'command': command, 'file': batch}]))
    result = subprocess.run([sys.executable, os.path.join(HERE, 'compile_alone.py'), '--build', build, '--jobs', '2'],
                            capture_output=True, text=True)
    named = sorted(os.path.basename(line.split()[1]) for line in result.stdout.splitlines()
                   if line.startswith('--- ') and 'does not compile alone' in line)
    ok = named == sorted(expected) and (result.returncode != 0) == bool(expected) and '2 sources' in result.stdout
    if not ok:
        print(f'FAIL compile_alone.py: {name}: expected {sorted(expected)}, got {named} (exit {result.returncode})\n'
              f'{result.stdout}{result.stderr}')
    return ok


ALONE_CASES = [
    ('a source that names its header', True, []),
    ('a source that leans on the precompiled header', False, ['uses.cpp']),
]


def main(argv):
    work = argv[1]
    os.makedirs(work, exist_ok=True)
    results = [run_case(work, i, 'includes.py', *case, TREE) for i, case in enumerate(INCLUDE_CASES)]
    results += [run_case(work, i, 'namespaces.py', *case, {}) for i, case in enumerate(NAMESPACE_CASES)]
    results += [run_case(work, i, 'testhelpers.py', *case, {}) for i, case in enumerate(HELPER_CASES)]
    results += [run_case(work, i, 'supportlayers.py', *case, LAYER_TREE) for i, case in enumerate(SUPPORT_LAYER_CASES)]
    results += [run_case(work, i, 'comidioms.py', *case, {}) for i, case in enumerate(IDIOM_CASES)]
    results += [run_snippet_case(work, i, argv[2], *case) for i, case in enumerate(SNIPPET_CASES)]
    results += [run_alone_case(work, i, argv[2], *case) for i, case in enumerate(ALONE_CASES)]
    print(f'{results.count(True)} of {len(results)} cases as expected')
    return 0 if all(results) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
