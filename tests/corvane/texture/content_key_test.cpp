// The content key and the runtime replacement key of hash_texture_data: what the content cache
// compares, the index range of the palette formats (and the palette hash it selects), and the
// memo of level-0 hashes that empties itself at 16,384 entries.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <vector>

#include "corvane/pipeline/services.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/gx_format.h"

namespace gx = corvane::gx;
namespace gfx = corvane::gfx;

namespace {

class ContentKey : public ::testing::Test {
 protected:
  void SetUp() override { gx::reset_texture_caches(); }
  void TearDown() override { gx::reset_texture_caches(); }
  static gx::TextureSlot slot(const std::vector<uint8_t>& data, uint32_t width, uint32_t height,
                              uint32_t format, uint8_t flags = 0, uint32_t mode1 = 0) {
    gx::TextureSlot t{};
    t.image0 = 0xFFFFFFFF;
    t.pointer = reinterpret_cast<uintptr_t>(data.data());
    t.width = width;
    t.height = height;
    t.format = format;
    t.flags = flags;
    t.mode1 = mode1;
    return t;
  }
  static gx::TlutRecord palette(const std::vector<uint8_t>& data, uint16_t entries) {
    gx::TlutRecord t{};
    t.pointer = reinterpret_cast<uintptr_t>(data.data());
    t.entries = entries;
    t.format = gfx::GX_TL_RGB565;
    t.id = 1;
    return t;
  }
};

TEST_F(ContentKey, GeometryAndBytesMakeTheKey) {
  std::vector<uint8_t> a(1024, 7), b(1024, 7);
  const gx::ContentKey ka = gx::hash_texture_data(slot(a, 8, 8, gfx::GX_TF_RGBA8), nullptr, false);
  EXPECT_EQ(ka.id, gx::hash_texture_data(slot(b, 8, 8, gfx::GX_TF_RGBA8), nullptr, false).id);
  EXPECT_FALSE(ka.replacement_valid);
  EXPECT_EQ(ka.id.mip_count, 1u);
  b[255] = 8;  // the last byte of the 8x8 level
  EXPECT_NE(ka.id, gx::hash_texture_data(slot(b, 8, 8, gfx::GX_TF_RGBA8), nullptr, false).id);
  b[256] = 9;  // past the level: not hashed
  b[255] = 7;
  EXPECT_EQ(ka.id, gx::hash_texture_data(slot(b, 8, 8, gfx::GX_TF_RGBA8), nullptr, false).id);
  // The mip count comes from the maximum LOD when mipmapped: 2.5 levels -> 3.
  const gx::ContentKey mips = gx::hash_texture_data(
      slot(a, 8, 8, gfx::GX_TF_RGBA8, gx::kSlotMipmapped, 40 << 8), nullptr, false);
  EXPECT_EQ(mips.id.mip_count, 3u);
  EXPECT_NE(mips.id, ka.id);
  // The image word gives an unset size and format.
  gx::TextureSlot packed = slot(a, 0, 0, 0xFFFFFFFF);
  packed.image0 = 7 | (7 << 10) | (gfx::GX_TF_RGBA8 << 20);
  EXPECT_EQ(gx::hash_texture_data(packed, nullptr, false).id, ka.id);
  EXPECT_EQ(gx::texture_cache_stats()->hashed_bytes, 4 * 256u + (256 + 64 + 64) + 256);
}

TEST_F(ContentKey, IndexRangesSelectThePaletteHash) {
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> level0;  // 8x8 (C4: 32 bytes; C8: 64; C14X2: 128)
    uint32_t smallest, largest;
  };
  std::vector<uint8_t> c4(32, 0x33), c8(64, 10), c14(128, 0);
  c4[5] = 0x2F;  // nibbles 15 and 2
  c8[9] = 200;
  for (size_t i = 0; i < c14.size(); i += 2) c14[i] = 0xC0;  // high bits dropped
  c14[1] = 0x05;
  c14[3] = 0x40;  // word 0xC040 -> 0x40
  const Case cases[] = {{"C4", gfx::GX_TF_C4, c4, 2, 15},
                        {"C8", gfx::GX_TF_C8, c8, 10, 200},
                        {"C14X2", gfx::GX_TF_C14X2, c14, 0, 0x40}};
  std::vector<uint8_t> tlut(2 * 512);
  for (size_t i = 0; i < tlut.size(); ++i) tlut[i] = static_cast<uint8_t>(i * 31);
  for (const Case& c : cases) {
    gx::reset_texture_caches();
    const gx::TextureSlot t = slot(c.level0, 8, 8, c.format);
    const gx::TlutRecord enough = palette(tlut, static_cast<uint16_t>(c.largest + 1));
    const gx::ContentKey k = gx::hash_texture_data(t, &enough, true);
    ASSERT_TRUE(k.replacement_valid) << c.name;
    EXPECT_TRUE(k.replacement.hasTlut) << c.name;
    EXPECT_EQ(k.replacement.texHash, XXH64(c.level0.data(), c.level0.size(), 0)) << c.name;
    EXPECT_EQ(k.replacement.tlutHash,
              XXH64(tlut.data() + 2 * c.smallest, 2 * (c.largest - c.smallest) + 2, 0))
        << c.name;
    // Indices past the palette's end leave the palette hash 0 (the memo answers this time).
    const gx::TlutRecord short_palette = palette(tlut, static_cast<uint16_t>(c.largest));
    const gx::ContentKey s = gx::hash_texture_data(t, &short_palette, true);
    EXPECT_EQ(s.replacement.tlutHash, 0u) << c.name;
    EXPECT_EQ(s.replacement.texHash, k.replacement.texHash) << c.name;
    EXPECT_NE(s.id, k.id) << c.name;  // the palette's bytes differ in length
    EXPECT_EQ(gx::texture_cache_counts().memo_entries, 1u) << c.name;
  }
  // A direct format has no index range and no palette hash.
  std::vector<uint8_t> rgba(256, 1);
  const gx::ContentKey direct = gx::hash_texture_data(slot(rgba, 8, 8, gfx::GX_TF_RGBA8), nullptr, true);
  EXPECT_FALSE(direct.replacement.hasTlut);
  EXPECT_EQ(direct.replacement.tlutHash, 0u);
}

TEST_F(ContentKey, TheMemoEmptiesAt16384Entries) {
  std::vector<uint8_t> data(32);
  for (uint32_t i = 0; i < 16384; ++i) {
    std::memcpy(data.data(), &i, sizeof i);
    gx::hash_texture_data(slot(data, 8, 4, gfx::GX_TF_I8), nullptr, true);
  }
  EXPECT_EQ(gx::texture_cache_counts().memo_entries, 16384u);
  // A known hash is answered without an insert.
  const uint32_t first = 0;
  std::memcpy(data.data(), &first, sizeof first);
  gx::hash_texture_data(slot(data, 8, 4, gfx::GX_TF_I8), nullptr, true);
  EXPECT_EQ(gx::texture_cache_counts().memo_entries, 16384u);
  // A new one empties the memo first.
  const uint32_t next = 16384;
  std::memcpy(data.data(), &next, sizeof next);
  gx::hash_texture_data(slot(data, 8, 4, gfx::GX_TF_I8), nullptr, true);
  EXPECT_EQ(gx::texture_cache_counts().memo_entries, 1u);
}

}  // namespace
