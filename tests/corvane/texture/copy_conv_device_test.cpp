// EFB copy conversion on the real device (lavapipe) behind the layer: an RGBA8 colour source
// of random texels and a depth attachment of chosen values go through every colour and depth
// conversion, the blit and the depth snapshots; the read-back texels are compared with a CPU
// evaluation of the same formulas. Validation is on and an uncaptured WebGPU error ends the
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "tests/support/efb_load.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace conv = corvane::gfx::tex_copy_conv;
namespace efbload = testsupport::efbload;

namespace {

// Both source targets, the contents loaded into them and the depth list use these dimensions, 64 x
// 48 = 3,072 texels, so texel (x, y) sits at index y * 64 + x in each of the vectors.
constexpr uint32_t kW = 64, kH = 48;  // the source targets

// A source rectangle in texels of the 64 x 48 targets, with its origin at the first row and column
// of the loaded data.
struct Rect {
  int32_t x, y, width, height;
};

// Takes the low byte of each 32-bit draw. The sequence of mt19937 is fixed by the C++ standard, so
// a seed names the same texels on every run and a reported mismatch can be reproduced.
std::vector<uint8_t> random_rgba(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t{kW} * kH * 4);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Far and near planes, halves, one step from each end, values of chosen z24 patterns, and
// random values in between.
std::vector<float> chosen_depths() {
  // The order of the first two entries matters: DepthConversionsFollowTheZ24Rule reads texel 0 as
  // depth 0 and texel 1 as depth 1. The divisor 16777215 is 0xFFFFFF, so its reciprocal is one z24
  // step.
  std::vector<float> d = {0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 1.0f / 16777215.0f,
                          1.0f - 1.0f / 16777215.0f};
  // The z24 scale runs against the depth, so the pattern is subtracted from 1. A pattern such as
  // 0x123456 has three different bytes, which makes an exchanged or shifted byte visible in the
  // converted texel.
  for (uint32_t z : {0x123456u, 0xABCDEFu, 0x00FF00u, 0xFF00FFu, 0x0F0F0Fu, 0x800000u})
    d.push_back(1.0f - static_cast<float>(z) / 16777215.0f);
  std::mt19937 rng(77);
  // How this distribution turns draws into floats is left to the standard library. The tests
  // therefore work out their expected values from the returned vector and not from stored
  // constants.
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  while (d.size() < size_t{kW} * kH) d.push_back(u(rng));
  return d;
}

// ---- CPU evaluation -------------------------------------------------------------------------

double intensity(const double c[4]) { return 0.257 * c[0] + 0.504 * c[1] + 0.098 * c[2] + 16.0 / 255.0; }
// Multiplying by 16 and dividing by 15 means full intensity gives 16/15, which to_unorm8 clamps to
// 255. A value of 0.5 gives 8/15, or 136; with a nudge of -1e-4 the product 7.9999 floors to 7 and
// gives 119.
double quantize4(double v, double nudge) { return std::floor(v * 16.0 + nudge) / 15.0; }

// The conversion of one texel; `nudge` moves a value that lies on a 4-bit step to either side.
std::array<double, 4> convert_texel(uint32_t format, const uint8_t* t, bool opaque, double nudge) {
  // Without EFB alpha the fourth channel becomes 1 before the format is looked at, so IA4, IA8,
  // RA4, RA8, A8 and the blit all see opaque texels without a case of their own.
  const double c[4] = {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, opaque ? 1.0 : t[3] / 255.0};
  // The offset of 16/255 keeps black at 16 rather than 0, and white comes to 0.859 + 16/255, about
  // 235. An intensity format therefore does not use the full byte range.
  const double i = intensity(c);
  switch (format) {
    // The nudge goes to intensities, whose rounding error can put them on either side of a step.
    // Raw channels are passed 0: t * 16 / 255 is a whole number just for t = 0 and t = 255, and
    // both are computed exactly.
    case gfx::GX_TF_I4: { const double q = quantize4(i, nudge); return {q, q, q, q}; }
    case gfx::GX_TF_I8: return {i, i, i, i};
    case gfx::GX_TF_IA4: { const double q = quantize4(i, nudge); return {q, q, q, quantize4(c[3], 0)}; }
    case gfx::GX_TF_IA8: return {i, i, i, c[3]};
    // The channels are not reduced to five or six bits here. The expected texel keeps the full
    // 8-bit colour, and just the alpha is replaced by 1.
    case gfx::GX_TF_RGB565: return {c[0], c[1], c[2], 1.0};
    case gfx::GX_CTF_R4: { const double q = quantize4(c[0], 0); return {q, q, q, q}; }
    case gfx::GX_CTF_RA4: { const double q = quantize4(c[0], 0); return {q, q, q, quantize4(c[3], 0)}; }
    case gfx::GX_CTF_RA8: return {c[0], c[0], c[0], c[3]};
    case gfx::GX_CTF_A8: return {c[3], c[3], c[3], c[3]};
    case gfx::GX_CTF_R8: return {c[0], c[0], c[0], c[0]};
    case gfx::GX_CTF_G8: return {c[1], c[1], c[1], c[1]};
    case gfx::GX_CTF_B8: return {c[2], c[2], c[2], c[2]};
    // Two-channel formats put the first channel in red, green and blue and the second in alpha,
    // the same arrangement as an intensity with alpha.
    case gfx::GX_CTF_RG8: return {c[0], c[0], c[0], c[1]};
    case gfx::GX_CTF_GB8: return {c[1], c[1], c[1], c[2]};
    default: return {c[0], c[1], c[2], c[3]};  // the blit
  }
}

// Clamping comes before scaling because quantize4 can return 16/15; unclamped, that would round to
// 272 and never match a byte read back.
int to_unorm8(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Expected bytes of a depth copy, picked from the 24-bit value with integer arithmetic. For z =
// 0x123456 the three parts are 0x12, 0x34 and 0x56, so Z16 gives 0x12 in red, green and blue and
// 0x34 in alpha.
std::array<int, 4> depth_texel(uint32_t format, uint32_t z) {
  const int b16 = (z >> 16) & 0xFF, b8 = (z >> 8) & 0xFF, b0 = z & 0xFF;
  switch (format) {
    // Keeps the top nibble and repeats it in both halves of the byte: 0x1 becomes 17 and 0xF
    // becomes 255, so the full range is reached without clamping.
    case gfx::GX_CTF_Z4: { const int n = ((z >> 20) & 0xF) * 17; return {n, n, n, n}; }
    case gfx::GX_TF_Z8: return {b16, b16, b16, b16};
    case gfx::GX_CTF_Z8M: return {b8, b8, b8, b8};
    case gfx::GX_CTF_Z8L: return {b0, b0, b0, b0};
    case gfx::GX_TF_Z16: return {b16, b16, b16, b8};
    case gfx::GX_CTF_Z16L: return {b8, b8, b8, b0};
    case gfx::GX_TF_Z24X8: return {b16, b8, b0, 255};
    default: return {};
  }
}

// ---- Fixture --------------------------------------------------------------------------------

using efbload::make_copy_target;

// The device starts once for the suite, while the two source targets are made anew for each test.
// A test calls load() first, then run(), which converts into a target of the test's choosing and
// hands back its texels.
class CopyConvDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Copy conversion test", "corvane_copy_conv"));
    // Depth conversions and depth snapshots exist only with the core features, as the last test of
    // this suite shows, so the other tests would have nothing to measure without them.
    ASSERT_TRUE(gpu::g_has_core_features);
  }

  void SetUp() override {
    // Both targets are drawn to by the loader and then sampled by the conversion, so they need the
    // attachment and the binding usage together.
    color_ = efbload::make_texture(kW, kH, WGPUTextureFormat_RGBA8Unorm,
                                   WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding,
                                   1, "Copy test EFB colour");
    depth_ = efbload::make_texture(kW, kH, gpu::g_graphics_config.depth_format,
                                   WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding,
                                   1, "Copy test EFB depth");
  }

  // Loads the source targets with these contents.
  void load(const std::vector<uint8_t>& rgba, const std::vector<float>& depths) {
    const efbload::Contents c = efbload::make_contents(kW, kH, rgba, depths);
    const efbload::Loader loader(WGPUTextureFormat_RGBA8Unorm, 1);
    loader.fill(color_.view, depth_.view, c);
  }

  // Runs one conversion (or the blit) of `rect` into `target` and reads the target back.
  std::vector<uint8_t> run(uint32_t format, Rect rect, uint32_t pixel_format, bool scaled,
                           const std::shared_ptr<gfx::TextureRef>& target, bool use_blit = false) {
    // The uniforms carry the rectangle relative to the size of the source, and the pixel format,
    // which decides whether the source's alpha counts.
    const gfx::CopyUniforms u =
        gfx::copy_uniforms(rect.x, rect.y, rect.width, rect.height, kW, kH, pixel_format);
    // A queue write takes effect before command buffers submitted after it. Since each run submits
    // its own encoder before returning, the next run can overwrite offset 0 without disturbing the
    // earlier conversion.
    wgpuQueueWriteBuffer(gpu::g_queue, gfx::shared_resources()->uniform_buffer, 0, &u, sizeof u);
    gfx::CopyConvRequest r;
    r.format = format;
    r.pixel_format = pixel_format;
    // The format alone selects the source: a depth format reads the depth target even when the
    // request then goes through the blit, which the last test relies on.
    r.source = conv::is_depth_format(format) ? depth_.view : color_.view;
    r.uniforms = gfx::make_range(0, sizeof u);
    r.target = target;
    r.scaled = scaled;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    if (use_blit) conv::blit(encoder, r);
    else conv::convert(encoder, r);
    efbload::Loader::submit(encoder);
    // Reads after the submission above, so the copy back sees the finished conversion. The size
    // comes from the target and not from the rectangle, since a scaled copy may have a different
    // one.
    return efbload::read_rgba(target->texture.get(), target->size.width, target->size.height);
  }

  // Fills a target with one colour through a cleared pass.
  static void prefill(const gfx::TextureRef& t, WGPUColor color) {
    // A pass without a draw still performs its load operation, so clearing is enough to give the
    // target known texels before a conversion is recorded into it.
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    WGPURenderPassColorAttachment ca{};
    ca.view = t.attachment_view.get();
    // WebGPU requires the undefined slice for attachments that are not 3D views; a
    // zero-initialised field would name slice 0 and fail validation.
    ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    ca.loadOp = WGPULoadOp_Clear;
    ca.storeOp = WGPUStoreOp_Store;
    ca.clearValue = color;
    WGPURenderPassDescriptor rp{};
    rp.colorAttachmentCount = 1;
    rp.colorAttachments = &ca;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    efbload::Loader::submit(encoder);
  }

  efbload::Texture color_, depth_;
};

// RGBA8 is not in this list; its copy is checked through the blit.
const uint32_t kColorFormats[] = {
    gfx::GX_TF_I4,  gfx::GX_TF_I8,   gfx::GX_TF_IA4,  gfx::GX_TF_IA8,  gfx::GX_TF_RGB565,
    gfx::GX_CTF_R4, gfx::GX_CTF_RA4, gfx::GX_CTF_RA8, gfx::GX_CTF_A8,  gfx::GX_CTF_R8,
    gfx::GX_CTF_G8, gfx::GX_CTF_B8,  gfx::GX_CTF_RG8, gfx::GX_CTF_GB8};
const uint32_t kDepthFormats[] = {gfx::GX_CTF_Z4,  gfx::GX_TF_Z8,    gfx::GX_CTF_Z8M,
                                  gfx::GX_CTF_Z8L, gfx::GX_TF_Z16,   gfx::GX_CTF_Z16L,
                                  gfx::GX_TF_Z24X8};

TEST_F(CopyConvDevice, ColourConversionsMatchTheirFormulasWithAndWithoutAlpha) {
  const std::vector<uint8_t> efb = random_rgba(5);
  load(efb, chosen_depths());
  // Lies inside the source (columns 8 to 47, rows 4 to 33) but away from the origin and narrower
  // than it, so an ignored offset or a wrong row width changes the result.
  const Rect rect{8, 4, 40, 30};
  for (const uint32_t pixel_format : {1u, 0u}) {
    const bool opaque = pixel_format != 1;
    for (const uint32_t format : kColorFormats) {
      ASSERT_TRUE(conv::has_conversion(format)) << gfx::tex_fmt_name(format);
      auto target = make_copy_target(rect.width, rect.height, WGPUTextureFormat_RGBA8Unorm);
      const std::vector<uint8_t> got = run(format, rect, pixel_format, false, target);
      ASSERT_EQ(got.size(), size_t{40} * 30 * 4);
      for (int32_t y = 0; y < rect.height; ++y)
        for (int32_t x = 0; x < rect.width; ++x) {
          // Rows of the source are 64 texels apart while the read-back rows are 40 apart. The
          // first output texel compares with source texel 4 * 64 + 8 = 264, at byte 1,056.
          const uint8_t* src = &efb[(size_t(rect.y + y) * kW + rect.x + x) * 4];
          const uint8_t* out = &got[(size_t(y) * rect.width + x) * 4];
          // A value exactly on a 4-bit step may fall to either side.
          const auto lo = convert_texel(format, src, opaque, -1e-4);
          const auto hi = convert_texel(format, src, opaque, 1e-4);
          for (int ch = 0; ch < 4; ++ch) {
            const int a = to_unorm8(lo[ch]), b = to_unorm8(hi[ch]);
            // One unit of slack covers the difference between the shader's float arithmetic and
            // the doubles used here. It is applied to each side of a 4-bit step separately, so
            // values between the two steps still fail.
            const bool near = std::abs(out[ch] - a) <= 1 || std::abs(out[ch] - b) <= 1;
            ASSERT_TRUE(near) << gfx::tex_fmt_name(format) << " pixel format " << pixel_format
                              << " at " << x << ", " << y << " channel " << ch << ": got "
                              << int(out[ch]) << ", want " << a;
          }
        }
    }
  }
}

TEST_F(CopyConvDevice, WithoutEfbAlphaA8WritesOneEverywhere) {
  std::vector<uint8_t> efb = random_rgba(6);
  // Alpha stays in 0 to 199, so a result of 255 cannot have come from the source and must be the
  // forced one.
  for (size_t i = 3; i < efb.size(); i += 4) efb[i] = static_cast<uint8_t>(i % 200);
  load(efb, chosen_depths());
  auto target = make_copy_target(kW, kH, WGPUTextureFormat_RGBA8Unorm);
  const std::vector<uint8_t> got = run(gfx::GX_CTF_A8, {0, 0, kW, kH}, 0, false, target);
  EXPECT_EQ(got, std::vector<uint8_t>(size_t{kW} * kH * 4, 255));
}

TEST_F(CopyConvDevice, DepthConversionsFollowTheZ24Rule) {
  const std::vector<float> depths = chosen_depths();
  load(random_rgba(7), depths);
  // Covers the whole source at its own size, so output texel i belongs to depths[i] without any
  // offset.
  const Rect rect{0, 0, kW, kH};
  for (const uint32_t format : kDepthFormats) {
    ASSERT_TRUE(conv::has_conversion(format)) << gfx::tex_fmt_name(format);
    auto target = make_copy_target(kW, kH, WGPUTextureFormat_RGBA8Unorm);
    const std::vector<uint8_t> got = run(format, rect, 1, false, target);
    ASSERT_EQ(got.size(), size_t{kW} * kH * 4);
    for (size_t i = 0; i < depths.size(); ++i) {
      // Uses the layer's own CPU rule for the 24-bit value, which has its own test in
      // copy_conv_test.cpp. What is under test here is that the shader reaches the same integer.
      const uint32_t z = conv::gx_z24_from_depth(depths[i]);
      const auto want = depth_texel(format, z);
      // The comparison is exact: the bytes are cut from an integer, so there is no rounding to
      // allow for as in the colour formats.
      ASSERT_TRUE(std::equal(want.begin(), want.end(), &got[i * 4]))
          << gfx::tex_fmt_name(format) << " depth " << depths[i] << " (z24 " << std::hex << z
          << ") got " << std::dec << int(got[i * 4]) << " " << int(got[i * 4 + 1]) << " "
          << int(got[i * 4 + 2]) << " " << int(got[i * 4 + 3]);
    }
  }
  // The ends of the reversed buffer: depth 0 is z24 0xFFFFFF, depth 1 is 0.
  auto target = make_copy_target(kW, kH, WGPUTextureFormat_RGBA8Unorm);
  const std::vector<uint8_t> z24x8 = run(gfx::GX_TF_Z24X8, rect, 1, false, target);
  EXPECT_EQ(std::vector<uint8_t>(z24x8.begin(), z24x8.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
  const std::vector<uint8_t> z4 = run(gfx::GX_CTF_Z4, rect, 1, false, target);
  EXPECT_EQ(std::vector<uint8_t>(z4.begin() + 4, z4.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(CopyConvDevice, ScaledCopiesSampleLinearUnscaledNearestAndFillTheWholeTarget) {
  // Row 5 is black up to column 10 and white from 11; a 2x1 rectangle at (10, 5) stretched
  // over 4 texels of a target that holds red before.
  std::vector<uint8_t> efb(size_t{kW} * kH * 4, 0);
  for (uint32_t x = 11; x < kW; ++x)
    for (int ch = 0; ch < 4; ++ch) efb[(size_t{5} * kW + x) * 4 + ch] = 255;
  load(efb, chosen_depths());
  struct Case {
    bool scaled;
    bool blit;
    std::vector<int> red;  // what the target's red channel holds, texel by texel
  };
  // The four target centres fall on columns 10.25, 10.75, 11.25 and 11.75. Nearest picks texels
  // 10, 10, 11, 11. Linear weighs between the centres 10.5 and 11.5, giving white shares of 0,
  // 1/4, 3/4 and 1, hence 64 and 191. Columns 9 and 12 repeat their neighbours' colours, so
  // reading outside the rectangle does not alter the numbers.
  const Case cases[] = {{false, false, {0, 0, 255, 255}},
                        {true, false, {0, 64, 191, 255}},
                        {false, true, {0, 0, 255, 255}},
                        {true, true, {0, 64, 191, 255}}};
  for (const Case& c : cases) {
    auto target = make_copy_target(4, 1, c.blit ? gpu::g_graphics_config.surface.format
                                           : WGPUTextureFormat_RGBA8Unorm);
    // Red is 255 in the prefilled target, so a first texel left unwritten would read 255 where 0
    // is expected.
    prefill(*target, {1, 0, 0, 1});
    const std::vector<uint8_t> got =
        run(gfx::GX_CTF_R8, {10, 5, 2, 1}, 1, c.scaled, target, c.blit);
    ASSERT_EQ(got.size(), 16u);
    for (int x = 0; x < 4; ++x) {
      // Two units are allowed because the weights of a linear filter have limited precision; the
      // ideal values are 63.75 and 191.25.
      EXPECT_NEAR(got[x * 4], c.red[x], 2) << "scaled " << c.scaled << " blit " << c.blit << " texel " << x;
    }
  }
}

TEST_F(CopyConvDevice, TheBlitCopiesTexelsAndForcesAlphaWithoutEfbAlpha) {
  const std::vector<uint8_t> efb = random_rgba(8);
  load(efb, chosen_depths());
  const Rect rect{3, 2, 50, 40};
  // Pixel format 1 keeps the source's alpha, and 2 stands for the opaque case, in addition to the
  // 0 used by the colour test.
  for (const uint32_t pixel_format : {1u, 2u}) {
    auto target = make_copy_target(rect.width, rect.height, gpu::g_graphics_config.surface.format);
    const std::vector<uint8_t> got = run(gfx::GX_TF_RGBA8, rect, pixel_format, false, target, true);
    std::vector<uint8_t> want;
    for (int32_t y = 0; y < rect.height; ++y)
      for (int32_t x = 0; x < rect.width; ++x) {
        const uint8_t* t = &efb[(size_t(rect.y + y) * kW + rect.x + x) * 4];
        want.insert(want.end(), {t[0], t[1], t[2], pixel_format == 1 ? t[3] : uint8_t{255}});
      }
    // The target has the size of the rectangle and sampling is unscaled, so each texel is copied
    // whole and no tolerance is needed.
    EXPECT_EQ(got, want) << "pixel format " << pixel_format;
  }
}

TEST_F(CopyConvDevice, DepthSnapshotsCopyEveryPixelsDepth) {
  const std::vector<float> depths = chosen_depths();
  const efbload::Contents contents = efbload::make_contents(kW, kH, random_rgba(9), depths);
  for (const uint32_t samples : {1u, 4u}) {
    // Attachments of one render pass must agree in their sample count, so the colour target is
    // created with the count of the depth target although just the depth is looked at.
    efbload::Texture color = efbload::make_texture(kW, kH, WGPUTextureFormat_RGBA8Unorm,
                                                   WGPUTextureUsage_RenderAttachment, samples);
    efbload::Texture depth =
        efbload::make_texture(kW, kH, gpu::g_graphics_config.depth_format,
                              WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding,
                              samples);
    efbload::Loader(WGPUTextureFormat_RGBA8Unorm, samples).fill(color.view, depth.view, contents);
    efbload::Texture snapshot = efbload::make_texture(
        kW, kH, WGPUTextureFormat_R32Float,
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    // The sample count is passed along because a multisampled depth texture is bound and read in a
    // different way from a single-sampled one.
    conv::snapshot_depth(encoder, depth.view, samples, snapshot.view);
    efbload::Loader::submit(encoder);
    // Compares floats for equality: a snapshot has to carry the stored depth itself, without a
    // trip through a 24-bit value.
    EXPECT_EQ(efbload::read_floats(snapshot.texture, kW, kH), depths) << samples << " samples";
  }
}

TEST_F(CopyConvDevice, WithoutCoreFeaturesThereAreNoDepthConversionsOrSnapshots) {
  // The feature flag is consulted when the pipelines are built, so the state is torn down, the
  // flag changed and the state built again, in that order. After the shutdown no format has a
  // conversion.
  conv::shutdown();
  for (uint32_t f = 0; f < 80; ++f) EXPECT_FALSE(conv::has_conversion(f)) << f;
  EXPECT_FALSE(conv::depth_snapshot_available());

  gpu::g_has_core_features = false;
  conv::initialize();
  for (const uint32_t f : kDepthFormats) EXPECT_FALSE(conv::has_conversion(f)) << f;
  for (const uint32_t f : kColorFormats) EXPECT_TRUE(conv::has_conversion(f)) << f;
  EXPECT_FALSE(conv::depth_snapshot_available());
  // A depth request records nothing: the target keeps what it held.
  load(random_rgba(10), chosen_depths());
  auto target = make_copy_target(4, 4, gpu::g_graphics_config.surface.format);
  prefill(*target, {0, 0, 1, 1});
  // Sends a depth format through the blit, which has no depth source to offer without the core
  // features; the blue from the prefill must still be there afterwards.
  const std::vector<uint8_t> got = run(gfx::GX_TF_Z24X8, {0, 0, 4, 4}, 1, false, target, true);
  for (size_t i = 0; i < got.size(); i += 4)
    ASSERT_EQ((std::vector<uint8_t>(got.begin() + i, got.begin() + i + 4)),
              (std::vector<uint8_t>{0, 0, 255, 255}));

  // The device is started once per suite, so the flag and the pipelines have to be put back for
  // tests that run later in the same process.
  gpu::g_has_core_features = true;
  conv::shutdown();
  conv::initialize();
  EXPECT_TRUE(conv::has_conversion(gfx::GX_TF_Z24X8));
  EXPECT_TRUE(conv::depth_snapshot_available());
}

}  // namespace
