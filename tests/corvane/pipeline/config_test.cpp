// The pipeline key filled from the decoded GX state, the GX names, the shader info and its
// uniform size, and the EFB-scaled viewport and scissor. No device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/services.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/pipeline/wgsl.h"
#include "tests/corvane/pipeline/config_gen.h"

namespace {

using namespace corvane::gx;
namespace rec = corvane::gfx::recording;
using corvane::gfx::gx::build_shader_source;

// Compares raw storage, so padding bytes and float bit patterns count as well as field values. Two
// records with equal fields but different padding are unequal here, which suits a key that has to
// match byte for byte.
bool same_bytes(const PipelineConfig& a, const PipelineConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Populates into storage full of garbage first.
PipelineConfig populate(uint32_t primitive = 0x90, uint32_t format = 0) {
  PipelineConfig c;
  // The garbage replaces the defaults the constructor just wrote, so a field that
  // populate_pipeline_config relied on instead of setting would show up as 0xA5 bytes in the value
  // checks. The cast to void* keeps the compiler from warning about memset on a type with default
  // member values.
  std::memset(static_cast<void*>(&c), 0xA5, sizeof c);
  populate_pipeline_config(c, primitive, format);
  return c;
}

class PopulateTest : public ::testing::Test {
 protected:
  // g_decoded is a global that outlives each test, so it has to go back to its reset values first,
  // or one test's stages and vertex formats would leak into the next. The reference s is an alias
  // of it: writing through s is what populate() reads.
  void SetUp() override { reset_decoded_state(); }
  DecodedState& s = g_decoded;
};

TEST(RecordTest, FreshRecordDefaults) {
  const PipelineConfig c{};
  EXPECT_EQ(c.version, 13u);
  EXPECT_EQ(c.one, 1u);
  const ShaderConfig& sc = c.shaderConfig;
  // The first four bytes are read raw because they hold the small leading members and the reserved
  // bits together. Going through the named fields would not show a stray bit in the reserved part.
  const uint8_t* head = reinterpret_cast<const uint8_t*>(&sc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(head[i], 0) << i;
  for (const VertexAttrLayout& a : sc.attrs) {
    // The byte image of an attribute the vertex does not have: type 0, both format bytes 0xFF and
    // a single 1 at byte 6. It is not all zero, so clearing a record with memset does not make it
    // absent. validate_config refuses a type 0 record that differs from the default.
    const uint8_t absent[8] = {0, 0xFF, 0xFF, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(&a, absent, 8), 0);
  }
  EXPECT_EQ(sc.swapTables[2].red, 1u);
  EXPECT_EQ(sc.swapTables[3].alpha, 3u);
  EXPECT_EQ(sc.tevStages[15].colorD, 15u);
  EXPECT_EQ(sc.tevStages[15].alphaA, 7u);
  EXPECT_EQ(sc.tevStages[15].colorOp.clamp, 1);
  EXPECT_EQ(sc.tevStages[15].texMap, 255u);
  EXPECT_EQ(sc.colorChannels[3].attnFn, 2u);
  EXPECT_EQ(sc.texGens[7].src, 21u);
  EXPECT_EQ(sc.texGens[7].mtx, 60u);
  EXPECT_EQ(sc.texGens[7].postMtx, 125u);
  EXPECT_EQ(sc.alphaCompare.comp1, 7u);
}

TEST_F(PopulateTest, SameEffectiveStateGivesSameBytes) {
  s.num_tev_stages = 1;
  s.num_tex_gens = 1;
  s.num_ind_stages = 1;
  const PipelineConfig a = populate();
  // Stale values beyond the active counts, and garbage in the storage, change nothing.
  s.tev_stages[5].color_a = 3;
  s.tev_stages[5].tex_map = 2;
  s.tex_gens[4].source = 7;
  s.tex_gens[4].matrix = 33;
  s.ind_stages[2].tex_map = 6;
  // The reference cannot affect the result while both comparisons always pass, so the key must
  // store 0 for it and for the logic op. Otherwise draws that look the same would get different
  // pipelines.
  s.alpha_ref0 = 200;  // both comparisons ALWAYS
  s.alpha_logic = 3;
  // The decoded stage's padding (after the clamp and add-previous bytes) is not the record's.
  uint8_t* stage = reinterpret_cast<uint8_t*>(&s.tev_stages[0]);
  // These are raw byte offsets into the decoded stage, so they depend on its exact layout. If a
  // member is added, moved or resized, the list must be worked out again, or the writes land in
  // live values and the keys differ for a good reason.
  for (const size_t at : {49, 50, 51, 69, 70, 71, 130, 131}) stage[at] = 0xEE;
  const PipelineConfig b = populate();
  EXPECT_TRUE(same_bytes(a, b));
  EXPECT_EQ(b.shaderConfig.tevStages[5].colorA, 15u);
  EXPECT_EQ(b.shaderConfig.texGens[4].src, 21u);
  EXPECT_EQ(b.shaderConfig.indStages[2].texMap, 0u);
  EXPECT_EQ(b.shaderConfig.alphaCompare.ref0, 0u);
  EXPECT_EQ(b.shaderConfig.alphaCompare.op, 0u);
  // A changed active value shows.
  s.tev_stages[0].color_a = 3;
  // Shows that the earlier match was not trivial: the same member that was ignored in stage 5
  // changes the key in stage 0, because stage 0 lies below num_tev_stages.
  EXPECT_FALSE(same_bytes(a, populate()));
}

TEST_F(PopulateTest, VertexLayouts) {
  // No attribute: stride 0 and every record absent.
  PipelineConfig c = populate();
  EXPECT_EQ(c.shaderConfig.vertexStride, 0);
  for (const VertexAttrLayout& a : c.shaderConfig.attrs) EXPECT_EQ(a.type, 0);

  // The stride is always 12 bytes of position plus the normal's part. Direct data costs components
  // times size: 9 F32 values give 36, 3 S16 values give 6. Indexed data costs only its indices:
  // NBT3 stores three, so 3 bytes at 8 bits and 6 at 16 bits, while a single 16-bit index takes 2
  // whatever the array holds.
  struct Case {
    const char* name;
    uint32_t normal_type, count, type;
    uint8_t comps, nbt3, stride;
  } cases[] = {
      {"direct NBT", 1, 1, 4, 9, 0, 12 + 36},
      {"direct normal", 1, 0, 3, 3, 0, 12 + 6},
      {"8-bit NBT3", 2, 2, 4, 9, 1, 12 + 3},
      {"16-bit NBT3", 3, 2, 4, 9, 1, 12 + 6},
      {"16-bit normal", 3, 0, 1, 3, 0, 12 + 2},
  };
  for (const Case& k : cases) {
    reset_decoded_state();
    s.vtx_desc[9] = 1;
    // Count 1 and type 4 mean three F32 values, which is where the expected offset of 12 comes
    // from. The entry sits in format slot 2, and the second argument of populate() has to name
    // that same slot, or the formats set here are not the ones read.
    s.vtx_fmt[2][9] = {1, 4, 0};
    s.vtx_desc[10] = k.normal_type;
    s.vtx_fmt[2][10] = {k.count, k.type, 6};
    s.arrays[10].stride = 36;
    s.arrays[10].little_endian = false;
    c = populate(0x90, 2);
    const VertexAttrLayout& n = c.shaderConfig.attrs[10];
    EXPECT_EQ(n.compCount, k.comps) << k.name;
    EXPECT_EQ(n.nbt3, k.nbt3) << k.name;
    EXPECT_EQ(n.offset, 12) << k.name;
    EXPECT_EQ(n.frac, 6) << k.name;
    // The array stride is set to 36 for all the cases, but a direct attribute does not read an
    // array. Its record must hold 0, so a leftover stride cannot split the key, and
    // validate_config refuses a direct attribute that carries one.
    EXPECT_EQ(n.arrayStride, k.normal_type == 1 ? 0 : 36) << k.name;
    EXPECT_EQ(n.arrayLittleEndian, 0) << k.name;
    EXPECT_EQ(c.shaderConfig.vertexStride, k.stride) << k.name;
  }
}

TEST_F(PopulateTest, LinesDifferFromTrianglesInKindAndCullOnly) {
  s.cull_mode = 2;
  const PipelineConfig tri = populate(0x90);
  const PipelineConfig lines = populate(0xA8);
  EXPECT_EQ(lines.shaderConfig.primitiveKind, 1);
  EXPECT_EQ(lines.cullMode, 0u);
  EXPECT_EQ(tri.cullMode, 2u);
  // Undoing just the two expected differences and then comparing all bytes proves that the
  // primitive touches nothing else in the key. Lines have no facing, so their cull mode is stored
  // as 0 whatever the decoded state says.
  PipelineConfig patched = lines;
  patched.shaderConfig.primitiveKind = 0;
  patched.cullMode = 2;
  EXPECT_TRUE(same_bytes(patched, tri));
  EXPECT_EQ(populate(0xB0).shaderConfig.primitiveKind, 2);
  EXPECT_EQ(populate(0xB8).shaderConfig.primitiveKind, 3);
  EXPECT_EQ(populate(0x80).shaderConfig.primitiveKind, 0);
}

TEST_F(PopulateTest, BlendAlphaAndDepthBias) {
  s.blend_src = 6;
  s.blend_dst = 7;
  s.alpha_update = 1;
  s.dst_alpha = 0x40;
  // Pixel format 0 stores no alpha, so destination alpha reads as one. Factor 6 (destination
  // alpha) therefore becomes 1 (one), factor 7 (its inverse) becomes 0 (zero), alpha writes are
  // switched off, and the constant alpha becomes 0xFFFFFFFF, the value for none. Format 1 has
  // alpha and keeps all four as set.
  s.pixel_format = 0;
  PipelineConfig c = populate();
  EXPECT_EQ(c.blendSrcFactor, 1u);
  EXPECT_EQ(c.blendDstFactor, 0u);
  EXPECT_EQ(c.alphaUpdate, 0);
  EXPECT_EQ(c.dstAlpha, 0xFFFFFFFFu);
  s.pixel_format = 1;
  c = populate();
  EXPECT_EQ(c.blendSrcFactor, 6u);
  EXPECT_EQ(c.blendDstFactor, 7u);
  EXPECT_EQ(c.alphaUpdate, 1);
  EXPECT_EQ(c.dstAlpha, 0x40u);

  s.depth_bias[0] = 1.0f, s.depth_bias[1] = 2.0f, s.depth_bias[2] = 3.0f, s.depth_bias[3] = 4.0f;
  // The four floats are two pairs of constant and slope. Cull mode 1 takes the second pair, 3 and
  // 4, while modes 0 and 2 take the first, 1 and 2.
  for (uint32_t cull : {0u, 1u, 2u}) {
    s.cull_mode = cull;
    c = populate();
    EXPECT_EQ(c.depthBias.constant, cull == 1 ? 3.0f : 1.0f) << cull;
    EXPECT_EQ(c.depthBias.slope, cull == 1 ? 4.0f : 2.0f) << cull;
  }
  // The sign is flipped because depth runs the other way round in the target, as the swapped
  // comparisons in to_wgpu_compare also show. Fractions round away from zero: 0.5 gives -1, where
  // truncation would give 0 and lose the bias altogether.
  EXPECT_EQ(wgpu_depth_bias(0.5f), -1);
  EXPECT_EQ(wgpu_depth_bias(-0.5f), 1);
  EXPECT_EQ(wgpu_depth_bias(0.0f), 0);
}

TEST_F(PopulateTest, ChannelsCopiedOnlyWhenLit) {
  // The two controls differ only in the last value, the lighting switch. With it off, just the
  // material source still matters, so the other fields fall back to the fresh record's values
  // (attnFn 2, not the 1 given here) and settings without effect do not split the key.
  s.channel_controls[0] = {1, 1, 2, 1, 0};
  s.channel_controls[1] = {1, 1, 2, 1, 1};
  const PipelineConfig c = populate();
  const ColorChannelConfig& unlit = c.shaderConfig.colorChannels[0];
  EXPECT_EQ(unlit.matSrc, 1u);
  EXPECT_EQ(unlit.ambSrc, 0u);
  EXPECT_EQ(unlit.diffFn, 0u);
  EXPECT_EQ(unlit.attnFn, 2u);
  const ColorChannelConfig& lit = c.shaderConfig.colorChannels[1];
  EXPECT_EQ(lit.ambSrc, 1u);
  EXPECT_EQ(lit.diffFn, 2u);
  EXPECT_EQ(lit.attnFn, 1u);
  EXPECT_EQ(lit.lightingEnabled, 1);
}

TEST(EnumTest, NamesWithWidthAndFill) {
  EXPECT_EQ(fmt::format("{}", GXAttr{9}), "GX_VA_POS");
  EXPECT_EQ(fmt::format("{}", GXAttr{255}), "GX_VA_NULL");
  EXPECT_EQ(fmt::format("{}", GXAttr{26}), "GXAttr(26)");
  EXPECT_EQ(fmt::format("{:>12}", GXAttrType{1}), "   GX_DIRECT");
  // "GXAttrType(7)" is 13 characters, already wider than 12, so no fill is added and the text is
  // not cut. The next case is exactly 15 characters and also stays bare. It shows two names
  // because component type 4 means F32 for a position and RGBA6 for a colour.
  EXPECT_EQ(fmt::format("{:*<12}", GXAttrType{7}), "GXAttrType(7)");
  EXPECT_EQ(fmt::format("{:-^15}", GXCompType{4}), "GX_F32|GX_RGBA6");
  EXPECT_EQ(fmt::format("{:.6}", GXCompCnt{2}), "GX_NRM");
  // The width 15 arrives as a second argument, so the formatter has to resolve nested fields too.
  // The 13-character name gets two spaces on its right, and the bar makes them visible.
  EXPECT_EQ(fmt::format("{:{}}|", GXChannelID{6}, 15), "GX_COLOR_ZERO  |");
  EXPECT_EQ(fmt::format("{}", GXChannelID{9}), "GXChannelID(9)");
  EXPECT_EQ(fmt::format("{}", GXChannelID{255}), "GX_COLOR_NULL");
}

TEST(EnumTest, VertexFormatHelpers) {
  // The meaning of a type depends on the attribute: for the colours 11 and 12 it picks a packed
  // format (type 1 is 3 bytes, type 3 is 2), for position or texture coordinates it is a number
  // type. Matrix indices, such as attribute 3, take one byte whatever the type says.
  EXPECT_EQ(comp_type_size(11, 1), 3u);
  EXPECT_EQ(comp_type_size(9, 4), 4u);
  for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(comp_type_size(3, t), 1u);
  EXPECT_EQ(comp_type_size(12, 3), 2u);
  EXPECT_EQ(comp_type_size(13, 2), 2u);
  EXPECT_EQ(comp_cnt_count(10, 2), 9u);
  EXPECT_EQ(comp_cnt_count(10, 0), 3u);
  EXPECT_EQ(comp_cnt_count(9, 0), 2u);
  EXPECT_EQ(comp_cnt_count(15, 0), 1u);
  EXPECT_EQ(comp_cnt_count(5, 7), 1u);
  EXPECT_EQ(channel_index(4), 0u);
  EXPECT_EQ(channel_index(3), 1u);
  EXPECT_EQ(popcount(0xF0F0u), 8u);
  // EXPECT_DEATH runs the call in a child process and matches its error output as a regular
  // expression, hence the escaped brackets. These helpers end the process on values they do not
  // know, which is why a stored key goes through validate_config first: there, channel 9 comes
  // back as a reason instead.
  EXPECT_DEATH(comp_cnt_count(9, 2), "GX_VA_POS.*GX_NRM_NBT3");
  EXPECT_DEATH(channel_index(9), "unimplemented color channel GXChannelID\\(9\\)");
}

// One active stage from the given inputs.
ShaderConfig one_stage(uint32_t a, uint32_t b, uint32_t cc, uint32_t d) {
  ShaderConfig c;
  c.numTevStages = 1;
  // Operand 15 is the default and reads nothing, so a test passes 15 for each input it does not
  // care about. The alpha inputs keep their default 7, which likewise reads nothing, so only the
  // operands given here can mark a channel, register or constant as used.
  c.tevStages[0].colorA = a, c.tevStages[0].colorB = b, c.tevStages[0].colorC = cc;
  c.tevStages[0].colorD = d;
  return c;
}

TEST(ShaderInfoTest, EdgeCases) {
  // Rasterised COLOR0A0 only, material from the register.
  ShaderConfig c = one_stage(15, 15, 15, 10);
  c.tevStages[0].channel = 4;
  ShaderInfo info = build_shader_info(c);
  EXPECT_EQ(info.colorChannelsUsed, 1u);
  EXPECT_EQ(info.tevRegsLoaded, 0u);
  EXPECT_EQ(info.uniformSize, corvane::gfx::align_uniform(1520 + 16 + 16 + 128));  // cc0_mat, cc0a_mat

  // Writing only the alpha of REG1 loads REG1 first.
  c = one_stage(15, 15, 15, 15);
  // The colour half still goes to register 0, the default, so bit 0 is set in tevRegsWritten as
  // well. REG1 is bit 2, and because only its alpha is written, its colour must come from the
  // uniform block to be defined.
  c.tevStages[0].alphaOp.outReg = 2;
  info = build_shader_info(c);
  EXPECT_EQ(info.tevRegsLoaded, 1u << 2);
  EXPECT_EQ(info.tevRegsWritten, (1u << 0) | (1u << 2));

  // Konst selects 12 and 28 both mark K0; 13 and 29 K1.
  for (auto [sel, bit] : {std::pair{12u, 1u}, {28u, 1u}, {13u, 2u}, {29u, 2u}}) {
    c = one_stage(14, 15, 15, 15);
    c.tevStages[0].kcSel = sel;
    EXPECT_EQ(build_shader_info(c).kcolorsUsed, bit) << sel;
  }
  c = one_stage(15, 15, 15, 15);
  // A select alone marks nothing; an operand has to read the constant. That is colour operand 14
  // in the loop above and alpha operand 6 here. Select 31 falls on K3, so the expected mask is 1
  // << 3 = 8.
  c.tevStages[0].alphaA = 6;
  c.tevStages[0].kaSel = 31;
  EXPECT_EQ(build_shader_info(c).kcolorsUsed, 8u);

  // Lines add the line block; triangles never have it.
  c = one_stage(15, 15, 15, 15);
  const uint32_t tri = build_shader_info(c).uniformSize;
  c.primitiveKind = 1;
  EXPECT_EQ(build_shader_info(c).uniformSize, corvane::gfx::align_uniform(1536 + 128));
  EXPECT_EQ(tri, corvane::gfx::align_uniform(1520 + 128));

  // Post matrix 125 everywhere: no postmtx member.
  c = one_stage(8, 15, 15, 15);
  c.tevStages[0].texCoord = 0, c.tevStages[0].texMap = 0;
  c.texGens[0].src = 4;
  c.attrs[13].type = 1;
  info = build_shader_info(c);
  EXPECT_EQ(info.postMtxUsed, 0u);
  // Post matrices start at 64 and take three rows each, so 64 + 9 is matrix (73 - 64) / 3 = 3 and
  // sets bit 3. The value 125 is the identity and needs no matrix in the block, which keeps the
  // mask at 0 in the check before.
  c.texGens[0].postMtx = 64 + 9;
  EXPECT_EQ(build_shader_info(c).postMtxUsed, 1u << 3);
}

// Turns on every optional part of the block together, so its size must come out at exactly
// kMaxUniformSize. When a new optional member is added, this configuration has to enable it and
// the constant has to grow with it.
TEST(ShaderInfoTest, LargestBlockIsTheMaximum) {
  ShaderConfig c;
  c.primitiveKind = 3;
  c.fogType = 2;
  c.numTevStages = 8;
  c.numIndStages = 1;
  c.indStages[0] = {0, 0, 0, 0};
  for (uint32_t j = 0; j < 8; ++j) {
    c.texGens[j].src = 0;
    c.texGens[j].postMtx = 64;
  }
  for (uint32_t n = 0; n < 8; ++n) {
    TevStage& s = c.tevStages[n];
    if (n == 0) {
      s.colorA = 2, s.colorB = 4, s.colorC = 6, s.colorD = 0;  // every register read first
    } else {
      s.colorA = 8, s.colorB = 14, s.colorC = 10, s.colorD = 15;
    }
    // Over the stages the select runs through 12 to 15, which marks K0 to K3, while the channel
    // alternates between both colour channels. The matrix numbers 1, 2 and 3 in the first three
    // stages make all three indirect matrices used.
    s.kcSel = 12 + (n & 3);
    s.texCoord = n, s.texMap = n;
    s.channel = n & 1 ? 5 : 4;
    s.indMtx = n < 3 ? n + 1 : 0;
  }
  for (ColorChannelConfig& ch : c.colorChannels) ch.lightingEnabled = 1;
  const ShaderInfo info = build_shader_info(c);
  EXPECT_EQ(popcount(info.tevRegsLoaded), 4u);
  EXPECT_EQ(info.uniformSize, kMaxUniformSize);
}

// Bytes of the uniform members the generated text declares, by their WGSL types.
uint32_t declared_uniform_bytes(const std::string& wgsl) {
  // Sizes follow WGSL layout: a mat3x4f is three 16-byte columns, 48 bytes, so 20 of them take
  // 960, and eight 80-byte lights take 640. The sizes are simply added up, which is right only
  // while the members follow each other without gaps.
  static const std::map<std::string, uint32_t> kSizes = {
      {"vec2f", 8},         {"f32", 4},
      {"u32", 4},           {"vec4f", 16},
      {"mat4x4f", 64},      {"array<mat3x4f, 20>", 960},
      {"array<mat3x4f, 10>", 480}, {"array<Light, 8>", 640},
      {"Fog", 80},          {"array<vec4f, 8>", 128},
      {"array<mat2x4f, 3>", 96}};
  const size_t begin = wgsl.find("struct Uniform {\n");
  const size_t end = wgsl.find("};", begin);
  const std::string body = wgsl.substr(begin, end - begin);
  // Expects the generator's exact form of four spaces, a name, a type and a comma. A member
  // written in another form is skipped, so the sum comes out short and the size comparison in the
  // test below is what shows it.
  const std::regex member("    \\w+: (.+),\n");
  uint32_t total = 0;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    const auto found = kSizes.find((*it)[1].str());
    if (found == kSizes.end()) ADD_FAILURE() << "unknown member type " << (*it)[1].str();
    else total += found->second;
  }
  return total;
}

TEST(ShaderInfoTest, SizeMatchesTheDeclaredBlock) {
  // The fixed seed makes the sequence repeatable, so the index printed on failure is enough to
  // find the configuration again. Each one is measured twice, by build_shader_info and from the
  // generated text, since a disagreement would shift or cut off members the shader reads.
  pipetest::ConfigGen gen(20261231);
  for (int i = 0; i < 200; ++i) {
    const pipetest::Generated g = gen.next();
    const ShaderInfo info = build_shader_info(g.config.shaderConfig);
    const std::string wgsl = build_shader_source(g.config.shaderConfig, g.output_kind, g.normal_target);
    EXPECT_EQ(info.uniformSize, corvane::gfx::align_uniform(declared_uniform_bytes(wgsl))) << "config " << i;
  }
}

TEST(ShaderInfoTest, MendedCoordinateUse) {
  // An indirect stage whose indirect stage is not enabled still uses its coordinate.
  ShaderConfig c = one_stage(15, 15, 15, 15);
  c.tevStages[0].texCoord = 2, c.tevStages[0].texMap = 1;
  // A wrap mode is enough to send the stage down the indirect path, while numIndStages is still 0.
  // With no indirect stage to supply an offset, the generated coordinate must start at zero, yet
  // coordinate 2 still has to be computed and declared.
  c.tevStages[0].wrapS = 1;
  c.tevStages[0].indStage = 3;
  c.texGens[2].src = 0;
  ShaderInfo info = build_shader_info(c);
  EXPECT_EQ(info.texCoordsUsed, 1u << 2);
  std::string wgsl = build_shader_source(c, 0, -1);
  EXPECT_NE(wgsl.find("var t_TexCoord = vec2f(0.0);"), std::string::npos);
  EXPECT_NE(wgsl.find("var tex2_uv"), std::string::npos);

  // A TEXCOORDk source marks k used (and its own source in turn), an emboss source likewise.
  c = one_stage(8, 15, 15, 15);
  c.tevStages[0].texCoord = 3, c.tevStages[0].texMap = 0;
  // Source 12 + k reads generated coordinate k. The stage uses 3, which reads 1, which reads 0,
  // which starts from the position, so bits 3, 1 and 0 are set: 0b1011. Stopping after the first
  // step would leave coordinate 0 without code to make it.
  c.texGens[3].src = 12 + 1;
  c.texGens[1].src = 12 + 0;
  c.texGens[0].src = 0;
  EXPECT_EQ(build_shader_info(c).texCoordsUsed, 0b1011u);
  c.texGens[3] = TexGenConfig{};
  c.texGens[3].type = 4;
  c.texGens[3].embossSrc = 1;
  info = build_shader_info(c);
  EXPECT_EQ(info.texCoordsUsed, 0b1011u);
  EXPECT_TRUE(has_lighting(info));

  // A lit configuration drawn with a normal target declares the normal output.
  c = one_stage(15, 15, 15, 10);
  c.tevStages[0].channel = 4;
  c.colorChannels[0].lightingEnabled = 1;
  c.attrs[10].type = 1, c.attrs[10].compCount = 3, c.attrs[10].compType = 4;
  wgsl = build_shader_source(c, 0, 1);
  EXPECT_NE(wgsl.find("mv_nrm: vec3f,"), std::string::npos);
  EXPECT_NE(wgsl.find("out.normal = vec4f(unit_nrm"), std::string::npos);
}

TEST(PipelineHelperTest, CompareBlendAndMasks) {
  // Depth is reversed in the target, so less becomes greater and greater-or-equal becomes
  // less-or-equal. This must stay in step with the negated depth row in fill_uniform and the
  // negated bias in wgpu_depth_bias; changing one alone would invert the depth test.
  EXPECT_EQ(to_wgpu_compare(1), WGPUCompareFunction_Greater);
  EXPECT_EQ(to_wgpu_compare(3), WGPUCompareFunction_GreaterEqual);
  EXPECT_EQ(to_wgpu_compare(6), WGPUCompareFunction_LessEqual);
  // Factor 2 means the colour of the other side, so the same number maps to Dst for the source
  // factor and to Src for the destination factor.
  EXPECT_EQ(to_wgpu_blend_factor(2, BlendSide::Source), WGPUBlendFactor_Dst);
  EXPECT_EQ(to_wgpu_blend_factor(2, BlendSide::Destination), WGPUBlendFactor_Src);
  EXPECT_EQ(to_wgpu_blend_factor(3, BlendSide::Source), WGPUBlendFactor_OneMinusDst);
  WGPUBlendState b = to_wgpu_blend_state(1, 4, 5, 0, 0xFFFFFFFFu, true);
  EXPECT_EQ(b.color.srcFactor, WGPUBlendFactor_Src1Alpha);
  EXPECT_EQ(b.color.dstFactor, WGPUBlendFactor_OneMinusSrc1Alpha);
  EXPECT_EQ(b.alpha.srcFactor, WGPUBlendFactor_Src1Alpha);
  // Blend mode 2 is a logic op, and op 5 leaves the target as it is: source times zero plus
  // destination times one. Alpha is separate: a constant of 0x80 is written through the blend
  // constant with a destination factor of zero, so it replaces the stored alpha.
  b = to_wgpu_blend_state(2, 0, 0, 5, 0x80, false);
  EXPECT_EQ(b.color.srcFactor, WGPUBlendFactor_Zero);
  EXPECT_EQ(b.color.dstFactor, WGPUBlendFactor_One);
  EXPECT_EQ(b.alpha.srcFactor, WGPUBlendFactor_Constant);
  EXPECT_EQ(b.alpha.dstFactor, WGPUBlendFactor_Zero);
  b = to_wgpu_blend_state(3, 0, 0, 0, 0xFFFFFFFFu, false);
  EXPECT_EQ(b.color.operation, WGPUBlendOperation_ReverseSubtract);
  EXPECT_EQ(to_wgpu_write_mask(true, false), WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue);
  EXPECT_EQ(to_wgpu_write_mask(false, true), WGPUColorWriteMask_Alpha);
  EXPECT_EQ(to_wgpu_write_mask(false, false), WGPUColorWriteMask_None);
  EXPECT_EQ(to_wgpu_primitive_state(1).cullMode, WGPUCullMode_Front);
  EXPECT_EQ(to_wgpu_primitive_state(2).cullMode, WGPUCullMode_Back);
  EXPECT_EQ(to_wgpu_primitive_state(0).frontFace, WGPUFrontFace_CW);
}

class ViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_decoded_state();
    g_scale_mode = 0;
    // Scaling depends on the current frame's target size, so a frame must be open before a
    // viewport or scissor is set. 1280 by 960 is twice the 640 by 480 EFB, which gives the factor
    // 2 behind the expected values. TearDown closes the frame again.
    rec::begin_frame(1280, 960);
  }
  void TearDown() override { rec::end_frame(); }
};

TEST_F(ViewportTest, ScalesToTheTarget) {
  set_viewport({10, 20, 300, 200, 0, 1});
  const Viewport& v = g_decoded.target_viewport;
  EXPECT_EQ(v.x, 20.0f);
  EXPECT_EQ(v.y, 40.0f);
  EXPECT_EQ(v.width, 600.0f);
  EXPECT_EQ(v.height, 400.0f);
  struct Case {
    // Edges are scaled, then clipped to the target. {600, 400, 100, 100} spans 1200 to 1400 and
    // 800 to 1000, clipped at 1280 and 960 to a size of 80 by 160. {-5, -5, 10, 10} loses the part
    // below zero. {700, ...} starts past the right edge, so it ends up at 1280 with width 0 and
    // not a negative one.
    Scissor in, out;
  } cases[] = {
      {{1, 1, 3, 3}, {2, 2, 6, 6}},
      {{-5, -5, 10, 10}, {0, 0, 10, 10}},
      {{600, 400, 100, 100}, {1200, 800, 80, 160}},
      {{700, 0, 10, 10}, {1280, 0, 0, 20}},
  };
  for (const Case& k : cases) {
    const Scissor s = scale_scissor_to_target(k.in);
    EXPECT_EQ(s.x, k.out.x);
    EXPECT_EQ(s.y, k.out.y);
    EXPECT_EQ(s.width, k.out.width);
    EXPECT_EQ(s.height, k.out.height);
  }
  rec::begin_frame(960, 720);  // factor 1.5
  // The near edges round down and the far edges round up, so that no partly covered pixel is lost.
  // Horizontally 1 to 2 becomes 1.5 to 3, giving x 1 and width 2; vertically 0 to 1 becomes 0 to
  // 1.5, giving height 2.
  const Scissor s = scale_scissor_to_target({1, 0, 1, 1});
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.width, 2);
  EXPECT_EQ(s.height, 2);
  // An empty target gives no usable factor, so the scissor must come back unscaled and unclipped.
  // Clipping to a size of zero would make the width 0 here.
  rec::begin_frame(0, 0);
  EXPECT_EQ(scale_scissor_to_target({3, 4, 5, 6}).width, 5);
}

TEST_F(ViewportTest, OnlyLeftAndSizeMakeUniformsDirty) {
  set_viewport({10, 20, 300, 200, 0, 1});
  g_decoded.dirty = 0;
  // Top edge and depth range change while left and size stay the same, so the uniform block can be
  // kept. The target viewport must still follow: the new top 50 becomes 100.
  set_viewport({10, 50, 300, 200, 0.2f, 0.9f});
  EXPECT_EQ(g_decoded.dirty & kDirtyUniforms, 0);
  EXPECT_EQ(g_decoded.target_viewport.y, 100.0f);
  set_viewport({11, 50, 300, 200, 0.2f, 0.9f});
  EXPECT_NE(g_decoded.dirty & kDirtyUniforms, 0);
  g_decoded.dirty = 0;
  set_scissor({0, 0, 10, 10});
  EXPECT_EQ(g_decoded.dirty, 0);
}

TEST_F(ViewportTest, PendingScaleModeAppliesTheLastRequest) {
  set_pending_scale_mode(1);
  set_pending_scale_mode(2);
  apply_pending_scale_mode();
  EXPECT_EQ(g_scale_mode, 2u);
  EXPECT_EQ(scale_scissor_to_target({1, 1, 3, 3}).width, 3);
  // Writing the mode directly shows that the earlier apply used up its request. If the 2 were
  // still pending, the next apply would put it back over this 1.
  g_scale_mode = 1;
  apply_pending_scale_mode();  // nothing pending
  EXPECT_EQ(g_scale_mode, 1u);
}

}  // namespace

namespace {

TEST(UniformTest, MembersInOrderAndNeverPastTheBlock) {
  reset_decoded_state();
  DecodedState& s = g_decoded;
  for (int i = 0; i < 16; ++i) s.projection[i] = static_cast<float>(i + 1);
  s.target_viewport.width = 1280, s.viewport.width = 640;
  s.tev_colors[2][0] = 0.25f;  // REG1 red
  ShaderConfig c = one_stage(4, 15, 15, 15);  // reads REG1 first
  ShaderInfo info = build_shader_info(c);
  // The buffer starts as 0xCC so that bytes fill_uniform does not write can be told apart from
  // zeros it does write. The rounded-up tail has to be zeroed as well, which the check on the last
  // byte covers.
  std::vector<uint8_t> block(info.uniformSize, 0xCC);
  fill_uniform(info, block.data());
  const auto f = [&](uint32_t at) {
    float v;
    std::memcpy(&v, block.data() + at, 4);
    return v;
  };
  EXPECT_EQ(f(0), 1280.0f);
  EXPECT_EQ(f(8), 640.0f);
  EXPECT_EQ(f(16), 1.0f);       // proj row 0
  // The projection starts at byte 16 and holds i + 1 at element i. Byte 48 is element 8, the start
  // of the third row, where 9 becomes -9 for the reversed depth. Element 15, in the last row,
  // keeps its sign.
  EXPECT_EQ(f(16 + 32), -9.0f);  // the depth row negated
  EXPECT_EQ(f(16 + 60), 16.0f);
  EXPECT_EQ(f(1520), 0.25f);    // tevreg1, the first loaded register
  EXPECT_EQ(block.back(), 0);   // padding zeroed

  // Decoded channel sources that disagree with the key never write past its block.
  c = one_stage(10, 15, 15, 15);
  c.tevStages[0].channel = 4;
  // The key takes both materials from the vertex, so its block has no material members, while the
  // decoded state set below says register material with lighting on. fill_uniform has to go by
  // info when it decides what to write, because the block is sized from info alone.
  c.colorChannels[0].matSrc = c.colorChannels[2].matSrc = 1;
  info = build_shader_info(c);
  s.channel_controls[0] = {0, 0, 0, 2, 1};
  s.channel_controls[2] = {0, 0, 0, 2, 1};
  block.assign(info.uniformSize, 0);
  fill_uniform(info, block.data());
}

}  // namespace

// ---- stored keys checked before they reach the generator ----

namespace validate {

std::vector<std::string> g_lines;

// The log callback is a plain function pointer and cannot carry state, so the lines go to a
// global. The message comes with its length, which bounds the view, and formatting copies the text
// so that it can be read after the callback returns.
void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  g_lines.push_back(fmt::format("{} {} {}", corvane::log_level_name(level), module,
                                std::string_view(message, length)));
}

class ValidateLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    corvane::detail::g_log_callback = &capture;
  }
  void TearDown() override { corvane::detail::g_log_callback = nullptr; }
};

// One stage sampling texture 0 through a position texgen, one indirect stage, a direct F32
// position and an indexed colour.
PipelineConfig base() {
  PipelineConfig pc;
  ShaderConfig& c = pc.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  // The colour begins at 12, after three F32 values, and is a 16-bit index of 2 bytes, which gives
  // the stride of 14. validate_config works out offsets and stride again, so editing either
  // attribute means updating these numbers as well.
  c.attrs[11] = {3, 1, 5, 12, 4, 0, 1, 0};
  c.vertexStride = 14;
  c.numTevStages = 1;
  TevStage& s = c.tevStages[0];
  s.colorA = 8, s.colorD = 10, s.channel = 4, s.texCoord = 0, s.texMap = 0;
  c.texGens[0].src = 0;
  c.numIndStages = 1;
  c.indStages[0] = {0, 1, 2, 3};
  pc.cullMode = 2;
  pc.dstAlpha = 0xFFFFFFFFu;
  pc.colorUpdate = pc.alphaUpdate = pc.depthUpdate = pc.depthCompare = 1;
  return pc;
}

TevStage& stage(PipelineConfig& pc) { return pc.shaderConfig.tevStages[0]; }

struct Case {
  const char* name;
  std::function<void(PipelineConfig&)> edit;
  const char* reason;  // part of the reason given
};

// Each edit is applied to a fresh base(), which passes by itself, so the refusal comes from that
// edit. Some values are wrong only in combination: cull mode 2 is fine until the kind becomes
// lines, and logic op 6 is refused because blend mode 2 puts it to use. The reason text names the
// field and the value found, so changed wording in validate_config means changing this table too.
const Case kHostile[] = {
    {"version", [](PipelineConfig& p) { p.version = 12; }, "header 12 1"},
    {"word 1", [](PipelineConfig& p) { p.one = 0; }, "header 13 0"},
    {"reserved bits", [](PipelineConfig& p) { p.shaderConfig.zeroBits = 1; }, "reserved"},
    {"reserved byte", [](PipelineConfig& p) { p.shaderConfig.zero = 9; }, "reserved"},
    // attributes
    {"attr type 4", [](PipelineConfig& p) { p.shaderConfig.attrs[9].type = 4; }, "attrs[9].type 4"},
    {"position count 4", [](PipelineConfig& p) { p.shaderConfig.attrs[9].compCount = 4; }, "attrs[9].compCount 4"},
    {"component type 5", [](PipelineConfig& p) { p.shaderConfig.attrs[9].compType = 5; }, "attrs[9].compType 5"},
    {"colour format 6", [](PipelineConfig& p) { p.shaderConfig.attrs[11].compType = 6; }, "attrs[11].compType 6"},
    {"frac 32", [](PipelineConfig& p) { p.shaderConfig.attrs[9].frac = 32; }, "attrs[9].frac 32"},
    {"nbt3 off the normal", [](PipelineConfig& p) { p.shaderConfig.attrs[11].nbt3 = 1; }, "attrs[11].nbt3"},
    {"offset", [](PipelineConfig& p) { p.shaderConfig.attrs[11].offset = 13; }, "attrs[11].offset 13 not 12"},
    {"stride", [](PipelineConfig& p) { p.shaderConfig.vertexStride = 16; }, "vertexStride 16 not 14"},
    {"direct with a stride", [](PipelineConfig& p) { p.shaderConfig.attrs[9].arrayStride = 4; }, "attrs[9] direct"},
    {"byte order 2", [](PipelineConfig& p) { p.shaderConfig.attrs[11].arrayLittleEndian = 2; }, "arrayLittleEndian 2"},
    {"absent attr not default", [](PipelineConfig& p) { p.shaderConfig.attrs[12].compType = 1; }, "attrs[12] absent"},
    {"attr 22 filled", [](PipelineConfig& p) { p.shaderConfig.attrs[22].type = 1; }, "attrs[22] absent"},
    // stages
    {"17 stages", [](PipelineConfig& p) { p.shaderConfig.numTevStages = 17; }, "numTevStages 17"},
    {"5 indirect stages", [](PipelineConfig& p) { p.shaderConfig.numIndStages = 5; }, "numIndStages 5"},
    {"unused stage", [](PipelineConfig& p) { p.shaderConfig.tevStages[5].colorA = 3; }, "tevStages[5] unused"},
    {"unused indirect stage", [](PipelineConfig& p) { p.shaderConfig.indStages[3].texMap = 2; }, "indStages[3] unused"},
    {"colour operand 16", [](PipelineConfig& p) { stage(p).colorB = 16; }, "invalid color arg 16"},
    {"alpha operand 8", [](PipelineConfig& p) { stage(p).alphaC = 8; }, "invalid alpha arg 8"},
    {"op 3", [](PipelineConfig& p) { stage(p).colorOp.op = 3; }, "unimplemented tev op 3"},
    {"op 16", [](PipelineConfig& p) { stage(p).alphaOp.op = 16; }, "unimplemented tev op 16"},
    {"bias 3", [](PipelineConfig& p) { stage(p).colorOp.bias = 3; }, "invalid tev bias 3"},
    {"scale 4", [](PipelineConfig& p) { stage(p).alphaOp.scale = 4; }, "invalid tev scale 4"},
    {"register 4", [](PipelineConfig& p) { stage(p).colorOp.outReg = 4; }, "invalid tev register 4"},
    {"clamp 2", [](PipelineConfig& p) { stage(p).colorOp.clamp = 2; }, "colorOp clamp byte 2"},
    {"op padding", [](PipelineConfig& p) { stage(p).alphaOp.pad[1] = 1; }, "alphaOp clamp byte 1 or padding"},
    {"compare with bias", [](PipelineConfig& p) { stage(p).colorOp = {9, 1, 0, 0, 1, {}}; }, "compare with bias 1"},
    {"kcSel 10", [](PipelineConfig& p) { stage(p).kcSel = 10; }, "invalid kcSel 10"},
    {"kcSel 32", [](PipelineConfig& p) { stage(p).kcSel = 32; }, "invalid kcSel 32"},
    {"kaSel 9", [](PipelineConfig& p) { stage(p).kaSel = 9; }, "invalid kaSel 9"},
    {"texCoord 8", [](PipelineConfig& p) { stage(p).texCoord = 8; }, "invalid texCoord 8"},
    {"texMap 254", [](PipelineConfig& p) { stage(p).texMap = 254; }, "invalid texMap 254"},
    {"texMap without texCoord", [](PipelineConfig& p) { stage(p).texCoord = 255; }, "texMap 0 without a texCoord"},
    {"channel 9", [](PipelineConfig& p) { stage(p).channel = 9; }, "unimplemented color channel"},
    {"swap table 4", [](PipelineConfig& p) { stage(p).texSwap = 4; }, "invalid swap table 0 4"},
    {"swap selector 4", [](PipelineConfig& p) { p.shaderConfig.swapTables[2].blue = 4; }, "invalid swap selector 4"},
    {"indirect stage 4", [](PipelineConfig& p) { stage(p).indStage = 4; }, "invalid indirect stage 4"},
    {"indirect format 4", [](PipelineConfig& p) { stage(p).indFormat = 4; }, "unhandled indirect format 4"},
    {"indirect alpha 4", [](PipelineConfig& p) { stage(p).indAlphaSel = 4; }, "invalid indTexAlphaSel 4"},
    {"indirect bias 8", [](PipelineConfig& p) { stage(p).indBias = 8; }, "indBias 8"},
    {"indirect matrix 16", [](PipelineConfig& p) { stage(p).indMtx = 16; }, "indMtx 16"},
    {"wrap 7", [](PipelineConfig& p) { stage(p).wrapT = 7; }, "unhandled indirect wrap 7"},
    {"utcLod 2", [](PipelineConfig& p) { stage(p).utcLod = 2; }, "utcLod 2"},
    {"stage padding", [](PipelineConfig& p) { stage(p).pad[0] = 1; }, "or padding"},
    {"indirect scale 9", [](PipelineConfig& p) { p.shaderConfig.indStages[0].scaleT = 9; }, "unhandled indirect scale 9"},
    {"indirect map 8", [](PipelineConfig& p) { p.shaderConfig.indStages[0].texMap = 8; }, "invalid indirect texCoord/texMap 8"},
    // channels, texgens, alpha compare, fog
    {"material source 2", [](PipelineConfig& p) { p.shaderConfig.colorChannels[1].matSrc = 2; }, "colorChannels[1]"},
    {"attenuation 3", [](PipelineConfig& p) { p.shaderConfig.colorChannels[2].attnFn = 3; }, "colorChannels[2]"},
    {"lighting byte 2", [](PipelineConfig& p) { p.shaderConfig.colorChannels[3].lightingEnabled = 2; }, "colorChannels[3]"},
    {"diffuse 3", [](PipelineConfig& p) { p.shaderConfig.colorChannels[0].diffFn = 3; }, "invalid diffuse function 3"},
    {"texgen type 11", [](PipelineConfig& p) { p.shaderConfig.texGens[0].type = 11; }, "unhandled texgen type 11"},
    {"texgen source 22", [](PipelineConfig& p) { p.shaderConfig.texGens[0].src = 22; }, "texGens[0] src 22"},
    {"emboss source 8", [](PipelineConfig& p) { p.shaderConfig.texGens[1].embossSrc = 8; }, "embossSrc 8"},
    {"normalize 2", [](PipelineConfig& p) { p.shaderConfig.texGens[7].normalize = 2; }, "normalize 2"},
    {"texture matrix 61", [](PipelineConfig& p) { p.shaderConfig.texGens[0].mtx = 61; }, "invalid texture matrix 61"},
    {"post matrix 124", [](PipelineConfig& p) { p.shaderConfig.texGens[0].postMtx = 124; }, "invalid post-transform matrix 124"},
    {"post matrix 63", [](PipelineConfig& p) { p.shaderConfig.texGens[4].postMtx = 63; }, "invalid post-transform matrix 63"},
    {"compare function 8", [](PipelineConfig& p) { p.shaderConfig.alphaCompare.comp1 = 8; }, "invalid alpha comp 8"},
    {"compare op 4", [](PipelineConfig& p) { p.shaderConfig.alphaCompare.op = 4; }, "invalid alpha compare op 4"},
    {"reference 256", [](PipelineConfig& p) { p.shaderConfig.alphaCompare.ref0 = 256; }, "alphaCompare refs 256 0"},
    {"fog type 8", [](PipelineConfig& p) { p.shaderConfig.fogType = 8; }, "invalid fog type 8"},
    {"fog type 16", [](PipelineConfig& p) { p.shaderConfig.fogType = 16; }, "invalid fog type 16"},
    // the fixed-function tail
    {"depth function 8", [](PipelineConfig& p) { p.depthFunc = 8; }, "depthFunc 8"},
    {"cull all", [](PipelineConfig& p) { p.cullMode = 3; }, "cullMode 3"},
    {"culled lines", [](PipelineConfig& p) { p.shaderConfig.primitiveKind = 1; }, "cullMode 2 for primitive kind 1"},
    {"blend mode 4", [](PipelineConfig& p) { p.blendMode = 4; }, "blendMode 4"},
    {"blend factor 8", [](PipelineConfig& p) { p.blendDstFactor = 8; }, "blend factors 0 8"},
    {"logic op 16", [](PipelineConfig& p) { p.logicOp = 16; }, "logicOp 16"},
    {"logic op 6 in use", [](PipelineConfig& p) { p.blendMode = 2, p.logicOp = 6; }, "logicOp 6 with blend mode 2"},
    {"constant alpha 256", [](PipelineConfig& p) { p.dstAlpha = 256; }, "dstAlpha 0x100"},
    {"bias NaN", [](PipelineConfig& p) { p.depthBias.constant = std::nanf(""); }, "not finite"},
    {"slope infinite", [](PipelineConfig& p) { p.depthBias.slope = INFINITY; }, "not finite"},
    {"clamp infinite", [](PipelineConfig& p) { p.depthBiasClamp = -INFINITY; }, "not finite"},
    {"update byte 2", [](PipelineConfig& p) { p.colorUpdate = 2; }, "update bytes 1 1 1 2"},
};

TEST(ValidateConfigTest, AcceptsWhatPopulateAndTheGeneratorsWrite) {
  EXPECT_TRUE(validate_config(PipelineConfig{}).valid);
  // The refusal test depends on this: if base() itself were refused, the edits there would prove
  // nothing about their own fields.
  EXPECT_TRUE(validate_config(base()).valid) << validate_config(base()).reason;
  reset_decoded_state();
  DecodedState& s = g_decoded;
  s.num_tev_stages = 2;
  s.num_tex_gens = 1;
  s.vtx_desc[9] = 1;
  s.vtx_desc[10] = 3;
  s.vtx_fmt[0][10] = {2, 3, 14};  // NBT3, S16
  s.vtx_desc[13] = 2;
  for (uint32_t primitive : {0x90u, 0xA8u, 0xB8u}) {
    PipelineConfig c = populate(primitive);
    const ConfigCheck check = validate_config(c);
    EXPECT_TRUE(check.valid) << primitive << ": " << check.reason;
  }
  // Stages, ops, selects, texgens, channels and tails across their ranges.
  pipetest::ConfigGen gen(77);
  for (int i = 0; i < 500; ++i) {
    const PipelineConfig c = gen.next().config;
    const ConfigCheck check = validate_config(c);
    ASSERT_TRUE(check.valid) << i << ": " << check.reason;
  }
}

TEST_F(ValidateLogTest, RefusesEachHostileFieldWithoutLogging) {
  // Clears the flags that record which guest-value warnings were already given. The loop at the
  // end can then show that checking a stored key sets none of them, whatever earlier tests in the
  // same process did.
  reset_guest_faults();
  for (const Case& k : kHostile) {
    SCOPED_TRACE(k.name);
    PipelineConfig c = base();
    k.edit(c);
    const ConfigCheck check = validate_config(c);
    EXPECT_FALSE(check.valid);
    EXPECT_NE(check.reason.find(k.reason), std::string::npos) << check.reason;
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(g_lines.empty()) << g_lines.front();
  // The guest-value warnings of live draws are still to come.
  for (const auto& reported : corvane::gx::detail::g_guest_reported) EXPECT_FALSE(reported.load());
}

TEST(ValidateConfigTest, DepthBiasSaturates) {
  // Negation turns the large positive bias into the lowest integer. 3e9 lies beyond the 32-bit
  // limit of about 2.147e9, and converting such a float to an integer is undefined in C++, so the
  // limits must apply before the cast. NaN fails every comparison and needs its own answer, 0.
  EXPECT_EQ(wgpu_depth_bias(3e9f), INT32_MIN);
  EXPECT_EQ(wgpu_depth_bias(-3e9f), INT32_MAX);
  EXPECT_EQ(wgpu_depth_bias(INFINITY), INT32_MIN);
  EXPECT_EQ(wgpu_depth_bias(std::nanf("")), 0);
}

TEST_F(ValidateLogTest, DiagnosticNamesCoordinatesNothingMakes) {
  PipelineConfig pc = base();
  ShaderConfig& c = pc.shaderConfig;
  EXPECT_TRUE(validate_config(c, 1, 1));
  EXPECT_TRUE(g_lines.empty());

  // Coordinate 1 read, one texgen: nothing makes it.
  c.tevStages[0].texCoord = 1;
  // This overload takes the mask of coordinates read and the number of texgens, and logs what it
  // finds. Mask 0b10 asks for coordinate 1, while one texgen makes only coordinate 0.
  EXPECT_FALSE(validate_config(c, 0b10, 1));
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0],
            "error corvane::gx GX: a stage reads texcoord 1, but no texgen makes it (undefined on "
            "console). Usually a TEV or indirect stage is still set from an earlier draw.\n"
            "numTexGens 1 numTevStages 1 numIndStages 1\n"
            "  tev0: texCoord 1 texMap 0 channel 4 color 8 15 15 10 alpha 7 7 7 7 | indStage 0 "
            "indMtx 0 wrap 0 0 addPrev 0\n"
            "  ind0: texCoord 0 texMap 1");

  // A texgen reading TEX2, which the vertex does not have.
  g_lines.clear();
  // Sources from 4 upwards read the vertex's texture coordinates, so 6 is TEX2. The count is now
  // 2, so coordinate 1 is made, but base() has only a position and a colour attribute, and the
  // texgen is left without input.
  c.texGens[1].src = 6;
  EXPECT_FALSE(validate_config(c, 0b10, 2));
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("GX: texgen 1 reads vertex attribute TEX2, but the vertex "
                            "descriptor does not have it"),
            std::string::npos);
  // An emboss generator is made whatever its source.
  g_lines.clear();
  c.texGens[1] = {2, 21, 60, 125, 0, 0, {}};
  EXPECT_TRUE(validate_config(c, 0b11, 2));
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(ValidateLogTest, DiagnosticWarnsOfDisabledIndirectStagesEightTimes) {
  PipelineConfig pc = base();
  ShaderConfig& c = pc.shaderConfig;
  c.tevStages[0].indMtx = 1;
  c.tevStages[0].indStage = 2;  // one indirect stage enabled
  // The draw is still accepted, so each call returns true, but the message stops after the eighth
  // so that a game doing this on every draw does not flood the log. The count is kept between
  // calls.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(validate_config(c, 1, 1));
  ASSERT_EQ(g_lines.size(), 8u);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The state
  // dump after the sentence is left out of the comparison.
  EXPECT_EQ(g_lines[0].rfind("warning corvane::gx GX: TEV stage 0 uses indirect stage 2, but only 1 "
                             "indirect stages are enabled (undefined on console, drawn without "
                             "the indirect offset).", 0),
            0u)
      << g_lines[0];
}

}  // namespace validate
