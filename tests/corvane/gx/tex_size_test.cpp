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
  };
  for (const Case& c : cases)
    EXPECT_EQ(get_tex_buffer_size(c.w, c.h, c.format, c.mip, c.levels), c.bytes)
        << c.w << "x" << c.h << " fmt " << c.format;
}
