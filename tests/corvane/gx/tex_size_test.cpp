#include <gtest/gtest.h>

#include "corvane/gx/tex_buffer_size.h"

using corvane::gx::get_tex_buffer_size;

TEST(TexBufferSize, TiledSizesAndMipChains) {
  struct Case {
    uint16_t w, h;
    uint32_t format;
    bool mip;
    uint8_t levels;
    uint32_t bytes;
  } cases[] = {
      {640, 480, 6, false, 0, 160 * 64 * 120},                        // RGBA8, 64-byte tiles
      {64, 64, 14, true, 7, 2048 + 512 + 128 + 32 + 32 + 32 + 32},    // CMPR chain to 1x1
      {1, 1, 1, true, 0, 0},                                          // no levels
      {1, 1, 1, true, 4, 32},                                         // stops after 1x1
      {9, 5, 0, false, 0, 2 * 32 * 1},                                // partial tiles round up
      {16, 4, 1, false, 0, 2 * 32},                                   // I8 8x4 tiles
      {8, 8, 5, true, 2, 4 * 32 + 1 * 32},                            // RGB5A3 two levels
      {640, 480, 22, false, 0, 160 * 64 * 120},                       // Z24X8, 64-byte tiles
      {640, 480, 19, false, 0, 160 * 32 * 120},                       // Z16, 4x4
      {16, 8, 17, false, 0, 2 * 32 * 2},                              // Z8, 8x4
      {16, 16, 48, false, 0, 2 * 32 * 2},                             // copy Z4, 8x8
      {8, 4, 40, false, 0, 32},                                       // copy R8, 8x4
      {4, 4, 60, false, 0, 32},                                       // copy Z16L, 4x4
      {3, 2, 7, false, 0, 3 * 32 * 2},                                // unlisted: 1x1 tiles
      {2, 2, 61, false, 0, 2 * 32 * 2},                               // above 60: 1x1 tiles
      {2, 2, 65, true, 3, 4 * 32 + 32},                               // 1x1 tiles, stops at 1x1
  };
  for (const Case& c : cases)
    EXPECT_EQ(get_tex_buffer_size(c.w, c.h, c.format, c.mip, c.levels), c.bytes)
        << c.w << "x" << c.h << " fmt " << c.format;
}
