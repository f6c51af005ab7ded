// Guest memory is read only inside registered ranges: the range rule itself, and texture slots
// whose data or palette lie partly or wholly outside (read under the sanitizers without a
// device, so an accepted slot is hashed and converted but makes no texture).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/pipeline/services.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "log_capture.h"

namespace gx = corvane::gx;
namespace gfx = corvane::gfx;

namespace {

// Checks bounds on guest addresses, first on the range test alone and then through the resolving
// of texture slots. The fixture registers one heap block as guest memory and writes slot and
// palette records directly, often placed by their distance from the block's end. A slot is then
// resolved twice, and the log and the count of hashed bytes tell whether its memory was read.
// Ranges are unregistered before their memory is freed, and the case loops reset the texture
// caches so that counts and warnings start anew.
TEST(ReadableRanges, AReadMustLieWhollyInsideOneRange) {
  auto a = std::make_unique<uint8_t[]>(4096);
  const uint64_t base = reinterpret_cast<uintptr_t>(a.get());
  gx::register_readable_range(a.get(), 2048);
  gx::register_readable_range(a.get() + 2048, 2048);  // adjacent, but another range
  struct Case {
    const char* name;
    uint64_t address;
    uint64_t size;
    bool readable;
  };
  // Adding address and size in 64 bits would let the last two cases through a simple end check:
  // base plus 2^64 - 1 comes out as base - 1, and 2^64 - 5 plus 16 comes out as 11.
  const Case cases[] = {
      {"first byte", base, 1, true},
      {"whole first range", base, 2048, true},
      {"ends at the range's end", base + 2047, 1, true},
      {"one byte past", base + 2047, 2, false},
      {"across two ranges", base + 1024, 2048, false},
      {"second range", base + 2048, 2048, true},
      {"before every range", base - 1, 1, false},
      {"after every range", base + 4096, 1, false},
      {"sum wraps past 2^64", base, ~uint64_t{0}, false},
      {"near the top", ~uint64_t{0} - 4, 16, false},
  };
  for (const Case& c : cases) EXPECT_EQ(gx::is_readable(c.address, c.size), c.readable) << c.name;
  // A range is removed by its start address, and its neighbour stays readable.
  gx::unregister_readable_range(a.get());
  EXPECT_FALSE(gx::is_readable(base, 1));
  EXPECT_TRUE(gx::is_readable(base + 2048, 1));
  gx::unregister_readable_range(a.get() + 2048);
  EXPECT_FALSE(gx::is_readable(base + 2048, 1));
}

// Holds 256 KiB of registered memory. The block is a member and outlives TearDown, so the range is
// gone from the list before its memory is freed.
class GuestReads : public ::testing::Test {
 protected:
  static constexpr uint64_t kSize = 256 * 1024;
  void SetUp() override {
    gx::reset_decoded_state();
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    memory = std::make_unique<uint8_t[]>(kSize);
    for (uint64_t i = 0; i < kSize; ++i) memory[i] = static_cast<uint8_t>(i * 7);
    gx::register_readable_range(memory.get(), kSize);
  }
  void TearDown() override {
    gx::unregister_readable_range(memory.get());
    gx::reset_texture_caches();
  }
  // One past the last byte: a read of n bytes at end() - n just fits.
  uint64_t end() const { return reinterpret_cast<uintptr_t>(memory.get()) + kSize; }
  // Fills slot 0 and points it at palette 0, the one palette() fills. The id and version stay 1
  // across calls, so they do not mark a new pointer as another texture.
  void bind(uint64_t pointer, uint32_t width, uint32_t height, uint32_t format) {
    gx::TextureSlot& t = gx::g_decoded.textures[0];
    t.pointer = pointer;
    t.width = width;
    t.height = height;
    t.format = format;
    t.id = 1;
    t.version = 1;
    t.tlut = 0;
  }
  void palette(uint64_t pointer, uint16_t entries) {
    gx::TlutRecord& p = gx::g_decoded.tluts[0];
    p.pointer = pointer;
    p.entries = entries;
    p.format = gfx::GX_TL_IA8;
    p.id = 1;
    p.version = 1;
  }
  // Resolves slot 0 twice; the number of lines that name `text`.
  size_t resolve_twice(const std::string& text) {
    texture_test::LogCapture log;
    for (int i = 0; i < 2; ++i) {
      // Without this the second pass could keep the first one's binding, and "warned once" would
      // prove nothing.
      gx::invalidate_texture_bindings();
      gx::update_texture_bindings(1);
    }
    EXPECT_FALSE(gx::texture_binding(0).texture);  // no device: never a texture
    size_t n = 0;
    for (const auto& l : log.lines()) n += l.text.find(text) != std::string::npos;
    return n;
  }
  const gx::TextureCacheStats& stats() const { return *gx::texture_cache_stats(); }
  std::unique_ptr<uint8_t[]> memory;
};

TEST_F(GuestReads, TexturesOutsideGuestMemoryAreNotRead) {
  const std::string outside = "outside guest memory; not bound";
  struct Case {
    const char* name;
    uint64_t pointer;
    uint32_t width, height, format;
    bool read;
  };
  // Four 4x4 tiles of 64 bytes, 256 in all.
  const uint64_t rgba8_8x8 = gx::texture_buffer_size(gfx::GX_TF_RGBA8, 8, 8, 1);
  // The CMPR tile takes 32 bytes and starts 16 before the end. Rounded up to whole tiles, 65535 x
  // 65535 RGBA8 takes 2^34 bytes, which would be 0 in 32 bits and pass as an empty read.
  const Case cases[] = {
      {"last tile ends at the end", end() - rgba8_8x8, 8, 8, gfx::GX_TF_RGBA8, true},
      {"last tile one byte past the end", end() - rgba8_8x8 + 1, 8, 8, gfx::GX_TF_RGBA8, false},
      {"last CMPR tile past the end", end() - 16, 8, 8, gfx::GX_TF_CMPR, false},
      {"address sum wraps past 2^64", ~uint64_t{0} - 64, 8, 8, gfx::GX_TF_RGBA8, false},
      {"65535 x 65535 RGBA8", end() - kSize, 65535, 65535, gfx::GX_TF_RGBA8, false},
  };
  for (const Case& c : cases) {
    gx::reset_texture_caches();
    bind(c.pointer, c.width, c.height, c.format);
    const uint64_t size = gx::texture_buffer_size(c.format, c.width, c.height, 1);
    EXPECT_EQ(resolve_twice(outside), c.read ? 0u : 1u) << c.name;  // warned once
    // An accepted slot is hashed in both passes, 512 bytes for the 8x8 texture; a refused one must
    // not be touched at all.
    EXPECT_EQ(stats().hashed_bytes, c.read ? 2 * size : 0u) << c.name;
  }
}

TEST_F(GuestReads, PalettesOutsideGuestMemoryAreNotRead) {
  const std::string outside = "outside guest memory; not bound";
  // The texture starts at the block's first byte and fits, so the palette alone decides the
  // outcome.
  const uint64_t texture = end() - kSize;
  // At two bytes an entry this is about 128 KiB, which fits in the block.
  const uint64_t full = gx::tlut_buffer_size(65535);
  struct Case {
    const char* name;
    uint64_t pointer;
    bool read;
  };
  const Case cases[] = {
      {"65535 entries ending at the end", end() - full, true},
      {"65535 entries one byte past the end", end() - full + 1, false},
  };
  for (const Case& c : cases) {
    gx::reset_texture_caches();
    bind(texture, 16, 8, gfx::GX_TF_C8);
    palette(c.pointer, 65535);
    EXPECT_EQ(resolve_twice(outside), c.read ? 0u : 1u) << c.name;
    // A refused palette also keeps the readable texture from being hashed.
    EXPECT_EQ(stats().hashed_bytes != 0, c.read) << c.name;
  }
}

TEST_F(GuestReads, UnknownFormatsWarnOnceAndBindNothing) {
  for (uint32_t format : {7u, 11u, 12u, 13u, 15u}) {
    // The address is readable, so the format is the one reason to refuse. The caches are not reset
    // here, and still each format gets its own warning.
    bind(end() - kSize, 8, 8, format);
    EXPECT_EQ(resolve_twice("unknown format"), 1u) << format;
    // The binding falls back to a known format, so the unknown number does not reach its users.
    EXPECT_EQ(gx::texture_binding(0).tex_obj.format, gfx::GX_TF_RGBA8) << format;
  }
  EXPECT_EQ(stats().hashed_bytes, 0u);
}

}  // namespace
