// GX texture and palette decoding: hand-built tiles per format, edge tiles and mip levels
// against a per-texel reference, the layer's own formats, palettes, the custom-mips check,
// span and size refusals, and every instruction-set variant against the plain one.
#include "corvane/texture/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "corvane/core/gpu_features.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode_kernels.h"
#include "corvane/texture/gx_format.h"
#include "log_capture.h"

namespace {

using namespace corvane::gfx;
using Rgba = std::array<uint8_t, 4>;
using Bytes = std::vector<uint8_t>;
using texture_test::LogCapture;

// The index counts texels from the start of the whole chain, since the levels follow each other
// without gaps. The image must hold decoded bytes; a pass-through result has none.
Rgba px(const ImageData& img, size_t index) {
  Rgba out;
  std::memcpy(out.data(), img.data.get() + index * 4, 4);
  return out;
}
// Copies instead of casting the pointer, which avoids any alignment or aliasing assumption about
// the byte buffer.
uint16_t idx16(const ImageData& img, size_t index) {
  uint16_t v;
  std::memcpy(&v, img.data.get() + index * 2, 2);
  return v;
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Sets the two process-wide feature flags for the length of a scope. The destructor sets both to
// false and does not bring back earlier values, so one scope must not be placed inside another.
struct FeatureFlags {
  FeatureFlags(bool bc, bool swizzle) {
    corvane::gpu::g_has_bc_textures = bc;
    corvane::gpu::g_has_texture_swizzle = swizzle;
  }
  ~FeatureFlags() {
    corvane::gpu::g_has_bc_textures = false;
    corvane::gpu::g_has_texture_swizzle = false;
  }
};

// ---- per-texel reference of the GX layouts, written from the format tables ----

uint32_t x5(uint32_t v) { return (v << 3) | (v >> 2); }
// Widening repeats the top bits in the gap so that full scale reaches 255: 32 becomes 128 | 2 =
// 130, and 63 becomes 255. The five-bit version turns 16 into 128 | 4 = 132.
uint32_t x6(uint32_t v) { return (v << 2) | (v >> 4); }
uint32_t x4(uint32_t v) { return v * 17; }
// Three bits are repeated two and a half times: 3 becomes 96 | 12 | 1 = 109, and 7 becomes 255.
uint32_t x3(uint32_t v) { return (v << 5) | (v << 2) | (v >> 1); }

Rgba from565(uint32_t v) { return {uint8_t(x5(v >> 11)), uint8_t(x6((v >> 5) & 63)), uint8_t(x5(v & 31)), 255}; }
// The top bit chooses the layout. Set, the rest is three five-bit channels and the texel is
// opaque; clear, three bits of alpha precede three four-bit channels. 0x3456 gives alpha 3, red 4,
// green 5 and blue 6, which is {68, 85, 102, 109}.
Rgba from5a3(uint32_t v) {
  if (v & 0x8000) return {uint8_t(x5((v >> 10) & 31)), uint8_t(x5((v >> 5) & 31)), uint8_t(x5(v & 31)), 255};
  return {uint8_t(x4((v >> 8) & 15)), uint8_t(x4((v >> 4) & 15)), uint8_t(x4(v & 15)), uint8_t(x3((v >> 12) & 7))};
}

// The order of the two end colours, compared as 16-bit numbers, selects the kind of block: c0 > c1
// gives four opaque colours, otherwise index 2 is the average and index 3 is transparent.
Rgba block_colour(uint32_t c0, uint32_t c1, uint32_t index, bool bc1) {
  const Rgba a = from565(c0), b = from565(c1);
  if (index == 0) return a;
  if (index == 1) return b;
  Rgba o{};
  if (c0 > c1) {
    // The mixed colours weigh 5/8 and 3/8 with the fraction dropped. Between red and blue, index 2
    // has red 1275 >> 3 = 159 and blue 765 >> 3 = 95, and index 3 has them exchanged.
    for (int c = 0; c < 3; ++c)
      o[c] = index == 2 ? uint8_t((5 * a[c] + 3 * b[c]) >> 3) : uint8_t((3 * a[c] + 5 * b[c]) >> 3);
    o[3] = 255;
    return o;
  }
  for (int c = 0; c < 3; ++c) o[c] = uint8_t((a[c] + b[c]) >> 1);
  o[3] = index == 2 ? 255 : 0;
  // The two formats part here: CMPR keeps the averaged colour under alpha 0, while BC1 gives
  // transparent black.
  if (index == 3 && bc1) o = {0, 0, 0, 0};
  return o;
}

// Width and height of one tile in texels, and its size in bytes.
struct Shape { uint32_t tw, th, bytes; };
Shape shape_of(uint32_t f) {
  switch (f) {
    case GX_TF_I4: case GX_TF_C4: case GX_TF_CMPR: return {8, 8, 32};
    case GX_TF_I8: case GX_TF_IA4: case GX_TF_C8: return {8, 4, 32};
    case GX_TF_RGBA8: return {4, 4, 64};
    case GX_TF_BC1_PC: return {4, 4, 8};
    // Covers the 16-bit formats IA8, RGB565, RGB5A3 and C14X2: 4 x 4 texels of two bytes each.
    default: return {4, 4, 32};
  }
}

// Texel (x, y) of a level of width w starting at `lvl`: RGBA for colour formats, the
// index in [0] and [1] (little-endian) for index formats.
Rgba ref_texel(uint32_t f, const uint8_t* lvl, uint32_t w, uint32_t x, uint32_t y) {
  const Shape s = shape_of(f);
  // Partly covered tiles are stored whole, so the count rounds up: an I4 level 10 texels wide has
  // two tiles per row, and texel (9, 9) lies in tile 1 * 2 + 1 = 3, at byte 96.
  const uint32_t tiles_x = (w + s.tw - 1) / s.tw;
  const uint8_t* t = lvl + (size_t{y / s.th} * tiles_x + x / s.tw) * s.bytes;
  const uint32_t tx = x % s.tw, ty = y % s.th;
  auto be = [](const uint8_t* p) { return uint32_t(p[0] << 8 | p[1]); };
  auto index = [](uint32_t v) { return Rgba{uint8_t(v), uint8_t(v >> 8), 0, 0}; };
  switch (f) {
    case GX_TF_I4: case GX_TF_C4: {
      const uint8_t b = t[ty * 4 + tx / 2];
      // The left texel of a pair is in the high nibble. C4 then returns the nibble as an index,
      // while I4 widens it to a byte.
      const uint32_t n = tx % 2 == 0 ? b >> 4 : b & 15;
      if (f == GX_TF_C4) return index(n);
      const uint8_t i = uint8_t(x4(n));
      return {i, i, i, i};
    }
    case GX_TF_I8: { const uint8_t i = t[ty * 8 + tx]; return {i, i, i, i}; }
    case GX_TF_C8: return index(t[ty * 8 + tx]);
    case GX_TF_IA4: {
      const uint8_t b = t[ty * 8 + tx];
      const uint8_t i = uint8_t(x4(b & 15));
      return {i, i, i, uint8_t(x4(b >> 4))};
    }
    case GX_TF_IA8: { const uint8_t* p = t + ty * 8 + tx * 2; return {p[1], p[1], p[1], p[0]}; }
    case GX_TF_RGB565: return from565(be(t + ty * 8 + tx * 2));
    case GX_TF_RGB5A3: return from5a3(be(t + ty * 8 + tx * 2));
    // An entry is 16 bits wide but the index has 14; the top two bits are dropped, so 0xFFFF means
    // index 0x3FFF.
    case GX_TF_C14X2: return index(be(t + ty * 8 + tx * 2) & 0x3FFF);
    case GX_TF_RGBA8: {
      // A tile holds sixteen alpha and red pairs in its first 32 bytes and sixteen green and blue
      // pairs in the next 32. Texel (1, 1) has k = 5 and so uses bytes 10, 11, 42 and 43.
      const uint32_t k = ty * 4 + tx;
      return {t[2 * k + 1], t[32 + 2 * k], t[32 + 2 * k + 1], t[2 * k]};
    }
    case GX_TF_CMPR: {
      // A CMPR tile is four 4 x 4 blocks in the order top left, top right, bottom left, bottom
      // right. Within an index row the leftmost texel has the top two bits, hence the shift that
      // counts down from 6.
      const uint8_t* sb = t + ((ty / 4) * 2 + tx / 4) * 8;
      const uint32_t i = (sb[4 + ty % 4] >> (6 - 2 * (tx % 4))) & 3;
      return block_colour(be(sb), be(sb + 2), i, false);
    }
    case GX_TF_BC1_PC: {
      // BC1 stores its colours low byte first and puts the first texel in the lowest two bits of
      // the index word, the opposite of CMPR on both counts.
      const uint32_t c0 = t[0] | t[1] << 8, c1 = t[2] | t[3] << 8;
      const uint32_t bits = t[4] | t[5] << 8 | t[6] << 16 | uint32_t(t[7]) << 24;
      return block_colour(c0, c1, (bits >> (2 * (ty * 4 + tx))) & 3, true);
    }
  }
  return {};
}

// Compares a whole decode, every level and texel, with the reference.
void expect_matches_reference(uint32_t f, uint32_t w, uint32_t h, uint32_t mips, const Bytes& in,
                              const ImageData& img) {
  // Walks input and output separately: the output index runs on over the levels without gaps,
  // while the input pointer moves by whole tiles. A 1 x 1 RGBA8 level thus writes 4 bytes and
  // consumes 64.
  const bool index = is_index_format(f);
  ASSERT_EQ(img.format, index ? WGPUTextureFormat_R16Sint : WGPUTextureFormat_RGBA8Unorm);
  ASSERT_EQ(img.mip_count, mips);
  const uint8_t* lvl = in.data();
  size_t out = 0;
  for (uint32_t i = 0; i < mips; ++i) {
    // A level halves with the fraction dropped and stays at one texel once it gets there, so 13 x
    // 7 goes to 6 x 3 and then 3 x 1.
    const uint32_t lw = std::max(1u, w >> i), lh = std::max(1u, h >> i);
    for (uint32_t y = 0; y < lh; ++y)
      for (uint32_t x = 0; x < lw; ++x, ++out) {
        const Rgba want = ref_texel(f, lvl, lw, x, y);
        if (index) {
          ASSERT_EQ(idx16(img, out), want[0] | want[1] << 8)
              << tex_fmt_name(f) << " level " << i << " at " << x << "," << y;
        } else {
          ASSERT_EQ(px(img, out), want) << tex_fmt_name(f) << " level " << i << " at " << x << "," << y;
        }
      }
    lvl += corvane::gx::texture_buffer_size(f, lw, lh, 1);
  }
  // Also proves the end: the count of texels visited has to account for the whole image, two bytes
  // per index or four per colour.
  ASSERT_EQ(img.size, out * (index ? 2 : 4));
}

const uint32_t kTiledFormats[] = {GX_TF_I4,  GX_TF_I8, GX_TF_IA4,   GX_TF_IA8,  GX_TF_RGB565,
                                  GX_TF_RGB5A3, GX_TF_RGBA8, GX_TF_C4, GX_TF_C8, GX_TF_C14X2,
                                  GX_TF_CMPR};

// ---- hand-built tiles ----

struct TexelCase {
  const char* what;
  uint32_t format, width, height;
  Bytes tile;              // the GX bytes (zero-padded to the tile size)
  uint32_t x, y;           // texel looked at
  Rgba want;               // RGBA8, or the index in want[0] | want[1] << 8
};

// Builds a zeroed tile with a few bytes set, so the texel looked at stands out from its
// neighbours. Offsets are not checked against the size and must lie below it.
Bytes tile_with(uint32_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Bytes b(size, 0);
  for (auto [off, v] : bytes) b[off] = v;
  return b;
}

TEST(ConvertTexture, HandBuiltTilesDecodeToTheExpectedTexels) {
  const TexelCase cases[] = {
      {"I4 high nibble first", GX_TF_I4, 8, 8, tile_with(32, {{0, 0x1F}}), 0, 0, {17, 17, 17, 17}},
      {"I4 low nibble second", GX_TF_I4, 8, 8, tile_with(32, {{0, 0x1F}}), 1, 0, {255, 255, 255, 255}},
      {"I4 last row", GX_TF_I4, 8, 8, tile_with(32, {{31, 0xA0}}), 6, 7, {170, 170, 170, 170}},
      {"I8", GX_TF_I8, 8, 4, tile_with(32, {{11, 0x42}}), 3, 1, {0x42, 0x42, 0x42, 0x42}},
      {"IA4 low intensity high alpha", GX_TF_IA4, 8, 4, tile_with(32, {{9, 0x3C}}), 1, 1, {204, 204, 204, 51}},
      {"IA8 alpha then intensity", GX_TF_IA8, 4, 4, tile_with(32, {{10, 0x80}, {11, 0x10}}), 1, 1, {16, 16, 16, 128}},
      {"RGB565 red", GX_TF_RGB565, 4, 4, tile_with(32, {{0, 0xF8}}), 0, 0, {255, 0, 0, 255}},
      {"RGB565 green", GX_TF_RGB565, 4, 4, tile_with(32, {{2, 0x07}, {3, 0xE0}}), 1, 0, {0, 255, 0, 255}},
      {"RGB565 mid grey", GX_TF_RGB565, 4, 4, tile_with(32, {{30, 0x84}, {31, 0x10}}), 3, 3, {132, 130, 132, 255}},
      {"RGB5A3 opaque red", GX_TF_RGB5A3, 4, 4, tile_with(32, {{0, 0xFC}, {1, 0x00}}), 0, 0, {255, 0, 0, 255}},
      {"RGB5A3 0x7000 opaque black", GX_TF_RGB5A3, 4, 4, tile_with(32, {{0, 0x70}}), 0, 0, {0, 0, 0, 255}},
      {"RGB5A3 0x0F00 transparent red", GX_TF_RGB5A3, 4, 4, tile_with(32, {{0, 0x0F}}), 0, 0, {255, 0, 0, 0}},
      {"RGB5A3 translucent", GX_TF_RGB5A3, 4, 4, tile_with(32, {{8, 0x34}, {9, 0x56}}), 0, 1, {68, 85, 102, 109}},
      {"RGBA8 AR and GB halves", GX_TF_RGBA8, 4, 4,
       tile_with(64, {{10, 0x11}, {11, 0x22}, {42, 0x33}, {43, 0x44}}), 1, 1, {0x22, 0x33, 0x44, 0x11}},
      {"C4 high nibble", GX_TF_C4, 8, 8, tile_with(32, {{4, 0x9A}}), 0, 1, {9, 0, 0, 0}},
      {"C4 low nibble", GX_TF_C4, 8, 8, tile_with(32, {{4, 0x9A}}), 1, 1, {10, 0, 0, 0}},
      {"C8", GX_TF_C8, 8, 4, tile_with(32, {{31, 0xFE}}), 7, 3, {0xFE, 0, 0, 0}},
      {"C14X2 drops the top bits", GX_TF_C14X2, 4, 4, tile_with(32, {{0, 0xFF}, {1, 0xFF}}), 0, 0, {0xFF, 0x3F, 0, 0}},
      {"C14X2 index", GX_TF_C14X2, 4, 4, tile_with(32, {{6, 0x41}, {7, 0x05}}), 3, 0, {0x05, 0x01, 0, 0}},
  };
  for (const TexelCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto img = convert_texture(c.format, c.width, c.height, 1, c.tile);
    ASSERT_TRUE(img);
    // The case's size equals one whole tile, so the decoded image is a plain row-by-row grid of
    // that width.
    const size_t at = size_t{c.y} * c.width + c.x;
    if (is_index_format(c.format)) {
      EXPECT_EQ(img->format, WGPUTextureFormat_R16Sint);
      EXPECT_EQ(idx16(*img, at), c.want[0] | c.want[1] << 8);
      EXPECT_EQ(img->size, size_t{c.width} * c.height * 2);
    } else {
      EXPECT_EQ(img->format, WGPUTextureFormat_RGBA8Unorm);
      EXPECT_EQ(px(*img, at), c.want);
      EXPECT_EQ(img->size, size_t{c.width} * c.height * 4);
    }
    // A single level has nothing to be compared with, so it can never count as custom.
    EXPECT_FALSE(img->custom_mips);
  }
}

// One CMPR sub-block: colours, then four index rows.
void put_subblock(uint8_t* p, uint16_t c0, uint16_t c1, std::array<uint8_t, 4> rows) {
  // Stores the colours high byte first, as CMPR wants them, and takes the index rows ready packed
  // with the leftmost texel in the top bits.
  p[0] = uint8_t(c0 >> 8); p[1] = uint8_t(c0);
  p[2] = uint8_t(c1 >> 8); p[3] = uint8_t(c1);
  for (int r = 0; r < 4; ++r) p[4 + r] = rows[r];
}

TEST(ConvertTexture, CmprFourAndThreeColourBlocksInSubBlockOrder) {
  Bytes t(32, 0);
  // 0x1B is 00 01 10 11 in binary, so the first row shows the indices 0, 1, 2 and 3 from left to
  // right, which are image texels 0 to 3.
  put_subblock(&t[0], 0xF800, 0x001F, {0x1B, 0, 0, 0});  // TL: four colours, indices 0 1 2 3
  put_subblock(&t[8], 0x001F, 0xF800, {0x1B, 0, 0, 0});  // TR: three colours
  // Equal ends are not greater than one another and so select the three-colour kind: index 3 keeps
  // the green average but has alpha 0, which is checked at texel (0, 7).
  put_subblock(&t[16], 0x07E0, 0x07E0, {0, 0, 0, 0xFF});  // BL: equal ends, three colours
  put_subblock(&t[24], 0xFFFF, 0x0000, {0, 0, 0, 0x55});  // BR: index 1 everywhere on row 3
  auto img = convert_texture(GX_TF_CMPR, 8, 8, 1, t);
  ASSERT_TRUE(img);
  EXPECT_EQ(px(*img, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(*img, 1), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(*img, 2), (Rgba{159, 0, 95, 255}));
  EXPECT_EQ(px(*img, 3), (Rgba{95, 0, 159, 255}));
  EXPECT_EQ(px(*img, 4), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(*img, 6), (Rgba{127, 0, 127, 255}));
  EXPECT_EQ(px(*img, 7), (Rgba{127, 0, 127, 0}));         // the average with alpha 0
  EXPECT_EQ(px(*img, 7 * 8 + 0), (Rgba{0, 255, 0, 0}));   // BL row 3, index 3
  EXPECT_EQ(px(*img, 6 * 8 + 3), (Rgba{0, 255, 0, 255})); // BL row 2, index 0
  EXPECT_EQ(px(*img, 7 * 8 + 7), (Rgba{0, 0, 0, 255}));   // BR row 3, index 1
  EXPECT_EQ(px(*img, 4 * 8 + 4), (Rgba{255, 255, 255, 255}));
}

TEST(ConvertTexture, Bc1MatchesCmprInFourColourBlocksAndDiffersOnlyInIndexThree) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    uint16_t c0 = uint16_t(rng()), c1 = uint16_t(rng());
    const bool four = round % 2 == 0;
    // Exchanges the random ends so that even rounds get a four-colour block and odd rounds a
    // three-colour one.
    if (four ? c0 <= c1 : c0 > c1) std::swap(c0, c1);
    // Equal ends cannot make a four-colour block in either order, so such a round is passed over.
    if (four && c0 == c1) continue;
    const uint32_t bits = rng();
    // CMPR 8x8 tile with the same block in all four sub-blocks; BC1 8x8 with four blocks.
    Bytes cmpr(32), bc1(32);
    for (int sb = 0; sb < 4; ++sb) {
      std::array<uint8_t, 4> rows{};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) rows[y] |= uint8_t(((bits >> (2 * (4 * y + x))) & 3) << (6 - 2 * x));
      put_subblock(&cmpr[sb * 8], c0, c1, rows);
      uint8_t* b = &bc1[sb * 8];
      b[0] = uint8_t(c0); b[1] = uint8_t(c0 >> 8); b[2] = uint8_t(c1); b[3] = uint8_t(c1 >> 8);
      std::memcpy(b + 4, &bits, 4);
    }
    auto a = convert_texture(GX_TF_CMPR, 8, 8, 1, cmpr);
    auto b = convert_texture(GX_TF_BC1_PC, 8, 8, 1, bc1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->format, WGPUTextureFormat_RGBA8Unorm);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t x = i % 8, y = i / 8;
      // All four blocks of the tile are the same, so the position within a block is enough to look
      // up the index.
      const uint32_t index = (bits >> (2 * (4 * (y % 4) + x % 4))) & 3;
      if (four || index != 3) {
        ASSERT_EQ(px(*a, i), px(*b, i)) << "round " << round << " texel " << i;
      } else {
        ASSERT_EQ(px(*b, i), (Rgba{0, 0, 0, 0}));
        ASSERT_EQ(px(*a, i)[3], 0);
        ASSERT_EQ(px(*a, i), block_colour(c0, c1, 3, false));
      }
    }
  }
}

// ---- edge tiles and mip levels ----

TEST(ConvertTexture, I4TenByTenReadsFourTilesAndWritesOneHundredTexels) {
  Bytes in = random_bytes(128, 1);
  // Ten texels need two tiles of eight in each direction, so four tiles of 32 bytes are read
  // although just 100 texels come out.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_I4, 10, 10, 1), 128u);
  auto img = convert_texture(GX_TF_I4, 10, 10, 1, in);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->size, 400u);
  expect_matches_reference(GX_TF_I4, 10, 10, 1, in, *img);
}

TEST(ConvertTexture, EveryFormatMatchesTheReferenceOverEdgeTilesAndLevels) {
  struct Size { uint32_t w, h, mips; };
  const Size sizes[] = {{8, 8, 1}, {10, 10, 1}, {13, 7, 3}, {5, 3, 1}, {1, 1, 4},
                        {64, 32, 7}, {33, 65, 7}, {100, 36, 2}};
  // Each case takes a new seed, so an error that leaves old output in place cannot be hidden by
  // equal input from the case before.
  uint32_t seed = 100;
  for (uint32_t f : kTiledFormats) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(tex_fmt_name(f) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      const Bytes in = random_bytes(corvane::gx::texture_buffer_size(f, s.w, s.h, s.mips), seed++);
      auto img = convert_texture(f, s.w, s.h, s.mips, in);
      ASSERT_TRUE(img);
      expect_matches_reference(f, s.w, s.h, s.mips, in, *img);
    }
  }
}

TEST(ConvertTexture, OneByOneWithFourLevelsReadsFourWholeTiles) {
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 1, 1, 4), 4u * 64);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_I8, 1, 1, 4), 4u * 32);
  Bytes in(4 * 64, 0);
  for (int level = 0; level < 4; ++level) {
    // Alpha and red of the first texel are the first two bytes of the tile. Giving each level its
    // own values shows that the decoder moves 64 bytes per level and does not read neighbouring
    // bytes of one tile.
    in[level * 64 + 0] = uint8_t(0x10 * (level + 1));  // A
    in[level * 64 + 1] = uint8_t(level);                // R
  }
  auto img = convert_texture(GX_TF_RGBA8, 1, 1, 4, in);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->size, 16u);
  for (int level = 0; level < 4; ++level)
    EXPECT_EQ(px(*img, level), (Rgba{uint8_t(level), 0, 0, uint8_t(0x10 * (level + 1))}));
}

// ---- the layer's own formats ----

TEST(ConvertTexture, LayerFormatsWithTheSwizzleFeatureOffAndOn) {
  const Bytes r8 = random_bytes(corvane::gx::texture_buffer_size(GX_TF_R8_PC, 6, 5, 3), 3);
  const Bytes rg8 = random_bytes(corvane::gx::texture_buffer_size(GX_TF_RG8_PC, 6, 5, 3), 4);
  // These formats are stored row by row without tiles, so the levels 6 x 5, 3 x 2 and 1 x 1 make
  // 30 + 6 + 1 = 37 texels, and R8 takes just as many bytes.
  const uint64_t texels = 6 * 5 + 3 * 2 + 1 * 1;
  ASSERT_EQ(r8.size(), texels);
  {
    FeatureFlags flags(false, false);
    auto a = convert_texture(GX_TF_R8_PC, 6, 5, 3, r8);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->format, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_EQ(a->size, texels * 4);
    // Without swizzling the one channel has to be spread over all four in the bytes themselves;
    // with it the texture keeps its single channel.
    for (size_t i = 0; i < texels; ++i) ASSERT_EQ(px(*a, i), (Rgba{r8[i], r8[i], r8[i], r8[i]}));
    auto b = convert_texture(GX_TF_RG8_PC, 6, 5, 3, rg8);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size, texels * 4);
    for (size_t i = 0; i < texels; ++i)
      ASSERT_EQ(px(*b, i), (Rgba{rg8[2 * i], rg8[2 * i], rg8[2 * i], rg8[2 * i + 1]}));
  }
  {
    FeatureFlags flags(false, true);
    auto a = convert_texture(GX_TF_R8_PC, 6, 5, 3, r8);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->format, WGPUTextureFormat_R8Unorm);
    // Size 0 marks a pass-through: no decoded copy is made, while the format and the level count
    // are still filled in.
    EXPECT_EQ(a->size, 0u);
    EXPECT_EQ(a->mip_count, 3u);
    auto b = convert_texture(GX_TF_RG8_PC, 6, 5, 3, rg8);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->format, WGPUTextureFormat_RG8Unorm);
    EXPECT_EQ(b->size, 0u);
  }
  const Bytes rgba = random_bytes(6 * 5 * 4, 5);
  auto c = convert_texture(GX_TF_RGBA8_PC, 6, 5, 1, rgba);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(c->size, 0u);
  EXPECT_FALSE(c->custom_mips);
}

TEST(ConvertTexture, Bc1PassesThroughWithTheBcFeatureAndDecodesWithout) {
  const Bytes in = random_bytes(corvane::gx::texture_buffer_size(GX_TF_BC1_PC, 12, 9, 3), 6);
  // Counted in 4 x 4 blocks of 8 bytes: 12 x 9 needs 3 x 3, 6 x 4 needs 2 x 1 and 3 x 2 needs one,
  // 12 blocks or 96 bytes together.
  ASSERT_EQ(in.size(), (3 * 3 + 2 * 1 + 1) * 8u);
  {
    FeatureFlags flags(true, false);
    auto img = convert_texture(GX_TF_BC1_PC, 12, 9, 3, in);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->format, WGPUTextureFormat_BC1RGBAUnorm);
    EXPECT_EQ(img->size, 0u);
  }
  // The scope above has ended and its destructor has cleared the flags, so the same input is
  // decoded this time.
  auto img = convert_texture(GX_TF_BC1_PC, 12, 9, 3, in);
  ASSERT_TRUE(img);
  expect_matches_reference(GX_TF_BC1_PC, 12, 9, 3, in, *img);
}

// ---- palettes ----

TEST(ConvertTlut, EntriesOfEachPaletteFormat) {
  // Three entries with the high byte first: 0x8010, 0xF800 and 0x0F00. The same bytes are read
  // under each palette format.
  const Bytes pal = {0x80, 0x10, 0xF8, 0x00, 0x0F, 0x00};
  auto ia8 = convert_tlut(GX_TF_IA8, 3, pal);
  ASSERT_TRUE(ia8);
  EXPECT_EQ(ia8->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(ia8->width, 3u);
  EXPECT_EQ(ia8->height, 1u);
  EXPECT_EQ(ia8->mip_count, 1u);
  EXPECT_EQ(px(*ia8, 0), (Rgba{16, 16, 16, 128}));
  // As IA8 the high byte is alpha and the low byte intensity, so 0xF800 is black with alpha 248.
  EXPECT_EQ(px(*ia8, 1), (Rgba{0, 0, 0, 248}));
  auto c565 = convert_tlut(GX_TF_RGB565, 3, pal);
  ASSERT_TRUE(c565);
  EXPECT_EQ(px(*c565, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(*c565, 0), from565(0x8010));
  auto c5a3 = convert_tlut(GX_TF_RGB5A3, 3, pal);
  ASSERT_TRUE(c5a3);
  EXPECT_EQ(px(*c5a3, 2), (Rgba{255, 0, 0, 0}));
  EXPECT_EQ(px(*c5a3, 1), from5a3(0xF800));
  // 0xF800 has its top bit set, which leaves 11110 for red: 30 widens to 240 | 7 = 247, not the
  // 255 that RGB565 gives for the same entry.
  EXPECT_EQ(px(*c5a3, 1), (Rgba{247, 0, 0, 255}));
}

TEST(ConvertTlut, FormatMappingAndFatalFormats) {
  EXPECT_EQ(tlut_texture_format(GX_TL_IA8), GX_TF_IA8);
  EXPECT_EQ(tlut_texture_format(GX_TL_RGB565), GX_TF_RGB565);
  EXPECT_EQ(tlut_texture_format(GX_TL_RGB5A3), GX_TF_RGB5A3);
  EXPECT_EQ(tlut_fmt_name(1), "GX_TL_RGB565");
  EXPECT_EQ(tlut_fmt_name(9), "GXTlutFmt(9)");
  // The expected text is a regular expression, so the parentheses are escaped. The statement runs
  // in a child process, and the test goes on after the abort.
  EXPECT_DEATH(tlut_texture_format(3), "tlut_texture_format: unsupported tlut format GXTlutFmt\\(3\\)");
  EXPECT_DEATH(convert_tlut(GX_TF_RGBA8, 1, Bytes(2)), "convert_tlut: unsupported tlut format 6");
  EXPECT_DEATH(convert_texture(7, 4, 4, 1, Bytes(64)), "convert_texture: unknown texture format 7");
}

TEST(ConvertTextureWithTlut, C8WithSixteenEntriesGivesTransparentBlackPastThePalette) {
  Bytes tex(32);
  for (int i = 0; i < 32; ++i) tex[i] = uint8_t(i * 8);  // indices 0, 8, ..., 248
  Bytes pal(32);
  // Entry e is opaque with intensity 16 * e, so index 8 gives 128. Just the first two texels, with
  // indices 0 and 8, fall within the sixteen entries.
  for (int e = 0; e < 16; ++e) { pal[2 * e] = 0xFF; pal[2 * e + 1] = uint8_t(e * 16); }  // IA8
  auto img = convert_texture_with_tlut(GX_TF_C8, 8, 4, 1, tex, GX_TL_IA8, 16, pal);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(img->size, 8u * 4 * 4);
  EXPECT_EQ(px(*img, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(px(*img, 1), (Rgba{128, 128, 128, 255}));  // index 8
  for (int i = 2; i < 32; ++i) EXPECT_EQ(px(*img, i), (Rgba{0, 0, 0, 0})) << i;  // index >= 16
}

TEST(ConvertTextureWithTlut, C4AndC14X2ThroughRgb565AndMipLevels) {
  const Bytes tex = random_bytes(corvane::gx::texture_buffer_size(GX_TF_C14X2, 9, 6, 3), 8);
  const Bytes pal = random_bytes(2 * 300, 9);
  auto img = convert_texture_with_tlut(GX_TF_C14X2, 9, 6, 3, tex, GX_TL_RGB565, 300, pal);
  ASSERT_TRUE(img);
  // Decoding the same input without a palette supplies the indices, so this test checks the lookup
  // and leaves the tile layout to the others. An index takes two bytes and a colour four, hence
  // the factor of 2 on the size.
  auto indices = convert_texture(GX_TF_C14X2, 9, 6, 3, tex);
  ASSERT_TRUE(indices);
  ASSERT_EQ(img->size, indices->size * 2);
  for (size_t i = 0; i < indices->size / 2; ++i) {
    const uint16_t v = idx16(*indices, i);
    // Random 14-bit indices reach 16,383 while the palette has 300 entries, so both the lookup and
    // the transparent black past its end occur.
    const Rgba want = v < 300 ? from565(pal[2 * v] << 8 | pal[2 * v + 1]) : Rgba{0, 0, 0, 0};
    ASSERT_EQ(px(*img, i), want) << i;
  }

  Bytes c4(32, 0x5F);
  // Six entries, of which entry 5 is 0xFC00, opaque red. The byte 0x5F in the tile alternates
  // between index 5 and index 15, one inside the palette and one past it.
  Bytes pal4 = {0x7F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x00};
  auto img4 = convert_texture_with_tlut(GX_TF_C4, 8, 8, 1, c4, GX_TL_RGB5A3, 6, pal4);
  ASSERT_TRUE(img4);
  EXPECT_EQ(px(*img4, 0), (Rgba{255, 0, 0, 255}));  // index 5
  EXPECT_EQ(px(*img4, 1), (Rgba{0, 0, 0, 0}));      // index 15 past 6 entries
}

TEST(ConvertTextureWithTlut, EmptyPaletteIsEmptyAndShortInputIsRefused) {
  LogCapture log;
  const Bytes tex(32, 1);
  // A palette of no entries succeeds with an empty image and is not logged: the two warnings
  // counted below belong to the two refusals.
  auto empty = convert_texture_with_tlut(GX_TF_C8, 8, 4, 1, tex, GX_TL_IA8, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_FALSE(empty->custom_mips);
  // Four entries need 8 bytes and an 8 x 4 C8 level needs 32; each of these calls is one byte
  // short on one of its two inputs.
  EXPECT_FALSE(convert_texture_with_tlut(GX_TF_C8, 8, 4, 1, tex, GX_TL_IA8, 4, Bytes(7)));
  EXPECT_FALSE(convert_texture_with_tlut(GX_TF_C8, 8, 4, 1, Bytes(31), GX_TL_IA8, 4, Bytes(8)));
  EXPECT_EQ(log.count(corvane::LogLevel::Warning), 2u);
}

// ---- custom mips ----

// Level 0 smooth, the other levels either its box-filtered chain or unrelated noise.
Bytes rgba_chain(uint32_t w, uint32_t h, uint32_t mips, bool noise) {
  Bytes out;
  std::vector<Bytes> levels;
  Bytes l0(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) l0[(size_t{y} * w + x) * 4 + c] = uint8_t((x + y + c * 40) & 0xFF);
  out = l0;
  Bytes prev = l0;
  uint32_t pw = w, ph = h;
  std::mt19937 rng(11);
  // Each filtered level is made from the one before it and not from level 0, as the check builds
  // its references; rounding at each step would otherwise differ.
  for (uint32_t i = 1; i < mips; ++i) {
    const uint32_t lw = std::max(1u, w >> i), lh = std::max(1u, h >> i);
    Bytes l(size_t{lw} * lh * 4);
    for (uint32_t y = 0; y < lh; ++y)
      for (uint32_t x = 0; x < lw; ++x) {
        // The second column and row are clamped to the last one, so a side that has shrunk to one
        // texel is averaged with itself and nothing is read outside.
        const uint32_t x0 = std::min(pw - 1, 2 * x), x1 = std::min(pw - 1, x0 + 1);
        const uint32_t y0 = std::min(ph - 1, 2 * y), y1 = std::min(ph - 1, y0 + 1);
        for (int c = 0; c < 4; ++c) {
          auto at = [&](uint32_t xx, uint32_t yy) { return prev[(size_t{yy} * pw + xx) * 4 + c]; };
          // Adding 2 before the shift rounds to the nearest value: 1, 2, 2 and 2 sum to 7, and 9
          // >> 2 is 2.
          l[(size_t{y} * lw + x) * 4 + c] =
              noise ? uint8_t(rng()) : uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) >> 2);
        }
      }
    out.insert(out.end(), l.begin(), l.end());
    prev = l;
    pw = lw;
    ph = lh;
  }
  return out;
}

TEST(CustomMips, FilteredChainIsNotCustomNoiseIs) {
  const Bytes filtered = rgba_chain(64, 32, 7, false);
  const Bytes noise = rgba_chain(64, 32, 7, true);
  EXPECT_FALSE(has_custom_mips(filtered.data(), 64, 32, 7));
  EXPECT_TRUE(has_custom_mips(noise.data(), 64, 32, 7));
  EXPECT_FALSE(has_custom_mips(noise.data(), 64, 32, 1));
}

// Every stored level off its reference by the same amount d scores d / 2.56: 38 stays
// under the threshold of 15, 39 passes it. Odd sizes exercise the clamped last column.
TEST(CustomMips, ThresholdOnOddSizesWithEveryVariant) {
  // The chosen variant is process-wide state, so it is kept here and put back at the end for the
  // tests that follow.
  const DecodeIsa before = decode_isa();
  for (DecodeIsa isa : {DecodeIsa::Plain, DecodeIsa::Sse41, DecodeIsa::Avx2, DecodeIsa::Avx512}) {
    // A variant the processor cannot run is refused, and its round is left out.
    if (!set_decode_isa(isa)) continue;
    SCOPED_TRACE(decode_isa_name(isa));
    for (auto [w, h] : {std::pair{37u, 13u}, std::pair{64u, 64u}, std::pair{1u, 9u}}) {
      // Counts levels until the longer side has shrunk to one texel: 37 x 13 gives 6, for the
      // widths 37, 18, 9, 4, 2 and 1.
      uint32_t mips = 1;
      while ((std::max(w, h) >> mips) > 0) ++mips;
      const Bytes chain = rgba_chain(w, h, mips, false);
      EXPECT_FALSE(has_custom_mips(chain.data(), w, h, mips));
      // 38 / 2.56 is 14.84 and 39 / 2.56 is 15.23. Since each level is off by the same amount, the
      // average over the levels is that number too.
      for (int d : {38, 39}) {
        Bytes shifted = chain;
        // Level-0 texels are below 255 - 39 only where x + y + c * 40 stays small: use
        // subtraction where adding would overflow, the score only sees |d|.
        for (size_t i = size_t{w} * h * 4; i < shifted.size(); ++i)
          shifted[i] = shifted[i] >= d ? uint8_t(shifted[i] - d) : uint8_t(shifted[i] + d);
        EXPECT_EQ(has_custom_mips(shifted.data(), w, h, mips), d == 39) << w << "x" << h << " d " << d;
      }
    }
  }
  set_decode_isa(before);
}

TEST(CustomMips, ThroughConvertTextureAndForElevenLevels) {
  // I8 with noise in every level but the first: custom; one level: never.
  const uint64_t size = corvane::gx::texture_buffer_size(GX_TF_I8, 1024, 1024, 11);
  Bytes in = random_bytes(size, 12);
  // The first 1024 x 1024 bytes are the whole of level 0, as I8 has one byte per texel and this
  // size fills its tiles. A flat level 0 gives flat references, so the noise in the later levels
  // is what scores.
  std::fill(in.begin(), in.begin() + 1024 * 1024, uint8_t{128});
  auto img = convert_texture(GX_TF_I8, 1024, 1024, 11, in);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->mip_count, 11u);
  EXPECT_TRUE(img->custom_mips);
  std::fill(in.begin(), in.end(), uint8_t{128});
  auto flat = convert_texture(GX_TF_I8, 1024, 1024, 11, in);
  ASSERT_TRUE(flat);
  EXPECT_FALSE(flat->custom_mips);
  auto one = convert_texture(GX_TF_I8, 1024, 1024, 1, random_bytes(1024 * 1024, 13));
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->custom_mips);
  // Eleven levels is one more than full_check compares; the direct call has to accept the longer
  // chain as well.
  const Bytes chain = rgba_chain(1024, 1024, 11, true);
  EXPECT_TRUE(has_custom_mips(chain.data(), 1024, 1024, 11));
}

// The check as stated, every level compared and summed to the end.
Bytes box_down(const Bytes& src, uint32_t w, uint32_t h) {
  // Written apart from the production filter, with the same rounding and clamping. For an odd
  // width of 37 the result has 18 columns and the last source column is not used.
  const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
  Bytes out(size_t{nw} * nh * 4);
  for (uint32_t y = 0; y < nh; ++y)
    for (uint32_t x = 0; x < nw; ++x) {
      const uint32_t x0 = std::min(w - 1, 2 * x), x1 = std::min(w - 1, x0 + 1);
      const uint32_t y0 = std::min(h - 1, 2 * y), y1 = std::min(h - 1, y0 + 1);
      for (int c = 0; c < 4; ++c) {
        auto at = [&](uint32_t xx, uint32_t yy) { return src[(size_t{yy} * w + xx) * 4 + c]; };
        out[(size_t{y} * nw + x) * 4 + c] = uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) >> 2);
      }
    }
  return out;
}

bool full_check(const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t mips) {
  // At most ten levels, level 0 included, take part in the score.
  mips = std::min(mips, 10u);
  if (mips < 2) return false;
  Bytes ref(rgba, rgba + size_t{w} * h * 4);
  const uint8_t* level = rgba + ref.size();
  double total = 0;
  for (uint32_t i = 1; i < mips; ++i) {
    // The next reference is filtered from the previous reference, never from a stored level, so
    // one odd level does not alter what the later ones are measured against.
    ref = box_down(ref, std::max(1u, w >> (i - 1)), std::max(1u, h >> (i - 1)));
    uint64_t sum = 0;
    for (size_t b = 0; b < ref.size(); ++b) sum += uint64_t((level[b] - ref[b]) * (level[b] - ref[b]));
    // The root mean square difference of a level, divided by 2.56 to bring it near a percentage: a
    // difference of 255 in each byte scores 99.6.
    total += std::sqrt(double(sum) / double(ref.size())) / 2.56;
    level += ref.size();
  }
  // Averages over the compared levels without level 0, which serves just as the starting
  // reference.
  return total / (mips - 1) > 15.0;
}

// RGBA8 levels as the tiles of an intensity format: R is the intensity, A the alpha; the
// four-bit formats keep the nearest nibble.
Bytes encode_intensity(uint32_t f, const Bytes& rgba, uint32_t w, uint32_t h, uint32_t mips) {
  // Tile width for addressing is 4 for IA8 and 8 for the others; height is 8 for I4 and 4 for the
  // others. Each of the four has tiles of 32 bytes.
  const uint32_t tw = 8, th = f == GX_TF_I4 ? 8 : 4, iw = f == GX_TF_IA8 ? 4 : tw;
  Bytes out(corvane::gx::texture_buffer_size(f, w, h, mips));
  size_t in = 0, at = 0;
  for (uint32_t i = 0; i < mips; ++i) {
    const uint32_t lw = std::max(1u, w >> i), lh = std::max(1u, h >> i);
    const uint32_t tiles_x = (lw + iw - 1) / iw;
    for (uint32_t y = 0; y < lh; ++y)
      for (uint32_t x = 0; x < lw; ++x) {
        const uint8_t v = rgba[in + (size_t{y} * lw + x) * 4], a = rgba[in + (size_t{y} * lw + x) * 4 + 3];
        // Rounds to the nearest of the sixteen values 17 * n: 128 becomes 136 / 17 = 8, which
        // decodes back to 136.
        const uint8_t nv = uint8_t((v + 8) / 17), na = uint8_t((a + 8) / 17);
        uint8_t* tile = out.data() + at + (size_t{y / th} * tiles_x + x / iw) * 32;
        switch (f) {
          case GX_TF_I8: tile[(y % th) * 8 + x % tw] = v; break;
          case GX_TF_IA8: tile[((y % th) * 4 + x % 4) * 2] = a, tile[((y % th) * 4 + x % 4) * 2 + 1] = v; break;
          case GX_TF_IA4: tile[(y % th) * 8 + x % tw] = uint8_t(na << 4 | nv); break;
          case GX_TF_I4: {
            uint8_t& b = tile[(y % th) * 4 + (x % tw) / 2];
            // Two texels share a byte, so the other nibble is kept while this one is written.
            b = x % 2 ? uint8_t((b & 0xF0) | nv) : uint8_t((b & 0x0F) | nv << 4);
            break;
          }
        }
      }
    in += size_t{lw} * lh * 4;
    at += corvane::gx::texture_buffer_size(f, lw, lh, 1);
  }
  return out;
}

// Near the threshold, the early answer and the intensity formats' check on their planes give
// the answer of the full sum over the RGBA8 texels. Chains start as level 0 and its filtered
// levels; raising `k` steps moves the levels' texels away from their references one step at
// a time (texel by texel, level 1 first or the last level first), and a binary search finds
// the k where the full answer turns: both sides are checked with every variant.
TEST(CustomMips, PlanesAndEarlyAnswersAgreeWithTheFullSumAtTheThreshold) {
  const DecodeIsa before = decode_isa();
  struct Size { uint32_t w, h, mips; };
  const Size sizes[] = {{64, 64, 7}, {37, 13, 5}, {1, 9, 4}, {8, 8, 2}, {256, 256, 9}};
  for (uint32_t f : {GX_TF_I8, GX_TF_IA8, GX_TF_I4, GX_TF_IA4})
    for (const Size& s : sizes)
      for (bool last_first : {false, true}) {
        SCOPED_TRACE(std::string(tex_fmt_name(f)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                     (last_first ? " last level first" : " level 1 first"));
        const bool nibbles = f == GX_TF_I4 || f == GX_TF_IA4;
        // A nibble format can move just in steps of 17, one nibble value at a time. Seven such
        // steps change a texel by 119, and 126 single steps change a byte by 126.
        const int step = nibbles ? 17 : 1, steps = nibbles ? 7 : 126;
        // Level 0 and its filtered chain; alpha differs from the intensity for IA formats.
        std::vector<Bytes> levels(1, Bytes(size_t{s.w} * s.h * 4));
        for (uint32_t y = 0; y < s.h; ++y)
          for (uint32_t x = 0; x < s.w; ++x) {
            uint8_t* t = levels[0].data() + (size_t{y} * s.w + x) * 4;
            // Alpha follows a different ramp from the intensity, so a check that took one plane
            // for the other would not go unnoticed in the IA formats.
            t[0] = t[1] = t[2] = uint8_t(x * 3 + y * 5);
            t[3] = uint8_t(x * 7 + y * 2 + 50);
          }
        for (uint32_t i = 1; i < s.mips; ++i)
          levels.push_back(box_down(levels[i - 1], std::max(1u, s.w >> (i - 1)), std::max(1u, s.h >> (i - 1))));
        // Fixes which texel moves first. Starting at the last level or at level 1 puts the
        // differences at opposite ends of the chain, which is where an early answer could go
        // wrong.
        std::vector<std::pair<uint32_t, size_t>> order;  // (level, texel) in raising order
        for (uint32_t n = 1; n < s.mips; ++n) {
          const uint32_t i = last_first ? s.mips - n : n;
          for (size_t t = 0; t < levels[i].size() / 4; ++t) order.push_back({i, t});
        }
        auto gx_of = [&](size_t k) {
          std::vector<Bytes> moved = levels;
          for (size_t u = 0; u < order.size(); ++u) {
            // Spreads k over the texels in order, each filled to its limit before the next starts.
            // With 126 steps per texel, k = 130 moves texel 0 by 126, texel 1 by 4 and the rest
            // not at all.
            const int by = int(std::min<size_t>(steps, k > u * steps ? k - u * steps : 0)) * step;
            uint8_t* t = moved[order[u].first].data() + order[u].second * 4;
            // Moves down where there is room and up otherwise, so a byte never wraps. The score
            // squares the difference and does not depend on the direction.
            for (int c = 0; c < 4; ++c) t[c] = uint8_t(t[c] >= by + 1 ? t[c] - by : t[c] + by);
          }
          Bytes chain;
          for (const Bytes& l : moved) chain.insert(chain.end(), l.begin(), l.end());
          return encode_intensity(f, chain, s.w, s.h, s.mips);
        };
        auto decoded = [&](const Bytes& gx) {
          // The expected answer is always taken from the plain decoder. This changes the
          // process-wide variant, so the loop below selects its own again before each comparison.
          EXPECT_TRUE(set_decode_isa(DecodeIsa::Plain));
          auto img = convert_texture(f, s.w, s.h, s.mips, gx);
          return Bytes(img->data.get(), img->data.get() + img->size);
        };
        auto answer = [&](size_t k) { return full_check(decoded(gx_of(k)).data(), s.w, s.h, s.mips); };
        // The search keeps answer(lo) false and answer(hi) true. It ends with two neighbours
        // between which the answer turns, one step of one texel apart, and needs no proof that it
        // turns just once.
        size_t lo = 0, hi = order.size() * steps;
        ASSERT_FALSE(answer(lo));
        ASSERT_TRUE(answer(hi));
        while (hi - lo > 1) (answer((lo + hi) / 2) ? hi : lo) = (lo + hi) / 2;
        for (size_t k : {lo, hi}) {
          const Bytes gx = gx_of(k);
          const Bytes rgba = decoded(gx);
          const bool expected = full_check(rgba.data(), s.w, s.h, s.mips);
          EXPECT_EQ(expected, k == hi);
          for (DecodeIsa isa : {DecodeIsa::Plain, DecodeIsa::Sse41, DecodeIsa::Avx2, DecodeIsa::Avx512}) {
            if (!set_decode_isa(isa)) continue;
            SCOPED_TRACE(std::string(decode_isa_name(isa)) + " k " + std::to_string(k));
            auto img = convert_texture(f, s.w, s.h, s.mips, gx);
            ASSERT_TRUE(img);
            // The same chain is checked on both routes: through the tiles of the intensity format
            // here, and from the decoded RGBA8 texels in the next line.
            EXPECT_EQ(img->custom_mips, expected);
            EXPECT_EQ(has_custom_mips(rgba.data(), s.w, s.h, s.mips), expected);
          }
        }
      }
  set_decode_isa(before);
}

// ---- refusals: short spans and sizes ----

TEST(ConvertTexture, ShortSpansAreRefusedAndExactSpansAccepted) {
  const uint32_t formats[] = {GX_TF_I4, GX_TF_I8, GX_TF_IA4, GX_TF_IA8, GX_TF_RGB565, GX_TF_RGB5A3,
                              GX_TF_RGBA8, GX_TF_C4, GX_TF_C8, GX_TF_C14X2, GX_TF_CMPR,
                              GX_TF_R8_PC, GX_TF_RG8_PC, GX_TF_RGBA8_PC, GX_TF_BC1_PC};
  for (bool features : {false, true}) {
    FeatureFlags flags(features, features);
    for (uint32_t f : formats) {
      SCOPED_TRACE(tex_fmt_name(f));
      // 19 x 11 fills neither the 8-wide nor the 4-wide tiles evenly, so the required size
      // includes partly used tiles on both edges and on the smaller levels.
      const uint64_t need = corvane::gx::texture_buffer_size(f, 19, 11, 4);
      ASSERT_GT(need, 0u);
      // Exactly sized heap copies, so that AddressSanitizer sees any read past the end.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[need]());
      EXPECT_TRUE(convert_texture(f, 19, 11, 4, {exact.get(), need}));
      // Starts after the accepted call, so the two warnings counted below come from the two
      // refusals. With the features on, pass-through formats have to refuse short input too,
      // although they decode nothing.
      LogCapture log;
      std::unique_ptr<uint8_t[]> shorter(new uint8_t[need - 1]());
      EXPECT_FALSE(convert_texture(f, 19, 11, 4, {shorter.get(), need - 1}));
      EXPECT_FALSE(convert_texture(f, 19, 11, 4, {}));
      ASSERT_EQ(log.count(corvane::LogLevel::Warning), 2u);
      EXPECT_EQ(log.lines()[0].module, "corvane::gfx");
    }
  }
}

TEST(ConvertTexture, SizesBeyondTheLimitsAreRefusedBeforeAllocation) {
  LogCapture log;
  const Bytes tiny(64);
  // One past the 16,384 that the last call of this test stays within. Each of the six calls must
  // log exactly one warning.
  EXPECT_FALSE(convert_texture(GX_TF_I8, 16385, 4, 1, tiny));
  EXPECT_FALSE(convert_texture(GX_TF_I8, 8, 0x80000000u, 1, tiny));
  EXPECT_FALSE(convert_texture(GX_TF_I8, 0, 4, 1, tiny));
  EXPECT_FALSE(convert_texture(GX_TF_I8, 8, 4, 0, tiny));
  EXPECT_FALSE(convert_texture(GX_TF_I8, 8, 4, 1000, tiny));
  // Within the dimension limit but with a short span: refused before the 1 GiB output.
  EXPECT_FALSE(convert_texture(GX_TF_RGBA8, 16384, 16384, 1, tiny));
  EXPECT_EQ(log.count(corvane::LogLevel::Warning), 6u);
}

TEST(TextureBufferSize, TileSizesAndSixtyFourBitSums) {
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_I4, 10, 10, 1), 128u);
  // 80 x 60 tiles of 32 bytes, which is half a byte per texel.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_CMPR, 640, 480, 1), 640u * 480 / 2);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_I8, 9, 5, 1), 2u * 2 * 32);
  // The 8 x 8 level takes two tiles of 8 x 4, and the 4 x 4 level still takes one whole tile.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_IA4, 8, 8, 2), 2u * 32 + 32);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_C14X2, 5, 5, 1), 4u * 32);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 4, 4, 3), 3u * 64);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RG8_PC, 3, 3, 2), 18u + 2);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_BC1_PC, 5, 4, 1), 16u);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 0, 4, 1), 0u);
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 4, 4, 0), 0u);
  EXPECT_EQ(corvane::gx::texture_buffer_size(7, 4, 4, 1), 0u);
  // 2^32 texels of four bytes: the result no longer fits in 32 bits and has to be summed in 64.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8_PC, 65536, 65536, 1), uint64_t{1} << 34);
  // 2^30 by 2^30 tiles of 64 bytes would be 2^66, more than 64 bits hold. The size stays at the
  // maximum and does not wrap to a small number that a short span could satisfy.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 0xFFFFFFFFu, 0xFFFFFFFFu, 1), UINT64_MAX);
  // Levels past 1 x 1 keep adding whole tiles, also for huge counts.
  EXPECT_EQ(corvane::gx::texture_buffer_size(GX_TF_I8, 2, 2, 0xFFFFFFFFu), uint64_t{32} * 0xFFFFFFFFu);
  EXPECT_EQ(corvane::gx::tlut_buffer_size(256), 512u);
}

TEST(GxFormat, Names) {
  EXPECT_EQ(tex_fmt_name(0), "GX_TF_I4");
  EXPECT_EQ(tex_fmt_name(14), "GX_TF_CMPR");
  EXPECT_EQ(tex_fmt_name(65), "GX_TF_R8_PC");
  EXPECT_EQ(tex_fmt_name(78), "GX_TF_BC1_PC");
  EXPECT_EQ(tex_fmt_name(60), "GX_CTF_Z16L");
  EXPECT_EQ(tex_fmt_name(8), "GXTexFmt(8)");  // the index formats print by number
  EXPECT_EQ(tex_fmt_name(10), "GXTexFmt(10)");
  EXPECT_EQ(tex_fmt_name(99), "GXTexFmt(99)");
}

// ---- instruction-set variants ----

TEST(DecodeIsa, EveryVariantDecodesLikeThePlainOne) {
  const DecodeIsa before = decode_isa();
  struct Size { uint32_t w, h, mips; };
  // Single texels, odd and edge-tile sizes, long rows, whole chains down to 1 x 1.
  const Size sizes[] = {{1, 1, 1},    {1, 1, 4},     {3, 5, 3},    {8, 8, 1},    {13, 7, 3},
                        {17, 31, 5},  {64, 64, 7},   {100, 36, 2}, {255, 129, 8}, {1024, 8, 1},
                        {256, 256, 9}, {1023, 1, 10}, {1024, 1024, 1}, {1024, 1024, 11}};
  // RGBA8_PC is left out since it passes through and has no decoded bytes to compare; BC1, R8 and
  // RG8 decode here because the feature flags are off.
  const uint32_t formats[] = {GX_TF_I4, GX_TF_I8, GX_TF_IA4, GX_TF_IA8, GX_TF_RGB565,
                              GX_TF_RGB5A3, GX_TF_RGBA8, GX_TF_C4, GX_TF_C8, GX_TF_C14X2,
                              GX_TF_CMPR, GX_TF_BC1_PC, GX_TF_R8_PC, GX_TF_RG8_PC};
  int variants = 0;
  for (DecodeIsa isa : {DecodeIsa::Sse41, DecodeIsa::Avx2, DecodeIsa::Avx512}) {
    if (!set_decode_isa(isa)) continue;
    ++variants;
    // The seed starts again for each variant, so all of them decode the same inputs.
    uint32_t seed = 500;
    for (uint32_t f : formats)
      for (const Size& s : sizes) {
        SCOPED_TRACE(std::string(decode_isa_name(isa)) + " " + tex_fmt_name(f) + " " +
                     std::to_string(s.w) + "x" + std::to_string(s.h));
        const Bytes in = random_bytes(corvane::gx::texture_buffer_size(f, s.w, s.h, s.mips), seed++);
        // Selected again for each case, because the comparison below leaves the plain variant in
        // place.
        ASSERT_TRUE(set_decode_isa(isa));
        auto fast = convert_texture(f, s.w, s.h, s.mips, in);
        ASSERT_TRUE(set_decode_isa(DecodeIsa::Plain));
        auto plain = convert_texture(f, s.w, s.h, s.mips, in);
        ASSERT_TRUE(fast && plain);
        ASSERT_EQ(fast->size, plain->size);
        ASSERT_EQ(fast->custom_mips, plain->custom_mips);
        ASSERT_EQ(std::memcmp(fast->data.get(), plain->data.get(), plain->size), 0);
      }
  }
  set_decode_isa(before);
  // Reported as skipped rather than passed when no variant could be compared; the earlier choice
  // has been restored by then.
  if (variants == 0) GTEST_SKIP() << "the processor has neither SSE4.1 nor AVX2";
}

// The custom-mips check's own kernels of each variant against the plain ones, over tile and
// texel counts that leave every tail of the vector loops: planes of the intensity formats,
// level 0 reduced straight from the tiles, the one-byte box filter and the squared differences.
TEST(DecodeIsa, MipCheckKernelsMatchThePlainOnes) {
  using corvane::gfx::detail::Kernels;
  using corvane::gfx::detail::PlaneTileFn;
  const Kernels& plain = corvane::gfx::detail::plain_kernels();
  int variants = 0;
  const std::pair<DecodeIsa, const Kernels*> tables[] = {{DecodeIsa::Sse41, corvane::gfx::detail::sse41_kernels()},
                                                         {DecodeIsa::Avx2, corvane::gfx::detail::avx2_kernels()},
                                                         {DecodeIsa::Avx512, corvane::gfx::detail::avx512_kernels()}};
  const DecodeIsa before = decode_isa();
  for (auto [isa, k] : tables) {
    // Serves just to ask whether the processor can run the variant, and the old choice is put back
    // at once: the kernels below are called through their tables, not through the selection.
    const bool runs = set_decode_isa(isa);  // the processor has it
    set_decode_isa(before);
    if (!k || !runs) continue;
    ++variants;
    SCOPED_TRACE(decode_isa_name(isa));
    struct Planes { const char* name; PlaneTileFn fast, slow; uint32_t tw, th; bool alpha; };
    const Planes planes[] = {{"I4", k->i4_planes, plain.i4_planes, 8, 8, false},
                             {"I8", k->i8_planes, plain.i8_planes, 8, 4, false},
                             {"IA4", k->ia4_planes, plain.ia4_planes, 8, 4, true},
                             {"IA8", k->ia8_planes, plain.ia8_planes, 4, 4, true}};
    for (const Planes& p : planes) {
      // A table may leave a kernel empty, in which case the variant has nothing of its own to
      // compare.
      if (!p.fast) continue;
      for (size_t tiles = 1; tiles <= 9; ++tiles) {
        SCOPED_TRACE(std::string(p.name) + " tiles " + std::to_string(tiles));
        const Bytes src = random_bytes(tiles * 32, uint32_t(tiles));
        // Three spare bytes per row hold 0xA5 in both outputs, so a write past the end of a row
        // makes the buffers differ.
        const size_t stride = tiles * p.tw + 3;
        Bytes fi(stride * p.th, 0xA5), fa(stride * p.th, 0xA5), si = fi, sa = fa;
        // Formats without alpha are given a null alpha plane; their alpha buffers keep the filler
        // and compare equal.
        p.fast(src.data(), fi.data(), p.alpha ? fa.data() : nullptr, stride, tiles);
        p.slow(src.data(), si.data(), p.alpha ? sa.data() : nullptr, stride, tiles);
        EXPECT_EQ(fi, si);
        EXPECT_EQ(fa, sa);
      }
    }
    // Level 0 straight into the reference: against the plain planes and box filter.
    struct Boxes { const char* name; PlaneTileFn box, planes; uint32_t tw, th; bool alpha; };
    const Boxes boxes[] = {{"I4", k->i4_box, plain.i4_planes, 8, 8, false},
                           {"I8", k->i8_box, plain.i8_planes, 8, 4, false},
                           {"IA4", k->ia4_box, plain.ia4_planes, 8, 4, true},
                           {"IA8", k->ia8_box, plain.ia8_planes, 4, 4, true}};
    for (const Boxes& b : boxes) {
      if (!b.box) continue;
      for (size_t tiles = 1; tiles <= 9; ++tiles) {
        SCOPED_TRACE(std::string(b.name) + " box, tiles " + std::to_string(tiles));
        const Bytes src = random_bytes(tiles * 32, uint32_t(tiles) + 50);
        // The box kernels write half as many columns and rows as the tiles have, so the stride is
        // half the width, plus five guard bytes.
        const size_t w = tiles * b.tw, stride = w / 2 + 5;
        Bytes pi(w * b.th), pa(w * b.th);
        b.planes(src.data(), pi.data(), b.alpha ? pa.data() : nullptr, w, tiles);
        Bytes ei(stride * b.th / 2, 0xA5), ea = ei, fi = ei, fa = ei;
        for (uint32_t y = 0; y < b.th / 2; ++y) {
          // Builds the expected result in two plain steps, planes first and then rows 2y and 2y +
          // 1 averaged into row y. The kernel under test does both at once from the tiles.
          plain.box_row_plane(pi.data() + 2 * y * w, pi.data() + (2 * y + 1) * w, ei.data() + y * stride, w / 2);
          if (b.alpha)
            plain.box_row_plane(pa.data() + 2 * y * w, pa.data() + (2 * y + 1) * w, ea.data() + y * stride, w / 2);
        }
        b.box(src.data(), fi.data(), b.alpha ? fa.data() : nullptr, stride, tiles);
        EXPECT_EQ(fi, ei);
        EXPECT_EQ(fa, ea);
      }
    }
    if (k->box_row_plane)
      for (size_t n = 0; n <= 70; ++n) {
        const Bytes r0 = random_bytes(2 * n, uint32_t(n)), r1 = random_bytes(2 * n, uint32_t(n + 100));
        Bytes fast(n + 1, 0xA5), slow = fast;
        k->box_row_plane(r0.data(), r1.data(), fast.data(), n);
        plain.box_row_plane(r0.data(), r1.data(), slow.data(), n);
        EXPECT_EQ(fast, slow) << n;
      }
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{31}, size_t{33}, size_t{65}, size_t{127},
                     size_t{4096 * 32 + 37}}) {
      Bytes a = random_bytes(n, uint32_t(n) + 1), b = random_bytes(n, uint32_t(n) + 2);
      // The sizes sit beside the vector widths, and the last is long enough to test how partial
      // sums are carried into the total.
      EXPECT_EQ(k->sq_diff(a.data(), b.data(), n), plain.sq_diff(a.data(), b.data(), n)) << n;
      std::fill(a.begin(), a.end(), uint8_t{255});
      std::fill(b.begin(), b.end(), uint8_t{0});
      // The largest difference in each byte: for the last size, 131,109 * 65,025 is about 8.5
      // billion, more than a 32-bit sum can hold.
      EXPECT_EQ(k->sq_diff(a.data(), b.data(), n), uint64_t{n} * 255 * 255) << n;
    }
  }
  if (variants == 0) GTEST_SKIP() << "the processor has no vector variant";
}

TEST(DecodeIsa, ChoosesTheBestSupportedVariant) {
  // Expects the startup choice, so this test depends on the others putting back the variant they
  // found.
  const DecodeIsa isa = decode_isa();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx2"))
    EXPECT_EQ(isa, DecodeIsa::Avx512);
  else if (__builtin_cpu_supports("avx2")) EXPECT_EQ(isa, DecodeIsa::Avx2);
  else if (__builtin_cpu_supports("sse4.1")) EXPECT_EQ(isa, DecodeIsa::Sse41);
  else EXPECT_EQ(isa, DecodeIsa::Plain);
  // The plain variant must be accepted on any processor; setting the found one again afterwards
  // also proves that the chosen variant can be selected by name.
  EXPECT_TRUE(set_decode_isa(DecodeIsa::Plain));
  EXPECT_EQ(decode_isa(), DecodeIsa::Plain);
  EXPECT_TRUE(set_decode_isa(isa));
}

}  // namespace
