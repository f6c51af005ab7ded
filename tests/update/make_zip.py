#!/usr/bin/env python3
"""Writes the zip packages of a JSON description: {"out.zip": [entry, ...], ...} into OUTDIR.

An entry: {"name": N, "type": "file" | "dir" | "symlink" | "fifo" | "device", "data": TEXT,
"zeros": COUNT, "random": COUNT (bytes that do not compress), "mode": OCTAL, "target": LINK TARGET, "header_size": SIZE}. "header_size"
rewrites the uncompressed size the local and central headers announce (a lying header).
{"out.zip": {"many": COUNT}} writes COUNT empty files f0, f1, ...; one more file "Gridfall".
"""
import json
import os
import random
import stat
import struct
import sys
import zipfile


def info(name, kind, mode):
    zi = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    zi.create_system = 3
    types = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "symlink": stat.S_IFLNK,
             "fifo": stat.S_IFIFO, "device": stat.S_IFCHR}
    zi.external_attr = (types[kind] | mode) << 16
    if kind == "dir":
        zi.external_attr |= 0x10
    zi.compress_type = zipfile.ZIP_DEFLATED
    return zi


def patch_sizes(path, lies):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        end = data.rfind(b"PK\x05\x06")
        count, cd_size, cd_offset = struct.unpack_from("<HII", data, end + 10)
        pos = cd_offset
        for _ in range(count):
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
            name = data[pos + 46: pos + 46 + name_len].decode()
            local = struct.unpack_from("<I", data, pos + 42)[0]
            if name in lies:
                struct.pack_into("<I", data, pos + 24, lies[name])
                struct.pack_into("<I", data, local + 22, lies[name])
            pos += 46 + name_len + extra_len + comment_len
        f.seek(0)
        f.write(data)


def write(path, entries):
    lies = {}
    with zipfile.ZipFile(path, "w") as z:
        if isinstance(entries, dict):
            for i in range(entries["many"]):
                z.writestr(info("f%d" % i, "file", 0o644), b"")
            z.writestr(info("Gridfall", "file", 0o755), b"#!/bin/sh\n")
            return
        for e in entries:
            kind = e.get("type", "file")
            name = e["name"]
            if kind == "dir" and not name.endswith("/"):
                name += "/"
            zi = info(name, kind, int(e.get("mode", "755" if kind in ("dir", "symlink") else "644"), 8))
            if kind == "symlink":
                payload = e["target"].encode()
            elif "random" in e:
                payload = random.Random(name).randbytes(e["random"])
            elif "zeros" in e:
                payload = bytes(e["zeros"])
            else:
                payload = e.get("data", "").encode()
            z.writestr(zi, payload)
            if "header_size" in e:
                lies[name] = e["header_size"]
    if lies:
        patch_sizes(path, lies)


def main():
    with open(sys.argv[1]) as f:
        spec = json.load(f)
    for name, entries in spec.items():
        write(os.path.join(sys.argv[2], name), entries)


if __name__ == "__main__":
    main()
