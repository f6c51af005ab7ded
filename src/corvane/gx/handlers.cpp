// The rows of the BP, CP and XF register tables and their decoding into the decoded state.

#include <array>
#include <atomic>
#include <bit>
#include <cmath>

#include "corvane/core/log.h"
#include "corvane/gx/efb.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gx::fifo"};

// Takes count bits of v from bit lo upward: bits(0xABC, 4, 4) is 0xB. count must stay below 32,
// since shifting 1u by 32 is undefined.
inline uint32_t bits(uint32_t v, uint32_t lo, uint32_t count) {
  return (v >> lo) & ((1u << count) - 1);
}
// Moves the field's top bit into bit 31, then shifts back so that the sign fills the upper bits.
// With count 11, 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1. Bits of v above the field
// drop out on the left shift.
inline int32_t sext(uint32_t v, uint32_t count) {
  const uint32_t shift = 32 - count;
  return static_cast<int32_t>(v << shift) >> shift;
}

DecodedState& S() { return g_decoded; }

// ---- BP ----

void bp_gen_mode(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.num_tex_gens = static_cast<uint8_t>(bits(v, 0, 4));
  s.num_channels = static_cast<uint8_t>(bits(v, 4, 3));
  s.num_tev_stages = static_cast<uint8_t>(bits(v, 10, 4) + 1);
  static constexpr uint32_t kCull[4] = {0, 2, 1, 3};
  s.cull_mode = kCull[bits(v, 14, 2)];
  s.num_ind_stages = static_cast<uint8_t>(bits(v, 16, 3));
  // XF 0x09 and 0x3F load the same two counts, so this write replaces what they set last and
  // clears their written marks. xf_num_colors and xf_num_tex_gens clear the mark of BP 0x00 in
  // return; the pairing has to stay mutual.
  bit_clear(s.xf_written, 0x09);
  bit_clear(s.xf_written, 0x3F);
}

// Each matrix takes three registers, one per pair of elements: reg 0x0A is row 1 of matrix 1. An
// element is an 11-bit signed number with ten fraction bits, so 0x200 reads as 0.5 and 0x400 as
// -1.0.
void bp_ind_matrix(uint32_t reg, uint32_t v) {
  IndirectMatrix& m = S().ind_matrices[(reg - 0x06) / 3];
  const uint32_t row = (reg - 0x06) % 3;
  m.m[2 * row] = static_cast<float>(sext(bits(v, 0, 11), 11)) / 1024.0f;
  m.m[2 * row + 1] = static_cast<float>(sext(bits(v, 11, 11), 11)) / 1024.0f;
  // The five-bit scale exponent arrives in pieces: two bits with row 0, two with row 1, the top
  // bit with row 2. Each load replaces only its own piece, so the rows may come in any order.
  // Pieces 1, 0 and 1 make 0b10001, or 17, which gives a scale_exp of 0; the range is -17 to 14.
  uint32_t raw = m.raw_scale_exp;
  if (row < 2) {
    raw = (raw & ~(3u << (2 * row))) | (bits(v, 22, 2) << (2 * row));
  } else {
    raw = (raw & ~(1u << 4)) | (bits(v, 22, 1) << 4);
  }
  m.raw_scale_exp = static_cast<uint8_t>(raw);
  m.scale_exp = static_cast<int8_t>(static_cast<int32_t>(raw) - 17);
}

void bp_ind_stage(uint32_t reg, uint32_t v) {
  TevStageState& t = S().tev_stages[reg - 0x10];
  t.ind_stage = bits(v, 0, 2);
  t.ind_format = bits(v, 2, 2);
  t.ind_bias = bits(v, 4, 3);
  t.ind_alpha_sel = bits(v, 7, 2);
  t.ind_matrix = bits(v, 9, 4);
  t.ind_s_wrap = bits(v, 13, 3);
  t.ind_t_wrap = bits(v, 16, 3);
  t.ind_use_lod = static_cast<uint8_t>(bits(v, 19, 1));
  t.ind_add_prev = static_cast<uint8_t>(bits(v, 20, 1));
}

// Three registers share this handler and the rectangle needs all of them, so it ignores its
// arguments and reads the raw words from s.bp. The new word must be stored there before the
// handler runs.
void bp_scissor(uint32_t, uint32_t) {
  const DecodedState& s = S();
  const uint32_t tl = s.bp[0x20], br = s.bp[0x21], off = s.bp[0x59];
  const int32_t top = static_cast<int32_t>(bits(tl, 0, 11));
  const int32_t left = static_cast<int32_t>(bits(tl, 12, 11));
  const int32_t bottom = static_cast<int32_t>(bits(br, 0, 11));
  const int32_t right = static_cast<int32_t>(bits(br, 12, 11));
  Scissor r;
  r.x = left + 2 * sext(bits(off, 0, 9), 9);
  r.y = top + 2 * sext(bits(off, 10, 9), 9);
  // Both corners belong to the rectangle, hence the + 1: left 10 and right 19 give a width of 10.
  // Reversed corners are clamped to an empty size.
  r.width = std::max(right - left + 1, 0);
  r.height = std::max(bottom - top + 1, 0);
  set_scissor(r);
}

void bp_line_point(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.line_width = static_cast<uint8_t>(bits(v, 0, 8));
  s.point_size = static_cast<uint8_t>(bits(v, 8, 8));
  s.line_tex_offset = bits(v, 16, 3);
  s.point_tex_offset = bits(v, 19, 3);
  s.line_aspect = bits(v, 22, 1);
}

void bp_ind_scale(uint32_t reg, uint32_t v) {
  IndirectStage* st = &S().ind_stages[2 * (reg - 0x25)];
  st[0].s_scale = bits(v, 0, 4);
  st[0].t_scale = bits(v, 4, 4);
  st[1].s_scale = bits(v, 8, 4);
  st[1].t_scale = bits(v, 12, 4);
}

void bp_ind_order(uint32_t, uint32_t v) {
  for (uint32_t i = 0; i < 4; ++i) {
    IndirectStage& st = S().ind_stages[i];
    st.tex_map = bits(v, 6 * i, 3);
    st.tex_coord = bits(v, 6 * i + 3, 3);
  }
}

void bp_tev_order(uint32_t reg, uint32_t v) {
  static constexpr uint32_t kChannel[8] = {4, 5, 4, 5, 4, 7, 8, 6};
  for (uint32_t half = 0; half < 2; ++half) {
    TevStageState& t = S().tev_stages[2 * (reg - 0x28) + half];
    const uint32_t f = bits(v, 12 * half, 12);
    // Bit 6 of each half enables the texture. With it clear the map number means nothing, and
    // kNoneSelected keeps it from being read as map 0.
    t.tex_map = bits(f, 6, 1) ? bits(f, 0, 3) : kNoneSelected;
    t.tex_coord = bits(f, 3, 3);
    t.channel = kChannel[bits(f, 7, 3)];
  }
}

void bp_tex_scale(uint32_t reg, uint32_t v) {
  TexCoordScale& t = S().tex_scales[(reg - 0x30) / 2];
  if ((reg & 1) == 0) {
    t.s_scale = static_cast<uint16_t>(bits(v, 0, 16));
    t.s_bias = static_cast<uint8_t>(bits(v, 16, 1));
    t.s_wrap = static_cast<uint8_t>(bits(v, 17, 1));
    t.line_offset = static_cast<uint8_t>(bits(v, 18, 1));
    t.point_offset = static_cast<uint8_t>(bits(v, 19, 1));
  } else {
    t.t_scale = static_cast<uint16_t>(bits(v, 0, 16));
    t.t_bias = static_cast<uint8_t>(bits(v, 16, 1));
    t.t_wrap = static_cast<uint8_t>(bits(v, 17, 1));
  }
}

void bp_zmode(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.depth_test = static_cast<uint8_t>(bits(v, 0, 1));
  s.depth_func = bits(v, 1, 3);
  s.depth_write = static_cast<uint8_t>(bits(v, 4, 1));
}

void bp_blend(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.color_update = static_cast<uint8_t>(bits(v, 3, 1));
  s.alpha_update = static_cast<uint8_t>(bits(v, 4, 1));
  s.blend_dst = bits(v, 5, 3);
  s.blend_src = bits(v, 8, 3);
  s.logic_op = bits(v, 12, 4);
  // Bit 11 wins over bit 0, and bit 0 over bit 1: a word with bits 0 and 11 both set decodes to
  // mode 3.
  s.blend_mode = bits(v, 11, 1) ? 3 : bits(v, 0, 1) ? 1 : bits(v, 1, 1) ? 2 : 0;
}

// The format is split over two registers: three bits of BP 0x43 and, when those read 4, a subtype
// in bits 9 and 10 of BP 0x42. The handlers of both call this, and it reads the raw words in s.bp,
// so either may be written first as long as its word is stored before the handler runs.
void recompute_pixel_format() {
  DecodedState& s = S();
  const uint32_t f = bits(s.bp[0x43], 0, 3);
  switch (f) {
    case 0: case 1: case 2: case 3: s.pixel_format = f; break;
    case 5: s.pixel_format = 7; break;
    case 4: {
      const uint32_t sub = bits(s.bp[0x42], 9, 2);
      // Subtypes 0 to 2 give formats 4 to 6. Subtype 3 would land on 7, which already belongs to
      // register value 5, so it falls back to 4.
      if (sub == 3) {
        Log.warn("command_processor: unsupported cmode1 pixel subtype {}", sub);
        s.pixel_format = 4;
      } else {
        s.pixel_format = 4 + sub;
      }
      break;
    }
    default:
      Log.warn("command_processor: unsupported PE pixel format {}", f);
      s.pixel_format = 0;
      break;
  }
}

void bp_cmode1(uint32_t, uint32_t v) {
  // -1 stands for no constant alpha, because 0 is a valid value once bit 8 is set.
  S().dst_alpha = bits(v, 8, 1) ? static_cast<int32_t>(bits(v, 0, 8)) : -1;
  recompute_pixel_format();
}

void bp_zcontrol(uint32_t, uint32_t v) {
  recompute_pixel_format();
  S().depth_format = bits(v, 3, 3);
  S().z_compare_early = bits(v, 6, 1);
}

void bp_clear_ar(uint32_t, uint32_t v) {
  S().clear_color[0] = static_cast<float>(bits(v, 0, 8)) / 255.0f;
  S().clear_color[3] = static_cast<float>(bits(v, 8, 8)) / 255.0f;
}
void bp_clear_gb(uint32_t, uint32_t v) {
  S().clear_color[1] = static_cast<float>(bits(v, 8, 8)) / 255.0f;
  S().clear_color[2] = static_cast<float>(bits(v, 0, 8)) / 255.0f;
}
void bp_clear_z(uint32_t, uint32_t v) { S().clear_depth = bits(v, 0, 24); }

void bp_copy_execute(uint32_t, uint32_t v) {
  if (bits(v, 14, 1)) {
    Log.warn("STUB: display copy is not implemented");
    return;
  }
  copy_efb(S().copy_address, bits(v, 11, 1) != 0);
}

// This word names the record and its size; the load word comes from BP 0x64, which has no handler
// of its own and must be written first. The count is stored less one: 255 means 256 entries.
// Records above 19 are ignored.
void bp_load_tlut(uint32_t, uint32_t v) {
  const uint32_t record = bits(v, 0, 10);
  if (record > 19) return;
  TlutRecord& t = S().tluts[record];
  t.load_word = S().bp[0x64];
  t.entries = static_cast<uint16_t>(bits(v, 10, 10) + 1);
}

// Bits 2 to 4 of the register number pick the kind of word, the low two bits the slot within a
// bank, and the bank from 0xA0 on holds slots 4 to 7. So 0xA9 is image0 of slot 5, and 0x94 is
// image3 of slot 0.
void bp_texture(uint32_t reg, uint32_t v) {
  const uint32_t slot = reg < 0xA0 ? (reg & 3) : 4 + (reg & 3);
  TextureSlot& t = S().textures[slot];
  const uint32_t value = v & 0xFFFFFF;
  switch ((reg >> 2) & 7) {
    case 0: t.mode0 = value; break;
    case 1: t.mode1 = value; break;
    case 2:
      // A new image0 word discards the size and format held for the slot, so that values set for
      // the previous image cannot outlive it.
      t.image0 = value;
      t.width = 0;
      t.height = 0;
      t.format = 0xFFFFFFFF;
      break;
    case 5: t.image3 = value; break;
    default: break;
  }
}

// A bias field of 3 is no bias but selects a compare operation. The scale bits then become part of
// the operation: bit 18 set with a scale field of 2 gives 1 + 4 + 8 = 13. Compare operations cover
// 8 to 15, clear of the plain 0 and 1, and bias and scale are zeroed because their bits are spent.
void tev_op(uint32_t v, uint32_t& op, uint32_t& bias, uint32_t& scale) {
  if (bits(v, 16, 2) == 3) {
    op = bits(v, 18, 1) + bits(v, 20, 2) * 2 + 8;
    bias = 0;
    scale = 0;
  } else {
    op = bits(v, 18, 1);
    bias = bits(v, 16, 2);
    scale = bits(v, 20, 2);
  }
}

void bp_tev_color(uint32_t reg, uint32_t v) {
  TevStageState& t = S().tev_stages[(reg - 0xC0) / 2];
  t.color_d = bits(v, 0, 4);
  t.color_c = bits(v, 4, 4);
  t.color_b = bits(v, 8, 4);
  t.color_a = bits(v, 12, 4);
  t.color_clamp = static_cast<uint8_t>(bits(v, 19, 1));
  t.color_dest = bits(v, 22, 2);
  tev_op(v, t.color_op, t.color_bias, t.color_scale);
}

void bp_tev_alpha(uint32_t reg, uint32_t v) {
  TevStageState& t = S().tev_stages[(reg - 0xC0) / 2];
  t.ras_swap = bits(v, 0, 2);
  t.tex_swap = bits(v, 2, 2);
  t.alpha_d = bits(v, 4, 3);
  t.alpha_c = bits(v, 7, 3);
  t.alpha_b = bits(v, 10, 3);
  t.alpha_a = bits(v, 13, 3);
  t.alpha_clamp = static_cast<uint8_t>(bits(v, 19, 1));
  t.alpha_dest = bits(v, 22, 2);
  tev_op(v, t.alpha_op, t.alpha_bias, t.alpha_scale);
}

// Two sets of colours share these addresses, and bit 23 of the word selects which one is written:
// constants as unsigned bytes, or TEV colours as 11-bit signed values where 255 is also 1.0. An
// even register fills elements 0 and 3, an odd one 2 and 1, so 0xE3 fills elements 2 and 1 of
// colour 1.
void bp_tev_register(uint32_t reg, uint32_t v) {
  const uint32_t i = (reg - 0xE0) / 2;
  const bool odd = reg & 1;
  if (bits(v, 23, 1)) {
    float* k = S().konst_colors[i];
    const float lo = static_cast<float>(bits(v, 0, 8)) / 255.0f;
    const float hi = static_cast<float>(bits(v, 12, 8)) / 255.0f;
    if (!odd) {
      k[0] = lo;
      k[3] = hi;
    } else {
      k[2] = lo;
      k[1] = hi;
    }
  } else {
    float* c = S().tev_colors[i];
    const float lo = static_cast<float>(sext(bits(v, 0, 11), 11)) / 255.0f;
    const float hi = static_cast<float>(sext(bits(v, 12, 11), 11)) / 255.0f;
    if (!odd) {
      c[0] = lo;
      c[3] = hi;
    } else {
      c[2] = lo;
      c[1] = hi;
    }
  }
}

void bp_fog_range(uint32_t, uint32_t v) {
  FogState& f = S().fog;
  f.range_center = static_cast<int16_t>(static_cast<int32_t>(bits(v, 0, 10)) - 342);
  const uint8_t enable = static_cast<uint8_t>(bits(v, 10, 1));
  // The row for this register names no key parts, so the handler marks the pipeline itself, and
  // only when the enable bit flips. The comparison must come before the store below.
  if (enable != f.range_enable) {
    S().dirty |= kDirtyPipeline;
    S().key_parts |= kKeyHead;
  }
  f.range_enable = enable;
}

void bp_fog_k(uint32_t reg, uint32_t v) {
  const uint32_t i = reg - 0xE9;
  S().fog.range_k[2 * i] = static_cast<uint16_t>(bits(v, 0, 12));
  S().fog.range_k[2 * i + 1] = static_cast<uint16_t>(bits(v, 12, 12));
}

void recompute_fog_a() {
  FogState& f = S().fog;
  float a = std::bit_cast<float>(f.raw_ee << 12);
  if (!(f.type & 8)) a = std::ldexp(a, static_cast<int>(f.raw_f0 & 0x1F));
  f.a = a;
}
// Depends on raw_ef and raw_f0 but not on the fog type, so bp_fog_type need not call it. The
// exponent is the shift less one: shift 1 leaves the fraction as it is.
void recompute_fog_b() {
  FogState& f = S().fog;
  f.b = static_cast<float>(std::ldexp(static_cast<double>(bits(f.raw_ef, 0, 24)) / 8388638.0,
                                      static_cast<int>(f.raw_f0 & 0x1F) - 1));
}

void bp_fog_a(uint32_t, uint32_t v) {
  S().fog.raw_ee = v & 0xFFFFFF;
  recompute_fog_a();
}
void bp_fog_b_mag(uint32_t, uint32_t v) {
  S().fog.raw_ef = v & 0xFFFFFF;
  recompute_fog_b();
}
void bp_fog_b_exp(uint32_t, uint32_t v) {
  S().fog.raw_f0 = v & 0xFFFFFF;
  recompute_fog_a();
  recompute_fog_b();
}
void bp_fog_type(uint32_t, uint32_t v) {
  FogState& f = S().fog;
  // type must be stored before recompute_fog_a runs, since that tests bit 3, which comes from bit
  // 20 of this word. The low 20 bits hold c in the same float layout as raw_ee.
  f.type = bits(v, 21, 3) | (bits(v, 20, 1) << 3);
  recompute_fog_a();
  f.c = std::bit_cast<float>((v & 0xFFFFFF) << 12);
}
void bp_fog_color(uint32_t, uint32_t v) {
  FogState& f = S().fog;
  f.color[0] = static_cast<float>(bits(v, 16, 8)) / 255.0f;
  f.color[1] = static_cast<float>(bits(v, 8, 8)) / 255.0f;
  f.color[2] = static_cast<float>(bits(v, 0, 8)) / 255.0f;
  f.color[3] = 1.0f;
}

void bp_alpha_compare(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.alpha_ref0 = bits(v, 0, 8);
  s.alpha_ref1 = bits(v, 8, 8);
  s.alpha_op0 = bits(v, 16, 3);
  s.alpha_op1 = bits(v, 19, 3);
  s.alpha_logic = bits(v, 22, 2);
}

// Each register serves two separate purposes: half a swap table in the low four bits, and the
// constant selections of two TEV stages above them. With 0xF9, c is 3: it sets b and a of table 1
// and the selections of stages 6 and 7.
void bp_konst_swap(uint32_t reg, uint32_t v) {
  const uint32_t c = reg - 0xF6;
  SwapTable& t = S().swap_tables[c / 2];
  if ((c & 1) == 0) {
    t.r = bits(v, 0, 2);
    t.g = bits(v, 2, 2);
  } else {
    t.b = bits(v, 0, 2);
    t.a = bits(v, 2, 2);
  }
  TevStageState& a = S().tev_stages[2 * c];
  TevStageState& b = S().tev_stages[2 * c + 1];
  a.konst_color_sel = bits(v, 4, 5);
  a.konst_alpha_sel = bits(v, 9, 5);
  b.konst_color_sel = bits(v, 14, 5);
  b.konst_alpha_sel = bits(v, 19, 5);
}

// ---- CP ----

void cp_matrix_index(uint32_t, uint32_t v) {
  S().pos_matrix_index = bits(v, 0, 6) / 3;
  bit_clear(S().xf_written, 0x18);
}

void cp_vcd_lo(uint32_t, uint32_t v) {
  DecodedState& s = S();
  for (uint32_t i = 0; i < 9; ++i) s.vtx_desc[i] = bits(v, i, 1);
  for (uint32_t i = 0; i < 4; ++i) s.vtx_desc[9 + i] = bits(v, 9 + 2 * i, 2);
  // The vertex size depends on the descriptors and the attribute formats, so the handlers that
  // change either reset the format it was worked out for.
  s.vertex_size_format = kNoVertexFormat;
}

void cp_vcd_hi(uint32_t, uint32_t v) {
  DecodedState& s = S();
  for (uint32_t i = 0; i < 8; ++i) s.vtx_desc[13 + i] = bits(v, 2 * i, 2);
  s.vertex_size_format = kNoVertexFormat;
}

void set_attr(VertexAttrFormat& a, uint32_t count, uint32_t type, uint32_t frac) {
  a.count = count;
  a.type = type;
  a.frac = static_cast<uint8_t>(frac);
}

void cp_vat_a(uint32_t reg, uint32_t v) {
  VertexAttrFormat* f = S().vtx_fmt[reg - 0x70];
  set_attr(f[9], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  // Three normal indices count only with normals, binormals and tangents on (the FIFO
  // parser's rule): then the count reads 2.
  const uint32_t nbt = bits(v, 9, 1);
  const uint32_t ntype = bits(v, 10, 3);
  // The word has no fraction field for normals, so it is derived from the component type.
  const uint32_t nfrac = ntype <= 1 ? 6 : ntype <= 3 ? 14 : 0;
  set_attr(f[10], nbt && bits(v, 31, 1) ? 2 : nbt, ntype, nfrac);
  set_attr(f[11], bits(v, 13, 1), bits(v, 14, 3), 0);
  set_attr(f[12], bits(v, 17, 1), bits(v, 18, 3), 0);
  set_attr(f[13], bits(v, 21, 1), bits(v, 22, 3), bits(v, 25, 5));
  S().vertex_size_format = kNoVertexFormat;
}

void cp_vat_b(uint32_t reg, uint32_t v) {
  VertexAttrFormat* f = S().vtx_fmt[reg - 0x80];
  set_attr(f[14], bits(v, 0, 1), bits(v, 1, 3), bits(v, 4, 5));
  set_attr(f[15], bits(v, 9, 1), bits(v, 10, 3), bits(v, 13, 5));
  set_attr(f[16], bits(v, 18, 1), bits(v, 19, 3), bits(v, 22, 5));
  // Attribute 17 is split between two registers, with its fraction in cp_vat_c. Its fields are set
  // one by one because set_attr would overwrite that fraction.
  f[17].count = bits(v, 27, 1);
  f[17].type = bits(v, 28, 3);
  S().vertex_size_format = kNoVertexFormat;
}

void cp_vat_c(uint32_t reg, uint32_t v) {
  VertexAttrFormat* f = S().vtx_fmt[reg - 0x90];
  f[17].frac = static_cast<uint8_t>(bits(v, 0, 5));
  set_attr(f[18], bits(v, 5, 1), bits(v, 6, 3), bits(v, 9, 5));
  set_attr(f[19], bits(v, 14, 1), bits(v, 15, 3), bits(v, 18, 5));
  set_attr(f[20], bits(v, 23, 1), bits(v, 24, 3), bits(v, 27, 5));
  S().vertex_size_format = kNoVertexFormat;
}

void cp_array_base(uint32_t, uint32_t) {
  Log.error("CP_REG_ARRAYBASE_ID is not supported. Use GX_CORVANE_LOAD_ARRAYBASE instead.");
}

void cp_array_stride(uint32_t reg, uint32_t v) {
  // Arrays use the attribute numbering of vtx_desc, so 0xB0 is array 9, the first attribute with a
  // two-bit descriptor. The stride registers reach number 24; those at or above kArrayCount are
  // ignored.
  const uint32_t array = reg - 0xA7;
  if (array < kArrayCount) S().arrays[array].stride = static_cast<uint8_t>(v & 0xFF);
}

// ---- XF ----

void xf_clip(uint32_t, uint32_t v) {
  static std::atomic<bool> once{false};
  if (v != 0 && !once.exchange(true))
    Log.debug("STUB: GXSetClipMode(GX_CLIP_DISABLE) is not implemented (value 0x{:08X})", v);
}

void xf_num_colors(uint32_t, uint32_t v) {
  S().num_channels = static_cast<uint8_t>(v);
  bit_clear(S().bp_written, 0x00);
}

// 0x100A and 0x100B set the ambient colours of channels 0 and 1, 0x100C and 0x100D the material
// ones. Each goes into two records because xf_channel_control handles four controls for the two
// channels: 0x100D fills the material of records 1 and 3.
void xf_channel_color(uint32_t reg, uint32_t v) {
  const uint32_t ch = reg & 1;
  const bool material = reg >= 0x100C;
  float rgba[4];
  for (int c = 0; c < 4; ++c) rgba[c] = static_cast<float>((v >> (24 - 8 * c)) & 0xFF) / 255.0f;
  for (uint32_t record : {ch, 2 + ch}) {
    float* dst = material ? S().channel_colors[record].material : S().channel_colors[record].ambient;
    for (int c = 0; c < 4; ++c) dst[c] = rgba[c];
  }
}

void xf_channel_control(uint32_t reg, uint32_t v) {
  const uint32_t c = reg - 0x100E;
  ChannelControl& cc = S().channel_controls[c];
  cc.material_source = bits(v, 0, 1);
  cc.lighting = static_cast<uint8_t>(bits(v, 1, 1));
  cc.ambient_source = bits(v, 6, 1);
  cc.diffuse_function = bits(v, 7, 2);
  // Bit 9 counts only while bit 10 is set: both set give 1, bit 10 alone gives 2, and without bit
  // 10 the result is 0.
  cc.attenuation = bits(v, 10, 1) ? (bits(v, 9, 1) ? 1 : 2) : 0;
  S().channel_colors[c].light_mask = bits(v, 2, 4) | (bits(v, 11, 4) << 4);
}

void xf_matrix_index_a(uint32_t, uint32_t v) {
  DecodedState& s = S();
  s.pos_matrix_index = bits(v, 0, 6) / 3;
  for (uint32_t g = 0; g < 4; ++g) {
    const uint32_t m = bits(v, 6 + 6 * g, 6);
    // The row marks no key parts, so a load that only moves the position index leaves the key
    // alone. When a texgen matrix changes, its own part is marked here, before the new value is
    // stored.
    if (m != s.tex_gens[g].matrix) {
      s.dirty |= kDirtyPipeline;
      s.key_parts |= kKeyTexGen0 << g;
    }
    s.tex_gens[g].matrix = m;
  }
  bit_clear(s.cp_written, 0x30);
}

void xf_matrix_index_b(uint32_t, uint32_t v) {
  for (uint32_t g = 0; g < 4; ++g) S().tex_gens[4 + g].matrix = bits(v, 6 * g, 6);
}

void xf_num_tex_gens(uint32_t, uint32_t v) {
  S().num_tex_gens = static_cast<uint8_t>(v);
  bit_clear(S().bp_written, 0x00);
}

void xf_tex_gen(uint32_t reg, uint32_t v) {
  TexGen& g = S().tex_gens[reg - 0x1040];
  const uint32_t kind = bits(v, 4, 3);
  if (kind == 1) {
    g.type = 2 + bits(v, 15, 3);
  } else if (kind == 0) {
    g.type = bits(v, 1, 1) ? 0 : 1;
  } else if (kind == 2 || kind == 3) {
    g.type = 10;
    g.source = kind == 2 ? 19 : 20;
  }
  g.emboss_source = static_cast<uint8_t>(bits(v, 12, 3));
  static constexpr uint32_t kSource[13] = {0, 1, 19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The kind test protects the fixed source that kinds 2 and 3 set above. The range test keeps the
  // five-bit field, which can reach 31, inside the 13-entry table; a larger value leaves the
  // source unchanged. Field 5 decodes to source 4.
  if (kind != 2 && kind != 3 && bits(v, 7, 5) < 13) g.source = kSource[bits(v, 7, 5)];
}

void xf_post_tex_gen(uint32_t reg, uint32_t v) {
  TexGen& g = S().tex_gens[reg - 0x1050];
  g.post_matrix = bits(v, 0, 6) + 64;
  g.normalize = static_cast<uint8_t>(bits(v, 8, 1));
}

// ---- tables ----

constexpr RegisterRow row(RegisterHandler h, uint8_t dirty, uint8_t flag = 0) {
  return {h, dirty, flag, 0};
}

// A row whose loads change parts of the pipeline key: besides the dirty bits they mark those
// parts, so that the draw reads only them again.
constexpr RegisterRow key_row(RegisterHandler h, uint8_t dirty, uint64_t parts) {
  return {h, dirty, 0, parts};
}

// One key bit per TEV stage: stage_bits(4, 2) is 0x30, stages 4 and 5.
constexpr uint64_t stage_bits(uint32_t first, uint32_t count) {
  return ((uint64_t{1} << count) - 1) << first;
}

constexpr uint64_t texgen_bits(uint32_t first, uint32_t count) {
  return stage_bits(first, count) * kKeyTexGen0;
}

// Registers not listed keep an empty row without a handler. Their raw words can still matter:
// bp_load_tlut reads BP 0x64 from the decoded state.
constexpr std::array<RegisterRow, 256> make_bp_rows() {
  std::array<RegisterRow, 256> r{};
  r[0x00] = key_row(bp_gen_mode, 1, kKeyCounts | kKeyTail);
  for (uint32_t i = 0x06; i <= 0x0E; ++i) r[i] = row(bp_ind_matrix, 4);
  for (uint32_t i = 0x10; i <= 0x1F; ++i) r[i] = key_row(bp_ind_stage, 1, stage_bits(i - 0x10, 1));
  r[0x20] = r[0x21] = r[0x59] = row(bp_scissor, 0);
  r[0x22] = row(bp_line_point, 4);
  r[0x25] = r[0x26] = key_row(bp_ind_scale, 1, kKeyIndStages);
  r[0x27] = key_row(bp_ind_order, 1, kKeyIndStages);
  for (uint32_t i = 0x28; i <= 0x2F; ++i)
    r[i] = key_row(bp_tev_order, 1, stage_bits(2 * (i - 0x28), 2));
  for (uint32_t i = 0x30; i <= 0x3F; ++i) r[i] = row(bp_tex_scale, 4);
  r[0x40] = key_row(bp_zmode, 1, kKeyTail);
  r[0x41] = key_row(bp_blend, 1, kKeyTail);
  r[0x42] = key_row(bp_cmode1, 1, kKeyTail);
  r[0x43] = key_row(bp_zcontrol, 1, kKeyTail);
  r[0x4F] = row(bp_clear_ar, 0);
  r[0x50] = row(bp_clear_gb, 0);
  r[0x51] = row(bp_clear_z, 0);
  r[0x52] = row(bp_copy_execute, 0, 1);
  r[0x65] = row(bp_load_tlut, 2, 1);
  for (uint32_t i = 0x80; i <= 0x8B; ++i) r[i] = row(bp_texture, 2);
  for (uint32_t i = 0x94; i <= 0x97; ++i) r[i] = row(bp_texture, 2);
  for (uint32_t i = 0xA0; i <= 0xAB; ++i) r[i] = row(bp_texture, 2);
  for (uint32_t i = 0xB4; i <= 0xB7; ++i) r[i] = row(bp_texture, 2);
  for (uint32_t i = 0xC0; i <= 0xDF; ++i)
    r[i] = key_row(i & 1 ? bp_tev_alpha : bp_tev_color, 1, stage_bits((i - 0xC0) / 2, 1));
  for (uint32_t i = 0xE0; i <= 0xE7; ++i) r[i] = row(bp_tev_register, 4);
  r[0xE8] = row(bp_fog_range, 4);
  for (uint32_t i = 0xE9; i <= 0xED; ++i) r[i] = row(bp_fog_k, 4);
  r[0xEE] = row(bp_fog_a, 4);
  r[0xEF] = row(bp_fog_b_mag, 4);
  r[0xF0] = row(bp_fog_b_exp, 4);
  r[0xF1] = key_row(bp_fog_type, 5, kKeyHead);
  r[0xF2] = row(bp_fog_color, 4);
  r[0xF3] = key_row(bp_alpha_compare, 1, kKeyAlphaCompare);
  for (uint32_t i = 0xF6; i <= 0xFD; ++i)
    r[i] = key_row(bp_konst_swap, 1, stage_bits(2 * (i - 0xF6), 2) | kKeySwapTables);
  return r;
}

constexpr std::array<RegisterRow, 256> make_cp_rows() {
  std::array<RegisterRow, 256> r{};
  r[0x30] = row(cp_matrix_index, 8);
  r[0x50] = key_row(cp_vcd_lo, 1, kKeyAttrs);
  r[0x60] = key_row(cp_vcd_hi, 1, kKeyAttrs);
  for (uint32_t i = 0x70; i <= 0x77; ++i) r[i] = key_row(cp_vat_a, 1, kKeyAttrs);
  for (uint32_t i = 0x80; i <= 0x87; ++i) r[i] = key_row(cp_vat_b, 1, kKeyAttrs);
  for (uint32_t i = 0x90; i <= 0x97; ++i) r[i] = key_row(cp_vat_c, 1, kKeyAttrs);
  for (uint32_t i = 0xA0; i <= 0xAF; ++i) r[i] = row(cp_array_base, 0, 1);
  for (uint32_t i = 0xB0; i <= 0xBF; ++i) r[i] = key_row(cp_array_stride, 1, kKeyAttrs);
  return r;
}

// Indexed by the register number less 0x1000, while the handlers expect the full number, as
// offsets such as 0x100E in xf_channel_control show. The 88 rows end at 0x57, the last texgen
// register handled.
constexpr std::array<RegisterRow, 88> make_xf_rows() {
  std::array<RegisterRow, 88> r{};
  r[0x05] = row(xf_clip, 0);
  r[0x09] = row(xf_num_colors, 0);
  for (uint32_t i = 0x0A; i <= 0x0D; ++i) r[i] = row(xf_channel_color, 4);
  for (uint32_t i = 0x0E; i <= 0x11; ++i) r[i] = key_row(xf_channel_control, 5, kKeyChannels);
  r[0x18] = row(xf_matrix_index_a, 8);
  r[0x19] = key_row(xf_matrix_index_b, 1, texgen_bits(4, 4));
  r[0x3F] = key_row(xf_num_tex_gens, 1, kKeyCounts);
  for (uint32_t i = 0x40; i <= 0x47; ++i) r[i] = key_row(xf_tex_gen, 1, texgen_bits(i - 0x40, 1));
  for (uint32_t i = 0x50; i <= 0x57; ++i)
    r[i] = key_row(xf_post_tex_gen, 1, texgen_bits(i - 0x50, 1));
  return r;
}

}  // namespace

constinit const std::array<RegisterRow, 256> kBpRows = make_bp_rows();
constinit const std::array<RegisterRow, 256> kCpRows = make_cp_rows();
constinit const std::array<RegisterRow, 88> kXfRows = make_xf_rows();

}  // namespace corvane::gx
