// Block table, mip-chain sizes, block alignment and format names of this API revision.
#include "corvane/core/texture_format.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane::gpu;

TEST(TextureFormat, BlockInfoOfTheSupportedFormats) {
  struct Case { WGPUTextureFormat f; uint32_t info; };
  // Packed from the low byte up: block width, block height, bytes per block, then 1 for a
  // compressed format. ASTC10x8 shows the order: 0x0110080A is width 0x0A, height 8 and 16 bytes.
  const Case cases[] = {
      {WGPUTextureFormat_R8Unorm, 0x00010101},      {WGPUTextureFormat_R16Sint, 0x00020101},
      {WGPUTextureFormat_RG8Unorm, 0x00020101},     {WGPUTextureFormat_RGBA8Unorm, 0x00040101},
      {WGPUTextureFormat_BGRA8Unorm, 0x00040101},   {WGPUTextureFormat_R32Float, 0x00040101},
      {WGPUTextureFormat_Depth24Plus, 0x00040101},  {WGPUTextureFormat_Depth32Float, 0x00040101},
      {WGPUTextureFormat_BC1RGBAUnorm, 0x01080404}, {WGPUTextureFormat_BC3RGBAUnorm, 0x01100404},
      {WGPUTextureFormat_BC5RGUnorm, 0x01100404},   {WGPUTextureFormat_BC7RGBAUnorm, 0x01100404},
      {WGPUTextureFormat_ASTC4x4UnormSrgb, 0x01100404}, {WGPUTextureFormat_ASTC5x4Unorm, 0x01100405},
      {WGPUTextureFormat_ASTC6x5Unorm, 0x01100506}, {WGPUTextureFormat_ASTC10x8UnormSrgb, 0x0110080A},
      {WGPUTextureFormat_ASTC12x12Unorm, 0x01100C0C},
  };
  for (const Case& c : cases) EXPECT_EQ(format_block_info(c.f), c.info) << format_name(c.f);
}

TEST(TextureFormat, MipChainSizes) {
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 640, 480, 1), 1228800u);
  // No levels means no bytes, not an implied first level.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 640, 480, 0), 0u);
  // The levels are 4x4, 2x2 and 1x1, and each still takes a whole 8-byte block: 24.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_BC1RGBAUnorm, 4, 4, 3), 24u);
  // Width 5 needs two blocks, so 2 * 8 bytes.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_BC1RGBAUnorm, 5, 4, 1), 16u);
  // 12/6 by 10/5 is 2x2 blocks of 16 bytes.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_ASTC6x5Unorm, 12, 10, 1), 64u);
  // The levels are 4x2, 2x1, 1x1 and 1x1 again: a side stops at 1, and levels asked for beyond
  // that still count.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 4, 2, 4), 32u + 8 + 4 + 4);
  // 2^32 texels of 4 bytes need 64-bit arithmetic throughout; 32 bits would wrap to 0.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 65536, 65536, 1), uint64_t{1} << 34);
  // The true size is close to 2^66, so the result saturates instead of wrapping.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 0xFFFFFFFFu, 0xFFFFFFFFu, 1), UINT64_MAX);
  // Every level is one byte, so the size equals the level count, which has no cap.
  EXPECT_EQ(mip_chain_size(WGPUTextureFormat_R8Unorm, 1, 1, 0xFFFFFFFFu), uint64_t{0xFFFFFFFFu});
}

TEST(TextureFormat, BlockAlignment) {
  // Zero is a multiple of any block side but still counts as unaligned, even for 1x1 blocks.
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_BC1RGBAUnorm, 0, 4));
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_RGBA8Unorm, 0, 1));
  EXPECT_TRUE(is_block_aligned(WGPUTextureFormat_RGBA8Unorm, 3, 3));
  // One bad side is enough: 8 fits blocks of 4, 6 does not.
  EXPECT_FALSE(is_block_aligned(WGPUTextureFormat_BC7RGBAUnorm, 6, 8));
  EXPECT_TRUE(is_block_aligned(WGPUTextureFormat_ASTC5x4Unorm, 10, 8));
}

TEST(TextureFormat, NamesComeFromThisRevision) {
  EXPECT_EQ(format_name(WGPUTextureFormat_RGBA8Unorm), "RGBA8Unorm");
  // Raw numbers tie each name to its value in this header revision. A renumbered enum would still
  // pass the symbolic checks and fail here.
  EXPECT_EQ(format_name(static_cast<WGPUTextureFormat>(0x12)), "RGBA8Unorm");
  EXPECT_EQ(format_name(static_cast<WGPUTextureFormat>(0x2C)), "BC1RGBAUnorm");
  EXPECT_EQ(format_name(WGPUTextureFormat_R16Unorm), "R16Unorm");
  EXPECT_EQ(format_name(static_cast<WGPUTextureFormat>(0x7FFF)), "");
}

TEST(TextureFormatDeathTest, UnsupportedFormatsAreFatal) {
  // The message is matched as a regular expression, hence the escaped brackets.
  EXPECT_DEATH(format_block_info(WGPUTextureFormat_RGBA8UnormSrgb),
               "\\[fatal\\] \\[corvane::gfx\\] unimplemented texture format RGBA8UnormSrgb");
  EXPECT_DEATH(format_block_info(WGPUTextureFormat_Undefined), "unimplemented texture format Undefined");
  // The size function is fatal for the same formats with the same message, rather than returning
  // 0.
  EXPECT_DEATH(mip_chain_size(WGPUTextureFormat_R16Uint, 1, 1, 1), "unimplemented texture format R16Uint");
}

}  // namespace
