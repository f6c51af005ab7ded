#include "corvane/pipeline/config.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/shader_info.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gx"};

WGPUStringView view(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }


}  // namespace

DepthBias select_depth_bias(uint32_t cull_mode) {
  const float* b = g_decoded.depth_bias;
  return cull_mode == 1 ? DepthBias{b[2], b[3]} : DepthBias{b[0], b[1]};
}

namespace {

const PipelineConfig kFreshConfig{};

// The decoded stage keeps the key's field order; its three runs of 32-bit fields are copied
// whole, the bytes between them field by field (the decoded padding is not zero).
static_assert(offsetof(TevStageState, color_a) == offsetof(TevStage, colorA));
static_assert(offsetof(TevStageState, color_dest) == offsetof(TevStage, colorOp) + offsetof(TevOp, outReg));
static_assert(offsetof(TevStageState, alpha_op) == offsetof(TevStage, alphaOp));
static_assert(offsetof(TevStageState, alpha_dest) == offsetof(TevStage, alphaOp) + offsetof(TevOp, outReg));
static_assert(offsetof(TevStageState, konst_color_sel) == offsetof(TevStage, kcSel));
static_assert(offsetof(TevStageState, ind_t_wrap) == offsetof(TevStage, wrapT));
constexpr size_t kColorRun = offsetof(TevStage, colorOp) + offsetof(TevOp, clamp);  // colorA..outReg
constexpr size_t kAlphaRun = offsetof(TevOp, clamp);                               // alphaOp op..outReg
constexpr size_t kSelectRun = offsetof(TevStage, utcLod) - offsetof(TevStage, kcSel);  // kcSel..wrapT

// Writes every byte of the stage, padding included.
void copy_stage(TevStage& t, const TevStageState& d) {
  const auto word = [](uint8_t lo, uint8_t hi) { return static_cast<uint32_t>(lo | hi << 8); };
  std::memcpy(&t.colorA, &d.color_a, kColorRun);
  const uint32_t color_clamp = word(d.color_clamp, 0);
  std::memcpy(&t.colorOp.clamp, &color_clamp, 4);
  std::memcpy(&t.alphaOp.op, &d.alpha_op, kAlphaRun);
  const uint32_t alpha_clamp = word(d.alpha_clamp, 0);
  std::memcpy(&t.alphaOp.clamp, &alpha_clamp, 4);
  std::memcpy(&t.kcSel, &d.konst_color_sel, kSelectRun);
  const uint32_t lod = word(d.ind_use_lod, d.ind_add_prev);
  std::memcpy(&t.utcLod, &lod, 4);
}
static_assert(offsetof(TevOp, pad) + sizeof(TevOp::pad) == sizeof(TevOp));
static_assert(offsetof(TevStage, pad) + sizeof(TevStage::pad) == sizeof(TevStage));

// Bytes [begin, end) of the record as a set of 64-byte stripes.
constexpr uint64_t stripes(size_t begin, size_t end) {
  return begin >= end ? 0
                      : (~uint64_t{0} << (begin / 64)) & (~uint64_t{0} >> (63 - (end - 1) / 64));
}
constexpr size_t kShader = offsetof(PipelineConfig, shaderConfig);
constexpr size_t kStages = kShader + offsetof(ShaderConfig, tevStages);
constexpr size_t kTexGens = kShader + offsetof(ShaderConfig, texGens);
constexpr size_t kAlphaCompare = kShader + offsetof(ShaderConfig, alphaCompare);
constexpr size_t kIndStages = kShader + offsetof(ShaderConfig, indStages);
// Always written: the head (counts, attributes, swap tables), the stage count and channels,
// the indirect stage count and the tail.
constexpr size_t kNumTevStages = kShader + offsetof(ShaderConfig, numTevStages);
constexpr size_t kNumIndStages = kShader + offsetof(ShaderConfig, numIndStages);
constexpr uint64_t kAlwaysWritten = stripes(0, kStages) | stripes(kNumTevStages, kTexGens) |
                                    stripes(kNumIndStages, sizeof(PipelineConfig));

// comp_cnt_count and comp_type_size for the values the registers hold; anything else takes
// the helpers' reporting path.
uint32_t attr_count(uint32_t a, uint32_t count) {
  if (a <= 8 || a == 11 || a == 12) return 1;
  if (a == 9 && count <= 1) return 2 + count;
  if (a == 10 && count <= 2) return count == 0 ? 3 : 9;
  if (a >= 13 && count <= 1) return 1 + count;
  return comp_cnt_count(a, count);
}

uint32_t attr_size(uint32_t a, uint32_t type) {
  if (a <= 8) return 1;
  if (a == 11 || a == 12) return type <= 5 ? (type % 3) + 2 : comp_type_size(a, type);
  return type <= 4 ? 1u << (type >> 1) : comp_type_size(a, type);
}

}  // namespace

uint64_t populate_pipeline_config(PipelineConfig& config, uint32_t primitive,
                                  uint32_t vertex_format) {
  const DecodedState& s = g_decoded;
  const ShaderConfig& fresh = kFreshConfig.shaderConfig;
  ShaderConfig& sc = config.shaderConfig;
  config.version = kPipelineConfigVersion;
  config.one = 1;

  uint8_t offset = 0;
  const VertexAttrFormat* formats = s.vtx_fmt[vertex_format & 7];
  for (uint32_t a = 0; a <= 20; ++a) {
    const uint32_t t = s.vtx_desc[a];
    if (t == 0) {
      sc.attrs[a] = VertexAttrLayout{};
      continue;
    }
    if (t > 3) Log.fatal("populate_pipeline_config: Invalid vertex type {}", t);
    const VertexAttrFormat& f = formats[a];
    const uint32_t count = attr_count(a, f.count);
    const bool nbt3 = a == 10 && f.count == 2;
    VertexAttrLayout l;
    l.type = static_cast<uint8_t>(t);
    l.compCount = static_cast<uint8_t>(count);
    l.compType = static_cast<uint8_t>(f.type);
    l.offset = offset;
    l.frac = f.frac;
    l.nbt3 = nbt3;
    if (t == 1) {
      l.arrayStride = 0;
      l.arrayLittleEndian = 0;
      offset = static_cast<uint8_t>(offset + attr_size(a, f.type) * count);
    } else {
      l.arrayStride = s.arrays[a].stride;
      l.arrayLittleEndian = s.arrays[a].little_endian ? 1 : 0;
      offset = static_cast<uint8_t>(offset + (t == 2 ? 1 : 2) * (nbt3 ? 3 : 1));
    }
    sc.attrs[a] = l;
  }
  for (uint32_t a = 21; a < std::size(sc.attrs); ++a) sc.attrs[a] = VertexAttrLayout{};

  const uint32_t kind = primitive == 0xA8 ? 1 : primitive == 0xB0 ? 2 : primitive == 0xB8 ? 3 : 0;
  sc.fogType = static_cast<uint8_t>(s.fog.type);
  sc.vertexStride = offset;
  sc.primitiveKind = kind & 3;
  sc.fogRangeAdjust = s.fog.range_enable & 1;
  sc.zeroBits = 0;
  sc.zero = 0;

  for (uint32_t i = 0; i < 4; ++i) {
    const SwapTable& t = s.swap_tables[i];
    sc.swapTables[i] = {t.r, t.g, t.b, t.a};
  }
  const uint32_t stages = std::min<uint32_t>(s.num_tev_stages, 16);
  for (uint32_t i = 0; i < stages; ++i) copy_stage(sc.tevStages[i], s.tev_stages[i]);
  // Whole entries at a time: a copy of variable length becomes a slow string move.
  for (uint32_t i = stages; i < 16; ++i) sc.tevStages[i] = fresh.tevStages[i];
  sc.numTevStages = stages;

  for (uint32_t i = 0; i < 4; ++i) {
    const ChannelControl& d = s.channel_controls[i];
    sc.colorChannels[i] = d.lighting ? ColorChannelConfig{d.material_source, d.ambient_source,
                                                          d.diffuse_function, d.attenuation, 1, {}}
                                     : ColorChannelConfig{d.material_source, 0, 0, 2, 0, {}};
  }
  const uint32_t gens = std::min<uint32_t>(s.num_tex_gens, 8);
  for (uint32_t i = 0; i < gens; ++i) {
    const TexGen& d = s.tex_gens[i];
    sc.texGens[i] = {d.type, d.source, d.matrix, d.post_matrix, d.normalize, d.emboss_source, {}};
  }
  for (uint32_t i = gens; i < 8; ++i) sc.texGens[i] = fresh.texGens[i];

  const bool alpha_compare = s.alpha_op0 != 7 || s.alpha_op1 != 7;
  sc.alphaCompare = alpha_compare ? AlphaCompareConfig{s.alpha_op0, s.alpha_ref0, s.alpha_logic,
                                                       s.alpha_op1, s.alpha_ref1}
                                  : AlphaCompareConfig{};
  uint32_t ind = s.num_ind_stages;
  if (ind > 4) {
    guest_fault(GuestFault::NumIndStages, "numIndStages {} above 4", ind);
    ind = 4;
  }
  for (uint32_t i = 0; i < ind; ++i) {
    const IndirectStage& d = s.ind_stages[i];
    sc.indStages[i] = {d.tex_coord, d.tex_map, d.s_scale, d.t_scale};
  }
  for (uint32_t i = ind; i < 4; ++i) sc.indStages[i] = IndStageConfig{};
  sc.numIndStages = ind;

  config.cullMode = kind == 0 ? s.cull_mode : 0;
  config.depthBias = select_depth_bias(config.cullMode);
  config.depthBiasClamp = std::bit_cast<float>(s.depth_bias_clamp);
  uint32_t src = s.blend_src, dst = s.blend_dst;
  if (s.pixel_format == 1) {
    config.alphaUpdate = s.alpha_update;
    config.dstAlpha = s.alpha_update ? static_cast<uint32_t>(s.dst_alpha) : 0xFFFFFFFFu;
  } else {
    config.alphaUpdate = 0;
    config.dstAlpha = 0xFFFFFFFFu;
    const auto no_dst_alpha = [](uint32_t f) { return f == 6 ? 1u : f == 7 ? 0u : f; };
    src = no_dst_alpha(src);
    dst = no_dst_alpha(dst);
  }
  config.depthFunc = s.depth_func;
  config.blendMode = s.blend_mode;
  config.blendSrcFactor = src;
  config.blendDstFactor = dst;
  config.logicOp = s.logic_op;
  config.depthCompare = s.depth_test;
  config.depthUpdate = s.depth_write;
  config.colorUpdate = s.color_update;

  return kAlwaysWritten | stripes(kStages, kStages + stages * sizeof(TevStage)) |
         stripes(kTexGens, kTexGens + gens * sizeof(TexGenConfig)) |
         (alpha_compare ? stripes(kAlphaCompare, kAlphaCompare + sizeof(AlphaCompareConfig)) : 0) |
         stripes(kIndStages, kIndStages + ind * sizeof(IndStageConfig));
}

namespace {

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool zero_bytes(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Component counts populate can write for attribute `a`.
bool comp_count_allowed(uint32_t a, uint32_t n) {
  if (a <= 8 || a == 11 || a == 12) return n == 1;
  if (a == 9) return n == 2 || n == 3;
  if (a == 10) return n == 3 || n == 9;
  return n == 1 || n == 2;
}

std::string attrs_fault(const ShaderConfig& c) {
  static constexpr VertexAttrLayout kAbsent{};
  uint8_t offset = 0;
  for (uint32_t a = 0; a < 26; ++a) {
    const VertexAttrLayout& l = c.attrs[a];
    if (a > 20 || l.type == 0) {
      if (!same_bytes(l, kAbsent)) return fmt::format("attrs[{}] absent but not default", a);
      continue;
    }
    if (l.type > 3) return fmt::format("attrs[{}].type {}", a, l.type);
    if (!comp_count_allowed(a, l.compCount))
      return fmt::format("attrs[{}].compCount {}", a, l.compCount);
    const uint32_t max_type = a <= 8 ? 7 : a == 11 || a == 12 ? 5 : 4;
    if (l.compType > max_type) return fmt::format("attrs[{}].compType {}", a, l.compType);
    if (l.frac > 31) return fmt::format("attrs[{}].frac {}", a, l.frac);
    if (l.nbt3 > 1 || (l.nbt3 && (a != 10 || l.compCount != 9)))
      return fmt::format("attrs[{}].nbt3 {}", a, l.nbt3);
    if (l.offset != offset) return fmt::format("attrs[{}].offset {} not {}", a, l.offset, offset);
    if (l.type == 1) {
      if (l.arrayStride != 0 || l.arrayLittleEndian != 0)
        return fmt::format("attrs[{}] direct with an array stride or byte order", a);
      offset = static_cast<uint8_t>(offset + comp_type_size(a, l.compType) * l.compCount);
    } else {
      if (l.arrayLittleEndian > 1)
        return fmt::format("attrs[{}].arrayLittleEndian {}", a, l.arrayLittleEndian);
      offset = static_cast<uint8_t>(offset + (l.type == 2 ? 1 : 2) * (l.nbt3 ? 3 : 1));
    }
  }
  if (c.vertexStride != offset)
    return fmt::format("vertexStride {} not {}", c.vertexStride, offset);
  return {};
}

std::string op_fault(const TevOp& op, uint32_t n, const char* which) {
  if (op.clamp > 1 || !zero_bytes(op.pad, sizeof op.pad))
    return fmt::format("tevStages[{}].{} clamp byte {} or padding", n, which, op.clamp);
  if (op.op >= 8 && (op.bias != 0 || op.scale != 0))
    return fmt::format("tevStages[{}].{} compare with bias {} scale {}", n, which, op.bias,
                       op.scale);
  return {};
}

std::string stages_fault(const ShaderConfig& c) {
  if (c.numTevStages > 16) return fmt::format("numTevStages {}", c.numTevStages);
  if (c.numIndStages > 4) return fmt::format("numIndStages {}", c.numIndStages);
  static constexpr TevStage kStage{};
  for (uint32_t n = 0; n < 16; ++n) {
    const TevStage& s = c.tevStages[n];
    if (n >= c.numTevStages) {
      if (!same_bytes(s, kStage)) return fmt::format("tevStages[{}] unused but not default", n);
      continue;
    }
    for (const std::string& f : {op_fault(s.colorOp, n, "colorOp"), op_fault(s.alphaOp, n, "alphaOp")})
      if (!f.empty()) return f;
    if (s.indBias > 7) return fmt::format("tevStages[{}].indBias {}", n, s.indBias);
    if (s.indMtx > 15) return fmt::format("tevStages[{}].indMtx {}", n, s.indMtx);
    if (s.utcLod > 1 || s.addPrev > 1 || !zero_bytes(s.pad, sizeof s.pad))
      return fmt::format("tevStages[{}] utcLod {} addPrev {} or padding", n, s.utcLod, s.addPrev);
  }
  static constexpr IndStageConfig kInd{};
  for (uint32_t i = c.numIndStages; i < 4; ++i)
    if (!same_bytes(c.indStages[i], kInd))
      return fmt::format("indStages[{}] unused but not zero", i);
  return {};
}

std::string channels_fault(const ShaderConfig& c) {
  for (uint32_t i = 0; i < 4; ++i) {
    const ColorChannelConfig& ch = c.colorChannels[i];
    if (ch.matSrc > 1 || ch.ambSrc > 1 || ch.attnFn > 2 || ch.lightingEnabled > 1 ||
        !zero_bytes(ch.pad, sizeof ch.pad))
      return fmt::format("colorChannels[{}] {} {} {} {} {}", i, ch.matSrc, ch.ambSrc, ch.diffFn,
                         ch.attnFn, ch.lightingEnabled);
  }
  for (uint32_t j = 0; j < 8; ++j) {
    const TexGenConfig& g = c.texGens[j];
    if (g.src > kNoTexGenSource || g.normalize > 1 || g.embossSrc > 7 ||
        !zero_bytes(g.pad, sizeof g.pad))
      return fmt::format("texGens[{}] src {} normalize {} embossSrc {} or padding", j, g.src,
                         g.normalize, g.embossSrc);
  }
  const AlphaCompareConfig& ac = c.alphaCompare;
  if (ac.ref0 > 255 || ac.ref1 > 255)
    return fmt::format("alphaCompare refs {} {}", ac.ref0, ac.ref1);
  return {};
}

std::string tail_fault(const PipelineConfig& pc) {
  const uint32_t kind = pc.shaderConfig.primitiveKind;
  if (pc.depthFunc > 7) return fmt::format("depthFunc {}", pc.depthFunc);
  if (pc.cullMode > 2 || (kind != 0 && pc.cullMode != 0))
    return fmt::format("cullMode {} for primitive kind {}", pc.cullMode, kind);
  if (pc.blendMode > 3) return fmt::format("blendMode {}", pc.blendMode);
  if (pc.blendSrcFactor > 7 || pc.blendDstFactor > 7)
    return fmt::format("blend factors {} {}", pc.blendSrcFactor, pc.blendDstFactor);
  if (pc.logicOp > 15 ||
      (pc.blendMode == 2 && pc.logicOp != 0 && pc.logicOp != 3 && pc.logicOp != 5))
    return fmt::format("logicOp {} with blend mode {}", pc.logicOp, pc.blendMode);
  if (pc.dstAlpha != 0xFFFFFFFFu && pc.dstAlpha > 255)
    return fmt::format("dstAlpha {:#x}", pc.dstAlpha);
  if (!std::isfinite(pc.depthBias.constant) || !std::isfinite(pc.depthBias.slope) ||
      !std::isfinite(pc.depthBiasClamp))
    return "depth bias not finite";
  if (pc.depthCompare > 1 || pc.depthUpdate > 1 || pc.alphaUpdate > 1 || pc.colorUpdate > 1)
    return fmt::format("update bytes {} {} {} {}", pc.depthCompare, pc.depthUpdate,
                       pc.alphaUpdate, pc.colorUpdate);
  return {};
}

}  // namespace

ConfigCheck validate_config(const PipelineConfig& pc) {
  const ShaderConfig& c = pc.shaderConfig;
  std::string reason;
  if (pc.version != kPipelineConfigVersion || pc.one != 1)
    reason = fmt::format("header {} {}", pc.version, pc.one);
  else if (c.zeroBits != 0 || c.zero != 0)
    reason = "reserved bits of bytes 2-3 set";
  if (reason.empty()) reason = attrs_fault(c);
  if (reason.empty()) reason = stages_fault(c);
  if (reason.empty()) reason = channels_fault(c);
  if (reason.empty()) reason = first_guest_fault(c);
  if (reason.empty()) reason = tail_fault(pc);
  return {reason.empty(), std::move(reason)};
}

namespace {

std::string config_dump(const ShaderConfig& c, uint32_t num_tex_gens) {
  const uint32_t stages = std::min<uint32_t>(c.numTevStages, 16);
  const uint32_t inds = std::min<uint32_t>(c.numIndStages, 4);
  std::string out = fmt::format("numTexGens {} numTevStages {} numIndStages {}", num_tex_gens,
                                c.numTevStages, c.numIndStages);
  auto it = std::back_inserter(out);
  for (uint32_t n = 0; n < stages; ++n) {
    const TevStage& s = c.tevStages[n];
    fmt::format_to(it,
                   "\n  tev{}: texCoord {} texMap {} channel {} color {} {} {} {} alpha {} {} {} "
                   "{} | indStage {} indMtx {} wrap {} {} addPrev {}",
                   n, s.texCoord, s.texMap, s.channel, s.colorA, s.colorB, s.colorC, s.colorD,
                   s.alphaA, s.alphaB, s.alphaC, s.alphaD, s.indStage, s.indMtx, s.wrapS, s.wrapT,
                   s.addPrev);
  }
  for (uint32_t i = 0; i < inds; ++i)
    fmt::format_to(it, "\n  ind{}: texCoord {} texMap {}", i, c.indStages[i].texCoord,
                   c.indStages[i].texMap);
  return out;
}

std::atomic<uint32_t> g_indirect_warnings{0};

}  // namespace

bool validate_config(const ShaderConfig& c, uint32_t tex_coords_used, uint32_t num_tex_gens) {
  bool ok = true;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(tex_coords_used & (1u << i))) continue;
    const TexGenConfig& g = c.texGens[i];
    if (!is_bump_type(g.type) && g.src == kNoTexGenSource) {
      Log.error(
          "GX: a stage reads texcoord {}, but no texgen makes it (undefined on console). Usually "
          "a TEV or indirect stage is still set from an earlier draw.\n{}",
          i, config_dump(c, num_tex_gens));
      ok = false;
    } else if (g.src >= 4 && g.src <= 11 && c.attrs[g.src + 9].type == 0) {
      Log.error(
          "GX: texgen {} reads vertex attribute TEX{}, but the vertex descriptor does not have it "
          "(undefined on console). Usually the texgen or the TEV stage is still set from an "
          "earlier draw.\n{}",
          i, g.src - 4, config_dump(c, num_tex_gens));
      ok = false;
    }
  }
  const uint32_t stages = std::min<uint32_t>(c.numTevStages, 16);
  for (uint32_t n = 0; n < stages; ++n) {
    const TevStage& s = c.tevStages[n];
    if (s.indMtx == 0 || s.indStage < c.numIndStages || s.texMap == 255) continue;
    if (g_indirect_warnings.fetch_add(1) >= 8) continue;
    Log.warn(
        "GX: TEV stage {} uses indirect stage {}, but only {} indirect stages are enabled "
        "(undefined on console, drawn without the indirect offset). Usually the TEV stage is "
        "still set from an earlier draw.\n{}",
        n, s.indStage, c.numIndStages, config_dump(c, num_tex_gens));
  }
  return ok;
}

WGPUCompareFunction to_wgpu_compare(uint32_t func) {
  static constexpr WGPUCompareFunction kCompare[8] = {
      WGPUCompareFunction_Never,        WGPUCompareFunction_Greater,
      WGPUCompareFunction_Equal,        WGPUCompareFunction_GreaterEqual,
      WGPUCompareFunction_Less,         WGPUCompareFunction_NotEqual,
      WGPUCompareFunction_LessEqual,    WGPUCompareFunction_Always};
  if (func >= 8) {
    guest_fault(GuestFault::DepthFunc, "invalid depth fn {}", func);
    return WGPUCompareFunction_Always;
  }
  return kCompare[func];
}

WGPUBlendFactor to_wgpu_blend_factor(uint32_t factor, BlendSide side) {
  const bool src = side == BlendSide::Source;
  switch (factor) {
    case 0: return WGPUBlendFactor_Zero;
    case 1: return WGPUBlendFactor_One;
    case 2: return src ? WGPUBlendFactor_Dst : WGPUBlendFactor_Src;
    case 3: return src ? WGPUBlendFactor_OneMinusDst : WGPUBlendFactor_OneMinusSrc;
    case 4: return WGPUBlendFactor_SrcAlpha;
    case 5: return WGPUBlendFactor_OneMinusSrcAlpha;
    case 6: return WGPUBlendFactor_DstAlpha;
    case 7: return WGPUBlendFactor_OneMinusDstAlpha;
    default:
      guest_fault(GuestFault::BlendFactor, "invalid blend factor {}", factor);
      return src ? WGPUBlendFactor_One : WGPUBlendFactor_Zero;
  }
}

WGPUBlendState to_wgpu_blend_state(uint32_t mode, uint32_t src, uint32_t dst, uint32_t logic_op,
                                   uint32_t dst_alpha, bool dual_source) {
  WGPUBlendComponent c{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  switch (mode) {
    case 0: break;
    case 1:
      c.srcFactor = to_wgpu_blend_factor(src, BlendSide::Source);
      c.dstFactor = to_wgpu_blend_factor(dst, BlendSide::Destination);
      break;
    case 2:
      if (logic_op == 0) {
        c.srcFactor = WGPUBlendFactor_Zero;
      } else if (logic_op == 5) {
        c.srcFactor = WGPUBlendFactor_Zero;
        c.dstFactor = WGPUBlendFactor_One;
      } else if (logic_op != 3) {
        guest_fault(GuestFault::LogicOp, "unsupported logic op {}", logic_op);
      }
      break;
    case 3: c = {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One}; break;
    default: guest_fault(GuestFault::BlendMode, "unsupported blend mode {}", mode); break;
  }
  if (dual_source) {
    for (WGPUBlendFactor* f : {&c.srcFactor, &c.dstFactor}) {
      if (*f == WGPUBlendFactor_SrcAlpha) *f = WGPUBlendFactor_Src1Alpha;
      else if (*f == WGPUBlendFactor_OneMinusSrcAlpha) *f = WGPUBlendFactor_OneMinusSrc1Alpha;
    }
  }
  WGPUBlendState state{c, c};
  if (dst_alpha != 0xFFFFFFFFu)
    state.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  return state;
}

WGPUColorWriteMask to_wgpu_write_mask(bool color, bool alpha) {
  if (color && alpha) return WGPUColorWriteMask_All;
  if (color) return WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  return alpha ? WGPUColorWriteMask_Alpha : WGPUColorWriteMask_None;
}

WGPUPrimitiveState to_wgpu_primitive_state(uint32_t cull_mode) {
  WGPUPrimitiveState p{};
  p.topology = WGPUPrimitiveTopology_TriangleList;
  p.stripIndexFormat = WGPUIndexFormat_Undefined;
  p.frontFace = WGPUFrontFace_CW;
  static constexpr WGPUCullMode kCull[3] = {WGPUCullMode_None, WGPUCullMode_Front,
                                            WGPUCullMode_Back};
  if (cull_mode >= 3) {
    // Cull-all draws are skipped by the draw path; a pipeline for one culls nothing.
    guest_fault(GuestFault::CullMode, "unsupported cull mode {}", cull_mode);
    p.cullMode = WGPUCullMode_None;
  } else {
    p.cullMode = kCull[cull_mode];
  }
  p.unclippedDepth = false;
  return p;
}

int32_t wgpu_depth_bias(float constant) {
  const float n = -constant;
  const float r = n < 0.0f ? std::floor(n) : std::ceil(n);
  if (std::isnan(r)) return 0;
  // Saturates: the conversion of a float outside int32's range is undefined.
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

WGPURenderPipeline create_render_pipeline(const PipelineConfig& config,
                                          const gfx::RenderTargetLayout& layout,
                                          PipelineVariant variant,
                                          const WGPUVertexBufferLayout* buffers,
                                          size_t buffer_count, WGPUShaderModule module,
                                          std::string_view label) {
  WGPURenderPipelineDescriptor d{};
  d.label = view(label);
  d.layout = pipeline_layout();
  d.vertex.module = module;
  d.vertex.entryPoint = view("vs_main");
  d.vertex.bufferCount = buffer_count;
  d.vertex.buffers = buffers;
  d.primitive = to_wgpu_primitive_state(config.cullMode);

  const bool depth_writes = config.depthUpdate && variant.depthWrite;
  WGPUDepthStencilState depth{};
  if (layout.depth_format != 0) {
    depth.format = static_cast<WGPUTextureFormat>(layout.depth_format);
    depth.depthWriteEnabled = depth_writes ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare =
        config.depthCompare == 1 ? to_wgpu_compare(config.depthFunc) : WGPUCompareFunction_Always;
    depth.stencilFront = depth.stencilBack = {WGPUCompareFunction_Undefined,
                                              WGPUStencilOperation_Undefined,
                                              WGPUStencilOperation_Undefined,
                                              WGPUStencilOperation_Undefined};
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFFu;
    depth.depthBias = wgpu_depth_bias(config.depthBias.constant);
    depth.depthBiasSlopeScale = -config.depthBias.slope;
    depth.depthBiasClamp = gpu::g_has_core_features ? config.depthBiasClamp : 0.0f;
    d.depthStencil = &depth;
  }
  d.multisample.count = layout.sample_count == 0 ? 1 : layout.sample_count;
  d.multisample.mask = 0xFFFFFFFFu;

  const WGPUBlendState blend =
      to_wgpu_blend_state(config.blendMode, config.blendSrcFactor, config.blendDstFactor,
                          config.logicOp, config.dstAlpha, variant.outputKind == 2);
  WGPUColorTargetState targets[8]{};
  const uint32_t count = std::min<uint32_t>(layout.color_count, 8);
  for (uint32_t i = 0; i < count; ++i) {
    targets[i].format = static_cast<WGPUTextureFormat>(layout.colors[i].format);
    targets[i].writeMask = depth_writes && layout.colors[i].kind == 1 ? WGPUColorWriteMask_All
                                                                      : WGPUColorWriteMask_None;
  }
  if (count > 0) {
    targets[0].blend = &blend;
    targets[0].writeMask = to_wgpu_write_mask(variant.colorWrite, variant.alphaWrite);
  }
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = view("fs_main");
  fragment.targetCount = count;
  fragment.targets = targets;
  d.fragment = &fragment;

  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(gpu::g_device, &d);
  if (module) wgpuShaderModuleRelease(module);
  return pipeline;
}

}  // namespace corvane::gx
