/*
 * Works out which resources a shader configuration uses and writes the uniform block that goes
 * with it. Undefined guest values are replaced first; the cleaned configuration is then scanned
 * into bit masks, and the masks give the block's byte size. fill_uniform later walks the same
 * masks over g_decoded and packs the members one after another, and build_uniform pushes the
 * result. The size sums and the writes describe one layout, so a member added, dropped or moved in
 * one must change in the other.
 */
#include "corvane/pipeline/shader_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gx"};

// Selectors from 12 (color) or 16 (alpha) up read a konst register, numbered by their low two
// bits; the gap below them is invalid.
bool valid_kc_sel(uint32_t s) { return s <= 7 || (s >= 12 && s <= 31); }
bool valid_ka_sel(uint32_t s) { return s <= 7 || (s >= 16 && s <= 31); }

template <typename Fault>
void sanitize_op(TevOp& op, const Fault& guest_fault) {
  if ((op.op >= 2 && op.op <= 7) || op.op > 15) {
    guest_fault(GuestFault::TevOp, "unimplemented tev op {}", op.op);
    op.op = 0;
  }
  if (op.bias > 2) {
    guest_fault(GuestFault::TevBias, "invalid tev bias {}", op.bias);
    op.bias = 0;
  }
  if (op.scale > 3) {
    guest_fault(GuestFault::TevScale, "invalid tev scale {}", op.scale);
    op.scale = 0;
  }
  if (op.outReg > 3) {
    guest_fault(GuestFault::TevReg, "invalid tev register {}", op.outReg);
    op.outReg = 0;
  }
  op.clamp = op.clamp != 0;
}

// 255 stands for "none selected" and passes unreported; with a limit of 8 the result is 0 to 7 or
// 255.
template <typename Fault>
void sanitize_index(uint32_t& v, uint32_t limit, const char* what, const Fault& guest_fault) {
  if (v >= limit && v != 255) {
    guest_fault(GuestFault::TexIndex, "invalid {} {}", what, v);
    v = 255;
  }
}

// Replaces every value the hardware leaves undefined; `guest_fault` sees each one.
template <typename Fault>
void apply_guest_rules(ShaderConfig& c, const Fault& guest_fault) {
  // Both counts are capped before the loops below use them to index the stage arrays.
  if (c.numTevStages > 16) {
    guest_fault(GuestFault::NumTevStages, "numTevStages {} above 16", c.numTevStages);
    c.numTevStages = 16;
  }
  if (c.numIndStages > 4) {
    guest_fault(GuestFault::NumIndStages, "numIndStages {} above 4", c.numIndStages);
    c.numIndStages = 4;
  }
  for (TevSwapTable& t : c.swapTables) {
    for (uint32_t* sel : {&t.red, &t.green, &t.blue, &t.alpha}) {
      if (*sel > 3) {
        guest_fault(GuestFault::TevReg, "invalid swap selector {}", *sel);
        *sel = 0;
      }
    }
  }
  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    TevStage& s = c.tevStages[n];
    for (uint32_t* a : {&s.colorA, &s.colorB, &s.colorC, &s.colorD}) {
      if (*a > 15) {
        guest_fault(GuestFault::ColorArg, "invalid color arg {}", *a);
        *a = 15;
      }
    }
    for (uint32_t* a : {&s.alphaA, &s.alphaB, &s.alphaC, &s.alphaD}) {
      if (*a > 7) {
        guest_fault(GuestFault::AlphaArg, "invalid alpha arg {}", *a);
        *a = 7;
      }
    }
    sanitize_op(s.colorOp, guest_fault);
    sanitize_op(s.alphaOp, guest_fault);
    if (!valid_kc_sel(s.kcSel)) {
      guest_fault(GuestFault::KcSel, "invalid kcSel {}", s.kcSel);
      s.kcSel = 0;
    }
    if (!valid_ka_sel(s.kaSel)) {
      guest_fault(GuestFault::KaSel, "invalid kaSel {}", s.kaSel);
      s.kaSel = 0;
    }
    sanitize_index(s.texCoord, 8, "texCoord", guest_fault);
    sanitize_index(s.texMap, 8, "texMap", guest_fault);
    // use_texture shifts by texCoord whenever a map is set, and a shift by 255 is undefined, so
    // the map is dropped as well.
    if (s.texCoord == 255 && s.texMap != 255) {
      guest_fault(GuestFault::TexIndex, "texMap {} without a texCoord", s.texMap);
      s.texMap = 255;
    }
    // Channels 7 and 8 pass, as they draw on the indirect stage. The replacement 6 marks neither a
    // color channel nor an indirect stage as used.
    if (s.channel > 8 && s.channel != 255) {
      guest_fault(GuestFault::Channel, "unimplemented color channel {}", GXChannelID{s.channel});
      s.channel = 6;
    }
    if (s.rasSwap > 3 || s.texSwap > 3) {
      guest_fault(GuestFault::TevReg, "invalid swap table {} {}", s.rasSwap, s.texSwap);
      s.rasSwap &= 3;
      s.texSwap &= 3;
    }
    if (s.indStage > 3) {
      guest_fault(GuestFault::IndStage, "invalid indirect stage {}", s.indStage);
      s.indStage = 0;
    }
    if (s.indFormat > 3) {
      guest_fault(GuestFault::IndFormat, "unhandled indirect format {}", s.indFormat);
      s.indFormat = 0;
    }
    if (s.indAlphaSel > 3) {
      guest_fault(GuestFault::IndFormat, "invalid indTexAlphaSel {} for stage {}", s.indAlphaSel,
                  n);
      s.indAlphaSel = 0;
    }
    // Masked without a report, as is embossSrc below, so first_guest_fault does not mention
    // either.
    s.indBias &= 7;
    for (uint32_t* w : {&s.wrapS, &s.wrapT}) {
      if (*w > 6) {
        guest_fault(GuestFault::IndWrap, "unhandled indirect wrap {}", *w);
        *w = 0;
      }
    }
    s.addPrev = s.addPrev != 0;
  }
  for (uint32_t i = 0; i < c.numIndStages; ++i) {
    IndStageConfig& s = c.indStages[i];
    for (uint32_t* v : {&s.scaleT, &s.scaleS}) {
      if (*v > 8) {
        guest_fault(GuestFault::IndScale, "unhandled indirect scale {}", *v);
        *v = 8;
      }
    }
    // There is no "none" value here: 255 also becomes 0, which keeps the later shifts by these
    // fields in range.
    for (uint32_t* v : {&s.texCoord, &s.texMap}) {
      if (*v > 7) {
        guest_fault(GuestFault::TexIndex, "invalid indirect texCoord/texMap {}", *v);
        *v = 0;
      }
    }
  }
  for (ColorChannelConfig& ch : c.colorChannels) {
    if (ch.diffFn > 2) {
      guest_fault(GuestFault::DiffFn, "invalid diffuse function {}", ch.diffFn);
      ch.diffFn = 2;
    }
  }
  for (TexGenConfig& g : c.texGens) {
    if (g.type > 10) {
      guest_fault(GuestFault::TexGenType, "unhandled texgen type {}", g.type);
      g.type = 1;
    }
    if (g.mtx > 59 && g.mtx != kIdentityMtx) {
      guest_fault(GuestFault::TexMtx, "invalid texture matrix {}", g.mtx);
      g.mtx = kIdentityMtx;
    }
    // The accepted range 64 to 123 yields bits 0 to 19 of postMtxUsed, as (123 - 64) / 3 is 19.
    if ((g.postMtx < 64 || g.postMtx > 123) && g.postMtx != kIdentityPostMtx) {
      guest_fault(GuestFault::PostMtx, "invalid post-transform matrix {}", g.postMtx);
      g.postMtx = kIdentityPostMtx;
    }
    g.embossSrc &= 7;
  }
  if (c.fogType == 1 || c.fogType == 3 || c.fogType == 8 || c.fogType == 9 ||
      c.fogType == 11 || c.fogType > 15) {
    guest_fault(GuestFault::FogType, "invalid fog type {}", c.fogType);
    c.fogType = 0;
  }
  AlphaCompareConfig& ac = c.alphaCompare;
  for (uint32_t* f : {&ac.comp0, &ac.comp1}) {
    if (*f > 7) {
      guest_fault(GuestFault::AlphaComp, "invalid alpha comp {}", *f);
      *f = 7;
    }
  }
  if (ac.op > 3) {
    guest_fault(GuestFault::AlphaCompareOp, "invalid alpha compare op {}", ac.op);
    ac.op = 0;
  }
}

// Logs each kind once.
struct LogFault {
  template <typename... Args>
  void operator()(GuestFault kind, fmt::format_string<Args...> format, Args&&... args) const {
    corvane::gx::guest_fault(kind, format, std::forward<Args>(args)...);
  }
};

// Keeps the text of the first value replaced.
struct FirstFault {
  std::string& text;
  template <typename... Args>
  void operator()(GuestFault, fmt::format_string<Args...> format, Args&&... args) const {
    if (text.empty()) text = fmt::format(format, std::forward<Args>(args)...);
  }
};

}  // namespace

ShaderConfig sanitize_shader_config(const ShaderConfig& in) {
  ShaderConfig c = in;
  apply_guest_rules(c, LogFault{});
  return c;
}

// Runs the same rules on a scratch copy; an empty result means that no rule reported a value.
std::string first_guest_fault(const ShaderConfig& in) {
  ShaderConfig c = in;
  std::string text;
  apply_guest_rules(c, FirstFault{text});
  return text;
}


// Tells whether coordinate j can be generated from its source. Sources 4 to 11 need vertex
// attributes 13 to 20; sources 12 to 18 are coordinates 0 to 6 and must come before j and not be
// bump mapped. Source 14 is coordinate 2, so it can serve coordinate 3 but not coordinate 2
// itself.
bool texgen_source_usable(const ShaderConfig& c, uint32_t j) {
  const TexGenConfig& g = c.texGens[j];
  if (is_bump_type(g.type)) return g.embossSrc < j && !is_bump_type(c.texGens[g.embossSrc].type);
  if (g.src <= 3 || g.src == 19 || g.src == 20) return true;
  if (g.src <= 11) return c.attrs[g.src + 9].type != 0;
  if (g.src <= 18) return g.src - 12 < j && !is_bump_type(c.texGens[g.src - 12].type);
  return false;
}

ShaderInfo build_shader_info(const ShaderConfig& config) {
  return build_sanitized_shader_info(sanitize_shader_config(config));
}

// Expects a sanitized configuration: its fields serve as shift counts and array indices with no
// further checks.
ShaderInfo build_sanitized_shader_info(const ShaderConfig& c) {
  ShaderInfo info{};
  const uint32_t kind = c.primitiveKind;
  info.flags = static_cast<uint8_t>(kind << 2);
  // The fixed part is 16 bytes of viewport sizes, 64 of projection and 30 matrices of 48 bytes,
  // 1520 in all; lines and points add 16 for their width, aspect, offset and mask.
  uint32_t size = kind != 0 ? 1536 : 1520;

  for (uint32_t a = 0; a <= 20; ++a) {
    const uint8_t t = c.attrs[a].type;
    if (t == 2 || t == 3 || (a < 9 && t == 1)) info.attrsPresent |= 1u << a;
  }

  // A register needs its uniform value if it is read before being marked written, so the stages
  // must be walked in order. If stage 0 writes register 1 and stage 1 reads it, that read loads
  // nothing.
  const auto use_register = [&](uint32_t reg) {
    if (!(info.tevRegsWritten & (1u << reg))) info.tevRegsLoaded |= 1u << reg;
  };
  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const TevStage& s = c.tevStages[n];
    const auto use_texture = [&] {
      if (s.texMap == 255) return;
      info.texCoordsUsed |= 1u << s.texCoord;
      info.texMapsUsed |= 1u << s.texMap;
    };
    const auto use_channel = [&] {
      if (s.channel < 6) info.colorChannelsUsed |= 1u << channel_index(s.channel);
    };
    for (uint32_t a : {s.colorA, s.colorB, s.colorC, s.colorD}) {
      // Color arguments 0 to 7 come in pairs per register, so 2 and 3 both name register 1. For
      // konst, a kcSel of 13 marks konst color 1.
      if (a <= 7) use_register(a / 2);
      else if (a == 8 || a == 9) use_texture();
      else if (a == 10 || a == 11) use_channel();
      else if (a == 14 && s.kcSel >= 12) info.kcolorsUsed |= 1u << (s.kcSel & 3);
    }
    info.tevRegsWritten |= 1u << s.colorOp.outReg;
    for (uint32_t a : {s.alphaA, s.alphaB, s.alphaC, s.alphaD}) {
      if (a <= 3) use_register(a);
      else if (a == 4) use_texture();
      else if (a == 5) use_channel();
      else if (a == 6 && s.kaSel >= 16) info.kcolorsUsed |= 1u << (s.kaSel & 3);
    }
    // A register first written by an alpha output is loaded too, because the alpha result does not
    // supply its color part.
    if (!(info.tevRegsWritten & (1u << s.alphaOp.outReg))) {
      info.tevRegsLoaded |= 1u << s.alphaOp.outReg;
      info.tevRegsWritten |= 1u << s.alphaOp.outReg;
    }
  }

  bool lighting = false;
  for (uint32_t n = 0; n < c.numTevStages; ++n) {
    const TevStage& s = c.tevStages[n];
    const uint32_t m = s.indMtx;
    // Every indirect stage's coordinate counts as used, whatever its indirect stage.
    if (m != 0 || s.wrapS != 0 || s.wrapT != 0 || s.addPrev) {
      // Wrapping alone marks the coordinate but not the map. The tests against 255 keep the shifts
      // in range.
      if (s.texCoord != 255) info.texCoordsUsed |= 1u << s.texCoord;
      if (s.texMap != 255 && (m != 0 || s.addPrev)) info.texMapsUsed |= 1u << s.texMap;
    }
    // A stage naming an indirect stage beyond the configured count uses none of its resources.
    if (s.indStage >= c.numIndStages) continue;
    if (m != 0 || s.channel == 7 || s.channel == 8) {
      const IndStageConfig& ind = c.indStages[s.indStage];
      info.indStagesUsed |= 1u << s.indStage;
      info.texMapsUsed |= 1u << ind.texMap;
      info.indTexMapsUsed |= 1u << ind.texMap;
      info.texCoordsUsed |= 1u << ind.texCoord;
      // Values 1 to 3, 5 to 7 and 9 to 11 all select matrices 0 to 2: 2, 6 and 10 each mark bit 1.
      // Values 4 and 8 mark no matrix.
      if (m >= 1 && m <= 3) info.indMtxUsed |= 1u << (m - 1);
      if (m >= 5 && m <= 7) info.indMtxUsed |= 1u << (m - 5);
      if (m >= 9 && m <= 11) info.indMtxUsed |= 1u << (m - 9);
    }
  }

  // Coordinates taken 7 down to 0, so a source marked used is visited after its user.
  for (uint32_t j = 8; j-- > 0;) {
    if (!(info.texCoordsUsed & (1u << j))) continue;
    const TexGenConfig& g = c.texGens[j];
    const bool usable = texgen_source_usable(c, j);
    // Bump mapping needs the lights even when no color channel is lit.
    if (is_bump_type(g.type)) {
      lighting = true;
      if (usable) info.texCoordsUsed |= 1u << g.embossSrc;
    } else if (g.src == 19 || g.src == 20) {
      // This can add a color channel, so the channel sizes must be summed after this loop.
      info.colorChannelsUsed |= 1u << (g.src - 19);
    } else if (g.src >= 12 && g.src <= 18 && usable) {
      info.texCoordsUsed |= 1u << (g.src - 12);
    }
  }

  size += 16 * popcount(info.tevRegsLoaded);
  const auto lit = [&](uint32_t record) { return c.colorChannels[record].lightingEnabled != 0; };
  // Channel n is described by records n and n + 2; lighting in either one brings in the light
  // block.
  for (uint32_t n = 0; n < 2; ++n)
    if ((info.colorChannelsUsed & (1u << n)) && (lit(n) || lit(n + 2))) lighting = true;
  if (lighting) {
    info.flags |= kShaderInfoLighting;
    // Eight lights of 80 bytes make 640, and four light masks of 4 bytes make 16.
    size += 656;
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!(info.colorChannelsUsed & (1u << n))) continue;
    for (uint32_t record : {n, n + 2}) {
      const ColorChannelConfig& ch = c.colorChannels[record];
      // The ambient color counts just for lit records, the material color for unlit ones too;
      // fill_uniform repeats both tests on the decoded state.
      if (ch.lightingEnabled && ch.ambSrc == 0) size += 16;
      if (ch.matSrc == 0) size += 16;
    }
  }
  size += 16 * popcount(info.kcolorsUsed);
  for (uint32_t j = 0; j < 8; ++j) {
    const uint32_t post = c.texGens[j].postMtx;
    if ((info.texCoordsUsed & (1u << j)) && post != kIdentityPostMtx)
      info.postMtxUsed |= 1u << ((post - 64) / 3);
  }
  // One used matrix brings in the whole array, 20 matrices of 48 bytes.
  if (info.postMtxUsed) size += 960;
  if (c.fogType != 0) {
    info.flags |= kShaderInfoFog;
    // Fog color 16, three parameters and the centre 16, twelve range floats 48.
    size += 80;
  }
  // Eight texture coordinate scales of 16 bytes, present whether used or not.
  size += 128;
  // Three indirect matrices of 32 bytes each.
  if (info.indMtxUsed) size += 96;
  size += 16 * popcount(info.texMapsUsed);
  size = gfx::align_uniform(size);
  if (size > kMaxUniformSize)
    Log.fatal("Uniform size exceeds maximum: {} > {}", size, kMaxUniformSize);
  info.uniformSize = size;
  return info;
}

namespace {

// Appends members; never past the block's size, whatever the decoded state says.
struct Writer {
  uint8_t* out;
  uint32_t limit;
  uint32_t at = 0;
  void bytes(const void* p, uint32_t n) {
    // As `at` never passes `limit`, the length of the closing memset in fill_uniform cannot wrap
    // below zero.
    const uint32_t fit = at >= limit ? 0 : std::min(n, limit - at);
    std::memcpy(out + at, p, fit);
    at += fit;
  }
  void f(float v) { bytes(&v, 4); }
  void u(uint32_t v) { bytes(&v, 4); }
  void vec4(const float* v) { bytes(v, 16); }
};

float offset_factor(uint32_t v) {
  static constexpr float kFactors[8] = {0.0f, 1.0f / 16, 1.0f / 8, 1.0f / 4,
                                        1.0f / 2, 1.0f, 0.0f, 0.0f};
  return kFactors[v & 7];
}

// Bit i: texture coordinate i has its line (or point) offset enabled.
uint32_t offset_mask(const DecodedState& s, bool points) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const TexCoordScale& t = s.tex_scales[i];
    if (points ? t.point_offset : t.line_offset) mask |= 1u << i;
  }
  return mask;
}

}  // namespace

// `out` must have room for info.uniformSize bytes, and `info` must describe the current decoded
// state, because the channel tests below read g_decoded rather than the configuration.
void fill_uniform(const ShaderInfo& info, uint8_t* out) {
  const DecodedState& s = g_decoded;
  Writer w{out, info.uniformSize};
  w.f(s.target_viewport.width);
  w.f(s.target_viewport.height);
  w.f(s.viewport.width);
  w.f(s.viewport.height);
  const uint32_t kind = primitive_kind(info);
  if (kind != 0) {
    const bool points = kind == 3;
    // Widths are held in sixths of a pixel: 12 becomes 2.0.
    w.f(static_cast<float>(points ? s.point_size : s.line_width) / 6.0f);
    w.f(points || !s.line_aspect ? 1.0f : 0.5f);
    w.f(offset_factor(points ? s.point_tex_offset : s.line_tex_offset));
    w.u(offset_mask(s, points));
  }
  // Elements 8 to 11, the third group of four, are negated for the shader; g_decoded keeps its own
  // sign.
  for (int i = 0; i < 16; ++i) w.f(i >= 8 && i < 12 ? -s.projection[i] : s.projection[i]);
  // Position and normal matrices share a struct in the state but form separate runs in the block,
  // with the texture matrices between them.
  for (uint32_t k = 0; k < 10; ++k) w.bytes(s.pos_matrices[k].position, 48);
  for (uint32_t k = 0; k < 10; ++k) w.bytes(s.tex_matrices[k], 48);
  for (uint32_t k = 0; k < 10; ++k) w.bytes(s.pos_matrices[k].normal, 48);
  // Loaded registers are packed without gaps: with bits 1 and 3 set, register 3 directly follows
  // register 1.
  for (uint32_t r = 0; r < 4; ++r)
    if (info.tevRegsLoaded & (1u << r)) w.vec4(s.tev_colors[r]);
  if (has_lighting(info)) {
    static_assert(sizeof(Light) == 80);
    w.bytes(s.lights, sizeof s.lights);
    for (uint32_t record = 0; record < 4; ++record) w.u(s.channel_colors[record].light_mask);
  }
  for (uint32_t n = 0; n < 2; ++n) {
    if (!(info.colorChannelsUsed & (1u << n))) continue;
    for (uint32_t record : {n, n + 2}) {
      const ChannelControl& ch = s.channel_controls[record];
      if (ch.lighting && ch.ambient_source == 0) w.vec4(s.channel_colors[record].ambient);
      if (ch.material_source == 0) w.vec4(s.channel_colors[record].material);
    }
  }
  for (uint32_t k = 0; k < 4; ++k)
    if (info.kcolorsUsed & (1u << k)) w.vec4(s.konst_colors[k]);
  if (info.postMtxUsed) w.bytes(s.post_matrices, sizeof s.post_matrices);
  if (has_fog(info)) {
    const float color[4] = {s.fog.color[0], s.fog.color[1], s.fog.color[2], 1.0f};
    w.vec4(color);
    w.f(s.fog.a);
    w.f(s.fog.b);
    w.f(s.fog.c);
    const float centre = static_cast<float>(s.fog.range_center);
    // Turns the range centre from logical pixels into a -1 to 1 position, then adds the target
    // viewport's offset. Centre 320 in a 640 wide viewport at x 0 gives 0. The lower bound of 1
    // avoids dividing by a zero width.
    w.f(2.0f * (centre - s.viewport.x) / std::max(1.0f, s.viewport.width) - 1.0f +
        2.0f * s.target_viewport.x / std::max(1.0f, s.target_viewport.width));
    // Ten coefficients in 64ths, so 128 becomes 2.0, then two zeros to fill the third vec4.
    for (uint32_t i = 0; i < 12; ++i)
      w.f(i < 10 ? static_cast<float>(s.fog.range_k[i]) / 64.0f : 0.0f);
  }
  for (uint32_t j = 0; j < 8; ++j) {
    // The state holds size minus one: 255 means 256.
    const float scale[4] = {static_cast<float>(s.tex_scales[j].s_scale) + 1.0f,
                            static_cast<float>(s.tex_scales[j].t_scale) + 1.0f, 0.0f, 0.0f};
    w.vec4(scale);
  }
  if (info.indMtxUsed) {
    for (const IndirectMatrix& m : s.ind_matrices) {
      const float col0[4] = {m.m[0], m.m[1], m.m[2], m.m[3]};
      // The matrix scale travels as a power of two beside the last two elements: exponent 3 gives
      // 8, -2 gives 0.25.
      const float col1[4] = {m.m[4], m.m[5], std::ldexp(1.0f, m.scale_exp), 0.0f};
      w.vec4(col0);
      w.vec4(col1);
    }
  }
  for (uint32_t t = 0; t < 8; ++t) {
    if (!(info.texMapsUsed & (1u << t))) continue;
    const TextureSlot& slot = s.textures[t];
    const TextureSlot& b = texture_binding(t).tex_obj;
    float width = static_cast<float>(b.width), height = static_cast<float>(b.height);
    // Without a bound size, the dimensions come from image0, which stores each minus one in 10
    // bits: 63 means 64. All ones marks a slot never set and gives 0.
    if (b.width == 0 || b.height == 0) {
      const bool set = b.image0 != 0xFFFFFFFF;
      width = set ? static_cast<float>((b.image0 & 0x3FF) + 1) : 0.0f;
      height = set ? static_cast<float>(((b.image0 >> 10) & 0x3FF) + 1) : 0.0f;
    }
    // The bias is a signed byte in 32nds, taken from bit 9 up: 0xF0 is -16, or -0.5.
    const float lod_bias =
        static_cast<float>(static_cast<int8_t>((slot.mode0 >> 9) & 0xFF)) / 32.0f;
    const float sb[4] = {width, height, lod_bias, 0.0f};
    w.vec4(sb);
  }
  // Clears the alignment padding, which could otherwise hold bytes of an earlier block, since
  // build_uniform reuses its buffer.
  std::memset(out + w.at, 0, info.uniformSize - w.at);
}

gfx::Range build_uniform(const ShaderInfo& info) {
  ++g_pipeline_requests.uniforms;
  // Kept between calls to save allocations, so calls must not overlap.
  static std::vector<uint8_t> buffer;
  buffer.resize(info.uniformSize);
  fill_uniform(info, buffer.data());
  return gfx::push_uniform(buffer.data(), info.uniformSize);
}

}  // namespace corvane::gx
