#!/usr/bin/env python3
"""Checks that the proxy/stub generator refuses descriptions it cannot honour, with a message that names the
problem, and numbers methods across a base interface described in an imported file."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qzpsgen.py")


def method(name, *params):
    return {"name": name, "params": [dict(zip(("name", "type", "dir"), p)) for p in params]}


class Generator(unittest.TestCase):
    def run_generator(self, description, imports=()):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for i, data in enumerate([description, *imports]):
                path = os.path.join(tmp, f"d{i}.json")
                with open(path, "w") as f:
                    json.dump(data, f)
                paths.append(path)
            out = os.path.join(tmp, "out.cpp")
            args = [sys.executable, GENERATOR, "--out", out]
            for p in paths[1:]:
                args += ["--import", p]
            result = subprocess.run(args + [paths[0]], capture_output=True, text=True)
            text = open(out).read() if result.returncode == 0 else ""
            return result.returncode, result.stderr, text

    def test_bad_descriptions_are_refused_with_a_reason(self):
        cases = [
            ({"interfaces": [{"name": "IA", "methods": [method("M", ("p", "LONG", "sideways"))]}]},
             "dir must be in, out or inout"),
            ({"interfaces": [{"name": "IA", "base": "IMissing", "methods": []}]},
             "base interface IMissing"),
            ({"interfaces": [{"name": "IA", "methods": [
                {"name": "M", "params": [{"name": "ppv", "type": "void**", "dir": "out", "iid_is": "riid"}]}]}]},
             "iid_is of ppv"),
            ({"interfaces": [{"name": "IA", "methods": []}, {"name": "IA", "methods": []}]},
             "described twice"),
            ({"interfaces": [{"name": "I A", "methods": []}]}, "not a C++ identifier"),
            ({"interface": []}, "unknown key 'interface'"),
            ({"interfaces": [{"name": "IA", "methods": [
                {"name": "M", "params": [{"name": "p", "type": "LONG*", "dir": "out", "size_is": "n"},
                                         {"name": "n", "type": "ULONG", "dir": "in"}]}]}]},
             "size_is of p names no earlier [in] parameter"),
            ({"interfaces": [{"name": "IA", "methods": [
                {"name": "M", "params": [{"name": "n", "type": "ULONG", "dir": "in"},
                                         {"name": "p", "type": "LONG*", "dir": "in", "size_is": "n"}]}]}]},
             "size_is is for an [out] pointer"),
            ({"records": [{"name": "R", "fields": [{"name": "text", "type": "char*"}]}]},
             "a pointer other than an interface cannot cross"),
        ]
        for description, reason in cases:
            code, err, _ = self.run_generator(description)
            self.assertNotEqual(0, code, reason)
            self.assertIn(reason, err)

    def test_methods_are_numbered_after_those_of_an_imported_base(self):
        base = {"interfaces": [{"name": "IBase", "methods": [method("One"), method("Two")]}]}
        derived = {"interfaces": [{"name": "IDerived", "base": "IBase", "methods": [method("Three")]}]}
        code, err, text = self.run_generator(derived, [base])
        self.assertEqual(0, code, err)
        self.assertIn("ProxyCall call(this, IID_IDerived, 2);", text)  # Three follows One and Two
        self.assertIn("HRESULT One() override", text)
        self.assertNotIn("class IBase_Proxy", text)  # the import only lends its methods

    def test_arrays_and_records_with_texts_and_objects(self):
        description = {
            "records": [{"name": "Entry", "fields": [{"name": "name", "type": "WCHAR[64]"},
                                                     {"name": "object", "type": "IUnknown*"}]}],
            "interfaces": [{"name": "IA", "methods": [
                {"name": "Next", "params": [{"name": "n", "type": "ULONG", "dir": "in"},
                                            {"name": "items", "type": "Entry*", "dir": "out", "size_is": "n"}]}]}]}
        code, err, text = self.run_generator(description)
        self.assertEqual(0, code, err)
        self.assertIn("StubArrayArg<Out, Entry*> a1(in, a0.Arg());", text)
        self.assertIn("ProxyArrayArg<Out, Entry*>::Read(r, arg1, arg0);", text)
        self.assertIn("v.name[63] = 0;", text)  # a received text always ends inside its field
        self.assertIn("if (v.object) v.object->Release();", text)


if __name__ == "__main__":
    unittest.main()
