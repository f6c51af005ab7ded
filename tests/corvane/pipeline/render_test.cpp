// Numbers by rendering: a full-screen triangle into an RGBA8Unorm target, read back and
// compared per channel within 1 of the value a CPU evaluation of the same stage gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "corvane/gx/state.h"
#include "tests/corvane/pipeline/gpu_test_util.h"

namespace {

using namespace corvane::gx;

probe::Probe base() {
  probe::Probe p;
  ShaderConfig& c = p.config.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 12, 0, 0, 0, 0};
  c.vertexStride = 16;
  c.numTevStages = 1;
  c.colorChannels[0].matSrc = c.colorChannels[2].matSrc = 1;
  const uint8_t regs[4][4] = {{0, 0, 0, 0}, {128, 64, 32, 191}, {255, 0, 100, 10}, {20, 40, 60, 80}};
  std::memcpy(p.tev_regs, regs, sizeof regs);
  const uint8_t k0[4] = {200, 100, 50, 128};
  std::memcpy(p.konst[0], k0, 4);
  const uint8_t clr[4] = {10, 128, 250, 200};
  std::memcpy(p.clr[0], clr, 4);
  return p;
}

float u(uint8_t b) { return static_cast<float>(b) / 255.0f; }
float wrap(float v) {
  const float b = v * 255.0f;
  return (b - std::floor(b / 256.0f) * 256.0f) / 255.0f;
}

struct Case {
  const char* name;
  std::function<void(probe::Probe&)> edit;
  std::function<void(const probe::Probe&, float out[4])> expect;
};

const Case kCases[] = {
    {"registers and konst: mix(REG0, REG1, K0) + REG2",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       s.colorA = 2, s.colorB = 4, s.colorC = 14, s.colorD = 6, s.kcSel = 12;
       s.alphaA = 1, s.alphaB = 2, s.alphaC = 6, s.alphaD = 3, s.kaSel = 28;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 4; ++i) {
         const float a = u(p.tev_regs[1][i]), b = u(p.tev_regs[2][i]), c = u(p.konst[0][i == 3 ? 3 : i]),
                     d = u(p.tev_regs[3][i]);
         o[i] = std::clamp(a * (1 - c) + b * c + d, 0.0f, 1.0f);
       }
     }},
    {"bias and scale: (REG0 + 0.5) * 2, clamped",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       s.colorD = 2, s.colorOp.bias = 1, s.colorOp.scale = 3;  // / 2
       s.alphaD = 1, s.alphaOp.bias = 2, s.alphaOp.scale = 1;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = std::clamp((u(p.tev_regs[1][i]) + 0.5f) / 2.0f, 0.0f, 1.0f);
       o[3] = std::clamp((u(p.tev_regs[1][3]) - 0.5f) * 2.0f, 0.0f, 1.0f);
     }},
    {"overflow: REG0 alpha + 0.5 unclamped wraps (1.25 -> 0.25); subtract below zero wraps",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       s.colorA = 2, s.colorD = 15, s.colorOp.op = 1, s.colorOp.clamp = 0;  // 0 - REG0
       s.alphaD = 1, s.alphaOp.bias = 1, s.alphaOp.clamp = 0;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = wrap(-u(p.tev_regs[1][i]));
       o[3] = wrap(u(p.tev_regs[1][3]) + 0.5f);
     }},
    {"compare R8 greater and RGB8 equal",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       s.colorA = 4, s.colorB = 2, s.colorC = 14, s.colorD = 6, s.colorOp.op = 8, s.kcSel = 12;
       s.alphaA = 2, s.alphaB = 2, s.alphaC = 6, s.alphaD = 7, s.alphaOp.op = 15, s.kaSel = 28;
     },
     [](const probe::Probe& p, float o[4]) {
       const bool gt = p.tev_regs[2][0] > p.tev_regs[1][0];
       for (int i = 0; i < 3; ++i) o[i] = (gt ? u(p.konst[0][i]) : 0.0f) + u(p.tev_regs[3][i]);
       o[3] = u(p.konst[0][3]);
     }},
    {"unlit vertex colour through a swap table",
     [](probe::Probe& p) {
       ShaderConfig& c = p.config.shaderConfig;
       c.swapTables[1] = {2, 1, 0, 3};
       TevStage& s = c.tevStages[0];
       s.colorD = 10, s.alphaD = 5, s.channel = 4, s.rasSwap = 1;
     },
     [](const probe::Probe& p, float o[4]) {
       o[0] = u(p.clr[0][2]), o[1] = u(p.clr[0][1]), o[2] = u(p.clr[0][0]), o[3] = u(p.clr[0][3]);
     }},
    {"linear orthographic fog at depth 0.5",
     [](probe::Probe& p) {
       p.config.shaderConfig.fogType = 10;
       p.config.shaderConfig.tevStages[0].colorD = 2;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = u(p.tev_regs[1][i]) * 0.5f + 0.5f * 1.0f;  // fog colour white
       o[3] = 0.0f;
     }},
};

TEST(RenderTest, StagesMatchTheCpuEvaluation) {
  ASSERT_NE(pipetest::device(), nullptr);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    probe::Probe p = base();
    k.edit(p);
    probe::reset_render_state(p, 4, 4);
    FogState& f = g_decoded.fog;
    f.a = 1.0f, f.b = 0.5f, f.c = 0.0f;
    f.color[0] = f.color[1] = f.color[2] = f.color[3] = 1.0f;
    std::string error;
    const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4,
                                                  probe::fullscreen_vertices(p, 0.5f), 3,
                                                  std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 64u) << error;
    float want[4];
    k.expect(p, want);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(px[5 * 4 + i], std::lround(want[i] * 255.0f), 1) << "channel " << i;
  }
}

TEST(RenderTest, AlphaCompareDiscards) {
  ASSERT_NE(pipetest::device(), nullptr);
  for (uint8_t alpha : {100, 200}) {
    probe::Probe p = base();
    p.config.shaderConfig.tevStages[0].colorD = 10;
    p.config.shaderConfig.tevStages[0].alphaD = 5;
    p.config.shaderConfig.tevStages[0].channel = 4;
    p.clr[0][3] = alpha;
    p.config.shaderConfig.alphaCompare = {4, 128, 0, 7, 0};  // greater than 128, and always
    probe::reset_render_state(p, 4, 4);
    std::string error;
    const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4,
                                                  probe::fullscreen_vertices(p, 0.5f), 3,
                                                  std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 64u) << error;
    EXPECT_EQ(px[5 * 4 + 3], alpha > 128 ? alpha : 0) << int(alpha);
  }
}

}  // namespace
