#!/usr/bin/env python3
"""Counts the pixels of an `xwd -root` screenshot near given colours.

usage: xwd_colours.py FILE.xwd R,G,B [R,G,B ...]   (tolerance 12 per channel)
Prints one count per colour, one a line.
"""
import struct
import sys


def pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = fields[0:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    if depth < 24 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"unsupported xwd: depth {depth}, {bits_per_pixel} bits per pixel")
    start = header_size + ncolors * 12
    order = "little" if byte_order == 0 else "big"
    size = bits_per_pixel // 8
    shifts = [(m & -m).bit_length() - 1 for m in (red_mask, green_mask, blue_mask)]
    for y in range(height):
        row = data[start + y * bytes_per_line : start + y * bytes_per_line + width * size]
        for x in range(0, len(row), size):
            v = int.from_bytes(row[x : x + size], order)
            yield tuple((v >> s) & 0xFF for s in shifts)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    targets = [tuple(int(c) for c in arg.split(",")) for arg in sys.argv[2:]]
    counts = [0] * len(targets)
    for p in pixels(sys.argv[1]):
        for i, t in enumerate(targets):
            if all(abs(a - b) <= 12 for a, b in zip(p, t)):
                counts[i] += 1
    for c in counts:
        print(c)


if __name__ == "__main__":
    main()
