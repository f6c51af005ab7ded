#!/usr/bin/env python3
"""Independent check of a raw memory-card image.

Layout: block 0 header, blocks 1-2 directory copies, blocks 3-4 allocation-table copies,
data blocks from 5; 8192-byte blocks, big-endian fields. Prints one line
"ok size=<mbit> dir=<c0>,<c1> bat=<c0>,<c1> live_dir=<i> live_bat=<i> files=<n> free=<n>"
and exits 0, or prints "bad: <reason>" and exits 1.
"""
import struct
import sys

BLOCK = 8192


def sums(data):
    a = b = 0
    for (v,) in struct.iter_unpack(">H", data):
        a = (a + v) & 0xFFFF
        b = (b + (v ^ 0xFFFF)) & 0xFFFF
    return (0 if a == 0xFFFF else a, 0 if b == 0xFFFF else b)


def fail(reason):
    print("bad: " + reason)
    sys.exit(1)


def main():
    image = open(sys.argv[1], "rb").read()
    if len(image) < 5 * BLOCK:
        fail("image shorter than its system area")
    header = image[0:BLOCK]
    mbit = struct.unpack_from(">H", header, 34)[0]
    if mbit not in (4, 8, 16, 32, 64, 128):
        fail("card size %d" % mbit)
    blocks = mbit * 16
    if len(image) != blocks * BLOCK:
        fail("image is %d bytes, card needs %d" % (len(image), blocks * BLOCK))
    if sums(header[0:508]) != struct.unpack_from(">HH", header, 508):
        fail("header checksums")

    dirs = []
    for i in range(2):
        d = image[(1 + i) * BLOCK:(2 + i) * BLOCK]
        counter, c, ci = struct.unpack_from(">HHH", d, 8186)
        if sums(d[0:8188]) != (c, ci):
            fail("directory %d checksums" % i)
        dirs.append((counter, d))
    bats = []
    for i in range(2):
        t = image[(3 + i) * BLOCK:(4 + i) * BLOCK]
        c, ci, counter, free, last = struct.unpack_from(">HHHHH", t, 0)
        if sums(t[4:BLOCK]) != (c, ci):
            fail("allocation table %d checksums" % i)
        bats.append((counter, t, free, last))

    live_dir = 1 if dirs[1][0] >= dirs[0][0] else 0
    live_bat = 1 if bats[1][0] >= bats[0][0] else 0
    d = dirs[live_dir][1]
    _, t, free, _ = bats[live_bat]
    mapping = struct.unpack_from(">%dH" % 4091, t, 10)

    used = set()
    files = 0
    for n in range(127):
        entry = d[n * 64:(n + 1) * 64]
        if entry[0] == 0xFF:
            continue
        files += 1
        first, count = struct.unpack_from(">HH", entry, 54)
        block = first
        for k in range(count):
            if block < 5 or block >= blocks:
                fail("entry %d: block %d outside the card" % (n, block))
            if block in used:
                fail("entry %d: block %d used twice" % (n, block))
            used.add(block)
            nxt = mapping[block - 5]
            if k + 1 == count:
                if nxt != 0xFFFF:
                    fail("entry %d: chain longer than %d blocks" % (n, count))
            elif nxt in (0, 0xFFFF):
                fail("entry %d: chain shorter than %d blocks" % (n, count))
            block = nxt
    zero = sum(1 for b in range(5, blocks) if mapping[b - 5] == 0)
    if zero != free:
        fail("free count %d, free map entries %d" % (free, zero))
    if zero + len(used) != blocks - 5:
        fail("allocated blocks outside any file")

    print("ok size=%d dir=%d,%d bat=%d,%d live_dir=%d live_bat=%d files=%d free=%d" %
          (mbit, dirs[0][0], dirs[1][0], bats[0][0], bats[1][0], live_dir, live_bat, files, free))


main()
