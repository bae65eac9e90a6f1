#!/usr/bin/env python3
"""Generates the proxy and stub code of remotable interfaces from their descriptions.

A description is a JSON file:

    {
      "include": ["idl/family.h"],                 headers that declare the interfaces and records
      "records": [                                  fixed records used as parameters, field by field
        {"name": "QZPoint", "fields": [{"name": "x", "type": "LONG"}, {"name": "y", "type": "LONG"}]}
      ],
      "interfaces": [
        {"name": "IQZThing", "base": "IUnknown",    the base is IUnknown or an interface described here
         "methods": [                               or in an imported description, in vtable order
           {"name": "Get", "params": [
              {"name": "key", "type": "BSTR", "dir": "in"},
              {"name": "value", "type": "VARIANT*", "dir": "out"}]},
           {"name": "Find", "params": [
              {"name": "riid", "type": "REFIID", "dir": "in"},
              {"name": "ppv", "type": "void**", "dir": "out", "iid_is": "riid"}]},
           {"name": "Fetch", "params": [
              {"name": "count", "type": "ULONG", "dir": "in"},
              {"name": "items", "type": "QZPoint*", "dir": "out", "size_is": "count"}]},
           {"name": "Enum", "local": true, "params": [...]}
         ]}
      ]
    }

Every method returns HRESULT. "type" is the parameter's C++ type exactly as the interface declares it;
"dir" is "in", "out" or "inout". An [out] pointer with "size_is" is an array of that many elements, the count
being an earlier [in] parameter; the callee's whole array comes back (a stub refuses more than
kMaxWireArrayElements). A record field is a value, a fixed array of values ("WCHAR[64]": a character array
always arrives terminated) or an interface pointer ("IUnknown*": a reference the receiver owns). The C++ templates of rpc/marshal.h decide how each (direction, type)
crosses, so a type they do not know fails to compile. A "local" method does not cross: its proxy returns
E_NOTIMPL. Methods are numbered across the base chain, base methods first.

Usage: qzpsgen.py --out FILE.cpp [--import OTHER.json ...] DESCRIPTION.json
"""

import argparse
import json
import os
import re
import sys

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
DIRECTIONS = {"in": "In", "out": "Out", "inout": "InOut"}


class DescriptionError(Exception):
    pass


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        raise DescriptionError(f"{path}: {e}")
    if not isinstance(data, dict):
        raise DescriptionError(f"{path}: a description is a JSON object")
    for key in data:
        if key not in ("include", "records", "interfaces"):
            raise DescriptionError(f"{path}: unknown key '{key}'")
    return data


def check_ident(path, what, name):
    if not isinstance(name, str) or not IDENT.match(name):
        raise DescriptionError(f"{path}: {what} '{name}' is not a C++ identifier")


def check_interfaces(path, data):
    interfaces = data.get("interfaces", [])
    for itf in interfaces:
        check_ident(path, "interface", itf.get("name"))
        check_ident(path, f"base of {itf['name']}", itf.get("base", "IUnknown"))
        for method in itf.get("methods", []):
            where = f"{itf['name']}::{method.get('name')}"
            check_ident(path, "method", method.get("name"))
            names = []
            for param in method.get("params", []):
                check_ident(path, f"parameter of {where}", param.get("name"))
                if not isinstance(param.get("type"), str) or not param["type"].strip():
                    raise DescriptionError(f"{path}: {where}: parameter {param['name']} has no type")
                if param.get("dir") not in DIRECTIONS:
                    raise DescriptionError(f"{path}: {where}: parameter {param['name']}: dir must be in, out or inout")
                if "iid_is" in param:
                    if param["iid_is"] not in names:
                        raise DescriptionError(
                            f"{path}: {where}: iid_is of {param['name']} names no earlier parameter")
                    if param["type"].replace(" ", "") != "void**" or param["dir"] != "out":
                        raise DescriptionError(f"{path}: {where}: iid_is is for an [out] void** parameter")
                if "size_is" in param:
                    earlier = [p for p in method.get("params", []) if p.get("name") in names]
                    if not any(p["name"] == param["size_is"] and p.get("dir") == "in" for p in earlier):
                        raise DescriptionError(
                            f"{path}: {where}: size_is of {param['name']} names no earlier [in] parameter")
                    if not param["type"].strip().endswith("*") or param["dir"] != "out":
                        raise DescriptionError(f"{path}: {where}: size_is is for an [out] pointer parameter")
                for key in param:
                    if key not in ("name", "type", "dir", "iid_is", "size_is"):
                        raise DescriptionError(f"{path}: {where}: unknown key '{key}' of {param['name']}")
                names.append(param["name"])
    for record in data.get("records", []):
        check_ident(path, "record", record.get("name"))
        for field in record.get("fields", []):
            check_ident(path, f"field of {record['name']}", field.get("name"))
            field_kind(path, record["name"], field)
    return interfaces


ARRAY_FIELD = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\s*\[\s*([1-9][0-9]*)\s*\]$")
INTERFACE_FIELD = re.compile(r"^(I[A-Za-z0-9_]*)\s*\*$")
CHARACTER_TYPES = ("WCHAR", "OLECHAR", "char16_t", "char", "wchar_t")


def field_kind(path, record, field):
    """How a record field crosses: ("value",), ("array", element type, length) or ("interface", name)."""
    ftype = field.get("type", "")
    if not isinstance(ftype, str) or not ftype.strip():
        raise DescriptionError(f"{path}: field {field['name']} of {record} has no type")
    ftype = ftype.strip()
    m = ARRAY_FIELD.match(ftype)
    if m:
        return ("array", m.group(1), int(m.group(2)))
    m = INTERFACE_FIELD.match(ftype)
    if m:
        return ("interface", m.group(1))
    if "*" in ftype or "[" in ftype:
        raise DescriptionError(f"{path}: field {field['name']} of {record}: a pointer other than an interface "
                               "cannot cross")
    return ("value",)


def method_chain(name, known, path):
    """The methods of an interface with those of its bases first, as (owner, method) pairs."""
    chain = []
    seen = set()
    while name != "IUnknown":
        if name in seen:
            raise DescriptionError(f"{path}: the bases of {name} form a cycle")
        seen.add(name)
        itf = known.get(name)
        if itf is None:
            raise DescriptionError(f"{path}: base interface {name} is not described here nor imported")
        chain = [(name, m) for m in itf.get("methods", [])] + chain
        name = itf.get("base", "IUnknown")
    return chain


def index_of(params, name):
    return [q["name"] for q in params].index(name)


def signature(method):
    params = method.get("params", [])
    return ", ".join(f"{p['type']} arg{i}" for i, p in enumerate(params))


def emit_proxy(out, itf, chain):
    name = itf["name"]
    out.append(f"class {name}_Proxy final : public {name}, public InterfaceProxyBase {{")
    out.append(" public:")
    out.append(f"  explicit {name}_Proxy(ProxyManager* manager) : InterfaceProxyBase(manager) {{}}")
    out.append(f"  IUnknown* Interface() override {{ return static_cast<{name}*>(this); }}")
    out.append("  HRESULT QueryInterface(REFIID iid, void** ppv) override { return ProxyQueryInterface(iid, ppv); }")
    out.append("  ULONG AddRef() override { return ProxyAddRef(); }")
    out.append("  ULONG Release() override { return ProxyRelease(); }")
    for index, (_, method) in enumerate(chain):
        params = method.get("params", [])
        out.append("")
        out.append(f"  HRESULT {method['name']}({signature(method)}) override {{")
        for i, p in enumerate(params):
            if p["dir"] == "in":
                continue
            if "size_is" in p:
                out.append(f"    ProxyArrayArg<Out, {p['type']}>::Prepare(arg{i}, arg{index_of(params, p['size_is'])});")
            elif "iid_is" in p:
                out.append(f"    ProxyIidIsArg<Out>::Prepare(arg{i});")
            else:
                out.append(f"    ProxyArg<{DIRECTIONS[p['dir']]}, {p['type']}>::Prepare(arg{i});")
        if method.get("local"):
            out.append("    return E_NOTIMPL;  // does not cross between processes")
            out.append("  }")
            continue
        out.append(f"    ProxyCall call(this, IID_{name}, {index});")
        for i, p in enumerate(params):
            if "size_is" in p:
                out.append(f"    ProxyArrayArg<Out, {p['type']}>::Write(call.Args(), arg{i});")
            elif "iid_is" in p:
                out.append(f"    ProxyIidIsArg<Out>::Write(call.Args(), arg{i});")
            else:
                out.append(f"    ProxyArg<{DIRECTIONS[p['dir']]}, {p['type']}>::Write(call.Args(), arg{i});")
        reads = []
        for i, p in enumerate(params):
            if p["dir"] == "in":
                continue
            if "size_is" in p:
                reads.append(f"      ProxyArrayArg<Out, {p['type']}>::Read(r, arg{i}, arg{index_of(params, p['size_is'])});")
            elif "iid_is" in p:
                iid_index = [q["name"] for q in params].index(p["iid_is"])
                reads.append(f"      ProxyIidIsArg<Out>::Read(r, arg{i}, arg{iid_index});")
            else:
                reads.append(f"      ProxyArg<{DIRECTIONS[p['dir']]}, {p['type']}>::Read(r, arg{i});")
        if reads:
            out.append("    return call.Invoke([&](WireReader& r) {")
            out.extend(reads)
            out.append("    });")
        else:
            out.append("    return call.Invoke([](WireReader&) {});")
        out.append("  }")
    out.append("};")
    out.append("")


def emit_stub(out, itf, chain):
    name = itf["name"]
    out.append(f"HRESULT {name}_Stub(IUnknown* itf, uint16_t method, WireReader& in, WireWriter& out) {{")
    if any(not m.get("local") for _, m in chain):
        out.append(f"  {name}* object = static_cast<{name}*>(itf);")
    out.append("  switch (method) {")
    for index, (_, method) in enumerate(chain):
        if method.get("local"):
            continue
        params = method.get("params", [])
        out.append(f"    case {index}: {{")
        for i, p in enumerate(params):
            if "size_is" in p:
                out.append(f"      StubArrayArg<Out, {p['type']}> a{i}(in, a{index_of(params, p['size_is'])}.Arg());")
            elif "iid_is" in p:
                out.append(f"      StubIidIsArg<Out> a{i}(in);")
            else:
                out.append(f"      StubArg<{DIRECTIONS[p['dir']]}, {p['type']}> a{i}(in);")
        out.append("      if (FAILED(in.Status())) return in.Status();")
        args = ", ".join(f"a{i}.Arg()" for i in range(len(params)))
        out.append(f"      HRESULT hr = object->{method['name']}({args});")
        for i, p in enumerate(params):
            if p["dir"] == "in":
                continue
            if "iid_is" in p:
                iid_index = [q["name"] for q in params].index(p["iid_is"])
                out.append(f"      a{i}.Write(out, a{iid_index}.Arg());")
            else:
                out.append(f"      a{i}.Write(out);")
        out.append("      return hr;")
        out.append("    }")
    out.append("    default:")
    out.append("      return RPC_S_PROCNUM_OUT_OF_RANGE_HR;")
    out.append("  }")
    out.append("}")
    out.append("")


def emit_record(out, record):
    name = record["name"]
    fields = record.get("fields", [])
    out.append("template <>")
    out.append(f"struct WireCodec<{name}> {{")
    out.append("  static constexpr bool kDefined = true;")
    kinds = [(f["name"], field_kind("", name, f)) for f in fields]
    out.append(f"  static void Put(WireWriter& w, const {name}& v) {{")
    for fname, kind in kinds:
        if kind[0] == "array":
            out.append(f"    for (const auto& e : v.{fname}) w.Put(e);")
        elif kind[0] == "interface":
            out.append(f"    w.PutInterface(v.{fname}, IidOf<{kind[1]}>());")
        else:
            out.append(f"    w.Put(v.{fname});")
    out.append("  }")
    out.append(f"  static void Get(WireReader& r, {name}& v) {{")
    for fname, kind in kinds:
        if kind[0] == "array":
            out.append(f"    for (auto& e : v.{fname}) r.Get(e);")
            if kind[1] in CHARACTER_TYPES:
                out.append(f"    v.{fname}[{kind[2] - 1}] = 0;  // a text field always ends")
        elif kind[0] == "interface":
            out.append(f"    r.GetInterface(IidOf<{kind[1]}>(), reinterpret_cast<void**>(&v.{fname}));")
        else:
            out.append(f"    r.Get(v.{fname});")
    out.append("  }")
    out.append("  // Lets go of the references a record holds.")
    out.append(f"  static void Free({name}& v) {{")
    for fname, kind in kinds:
        if kind[0] == "interface":
            out.append(f"    if (v.{fname}) v.{fname}->Release();")
            out.append(f"    v.{fname} = nullptr;")
    if not any(kind[0] == "interface" for _, kind in kinds):
        out.append("    (void)v;")
    out.append("  }")
    out.append("};")
    out.append("")


def generate(description_path, import_paths):
    data = load(description_path)
    interfaces = check_interfaces(description_path, data)
    known = {}
    for path in import_paths:
        for itf in check_interfaces(path, load(path)):
            known[itf["name"]] = itf
    names = set()
    for itf in interfaces:
        if itf["name"] in names:
            raise DescriptionError(f"{description_path}: {itf['name']} is described twice")
        names.add(itf["name"])
        known[itf["name"]] = itf

    source = os.path.basename(description_path)
    out = [f"// Proxies and stubs generated by qzpsgen.py from {source}. Do not edit: edit the description.",
           '#include "rpc/marshal.h"',
           '#include "rpc/proxy.h"']
    for header in data.get("include", []):
        out.append(f'#include "{header}"')
    out.append("")
    out.append("namespace qz::rpc {")
    out.append("")
    for record in data.get("records", []):
        emit_record(out, record)
    out.append("namespace {")
    out.append("")
    for itf in interfaces:
        chain = method_chain(itf["name"], known, description_path)
        emit_proxy(out, itf, chain)
        emit_stub(out, itf, chain)
        name = itf["name"]
        out.append(f"InterfaceProxyBase* {name}_CreateProxy(ProxyManager* manager) {{")
        out.append(f"  return new {name}_Proxy(manager);")
        out.append("}")
        out.append(f"const InterfaceRegistration k{name}Registration{{"
                   f"InterfaceEntry{{IID_{name}, \"{name}\", &{name}_CreateProxy, &{name}_Stub}}}};")
        out.append("")
    out.append("}  // namespace")
    out.append("}  // namespace qz::rpc")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Generates proxies and stubs from interface descriptions.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--import", dest="imports", action="append", default=[])
    parser.add_argument("description")
    args = parser.parse_args()
    try:
        text = generate(args.description, args.imports)
    except DescriptionError as e:
        print(f"qzpsgen: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    # Rewritten only when it changes, so an unchanged description rebuilds nothing.
    try:
        with open(args.out, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
