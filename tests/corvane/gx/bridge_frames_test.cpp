// Guest frames from the GX bridge handed to the layer as the application does it (append the
// frame's bytes with call_display_list, then drain), and the decoded state they leave.
#include <bit>
#include <cstring>
#include <vector>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "corvane/core/log.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "gx_test_util.h"
#include "hw/gx_bridge_impl.h"
#include "hw/gx_fifo.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"
#include "tests/hw/bridge_world.h"

using namespace gxtest;
namespace fifo = corvane::gx::fifo;

namespace {

class BridgeFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetBridgeWorld();
    previous = gxfifo::setSink(&bridge);
    bridge.stop();  // no render side: frames are taken with waitFrame
    reset_all();
    fifo::init();
  }
  void TearDown() override {
    fifo::shutdown();
    gxfifo::setSink(previous);
  }

  // Feeds the game's commands, ends the guest frame and replays it through the layer.
  std::vector<uint8_t> frame() {
    w.load_bp(0x52, 1u << 14);  // display copy: the guest frame ends
    gxfifo::feed(game.data(), static_cast<uint32_t>(game.size()));
    game.clear();
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(bridge.waitFrame(bytes, 0));
    rec::begin_frame(640, 480);
    fifo::begin_frame();
    corvane::gx::call_display_list(bytes.data(), static_cast<uint32_t>(bytes.size()));
    fifo::drain();
    fifo::end_frame();
    EXPECT_EQ(fifo::g_fifo.processed.load(), fifo::g_fifo.published.load());
    return bytes;
  }

  LogCapture log;
  gxbridge::detail::Bridge bridge;
  gxfifo::Sink* previous = nullptr;
  DecodedState& s = g_decoded;
  std::vector<uint8_t> game;
  StreamWriter w{game};
};

// The console's scissor box (corners + 342) and box offset ((offset + 342) / 2 per field);
// the bridge negates the offset fields, the layer adds them back doubled.
void scissor(StreamWriter& w, uint32_t x, uint32_t y, uint32_t wd, uint32_t ht, int xoff,
             int yoff) {
  w.load_bp(0x20, (y + 342) | ((x + 342) << 12));
  w.load_bp(0x21, (y + ht + 341) | ((x + wd + 341) << 12));
  w.load_bp(0x59, static_cast<uint32_t>((xoff + 342) >> 1) |
                      (static_cast<uint32_t>((yoff + 342) >> 1) << 10));
}

}  // namespace

TEST_F(BridgeFramesTest, GuestFrameDecodesToTheExpectedTables) {
  settings::get().widescreen = true;  // the bridge widens the perspective projection
  xf_viewport(w, 10, 20, 600, 440, 0, 1);
  scissor(w, 16, 8, 320, 240, -20, -10);
  const uint32_t persp[7] = {f2u(1.5f), f2u(0.25f), f2u(2.0f), f2u(-0.5f), f2u(-1.0f),
                             f2u(-0.1f), 0};
  w.load_xf(0x1020, std::span<const uint32_t>(persp));
  // General mode: 1 texture generator, 2 colour channels, 4 TEV stages, cull field 1.
  w.load_bp(0x00, 1u | (2u << 4) | (3u << 10) | (1u << 14));
  sample_fog_tev(w);
  w.load_bp(0xE8, 400 | (1u << 10));
  w.load_bp(0xE9, 0x123 | (0x456u << 12));
  // Konst selects of stages 0 and 1.
  w.load_bp(0xF6, 2 | (1 << 2) | (12u << 4) | (28u << 9) | (13u << 14) | (29u << 19));
  // Blend: on, source 4, destination 5, colour and alpha update; depth: test, func 7, no write.
  w.load_bp(0x41, 1 | (1 << 3) | (1 << 4) | (5 << 5) | (4 << 8));
  w.load_bp(0x40, 1 | (7 << 1));
  w.load_bp(0x42, (1u << 8) | 0x40);  // destination alpha 0x40
  w.load_bp(0x43, 1 | (1u << 6));     // RGBA6_Z24, compare before texturing
  // Vertex format 0: position xyz f32, colour 0 RGBA8, texture 0 st f32 (24 bytes).
  w.load_cp(0x50, (1u << 9) | (1u << 13));
  w.load_cp(0x60, 1u);
  w.load_cp(0x70, 1u | (4u << 1) | (1u << 13) | (5u << 14) | (1u << 21) | (4u << 22));
  w.load_cp(0x80, 0);
  w.load_cp(0x90, 0);
  // Two quads draws of the same format with nothing between them.
  for (int q = 0; q < 2; ++q) {
    w.draw(GX_QUADS, 0, 4);
    for (int v = 0; v < 4; ++v) {
      for (float c : {float(v), float(q), 0.5f}) w.f32(c);
      w.u32(0xFF8040FF);
      for (float c : {0.25f, 0.75f}) w.f32(c);
    }
  }
  frame();

  expect_viewport(s, 10, 20, 600, 440, 0, 1);
  EXPECT_FLOAT_EQ(s.target_viewport.width, 600);  // target and EFB are both 640 x 480
  EXPECT_EQ(s.scissor.x, 36);
  EXPECT_EQ(s.scissor.y, 18);
  EXPECT_EQ(s.scissor.width, 320);
  EXPECT_EQ(s.scissor.height, 240);

  const float widen = 1.3333334f / (16.0f / 9.0f);
  EXPECT_FLOAT_EQ(s.projection[0], 1.5f * widen);
  EXPECT_FLOAT_EQ(s.projection[2], 0.25f * widen);
  EXPECT_FLOAT_EQ(s.projection[5], 2.0f);
  EXPECT_FLOAT_EQ(s.projection[10], -1.0f);
  EXPECT_FLOAT_EQ(s.projection[11], -0.1f);
  EXPECT_FLOAT_EQ(s.projection[14], -1.0f);
  EXPECT_EQ(s.projection_type, 0u);

  EXPECT_EQ(s.cull_mode, 2u);
  EXPECT_EQ(s.num_tex_gens, 1);
  EXPECT_EQ(s.num_channels, 2);
  EXPECT_EQ(s.num_tev_stages, 4);

  expect_sample_fog_tev(s);
  EXPECT_EQ(s.fog.range_center, 400 - 342);
  EXPECT_EQ(s.fog.range_enable, 1);
  EXPECT_EQ(s.fog.range_k[0], 0x123);
  EXPECT_EQ(s.fog.range_k[1], 0x456);

  const TevStageState& t0 = s.tev_stages[0];
  const TevStageState& t1 = s.tev_stages[1];
  EXPECT_EQ(t0.konst_color_sel, 12u);
  EXPECT_EQ(t0.konst_alpha_sel, 28u);
  EXPECT_EQ(t1.konst_color_sel, 13u);
  EXPECT_EQ(t1.konst_alpha_sel, 29u);
  EXPECT_EQ(s.swap_tables[0].r, 2u);
  EXPECT_EQ(s.swap_tables[0].g, 1u);

  EXPECT_EQ(s.blend_mode, 1u);
  EXPECT_EQ(s.blend_src, 4u);
  EXPECT_EQ(s.blend_dst, 5u);
  EXPECT_EQ(s.color_update, 1);
  EXPECT_EQ(s.alpha_update, 1);
  EXPECT_EQ(s.depth_test, 1);
  EXPECT_EQ(s.depth_func, 7u);
  EXPECT_EQ(s.depth_write, 0);
  EXPECT_EQ(s.dst_alpha, 0x40);
  EXPECT_EQ(s.pixel_format, 1u);
  EXPECT_EQ(s.z_compare_early, 1u);

  EXPECT_EQ(s.vtx_desc[9], 1u);
  EXPECT_EQ(s.vtx_desc[11], 1u);
  EXPECT_EQ(s.vtx_desc[13], 1u);
  const VertexAttrFormat* f = s.vtx_fmt[0];
  EXPECT_EQ(f[9].count, 1u);
  EXPECT_EQ(f[9].type, 4u);
  EXPECT_EQ(f[11].count, 1u);
  EXPECT_EQ(f[11].type, 5u);
  EXPECT_EQ(f[13].count, 1u);
  EXPECT_EQ(f[13].type, 4u);
  EXPECT_EQ(vertex_size(0), 24u);

  // Both quads draws became one draw of twelve indices, each draw counted.
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].draw.vertex_count, 8u);
  EXPECT_EQ(d[0].draw.vertex_length, 8u * 24);
  EXPECT_EQ(d[0].draw.index_count, 12u);
  EXPECT_EQ(d[0].draw.dst_alpha, 0x40);
  EXPECT_EQ(rec::draw_calls(), 2u);
  EXPECT_TRUE(g_log.empty()) << g_log.front();
}

// Frames after the first start with the draw-priority preamble; state the game sets again
// unchanged costs nothing, so the draws of the next frame merge as before.
TEST_F(BridgeFramesTest, RepeatedFramesKeepDecodingAndMerging) {
  auto game_frame = [&] {
    w.load_bp(0x41, 1 | (1 << 3) | (5 << 5) | (4 << 8));
    w.load_cp(0x50, 1u << 9);
    w.load_cp(0x60, 0);
    w.load_cp(0x70, 1u | (4u << 1));
    w.load_cp(0x80, 0);
    w.load_cp(0x90, 0);
    for (int q = 0; q < 3; ++q) {
      w.draw(GX_TRIANGLESTRIP, 0, 4);
      for (int i = 0; i < 12; ++i) w.f32(float(i));
    }
  };
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    game_frame();
    const std::vector<uint8_t> bytes = frame();
    ASSERT_GE(bytes.size(), 4u);
    if (k > 1) {
      EXPECT_EQ(bytes[0], GX_CORVANE_EXT);
      EXPECT_EQ(load_u16(&bytes[1]), GX_CORVANE_DRAW_PRIORITY);
    }
    EXPECT_EQ(s.draw_priority, k > 1 ? 1 : 0);
    const auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].draw.vertex_count, 12u);
    EXPECT_EQ(d[0].draw.index_count, 18u);
    EXPECT_EQ(s.blend_mode, 1u);
    rec::end_frame();
  }
}
