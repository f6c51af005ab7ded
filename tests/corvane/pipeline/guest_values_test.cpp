// Guest values the hardware leaves undefined: one warning per kind on "corvane::gx", a
// defined stand-in, and a module that compiles on the device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/shader_info.h"
#include "tests/corvane/pipeline/gpu_test_util.h"

namespace {

using namespace corvane::gx;

// Feeds shader settings outside their valid ranges to the code that reads them, and checks the
// warnings and the values used instead. Each row of kCases edits a new base() probe. The fixture
// sends log output through capture() into this list, where the first test looks for the row's
// warning before it may compile the probe on a device. The second test reads the sanitised config
// and the generated text directly. This list and the record of kinds already warned about are
// global, so both are emptied before each row.
std::vector<std::string> g_lines;

// Takes the text by its length and does not count on a terminating zero. The line reads like
// "warning corvane::gx invalid tev bias 3", and the first test builds the same form for an exact
// comparison, so the two must change together.
void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  g_lines.push_back(fmt::format("{} {} {}", corvane::log_level_name(level), module,
                                std::string_view(message, length)));
}

// A small working setup for the edits to start from. The fourth value of an attribute is its byte
// offset: the position takes bytes 0 to 11 and the colour 12 to 15, which gives the stride of 16.
// Attributes other than 9 and 11 stay absent, and some rows rely on that.
probe::Probe base() {
  probe::Probe p;
  ShaderConfig& c = p.config.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 12, 0, 0, 0, 0};
  c.vertexStride = 16;
  c.numTevStages = 1;
  c.tevStages[0].colorD = 10;
  c.tevStages[0].channel = 4;
  c.texGens[0].src = 0;
  p.config.colorUpdate = p.config.alphaUpdate = 1;
  p.config.dstAlpha = 0xFFFFFFFFu;
  return p;
}

// Returns a reference into the probe, so edits through it reach the config. Stage 0 is the only
// one that base() turns on.
TevStage& stage(probe::Probe& p) { return p.config.shaderConfig.tevStages[0]; }

struct Case {
  const char* name;
  // Changes the probe in place, after base() has filled it.
  std::function<void(probe::Probe&)> edit;
  const char* line;  // expected warning text
};

// Some rows set further fields so that the bad value is really used: kcSel goes with colour
// operand 14, kaSel with alpha operand 6, and the texgen rows make the stage sample a texture
// through colorA 8.
const Case kCases[] = {
    {"colour operand 16", [](probe::Probe& p) { stage(p).colorA = 16; }, "invalid color arg 16"},
    {"alpha operand 8", [](probe::Probe& p) { stage(p).alphaB = 8; }, "invalid alpha arg 8"},
    {"kcSel 9", [](probe::Probe& p) { stage(p).colorA = 14, stage(p).kcSel = 9; }, "invalid kcSel 9"},
    {"kcSel 40", [](probe::Probe& p) { stage(p).colorA = 14, stage(p).kcSel = 40; }, "invalid kcSel 40"},
    {"kaSel 12", [](probe::Probe& p) { stage(p).alphaA = 6, stage(p).kaSel = 12; }, "invalid kaSel 12"},
    {"op 4", [](probe::Probe& p) { stage(p).colorOp.op = 4; }, "unimplemented tev op 4"},
    {"op 20", [](probe::Probe& p) { stage(p).alphaOp.op = 20; }, "unimplemented tev op 20"},
    {"bias 3", [](probe::Probe& p) { stage(p).colorOp.bias = 3; }, "invalid tev bias 3"},
    {"scale 4", [](probe::Probe& p) { stage(p).alphaOp.scale = 4; }, "invalid tev scale 4"},
    {"fog type 3", [](probe::Probe& p) { p.config.shaderConfig.fogType = 3; }, "invalid fog type 3"},
    {"fog type 9", [](probe::Probe& p) { p.config.shaderConfig.fogType = 9; }, "invalid fog type 9"},
    {"fog type 16", [](probe::Probe& p) { p.config.shaderConfig.fogType = 16; }, "invalid fog type 16"},
    {"compare function 8", [](probe::Probe& p) { p.config.shaderConfig.alphaCompare.comp0 = 8; },
     "invalid alpha comp 8"},
    {"compare op 4",
     [](probe::Probe& p) {
       // The third value is the operator under test. The valid ones are 0 to 3, so 4 is the first
       // beyond them.
       p.config.shaderConfig.alphaCompare = {4, 10, 4, 1, 200};
     },
     "invalid alpha compare op 4"},
    {"channel 9", [](probe::Probe& p) { stage(p).channel = 9; }, "unimplemented color channel GXChannelID(9)"},
    {"diffuse 3",
     [](probe::Probe& p) {
       // The third value is the diffuse function. The stage from base() reads channel 4, so this
       // channel's settings matter.
       p.config.shaderConfig.colorChannels[0] = {0, 0, 3, 2, 1, {}};
     },
     "invalid diffuse function 3"},
    {"texgen type 11",
     [](probe::Probe& p) {
       p.config.shaderConfig.texGens[0].type = 11;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "unhandled texgen type 11"},
    {"source 21 used",
     [](probe::Probe& p) {
       p.config.shaderConfig.texGens[0].src = 21;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "unhandled tcg src 21"},
    {"absent TEX2",
     [](probe::Probe& p) {
       // Sources from 4 on name the texture coordinate attributes, which start at attribute 13, so
       // source 6 is attribute 15. base() does not supply it.
       p.config.shaderConfig.texGens[0].src = 6;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "unmapped vtx attr 15"},
    {"TEXCOORD not generated earlier",
     [](probe::Probe& p) {
       // Source 12 is the first generated coordinate, so 12 + 3 asks for number 3. Texgen 1 can
       // only read number 0, the one made before it.
       p.config.shaderConfig.texGens[1].src = 12 + 3;
       stage(p).colorA = 8, stage(p).texCoord = 1, stage(p).texMap = 0;
     },
     "texgen 1 reads texcoord 3, which is not generated before it"},
    {"mtx 63",
     [](probe::Probe& p) {
       p.config.shaderConfig.texGens[0].mtx = 63;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "invalid texture matrix 63"},
    {"postMtx 124",
     [](probe::Probe& p) {
       p.config.shaderConfig.texGens[0].postMtx = 124;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "invalid post-transform matrix 124"},
    {"indirect scale 9",
     [](probe::Probe& p) {
       ShaderConfig& c = p.config.shaderConfig;
       c.numIndStages = 1;
       // The third value is the scale under test. The stage count and the stage's indMtx are set
       // as well, so that the indirect stage is in use.
       c.indStages[0] = {0, 1, 9, 2};
       stage(p).indMtx = 1;
     },
     "unhandled indirect scale 9"},
    {"wrap 7", [](probe::Probe& p) { stage(p).texCoord = 0, stage(p).wrapS = 7; }, "unhandled indirect wrap 7"},
    {"texMap 9", [](probe::Probe& p) { stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 9; },
     "invalid texMap 9"},
    {"texCoord 200", [](probe::Probe& p) { stage(p).texCoord = 200, stage(p).texMap = 1; }, "invalid texCoord 200"},
    {"17 stages", [](probe::Probe& p) { p.config.shaderConfig.numTevStages = 17; }, "numTevStages 17 above 16"},
    {"5 indirect stages", [](probe::Probe& p) { p.config.shaderConfig.numIndStages = 5; },
     "numIndStages 5 above 4"},
    {"no position", [](probe::Probe& p) { p.config.shaderConfig.attrs[9] = VertexAttrLayout{}; },
     "unmapped vtx attr 9"},
    {"binormal without NBT",
     [](probe::Probe& p) {
       // Source 2 is the binormal, which comes with a normal attribute that carries all three
       // vectors. base() has no normal at all.
       p.config.shaderConfig.texGens[0].src = 2;
       stage(p).colorA = 8, stage(p).texCoord = 0, stage(p).texMap = 0;
     },
     "attr_load_nbt_slice: GX_TG_BINRM/TANGENT requires GX_NRM_NBT or GX_NRM_NBT3"},
    {"colour format 6", [](probe::Probe& p) { p.config.shaderConfig.attrs[11].compType = 6; },
     "fetch_color_attr: Unimplemented 6"},
    {"component type 7", [](probe::Probe& p) { p.config.shaderConfig.attrs[9].compType = 7; },
     "fetch_attr: Unimplemented 7"},
    {"logic op 6", [](probe::Probe& p) { p.config.blendMode = 2, p.config.logicOp = 6; },
     "unsupported logic op 6"},
};

class GuestValues : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    reset_guest_faults();
    corvane::detail::g_log_callback = &capture;
  }
  // Unhooks capture(), so that log output from outside these tests does not pile up in g_lines.
  void TearDown() override { corvane::detail::g_log_callback = nullptr; }
};

TEST_F(GuestValues, EachKindWarnsOnceAndCompiles) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    g_lines.clear();
    // SetUp runs once for the whole test, not for each row. Rows can share a kind of warning, as
    // the three fog types do, and without this reset the later ones could stay silent.
    reset_guest_faults();
    probe::Probe p = base();
    k.edit(p);
    // The second pass must add no further copy of the warning. A count of 0 means it never came, 2
    // that it was repeated.
    for (int pass = 0; pass < 2; ++pass) {
      (void)build_shader_info(p.config.shaderConfig);
      (void)corvane::gfx::gx::build_shader_source(p.config.shaderConfig, 0, -1);
      (void)to_wgpu_blend_state(p.config.blendMode, 0, 0, p.config.logicOp, 0xFFFFFFFFu, false);
    }
    const std::string want = std::string("warning corvane::gx ") + k.line;
    size_t count = 0;
    for (const std::string& l : g_lines) count += l == want;
    EXPECT_EQ(count, 1u) << "log:\n" << fmt::format("{}", fmt::join(g_lines, "\n"));
    // The sanitizer tree's LeakSanitizer counts what the Vulkan driver keeps until exit, so
    // the device half runs in the normal tree.
    if (GUEST_VALUES_ON_DEVICE) {
      // Without a Vulkan device compiles() returns a failure, so this half does not pass unnoticed
      // on such a machine.
      EXPECT_TRUE(pipetest::compiles(p));
    }
  }
}

TEST_F(GuestValues, StandInsAreTheDefinedValues) {
  probe::Probe p = base();
  TevStage& s = stage(p);
  // Several bad values can share one probe here, because this test reads the results and does not
  // count log lines.
  s.colorA = 16, s.alphaA = 9, s.kcSel = 10, s.kaSel = 40, s.channel = 100;
  s.colorOp = {5, 3, 4, 0, 1, {}};
  p.config.shaderConfig.fogType = 11;
  p.config.shaderConfig.alphaCompare = {9, 0, 7, 7, 0};
  p.config.shaderConfig.texGens[0].type = 12;
  const ShaderConfig c = sanitize_shader_config(p.config.shaderConfig);
  const TevStage& t = c.tevStages[0];
  // In GX, colour operand 15, alpha operand 7 and channel 6 all read as zero, so an undefined
  // selector adds nothing to the stage.
  EXPECT_EQ(t.colorA, 15u);
  EXPECT_EQ(t.alphaA, 7u);
  EXPECT_EQ(t.kcSel, 0u);
  EXPECT_EQ(t.kaSel, 0u);
  EXPECT_EQ(t.channel, 6u);
  EXPECT_EQ(t.colorOp.op, 0u);
  EXPECT_EQ(t.colorOp.bias, 0u);
  EXPECT_EQ(t.colorOp.scale, 0u);
  EXPECT_EQ(c.fogType, 0);
  // Comparison 7 always passes, so an undefined function does not discard pixels.
  EXPECT_EQ(c.alphaCompare.comp0, 7u);
  EXPECT_EQ(c.alphaCompare.op, 0u);
  EXPECT_EQ(c.texGens[0].type, 1u);
  // An unusable coordinate source reads (0, 0, 1, 1); runtime matrix indices are clamped.
  probe::Probe q = base();
  q.config.shaderConfig.texGens[0].src = 30;
  stage(q).colorA = 8, stage(q).texCoord = 0, stage(q).texMap = 0;
  // One more byte, placed at offset 16 right after the base() attributes, which is why the stride
  // grows to 17.
  q.config.shaderConfig.attrs[1] = {1, 1, 0, 16, 0, 0, 0, 0};
  q.config.shaderConfig.vertexStride = 17;
  const std::string wgsl = corvane::gfx::gx::build_shader_source(q.config.shaderConfig, 0, -1);
  EXPECT_NE(wgsl.find("var tc0 = vec4f(0.0, 0.0, 1.0, 1.0);"), std::string::npos);
  // These indices come from the vertex data while the shader runs, so the clamp has to be in the
  // text itself. The limits 19 and 9 are the last entries of arrays of 20 and 10.
  EXPECT_NE(wgsl.find("postex_mtx[min(in_pnmtxidx, 19u)]"), std::string::npos);
  EXPECT_NE(wgsl.find("nrm_mtx[min(in_pnmtxidx, 9u)]"), std::string::npos);
  // This index counts matrix rows, three to a matrix: 30 selects matrix 10, and 63 would give 21
  // and is held at 19.
  EXPECT_NE(wgsl.find("postex_mtx[min(in_texmtxidx0 / 3u, 19u)]"), std::string::npos);
}

}  // namespace
