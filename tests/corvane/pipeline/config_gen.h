/*
 * Builds a complete pipeline key per call to next() from a single random engine, with later draws
 * narrowed by earlier ones. The attributes come first, because they decide which sources a texture
 * coordinate may use; the number of coordinates then limits what the indirect and TEV stages may
 * read. The output kind is drawn near the end and decides whether a normal target is possible.
 * Since the draws share one engine, adding, removing or reordering one changes the keys that
 * follow for the same seed.
 */
#pragma once
// Seeded random pipeline keys inside the ranges the generator handles: attributes laid out as
// the command processor lays them out, texgen sources naming present attributes or earlier
// non-bump coordinates, stages reading generated coordinates.

#include <cstdint>
#include <random>
#include <vector>

#include "corvane/pipeline/config.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/shader_info.h"

namespace pipetest {

using namespace corvane::gx;

struct Generated {
  PipelineConfig config;
  uint8_t output_kind;
  // Either 1 or -1, where -1 means no normal target.
  int32_t normal_target;
};

class ConfigGen {
 public:
  explicit ConfigGen(uint32_t seed) : rng_(seed) {}

  // Both ends are included and lo must not exceed hi. Callers that pass a size minus one therefore
  // have to rule out zero first, or the unsigned value wraps.
  uint32_t pick(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }
  bool coin() { return pick(0, 1) == 1; }
  // Each entry is equally likely, so repeating a value in a table raises its weight: 0 appears
  // twice among the 12 fog entries and comes up one time in six.
  template <typename T, size_t N>
  T one_of(const T (&values)[N]) { return values[pick(0, N - 1)]; }

  Generated next() {
    Generated g{};
    PipelineConfig& pc = g.config;
    pc = PipelineConfig{};
    ShaderConfig& c = pc.shaderConfig;
    const uint32_t kind = pick(0, 3);
    c.primitiveKind = kind & 3;
    static constexpr uint8_t kFog[] = {0, 0, 2, 4, 5, 6, 7, 10, 12, 13, 14, 15};
    c.fogType = one_of(kFog);
    c.fogRangeAdjust = coin();

    // Attributes in command-processor order with running offsets.
    uint8_t offset = 0;
    // Appends an attribute at the running offset, so calls must go in ascending attribute order.
    // Direct data advances by its full size, indexed data by its index bytes: three 4-byte
    // components take 12, a type 3 index takes 2.
    const auto add = [&](uint32_t a, uint8_t type, uint8_t count, uint8_t comp, bool nbt3 = false) {
      VertexAttrLayout& l = c.attrs[a];
      l.type = type;
      l.compCount = count;
      l.compType = comp;
      l.offset = offset;
      l.frac = static_cast<uint8_t>(pick(0, 15));
      l.nbt3 = nbt3;
      l.arrayLittleEndian = 0;
      l.arrayStride = 0;
      if (type == 1) {
        offset = static_cast<uint8_t>(offset + comp_type_size(a, comp) * count);
      } else {
        l.arrayStride = static_cast<uint8_t>(pick(1, 64));
        l.arrayLittleEndian = coin();
        offset = static_cast<uint8_t>(offset + (type == 2 ? 1 : 2) * (nbt3 ? 3 : 1));
      }
    };
    if (coin()) add(0, 1, 1, 0);
    for (uint32_t a = 1; a <= 8; ++a)
      if (pick(0, 5) == 0) add(a, 1, 1, 0);
    add(9, static_cast<uint8_t>(pick(1, 3)), coin() ? 3 : 2, static_cast<uint8_t>(pick(0, 4)));
    bool nbt = false;
    if (coin()) {
      const uint8_t type = static_cast<uint8_t>(pick(1, 3));
      nbt = coin();
      // Separate indices for normal, binormal and tangent are possible only when all nine
      // components are present and the data is indexed.
      add(10, type, nbt ? 9 : 3, static_cast<uint8_t>(pick(0, 4)), nbt && type != 1 && coin());
    }
    for (uint32_t a : {11u, 12u})
      if (coin()) add(a, static_cast<uint8_t>(pick(1, 3)), 1, static_cast<uint8_t>(pick(0, 5)));
    for (uint32_t a = 13; a <= 20; ++a)
      if (pick(0, 2) == 0) add(a, static_cast<uint8_t>(pick(1, 3)), coin() ? 2 : 1, static_cast<uint8_t>(pick(0, 4)));
    c.vertexStride = offset;

    for (TevSwapTable& t : c.swapTables) t = {pick(0, 3), pick(0, 3), pick(0, 3), pick(0, 3)};

    const uint32_t gens = pick(0, 8);
    for (uint32_t j = 0; j < gens; ++j) {
      TexGenConfig& t = c.texGens[j];
      std::vector<uint32_t> earlier;
      // Only coordinates before j count, so none depends on itself or on a later one. Since j is
      // at most 7, the sources made from this list end at 12 + 6 = 18, just below the separate
      // sources 19 and 20.
      for (uint32_t k = 0; k < j && k < 7; ++k)
        if (!is_bump_type(c.texGens[k].type)) earlier.push_back(k);
      // A bump coordinate needs binormal and tangent plus an earlier coordinate to offset. The
      // emptiness check also protects the size minus one in the draw below.
      if (nbt && !earlier.empty() && pick(0, 5) == 0) {
        t.type = pick(2, 9);
        t.embossSrc = static_cast<uint8_t>(earlier[pick(0, static_cast<uint32_t>(earlier.size() - 1))]);
        t.src = 0;
      } else {
        static constexpr uint32_t kTypes[] = {0, 1, 1, 10};
        t.type = one_of(kTypes);
        // These three are offered regardless of the vertex layout; the rest are added only when
        // the attribute or coordinate behind them exists.
        std::vector<uint32_t> sources = {0, 19, 20};
        if (c.attrs[10].type) sources.push_back(1);
        if (nbt) sources.insert(sources.end(), {2, 3});
        for (uint32_t k = 0; k < 8; ++k)
          if (c.attrs[13 + k].type) sources.push_back(4 + k);
        for (uint32_t k : earlier) sources.push_back(12 + k);
        t.src = sources[pick(0, static_cast<uint32_t>(sources.size() - 1))];
      }
      // Either the identity or one of twenty matrices of three rows each, so 0 to 57 here and 64
      // to 121 for the post matrix.
      t.mtx = coin() ? kIdentityMtx : 3 * pick(0, 19);
      t.postMtx = coin() ? kIdentityPostMtx : 64 + 3 * pick(0, 19);
      t.normalize = coin();
    }

    // Indirect stages read a generated coordinate. With none there must be no stages, or gens - 1
    // below would wrap around.
    c.numIndStages = gens == 0 ? 0 : pick(0, 4);
    for (uint32_t i = 0; i < c.numIndStages; ++i)
      c.indStages[i] = {pick(0, gens - 1), pick(0, 7), pick(0, 8), pick(0, 8)};

    c.numTevStages = pick(1, 16);
    for (uint32_t n = 0; n < c.numTevStages; ++n) {
      TevStage& s = c.tevStages[n];
      s.colorA = pick(0, 15), s.colorB = pick(0, 15), s.colorC = pick(0, 15), s.colorD = pick(0, 15);
      s.alphaA = pick(0, 7), s.alphaB = pick(0, 7), s.alphaC = pick(0, 7), s.alphaD = pick(0, 7);
      for (TevOp* op : {&s.colorOp, &s.alphaOp}) {
        static constexpr uint32_t kOps[] = {0, 0, 0, 1, 8, 9, 10, 11, 12, 13, 14, 15};
        op->op = one_of(kOps);
        // Bias and scale are drawn only for operations 0 and 1; the compare operations from 8 up
        // keep both at 0.
        op->bias = op->op <= 1 ? pick(0, 2) : 0;
        op->scale = op->op <= 1 ? pick(0, 3) : 0;
        op->outReg = pick(0, 3);
        op->clamp = coin();
      }
      static constexpr uint32_t kKc[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 19, 20, 23, 24, 27, 28, 31};
      static constexpr uint32_t kKa[] = {0, 1, 4, 7, 16, 17, 18, 19, 20, 23, 24, 27, 28, 31};
      s.kcSel = one_of(kKc);
      s.kaSel = one_of(kKa);
      // Without this draw the stage keeps the coordinate and map of a default key, which is also
      // the outcome when nothing is generated.
      if (gens > 0 && coin()) {
        s.texCoord = pick(0, gens - 1);
        s.texMap = pick(0, 7);
      }
      static constexpr uint32_t kChannels[] = {4, 5, 6, 7, 8, 255};
      s.channel = one_of(kChannels);
      s.rasSwap = pick(0, 3), s.texSwap = pick(0, 3);
      if (pick(0, 2) == 0) {
        s.indStage = pick(0, 3);
        s.indFormat = pick(0, 3);
        s.indBias = pick(0, 7);
        s.indAlphaSel = pick(0, 3);
        static constexpr uint32_t kMtx[] = {0, 1, 2, 3, 5, 6, 7, 9, 10, 11};
        s.indMtx = one_of(kMtx);
        s.wrapS = pick(0, 6), s.wrapT = pick(0, 6);
        s.addPrev = coin();
      }
    }
    for (ColorChannelConfig& ch : c.colorChannels) {
      ch.matSrc = pick(0, 1);
      ch.lightingEnabled = coin();
      // The remaining fields keep their defaults on an unlit channel.
      if (ch.lightingEnabled) {
        ch.ambSrc = pick(0, 1);
        ch.diffFn = pick(0, 2);
        ch.attnFn = pick(0, 2);
      }
    }
    if (coin()) c.alphaCompare = {pick(0, 7), pick(0, 255), pick(0, 3), pick(0, 7), pick(0, 255)};

    pc.depthFunc = pick(0, 7);
    // Culling is varied for kind 0 only; the other primitive kinds get 0.
    pc.cullMode = kind == 0 ? pick(0, 2) : 0;
    pc.blendMode = pick(0, 3);
    pc.blendSrcFactor = pick(0, 7);
    pc.blendDstFactor = pick(0, 7);
    static constexpr uint32_t kLogic[] = {0, 3, 5};
    pc.logicOp = one_of(kLogic);
    pc.dstAlpha = coin() ? 0xFFFFFFFFu : pick(0, 255);
    // The cast comes before the subtraction because pick() is unsigned and 0 - 4 would wrap. The
    // results run from -4 to 4 and from -2 to 2.
    pc.depthBias = {static_cast<float>(pick(0, 8)) - 4.0f, static_cast<float>(pick(0, 4)) - 2.0f};
    pc.depthCompare = coin(), pc.depthUpdate = coin(), pc.alphaUpdate = coin(), pc.colorUpdate = coin();
    g.output_kind = static_cast<uint8_t>(pick(0, 2));
    // Output kind 2 gets no normal target, since Dawn refuses dual-source blending with a second
    // colour target; for the other kinds it is an even chance.
    g.normal_target = g.output_kind != 2 && coin() ? 1 : -1;
    return g;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace pipetest
