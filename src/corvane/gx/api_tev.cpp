// GX API: TEV stages, indirect texturing, alpha compare, fog and the pixel engine.
#include <bit>
#include <cmath>

#include "corvane/gx/api.h"
#include "corvane/gx/api_writer.h"

namespace corvane::gx {

using namespace detail;

namespace {

// The operation fields (bits 16-23) of a colour or alpha word.
uint32_t tev_op_fields(uint32_t word, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                       uint32_t out) {
  // Bit 18 takes the low bit of op in both forms below.
  word = set_field(word, 18, 1, op & 1);
  if (op <= 1) {
    word = set_field(word, 16, 2, bias & 3);
    word = set_field(word, 20, 2, scale & 3);
  } else {
    // Ops above 1 are marked by 3 in the bias field, and the scale field carries bits 1-2 of op,
    // so the caller's bias and scale are ignored. Op 11 (binary 1011) puts 1 in bit 18 and 1 in
    // bits 20-21.
    word = set_field(word, 16, 2, 3);
    word = set_field(word, 20, 2, (op >> 1) & 3);
  }
  word = set_field(word, 19, 1, clamp);
  return set_field(word, 22, 2, out & 3);
}

// Fills bits 0-15 with four 4-bit inputs, d lowest and a highest, and leaves the operation bits
// above them alone. The stage indexes the shadow array unchecked, so callers test it first.
void tev_color_in(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t& w = g_shadow->tev_color_env[stage];
  w = set_field(w, 0, 4, d);
  w = set_field(w, 4, 4, c);
  w = set_field(w, 8, 4, b);
  w = set_field(w, 12, 4, a);
  bp(w);
}

// The alpha inputs are 3 bits wide and start at bit 4, because bits 0-3 of this word hold the swap
// table choices made by GXSetTevSwapMode.
void tev_alpha_in(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t& w = g_shadow->tev_alpha_env[stage];
  w = set_field(w, 4, 3, d);
  w = set_field(w, 7, 3, c);
  w = set_field(w, 10, 3, b);
  w = set_field(w, 13, 3, a);
  bp(w);
}

// One bit of a shadow register word, then the word's BP write.
void set_bit_and_write(uint32_t& word, uint32_t bit, bool value) {
  word = set_field(word, bit, 1, value);
  bp(word);
}

// Each colour takes two consecutive registers: red with alpha in the first, blue with green in the
// second, the latter of each pair at bit 12. Register 1 with red 0x10 and alpha 0xFF gives
// 0xE20FF010 as its first word. konst is merged into both words.
void colour_pair(uint32_t reg, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t mask,
                 uint32_t konst) {
  bp((0xE0 + 2 * reg) << 24 | konst | (a & mask) << 12 | (r & mask));
  bp((0xE1 + 2 * reg) << 24 | konst | (g & mask) << 12 | (b & mask));
}

}  // namespace

void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  static CallCheck check{"GXSetTevColorIn"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  tev_color_in(stage, a, b, c, d);
}

void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  static CallCheck check{"GXSetTevAlphaIn"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  tev_alpha_in(stage, a, b, c, d);
}

void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out) {
  static CallCheck check{"GXSetTevColorOp"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  // The shadow word holds inputs and operation together, so this setter and GXSetTevColorIn can be
  // called in either order without losing each other's fields.
  uint32_t& w = g_shadow->tev_color_env[stage];
  w = tev_op_fields(w, op, bias, scale, clamp, out);
  bp(w);
}

void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out) {
  static CallCheck check{"GXSetTevAlphaOp"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  uint32_t& w = g_shadow->tev_alpha_env[stage];
  w = tev_op_fields(w, op, bias, scale, clamp, out);
  bp(w);
}

void GXSetTevSwapMode(uint32_t stage, uint32_t ras_table, uint32_t tex_table) {
  static CallCheck check{"GXSetTevSwapMode"};
  if (out_of_range(check, "TEV stage", stage, 15) ||
      out_of_range(check, "swap table", ras_table, 3) ||
      out_of_range(check, "swap table", tex_table, 3))
    return;
  uint32_t& w = g_shadow->tev_alpha_env[stage];
  w = set_field(w, 0, 2, ras_table);
  w = set_field(w, 2, 2, tex_table);
  bp(w);
}

void GXSetTevKColorSel(uint32_t stage, uint32_t sel) {
  static CallCheck check{"GXSetTevKColorSel"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  // One word serves two stages, the even one at bit 4 and the odd one at bit 14. Stage 5 lands in
  // word 2 at bit 14. Bits 0-3 belong to GXSetTevSwapModeTable and survive.
  uint32_t& w = g_shadow->tev_ksel[stage / 2];
  w = set_field(w, (stage & 1) ? 14 : 4, 5, sel);
  bp(w);
}

void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel) {
  static CallCheck check{"GXSetTevKAlphaSel"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  uint32_t& w = g_shadow->tev_ksel[stage / 2];
  // The alpha selectors sit directly above the colour selectors, at bit 9 for even stages and bit
  // 19 for odd ones.
  w = set_field(w, (stage & 1) ? 19 : 9, 5, sel);
  bp(w);
}

void GXSetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue,
                           uint32_t alpha) {
  static CallCheck check{"GXSetTevSwapModeTable"};
  if (out_of_range(check, "swap table", table, 3)) return;
  // A swap table spans two words, red and green in the first, blue and alpha in the second. Table
  // 3 uses words 6 and 7, whose upper bits hold the konstant selectors of stages 12 to 15.
  uint32_t& w0 = g_shadow->tev_ksel[2 * table];
  uint32_t& w1 = g_shadow->tev_ksel[2 * table + 1];
  w0 = set_field(set_field(w0, 0, 2, red), 2, 2, green);
  w1 = set_field(set_field(w1, 0, 2, blue), 2, 2, alpha);
  bp(w0);
  bp(w1);
}

void GXSetTevOrder(uint32_t stage, uint32_t coord, uint32_t map, uint32_t channel) {
  static CallCheck check{"GXSetTevOrder"};
  // Bit 8 of map is a flag that turns the texture off while still naming a map, so it is stripped
  // before the range test. 255 stands for no map, and likewise for no coordinate.
  const uint32_t map_index = map & ~0x100u;
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  if (coord != 255 && out_of_range(check, "texture coordinate", coord, 7)) return;
  if (map_index != 255 && out_of_range(check, "texture map", map_index, 7)) return;
  ShadowState& s = *g_shadow;
  // Keeps the raw value, flag included, unlike the register field below.
  s.stage_tex_map[stage] = map;
  static constexpr uint32_t kChannels[9] = {0, 1, 0, 1, 0, 1, 7, 5, 6};
  // Channels 2-3 and 4-5 fold onto 0 and 1; numbers past the table get 7, as channel 6 does.
  const uint32_t channel_sel = channel < 9 ? kChannels[channel] : 7;
  const uint32_t map_field = map_index < 8 ? map_index : 0;
  const uint32_t coord_field = coord < 8 ? coord : 0;
  const uint32_t enable = !(map & 0x100) && map != 255;
  // Two stages share a word, the odd one 12 bits up. Stage 3 with map 1, coordinate 2 and channel
  // 4 puts 1, 2, 1 and 0 in its fields, which is 0x51 shifted by 12, or 0x51000, in word 1.
  const uint32_t shift = (stage & 1) ? 12 : 0;
  uint32_t& w = s.tev_order[stage / 2];
  w = set_field(w, shift, 3, map_field);
  w = set_field(w, shift + 3, 3, coord_field);
  w = set_field(w, shift + 6, 1, enable);
  w = set_field(w, shift + 7, 3, channel_sel);
  bp(w);
  // A coordinate may now be paired with a different map, so the scales derived from texture sizes
  // have to be worked out again.
  s.dirty_state |= kDirtyTcScale;
}

// Sets inputs and operation of a stage from one of five presets. The stage is tested once here,
// after which the unchecked input helpers can be used directly.
void GXSetTevOp(uint32_t stage, uint32_t mode) {
  static CallCheck check{"GXSetTevOp"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  // Stage 0, with no stage before it, uses codes 10 and 5 in the places where later stages use 0.
  const uint32_t p = stage == 0 ? 10 : 0;
  const uint32_t pa = stage == 0 ? 5 : 0;
  switch (mode) {
    case 0:
      tev_color_in(stage, 15, 8, p, 15);
      tev_alpha_in(stage, 7, 4, pa, 7);
      break;
    case 1:
      tev_color_in(stage, p, 8, 9, 15);
      tev_alpha_in(stage, 7, 7, 7, pa);
      break;
    case 2:
      tev_color_in(stage, p, 12, 8, 15);
      tev_alpha_in(stage, 7, 4, pa, 7);
      break;
    case 3:
      tev_color_in(stage, 15, 15, 15, 8);
      tev_alpha_in(stage, 7, 7, 7, 4);
      break;
    case 4:
      tev_color_in(stage, 15, 15, 15, p);
      tev_alpha_in(stage, 7, 7, 7, pa);
      break;
    default: break;
  }
  // Runs for an unknown mode too: the inputs then keep their earlier values, but the operation is
  // still reset to op 0 with no bias or scale, clamped.
  GXSetTevColorOp(stage, 0, 0, 0, true, 0);
  GXSetTevAlphaOp(stage, 0, 0, 0, true, 0);
}

void GXSetNumTevStages(uint32_t count) {
  ShadowState& s = *g_shadow;
  // The field stores count - 1, so 16 stages fit in 4 bits as 15. No register is written here; the
  // dirty flag leaves that for later.
  s.gen_mode = set_field(s.gen_mode, 10, 4, (count - 1) & 15);
  s.dirty_state |= kDirtyGenMode;
}

void GXSetTevColor(uint32_t reg, GXColor c) {
  static CallCheck check{"GXSetTevColor"};
  if (out_of_range(check, "colour register", reg, 3)) return;
  colour_pair(reg, c.r, c.g, c.b, c.a, 0xFF, 0);
}

void GXSetTevColorS10(uint32_t reg, GXColorS10 c) {
  static CallCheck check{"GXSetTevColorS10"};
  if (out_of_range(check, "colour register", reg, 3)) return;
  // Going through uint16_t stops sign extension, and the 0x7FF mask then keeps 11 bits of two's
  // complement: -1 becomes 0x7FF.
  auto u = [](int16_t v) { return static_cast<uint32_t>(static_cast<uint16_t>(v)); };
  colour_pair(reg, u(c.r), u(c.g), u(c.b), u(c.a), 0x7FF, 0);
}

void GXSetTevKColor(uint32_t reg, GXColor c) {
  static CallCheck check{"GXSetTevKColor"};
  if (out_of_range(check, "konstant colour", reg, 3)) return;
  // Bit 23 marks a konstant colour. These share register numbers with the colours of
  // GXSetTevColor, and this bit alone tells the two apart.
  colour_pair(reg, c.r, c.g, c.b, c.a, 0xFF, 1u << 23);
}

// Both tests and their combining op fit in one word, so no shadow is needed and each call replaces
// the whole setting. comp0 4 with ref0 128, op 0 and comp1 7 with ref1 0 gives 0xF33C0080.
void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1) {
  bp(0xF3000000u | ref0 | uint32_t{ref1} << 8 | (comp0 & 7) << 16 | (comp1 & 7) << 19 |
     (op & 3) << 22);
}

void GXSetZTexture(uint32_t, uint32_t, uint32_t) {}

void GXSetNumIndStages(uint32_t count) {
  ShadowState& s = *g_shadow;
  s.gen_mode = set_field(s.gen_mode, 16, 3, count & 7);
  // The indirect mask is marked too, since it depends on which indirect stages are in use.
  s.dirty_state |= kDirtyIndMask | kDirtyGenMode;
}

void GXSetIndTexOrder(uint32_t ind_stage, uint32_t coord, uint32_t map) {
  static CallCheck check{"GXSetIndTexOrder"};
  if (out_of_range(check, "texture coordinate", coord, 7) ||
      out_of_range(check, "texture map", map, 7))
    return;
  ShadowState& s = *g_shadow;
  // Each indirect stage has 6 bits, map below coordinate; stage 2 uses bits 12-14 and 15-17. A
  // stage above 3 changes no field, but the unchanged word is still sent.
  if (ind_stage <= 3) {
    s.ind_order = set_field(s.ind_order, 6 * ind_stage, 3, map);
    s.ind_order = set_field(s.ind_order, 6 * ind_stage + 3, 3, coord);
  }
  bp(s.ind_order);
  s.dirty_state |= kDirtyTcScale | kDirtyIndMask;
}

void GXSetIndTexCoordScale(uint32_t ind_stage, uint32_t s_scale, uint32_t t_scale) {
  ShadowState& s = *g_shadow;
  // Stages 0 and 1 share the first word, 2 and 3 the second, with 8 bits per stage: S scale low, T
  // scale high.
  uint32_t& w = s.ind_scale[ind_stage <= 1 ? 0 : 1];
  if (ind_stage <= 3) {
    const uint32_t shift = (ind_stage & 1) ? 8 : 0;
    w = set_field(w, shift, 4, s_scale);
    w = set_field(w, shift + 4, 4, t_scale);
  }
  bp(w);
}

// Sends the matrix as three registers, one per column, starting at 3 * id + 3: matrix 1 uses
// registers 6 to 8, matrix 3 uses 12 to 14.
void GXSetIndTexMtx(uint32_t id, const float m[2][3], int8_t scale_exp) {
  static CallCheck check{"GXSetIndTexMtx"};
  // out_of_range gets only an upper limit, so id 0 needs its own test.
  if ((id == 0 && reject_range(check, "indirect matrix", id)) ||
      out_of_range(check, "indirect matrix", id, 3) || null_pointer(check, m))
    return;
  // The biased exponent is split over the three words, two bits each from the low end. scale_exp
  // 10 gives 27 (binary 011011), sent as 3, 2 and 1.
  const uint32_t e = static_cast<uint32_t>(scale_exp + 17);
  for (uint32_t k = 0; k < 3; ++k) {
    // Elements become 11-bit two's complement with 10 fraction bits: 0.5 gives 0x200 and -0.5
    // gives 0x600. Values from -1 to just under 1 fit.
    const uint32_t m0 = static_cast<uint32_t>(truncate_i32(m[0][k] * 1024.0f)) & 0x7FF;
    const uint32_t m1 = static_cast<uint32_t>(truncate_i32(m[1][k] * 1024.0f)) & 0x7FF;
    bp((3 * id + 3 + k) << 24 | m0 | m1 << 11 | ((e >> (2 * k)) & 3) << 22);
  }
}

// Every other indirect setter for a TEV stage ends up here. The whole word is built from the
// arguments and no shadow is kept, so each call replaces all indirect settings of that stage.
void GXSetTevIndirect(uint32_t stage, uint32_t ind_stage, uint32_t format, uint32_t bias_sel,
                      uint32_t matrix_sel, uint32_t wrap_s, uint32_t wrap_t, bool add_prev,
                      bool utc_lod, uint32_t alpha_sel) {
  static CallCheck check{"GXSetTevIndirect"};
  if (out_of_range(check, "TEV stage", stage, 15)) return;
  bp((0x10 + stage) << 24 | (ind_stage & 3) | (format & 3) << 2 | (bias_sel & 7) << 4 |
     (alpha_sel & 3) << 7 | (matrix_sel & 15) << 9 | (wrap_s & 7) << 13 | (wrap_t & 7) << 16 |
     uint32_t{utc_lod} << 19 | uint32_t{add_prev} << 20);
}

// Zero in every field turns off whatever indirect setup the stage had.
void GXSetTevDirect(uint32_t stage) { GXSetTevIndirect(stage, 0, 0, 0, 0, 0, 0, false, false, 0); }

void GXSetTevIndWarp(uint32_t stage, uint32_t ind_stage, bool signed_offsets, bool replace,
                     uint32_t matrix) {
  const uint32_t wrap = replace ? 6 : 0;
  GXSetTevIndirect(stage, ind_stage, 0, signed_offsets ? 7 : 0, matrix, wrap, wrap, false, false,
                   0);
}

void GXSetTevIndTile(uint32_t stage, uint32_t ind_stage, uint16_t tile_width,
                     uint16_t tile_height, uint16_t spacing_s, uint16_t spacing_t,
                     uint32_t format, uint32_t matrix, uint32_t bias_sel, uint32_t alpha_sel) {
  // Powers of two from 256 down to 16 have codes 1 to 5; other sizes get 6, the code
  // GXSetTevIndWarp uses for replacing the coordinate.
  auto wrap_code = [](uint16_t size) -> uint32_t {
    switch (size) {
      case 256: return 1;
      case 128: return 2;
      case 64: return 3;
      case 32: return 4;
      case 16: return 5;
      default: return 6;
    }
  };
  // Dividing by 1024 cancels the factor in GXSetIndTexMtx, so a spacing of 64 is stored as 64 in
  // the register. The call overwrites the matrix it is given, so other stages using that matrix
  // see the change.
  const float m[2][3] = {{spacing_s / 1024.0f, 0, 0}, {0, spacing_t / 1024.0f, 0}};
  GXSetIndTexMtx(matrix, m, 10);
  GXSetTevIndirect(stage, ind_stage, format, bias_sel, matrix, wrap_code(tile_width),
                   wrap_code(tile_height), false, true, alpha_sel);
}

// Wrap code 6 on both axes, as for replacing in GXSetTevIndWarp, together with add_prev leaves the
// previous stage's coordinate to be used again.
void GXSetTevIndRepeat(uint32_t stage) { GXSetTevIndirect(stage, 0, 0, 0, 0, 6, 6, true, false, 0); }

void GXSetTevIndBumpXYZ(uint32_t stage, uint32_t ind_stage, uint32_t matrix) {
  GXSetTevIndirect(stage, ind_stage, 0, 7, matrix, 0, 0, false, false, 0);
}

void GXSetTevIndBumpST(uint32_t stage, uint32_t ind_stage, uint32_t matrix) {
  static CallCheck check{"GXSetTevIndBumpST"};
  // The effect takes three consecutive stages, so 13 is the last one it can start on.
  if (out_of_range(check, "TEV stage", stage, 13)) return;
  const bool valid = matrix >= 1 && matrix <= 3;
  // Matrices 1 to 3 become selectors 5 to 7 for the first stage and 9 to 11 for the second. Other
  // values select 0.
  const uint32_t s = valid ? matrix + 4 : 0;
  const uint32_t t = valid ? matrix + 8 : 0;
  GXSetTevIndirect(stage, ind_stage, 0, 7, s, 6, 6, false, false, 0);
  GXSetTevIndirect(stage + 1, ind_stage, 0, 7, t, 6, 6, true, false, 0);
  // The third stage adds no offset of its own and only takes over the sum of the two before it.
  GXSetTevIndirect(stage + 2, ind_stage, 0, 0, 0, 0, 0, true, false, 0);
}

// Turns the fog range into register values a, b and k, with b split into mantissa and exponent.
// Near 1, far 3, start 1 and end 3 without bit 3 of type give a 0.75, b 1.5 and k 0.5; b becomes
// 0.75 with exponent 1, and a is divided by 4 to 0.1875.
void GXSetFog(uint32_t type, float start_z, float end_z, float near_z, float far_z,
              GXColor color) {
  float a;
  float k;
  uint32_t ef = 0;
  uint32_t f0 = 0;
  // Equal near and far or equal start and end would divide by zero below, so fixed values are used
  // instead.
  const bool ranged = far_z != near_z && end_z != start_z;
  if (!(type & 8)) {
    float b;
    if (ranged) {
      a = far_z * near_z / ((far_z - near_z) * (end_z - start_z));
      b = far_z / (far_z - near_z);
      k = start_z / (end_z - start_z);
    } else {
      a = 0;
      b = 0.5f;
      k = 0;
    }
    float mantissa = b;
    int32_t exponent = 0;
    while (mantissa > 1.0f) {
      mantissa *= 0.5f;
      ++exponent;
    }
    // The test for more than 0 matters: a b of 0 would double forever.
    while (mantissa > 0.0f && mantissa < 0.5f) {
      mantissa *= 2.0f;
      --exponent;
    }
    // a has to be scaled by the same power of two that is sent as f0.
    a /= static_cast<float>(uint32_t{1} << ((exponent + 1) & 31));
    const double scaled = static_cast<double>(mantissa) * 8388638.0;
    // A negative mantissa is not touched by the loops and gives 0 here; converting it straight to
    // unsigned would be undefined.
    ef = scaled >= 0.0 && scaled < 4294967296.0 ? static_cast<uint32_t>(scaled) & 0xFFFFFF : 0;
    f0 = static_cast<uint32_t>(exponent + 1) & 0x1F;
  } else if (ranged) {
    a = (far_z - near_z) / (end_z - start_z);
    k = (start_z - near_z) / (end_z - start_z);
  } else {
    a = 0;
    k = 0;
  }
  // Only the top 20 bits of the float are sent: sign, exponent and 11 mantissa bits. 0.1875 is
  // 0x3E400000 and goes out as 0x3E400.
  bp(0xEE000000u | std::bit_cast<uint32_t>(a) >> 12);
  bp(0xEF000000u | ef);
  bp(0xF0000000u | f0);
  // Bit 3 of type lands in bit 20, and the low three bits go above it, at 21-23.
  bp(0xF1000000u | std::bit_cast<uint32_t>(k) >> 12 | (type & 8) << 17 | (type & 7) << 21);
  GXSetFogColor(color);
}

void GXSetFogColor(GXColor c) {
  bp(0xF2000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
}

// The table holds ten values, sent in pairs with the even entry in the low half. It is read only
// when enabling, so it may be null when disabling. Enabling with a null table returns before any
// write.
void GXSetFogRangeAdj(bool enable, uint16_t center, const uint16_t* table) {
  static CallCheck check{"GXSetFogRangeAdj"};
  if (enable) {
    if (null_pointer(check, table)) return;
    for (uint32_t i = 0; i < 5; ++i)
      bp((0xE9 + i) << 24 | (table[2 * i + 1] & 0xFFFu) << 12 | (table[2 * i] & 0xFFFu));
  }
  // The centre is offset by 342 and wraps at 10 bits: 320 is sent as 662. The enable bit goes out
  // after the table is loaded.
  bp(0xE8000000u | ((center + 342u) & 0x3FF) | uint32_t{enable} << 10);
}

void GXSetBlendMode(uint32_t type, uint32_t src, uint32_t dst, uint32_t op) {
  uint32_t& w = g_shadow->blend_mode;
  // Type 3 sets both bit 0 and bit 11, type 2 sets bit 1 only. Bits 2 to 4 are left alone because
  // they hold the dither, colour and alpha switches below.
  w = set_field(w, 0, 1, type == 1 || type == 3);
  w = set_field(w, 1, 1, type == 2);
  w = set_field(w, 11, 1, type == 3);
  w = set_field(w, 8, 3, src);
  w = set_field(w, 5, 3, dst);
  w = set_field(w, 12, 4, op);
  bp(w);
}

void GXSetColorUpdate(bool enable) { set_bit_and_write(g_shadow->blend_mode, 3, enable); }
void GXSetAlphaUpdate(bool enable) { set_bit_and_write(g_shadow->blend_mode, 4, enable); }
void GXSetDither(bool enable) { set_bit_and_write(g_shadow->blend_mode, 2, enable); }

void GXSetZMode(bool compare, uint32_t func, bool update) {
  uint32_t& w = g_shadow->z_mode;
  w = set_field(w, 0, 1, compare);
  w = set_field(w, 1, 3, func);
  w = set_field(w, 4, 1, update);
  bp(w);
}

// Bit 6 shares its word with the pixel and depth formats in bits 0-5, which GXSetPixelFmt sets.
void GXSetZCompLoc(bool before_tex) { set_bit_and_write(g_shadow->pe_control, 6, before_tex); }

void GXSetDstAlpha(bool enable, uint8_t alpha) {
  uint32_t& w = g_shadow->const_alpha;
  // Bits 9-10 of this word belong to GXSetPixelFmt, so only the value and its enable bit are
  // replaced.
  w = set_field(w, 0, 8, alpha);
  w = set_field(w, 8, 1, enable);
  bp(w);
}

void GXSetPixelFmt(uint32_t pixel_format, uint32_t z_format) {
  // Formats past 7 must not get beyond this line, as kHardware has eight entries.
  if (pixel_format > 7) kApiLog.fatal("GXSetPixelFmt: unsupported pixel format {}", pixel_format);
  static constexpr uint32_t kHardware[8] = {0, 1, 2, 3, 4, 4, 4, 5};
  ShadowState& s = *g_shadow;
  const uint32_t word =
      set_field(set_field(s.pe_control, 0, 3, kHardware[pixel_format]), 3, 3, z_format & 7);
  // An unchanged word is neither sent again nor allowed to mark gen_mode dirty.
  if (word != s.pe_control) {
    s.pe_control = word;
    bp(word);
    s.gen_mode = set_field(s.gen_mode, 9, 1, pixel_format == 2);
    s.dirty_state |= kDirtyGenMode;
  }
  // Formats 4 to 6 share hardware code 4 and are told apart by 0 to 2 in bits 9-10 here. This
  // stands outside the test above because going from 4 to 5 leaves pe_control unchanged.
  if (pixel_format >= 4 && pixel_format <= 6) {
    s.const_alpha = set_field(s.const_alpha, 9, 2, pixel_format - 4);
    bp(s.const_alpha);
  }
}

void GXSetFieldMask(bool odd, bool even) {
  bp(0x44000000u | uint32_t{odd} << 1 | uint32_t{even});
}

void GXSetFieldMode(bool field_mode, bool half_aspect) {
  ShadowState& s = *g_shadow;
  s.line_point_size = set_field(s.line_point_size, 22, 1, half_aspect);
  bp(s.line_point_size);
  // The shadowed ind_mask word is sent on both sides of the field mode write, the same bracket
  // GXLoadTlut puts around a palette load. Keep both writes and their order.
  bp(s.ind_mask);
  bp(0x68000000u | uint32_t{field_mode});
  bp(s.ind_mask);
}

}  // namespace corvane::gx
