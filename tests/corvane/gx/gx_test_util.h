#pragma once
// Shared set-up for the GX stream tests: fresh decoded state, caches and a recording frame.

#include <bit>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"

namespace gxtest {

using namespace corvane::gx;
namespace rec = corvane::gfx::recording;

inline void reset_all() {
  reset_decoded_state();
  reset_draw_cache();
  clear_texture_bindings();
  reset_texture_caches();
  g_pipeline_requests = {};
  g_scale_mode = 0;
  rec::begin_frame(640, 480);
}

// Runs a whole stream through the command processor; returns its raw result.
inline uint64_t run(const std::vector<uint8_t>& bytes) {
  return command_processor(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Vertex format 0 with a direct 3 x f32 position only: 12-byte vertices.
inline void position_only_format(StreamWriter& w, uint8_t format = 0) {
  w.load_cp(0x50, 1u << 9);                     // position direct
  w.load_cp(0x60, 0);
  w.load_cp(static_cast<uint8_t>(0x70 + format), 1u | (4u << 1));  // xyz, f32
  w.load_cp(static_cast<uint8_t>(0x80 + format), 0);
  w.load_cp(static_cast<uint8_t>(0x90 + format), 0);
}

inline void vertices(StreamWriter& w, uint8_t primitive, uint16_t count, uint8_t format = 0,
                     float seed = 0.0f) {
  w.draw(primitive, format, count);
  for (uint16_t i = 0; i < count; ++i) {
    w.f32(seed + i);
    w.f32(seed - i);
    w.f32(0.5f);
  }
}

// The GX draws recorded, each as `.draw`.
struct RecordedDraw {
  DrawPayload draw;
};
inline std::vector<RecordedDraw> draws() {
  std::vector<RecordedDraw> out;
  for (const DrawPayload& d : rec::gx_draws()) out.push_back({d});
  return out;
}

// The passes that end with an EFB copy (without a device the copy has no texture).
inline std::vector<const corvane::gfx::RenderPass*> copy_passes() {
  std::vector<const corvane::gfx::RenderPass*> out;
  for (const auto& p : rec::frame().passes)
    if (p.copy_target || p.copy_width != 0) out.push_back(&p);
  return out;
}

inline std::vector<uint16_t> indices_of(const DrawPayload& d) {
  std::vector<uint16_t> out(d.index_length / 2);
  if (d.index_length != 0)
    std::memcpy(out.data(), rec::frame().indices.data + d.index_offset, d.index_length);
  return out;
}

inline uint32_t f2u(float f) { return std::bit_cast<uint32_t>(f); }

// Layer log lines as "<level>: <text>", collected while a LogCapture lives.
inline std::vector<std::string> g_log;
struct LogCapture {
  LogCapture() {
    g_log.clear();
    corvane::detail::g_log_callback = [](corvane::LogLevel level, const char*, const char* msg,
                                         uint32_t len) {
      g_log.push_back(fmt::format("{}: {}", level, std::string_view(msg, len)));
    };
  }
  ~LogCapture() { corvane::detail::g_log_callback = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};

// The XF words a game's GXSetViewport writes (offsets carry the 340 the layer removes), and
// the check of the viewport the layer decodes from them.
inline void xf_viewport(StreamWriter& w, float left, float top, float wd, float ht, float nearz,
                        float farz) {
  const float words[6] = {wd / 2, -ht / 2, (farz - nearz) * 16777215.0f,
                          left + wd / 2 + 340, top + ht / 2 + 340, farz * 16777215.0f};
  w.load_xf(0x101A, std::span<const float>(words));
}

inline void expect_viewport(const DecodedState& s, float left, float top, float wd, float ht,
                            float nearz, float farz) {
  EXPECT_FLOAT_EQ(s.viewport.x, left);
  EXPECT_FLOAT_EQ(s.viewport.y, top);
  EXPECT_FLOAT_EQ(s.viewport.width, wd);
  EXPECT_FLOAT_EQ(s.viewport.height, ht);
  EXPECT_FLOAT_EQ(s.viewport.nearz, nearz);
  EXPECT_FLOAT_EQ(s.viewport.farz, farz);
}

// Fog and two TEV stages as a game sets them; expect_sample_fog_tev checks the decoded result.
inline void sample_fog_tev(StreamWriter& w) {
  // Fog: a = 1.5 x 2^1, b from mantissa 0x800000 and exponent 1, c = 2.0, type 2; colour.
  w.load_bp(0xEE, f2u(1.5f) >> 12);
  w.load_bp(0xEF, 0x800000);
  w.load_bp(0xF0, 1);
  w.load_bp(0xF1, (2u << 21) | (f2u(2.0f) >> 12));
  w.load_bp(0xF2, 0xFF8040);
  // TEV stage 0 colour: d 10, c 8, b 2, a 15, bias 1, subtract, clamp, scale 2, dest 3.
  w.load_bp(0xC0, 10 | (8 << 4) | (2 << 8) | (15 << 12) | (1 << 16) | (1 << 18) | (1 << 19) |
                      (2 << 20) | (3 << 22));
  // TEV stage 1 colour in compare mode (bias field 3): op = 1 + 2 * 2 + 8 = 13.
  w.load_bp(0xC2, (3 << 16) | (1 << 18) | (2 << 20));
  // Stage 0 alpha: swaps 1 and 2, d 6, c 5, b 4, a 3.
  w.load_bp(0xC1, 1 | (2 << 2) | (6 << 4) | (5 << 7) | (4 << 10) | (3 << 13) | (1 << 19));
  // Order: stage 0 map 1, coordinate 2, enabled, channel code 5 (-> 7); stage 1 disabled.
  w.load_bp(0x28, 1 | (2 << 3) | (1 << 6) | (5 << 7) | ((3 | (1 << 3)) << 12));
}

inline void expect_sample_fog_tev(const DecodedState& s) {
  EXPECT_FLOAT_EQ(s.fog.a, 3.0f);
  EXPECT_FLOAT_EQ(s.fog.b, static_cast<float>(8388608 / 8388638.0));
  EXPECT_LT(s.fog.b, 1.0f);
  EXPECT_FLOAT_EQ(s.fog.c, 2.0f);
  EXPECT_EQ(s.fog.type, 2u);
  EXPECT_FLOAT_EQ(s.fog.color[0], 1.0f);
  EXPECT_FLOAT_EQ(s.fog.color[1], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(s.fog.color[2], 0x40 / 255.0f);
  EXPECT_FLOAT_EQ(s.fog.color[3], 1.0f);

  const TevStageState& t0 = s.tev_stages[0];
  const TevStageState& t1 = s.tev_stages[1];
  EXPECT_EQ(t0.color_d, 10u);
  EXPECT_EQ(t0.color_c, 8u);
  EXPECT_EQ(t0.color_b, 2u);
  EXPECT_EQ(t0.color_a, 15u);
  EXPECT_EQ(t0.color_bias, 1u);
  EXPECT_EQ(t0.color_op, 1u);
  EXPECT_EQ(t0.color_scale, 2u);
  EXPECT_EQ(t0.color_dest, 3u);
  EXPECT_EQ(t0.color_clamp, 1);
  EXPECT_EQ(t1.color_op, 13u);
  EXPECT_EQ(t1.color_bias, 0u);
  EXPECT_EQ(t1.color_scale, 0u);
  EXPECT_EQ(t0.ras_swap, 1u);
  EXPECT_EQ(t0.tex_swap, 2u);
  EXPECT_EQ(t0.alpha_d, 6u);
  EXPECT_EQ(t0.alpha_c, 5u);
  EXPECT_EQ(t0.alpha_b, 4u);
  EXPECT_EQ(t0.alpha_a, 3u);
  EXPECT_EQ(t0.tex_map, 1u);
  EXPECT_EQ(t0.tex_coord, 2u);
  EXPECT_EQ(t0.channel, 7u);
  EXPECT_EQ(t1.tex_map, kNoneSelected);
  EXPECT_EQ(t1.tex_coord, 1u);
}

}  // namespace gxtest
