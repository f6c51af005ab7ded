// Decoding into the caller's buffer: the same bytes and answer as convert_texture, nothing
// written past the result, refusal of a buffer too small, and no allocation once a thread has
// decoded a chain of that size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/gpu_features.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace corvane::gfx;
using Bytes = std::vector<uint8_t>;

const uint32_t kFormats[] = {GX_TF_I4,    GX_TF_I8,  GX_TF_IA4,     GX_TF_IA8, GX_TF_RGB565,
                             GX_TF_RGB5A3, GX_TF_RGBA8, GX_TF_CMPR,  GX_TF_C4,  GX_TF_C8,
                             GX_TF_C14X2, GX_TF_R8_PC, GX_TF_RG8_PC, GX_TF_RGBA8_PC, GX_TF_BC1_PC};

struct Size {
  uint32_t w, h, mips;
};
// The small sizes leave tiles partly filled, and 1 x 1 with four levels continues past the
// smallest level, where each extra level still takes a whole tile of input.
const Size kSizes[] = {{1, 1, 1}, {1, 1, 4}, {13, 7, 3}, {64, 64, 7}, {255, 129, 8}, {256, 256, 9}};

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

TEST(ConvertTextureInto, SameBytesAsConvertTextureAndNothingPastThem) {
  uint32_t seed = 1;
  // With the features on, R8, RG8 and BC1 pass through without decoded bytes; with them off they
  // are expanded. Both paths must give matching answers from the two functions.
  for (bool features : {false, true}) {
    corvane::gpu::g_has_bc_textures = features;
    corvane::gpu::g_has_texture_swizzle = features;
    for (uint32_t f : kFormats)
      for (const Size& s : kSizes) {
        SCOPED_TRACE(tex_fmt_name(f) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " features " +
                     std::to_string(features));
        const Bytes in = random_bytes(corvane::gx::texture_buffer_size(f, s.w, s.h, s.mips), seed++);
        const auto owned = convert_texture(f, s.w, s.h, s.mips, in);
        ASSERT_TRUE(owned);
        const uint64_t size = converted_size(f, s.w, s.h, s.mips);
        ASSERT_EQ(size, owned->size);
        // The span handed over ends 64 bytes before the vector does. Those bytes hold 0xA5, and a
        // vector loop that writes a full register past the result would change them.
        Bytes out(size + 64, 0xA5);
        const auto into = convert_texture_into(f, s.w, s.h, s.mips, in, std::span<uint8_t>(out.data(), size));
        ASSERT_TRUE(into);
        EXPECT_EQ(into->format, owned->format);
        EXPECT_EQ(into->size, owned->size);
        EXPECT_EQ(into->custom_mips, owned->custom_mips);
        // A pass-through result has size 0 and no bytes to compare, so its data pointer is left
        // alone.
        if (size > 0) {
          EXPECT_EQ(std::memcmp(out.data(), owned->data.get(), size), 0);
        }
        EXPECT_EQ(Bytes(out.begin() + long(size), out.end()), Bytes(64, 0xA5));
      }
  }
  corvane::gpu::g_has_bc_textures = false;
  corvane::gpu::g_has_texture_swizzle = false;
}

TEST(ConvertTextureInto, RefusesABufferTooSmall) {
  const Bytes in = random_bytes(corvane::gx::texture_buffer_size(GX_TF_I8, 16, 16, 1), 3);
  // A 16 x 16 level decodes to 1,024 bytes, so this buffer is exactly one byte short.
  Bytes out(16 * 16 * 4 - 1);
  EXPECT_FALSE(convert_texture_into(GX_TF_I8, 16, 16, 1, in, out));
  out.resize(16 * 16 * 4);
  EXPECT_TRUE(convert_texture_into(GX_TF_I8, 16, 16, 1, in, out));
}

TEST(ConvertTextureInto, AllocatesNothing) {
  // Sized for the longest chain in the loop below, so the one buffer serves each case and nothing
  // has to grow while allocations are counted.
  Bytes out(converted_size(GX_TF_RGBA8, 1024, 1024, 11));
  const Bytes warm = random_bytes(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 1024, 1024, 11), 9);
  // The first large decode may allocate the thread's working buffers. Doing it before counting
  // leaves the loop to measure the repeated calls alone.
  ASSERT_TRUE(convert_texture_into(GX_TF_RGBA8, 1024, 1024, 11, warm, out));  // the check's buffers
  for (uint32_t f : kFormats) {
    for (const Size& s : {Size{1024, 1024, 1}, Size{1024, 1024, 11}, Size{256, 256, 9}, Size{33, 65, 7}}) {
      SCOPED_TRACE(tex_fmt_name(f) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      const Bytes in = random_bytes(corvane::gx::texture_buffer_size(f, s.w, s.h, s.mips), f);
      // Read after the input has been built, since that vector allocates; just the conversion and
      // its check lie between the two readings.
      const uint64_t before = testsupport::allocations.load();
      ASSERT_TRUE(convert_texture_into(f, s.w, s.h, s.mips, in, out));
      EXPECT_EQ(testsupport::allocations.load(), before);
    }
  }
}

}  // namespace
