// EFB copy conversion without a device: the z24 rule, the set of depth formats, and the fatal
// request for a format without a conversion pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "corvane/texture/gx_format.h"
#include "corvane/texture/tex_copy_conv.h"

namespace gfx = corvane::gfx;
namespace conv = corvane::gfx::tex_copy_conv;

namespace {

TEST(CopyConv, Z24IsTheReversedDepthRoundedAndClamped) {
  struct Case {
    float depth;
    uint32_t z24;
  };
  const Case cases[] = {
      {0.0f, 0xFFFFFF}, {1.0f, 0},       {0.5f, 0x800000}, {0.75f, 0x400000},
      {0.25f, 12582911},  // 12582911.25: no second rounding above 2^23
      {-0.5f, 0xFFFFFF}, {2.0f, 0},      {1.0f - 0x123456 / 16777215.0f, 0x123456},
      {std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(conv::gx_z24_from_depth(c.depth), c.z24) << c.depth;
  EXPECT_NE(conv::gx_z24_from_depth_source().find("fn gx_z24_from_depth(depth: f32) -> u32"),
            std::string_view::npos);
}

TEST(CopyConv, DepthFormatsAreExactlyTheSevenZFormats) {
  const std::set<uint32_t> want = {17, 19, 22, 48, 57, 58, 60};
  for (uint32_t f = 0; f < 256; ++f) EXPECT_EQ(conv::is_depth_format(f), want.count(f) == 1) << f;
}

TEST(CopyConvDeathTest, AFormatWithoutAPipelineIsFatal) {
  // Nothing is initialised here, so no format has a pipeline.
  EXPECT_FALSE(conv::has_conversion(gfx::GX_TF_I8));
  gfx::CopyConvRequest r;
  r.format = gfx::GX_TF_RGBA8;
  EXPECT_DEATH(conv::convert(nullptr, r), "No copy conversion pipeline for format 6");
}

}  // namespace
