// Numbers by rendering: a full-screen triangle into an RGBA8Unorm target, read back and
// compared per channel within 1 of the value a CPU evaluation of the same stage gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "corvane/gx/state.h"
#include "corvane/pipeline/enums.h"
#include "tests/corvane/pipeline/gpu_test_util.h"

namespace {

using namespace corvane::gx;

// The starting point that the tests edit. A vertex is an F32 position at offset 0 and an RGBA8
// colour at offset 12, hence 16 bytes. Channels 0 and 2 (COLOR0 and ALPHA0) take their material
// from the vertex. REG0, REG1 and REG2 are tev_regs entries 1, 2 and 3, so register indices here
// are one higher than the names; their differing bytes make a mixed-up channel or register show in
// the result.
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
// Unclamped results keep only their low 8 bits: the value is reduced modulo 256 in byte units, not
// modulo 1.0. Because floor rounds down, negatives wrap upwards: -128 becomes 128 and -64 becomes
// 192.
float wrap(float v) {
  const float b = v * 255.0f;
  return (b - std::floor(b / 256.0f) * 256.0f) / 255.0f;
}

// The fog curve of `type` at GX depth `depth`.
float fog_factor(uint32_t type, float depth, const FogState& f) {
  // Bit 3 of the type selects the orthographic form, linear in depth; without it the perspective
  // form divides by b - depth, so b must differ from the depth. Type 5 with a = 0.2, b = 1 at
  // depth 0.5 gives 0.2 / 0.5 = 0.4.
  const float base = type & 8 ? f.a * depth : f.a / (f.b - depth);
  const float x = std::clamp(base - f.c, 0.0f, 1.0f);
  // The low three bits choose the curve, shared by both projections: 13 and 5 are both case 5. For
  // type 13 with a = 1.2 and c = 0, x is 0.6 and the factor 1 - 2^-2.88, about 0.864.
  switch (type & 7) {
    case 2: return x;
    case 4: return 1.0f - std::exp2(-8.0f * x);
    case 5: return 1.0f - std::exp2(-8.0f * x * x);
    case 6: return std::exp2(-8.0f * (1.0f - x));
    // Reached by type 15, whose low bits are 7: the squared reverse curve.
    default: return std::exp2(-8.0f * (1.0f - x) * (1.0f - x));
  }
}

// REG0 colour fogged towards white at depth 0.5; alpha zero.
void fogged_reg0(const probe::Probe& p, float o[4]) {
  // Reads the fog parameters from the global state, so it has to run while the values used for the
  // render are still in place.
  const float z = fog_factor(p.config.shaderConfig.fogType, 0.5f, g_decoded.fog);
  for (int i = 0; i < 3; ++i) o[i] = u(p.tev_regs[1][i]) * (1.0f - z) + z;
  o[3] = 0.0f;
}

// Changes the curve parameters only; the white fog colour that fogged_reg0 assumes comes from the
// test loop, which sets it before this runs.
void set_fog(float a, float b, float c) {
  FogState& f = g_decoded.fog;
  f.a = a, f.b = b, f.c = c;
}

// The unit normal every vertex of the lit cases carries.
constexpr float kNormal[3] = {0.0f, 0.6f, 0.8f};

// Light 0, far along +z so that every vertex sees it in direction (0, 0, 1), enabled for
// COLOR0; the ambient and material colours are registers.
void far_light(const float color[3], const float dir[3], const float cos_att[3],
               const float dist_att[3]) {
  Light& l = g_decoded.lights[0];
  // Clears whatever an earlier case left in the light. Any change a case makes to the light must
  // therefore come after this call.
  l = Light{};
  l.position[2] = 1.0e4f;
  for (int i = 0; i < 3; ++i) {
    l.color[i] = color[i];
    l.direction[i] = dir[i];
    l.cos_atten[i] = cos_att[i];
    l.dist_atten[i] = dist_att[i];
  }
  l.color[3] = 1.0f;
  // Bit 0 selects light 0, so no other light can contribute to the channel.
  g_decoded.channel_colors[0].light_mask = 1;
}

// Turns the base configuration into a lit one. In the cases, diff_fn 0 leaves out N . L and 2
// clamps it at zero; attn_fn 1 is spot attenuation and 2 is none. The light itself is not set
// here: that is done by far_light, from the case's state function.
probe::Probe& lit(probe::Probe& p, uint32_t diff_fn, uint32_t attn_fn) {
  ShaderConfig& c = p.config.shaderConfig;
  // The 12-byte normal goes between position and colour, so the colour moves from offset 12 to 24
  // and the vertex grows to 28 bytes. triangle() fills the normal in from this layout.
  c.attrs[10] = {1, 3, 4, 12, 0, 0, 0, 0};
  c.attrs[11].offset = 24;
  c.vertexStride = 28;
  // Replaces the vertex material source set in base() with the register colours below. Channel 2
  // is left alone, which is why alpha still comes from the vertex.
  c.colorChannels[0] = {0, 0, diff_fn, attn_fn, 1, {}};
  TevStage& s = c.tevStages[0];
  // These selectors feed the rasterised colour and alpha of the channel through the D input, so
  // the stage outputs the lighting result unchanged.
  s.colorD = 10, s.alphaD = 5, s.channel = 4;
  // Ambient 51 is exactly 0.2, which leaves room for the light before the sum clamps at 1.
  const uint8_t mat[4] = {200, 100, 50, 255}, amb[4] = {51, 51, 51, 255};
  std::memcpy(p.mat_colors[0], mat, 4);
  std::memcpy(p.amb_colors[0], amb, 4);
  return p;
}

// mat * clamp(amb + gain * light), alpha the vertex colour's (ALPHA0 unlit, vertex source).
void lit_expect(const probe::Probe& p, float gain, const float light[3], float o[4]) {
  // With gain 0.8 and kLight, red is 200 * (0.2 + 0.8 * 0.5) = 120, green 100 * 0.4 = 40 and blue
  // 50 * 1.0 = 50. The clamp applies to the light sum before the material multiplies it.
  for (int i = 0; i < 3; ++i)
    o[i] = u(p.mat_colors[0][i]) * std::clamp(u(p.amb_colors[0][i]) + gain * light[i], 0.0f, 1.0f);
  o[3] = u(p.clr[0][3]);
}

// Three different intensities, so that light channels taken in the wrong order change the result.
constexpr float kLight[3] = {0.5f, 0.25f, 1.0f};
constexpr float kZero3[3] = {0.0f, 0.0f, 0.0f};
// Equal to kNormal: its dot product with the light direction (0, 0, 1) is 0.8. With clamped
// diffuse as well, the gain becomes 0.8 * 0.8 = 0.64.
constexpr float kSpotDir[3] = {0.0f, 0.6f, 0.8f};
// Coefficients of a quadratic in the cosine, constant term first: 0 + 1 * cos + 0 * cos^2 leaves
// the cosine itself.
constexpr float kCosLinear[3] = {0.0f, 1.0f, 0.0f};
// Constant term 1 and no linear or quadratic term, so the distance of 1.0e4 does not dim the
// light.
constexpr float kDistNone[3] = {1.0f, 0.0f, 0.0f};

// One row of the table. edit changes the probe before the render state is built from it, state
// then overrides the global decoded state, and expect computes the wanted colour after the render,
// when that state can still be read.
struct Case {
  const char* name;
  std::function<void(probe::Probe&)> edit;
  // Writes four channels as fractions of 1, not bytes; the test scales them by 255.
  std::function<void(const probe::Probe&, float out[4])> expect;
  std::function<void()> state = nullptr;  // decoded state beyond the probe's colours
  uint8_t output_kind = 0;
};

// Selector numbers differ between colour and alpha: REG0 is 2 as a colour input and 1 as an alpha
// input, REG1 is 4 and 2, REG2 is 6 and 3, konst is 14 and 6.
const Case kCases[] = {
    {"registers and konst: mix(REG0, REG1, K0) + REG2",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       // kcSel 12 and kaSel 28 make the konst input K0's colour and K0's alpha.
       s.colorA = 2, s.colorB = 4, s.colorC = 14, s.colorD = 6, s.kcSel = 12;
       s.alphaA = 1, s.alphaB = 2, s.alphaC = 6, s.alphaD = 3, s.kaSel = 28;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 4; ++i) {
         const float a = u(p.tev_regs[1][i]), b = u(p.tev_regs[2][i]), c = u(p.konst[0][i == 3 ? 3 : i]),
                     d = u(p.tev_regs[3][i]);
         // The stage formula is D + mix(A, B, C). For green, 64 * (1 - 100/255) + 0 + 40 is about
         // 79.
         o[i] = std::clamp(a * (1 - c) + b * c + d, 0.0f, 1.0f);
       }
     }},
    {"bias and scale: (REG0 + 0.5) * 2, clamped",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       // Bias 1 adds 0.5 and scale 3 halves, after the bias: red becomes (128 + 127.5) / 2, about
       // 128.
       s.colorD = 2, s.colorOp.bias = 1, s.colorOp.scale = 3;  // / 2
       // Bias 2 subtracts 0.5 and scale 1 doubles: alpha becomes (191 - 127.5) * 2 = 127.
       s.alphaD = 1, s.alphaOp.bias = 2, s.alphaOp.scale = 1;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = std::clamp((u(p.tev_regs[1][i]) + 0.5f) / 2.0f, 0.0f, 1.0f);
       o[3] = std::clamp((u(p.tev_regs[1][3]) - 0.5f) * 2.0f, 0.0f, 1.0f);
     }},
    {"overflow: REG0 alpha + 0.5 unclamped wraps (1.25 -> 0.25); subtract below zero wraps",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       // Colour input 15 is zero and op 1 subtracts, so the result is negative; with clamp off,
       // REG0's 128, 64, 32 come out as 128, 192, 224.
       s.colorA = 2, s.colorD = 15, s.colorOp.op = 1, s.colorOp.clamp = 0;  // 0 - REG0
       // 191 + 127.5 = 318.5 lies above 255 and wraps to 62.5; with the clamp on it would be 255.
       s.alphaD = 1, s.alphaOp.bias = 1, s.alphaOp.clamp = 0;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = wrap(-u(p.tev_regs[1][i]));
       o[3] = wrap(u(p.tev_regs[1][3]) + 0.5f);
     }},
    {"compare R8 greater and RGB8 equal",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       // Op 8 looks at the red bytes alone: REG1's 255 exceeds REG0's 128, so K0 is added to REG2
       // in all three channels, giving 220, 140, 110.
       s.colorA = 4, s.colorB = 2, s.colorC = 14, s.colorD = 6, s.colorOp.op = 8, s.kcSel = 12;
       // Op 15 compares REG1's alpha with itself, so it is equal whatever the value, and K0's
       // alpha 128 is added to input 7, zero.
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
       // Table 1 exchanges red and blue, and rasSwap = 1 applies it to the rasterised colour: 10,
       // 128, 250 becomes 250, 128, 10.
       c.swapTables[1] = {2, 1, 0, 3};
       TevStage& s = c.tevStages[0];
       s.colorD = 10, s.alphaD = 5, s.channel = 4, s.rasSwap = 1;
     },
     [](const probe::Probe& p, float o[4]) {
       o[0] = u(p.clr[0][2]), o[1] = u(p.clr[0][1]), o[2] = u(p.clr[0][0]), o[3] = u(p.clr[0][3]);
     }},
    {"linear orthographic fog at depth 0.5",
     [](probe::Probe& p) {
       // 10 is 8 | 2, orthographic and linear. With the loop's defaults a = 1 and c = 0 the factor
       // equals the depth, 0.5, so no state function is needed.
       p.config.shaderConfig.fogType = 10;
       p.config.shaderConfig.tevStages[0].colorD = 2;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = u(p.tev_regs[1][i]) * 0.5f + 0.5f * 1.0f;  // fog colour white
       o[3] = 0.0f;
     }},
    // Exponential fog curves, orthographic and perspective.
    {"orthographic exp fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 12, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(0.8f, 0.5f, 0.1f); }},
    {"orthographic exp2 fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 13, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(1.2f, 0.5f, 0.0f); }},
    {"orthographic reverse exp fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 14, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(0.8f, 0.5f, 0.1f); }},
    {"orthographic reverse exp2 fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 15, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(0.8f, 0.5f, 0.1f); }},
    {"perspective exp2 fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 5, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(0.2f, 1.0f, 0.0f); }},
    {"perspective reverse exp fog", [](probe::Probe& p) { p.config.shaderConfig.fogType = 6, p.config.shaderConfig.tevStages[0].colorD = 2; },
     fogged_reg0, [] { set_fog(0.3f, 1.25f, 0.05f); }},
    // One light, diffuse clamped: amb + dot(L, N) * colour with N . L = 0.8.
    {"lit COLOR0, attenuation none", [](probe::Probe& p) { lit(p, 2, 2); },
     [](const probe::Probe& p, float o[4]) { lit_expect(p, 0.8f, kLight, o); },
     [] { far_light(kLight, kZero3, kZero3, kZero3); }},
    // Spot: the angle term is the cosine between the light direction and L (0.8), the
    // distance term 1; diffuse none.
    {"lit COLOR0, spot attenuation", [](probe::Probe& p) { lit(p, 0, 1); },
     [](const probe::Probe& p, float o[4]) { lit_expect(p, 0.8f, kLight, o); },
     [] { far_light(kLight, kSpotDir, kCosLinear, kDistNone); }},
    {"lit COLOR0, spot attenuation and clamped diffuse", [](probe::Probe& p) { lit(p, 2, 1); },
     [](const probe::Probe& p, float o[4]) { lit_expect(p, 0.64f, kLight, o); },
     [] { far_light(kLight, kSpotDir, kCosLinear, kDistNone); }},
    // A light behind the surface adds nothing with the clamped diffuse function.
    {"lit COLOR0, light behind", [](probe::Probe& p) { lit(p, 2, 2); },
     [](const probe::Probe& p, float o[4]) { lit_expect(p, 0.0f, kLight, o); },
     [] {
       far_light(kLight, kZero3, kZero3, kZero3);
       // Has to follow far_light, which resets the position. N . L is now -0.8 and clamps to 0,
       // leaving ambient only: 40, 20, 10.
       g_decoded.lights[0].position[2] = -1.0e4f;
     }},
    // Output kind 1 writes alpha 1 whatever the stages computed.
    {"opaque alpha",
     [](probe::Probe& p) {
       TevStage& s = p.config.shaderConfig.tevStages[0];
       // The stage passes on the vertex alpha of 200, so a result of 255 can come only from the
       // output kind.
       s.colorD = 10, s.alphaD = 5, s.channel = 4;
     },
     [](const probe::Probe& p, float o[4]) {
       for (int i = 0; i < 3; ++i) o[i] = u(p.clr[0][i]);
       o[3] = 1.0f;
     },
     nullptr, 1},
};

// The vertices of the full-screen triangle, with the lit cases' normal.
std::vector<uint8_t> triangle(const probe::Probe& p) {
  std::vector<uint8_t> v = probe::fullscreen_vertices(p, 0.5f);
  const VertexAttrLayout& n = p.config.shaderConfig.attrs[10];
  // Only the lit cases have a direct normal; other layouts keep the vertices as they were built.
  if (n.type == 1) {
    for (size_t i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(kNormal[k]);
        // Vertex data is big-endian, so the top byte goes first whatever the host's order: 0.6f,
        // 0x3F19999A, is stored as 3F 19 99 9A.
        for (int b = 0; b < 4; ++b)
          v[i * p.config.shaderConfig.vertexStride + n.offset + 4 * k + b] =
              static_cast<uint8_t>(bits >> (24 - 8 * b));
      }
  }
  return v;
}

TEST(RenderTest, StagesMatchTheCpuEvaluation) {
  ASSERT_NE(pipetest::device(), nullptr);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    probe::Probe p = base();
    k.edit(p);
    // Comes after edit, because the render state is built from the edited probe, and before the
    // writes to g_decoded below, so that those have the last word.
    probe::reset_render_state(p, 4, 4);
    FogState& f = g_decoded.fog;
    // Defaults for every case, fogged or not, so that no case inherits the fog of the one before;
    // a state function may then replace them.
    f.a = 1.0f, f.b = 0.5f, f.c = 0.0f;
    f.color[0] = f.color[1] = f.color[2] = f.color[3] = 1.0f;
    if (k.state) k.state();
    std::string error;
    // No case in the table uses an indexed attribute, so 16 zero bytes serve as array data.
    const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4, triangle(p), 3,
                                                  std::vector<uint8_t>(16, 0), error,
                                                  k.output_kind);
    // 4 x 4 pixels of 4 bytes. A render without a full image stops here with its error, before the
    // pixels are indexed.
    ASSERT_EQ(px.size(), 64u) << error;
    float want[4];
    k.expect(p, want);
    // Pixel 5 is column 1, row 1, away from the target's edge. One step of tolerance absorbs
    // rounding differences between GPU and CPU.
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
    // Must be set before the state and the vertices are built, as both take the probe as input.
    p.clr[0][3] = alpha;
    // The second test passes for any alpha, so joining the two with "and" leaves the first to
    // decide.
    p.config.shaderConfig.alphaCompare = {4, 128, 0, 7, 0};  // greater than 128, and always
    probe::reset_render_state(p, 4, 4);
    std::string error;
    const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4,
                                                  probe::fullscreen_vertices(p, 0.5f), 3,
                                                  std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 64u) << error;
    // Alpha 100 fails the test and its pixel keeps the cleared 0; 200 passes and is written. The
    // cast prints a number where uint8_t would print a character.
    EXPECT_EQ(px[5 * 4 + 3], alpha > 128 ? alpha : 0) << int(alpha);
  }
}


// ---- compare operations 8-15 on colour and alpha ----

// a OP b for GX compare operation `op` on byte colours; for 14 and 15 per component `i`.
bool compare(uint32_t op, const uint8_t* a, const uint8_t* b, int i) {
  // Packs with the first component in the lowest byte, so the last one weighs most. 100, 50 gives
  // 50 * 256 + 100 = 12900, less than 15460 for 100, 60; with blue added, 200 against 100 turns
  // the order round.
  const auto packed = [](const uint8_t* c, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | c[k];
    return v;
  };
  // Each pair of operations shares its operands: the even one tests greater, the odd one equal.
  const bool equal = op & 1;
  uint32_t x, y;
  switch (op) {
    case 8: case 9: x = a[0], y = b[0]; break;
    case 10: case 11: x = packed(a, 2), y = packed(b, 2); break;
    case 12: case 13: x = packed(a, 3), y = packed(b, 3); break;
    // Operations 14 and 15 decide for each channel by itself, so one pixel can mix hits and
    // misses; the others give one answer for all four.
    default: x = a[i], y = b[i]; break;
  }
  return equal ? x == y : x > y;
}

TEST(RenderTest, CompareOperationsMatchTheCpuEvaluation) {
  ASSERT_NE(pipetest::device(), nullptr);
  // REG0 against REG1: red equal and green apart; then the same swapped; then each channel
  // one apart; swapped.
  const uint8_t kSets[4][2][4] = {{{100, 50, 200, 90}, {100, 60, 100, 90}},
                                  {{100, 60, 100, 90}, {100, 50, 200, 90}},
                                  {{30, 60, 90, 120}, {31, 59, 90, 119}},
                                  {{31, 59, 90, 119}, {30, 60, 90, 120}}};
  // Run on every set in both directions, so that greater is seen both true and false. In the last
  // two sets blue is equal at 90, which leaves green to decide operation 12 against red: 60 beats
  // 59 although 30 is below 31.
  for (uint32_t op = 8; op <= 15; ++op) {
    for (const auto& set : kSets) {
      SCOPED_TRACE(testing::Message() << "op " << op << " REG0 " << int(set[0][0]) << ","
                                      << int(set[0][1]) << "," << int(set[0][2]) << ","
                                      << int(set[0][3]));
      probe::Probe p = base();
      std::memcpy(p.tev_regs[1], set[0], 4);
      std::memcpy(p.tev_regs[2], set[1], 4);
      TevStage& s = p.config.shaderConfig.tevStages[0];
      // REG0 is input A and REG1 input B, the order in which compare() receives set[0] and set[1].
      s.colorA = 2, s.colorB = 4, s.colorC = 14, s.colorD = 6, s.kcSel = 12, s.colorOp.op = op;
      s.alphaA = 1, s.alphaB = 2, s.alphaC = 6, s.alphaD = 3, s.kaSel = 28, s.alphaOp.op = op;
      probe::reset_render_state(p, 4, 4);
      std::string error;
      const std::vector<uint8_t> px =
          probe::render(*pipetest::device(), p, 4, 4, triangle(p), 3, std::vector<uint8_t>(16, 0), error);
      ASSERT_EQ(px.size(), 64u) << error;
      const uint8_t* k0 = p.konst[0];
      const uint8_t* d = p.tev_regs[3];
      for (int i = 0; i < 4; ++i) {
        // Alpha compares the colours for 8-13 and the alphas for 14-15.
        const bool hit = compare(op, set[0], set[1], i);
        // A hit adds C to D, a miss leaves D: red is 200 + 20 = 220 or just 20.
        const int want = std::min(255, (hit ? k0[i] : 0) + d[i]);
        EXPECT_NEAR(px[5 * 4 + i], want, 1) << "channel " << i;
      }
    }
  }
}

// ---- vertex fetch ----

void put_be(std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
  // Writes the highest byte first and leaves the rest of the buffer alone; at() throws if the
  // value would run past the end.
  for (int i = 0; i < bytes; ++i) v.at(at + i) = static_cast<uint8_t>(x >> (8 * (bytes - 1 - i)));
}

// One component of GX component type `type` (u8, s8, u16, s16, f32) with `frac` fraction bits.
size_t put_component(std::vector<uint8_t>& v, size_t at, uint32_t type, uint32_t frac, float value) {
  // Fixed point is value * 2^frac, rounded. With 5 fraction bits, 3.0 becomes 96 and -1.0 becomes
  // -32, stored as E0. The value must fit the type, because the masks below drop higher bits
  // silently.
  const auto fixed = static_cast<int32_t>(std::lround(std::ldexp(value, static_cast<int>(frac))));
  switch (type) {
    // Signed and unsigned types share a branch, since the mask yields the two's complement bytes
    // either way. The returned size lets the caller step to the next component.
    case 0: case 1: put_be(v, at, static_cast<uint32_t>(fixed) & 0xFF, 1); return 1;
    case 2: case 3: put_be(v, at, static_cast<uint32_t>(fixed) & 0xFFFF, 2); return 2;
    default: put_be(v, at, std::bit_cast<uint32_t>(value), 4); return 4;
  }
}

// One triangle reaching out to 3 covers the whole -1 to 1 square, with no inner edge between
// pixels.
constexpr float kTriangle[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
// Exact in three fraction bits, so no format tested here rounds it and a difference points at the
// fetch.
constexpr float kDepth = 0.375f;

// The output is the GX depth through linear orthographic fog (a = 1): the fetched z.
probe::Probe depth_probe() {
  probe::Probe p = base();
  // The stage is left unset and gives black, so fogging towards white makes each colour channel
  // equal to the fog factor, here the depth: 0.375 reads back as 96.
  p.config.shaderConfig.fogType = 10;
  return p;
}

// Call after reset_render_state, as the tests do, so that these values are the ones in force for
// the draw.
void depth_fog_state() {
  FogState& f = g_decoded.fog;
  f.a = 1.0f, f.b = 0.5f, f.c = 0.0f;
  f.color[0] = f.color[1] = f.color[2] = f.color[3] = 1.0f;
}

TEST(RenderTest, PositionComponentTypes) {
  ASSERT_NE(pipetest::device(), nullptr);
  struct Type {
    const char* name;
    uint8_t comp_type, frac, count;
    bool translate;  // unsigned: stored in 0-4 and moved by -1 with the position matrix
    float depth;     // the GX depth the fog reads
  };
  const Type kTypes[] = {
      {"U8 xyz, 4 fraction bits", 0, 4, 3, true, kDepth},
      {"S8 xyz, 5 fraction bits", 1, 5, 3, false, kDepth},
      {"U16 xyz, 12 fraction bits", 2, 12, 3, true, kDepth},
      {"S16 xyz, 12 fraction bits", 3, 12, 3, false, kDepth},
      {"F32 xyz", 4, 0, 3, false, kDepth},
      {"S16 xy: z is 0", 3, 8, 2, false, 1.0f},  // z 0 is GX depth 1
      {"U8 xy: z is 0, moved to -1", 0, 4, 2, true, 0.0f},
  };
  for (const Type& t : kTypes) {
    SCOPED_TRACE(t.name);
    probe::Probe p = depth_probe();
    ShaderConfig& c = p.config.shaderConfig;
    // Removes the colour attribute, leaving a vertex of position components only; U8 xyz then has
    // a stride of 3, and vertices start at offsets 0, 3 and 6.
    c.attrs[11] = VertexAttrLayout{};
    c.attrs[9] = {1, t.count, t.comp_type, 0, 0, t.frac, 0, 0};
    const uint32_t size = comp_type_size(9, t.comp_type) * t.count;
    c.vertexStride = static_cast<uint8_t>(size);
    std::vector<uint8_t> v(size * 3, 0);
    // Unsigned types cannot hold -1, so coordinates are stored one higher and the matrix takes the
    // 1 off again: -1 to 3 is stored as 0 to 4, or 0 to 64 with 4 fraction bits.
    const float shift = t.translate ? 1.0f : 0.0f;
    for (size_t i = 0; i < 3; ++i) {
      size_t at = i * size;
      at += put_component(v, at, t.comp_type, t.frac, kTriangle[i][0] + shift);
      at += put_component(v, at, t.comp_type, t.frac, kTriangle[i][1] + shift);
      // GX depth is z + 1 here, so z = -0.625 gives 0.375. With two components nothing is written
      // and z has to be supplied by the fetch.
      if (t.count == 3) put_component(v, at, t.comp_type, t.frac, -(1.0f - kDepth) + shift);
    }
    probe::reset_render_state(p, 4, 4);
    depth_fog_state();
    if (t.translate) {
      // Elements 3, 7 and 11 are the translation column of the three rows. Set after the reset,
      // and applied to z too, which is why the unsigned xy case ends at depth 0.
      float* m = g_decoded.pos_matrices[0].position;
      m[3] = m[7] = m[11] = -1.0f;
    }
    std::string error;
    const std::vector<uint8_t> px =
        probe::render(*pipetest::device(), p, 4, 4, v, 3, std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 64u) << error;
    // Every pixel is covered only when x and y were read right.
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(px[4 * i], std::lround(t.depth * 255.0f), 1) << "pixel " << i;
  }
}

TEST(RenderTest, ColourFormats) {
  ASSERT_NE(pipetest::device(), nullptr);
  struct Format {
    const char* name;
    uint8_t format;
    int bits[4];  // per channel; 0: 255
  };
  const Format kFormats[] = {{"RGB565", 0, {5, 6, 5, 0}}, {"RGB8", 1, {8, 8, 8, 0}},
                             {"RGBX8", 2, {8, 8, 8, 0}},  {"RGBA4", 3, {4, 4, 4, 4}},
                             {"RGBA6", 4, {6, 6, 6, 6}},  {"RGBA8", 5, {8, 8, 8, 8}}};
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    probe::Probe p = base();
    ShaderConfig& c = p.config.shaderConfig;
    c.attrs[11].compType = f.format;
    // The colour is last in the vertex, so only the stride changes with its size.
    c.vertexStride = static_cast<uint8_t>(12 + comp_type_size(11, f.format));
    TevStage& s = c.tevStages[0];
    s.colorD = 10, s.alphaD = 5, s.channel = 4;
    probe::reset_render_state(p, 4, 4);
    std::string error;
    const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4, triangle(p), 3,
                                                  std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 64u) << error;
    for (int i = 0; i < 4; ++i) {
      const int n = f.bits[i];
      // The channel keeps its top n bits and is spread over the full range again. In RGB565, red
      // 10 >> 3 = 1 gives 1/31, or 8, and green 128 >> 2 = 32 gives 32/63, or 130. Formats without
      // alpha read as opaque.
      const float want = n == 0 ? 1.0f : static_cast<float>(p.clr[0][i] >> (8 - n)) / float((1 << n) - 1);
      EXPECT_NEAR(px[5 * 4 + i], std::lround(want * 255.0f), 1) << "channel " << i;
    }
  }
}

TEST(RenderTest, IndexedAttributesAtUnalignedOffsets) {
  ASSERT_NE(pipetest::device(), nullptr);
  // PNMTXIDX, TEX0MTXIDX and TEX1MTXIDX bytes, POS F32 at offset 3, the 16-bit CLR0 index at
  // offset 15 and three single-byte texture coordinates: a 20-byte vertex, so the index sits
  // at 3 mod 4 in every vertex and straddles a word.
  probe::Probe p = base();
  ShaderConfig& c = p.config.shaderConfig;
  for (uint32_t a = 0; a < 3; ++a) c.attrs[a] = {1, 1, 0, static_cast<uint8_t>(a), 0, 0, 0, 0};
  c.attrs[9] = {1, 3, 4, 3, 0, 0, 0, 0};
  // Type 3 is a 16-bit index into an array with a stride of 4 bytes, one RGBA8 colour per entry.
  c.attrs[11] = {3, 1, 5, 15, 4, 0, 0, 0};
  for (uint32_t a = 13; a < 16; ++a) c.attrs[a] = {1, 1, 0, static_cast<uint8_t>(17 + a - 13), 0, 0, 0, 0};
  c.vertexStride = 20;
  TevStage& s = c.tevStages[0];
  s.colorD = 10, s.alphaD = 5, s.channel = 4;
  constexpr uint32_t kIndex = 0x0102;  // read little-endian it would be 0x0201
  // The matrix index bytes at offsets 0 to 2 stay zero and so select the first matrix.
  std::vector<uint8_t> v(60, 0);
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = i * 20;
    put_component(v, at + 3, 4, 0, kTriangle[i][0]);
    put_component(v, at + 7, 4, 0, kTriangle[i][1]);
    put_component(v, at + 11, 4, 0, -0.5f);
    put_be(v, at + 15, kIndex, 2);
    // Nonzero filler right after the index: a fetch that reads a byte too far gets a different
    // index.
    v[at + 17] = v[at + 18] = v[at + 19] = 0x77;
  }
  // 0x0202 entries make room for the byte-swapped index 0x0201 too, so a wrong byte order reads
  // 0xFF from inside the array and fails on colour.
  std::vector<uint8_t> arrays(0x0202 * 4, 0xFF);  // anything but the wanted colour
  const uint8_t want[4] = {12, 130, 240, 77};
  std::memcpy(&arrays[kIndex * 4], want, 4);
  probe::reset_render_state(p, 4, 4);
  std::string error;
  const std::vector<uint8_t> px = probe::render(*pipetest::device(), p, 4, 4, v, 3, arrays, error);
  ASSERT_EQ(px.size(), 64u) << error;
  for (int i = 0; i < 16; ++i)
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(px[4 * i + ch], want[ch], 1) << "pixel " << i << " channel " << ch;
}

// ---- line and point widths ----

TEST(RenderTest, LineAndPointWidths) {
  ASSERT_NE(pipetest::device(), nullptr);
  struct Width {
    const char* name;
    uint8_t kind;        // 1 lines, 3 points
    uint8_t sixths;      // the register value, in 1/6 pixel
    // Inclusive bounds around the centre line between rows 3 and 4: 24 sixths are 4 pixels, two on
    // each side, so rows 2 to 5.
    int first, last;     // rows (lines) or rows and columns (points) covered on an 8x8 target
  };
  const Width kWidths[] = {{"line 2 px", 1, 12, 3, 4}, {"line 4 px", 1, 24, 2, 5},
                           {"line 6 px", 1, 36, 1, 6}, {"point 2 px", 3, 12, 3, 4},
                           {"point 4 px", 3, 24, 2, 5}};
  for (const Width& w : kWidths) {
    SCOPED_TRACE(w.name);
    probe::Probe p = base();
    ShaderConfig& c = p.config.shaderConfig;
    c.primitiveKind = w.kind;
    // The colour comes from REG0, so the vertex needs only its 12-byte position.
    c.attrs[11] = VertexAttrLayout{};
    c.vertexStride = 12;
    c.tevStages[0].colorD = 2, c.tevStages[0].alphaD = 1;  // REG0
    // A line across the middle row boundary from edge to edge, or a point at the centre.
    const float line[2][2] = {{-1.0f, 0.0f}, {1.0f, 0.0f}};
    const uint32_t count = w.kind == 1 ? 2 : 1;
    std::vector<uint8_t> v(12 * count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      put_component(v, 12 * i, 4, 0, w.kind == 1 ? line[i][0] : 0.0f);
      put_component(v, 12 * i + 4, 4, 0, w.kind == 1 ? line[i][1] : 0.0f);
      put_component(v, 12 * i + 8, 4, 0, -0.5f);
    }
    probe::reset_render_state(p, 8, 8);
    // The sizes live in the global state and not in the probe, so they are set after the reset.
    if (w.kind == 1) g_decoded.line_width = w.sixths;
    else g_decoded.point_size = w.sixths;
    g_decoded.line_aspect = 0;
    std::string error;
    const std::vector<uint8_t> px =
        probe::render(*pipetest::device(), p, 8, 8, v, count, std::vector<uint8_t>(16, 0), error);
    ASSERT_EQ(px.size(), 256u) << error;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool in_rows = y >= w.first && y <= w.last;
        // A line runs from edge to edge and fills each column of its rows; a point is a square,
        // bounded by the same range in x.
        const bool covered = w.kind == 1 ? in_rows : in_rows && x >= w.first && x <= w.last;
        // Compared exactly, since REG0's red byte passes through unchanged. Checking the uncovered
        // pixels for 0 catches a shape that is too wide as well as one too narrow.
        EXPECT_EQ(px[4 * (8 * y + x)], covered ? p.tev_regs[1][0] : 0) << x << "," << y;
      }
    }
  }
}

}  // namespace
