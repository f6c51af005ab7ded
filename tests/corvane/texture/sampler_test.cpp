// Sampler descriptors from GX texture-object mode words: wrap, magnification, the eight
// minification codes, LOD range, anisotropy and the texture's own and custom mips; the fatal
// codes; the palette conversion's fatal variant.
#include <gtest/gtest.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/records.h"
#include "corvane/texture/palette_conv.h"
#include "corvane/texture/texture.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

namespace {

// Fields by bit: wrap S in 0-1, wrap T in 2-3, magnification in 4, the minification code in 5-7,
// anisotropy from 19. Nothing is masked, so an argument too wide for its field spills into the
// next one: a wrap_s of 4 would read as wrap_t 1. Wrap code 3 still fits, which the fatal test
// relies on.
constexpr uint32_t mode0(uint32_t wrap_s, uint32_t wrap_t, bool mag_linear, uint32_t min_code,
                         uint32_t aniso) {
  return wrap_s | wrap_t << 2 | uint32_t{mag_linear} << 4 | min_code << 5 | aniso << 19;
}
// Both bounds are in sixteenths of a level, the minimum in the low byte and the maximum in the
// next: 8 stands for 0.5 and 40 for 2.5.
constexpr uint32_t mode1(uint32_t lod_min, uint32_t lod_max) { return lod_min | lod_max << 8; }

constexpr auto N = WGPUFilterMode_Nearest;
constexpr auto L = WGPUFilterMode_Linear;
constexpr auto MN = WGPUMipmapFilterMode_Nearest;
constexpr auto ML = WGPUMipmapFilterMode_Linear;
constexpr auto MU = WGPUMipmapFilterMode_Undefined;

class Sampler : public ::testing::Test {
 protected:
  // The maximum is a global, and one test overwrites it and ends with 3 in it. Resetting it on
  // both sides keeps that value out of later tests.
  void SetUp() override { gpu::g_graphics_config.texture_anisotropy = 16; }
  void TearDown() override { gpu::g_graphics_config.texture_anisotropy = 16; }
};

TEST_F(Sampler, WrapModesAndMagnification) {
  const WGPUAddressMode modes[] = {WGPUAddressMode_ClampToEdge, WGPUAddressMode_Repeat,
                                   WGPUAddressMode_MirrorRepeat};
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t t = 0; t < 3; ++t)
      for (const bool mag : {false, true}) {
        const WGPUSamplerDescriptor d = gfx::sampler_descriptor(mode0(s, t, mag, 0, 0), 0, nullptr);
        EXPECT_EQ(d.addressModeU, modes[s]);
        EXPECT_EQ(d.addressModeV, modes[t]);
        // W has no field in the mode word, so it stays at Repeat whatever S and T are.
        EXPECT_EQ(d.addressModeW, WGPUAddressMode_Repeat);
        EXPECT_EQ(d.magFilter, mag ? L : N);
        EXPECT_EQ(d.compare, WGPUCompareFunction_Undefined);
        EXPECT_EQ(gpu::to_string_view(d.label), "Generated Filtering Sampler");
      }
}

TEST_F(Sampler, MinificationCodesAnisotropyAndMipFlags) {
  struct Code {
    WGPUFilterMode min;
    WGPUMipmapFilterMode mip;
  };
  // Codes 3 and 7 are GX_NEAR.
  const Code codes[8] = {{N, MU}, {N, MN}, {N, ML}, {N, MU}, {L, MU}, {L, MN}, {L, ML}, {N, MU}};
  // With the maximum at 16, code 1 gives half of it and code 2 all of it; codes 0 and 3 both give
  // 1.
  const uint16_t aniso_of_code[4] = {1, 8, 16, 1};
  const uint32_t lods = mode1(8, 40);  // 0.5 .. 2.5
  for (uint32_t code = 0; code < 8; ++code)
    for (uint32_t aniso = 0; aniso < 4; ++aniso)
      for (int tex = 0; tex < 4; ++tex) {  // none, plain, own_mips, custom_mips
        gfx::TextureRef t;
        // For tex 0 the descriptor gets a null texture while t keeps both flags false, so the
        // expectations below demand that null behaves like a plain texture.
        t.own_mips = tex == 2;
        t.custom_mips = tex == 3;
        const WGPUSamplerDescriptor d =
            gfx::sampler_descriptor(mode0(0, 0, false, code, aniso), lods, tex == 0 ? nullptr : &t);
        SCOPED_TRACE(testing::Message() << "code " << code << " aniso " << aniso << " tex " << tex);
        const Code want = codes[code];
        // Codes without a mip filter ignore both the LOD word and the anisotropy code: the range
        // collapses to level 0. A texture with its own mips opens it to 0..1000 and steps between
        // levels with the nearest filter.
        if (want.mip == MU) {
          EXPECT_EQ(d.minFilter, want.min);
          EXPECT_EQ(d.magFilter, N);
          EXPECT_EQ(d.maxAnisotropy, 1);
          EXPECT_EQ(d.lodMinClamp, 0.0f);
          EXPECT_EQ(d.lodMaxClamp, t.own_mips ? 1000.0f : 0.0f);
          EXPECT_EQ(d.mipmapFilter, t.own_mips ? MN : MU);
          continue;
        }
        // Own mips replace the 0.5..2.5 range of the mode word. Custom mips keep that range but
        // force anisotropy to 1.
        EXPECT_EQ(d.lodMinClamp, t.own_mips ? 0.0f : 0.5f);
        EXPECT_EQ(d.lodMaxClamp, t.own_mips ? 1000.0f : 2.5f);
        const uint16_t a = t.custom_mips ? 1 : aniso_of_code[aniso];
        EXPECT_EQ(d.maxAnisotropy, a);
        // WebGPU accepts an anisotropy above 1 only when all three filters are linear, so even
        // code 1, nearest in both, must come out linear here.
        if (a >= 2) {
          EXPECT_EQ(d.minFilter, L);
          EXPECT_EQ(d.magFilter, L);
          EXPECT_EQ(d.mipmapFilter, ML);
        } else {
          EXPECT_EQ(d.minFilter, want.min);
          EXPECT_EQ(d.magFilter, N);
          EXPECT_EQ(d.mipmapFilter, want.mip);
        }
      }
}

TEST_F(Sampler, AnisotropyFollowsTheConfiguredMaximum) {
  struct Case {
    uint16_t maximum;
    uint32_t code;
    uint16_t want;
  };
  // Code 1 halves the maximum with a floor of 1: 4 gives 2, while 1 and 0 give 1. Code 2 takes the
  // maximum as it is, even 3, which is no power of two, and turns 0 into 1.
  const Case cases[] = {{16, 2, 16}, {16, 1, 8}, {4, 1, 2}, {1, 1, 1}, {0, 1, 1}, {0, 2, 1}, {3, 2, 3}};
  for (const Case& c : cases) {
    gpu::g_graphics_config.texture_anisotropy = c.maximum;
    // Minification code 6 has a mip filter; a code without one would give 1 in every case and hide
    // the maximum.
    const WGPUSamplerDescriptor d = gfx::sampler_descriptor(mode0(1, 1, false, 6, c.code), 0, nullptr);
    EXPECT_EQ(d.maxAnisotropy, c.want) << c.maximum << " " << c.code;
  }
}

TEST_F(Sampler, ALodMinimumAboveTheMaximumRaisesTheMaximum) {
  // 48/16 is 3.0 and 16/16 is 1.0. WebGPU rejects a maximum clamp below the minimum, so the
  // maximum moves up to 3.0.
  const WGPUSamplerDescriptor d = gfx::sampler_descriptor(mode0(0, 0, false, 1, 0), mode1(48, 16), nullptr);
  EXPECT_EQ(d.lodMinClamp, 3.0f);
  EXPECT_EQ(d.lodMaxClamp, 3.0f);
  // 255 is the largest value of an eight-bit field: 255/16 = 15.9375.
  const WGPUSamplerDescriptor e = gfx::sampler_descriptor(mode0(0, 0, false, 1, 0), mode1(255, 255), nullptr);
  EXPECT_EQ(e.lodMinClamp, 15.9375f);
  EXPECT_EQ(e.lodMaxClamp, 15.9375f);
}

TEST_F(Sampler, InvalidCodesAreFatal) {
  // This style runs the test binary afresh for the dying statement instead of only forking, so
  // threads already running in the parent cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(gfx::sampler_descriptor(mode0(3, 0, false, 0, 0), 0, nullptr), "invalid wrap mode 3");
  EXPECT_DEATH(gfx::sampler_descriptor(mode0(0, 3, false, 0, 0), 0, nullptr), "invalid wrap mode 3");
  // The descriptor accepts 6 in its minification field, yet 6 is fatal here, so this function does
  // not number its modes like the raw field.
  EXPECT_DEATH(gfx::min_filter_modes(6), "invalid filter mode 6");
}

}  // namespace

namespace {

TEST(PaletteConversion, AVariantOfThreeOrMoreIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gfx::PaletteConversion c;
  c.variant = 3;
  // The first argument is null, so the variant has to be rejected before that argument is used.
  EXPECT_DEATH(gfx::tex_palette_conv::convert(nullptr, c), "invalid palette conv variant 3");
  c.variant = 0x1FF;  // only the low byte counts
  EXPECT_DEATH(gfx::tex_palette_conv::convert(nullptr, c), "invalid palette conv variant 255");
}

}  // namespace
