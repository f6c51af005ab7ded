// Plain decoding kernels: no instruction-set assumptions beyond x86-64.
#include "corvane/texture/decode_kernels.h"

namespace corvane::gfx::detail {
namespace {

// Each tile is 8 x 8 texels in 32 bytes, four bytes a row with the left texel in the high nibble.
// The destination moves on by 8 texels of 4 bytes, so neighbouring tiles interleave row by row
// through `stride`.
void i4(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8 * 4)
    for (int r = 0; r < 8; ++r) {
      uint8_t* o = d + r * stride;
      for (int k = 0; k < 4; ++k) {
        // Multiplying by 17 spreads 0-15 over 0-255, and 0x01010101 copies the result into all
        // four channels, so alpha equals intensity. Byte 0x3A gives a texel of four 0x33 bytes,
        // then one of four 0xAA bytes.
        const uint32_t hi = e4(s[r * 4 + k] >> 4), lo = e4(s[r * 4 + k] & 15);
        put32(o + k * 8, hi * 0x01010101u);
        put32(o + k * 8 + 4, lo * 0x01010101u);
      }
    }
}

void i8(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8 * 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) put32(d + r * stride + x * 4, s[r * 8 + x] * 0x01010101u);
}

void ia4(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8 * 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) {
        // The low nibble is intensity and the high one alpha: 0xF8 becomes (136, 136, 136, 255).
        const uint8_t b = s[r * 8 + x];
        const uint32_t i = e4(b & 15);
        put32(d + r * stride + x * 4, rgba(i, i, i, e4(b >> 4)));
      }
}

void ia8(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 4 * 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = s + r * 8 + x * 2;
        // Alpha is stored first, so the first byte of the pair goes to the last channel.
        put32(d + r * stride + x * 4, ia8_to_rgba(p[0], p[1]));
      }
}

void rgb565(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 4 * 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        put32(d + r * stride + x * 4, rgb565_to_rgba(be16(s + r * 8 + x * 2)));
}

// Bit 15 picks the layout per texel, so one tile can mix both. Bytes 3F 00 have it clear: alpha 3
// widens to 109, red 15 to 255, green and blue are 0.
void rgb5a3(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 4 * 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        put32(d + r * stride + x * 4, rgb5a3_to_rgba(be16(s + r * 8 + x * 2)));
}

// A tile takes 64 bytes: 16 (A, R) pairs, then 16 (G, B) pairs. Texel k = 6 lies in row 1, column
// 2 and is built from bytes 12, 13, 44 and 45.
void rgba8(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 64, d += 4 * 4)
    for (int k = 0; k < 16; ++k) {
      const uint8_t* ar = s + k * 2;
      const uint8_t* gb = s + 32 + k * 2;
      put32(d + (k >> 2) * stride + (k & 3) * 4, rgba(ar[1], gb[0], gb[1], ar[0]));
    }
}

void cmpr(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  // The source is missing from this loop's step because the inner loop already moves it 8 bytes
  // per sub-block, 32 per tile.
  for (size_t t = 0; t < tiles; ++t, d += 8 * 4)
    for (int sb = 0; sb < 4; ++sb, s += 8) {
      uint32_t pal[4];
      block_palette(be16(s), be16(s + 2), false, pal);
      // Sub-block 3 starts four rows down and 16 bytes (four texels) to the right.
      uint8_t* o = d + (sb >> 1) * 4 * stride + (sb & 1) * 16;
      for (int r = 0; r < 4; ++r) {
        const uint8_t bits = s[4 + r];
        // The leftmost texel uses the top two bits: 0x1B selects colours 0, 1, 2, 3. In bc1 the
        // same byte selects 3, 2, 1, 0.
        for (int x = 0; x < 4; ++x) put32(o + r * stride + x * 4, pal[(bits >> (6 - 2 * x)) & 3]);
      }
    }
}

// A tile here is one 4 x 4 block of 8 bytes, with little-endian end points, unlike cmpr. The
// vector kernels pass their last zero to three blocks here.
void bc1(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 8, d += 4 * 4) {
    uint32_t pal[4];
    block_palette(le16(s), le16(s + 2), true, pal);
    // The cast matters for the top byte: a value of 128 or more shifted by 24 would not fit a
    // signed int.
    const uint32_t bits = s[4] | s[5] << 8 | s[6] << 16 | uint32_t(s[7]) << 24;
    for (int k = 0; k < 16; ++k)
      put32(d + (k >> 2) * stride + (k & 3) * 4, pal[(bits >> (2 * k)) & 3]);
  }
}

void c4(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8 * 2)
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 4; ++k) {
        // Indices are not scaled by 17 as in i4, since they name palette entries. Each fills 16
        // bits, so a tile row is 16 bytes wide.
        put16(d + r * stride + k * 4, s[r * 4 + k] >> 4);
        put16(d + r * stride + k * 4 + 2, s[r * 4 + k] & 15);
      }
}

void c8(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 8 * 2)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) put16(d + r * stride + x * 2, s[r * 8 + x]);
}

void c14x2(const uint8_t* s, uint8_t* d, size_t stride, size_t tiles) {
  // The mask drops the top two bits, so an index is at most 16383 and stays positive as a signed
  // 16-bit value. Bytes C1 02 give 258.
  for (size_t t = 0; t < tiles; ++t, s += 32, d += 4 * 2)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) put16(d + r * stride + x * 2, be16(s + r * 8 + x * 2) & 0x3FFF);
}

// Texels are in plain row order here, without tiles. The vector versions finish their last texels
// with this function, so a count of 0 must write nothing.
void r8_to_rgba(const uint8_t* s, uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) put32(d + i * 4, s[i] * 0x01010101u);
}

void rg8_to_rgba(const uint8_t* s, uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = s[i * 2], g = s[i * 2 + 1];
    put32(d + i * 4, rgba(r, r, r, g));
  }
}

void box_row(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  // Adding 2 before the shift rounds halves up: 1, 1, 2, 2 gives 8 >> 2 = 2. Vector versions must
  // round alike, because they leave the end of a row to this code.
  for (size_t x = 0; x < n; ++x, r0 += 8, r1 += 8, d += 4)
    for (int c = 0; c < 4; ++c) d[c] = uint8_t((r0[c] + r0[c + 4] + r1[c] + r1[c + 4] + 2) >> 2);
}

uint64_t sq_diff(const uint8_t* a, const uint8_t* b, size_t n) {
  // The sum needs 64 bits: one byte can add 65025, so about 66,000 bytes at full difference would
  // overflow 32 bits.
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = int{a[i]} - int{b[i]};
    sum += static_cast<uint32_t>(d * d);
  }
  return sum;
}

// ---- planes of the intensity formats for the custom-mips check ----

void i4_planes(const uint8_t* s, uint8_t* i, uint8_t*, size_t stride, size_t tiles) {
  // The alpha plane is ignored, as alpha equals intensity in this format. Planes hold one byte per
  // texel, so a tile advances 8 bytes rather than 32.
  for (size_t t = 0; t < tiles; ++t, s += 32, i += 8)
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 4; ++k) {
        i[r * stride + 2 * k] = uint8_t(e4(s[r * 4 + k] >> 4));
        i[r * stride + 2 * k + 1] = uint8_t(e4(s[r * 4 + k] & 15));
      }
}

void i8_planes(const uint8_t* s, uint8_t* i, uint8_t*, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, i += 8)
    for (int r = 0; r < 4; ++r) std::memcpy(i + r * stride, s + r * 8, 8);
}

void ia4_planes(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, i += 8, a += 8)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 8; ++x) {
        const uint8_t b = s[r * 8 + x];
        i[r * stride + x] = uint8_t(e4(b & 15));
        a[r * stride + x] = uint8_t(e4(b >> 4));
      }
}

void ia8_planes(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  for (size_t t = 0; t < tiles; ++t, s += 32, i += 4, a += 4)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) {
        // Alpha comes first in each pair, as in ia8.
        a[r * stride + x] = s[r * 8 + x * 2];
        i[r * stride + x] = s[r * 8 + x * 2 + 1];
      }
}

void box_row_plane(const uint8_t* r0, const uint8_t* r1, uint8_t* d, size_t n) {
  for (size_t x = 0; x < n; ++x, r0 += 2, r1 += 2, ++d) *d = uint8_t((r0[0] + r0[1] + r1[0] + r1[1] + 2) >> 2);
}

// Level-0 tiles through their planes and the box filter, one tile at a time.
template <PlaneTileFn Planes, uint32_t Tw, uint32_t Th, bool Alpha>
void box_of_tiles(const uint8_t* s, uint8_t* i, uint8_t* a, size_t stride, size_t tiles) {
  // The fixed step of 32 holds for all four formats instantiated below, whose tiles all take 32
  // bytes.
  for (size_t t = 0; t < tiles; ++t, s += 32) {
    uint8_t pi[Tw * Th], pa[Tw * Th];
    // With a stride of Tw and one tile, the scratch planes are packed without gaps. Without alpha,
    // `pa` stays unset and is not read.
    Planes(s, pi, Alpha ? pa : nullptr, Tw, 1);
    for (uint32_t y = 0; y < Th / 2; ++y) {
      // Tile sides are even, so no 2 x 2 box crosses a tile edge. For IA8 with t = 3 and y = 1,
      // rows 2 and 3 of the tile become two bytes at offset 6 + stride.
      box_row_plane(pi + 2 * y * Tw, pi + (2 * y + 1) * Tw, i + t * (Tw / 2) + y * stride, Tw / 2);
      if (Alpha) box_row_plane(pa + 2 * y * Tw, pa + (2 * y + 1) * Tw, a + t * (Tw / 2) + y * stride, Tw / 2);
    }
  }
}

// The entries are matched to the fields of Kernels by position. Many share a type, so two swapped
// entries would still compile but decode the wrong format.
constexpr Kernels kPlain{i4,         i8,         ia4,         ia8,         rgb565,   rgb5a3,
                         rgba8,      cmpr,       c4,          c8,          c14x2,    bc1,
                         r8_to_rgba, rg8_to_rgba, box_row,    sq_diff,     i4_planes, i8_planes,
                         ia4_planes, ia8_planes, box_row_plane,
                         box_of_tiles<i4_planes, 8, 8, false>,
                         box_of_tiles<i8_planes, 8, 4, false>,
                         box_of_tiles<ia4_planes, 8, 4, true>,
                         box_of_tiles<ia8_planes, 4, 4, true>};

}  // namespace

// The table is a compile-time constant, so it is complete even when the vector tables copy it
// during static initialisation.
const Kernels& plain_kernels() { return kPlain; }

}  // namespace corvane::gfx::detail
