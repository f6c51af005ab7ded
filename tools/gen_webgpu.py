#!/usr/bin/env python3
"""Writes our WebGPU C declarations from the Dawn ABI description.

Usage: gen_webgpu.py --abi dawn-abi.json --out DIR

DIR/webgpu.h        the whole C API of the revision: constants, handles, enums and
                    flags with their values, structs with their members in order (as the
                    library lays them out, see LIBRARY_LAYOUT), callback types and the
                    functions with C linkage.
DIR/webgpu_names.h  C++ helpers: webgpu::name_of(value) for every enum, the
                    enumerator name without its prefix ("" for a value without one).

The output only changes when the input does, so the build does not redo work.
"""

import argparse
import json
import os
import re
import sys

PRIMITIVES = {
    "void", "char", "double", "float", "int", "int32_t", "size_t", "uint16_t",
    "uint32_t", "uint64_t", "struct", "const",
}


def fail(msg):
    print(f"gen_webgpu: {msg}", file=sys.stderr)
    sys.exit(1)


def tokens(text):
    return re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text)


def clean_return(name, ret):
    """The description holds one return type that swallowed header text; the real
    type is the one after the last export macro."""
    if "#" in ret or len(ret) > 64:
        tail = ret.rsplit("WGPU_EXPORT", 1)[-1].strip()
        if not tail or len(tail) > 64:
            fail(f"cannot read the return type of {name}")
        return tail
    return ret.strip()


# Structs that the library (a newer Dawn build than the header the description was taken
# from) lays out differently; tests/platform/webgpu_test.cpp proves each against it, and
# the callbacks below.
#   WGPUBindGroupLayoutEntry: a binding-array size follows the visibility.
#   WGPULimits: maxImmediateSize follows maxComputeWorkgroupsPerDimension and ends the record;
#   the four storage stage limits are not in it.
LIBRARY_LAYOUT = {
    "WGPUBindGroupLayoutEntry": {
        "after": "visibility",
        "remove": [],
        "add": [{"type": "uint32_t", "name": "bindingArraySize"}],
    },
    "WGPULimits": {
        "after": "maxComputeWorkgroupsPerDimension",
        "remove": ["maxStorageBuffersInVertexStage", "maxStorageTexturesInVertexStage",
                   "maxStorageBuffersInFragmentStage", "maxStorageTexturesInFragmentStage"],
        "add": [{"type": "uint32_t", "name": "maxImmediateSize"}],
    },
}


# Callbacks that the library calls with other arguments: {name: (described, library)}.
#   WGPUQueueWorkDoneCallback: a message follows the status.
LIBRARY_CALLBACKS = {
    "WGPUQueueWorkDoneCallback": (
        "WGPUQueueWorkDoneStatus status, void* userdata1, void* userdata2",
        "WGPUQueueWorkDoneStatus status, struct WGPUStringView message, void* userdata1, "
        "void* userdata2"),
}


def apply_library_layout(abi):
    for name, (described, library) in LIBRARY_CALLBACKS.items():
        callback = abi["callbacks"].get(name)
        if callback is None or callback["args"].strip() != described:
            fail(f"{name} is not described as expected: the library callback table is stale")
        callback["args"] = library
    for struct, change in LIBRARY_LAYOUT.items():
        members = abi["structs"].get(struct)
        if members is None:
            fail(f"no struct {struct} to lay out as the library does")
        names = [m["name"] for m in members]
        for n in change["remove"] + [change["after"]]:
            if n not in names:
                fail(f"{struct} has no member {n}")
        for m in change["add"]:
            if m["name"] in names:
                fail(f"{struct} already has {m['name']}: the library layout table is stale")
        kept = [m for m in members if m["name"] not in change["remove"]]
        at = [m["name"] for m in kept].index(change["after"]) + 1
        abi["structs"][struct] = kept[:at] + change["add"] + kept[at:]


def value_type_deps(member_type, structs):
    """Struct types a member holds by value (pointers do not order definitions)."""
    if "*" in member_type:
        return []
    return [t for t in tokens(member_type) if t in structs]


def sort_structs(structs):
    order, state = [], {}

    def visit(name, chain):
        s = state.get(name)
        if s == 2:
            return
        if s == 1:
            fail("struct cycle: " + " -> ".join(chain + [name]))
        state[name] = 1
        for m in structs[name]:
            for dep in value_type_deps(m["type"], structs):
                visit(dep, chain + [name])
        state[name] = 2
        order.append(name)

    for name in sorted(structs):
        visit(name, [])
    return order


def check_types(abi):
    known = (set(abi["handles"]) | set(abi["enums"]) | set(abi["flags"]) |
             set(abi["structs"]) | set(abi["callbacks"]) | set(abi["scalar_typedefs"]) |
             {"WGPUProc"})

    def check(text, where):
        for t in tokens(text):
            if t in PRIMITIVES or t in known or t[0].islower():
                continue
            fail(f"unknown type {t} in {where}")

    for s, members in abi["structs"].items():
        for m in members:
            check(m["type"], s)
    for c, v in abi["callbacks"].items():
        check(v["args"], c)
        check(v["returns"], c)
    for f, v in abi["functions"].items():
        check(v["args"], f)
        check(clean_return(f, v["returns"]), f)


def hex_value(v, width=8):
    if v < 0:
        return str(v)
    return f"0x{v:0{width}X}"


def gen_header(abi):
    out = []
    w = out.append
    w("/* Generated by tools/gen_webgpu.py from dawn-abi.json. Do not edit. */")
    w("#ifndef GRIDFALL_PLATFORM_WEBGPU_H")
    w("#define GRIDFALL_PLATFORM_WEBGPU_H")
    w("")
    w("#include <math.h>")
    w("#include <stddef.h>")
    w("#include <stdint.h>")
    w("")
    for name, value in sorted(abi["constants"].items()):
        w(f"#define {name} ({value})")
    w("")
    for name, base in sorted(abi["scalar_typedefs"].items()):
        w(f"typedef {base} {name};")
    w("")
    for h in abi["handles"]:
        w(f"typedef struct {h}Impl* {h};")
    w("")
    for s in sorted(abi["structs"]):
        w(f"typedef struct {s} {s};")
    w("")
    for e, values in sorted(abi["enums"].items()):
        w(f"typedef enum {e} {{")
        for n, v in sorted(values.items(), key=lambda kv: (kv[1], kv[0])):
            w(f"    {e}_{n} = {hex_value(v)},")
        w(f"    {e}_Force32 = 0x7FFFFFFF")
        w(f"}} {e};")
        w("")
    for f, values in sorted(abi["flags"].items()):
        w(f"typedef WGPUFlags {f};")
        for n, v in sorted(values.items(), key=lambda kv: (kv[1], kv[0])):
            w(f"static const {f} {f}_{n} = {hex_value(v, 16)};")
        w("")
    w("typedef void (*WGPUProc)(void);")
    for c, v in sorted(abi["callbacks"].items()):
        w(f"typedef {v['returns']} (*{c})({v['args']});")
    w("")
    for s in sort_structs(abi["structs"]):
        w(f"struct {s} {{")
        for m in abi["structs"][s]:
            w(f"    {m['type']} {m['name']};")
        w("};")
        w("")
    w("#ifdef __cplusplus")
    w('extern "C" {')
    w("#endif")
    for f, v in sorted(abi["functions"].items()):
        args = v["args"].strip() or "void"
        w(f"{clean_return(f, v['returns'])} {f}({args});")
    w("#ifdef __cplusplus")
    w("}")
    w("#endif")
    w("")
    w("#endif")
    return "\n".join(out) + "\n"


def gen_names(abi):
    out = []
    w = out.append
    w("/* Generated by tools/gen_webgpu.py from dawn-abi.json. Do not edit. */")
    w("#ifndef GRIDFALL_PLATFORM_WEBGPU_NAMES_H")
    w("#define GRIDFALL_PLATFORM_WEBGPU_NAMES_H")
    w("")
    w('#include "platform/webgpu.h"')
    w("")
    w("namespace webgpu {")
    w("")
    w("// Enumerator names of this API revision without their prefix; \"\" when a value")
    w("// has no enumerator.")
    for e, values in sorted(abi["enums"].items()):
        w(f"inline const char* name_of({e} value) {{")
        w("    switch (static_cast<uint32_t>(value)) {")
        seen = set()
        for n, v in sorted(values.items(), key=lambda kv: (kv[1], kv[0])):
            if v in seen:
                continue
            seen.add(v)
            w(f'    case {hex_value(v)}u: return "{n}";')
        w('    default: return "";')
        w("    }")
        w("}")
        w("")
    w("}  // namespace webgpu")
    w("")
    w("#endif")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--abi", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    try:
        with open(a.abi, encoding="utf-8") as f:
            abi = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"cannot read {a.abi}: {e}")
    for key in ("callbacks", "constants", "enums", "flags", "functions", "handles",
                "scalar_typedefs", "structs"):
        if key not in abi:
            fail(f"{a.abi} has no '{key}'")
    check_types(abi)
    apply_library_layout(abi)
    os.makedirs(a.out, exist_ok=True)
    write_if_changed(os.path.join(a.out, "webgpu.h"), gen_header(abi))
    write_if_changed(os.path.join(a.out, "webgpu_names.h"), gen_names(abi))


if __name__ == "__main__":
    main()
