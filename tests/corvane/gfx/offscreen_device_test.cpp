// EFB copies, copy-clears, offscreen passes, pass snapshots and encoder tasks through whole
// frames on the real device (lavapipe) behind the layer: the EFB is loaded with random texels
// and chosen depths by a custom draw, and what the render worker encoded is read back.
// Validation is on and an uncaptured WebGPU error ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/offscreen.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/state.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "tests/support/efb_load.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace conv = corvane::gfx::tex_copy_conv;
namespace efbload = testsupport::efbload;
using testsupport::layer::count_lines;
using testsupport::layer::submit;

namespace {

constexpr float kBlack[4] = {0, 0, 0, 1};

std::vector<uint8_t> random_rgba(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t{w} * h * 4);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<float> random_depths(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(size_t{w} * h);
  for (float& d : v) d = u(rng);
  return v;
}

// What a custom draw writes into the pass it is recorded in.
struct Load {
  const efbload::Loader* loader;
  const efbload::Contents* contents;
};

class OffscreenDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Offscreen test", "corvane_offscreen"));
    ASSERT_TRUE(gpu::g_has_core_features);
    ASSERT_EQ(gfx::get_sample_count(), 1u);
    loader_ = new efbload::Loader(gfx::get_surface_format(), 1);
    load_type_ = gfx::register_draw_type(
        {"EFB load", [](const gfx::DrawContext&, WGPURenderPassEncoder& pass, const void* payload,
                        uint32_t, void*) {
           Load l;
           std::memcpy(&l, payload, sizeof l);
           l.loader->draw(pass, *l.contents);
         },
         nullptr});
  }
  static void TearDownTestSuite() {
    gfx::unregister_draw_type(load_type_);
    delete loader_;
  }

  void SetUp() override {
    w_ = gpu::g_frame_buffer.size.width;
    h_ = gpu::g_frame_buffer.size.height;
    ASSERT_TRUE(gfx::begin_frame());
  }
  void TearDown() override {
    if (gfx::current_packet() != nullptr) end_frame();
  }

  static void end_frame() {
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
  }

  // Records a draw of these contents into the current pass.
  static void load(const efbload::Contents& c) {
    const Load l{loader_, &c};
    ASSERT_TRUE(gfx::push_custom_draw(load_type_, &l, sizeof l));
  }

  static std::shared_ptr<gfx::TextureRef> target(uint32_t w, uint32_t h, WGPUTextureFormat f) {
    return efbload::make_copy_target(w, h, f);
  }

  static std::vector<uint8_t> read(const gfx::TextureRef& t) {
    return efbload::read_rgba(t.texture.get(), t.size.width, t.size.height);
  }

  // The RGBA8 texels of a rectangle of an image `w` wide.
  static std::vector<uint8_t> crop(const std::vector<uint8_t>& img, uint32_t w, uint32_t x,
                                   uint32_t y, uint32_t cw, uint32_t ch) {
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < ch; ++r) {
      const auto row = img.begin() + (size_t(y + r) * w + x) * 4;
      out.insert(out.end(), row, row + size_t{cw} * 4);
    }
    return out;
  }

  static inline efbload::Loader* loader_ = nullptr;
  static inline uint64_t load_type_ = 0;
  uint32_t w_ = 0, h_ = 0;
};

TEST_F(OffscreenDevice, CopiesReadTheEfbAsTextureCopiesBlitsAndConversions) {
  const std::vector<uint8_t> efb = random_rgba(w_, h_, 1);
  const std::vector<float> depths = random_depths(w_, h_, 2);
  const efbload::Contents contents = efbload::make_contents(w_, h_, efb, depths);
  load(contents);
  const WGPUTextureFormat surface = gfx::get_surface_format();
  // Unscaled in the EFB's format with EFB alpha: a texture copy.
  auto plain = target(40, 30, surface);
  gfx::record_efb_copy(plain, {16, 8, 40, 30}, false, false, false, kBlack, 1.0f, gfx::GX_TF_RGBA8, 1);
  // Without EFB alpha: the blit, alpha 1.
  auto opaque = target(40, 30, surface);
  gfx::record_efb_copy(opaque, {16, 8, 40, 30}, false, false, false, kBlack, 1.0f, gfx::GX_TF_RGBA8, 0);
  // Partly left of the EFB: the texture copy would read outside; clamped, the sizes differ and
  // the blit maps the given rectangle, repeating the edge column.
  auto outside = target(48, 4, surface);
  gfx::record_efb_copy(outside, {-8, 100, 48, 4}, false, false, false, kBlack, 1.0f, gfx::GX_TF_RGBA8, 1);
  // A conversion and a depth conversion, each through its pipeline.
  auto i8 = target(64, 32, WGPUTextureFormat_RGBA8Unorm);
  gfx::record_efb_copy(i8, {100, 50, 64, 32}, false, false, false, kBlack, 1.0f, gfx::GX_TF_I8, 1);
  auto z = target(64, 32, WGPUTextureFormat_RGBA8Unorm);
  gfx::record_efb_copy(z, {100, 50, 64, 32}, false, false, false, kBlack, 1.0f, gfx::GX_TF_Z24X8, 1);
  end_frame();

  EXPECT_EQ(read(*plain), crop(efb, w_, 16, 8, 40, 30));
  std::vector<uint8_t> want = crop(efb, w_, 16, 8, 40, 30);
  for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
  EXPECT_EQ(read(*opaque), want);
  const std::vector<uint8_t> got = read(*outside);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 48; ++x) {
      const uint32_t sx = x < 8 ? 0 : x - 8;
      ASSERT_EQ(std::memcmp(&got[(y * 48 + x) * 4], &efb[(size_t(100 + y) * w_ + sx) * 4], 4), 0)
          << x << ", " << y;
    }
  const std::vector<uint8_t> intensity = read(*i8);
  const std::vector<uint8_t> zbytes = read(*z);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const size_t s = size_t(50 + y) * w_ + 100 + x, d = (size_t{y} * 64 + x) * 4;
      const double i = (0.257 * efb[s * 4] + 0.504 * efb[s * 4 + 1] + 0.098 * efb[s * 4 + 2] + 16) / 255.0;
      ASSERT_NEAR(intensity[d], i * 255.0, 1.0) << x << ", " << y;
      const uint32_t z24 = conv::gx_z24_from_depth(depths[s]);
      const uint32_t got_z = (uint32_t{zbytes[d]} << 16) | (uint32_t{zbytes[d + 1]} << 8) | zbytes[d + 2];
      ASSERT_EQ(got_z, z24) << x << ", " << y;
    }
}

TEST_F(OffscreenDevice, PartialCopyClearsClearOnlyTheClampedRectangle) {
  const std::vector<uint8_t> efb = random_rgba(w_, h_, 3);
  std::vector<float> depths(size_t{w_} * h_, 0.75f);
  const efbload::Contents contents = efbload::make_contents(w_, h_, efb, depths);
  load(contents);
  const float red[4] = {1, 0, 0, 1};
  // Colour, alpha and depth over a rectangle that reaches past the right edge. Urgent, as
  // under the draw-priority flag: the clear pipeline is built now, not by the compile thread.
  corvane::gx::g_decoded.draw_priority = 1;
  gfx::record_efb_copy(nullptr, {static_cast<int32_t>(w_) - 20, 10, 100, 30}, true, true, true, red, 0.25f,
                       gfx::GX_TF_RGBA8, 1);
  corvane::gx::g_decoded.draw_priority = 0;
  auto z = target(w_, h_, WGPUTextureFormat_RGBA8Unorm);
  gfx::record_efb_copy(z, {0, 0, static_cast<int32_t>(w_), static_cast<int32_t>(h_)}, false, false,
                       false, kBlack, 1.0f, gfx::GX_TF_Z8, 1);
  end_frame();
  efbshot::Image shot;
  ASSERT_TRUE(efbshot::readEfb(shot));
  const std::vector<uint8_t> zs = read(*z);
  const uint32_t z_in = conv::gx_z24_from_depth(0.25f) >> 16, z_out = conv::gx_z24_from_depth(0.75f) >> 16;
  for (uint32_t y = 0; y < h_; y += 3)
    for (uint32_t x = 0; x < w_; x += 3) {
      const bool inside = x >= w_ - 20 && y >= 10 && y < 40;
      const uint8_t* px = shot.at(x, y);
      static const uint8_t kRed[4] = {255, 0, 0, 255};
      const uint8_t* want = inside ? kRed : &efb[(size_t{y} * w_ + x) * 4];
      ASSERT_EQ(std::memcmp(px, want, 4), 0) << x << ", " << y;
      ASSERT_EQ(zs[(size_t{y} * w_ + x) * 4], inside ? z_in : z_out) << x << ", " << y;
    }
}

TEST_F(OffscreenDevice, OffscreenPassesSuspendAndResumeTheEfbPass) {
  const std::vector<uint8_t> efb_texels = random_rgba(w_, h_, 4);
  const efbload::Contents efb = efbload::make_contents(w_, h_, efb_texels, random_depths(w_, h_, 5));
  const std::vector<uint8_t> small_texels = random_rgba(64, 32, 6);
  const efbload::Contents small = efbload::make_contents(64, 32, small_texels, random_depths(64, 32, 7));
  const efbload::Contents tiny = efbload::make_contents(16, 16, random_rgba(16, 16, 8), random_depths(16, 16, 9));
  gfx::set_viewport(1, 2, 300, 200, 0, 1);
  load(efb);
  const size_t efb_commands = gfx::current_packet()->passes[0].commands.size();

  gfx::begin_offscreen(64, 32);
  EXPECT_TRUE(gfx::is_offscreen_active());
  EXPECT_TRUE(gfx::current_pass_info().offscreen);
  // The EFB pass moved aside; the offscreen pass is the only one.
  ASSERT_EQ(gfx::current_packet()->passes.size(), 1u);
  const gfx::RenderPass& off = gfx::current_packet()->passes[0];
  EXPECT_EQ(off.label, "Offscreen");
  EXPECT_EQ(off.colors[0].width, 64u);
  EXPECT_EQ(off.depth_clear, 0.0f);
  EXPECT_EQ(off.commands[0].as<gfx::ViewportPayload>().width, 64.0f);
  load(small);
  auto copy = target(64, 32, gfx::get_surface_format());
  gfx::record_efb_copy(copy, {0, 0, 64, 32}, false, false, false, kBlack, 1.0f, gfx::GX_TF_RGBA8, 1);
  EXPECT_EQ(gfx::current_packet()->passes.back().label, "Offscreen");
  // A second offscreen pass with draws and nothing that reads them: not encoded.
  gfx::begin_offscreen(16, 16);
  load(tiny);
  EXPECT_EQ(gfx::current_packet()->passes.size(), 3u);
  gfx::end_offscreen();
  EXPECT_FALSE(gfx::is_offscreen_active());

  const auto& passes = gfx::current_packet()->passes;
  ASSERT_EQ(passes.size(), 4u);
  EXPECT_TRUE(passes[1].may_skip);  // the first offscreen pass's continuation, empty
  EXPECT_TRUE(passes[2].may_skip);
  // The EFB pass comes back after them with its commands and its first-pass clears.
  const gfx::RenderPass& efb_pass = passes[3];
  EXPECT_EQ(efb_pass.label, "EFB");
  EXPECT_EQ(efb_pass.colors[0].clear_flag, 1);
  EXPECT_EQ(efb_pass.commands.size(), efb_commands + 2);
  EXPECT_EQ(efb_pass.commands.back().type, gfx::CommandType::SetScissor);
  EXPECT_EQ(efb_pass.commands[efb_commands].as<gfx::ViewportPayload>().width, 300.0f);
  auto efb_copy = target(w_, h_, gfx::get_surface_format());
  gfx::record_efb_copy(efb_copy, {0, 0, static_cast<int32_t>(w_), static_cast<int32_t>(h_)}, false,
                       false, false, kBlack, 1.0f, gfx::GX_TF_RGBA8, 1);
  end_frame();
  EXPECT_EQ(read(*copy), small_texels);
  EXPECT_EQ(read(*efb_copy), efb_texels);
}

TEST_F(OffscreenDevice, SuspendingAPassWithACopyEndsItAndTheEfbContinuesInANewPass) {
  gfx::begin_offscreen(8, 8);  // from the first pass: moved aside
  gfx::end_offscreen();
  auto copy = target(8, 8, gfx::get_surface_format());
  gfx::RenderPass& p = gfx::current_packet()->passes.back();
  p.copy_target = copy;  // a copy not yet ended, as a snapshot or copy leaves it
  p.copy_width = p.copy_height = 8;
  gfx::begin_offscreen(8, 8);
  const size_t count = gfx::current_packet()->passes.size();
  EXPECT_TRUE(gfx::current_packet()->passes[count - 2].sealed);
  gfx::end_offscreen();
  const gfx::RenderPass& resumed = gfx::current_packet()->passes.back();
  EXPECT_EQ(gfx::current_packet()->passes.size(), count + 1);
  EXPECT_EQ(resumed.label, "EFB");
  EXPECT_EQ(resumed.colors[0].clear_flag, 0);
  EXPECT_EQ(resumed.depth_clear_flag, 0);
}

TEST_F(OffscreenDevice, SnapshotsCopyThePassAndTakeTheirOwnPoolRecords) {
  const std::vector<uint8_t> texels = random_rgba(w_, h_, 8);
  const efbload::Contents contents = efbload::make_contents(w_, h_, texels, random_depths(w_, h_, 9));
  load(contents);
  gfx::ResolveResult first, second;
  ASSERT_TRUE(gfx::resolve_pass({true, true, false}, first));
  ASSERT_TRUE(gfx::resolve_pass({true, false, false}, second));
  ASSERT_TRUE(first.color && first.depth && second.color);
  EXPECT_FALSE(second.depth);
  EXPECT_NE(first.color.get(), second.color.get());
  EXPECT_EQ(first.width, w_);
  EXPECT_EQ(first.height, h_);
  EXPECT_EQ(first.color_format, static_cast<uint32_t>(gfx::get_surface_format()));
  // Each resolve ended its pass; the second pass drew nothing but is encoded for its snapshot.
  const auto& passes = gfx::current_packet()->passes;
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_FALSE(passes[1].may_skip);
  EXPECT_TRUE(passes[0].snapshot_depth);
  end_frame();
  EXPECT_EQ(efbload::read_rgba(first.color.get(), w_, h_), texels);
  EXPECT_EQ(efbload::read_rgba(second.color.get(), w_, h_), texels);
}

TEST_F(OffscreenDevice, PublicPassesNestOnceAndEncoderTasksRunInOrder) {
  static std::atomic<uint32_t> seen{0};
  seen = 0;
  const uint64_t type = gfx::register_encoder_task_type(
      {"Offscreen test task",
       [](const gfx::EncoderContext&, WGPUCommandEncoder&, const void* payload, uint64_t size, void*) {
         uint32_t v = 0;
         if (size == sizeof v) std::memcpy(&v, payload, sizeof v);
         seen = v;
       },
       nullptr, nullptr});
  const size_t warnings = count_lines("warning: ");
  ASSERT_TRUE(gfx::create_pass(32, 16));
  EXPECT_FALSE(gfx::create_pass(32, 16));
  EXPECT_EQ(count_lines("warning: create_pass: an offscreen pass is already active (nesting is unsupported)"), 1u);
  const uint32_t value = 0xC0FFEE;
  EXPECT_FALSE(gfx::push_encoder_task(type, &value, sizeof value));
  EXPECT_EQ(count_lines("warning: push_encoder_task: unsupported while an offscreen pass is active"), 1u);
  gfx::ResolveResult r;
  ASSERT_TRUE(gfx::resolve_pass({true, false, false}, r));
  EXPECT_FALSE(gfx::is_offscreen_active());  // resolving an offscreen pass ends it
  EXPECT_EQ(r.width, 32u);
  EXPECT_EQ(r.height, 16u);
  EXPECT_EQ(gfx::current_packet()->passes.back().label, "EFB");
  EXPECT_TRUE(gfx::push_encoder_task(type, &value, sizeof value));
  EXPECT_EQ(count_lines("warning: "), warnings + 2);
  end_frame();
  EXPECT_EQ(seen.load(), value);
  gfx::unregister_encoder_task_type(type);
}

}  // namespace
