// The GX API through the landed decode: init or a setter, a drain through the command
// processor, then the decoded state.
#include <functional>
#include <string>

#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "gx_test_util.h"

using namespace gxtest;

namespace {

// Fixture that starts from cleared state, brings the FIFO up before the API writes into it, and
// flushes once, so a test body finds init's defaults already in g_decoded. A test that changes
// state has to flush again before it reads the result.
class GxApiDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    fifo::init();
    init(buffer, sizeof buffer);
    // The checks read g_decoded straight after a flush with no other wait, so they depend on the
    // bytes being decoded by the time this returns.
    GXFlush();
  }
  void TearDown() override { fifo::shutdown(); }
  // One 256 KiB block shared by the tests and kept in static storage, so it is not on a stack and
  // outlives each fixture object.
  static inline uint8_t buffer[0x40000];
};

TEST_F(GxApiDecode, InitDefaults) {
  const DecodedState& s = g_decoded;
  expect_viewport(s, 0, 0, 640, 480, 0, 1);
  EXPECT_EQ(s.scissor.x, 0);
  EXPECT_EQ(s.scissor.y, 0);
  EXPECT_EQ(s.scissor.width, 640);
  EXPECT_EQ(s.scissor.height, 480);
  // The register and the API swap codes 1 and 2. GXSetCullMode(1) writes 2 into bits 14-15, and
  // init's general mode word 0x4001 holds 1 there, which decodes back to API mode 2.
  EXPECT_EQ(s.cull_mode, 2u);
  // The register keeps the stage count minus one: bits 10-13 of 0x4001 are 0, which decodes to 1.
  EXPECT_EQ(s.num_tev_stages, 1);
  EXPECT_EQ(s.tev_stages[0].color_d, 8u);  // replace: texture colour
  EXPECT_EQ(s.tev_stages[0].color_a, 15u);
  EXPECT_EQ(s.tev_stages[0].alpha_d, 4u);
  EXPECT_EQ(s.blend_src, 4u);
  EXPECT_EQ(s.blend_dst, 5u);
  EXPECT_EQ(s.depth_func, 3u);
  EXPECT_EQ(s.depth_test, 1);
  EXPECT_EQ(s.depth_write, 1);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(s.clear_color[c], 0x40 / 255.0f);
  EXPECT_FLOAT_EQ(s.clear_color[3], 1.0f);
  EXPECT_EQ(s.clear_depth, 0xFFFFFFu);
  EXPECT_EQ(s.alpha_op0, 7u);
  EXPECT_EQ(s.alpha_ref0, 0u);
  EXPECT_EQ(s.alpha_logic, 0u);
  EXPECT_EQ(s.alpha_op1, 7u);
  EXPECT_EQ(s.alpha_ref1, 0u);
  EXPECT_EQ(s.num_tex_gens, 1);
  EXPECT_EQ(s.cp[0x50], 0x200u);  // position direct, nothing else
}

// The rows share one fixture and state is not reset between them, so values set by a row stay for
// the later ones. A check should therefore look only at fields its own row has set.
TEST_F(GxApiDecode, SettersReachTheDecodedState) {
  // Static storage lets the captureless lambdas below name these arrays, both to pass them and to
  // compare their addresses.
  static const uint8_t texels[64] = {};
  static const uint16_t palette[16] = {};
  struct Row {
    const char* name;
    std::function<void()> set;
    std::function<void(const DecodedState&)> check;
  };
  const Row rows[] = {
      {"GXSetScissor", [] { GXSetScissor(10, 20, 300, 200); },
       [](const DecodedState& s) {
         EXPECT_EQ(s.scissor.x, 10);
         EXPECT_EQ(s.scissor.y, 20);
         EXPECT_EQ(s.scissor.width, 300);
         EXPECT_EQ(s.scissor.height, 200);
       }},
      {"GXSetViewport", [] { GXSetViewport(8, 16, 320, 240, 0.25f, 0.75f); },
       [](const DecodedState& s) { expect_viewport(s, 8, 16, 320, 240, 0.25f, 0.75f); }},
      {"GXSetBlendMode", [] { GXSetBlendMode(1, 1, 0, 0); },
       [](const DecodedState& s) {
         EXPECT_EQ(s.blend_mode, 1u);
         EXPECT_EQ(s.blend_src, 1u);
         EXPECT_EQ(s.blend_dst, 0u);
       }},
      {"GXSetZMode", [] { GXSetZMode(true, 7, false); },
       [](const DecodedState& s) {
         EXPECT_EQ(s.depth_func, 7u);
         EXPECT_EQ(s.depth_test, 1);
         EXPECT_EQ(s.depth_write, 0);
       }},
      {"GXSetTevColor", [] { GXSetTevColor(1, {255, 0, 0, 255}); },
       [](const DecodedState& s) {
         EXPECT_FLOAT_EQ(s.tev_colors[1][0], 1.0f);
         EXPECT_FLOAT_EQ(s.tev_colors[1][1], 0.0f);
         EXPECT_FLOAT_EQ(s.tev_colors[1][3], 1.0f);
       }},
      {"GXSetFog", [] { GXSetFog(2, 10, 100, 1, 1000, {255, 128, 0, 0}); },
       [](const DecodedState& s) {
         EXPECT_EQ(s.fog.type, 2u);
         EXPECT_FLOAT_EQ(s.fog.color[0], 1.0f);
         EXPECT_FLOAT_EQ(s.fog.color[1], 128 / 255.0f);
       }},
      {"GXSetNumChans", [] { GXSetNumChans(2); },
       [](const DecodedState& s) { EXPECT_EQ(s.num_channels, 2); }},
      {"GXSetChanCtrl", [] { GXSetChanCtrl(4, true, 1, 0, 3, 1, 2); },
       [](const DecodedState& s) {
         // Channel 4 is the combined id, so a single call has to reach two decoded entries: 0 for
         // the colour half and 2 for the alpha half. The light mask 3 selects the lights of bits 0
         // and 1.
         for (uint32_t c : {0u, 2u}) {
           EXPECT_EQ(s.channel_controls[c].lighting, 1);
           EXPECT_EQ(s.channel_controls[c].ambient_source, 1u);
           EXPECT_EQ(s.channel_controls[c].material_source, 0u);
           EXPECT_EQ(s.channel_controls[c].attenuation, 2u);
           EXPECT_EQ(s.channel_colors[c].light_mask, 3u);
         }
       }},
      {"GXSetArray", [] { GXSetArray(GX_VA_POS, texels, 64, 12, true); },
       [](const DecodedState& s) {
         // The decoded array holds the caller's address, not a copy of the data, so the memory has
         // to stay valid for as long as the array is in use.
         EXPECT_EQ(s.arrays[GX_VA_POS].pointer, reinterpret_cast<uintptr_t>(texels));
         EXPECT_EQ(s.arrays[GX_VA_POS].size, 64u);
         EXPECT_EQ(s.arrays[GX_VA_POS].stride, 12);
         EXPECT_TRUE(s.arrays[GX_VA_POS].little_endian);
       }},
      {"GXLoadTexObj",
       [] {
         static TexObj o;
         GXInitTexObj(&o, texels, 8, 4, 1, 0, 0, false);
         GXLoadTexObj(&o, 3);
       },
       [](const DecodedState& s) {
         const TextureSlot& t = s.textures[3];
         EXPECT_EQ(t.pointer, reinterpret_cast<uintptr_t>(texels));
         EXPECT_EQ(t.width, 8u);
         EXPECT_EQ(t.height, 4u);
         EXPECT_EQ(t.format, 1u);
         EXPECT_EQ(t.flags & kSlotReleased, 0);
       }},
      {"GXLoadTlut",
       [] {
         static TlutObj o;
         GXInitTlutObj(&o, palette, 1, 16);
         GXLoadTlut(&o, 4);
       },
       [](const DecodedState& s) {
         EXPECT_EQ(s.tluts[4].pointer, reinterpret_cast<uintptr_t>(palette));
         EXPECT_EQ(s.tluts[4].format, 1u);
         EXPECT_EQ(s.tluts[4].entries, 16);
       }},
      {"GXSetTargetViewport", [] { GXSetTargetViewport(1, 2, 300, 200, 0, 1); },
       [](const DecodedState& s) {
         EXPECT_FLOAT_EQ(s.target_viewport.x, 1);
         EXPECT_FLOAT_EQ(s.target_viewport.width, 300);
         EXPECT_FLOAT_EQ(s.target_viewport.height, 200);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.set();
    // Some setters only mark state as dirty, as GXSetCullMode does, so the flush has to come
    // between the setter and the check.
    GXFlush();
    row.check(g_decoded);
  }
}

}  // namespace
