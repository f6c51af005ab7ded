/*
 * Turns the decoded GX state into a pipeline record, keeps the record's hash current, checks
 * records and builds WebGPU pipelines from them. populate_pipeline_config writes a whole record
 * from g_decoded, with unused parts at their defaults so that equal drawing state gives equal
 * bytes. update_pipeline_key does so for a new key; later it compares the parts its caller flags,
 * rewrites those that differ and hashes the touched 64-byte stripes again. The validate_config
 * overloads check a record's form and a shader's texture coordinates. create_render_pipeline maps
 * a record to WebGPU, with depth reversed against GX.
 */
#include "corvane/pipeline/config.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <emmintrin.h>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/config_key.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/enums.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/shader_info.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gx"};

WGPUStringView view(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }


}  // namespace

// The decoded state holds two pairs of constant and slope. Cull mode 1 takes the second pair; the
// other modes take the first.
DepthBias select_depth_bias(uint32_t cull_mode) {
  const float* b = g_decoded.depth_bias;
  return cull_mode == 1 ? DepthBias{b[2], b[3]} : DepthBias{b[0], b[1]};
}

namespace {

// Source of the defaults for unused stages and texgens. Resetting them to one fixed value keeps
// leftovers from earlier draws out of the key.
const PipelineConfig kFreshConfig{};

// The decoded stage keeps the key's field order; its three runs of 32-bit fields are copied
// whole, the bytes between them field by field (the decoded padding is not zero).
static_assert(offsetof(TevStageState, color_a) == offsetof(TevStage, colorA));
// These checks pin both ends of the copied runs. If a field is moved or resized in one struct, the
// build should stop here before copy_stage mixes up fields.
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
  // Builds a four-byte tail from one or two byte fields, with zeros above them: word(1, 1) is
  // 0x0101. Storing it whole writes the fields and clears the padding after them, which matters
  // because records are compared and hashed as bytes.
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
// The named pad arrays run to the end of their structs, so there is no hidden tail padding that a
// stage copy would leave unset.
static_assert(offsetof(TevOp, pad) + sizeof(TevOp::pad) == sizeof(TevOp));
static_assert(offsetof(TevStage, pad) + sizeof(TevStage::pad) == sizeof(TevStage));

// Bytes [begin, end) of the record as a set of 64-byte stripes.
constexpr uint64_t stripes(size_t begin, size_t end) {
  // Bytes 60 to 130 touch stripes 0, 1 and 2 and give 0b111. An empty range needs its own case,
  // because end - 1 would wrap at 0. The last byte must lie below 4096, as a 64-bit mask has no
  // bit for a later stripe.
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
// The ranges that depend on counts or on use (stages, texgens, alpha compare, indirect stages) are
// left out here, and populate_pipeline_config adds the used part of them.
constexpr uint64_t kAlwaysWritten = stripes(0, kStages) | stripes(kNumTevStages, kTexGens) |
                                    stripes(kNumIndStages, sizeof(PipelineConfig));

// comp_cnt_count and comp_type_size for the values the registers hold; anything else takes
// the helpers' reporting path.
uint32_t attr_count(uint32_t a, uint32_t count) {
  // Attribute 9 has 2 or 3 components and attribute 10 has 3, or 9 when it carries three vectors.
  // From 13 up there are 1 or 2. The matrix indices up to 8 and the two colors, 11 and 12, count
  // as a single component.
  if (a <= 8 || a == 11 || a == 12) return 1;
  if (a == 9 && count <= 1) return 2 + count;
  if (a == 10 && count <= 2) return count == 0 ? 3 : 9;
  if (a >= 13 && count <= 1) return 1 + count;
  return comp_cnt_count(a, count);
}

uint32_t attr_size(uint32_t a, uint32_t type) {
  // Bytes per component. Color types 0 to 5 give 2, 3, 4, 2, 3, 4, the size of the whole packed
  // color. Other types 0 to 4 give 1, 1, 2, 2, 4 through the shift.
  if (a <= 8) return 1;
  if (a == 11 || a == 12) return type <= 5 ? (type % 3) + 2 : comp_type_size(a, type);
  return type <= 4 ? 1u << (type >> 1) : comp_type_size(a, type);
}

constexpr size_t kAttrs = kShader + offsetof(ShaderConfig, attrs);
constexpr size_t kTail = offsetof(PipelineConfig, depthFunc);
constexpr size_t kTailSize = sizeof(PipelineConfig) - kTail;

// Attributes 0-20 (21-25 stay absent); returns the vertex stride.
uint8_t fill_attrs(ShaderConfig& sc, const DecodedState& s, uint32_t vertex_format) {
  // The running sum of the attribute sizes. It is kept in eight bits to match the record's field,
  // and attrs_fault repeats the same narrowing when it checks offsets.
  uint8_t offset = 0;
  const VertexAttrFormat* formats = s.vtx_fmt[vertex_format & 7];
  for (uint32_t a = 0; a <= 20; ++a) {
    const uint32_t t = s.vtx_desc[a];
    if (t == 0) {
      sc.attrs[a] = VertexAttrLayout{};
      continue;
    }
    // Type 1 is data in the vertex itself, 2 an 8-bit index and 3 a 16-bit index. Nothing below
    // can lay out a larger value.
    if (t > 3) Log.fatal("populate_pipeline_config: Invalid vertex type {}", t);
    const VertexAttrFormat& f = formats[a];
    const uint32_t count = attr_count(a, f.count);
    // Count 2 on attribute 10 means three separate indices, one per vector, so a 16-bit index
    // takes 6 bytes of the vertex instead of 2.
    const bool nbt3 = a == 10 && f.count == 2;
    // The record's bytes as one word: a record built byte by byte stalls its 8-byte store.
    uint64_t l = t | uint64_t{count & 0xFF} << 8 | uint64_t{f.type & 0xFF} << 16 |
                 uint64_t{offset} << 24 | uint64_t{f.frac} << 40 | uint64_t{nbt3} << 56;
    // The word above already holds this attribute's own offset, so the sum is advanced after it.
    // Nine components of two bytes move it by 18.
    if (t == 1) {
      offset = static_cast<uint8_t>(offset + attr_size(a, f.type) * count);
    } else {
      // Stride and byte order enter the record for indexed attributes. Direct ones keep zeros
      // there, so a change to an array they do not read leaves the key alone.
      l |= uint64_t{s.arrays[a].stride} << 32 | uint64_t{s.arrays[a].little_endian ? 1u : 0u} << 48;
      offset = static_cast<uint8_t>(offset + (t == 2 ? 1 : 2) * (nbt3 ? 3 : 1));
    }
    std::memcpy(static_cast<void*>(&sc.attrs[a]), &l, sizeof l);
  }
  return offset;
}

// GX draw commands for lines, line strips and points become kinds 1, 2 and 3; the rest count as
// filled primitives, kind 0, the one kind that is culled.
uint32_t primitive_kind_of(uint32_t primitive) {
  return primitive == 0xA8 ? 1 : primitive == 0xB0 ? 2 : primitive == 0xB8 ? 3 : 0;
}

// The smaller parts of the record as the 32-bit words they hold, built in registers: a part
// assembled field by field in memory stalls the wider loads and stores that follow it.
template <size_t N>
using Words = std::array<uint32_t, N>;

#define GF_INLINE inline __attribute__((always_inline))

// Word by word, so that each store and load pairs with one of the same width.
template <size_t N>
GF_INLINE void write_words(void* part, const Words<N>& words) {
#pragma GCC unroll 16
  for (size_t i = 0; i < N; ++i) std::memcpy(static_cast<uint8_t*>(part) + 4 * i, &words[i], 4);
}

// Bytes 0-3 of the shader configuration: fog type, vertex stride, primitive kind (bits 0-1)
// and fog-range adjustment (bit 2).
GF_INLINE uint32_t head_word(const DecodedState& s, uint8_t stride, uint32_t kind) {
  // Fog type 2, stride 24, kind 1 and range adjustment on give 0x051802. The bits left over in
  // bytes 2 and 3 are zero, as validate_config requires.
  const uint32_t bits = (kind & 3) | (s.fog.range_enable & 1u) << 2;
  return (s.fog.type & 0xFFu) | uint32_t{stride} << 8 | bits << 16;
}

GF_INLINE Words<4> swap_words(const SwapTable& t) { return {t.r, t.g, t.b, t.a}; }

GF_INLINE Words<5> channel_words(const ChannelControl& d) {
  // For an unlit channel the ambient source and diffuse function are forced to 0 and attenuation
  // to 2. Draws that differ only in settings lighting would have used then share a pipeline.
  const bool lit = d.lighting != 0;
  return {d.material_source, lit ? d.ambient_source : 0, lit ? d.diffuse_function : 0,
          lit ? d.attenuation : 2, lit ? 1u : 0u};
}

GF_INLINE Words<5> tex_gen_words(const TexGen& d) {
  // The fifth word packs normalize into byte 0 and the emboss source into byte 1, and leaves its
  // upper half, the padding, at zero.
  return {d.type, d.source, d.matrix, d.post_matrix,
          d.normalize | static_cast<uint32_t>(d.emboss_source) << 8};
}

// Comparison 7 always passes. With both at 7 the references and the logic are treated as having no
// effect, and alpha_compare_words writes one fixed form for them.
bool alpha_compare_used(const DecodedState& s) { return s.alpha_op0 != 7 || s.alpha_op1 != 7; }

GF_INLINE Words<5> alpha_compare_words(const DecodedState& s) {
  if (!alpha_compare_used(s)) return {7, 0, 0, 7, 0};
  return {s.alpha_op0, s.alpha_ref0, s.alpha_logic, s.alpha_op1, s.alpha_ref1};
}

// Counts above 4 are reported and clamped, since the record has room for four indirect stages and
// the callers loop up to the result.
uint32_t ind_stage_count(const DecodedState& s) {
  const uint32_t ind = s.num_ind_stages;
  if (ind <= 4) return ind;
  guest_fault(GuestFault::NumIndStages, "numIndStages {} above 4", ind);
  return 4;
}

GF_INLINE Words<4> ind_stage_words(const IndirectStage& d) {
  return {d.tex_coord, d.tex_map, d.s_scale, d.t_scale};
}

// The fixed-function fields after the shader configuration, depthFunc to colorUpdate.
GF_INLINE Words<11> tail_words(const DecodedState& s, uint32_t kind) {
  // Lines and points have no facing, so their cull mode is stored as 0. The bias is picked after
  // that and is thus the first pair for them.
  const uint32_t cull = kind == 0 ? s.cull_mode : 0;
  const DepthBias bias = select_depth_bias(cull);
  uint32_t src = s.blend_src, dst = s.blend_dst, alpha_update = s.alpha_update;
  // 0xFFFFFFFF stands for no constant alpha. It cannot collide with a real value, which is at most
  // 255, and to_wgpu_blend_state tests for it.
  uint32_t dst_alpha = s.alpha_update ? static_cast<uint32_t>(s.dst_alpha) : 0xFFFFFFFFu;
  // Pixel format 1 is the one with stored alpha. In the others destination alpha counts as 1, so
  // factor 6 (destination alpha) becomes 1 (one) and factor 7 (one minus it) becomes 0 (zero).
  if (s.pixel_format != 1) {
    alpha_update = 0;
    dst_alpha = 0xFFFFFFFFu;
    const auto no_dst_alpha = [](uint32_t f) { return f == 6 ? 1u : f == 7 ? 0u : f; };
    src = no_dst_alpha(src);
    dst = no_dst_alpha(dst);
  }
  // Four one-byte fields from low to high: depthCompare, depthUpdate, alphaUpdate, colorUpdate.
  // The mask on alpha_update keeps a wider value from spilling into the color byte.
  const uint32_t flags = s.depth_test | uint32_t{s.depth_write} << 8 | (alpha_update & 0xFF) << 16 |
                         uint32_t{s.color_update} << 24;
  // Floats go in by their bits, since the key is compared as bytes. Zero and negative zero
  // therefore make different records.
  return {s.depth_func, cull, s.blend_mode, src, dst, s.logic_op, dst_alpha,
          std::bit_cast<uint32_t>(bias.constant), std::bit_cast<uint32_t>(bias.slope),
          s.depth_bias_clamp, flags};
}
// tail_words returns eleven words in field order; these checks tie its last word to the four
// update bytes and its length to the end of the record.
static_assert(offsetof(PipelineConfig, depthCompare) + 4 == sizeof(PipelineConfig));
static_assert(offsetof(PipelineConfig, colorUpdate) == offsetof(PipelineConfig, depthCompare) + 3);
static_assert(kTailSize == 4 * 11);

}  // namespace

// Reads g_decoded and overwrites the record whatever it held before. The result marks the stripes
// that may differ from a fresh record: entries reset to defaults are written but not marked, which
// suits a hash that starts from fresh_config_hash_state.
uint64_t populate_pipeline_config(PipelineConfig& config, uint32_t primitive,
                                  uint32_t vertex_format) {
  const DecodedState& s = g_decoded;
  const ShaderConfig& fresh = kFreshConfig.shaderConfig;
  ShaderConfig& sc = config.shaderConfig;
  config.version = kPipelineConfigVersion;
  config.one = 1;

  const uint8_t stride = fill_attrs(sc, s, vertex_format);
  for (uint32_t a = 21; a < std::size(sc.attrs); ++a) sc.attrs[a] = VertexAttrLayout{};
  const uint32_t kind = primitive_kind_of(primitive);
  // Built after the attributes, because the head carries the stride that fill_attrs returns.
  const uint32_t head = head_word(s, stride, kind);
  std::memcpy(static_cast<void*>(&sc), &head, 4);

  for (uint32_t i = 0; i < 4; ++i) write_words(&sc.swapTables[i], swap_words(s.swap_tables[i]));
  // The counts are clamped to the array sizes before they bound the loops; the clamped stage count
  // is also what the record stores.
  const uint32_t stages = std::min<uint32_t>(s.num_tev_stages, 16);
  for (uint32_t i = 0; i < stages; ++i) copy_stage(sc.tevStages[i], s.tev_stages[i]);
  // Whole entries at a time: a copy of variable length becomes a slow string move.
  for (uint32_t i = stages; i < 16; ++i) sc.tevStages[i] = fresh.tevStages[i];
  sc.numTevStages = stages;

  for (uint32_t i = 0; i < 4; ++i)
    write_words(&sc.colorChannels[i], channel_words(s.channel_controls[i]));
  const uint32_t gens = std::min<uint32_t>(s.num_tex_gens, 8);
  for (uint32_t i = 0; i < gens; ++i) write_words(&sc.texGens[i], tex_gen_words(s.tex_gens[i]));
  for (uint32_t i = gens; i < 8; ++i) sc.texGens[i] = fresh.texGens[i];

  const bool alpha_compare = alpha_compare_used(s);
  write_words(&sc.alphaCompare, alpha_compare_words(s));
  const uint32_t ind = ind_stage_count(s);
  for (uint32_t i = 0; i < ind; ++i)
    write_words(&sc.indStages[i], ind_stage_words(s.ind_stages[i]));
  // An unused indirect stage is zero, which stages_fault checks; leftover bytes here would split
  // equal states into different keys.
  for (uint32_t i = ind; i < 4; ++i) sc.indStages[i] = IndStageConfig{};
  sc.numIndStages = ind;

  write_words(&config.depthFunc, tail_words(s, kind));

  // The ranges grow with the counts, so three stages mark the stripes of three entries. Entries
  // that share a stripe are marked together, at the cost of a little more hashing.
  return kAlwaysWritten | stripes(kStages, kStages + stages * sizeof(TevStage)) |
         stripes(kTexGens, kTexGens + gens * sizeof(TexGenConfig)) |
         (alpha_compare ? stripes(kAlphaCompare, kAlphaCompare + sizeof(AlphaCompareConfig)) : 0) |
         stripes(kIndStages, kIndStages + ind * sizeof(IndStageConfig));
}

namespace {

// Bytes of the record as their stripes.
size_t offset_in(const PipelineConfig& config, const void* field) {
  // field has to point into config; the result is an offset for stripes().
  return static_cast<size_t>(static_cast<const uint8_t*>(field) -
                             reinterpret_cast<const uint8_t*>(&config));
}

// Whether n bytes at a and b are equal: 16-byte loads, the last one overlapping (n >= 4).
template <size_t N>
inline __attribute__((always_inline)) bool equal_bytes(const void* a, const void* b) {
  static_assert(N >= 4);
  const auto* p = static_cast<const uint8_t*>(a);
  const auto* q = static_cast<const uint8_t*>(b);
  // Two overlapping words cover the range: for 6 bytes they start at 0 and 2. Reading the middle
  // bytes twice does no harm in an equality test, and nothing past N is read.
  if constexpr (N < 8) {
    uint32_t x[2], y[2];
    std::memcpy(&x[0], p, 4), std::memcpy(&x[1], p + N - 4, 4);
    std::memcpy(&y[0], q, 4), std::memcpy(&y[1], q + N - 4, 4);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  } else if constexpr (N < 16) {
    uint64_t x[2], y[2];
    std::memcpy(&x[0], p, 8), std::memcpy(&x[1], p + N - 8, 8);
    std::memcpy(&y[0], q, 8), std::memcpy(&y[1], q + N - 8, 8);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
  } else {
    const auto load = [](const uint8_t* at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i d = _mm_setzero_si128();
#pragma GCC unroll 16
    // Differences are gathered over the whole range with no early exit, so the cost does not
    // depend on where two values differ.
    for (size_t i = 0; i + 16 <= N; i += 16)
      d = _mm_or_si128(d, _mm_xor_si128(load(p + i), load(q + i)));
    // A length that is not a multiple of 16 ends with a load that reaches back: 20 bytes are read
    // at 0 and at 4.
    if constexpr (N % 16 != 0)
      d = _mm_or_si128(d, _mm_xor_si128(load(p + N - 16), load(q + N - 16)));
    // The mask has one bit for each of the 16 bytes, set where no difference was found, so 0xFFFF
    // means equal.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
  }
}

// Writes the words at `part` when they differ from its bytes; whether it wrote.
template <size_t N>
GF_INLINE bool put_words(void* part, const Words<N>& words) {
  // The words are compared before they are stored, so a part that was flagged but came out the
  // same adds no stripes and causes no hashing.
  uint32_t diff = 0;
#pragma GCC unroll 16
  for (size_t i = 0; i < N; ++i) {
    uint32_t held;
    std::memcpy(&held, static_cast<const uint8_t*>(part) + 4 * i, 4);
    diff |= held ^ words[i];
  }
  if (diff == 0) return false;
  write_words(part, words);
  return true;
}

// The same for a part of the record, adding its stripes to `changed` when it wrote.
template <size_t N>
GF_INLINE void put_words(PipelineConfig& config, void* part, const Words<N>& words,
                         uint64_t& changed) {
  if (!put_words(part, words)) return;
  const size_t at = offset_in(config, part);
  changed |= stripes(at, at + 4 * N);
}

// Whether the decoded bytes differ from the ones kept; keeps the decoded ones.
template <typename T>
bool take(T& kept, const T& decoded) {
  // After a call kept equals decoded either way, so the next call reports changes made since this
  // one.
  if (equal_bytes<sizeof(T)>(&kept, &decoded)) return false;
  std::memcpy(&kept, &decoded, sizeof(T));
  return true;
}

// The attributes' decoded fields into `in`; whether any differed.
bool take_attrs(KeyInputs& in, const DecodedState& s, uint32_t vertex_format) {
  // Formats are compared by content and the index itself is not kept: switching to another vertex
  // format with the same entries for the attributes in use counts as no change.
  const VertexAttrFormat* formats = s.vtx_fmt[vertex_format & 7];
  const auto take_array = [&](uint32_t i) {
    const uint8_t little = s.arrays[i].little_endian ? 1 : 0;
    const uint32_t differ =
        (in.array_stride[i] ^ s.arrays[i].stride) | (in.array_little_endian[i] ^ little);
    in.array_stride[i] = s.arrays[i].stride;
    in.array_little_endian[i] = little;
    return differ != 0;
  };
  // A changed type decides anew which formats and arrays matter, so they are all taken over here
  // and the two masks are rebuilt. Formats and arrays that the masks skip below may be out of date
  // until then.
  if (take(in.vtx_desc, *reinterpret_cast<const decltype(in.vtx_desc)*>(s.vtx_desc))) {
    in.present = in.indexed = 0;
    for (uint32_t a = 0; a <= 20; ++a) {
      const uint32_t t = s.vtx_desc[a];
      const uint32_t bit = uint32_t{1} << a;
      // With attribute 9 direct and attribute 11 indexed, present is 0xA00 and indexed 0x800.
      if (t != 0) in.present |= bit;
      if (t >= 2) in.indexed |= bit;
      in.vtx_fmt[a] = formats[a];
      take_array(a);
    }
    return true;
  }
  // The same types: only present attributes read their format, only indexed ones their array.
  bool differ = false;
  // Clearing the lowest set bit steps through the attributes present. The results are joined with
  // |=, which does not short-circuit: each copy has to be refreshed even after a difference was
  // found.
  for (uint32_t bits = in.present; bits != 0; bits &= bits - 1)
    differ |= take(in.vtx_fmt[__builtin_ctz(bits)], formats[__builtin_ctz(bits)]);
  for (uint32_t bits = in.indexed; bits != 0; bits &= bits - 1)
    differ |= take_array(static_cast<uint32_t>(__builtin_ctz(bits)));
  return differ;
}

// Whether the stage holds copy_stage's bytes for `d`.
bool stage_holds(const TevStage& t, const TevStageState& d) {
  // The clamp and the padding after it are read as one word, as copy_stage wrote them, so stray
  // padding also counts as a difference and gets rewritten.
  uint32_t color_clamp, alpha_clamp, lod;
  std::memcpy(&color_clamp, &t.colorOp.clamp, 4);
  std::memcpy(&alpha_clamp, &t.alphaOp.clamp, 4);
  std::memcpy(&lod, &t.utcLod, 4);
  return equal_bytes<kColorRun>(&t.colorA, &d.color_a) &&
         equal_bytes<kAlphaRun>(&t.alphaOp.op, &d.alpha_op) &&
         equal_bytes<kSelectRun>(&t.kcSel, &d.konst_color_sel) &&
         color_clamp == d.color_clamp && alpha_clamp == d.alpha_clamp &&
         lod == (d.ind_use_lod | static_cast<uint32_t>(d.ind_add_prev) << 8);
}

// Entries [0, count) brought to `decoded` by `put` (which says whether it wrote) where their
// bit in `marked` is set or they held defaults, entries [count, was) back to `fresh`; returns
// the stripes written.
template <typename Entry, typename Decoded, typename Put>
uint64_t update_entries(PipelineConfig& config, Entry* entries, const Entry& fresh,
                        const Decoded* decoded, uint32_t count, uint32_t& was, uint32_t marked,
                        Put put) {
  // was is the count from the previous call. Going from 2 entries to 4 puts entries 2 and 3 even
  // if they are unmarked, because they still hold defaults; going from 4 to 2 resets them.
  uint64_t changed = 0;
  const auto mark = [&](const Entry& e) {
    const size_t at = offset_in(config, &e);
    changed |= stripes(at, at + sizeof(Entry));
  };
  for (uint32_t i = 0; i < count; ++i)
    if ((((marked >> i) & 1) != 0 || i >= was) && put(entries[i], decoded[i])) mark(entries[i]);
  // Resetting marks the entries without a comparison, so the hash drops what they held.
  for (uint32_t i = count; i < was; ++i) {
    entries[i] = fresh;
    mark(entries[i]);
  }
  // Stored through the reference into the key's inputs; update_pipeline_key then writes the count
  // fields of the record from there.
  was = count;
  return changed;
}

}  // namespace

// Goes through the parts populate_pipeline_config writes; a decoded field populate starts to
// read must be compared here too.
uint64_t update_pipeline_key(PipelineKey& key, uint32_t primitive, uint32_t vertex_format,
                             uint64_t parts) {
  // parts names the groups of state that may have changed since the last call; a group left out
  // keeps its old bytes. The cull mode depends on the primitive and the attributes on
  // vertex_format, so a caller that changes either has to flag kKeyTail or kKeyAttrs with it.
  const DecodedState& s = g_decoded;
  const ShaderConfig& fresh = kFreshConfig.shaderConfig;
  KeyInputs& in = key.inputs;
  PipelineConfig& config = key.config;
  ShaderConfig& sc = config.shaderConfig;

  // A key that is not valid has nothing to compare with, so it is built in full and parts is
  // ignored.
  if (!key.valid) {
    const uint64_t changed = populate_pipeline_config(config, primitive, vertex_format);
    // Called for its side effect: it fills the kept inputs that later calls compare against, and
    // its result is not needed.
    take_attrs(in, s, vertex_format);
    in.stages = sc.numTevStages;
    // The record has no field for the texgen count, so it comes from the state, clamped as in
    // populate_pipeline_config.
    in.gens = std::min<uint32_t>(s.num_tex_gens, 8);
    in.ind = sc.numIndStages;
    // Starts from the state of a default record, for which the marked stripes are the ones that
    // can differ.
    key.hash_state = fresh_config_hash_state();
    key.hash = update_config_hash(key.hash_state, config, changed);
    key.valid = true;
    return key.hash;
  }

  // The parts that are written in place come first and the long compare of the stages last,
  // so that the hash's wide loads find the new bytes in the cache, not in the store queue.
  uint64_t changed = 0;
  const uint32_t kind = primitive_kind_of(primitive);
  if (parts & kKeyTail) put_words(config, &config.depthFunc, tail_words(s, kind), changed);
  if (parts & kKeyAlphaCompare)
    put_words(config, &sc.alphaCompare, alpha_compare_words(s), changed);
  if (parts & kKeyChannels)
    for (uint32_t i = 0; i < 4; ++i)
      put_words(config, &sc.colorChannels[i], channel_words(s.channel_controls[i]), changed);
  // Dividing by the first texgen's flag brings its bit down to bit 0, so bit i of the mask marks
  // texgen i. The count is looked at even when no flag is set.
  changed |= update_entries(config, sc.texGens, fresh.texGens[0], s.tex_gens,
                            std::min<uint32_t>(s.num_tex_gens, 8), in.gens,
                            static_cast<uint32_t>(parts / kKeyTexGen0) & 0xFF,
                            [](TexGenConfig& e, const TexGen& d) {
                              return put_words(&e, tex_gen_words(d));
                            });
  // The indirect stages share one flag, which marks all four; update_entries stops at the count.
  changed |= update_entries(config, sc.indStages, fresh.indStages[0], s.ind_stages,
                            ind_stage_count(s), in.ind, parts & kKeyIndStages ? 0xF : 0,
                            [](IndStageConfig& e, const IndirectStage& d) {
                              return put_words(&e, ind_stage_words(d));
                            });
  // Has to follow update_entries, which has just set in.ind to the new count.
  put_words(config, &sc.numIndStages, Words<1>{in.ind}, changed);
  // The stride already in the record is kept unless the attributes are laid out again below.
  uint8_t stride = sc.vertexStride;
  if ((parts & kKeyAttrs) && take_attrs(in, s, vertex_format)) {
    // One changed attribute can move the offsets of those after it, so the layout is rebuilt as a
    // whole. Entries 21 and up keep the defaults written when the key was built.
    stride = fill_attrs(sc, s, vertex_format);
    changed |= stripes(kAttrs, kAttrs + 21 * sizeof(VertexAttrLayout));
  }
  // Compared on each call without a flag, as it mixes the primitive kind, fog and the vertex
  // stride.
  put_words(config, &sc, Words<1>{head_word(s, stride, kind)}, changed);
  if (parts & kKeySwapTables)
    for (uint32_t i = 0; i < 4; ++i)
      put_words(config, &sc.swapTables[i], swap_words(s.swap_tables[i]), changed);
  // Works like the texgens, with 16 mask bits. stage_holds avoids a rewrite when a flagged stage
  // ends up with the same bytes.
  changed |= update_entries(config, sc.tevStages, fresh.tevStages[0], s.tev_stages,
                            std::min<uint32_t>(s.num_tev_stages, 16), in.stages,
                            static_cast<uint32_t>(parts / kKeyStage0) & 0xFFFF,
                            [](TevStage& e, const TevStageState& d) {
                              if (stage_holds(e, d)) return false;
                              copy_stage(e, d);
                              return true;
                            });
  // Written from in.stages after update_entries has set it, like the indirect count.
  put_words(config, &sc.numTevStages, Words<1>{in.stages}, changed);

  // When nothing was written the stored hash still describes the record and is returned as it is.
  if (changed != 0) key.hash = update_config_hash(key.hash_state, config, changed);
  return key.hash;
}

namespace {

template <typename T>
bool same_bytes(const T& a, const T& b) {
  // Compares padding as well, which is intended: records are identified by their bytes.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool zero_bytes(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Component counts populate can write for attribute `a`.
bool comp_count_allowed(uint32_t a, uint32_t n) {
  // The counterpart of attr_count: a component count added there has to be accepted here too, or
  // validate_config turns away records that populate makes.
  if (a <= 8 || a == 11 || a == 12) return n == 1;
  if (a == 9) return n == 2 || n == 3;
  if (a == 10) return n == 3 || n == 9;
  return n == 1 || n == 2;
}

std::string attrs_fault(const ShaderConfig& c) {
  static constexpr VertexAttrLayout kAbsent{};
  // Lays the attributes out again in the way fill_attrs does and compares the stored offsets and
  // stride with the result. Returns the first mismatch as text, or an empty string when there is
  // none.
  uint8_t offset = 0;
  for (uint32_t a = 0; a < 26; ++a) {
    const VertexAttrLayout& l = c.attrs[a];
    // Entries past 20 and entries of type 0 must match the default byte for byte; a leftover
    // format on an absent attribute would give the same layout a second key.
    if (a > 20 || l.type == 0) {
      if (!same_bytes(l, kAbsent)) return fmt::format("attrs[{}] absent but not default", a);
      continue;
    }
    if (l.type > 3) return fmt::format("attrs[{}].type {}", a, l.type);
    if (!comp_count_allowed(a, l.compCount))
      return fmt::format("attrs[{}].compCount {}", a, l.compCount);
    // The highest component type: 7 for the matrix indices, where the size is one byte whatever
    // the type, 5 for colors and 4 for the rest.
    const uint32_t max_type = a <= 8 ? 7 : a == 11 || a == 12 ? 5 : 4;
    if (l.compType > max_type) return fmt::format("attrs[{}].compType {}", a, l.compType);
    if (l.frac > 31) return fmt::format("attrs[{}].frac {}", a, l.frac);
    // Separate indices make sense for attribute 10 with its nine components, the one case where
    // fill_attrs sets the flag.
    if (l.nbt3 > 1 || (l.nbt3 && (a != 10 || l.compCount != 9)))
      return fmt::format("attrs[{}].nbt3 {}", a, l.nbt3);
    if (l.offset != offset) return fmt::format("attrs[{}].offset {} not {}", a, l.offset, offset);
    if (l.type == 1) {
      if (l.arrayStride != 0 || l.arrayLittleEndian != 0)
        return fmt::format("attrs[{}] direct with an array stride or byte order", a);
      // The type was checked above, so comp_type_size gets a value in its range. The narrowing
      // matches fill_attrs.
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
  // Padding is checked along with the clamp because a set pad byte changes the hash without
  // changing the drawing.
  if (op.clamp > 1 || !zero_bytes(op.pad, sizeof op.pad))
    return fmt::format("tevStages[{}].{} clamp byte {} or padding", n, which, op.clamp);
  // Operations from 8 up are comparisons, which take no bias or scale; a record that has them
  // anyway is turned away.
  if (op.op >= 8 && (op.bias != 0 || op.scale != 0))
    return fmt::format("tevStages[{}].{} compare with bias {} scale {}", n, which, op.bias,
                       op.scale);
  return {};
}

std::string stages_fault(const ShaderConfig& c) {
  // The counts come first because the loops below use them as bounds; an indirect count above 4
  // would point past the array.
  if (c.numTevStages > 16) return fmt::format("numTevStages {}", c.numTevStages);
  if (c.numIndStages > 4) return fmt::format("numIndStages {}", c.numIndStages);
  static constexpr TevStage kStage{};
  for (uint32_t n = 0; n < 16; ++n) {
    const TevStage& s = c.tevStages[n];
    // Stages past the count must equal the default, as populate_pipeline_config and update_entries
    // leave them.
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
  // The four channels are checked without regard to use, since channel_words writes each of them
  // in full.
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
  // Alpha references are 8-bit values kept in 32-bit fields, so the upper bits have to be clear.
  if (ac.ref0 > 255 || ac.ref1 > 255)
    return fmt::format("alphaCompare refs {} {}", ac.ref0, ac.ref1);
  return {};
}

std::string tail_fault(const PipelineConfig& pc) {
  const uint32_t kind = pc.shaderConfig.primitiveKind;
  if (pc.depthFunc > 7) return fmt::format("depthFunc {}", pc.depthFunc);
  // Mode 3, which culls both faces, has no pipeline, and lines and points must have mode 0 as
  // tail_words stores it.
  if (pc.cullMode > 2 || (kind != 0 && pc.cullMode != 0))
    return fmt::format("cullMode {} for primitive kind {}", pc.cullMode, kind);
  if (pc.blendMode > 3) return fmt::format("blendMode {}", pc.blendMode);
  if (pc.blendSrcFactor > 7 || pc.blendDstFactor > 7)
    return fmt::format("blend factors {} {}", pc.blendSrcFactor, pc.blendDstFactor);
  // With blend mode 2, the logic operations accepted are clear (0), copy (3) and no change (5),
  // the ones to_wgpu_blend_state can express with blend factors.
  if (pc.logicOp > 15 ||
      (pc.blendMode == 2 && pc.logicOp != 0 && pc.logicOp != 3 && pc.logicOp != 5))
    return fmt::format("logicOp {} with blend mode {}", pc.logicOp, pc.blendMode);
  // Either the marker for no constant alpha or an 8-bit value.
  if (pc.dstAlpha != 0xFFFFFFFFu && pc.dstAlpha > 255)
    return fmt::format("dstAlpha {:#x}", pc.dstAlpha);
  // An infinite or NaN bias has no meaning in a pipeline descriptor, so such a record is turned
  // away before one is built.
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
  // The first failing check supplies the reason and the later ones are skipped. The attribute and
  // stage checks run ahead of first_guest_fault, which thus sees a record whose counts have been
  // checked.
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
  // Braced initializers are evaluated from left to right, so empty() is read before the string is
  // moved out.
  return {reason.empty(), std::move(reason)};
}

namespace {

std::string config_dump(const ShaderConfig& c, uint32_t num_tex_gens) {
  // The counts are clamped for the loops while the first line of the dump prints them as stored,
  // so a count out of range shows up without a read past the arrays.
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

// Shared by the whole process and atomic, so calls from several threads draw on one limit.
std::atomic<uint32_t> g_indirect_warnings{0};

}  // namespace

// tex_coords_used has one bit for each texture coordinate the shader reads. A coordinate without a
// valid source logs an error and makes the result false; a missing indirect stage is only warned
// about, because the draw still works without the offset.
bool validate_config(const ShaderConfig& c, uint32_t tex_coords_used, uint32_t num_tex_gens) {
  bool ok = true;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(tex_coords_used & (1u << i))) continue;
    const TexGenConfig& g = c.texGens[i];
    // Bump texgens are exempt, since they may leave the source unset.
    if (!is_bump_type(g.type) && g.src == kNoTexGenSource) {
      Log.error(
          "GX: a stage reads texcoord {}, but no texgen makes it (undefined on console). Usually "
          "a TEV or indirect stage is still set from an earlier draw.\n{}",
          i, config_dump(c, num_tex_gens));
      ok = false;
    } else if (g.src >= 4 && g.src <= 11 && c.attrs[g.src + 9].type == 0) {
      // Sources 4 to 11 are TEX0 to TEX7, held at attributes 13 to 20: source 6 reads attribute
      // 15, reported as TEX2.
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
    // Skips stages with no indirect matrix, stages whose indirect stage is enabled, and stages
    // with no texture map (255), where an offset would have nothing to shift.
    if (s.indMtx == 0 || s.indStage < c.numIndStages || s.texMap == 255) continue;
    // The first eight warnings are logged and later ones dropped, as the same leftover state tends
    // to come back draw after draw.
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
  // Depth is stored reversed, so GX's less becomes Greater and its less-or-equal GreaterEqual.
  // Never, equal, not equal and always are unaffected by the reversal.
  static constexpr WGPUCompareFunction kCompare[8] = {
      WGPUCompareFunction_Never,        WGPUCompareFunction_Greater,
      WGPUCompareFunction_Equal,        WGPUCompareFunction_GreaterEqual,
      WGPUCompareFunction_Less,         WGPUCompareFunction_NotEqual,
      WGPUCompareFunction_LessEqual,    WGPUCompareFunction_Always};
  if (func >= 8) {
    // A value out of range is reported and then passes each pixel, so the geometry stays visible.
    guest_fault(GuestFault::DepthFunc, "invalid depth fn {}", func);
    return WGPUCompareFunction_Always;
  }
  return kCompare[func];
}

WGPUBlendFactor to_wgpu_blend_factor(uint32_t factor, BlendSide side) {
  // Factors 2 and 3 mean the color of the other side: destination color when used for the source,
  // source color when used for the destination.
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
      // The fallbacks together give one times the source plus zero times the destination, which is
      // the same as no blending.
      return src ? WGPUBlendFactor_One : WGPUBlendFactor_Zero;
  }
}

WGPUBlendState to_wgpu_blend_state(uint32_t mode, uint32_t src, uint32_t dst, uint32_t logic_op,
                                   uint32_t dst_alpha, bool dual_source) {
  // One and zero replace the destination; modes 0 and 2 with copy keep this as it stands.
  WGPUBlendComponent c{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero};
  switch (mode) {
    case 0: break;
    case 1:
      c.srcFactor = to_wgpu_blend_factor(src, BlendSide::Source);
      c.dstFactor = to_wgpu_blend_factor(dst, BlendSide::Destination);
      break;
    case 2:
      // Logic operations are imitated with factors: clear multiplies both sides by zero, and no
      // change keeps the destination and drops the source. Copy, and an unsupported operation once
      // reported, use the replacing default.
      if (logic_op == 0) {
        c.srcFactor = WGPUBlendFactor_Zero;
      } else if (logic_op == 5) {
        c.srcFactor = WGPUBlendFactor_Zero;
        c.dstFactor = WGPUBlendFactor_One;
      } else if (logic_op != 3) {
        guest_fault(GuestFault::LogicOp, "unsupported logic op {}", logic_op);
      }
      break;
    // ReverseSubtract computes destination minus source, so 0.75 with a source of 0.25 gives 0.5.
    case 3: c = {WGPUBlendOperation_ReverseSubtract, WGPUBlendFactor_One, WGPUBlendFactor_One}; break;
    default: guest_fault(GuestFault::BlendMode, "unsupported blend mode {}", mode); break;
  }
  // With two shader outputs the blend alpha is taken from the second one, so factors on source
  // alpha are pointed at it. Factors on color or destination alpha stay as they are.
  if (dual_source) {
    for (WGPUBlendFactor* f : {&c.srcFactor, &c.dstFactor}) {
      if (*f == WGPUBlendFactor_SrcAlpha) *f = WGPUBlendFactor_Src1Alpha;
      else if (*f == WGPUBlendFactor_OneMinusSrcAlpha) *f = WGPUBlendFactor_OneMinusSrc1Alpha;
    }
  }
  WGPUBlendState state{c, c};
  // With a constant alpha set, the alpha channel ignores the blend mode: the result is source
  // alpha times the blend constant. The constant is set on the render pass, so of dst_alpha's
  // value only its presence matters here.
  if (dst_alpha != 0xFFFFFFFFu)
    state.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
  return state;
}

WGPUColorWriteMask to_wgpu_write_mask(bool color, bool alpha) {
  // Color and alpha writes are switched separately, as in GX, where one can be off while the other
  // is on.
  if (color && alpha) return WGPUColorWriteMask_All;
  if (color) return WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  return alpha ? WGPUColorWriteMask_Alpha : WGPUColorWriteMask_None;
}

WGPUPrimitiveState to_wgpu_primitive_state(uint32_t cull_mode) {
  WGPUPrimitiveState p{};
  // The topology does not depend on the primitive kind: lines and points are drawn as triangles
  // too.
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
  // The sign is turned over because depth is reversed, then the value is rounded away from zero so
  // that a small bias is not lost: 0.25 becomes -1 and -1.5 becomes 2.
  const float n = -constant;
  const float r = n < 0.0f ? std::floor(n) : std::ceil(n);
  // NaN compares false with both limits below and would reach the conversion, which is undefined
  // for it.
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
  // Takes over the caller's reference to module and releases it at the end, whether or not a
  // pipeline came out. The descriptor points at locals and at the caller's buffers, which have to
  // last until the creation call returns.
  WGPURenderPipelineDescriptor d{};
  d.label = view(label);
  d.layout = pipeline_layout();
  d.vertex.module = module;
  d.vertex.entryPoint = view("vs_main");
  d.vertex.bufferCount = buffer_count;
  d.vertex.buffers = buffers;
  d.primitive = to_wgpu_primitive_state(config.cullMode);

  // Both the record and the variant have to allow depth writes. The result also decides the write
  // mask of the color targets of kind 1 further down.
  const bool depth_writes = config.depthUpdate && variant.depthWrite;
  // Declared outside the block below because the descriptor keeps its address. Without a depth
  // format depthStencil stays null.
  WGPUDepthStencilState depth{};
  if (layout.depth_format != 0) {
    depth.format = static_cast<WGPUTextureFormat>(layout.depth_format);
    depth.depthWriteEnabled = depth_writes ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    // With the depth test off, Always lets each fragment pass while the rest of the depth state
    // stays in place.
    depth.depthCompare =
        config.depthCompare == 1 ? to_wgpu_compare(config.depthFunc) : WGPUCompareFunction_Always;
    depth.stencilFront = depth.stencilBack = {WGPUCompareFunction_Undefined,
                                              WGPUStencilOperation_Undefined,
                                              WGPUStencilOperation_Undefined,
                                              WGPUStencilOperation_Undefined};
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFFu;
    depth.depthBias = wgpu_depth_bias(config.depthBias.constant);
    // Negated like the constant part, since a push away from the viewer in GX depth is a decrease
    // in reversed depth.
    depth.depthBiasSlopeScale = -config.depthBias.slope;
    // Without core features the clamp is zero, the one value WebGPU's compatibility mode accepts.
    depth.depthBiasClamp = gpu::g_has_core_features ? config.depthBiasClamp : 0.0f;
    d.depthStencil = &depth;
  }
  // A sample count of 0 is taken as a single sample, since WebGPU has no zero count.
  d.multisample.count = layout.sample_count == 0 ? 1 : layout.sample_count;
  d.multisample.mask = 0xFFFFFFFFu;

  const WGPUBlendState blend =
      to_wgpu_blend_state(config.blendMode, config.blendSrcFactor, config.blendDstFactor,
                          config.logicOp, config.dstAlpha, variant.outputKind == 2);
  WGPUColorTargetState targets[8]{};
  const uint32_t count = std::min<uint32_t>(layout.color_count, 8);
  // Targets of kind 1 are written in step with depth; the others get an empty mask, as fs_main's
  // main color belongs to target 0.
  for (uint32_t i = 0; i < count; ++i) {
    targets[i].format = static_cast<WGPUTextureFormat>(layout.colors[i].format);
    targets[i].writeMask = depth_writes && layout.colors[i].kind == 1 ? WGPUColorWriteMask_All
                                                                      : WGPUColorWriteMask_None;
  }
  // Has to come after the loop, because it replaces the mask the loop gave target 0. The blend
  // state is attached to this target alone.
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
  // Released after creation, since the descriptor refers to the module until then.
  if (module) wgpuShaderModuleRelease(module);
  return pipeline;
}

}  // namespace corvane::gx
