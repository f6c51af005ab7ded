// Every generated module compiles on the real device (lavapipe, validation on,
// DualSourceBlending): a hand-picked table over the generator's paths, then seeded random keys.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/pipeline/shader_info.h"
#include "tests/corvane/pipeline/config_gen.h"
#include "tests/corvane/pipeline/gpu_test_util.h"

namespace {

using namespace corvane::gx;

// A triangle key: direct F32 xyz position, COLOR0 from the vertex, one stage.
probe::Probe base() {
  probe::Probe p;
  ShaderConfig& c = p.config.shaderConfig;
  // The leading values are type, component count, component type and byte offset. The offsets run
  // on without gaps: three floats end at 12, nine floats at 48, a 4-byte colour at 52 and two
  // floats at 60, which is the stride.
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[10] = {1, 9, 4, 12, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 48, 0, 0, 0, 0};
  c.attrs[13] = {1, 2, 4, 52, 0, 0, 0, 0};
  c.vertexStride = 60;
  c.numTevStages = 1;
  c.tevStages[0].colorD = 10;
  c.tevStages[0].alphaD = 5;
  c.tevStages[0].channel = 4;
  c.colorChannels[0].matSrc = 1;
  c.colorChannels[2].matSrc = 1;
  c.texGens[0].src = 4;  // TEX0
  c.texGens[1].src = 0;  // position, 3x4
  c.texGens[1].type = 0;
  p.config.colorUpdate = p.config.alphaUpdate = p.config.depthUpdate = 1;
  p.config.dstAlpha = 0xFFFFFFFFu;
  return p;
}

struct Case {
  std::string name;
  // Applied to a fresh base(), so an edit states only what differs from that key.
  std::function<void(probe::Probe&)> edit;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto add = [&](std::string name, std::function<void(probe::Probe&)> edit) {
    out.push_back({std::move(name), std::move(edit)});
  };
  add("plain", [](probe::Probe&) {});
  add("colour operands 0-15, bias, scale", [](probe::Probe& p) {
    ShaderConfig& c = p.config.shaderConfig;
    c.numTevStages = 16;
    for (uint32_t n = 0; n < 16; ++n) {
      TevStage& s = c.tevStages[n];
      // Each operand slot sees all 16 values across the stages, shifted so that the four differ
      // within a stage: stage 10 gets 10, 15, 4 and 13.
      s.colorA = n, s.colorB = (n + 5) % 16, s.colorC = (n + 10) % 16, s.colorD = (n + 3) % 16;
      s.texCoord = n % 2, s.texMap = n % 3;
      s.channel = n % 2 ? 5 : 4;
      // The remainders by 2 and 3 form all six of their pairs within the first six stages.
      s.colorOp = {n % 2, n % 3, n % 4, (n * 3) % 4, static_cast<uint8_t>(n % 2)};
      s.kcSel = 12 + n % 4;
    }
  });
  add("alpha operands 0-7", [](probe::Probe& p) {
    ShaderConfig& c = p.config.shaderConfig;
    c.numTevStages = 8;
    for (uint32_t n = 0; n < 8; ++n) {
      TevStage& s = c.tevStages[n];
      // The same shifting over eight values: stage 7 gets 7, 2, 4 and 0.
      s.alphaA = n, s.alphaB = (n + 3) % 8, s.alphaC = (n + 5) % 8, s.alphaD = (n + 1) % 8;
      s.texCoord = 0, s.texMap = 1;
      s.channel = 4;
      s.kaSel = 16 + n;
      s.alphaOp = {n % 2, n % 3, n % 4, n % 4, static_cast<uint8_t>(n % 2)};
    }
  });
  // The loop value is captured by copy, here and in the loops below, because the edits run after
  // cases() has returned.
  for (uint32_t op : {8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
    add("compare op " + std::to_string(op), [op](probe::Probe& p) {
      TevStage& s = p.config.shaderConfig.tevStages[0];
      s.colorA = 2, s.colorB = 10, s.colorC = 12, s.colorD = 0;
      s.alphaA = 1, s.alphaB = 5, s.alphaC = 6, s.alphaD = 0;
      s.colorOp.op = op;
      s.alphaOp.op = op;
      s.alphaOp.clamp = 0;
    });
  add("konst selects", [](probe::Probe& p) {
    ShaderConfig& c = p.config.shaderConfig;
    // Each list has 16 entries, one per stage, so a single module covers all of them.
    const uint32_t kc[] = {0, 1, 4, 7, 12, 13, 14, 15, 16, 19, 20, 23, 24, 27, 28, 31};
    const uint32_t ka[] = {0, 1, 4, 7, 16, 17, 18, 19, 20, 23, 24, 27, 28, 29, 30, 31};
    c.numTevStages = 16;
    for (uint32_t n = 0; n < 16; ++n) {
      TevStage& s = c.tevStages[n];
      s.colorA = 14, s.alphaA = 6, s.kcSel = kc[n], s.kaSel = ka[n];
    }
  });
  add("swaps", [](probe::Probe& p) {
    ShaderConfig& c = p.config.shaderConfig;
    // One table reverses the channels and the other uses channel 1 twice, so a swap that is not a
    // permutation is covered too.
    c.swapTables[1] = {3, 2, 1, 0};
    c.swapTables[2] = {1, 1, 0, 2};
    c.numTevStages = 4;
    for (uint32_t n = 0; n < 4; ++n) {
      TevStage& s = c.tevStages[n];
      s.colorA = 8, s.colorB = 9, s.colorC = 10, s.colorD = 11, s.alphaA = 4, s.alphaD = 5;
      // The two selectors run in opposite directions: stage 0 pairs table 0 with table 3, and
      // stage 3 pairs 3 with 0.
      s.texCoord = 0, s.texMap = 0, s.channel = 4, s.rasSwap = n, s.texSwap = 3 - n;
    }
  });
  for (uint32_t ch : {4u, 5u, 6u, 7u, 8u, 255u})
    add("channel " + std::to_string(ch), [ch](probe::Probe& p) {
      ShaderConfig& c = p.config.shaderConfig;
      TevStage& s = c.tevStages[0];
      s.channel = ch;
      s.colorA = 10, s.colorB = 11, s.alphaA = 5;
      // Spreads the indirect settings over the channel cases: channel 5 gives alpha select 3 with
      // format 1, and 255 gives 1 with 3.
      s.indStage = 0, s.indAlphaSel = 1 + ch % 3, s.indFormat = ch % 4;
      c.numIndStages = 1;
      c.indStages[0] = {1, 2, 0, 0};
      c.colorChannels[1].matSrc = 1;
    });
  for (uint32_t type : {0u, 1u, 2u, 5u, 9u, 10u})
    add("texgen type " + std::to_string(type), [type](probe::Probe& p) {
      ShaderConfig& c = p.config.shaderConfig;
      // Types 2, 5 and 9 are bump types, which build on another coordinate. Generator 2 names
      // coordinate 0, which is generated earlier and is not a bump itself.
      c.texGens[2].type = type;
      c.texGens[2].src = type == 10 ? 19 : 1;
      c.texGens[2].embossSrc = 0;
      c.texGens[2].normalize = 1;
      c.texGens[2].mtx = 30;
      // 64 + 57 is 64 + 3 * 19, the highest post matrix ConfigGen picks as well.
      c.texGens[2].postMtx = 64 + 57;
      c.tevStages[0].colorA = 8, c.tevStages[0].texCoord = 2, c.tevStages[0].texMap = 4;
    });
  for (uint32_t src = 0; src <= 20; ++src)
    add("texgen source " + std::to_string(src), [src](probe::Probe& p) {
      ShaderConfig& c = p.config.shaderConfig;
      // The extra attributes follow the base vertex: one byte each at 60 and 61, then a 2-byte
      // coordinate at 62, which brings the stride to 64.
      c.attrs[0] = {1, 1, 0, 60, 0, 0, 0, 0};
      c.attrs[4] = {1, 1, 0, 61, 0, 0, 0, 0};
      c.attrs[14] = {1, 1, 3, 62, 0, 4, 0, 0};
      c.vertexStride = 64;
      c.texGens[3].src = src;
      c.texGens[3].type = src % 2;
      // Three rows per matrix, giving 0 to 57; source 20 wraps back to 0.
      c.texGens[3].mtx = 3 * (src % 20);
      c.tevStages[0].colorA = 8, c.tevStages[0].texCoord = 3, c.tevStages[0].texMap = 0;
    });
  for (uint32_t diff = 0; diff <= 2; ++diff)
    for (uint32_t attn = 0; attn <= 2; ++attn)
      add("lit diffuse " + std::to_string(diff) + " attenuation " + std::to_string(attn),
          [diff, attn](probe::Probe& p) {
            ShaderConfig& c = p.config.shaderConfig;
            c.colorChannels[0] = {diff % 2, attn % 2, diff, attn, 1, {}};
            // Mirrors channel 0, so one case exercises two different functions: diffuse 0 with
            // attenuation 2 here becomes 2 with 0.
            c.colorChannels[2] = {1, 0, 2 - diff, 2 - attn, static_cast<uint8_t>(attn != 1), {}};
          });
  for (uint8_t fog : {2, 4, 5, 6, 7, 10, 12, 13, 14, 15})
    for (uint8_t range : {0, 1})
      add("fog " + std::to_string(fog) + (range ? " range" : ""), [fog, range](probe::Probe& p) {
        p.config.shaderConfig.fogType = fog;
        p.config.shaderConfig.fogRangeAdjust = range;
      });
  for (uint32_t mtx : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 9u, 10u, 11u})
    add("indirect matrix " + std::to_string(mtx), [mtx](probe::Probe& p) {
      ShaderConfig& c = p.config.shaderConfig;
      c.numIndStages = 2;
      c.indStages[0] = {1, 3, 2, 8};
      c.indStages[1] = {0, 2, 8, 0};
      c.numTevStages = 3;
      // The stages alternate between the two indirect stages, and wrap, bias and format shift with
      // both the matrix and the stage. For matrix 11, stage 2 gets format 1, bias 5, wrapS 6 and
      // wrapT 1. Only this last stage adds the previous result, so it has others before it.
      for (uint32_t n = 0; n < 3; ++n) {
        TevStage& s = c.tevStages[n];
        s.colorA = 8, s.texCoord = n % 2, s.texMap = n;
        s.indStage = n % 2, s.indMtx = mtx, s.indFormat = (mtx + n) % 4, s.indBias = (mtx + n) % 8;
        s.wrapS = (mtx + n) % 7, s.wrapT = (mtx + 2 * n) % 7, s.addPrev = n == 2;
        s.channel = 7, s.indAlphaSel = n + 1;
        s.alphaA = 5;
      }
    });
  // Each attribute type x component type x count, positions, normals, colours and coordinates
  // together.
  for (uint8_t type = 1; type <= 3; ++type)
    for (uint8_t comp = 0; comp <= 4; ++comp)
      for (uint8_t more = 0; more <= 1; ++more)
        add(fmt::format("attributes type {} comp {} count {}", type, comp, more),
            [type, comp, more](probe::Probe& p) {
              ShaderConfig& c = p.config.shaderConfig;
              uint8_t offset = 0;
              // Places attributes back to back, so the calls below must stay in vertex order.
              const auto put = [&](uint32_t a, uint8_t count, uint8_t ct, bool nbt3 = false) {
                c.attrs[a] = {type, count, ct, offset, static_cast<uint8_t>(type == 1 ? 0 : 24), 2,
                              static_cast<uint8_t>(a % 2), static_cast<uint8_t>(nbt3)};
                // Direct data takes component size times count. Indexed data takes one byte for
                // type 2 or two for type 3, tripled when normal, binormal and tangent have
                // separate indices: type 3 then takes 6 bytes.
                offset = static_cast<uint8_t>(
                    offset + (type == 1 ? comp_type_size(a, ct) * count : (type == 2 ? 1 : 2) * (nbt3 ? 3 : 1)));
              };
              put(9, more ? 3 : 2, comp);
              put(10, more ? 9 : 3, comp, more && type != 1);
              put(11, 1, static_cast<uint8_t>(comp));
              // One type ahead of the first colour, so that colour type 5 is reached although the
              // loop ends at 4.
              put(12, 1, static_cast<uint8_t>(comp + 1));
              for (uint32_t t = 13; t <= 20; ++t) put(t, more ? 2 : 1, comp);
              c.vertexStride = offset;
              c.numTevStages = 8;
              for (uint32_t n = 0; n < 8; ++n) {
                TevStage& s = c.tevStages[n];
                s.colorA = 8, s.colorB = 10, s.texCoord = n, s.texMap = n, s.channel = 4 + n % 2;
                c.texGens[n].src = 4 + n;
                c.texGens[n].type = n == 7 ? 2 : n % 2;  // one bump coordinate reads the NBT slices
                c.texGens[n].embossSrc = 0;
              }
              // Must come after the loop, which gives each generator a coordinate attribute as its
              // source; these two are redirected to sources 2 and 3.
              c.texGens[6].src = 2, c.texGens[5].src = 3;
              c.colorChannels[1].matSrc = 1;
              c.colorChannels[3].matSrc = 1;
            });
  for (uint32_t kind = 1; kind <= 3; ++kind)
    add("primitive kind " + std::to_string(kind), [kind](probe::Probe& p) {
      ShaderConfig& c = p.config.shaderConfig;
      c.primitiveKind = kind & 3;
      c.attrs[0] = {1, 1, 0, 60, 0, 0, 0, 0};
      c.vertexStride = 61;
      c.tevStages[0].colorA = 8, c.tevStages[0].texCoord = 1, c.tevStages[0].texMap = 0;
      p.config.cullMode = 0;
    });
  // Five cases: kind 2 is paired only with -1, since dual-source output leaves no room for a
  // second colour target. DawnsRejectionIsReported covers the refused pair.
  for (uint8_t kind = 0; kind <= 2; ++kind)
    for (int32_t target : {-1, 1})
      if (kind != 2 || target == -1)
        add(fmt::format("output kind {} normal target {}", kind, target), [kind, target](probe::Probe& p) {
          p.output_kind = kind;
          p.normal_target = target;
          p.config.blendMode = 1;
          p.config.blendSrcFactor = 4, p.config.blendDstFactor = 5;
          p.config.shaderConfig.alphaCompare = {4, 128, 1, 1, 0};
          p.config.shaderConfig.colorChannels[0].lightingEnabled = kind == 1;
        });
  add("no normal with a normal target", [](probe::Probe& p) {
    // A default layout removes the attribute, so the shader has to fill the normal target without
    // a vertex normal.
    p.config.shaderConfig.attrs[10] = VertexAttrLayout{};
    p.normal_target = 1;
  });
  // Covered only here, because ConfigGen picks at least one stage.
  add("no stages", [](probe::Probe& p) { p.config.shaderConfig.numTevStages = 0; });
  return out;
}

// Each case starts from its own base(), so edits do not pile up, and EXPECT lets one run name all
// the failing cases.
TEST(CompileTest, HandPickedConfigurations) {
  for (const Case& k : cases()) {
    probe::Probe p = base();
    k.edit(p);
    EXPECT_TRUE(pipetest::compiles(p)) << k.name;
  }
}

TEST(CompileTest, SeededRandomConfigurations) {
  // The fixed seed makes the index in a failure message enough to find the key again in the same
  // build. The standard leaves the distribution's algorithm open, so another standard library may
  // give other keys.
  pipetest::ConfigGen gen(14);
  for (int i = 0; i < 500; ++i) {
    const pipetest::Generated g = gen.next();
    probe::Probe p;
    p.config = g.config;
    p.output_kind = g.output_kind;
    p.normal_target = g.normal_target;
    ASSERT_TRUE(pipetest::compiles(p)) << "random configuration " << i;
  }
}

TEST(CompileTest, LabelsFollowKindAndTarget) {
  const ShaderConfig c = base().config.shaderConfig;
  using corvane::gfx::gx::shader_id;
  EXPECT_NE(shader_id(c, 0, -1), shader_id(c, 2, -1));
  EXPECT_NE(shader_id(c, 0, -1), shader_id(c, 0, 1));
  EXPECT_EQ(shader_id(c, 1, 1), shader_id(c, 1, 1));
}

}  // namespace

namespace {

TEST(CompileTest, DawnsRejectionIsReported) {
  // Dual-source factors with a second colour target: Dawn refuses the pipeline.
  probe::Probe p = base();
  p.output_kind = 2;
  p.normal_target = 1;
  p.config.blendMode = 1;
  p.config.blendSrcFactor = 4;
  ASSERT_NE(pipetest::device(), nullptr);
  probe::Compiled c = probe::compile(*pipetest::device(), p);
  // Released before the checks, so a pipeline that was built against expectation does not leak.
  if (c.pipeline) wgpuRenderPipelineRelease(c.pipeline);
  EXPECT_FALSE(c.ok);
  EXPECT_FALSE(c.message.empty());
  // The reported message has to fit on one line.
  EXPECT_EQ(c.message.find('\n'), std::string::npos);
}

}  // namespace
