#!/usr/bin/env python3
"""Reference values for one AX frame, computed straight from the mixing formulas.

Input (JSON file, first argument): {"aram": [[byte address, hex string], ...],
"voices": [[94 parameter-block words], ...]}. Output (stdout): lines "bus B v0 ... v159"
for the nine buses, then "pb I w0 ... w93" with the written-back words of each voice. Voices carry no updates."""
import json
import math
import sys

SAMPLES = 160
ARAM = 1 << 24
PAIR_BUS = [0, 1, 3, 4, 6, 7, 8, 2, 5]
LAST_BUS = [0, 3, 6, 1, 4, 7, 2, 5, 8]

_rows = {}


def lround(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def table_row(r):
    if r in _rows:
        return _rows[r]
    a = (r + 1) / 64
    row = []
    for p in range(128):
        h = []
        for k in range(32):
            d = k - (15 + p / 128)
            w = 0.42 + 0.5 * math.cos(2 * math.pi * d / 32) + 0.08 * math.cos(4 * math.pi * d / 32)
            y = a * d
            s = 1.0 if abs(y) < 1e-12 else math.sin(math.pi * y) / (math.pi * y)
            h.append(a * s * w)
        total = 0.0
        for v in h:
            total += v
        taps = [lround(v / total * 8388608) for v in h]
        taps[16] += 8388608 - sum(taps)
        row.append(taps)
    _rows[r] = row
    return row


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def sat(v):
    return max(-32768, min(32767, v))


def render(pb, aram, buses):
    w = list(pb)
    cur = w[61] << 16 | w[62]
    end = w[59] << 16 | w[60]
    loop = w[57] << 16 | w[58]
    ps, h1, h2, fmt = w[80], s16(w[81]), s16(w[82]), w[56]
    n = w[85]
    kind = w[4]
    ended = False
    ring = [0] * 32
    newest = []  # decoded samples in order

    def decode():
        nonlocal cur, ps, h1, h2, ended
        if ended:
            return 0
        adpcm = fmt == 0
        if fmt == 0x19:
            b = aram[cur % ARAM]
            sample = (b - 256 if b >= 128 else b) * 256
        elif fmt == 0x0A:
            a = (2 * cur) % ARAM
            sample = s16(aram[a] << 8 | aram[(a + 1) % ARAM])
        elif adpcm:
            if cur % 16 == 0:
                ps = aram[(cur // 2) % ARAM]
                cur |= 2
            byte = aram[(cur // 2) % ARAM]
            nib = byte & 15 if cur & 1 else byte >> 4
            if nib >= 8:
                nib -= 16
            p = (ps >> 4) & 7
            c1, c2 = s16(w[63 + 2 * p]), s16(w[64 + 2 * p])
            v = s32(nib * (1 << (ps & 15)) * 2048 + c1 * h1 + c2 * h2 + 1024)
            sample = sat(v >> 11)
        else:
            sample = 0
        if cur == end:
            if w[55]:
                cur = loop
                if adpcm:
                    if w[8]:
                        ps = aram[((loop // 2) & ~7) % ARAM]
                        h2, h1 = h1, sample
                    else:
                        ps, h1, h2 = w[90], s16(w[91]), s16(w[92])
            else:
                ended = True
                if adpcm:
                    h2, h1 = h1, sample
        else:
            cur += 1
            if adpcm:
                h2, h1 = h1, sample
        return sample

    step = 0x10000 if kind == 2 else (w[83] << 16 | w[84])
    c = {0: 0x8000, 1: 0xCCCC}.get(w[5], 0x10000)
    if step > 0x10000:
        c = c * 0x10000 // step
    row = 0 if c < 1024 else (c >> 10) - 1
    last = [None] * 9
    for i in range(SAMPLES):
        n = (n + step) & 0xFFFFFFFF
        while n > 0xFFFF:
            ring = ring[1:] + [decode()]
            n -= 0x10000
        if kind == 2:
            g = ring[31]
        elif kind == 1:
            a, b = ring[30], ring[31]
            g = a + int(n * (b - a) / 65536)
        else:
            taps = table_row(row)[n >> 9]
            g = sat(sum(ring[k] * taps[k] for k in range(32)) >> 23)
        env = w[50]
        s = (g * env) >> 15
        w[50] = max(0, min(0x7FFF, env + s16(w[51])))
        for p in range(9):
            vol, delta = w[9 + 2 * p], s16(w[10 + 2 * p])
            if vol == 0 and delta == 0:
                continue
            contribution = (s * vol) >> 15
            bus = PAIR_BUS[p]
            buses[bus][i] = s32(buses[bus][i] + contribution)
            last[bus] = contribution
            w[9 + 2 * p] = max(0, min(0xFFFF, vol + delta))
    if ended:
        w[7] = 0
    w[61], w[62] = cur >> 16, cur & 0xFFFF
    w[80], w[81], w[82] = ps, h1 & 0xFFFF, h2 & 0xFFFF
    w[85] = n
    for k in range(4):
        w[86 + k] = ring[28 + k] & 0xFFFF
    for j in range(9):
        v = last[LAST_BUS[j]]
        w[41 + j] = 0 if v is None else sat(v) & 0xFFFF
    return w


def main():
    scenario = json.load(open(sys.argv[1]))
    aram = bytearray(ARAM)
    for address, data in scenario["aram"]:
        raw = bytes.fromhex(data)
        aram[address:address + len(raw)] = raw
    buses = [[0] * SAMPLES for _ in range(9)]
    pbs = [render(pb, aram, buses) for pb in scenario["voices"]]
    for b, values in enumerate(buses):
        print("bus", b, *values)
    for i, words in enumerate(pbs):
        print("pb", i, *words)


if __name__ == "__main__":
    main()
