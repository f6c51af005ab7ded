#pragma once
// Per-format decoding kernels behind convert_texture, one table per instruction set.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::gfx::detail {

// Decodes `tiles` whole tiles that lie side by side: the source advances by the tile's
// bytes, the destination by the tile's width; destination rows are `stride` bytes apart.
using TileRowFn = void (*)(const uint8_t* src, uint8_t* dst, size_t stride, size_t tiles);
// Linear conversion of `count` texels.
using LinearFn = void (*)(const uint8_t* src, uint8_t* dst, size_t count);

// One row of a 2 x 2 box filter over RGBA8: output texel x averages texels 2x and 2x + 1
// of both source rows, (a + b + c + d + 2) >> 2 per channel.
using BoxRowFn = void (*)(const uint8_t* row0, const uint8_t* row1, uint8_t* dst, size_t count);
// Sum of squared byte differences.
using SqDiffFn = uint64_t (*)(const uint8_t* a, const uint8_t* b, size_t count);
// The intensity plane (and for IA4/IA8 the alpha plane; null otherwise) of `tiles` whole
// tiles of an intensity format side by side, one byte per texel, rows `stride` bytes apart.
using PlaneTileFn = void (*)(const uint8_t* src, uint8_t* intensity, uint8_t* alpha, size_t stride,
                             size_t tiles);
// The same tiles, of level 0, reduced straight into the planes of the next level's reference:
// half the tile's rows of half its width each, as box_row_plane over the planes would.
using PlaneBoxFn = PlaneTileFn;

struct Kernels {
  TileRowFn i4, i8, ia4, ia8, rgb565, rgb5a3, rgba8, cmpr, c4, c8, c14x2, bc1;
  LinearFn r8_to_rgba, rg8_to_rgba;
  BoxRowFn box_row;
  SqDiffFn sq_diff;
  // The custom-mips check of I4, I8, IA4 and IA8 on their planes (null: on the RGBA8 texels).
  PlaneTileFn i4_planes, i8_planes, ia4_planes, ia8_planes;
  BoxRowFn box_row_plane;  // as box_row over one byte per texel
  PlaneBoxFn i4_box, i8_box, ia4_box, ia8_box;
};

const Kernels& plain_kernels();
// Null when the build has no such variant.
const Kernels* sse41_kernels();
const Kernels* avx2_kernels();
const Kernels* avx512_kernels();  // AVX2 kernels with a wider custom-mips check

inline uint32_t e3(uint32_t x) { return (x << 5) | (x << 2) | (x >> 1); }
inline uint32_t e4(uint32_t x) { return x * 17; }
inline uint32_t e5(uint32_t x) { return (x << 3) | (x >> 2); }
inline uint32_t e6(uint32_t x) { return (x << 2) | (x >> 4); }

inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
inline void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

inline uint32_t rgb565_to_rgba(uint32_t v) {
  return rgba(e5(v >> 11), e6((v >> 5) & 63), e5(v & 31), 255);
}
inline uint32_t rgb5a3_to_rgba(uint32_t v) {
  if (v & 0x8000) return rgba(e5((v >> 10) & 31), e5((v >> 5) & 31), e5(v & 31), 255);
  return rgba(e4((v >> 8) & 15), e4((v >> 4) & 15), e4(v & 15), e3((v >> 12) & 7));
}
inline uint32_t ia8_to_rgba(uint32_t a, uint32_t i) { return rgba(i, i, i, a); }

// The four colours of a CMPR or BC1 block from its two RGB565 end points. `bc1` selects
// BC1's transparent black for the fourth colour of a three-colour block.
inline void block_palette(uint32_t c0, uint32_t c1, bool bc1, uint32_t out[4]) {
  const uint32_t r0 = e5(c0 >> 11), g0 = e6((c0 >> 5) & 63), b0 = e5(c0 & 31);
  const uint32_t r1 = e5(c1 >> 11), g1 = e6((c1 >> 5) & 63), b1 = e5(c1 & 31);
  out[0] = rgba(r0, g0, b0, 255);
  out[1] = rgba(r1, g1, b1, 255);
  if (c0 > c1) {
    out[2] = rgba((5 * r0 + 3 * r1) >> 3, (5 * g0 + 3 * g1) >> 3, (5 * b0 + 3 * b1) >> 3, 255);
    out[3] = rgba((3 * r0 + 5 * r1) >> 3, (3 * g0 + 5 * g1) >> 3, (3 * b0 + 5 * b1) >> 3, 255);
  } else {
    const uint32_t r = (r0 + r1) >> 1, g = (g0 + g1) >> 1, b = (b0 + b1) >> 1;
    out[2] = rgba(r, g, b, 255);
    out[3] = bc1 ? 0 : rgba(r, g, b, 0);
  }
}

}  // namespace corvane::gfx::detail
