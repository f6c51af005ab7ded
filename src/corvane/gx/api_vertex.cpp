// GX API: vertex descriptor and formats, arrays, matrices and texture-coordinate generation.
#include "corvane/gx/api.h"
#include "corvane/gx/api_writer.h"

namespace corvane::gx {

using namespace detail;

namespace {

// Changes only the shadow descriptor. Attributes 0-8 are one-bit flags at their own bit number;
// the others are two-bit types. Normals are only noted here, since their field depends on two
// attributes; normal_fixup must run afterwards. Unlisted attributes are ignored.
void descriptor_update(ShadowState& s, uint32_t a, uint32_t t) {
  if (a <= 8) {
    s.vcd_lo = set_field(s.vcd_lo, a, 1, t & 1);
  } else if (a == GX_VA_POS) {
    s.vcd_lo = set_field(s.vcd_lo, 9, 2, t & 3);
  } else if (a == GX_VA_CLR0) {
    s.vcd_lo = set_field(s.vcd_lo, 13, 2, t & 3);
  } else if (a == GX_VA_CLR1) {
    s.vcd_lo = set_field(s.vcd_lo, 15, 2, t & 3);
  } else if (a >= GX_VA_TEX0 && a <= GX_VA_TEX7) {
    s.vcd_hi = set_field(s.vcd_hi, 2 * (a - GX_VA_TEX0), 2, t & 3);
  } else if (a == GX_VA_NRM || a == GX_VA_NBT) {
    (a == GX_VA_NRM ? s.has_normal : s.has_binormals) = t != 0;
    // Turning one of the two attributes off leaves the type in place, because the other may still
    // be using it.
    if (t != 0) s.normal_type = t;
  }
}

void normal_fixup(ShadowState& s) {
  // Normal and NBT share bits 11-12. The field is worked out from both flags once all updates are
  // in, and the last nonzero type given to either one wins.
  s.vcd_lo = set_field(s.vcd_lo, 11, 2, (s.has_normal || s.has_binormals) ? s.normal_type & 3 : 0);
}

void attr_format_update(ShadowState& s, uint32_t f, uint32_t attr, uint32_t count, uint32_t type,
                        uint32_t frac) {
  const uint32_t cnt = count & 1;
  type &= 7;
  frac &= 31;
  uint32_t& a = s.vat_a[f];
  uint32_t& b = s.vat_b[f];
  uint32_t& c = s.vat_c[f];
  // Writes one attribute's group: a count bit, three type bits above it and, when asked, five
  // fraction bits. Colours have no fraction, so theirs must stay off or it would overwrite the
  // next group.
  auto put = [&](uint32_t& w, uint32_t shift, bool with_frac) {
    w = set_field(w, shift, 1, cnt);
    w = set_field(w, shift + 1, 3, type);
    if (with_frac) w = set_field(w, shift + 4, 5, frac);
  };
  switch (attr) {
    case GX_VA_POS: put(a, 0, true); break;
    case GX_VA_NRM:
    case GX_VA_NBT:
      a = set_field(a, 10, 3, type);
      // Count 2 selects three separately indexed vectors. Its low bit is 0, so the count bit is
      // forced to 1 here and bit 31 carries the difference from count 1.
      a = set_field(a, 9, 1, count == 2 ? 1 : cnt);
      a = set_field(a, 31, 1, count == 2);
      break;
    case GX_VA_CLR0: put(a, 13, false); break;
    case GX_VA_CLR1: put(a, 17, false); break;
    case GX_VA_TEX0: put(a, 21, true); break;
    case GX_VA_TEX0 + 1: put(b, 0, true); break;
    case GX_VA_TEX0 + 2: put(b, 9, true); break;
    case GX_VA_TEX0 + 3: put(b, 18, true); break;
    case GX_VA_TEX0 + 4:
      // This coordinate straddles two registers: count and type are bits 27-30 of the second word,
      // and the fraction is bits 0-4 of the third.
      put(b, 27, false);
      c = set_field(c, 0, 5, frac);
      break;
    case GX_VA_TEX0 + 5: put(c, 5, true); break;
    case GX_VA_TEX0 + 6: put(c, 14, true); break;
    case GX_VA_TEX0 + 7: put(c, 23, true); break;
    default: break;
  }
}

void mark_format(ShadowState& s, uint32_t f) {
  // One bit per format records which formats changed: format 3 sets 0x08.
  s.vat_dirty |= static_cast<uint8_t>(1u << f);
  s.dirty_state |= kDirtyVtxFmt;
}

// Source rows are four floats apart whatever the column count, so asking for 3 columns drops the
// translation column and sends a 3x3 matrix.
void xf_matrix_rows(uint32_t address, const float (*m)[4], uint32_t rows, uint32_t columns) {
  xf_header(address, rows * columns);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) put_f32(m[r][c]);
}

}  // namespace

namespace detail {

void write_matrix_index_a() {
  // The CP and the XF each keep their own copy of this word, and both must be told or they would
  // pick different matrices.
  cp(0x30, g_shadow->mtx_index_a);
  xf(0x1018, g_shadow->mtx_index_a);
}

void write_matrix_index_b() {
  cp(0x40, g_shadow->mtx_index_b);
  xf(0x1019, g_shadow->mtx_index_b);
}

}  // namespace detail

void GXSetVtxDesc(uint32_t attr, uint32_t type) {
  ShadowState& s = *g_shadow;
  descriptor_update(s, attr, type);
  normal_fixup(s);
  // Nothing is sent yet; the dirty bit leaves the descriptor write for later, so a run of these
  // calls costs one update.
  s.dirty_state |= kDirtyVtxDesc;
}

void GXSetVtxDescv(const GXVtxDescList* list) {
  static CallCheck check{"GXSetVtxDescv"};
  if (null_pointer(check, list)) return;
  ShadowState& s = *g_shadow;
  // The list must end with a GX_VA_NULL entry, the only thing that stops the loop. An empty list
  // still marks the descriptor dirty.
  for (; list->attr != GX_VA_NULL; ++list) descriptor_update(s, list->attr, list->type);
  normal_fixup(s);
  s.dirty_state |= kDirtyVtxDesc;
}

void GXClearVtxDesc() {
  ShadowState& s = *g_shadow;
  // 0x200 is type 1, direct data, in the position field at bits 9-10; everything else is off.
  // normal_type keeps its old value, which has no effect until a normal is enabled again.
  s.vcd_lo = 0x200;
  s.vcd_hi = 0;
  s.has_normal = 0;
  s.has_binormals = 0;
  s.dirty_state |= kDirtyVtxDesc;
}

void GXSetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint8_t frac) {
  static CallCheck check{"GXSetVtxAttrFmt"};
  // The format indexes the three shadow arrays and the bits of vat_dirty, so it is checked before
  // either is touched.
  if (out_of_range(check, "vertex format", format, 7)) return;
  ShadowState& s = *g_shadow;
  attr_format_update(s, format, attr, count, type, frac);
  mark_format(s, format);
}

void GXSetVtxAttrFmtv(uint32_t format, const GXVtxAttrFmtList* list) {
  static CallCheck check{"GXSetVtxAttrFmtv"};
  if (out_of_range(check, "vertex format", format, 7) || null_pointer(check, list)) return;
  ShadowState& s = *g_shadow;
  for (; list->attr != GX_VA_NULL; ++list)
    attr_format_update(s, format, list->attr, list->cnt, list->type, list->frac);
  mark_format(s, format);
}

void GXSetArray(uint32_t attr, const void* data, uint32_t size, uint8_t stride,
                bool little_endian) {
  static CallCheck check{"GXSetArray"};
  if ((attr < GX_VA_POS || attr > GX_VA_NBT) && reject_range(check, "attribute", attr)) return;
  // NBT has no array of its own and shares slot 1 with the normal; the other attributes count up
  // from position at slot 0.
  const uint32_t n = attr == GX_VA_NBT ? 1 : attr - GX_VA_POS;
  // The field order (pointer, size, endian flag) has to match what process_extension reads. The
  // address is sent, not the data, and the array is read when a draw is queued, so the memory must
  // stay valid until then. The stride travels separately as CP register 0xB0 + n.
  ext(static_cast<uint16_t>(GX_CORVANE_LOAD_ARRAYBASE + n));
  put_ptr(data);
  put_u32(size);
  put_u8(little_endian ? 1 : 0);
  cp(static_cast<uint8_t>(0xB0 + n), stride);
}

void GXInvalidateVtxCache() { put_u8(GX_CMD_INVL_VC); }

void GXLoadPosMtxImm(const float m[3][4], uint32_t id) {
  static CallCheck check{"GXLoadPosMtxImm"};
  if (null_pointer(check, m)) return;
  // An id counts rows of four words, so a 3x4 matrix occupies ids id to id + 2; id 3 starts at XF
  // address 12.
  xf_matrix_rows(id * 4, m, 3, 4);
}

void GXLoadPosMtxIndx(uint16_t index, uint32_t id) {
  put_u8(GX_LOAD_INDX_A);
  put_u16(index);
  // The top nibble is the word count minus one, 11 for the twelve words of a 3x4 matrix, and the
  // rest is the XF address: id 3 gives 0xB00C.
  put_u16(static_cast<uint16_t>(0xB000 | (id * 4)));
}

void GXLoadNrmMtxImm(const float m[3][4], uint32_t id) {
  static CallCheck check{"GXLoadNrmMtxImm"};
  if (null_pointer(check, m)) return;
  xf_matrix_rows(0x400 + id * 3, m, 3, 3);
}

void GXLoadNrmMtxIndx3x3(uint16_t index, uint32_t id) {
  put_u8(GX_LOAD_INDX_B);
  put_u16(index);
  // Nine words give a top nibble of 8, so id 3 yields 0x8409.
  put_u16(static_cast<uint16_t>(0x8000 | (0x400 + id * 3)));
}

void GXLoadTexMtxImm(const float (*m)[4], uint32_t id, uint32_t type) {
  static CallCheck check{"GXLoadTexMtxImm"};
  if (null_pointer(check, m)) return;
  // Ids from 64 up belong to a second matrix area: id 64 maps to 0x500 and not to 0x100. Type 1
  // sends two rows, any other type three.
  const uint32_t address = id < 64 ? id * 4 : id * 4 + 0x400;
  xf_matrix_rows(address, m, type == 1 ? 2 : 3, 4);
}

void GXSetCurrentMtx(uint32_t id) {
  // Bits 0-5 select the position matrix; the remaining bits hold the matrices of texture
  // coordinates 0-3 and must be kept.
  g_shadow->mtx_index_a = set_field(g_shadow->mtx_index_a, 0, 6, id);
  write_matrix_index_a();
}

void GXSetTexCoordGen2(uint32_t coord, uint32_t function, uint32_t source, uint32_t matrix,
                       bool normalize, uint32_t post_matrix) {
  static CallCheck check{"GXSetTexCoordGen2"};
  if (out_of_range(check, "texture coordinate", coord, 7)) return;
  uint32_t base = 0;
  uint32_t row = 5;
  // Picks the input row. Sources 0-3 are three-component inputs, marked by bit 2 in base; sources
  // 4-11 are the texture coordinates in rows 5-12; sources 19 and 20 are the colours in row 2.
  if (source <= 3) {
    static constexpr uint32_t kRows[4] = {0, 1, 3, 4};
    base = 4;
    row = kRows[source];
  } else if (source <= 11) {
    row = 5 + (source - 4);
  } else if (source == 19 || source == 20) {
    row = 2;
  }
  uint32_t word = 0;
  // Function 0 sets bit 1 for a three-row transform and function 1 leaves it clear: source 4 gives
  // 0x282 and 0x280. Function 10 builds from a colour, with row 2 already inside its constants.
  // Functions 2-9 put the light number at bit 15 and the source coordinate at bits 12-14.
  if (function == 0) {
    word = base + row * 128 + 2;
  } else if (function == 1) {
    word = base | row * 128;
  } else if (function == 10) {
    word = base | (source == 19 ? 0x120 : 0x130);
  } else if (function >= 2 && function <= 9) {
    word = 0x10 | ((function - 2) << 15) | (((source - 12) & 7) << 12) | row * 128 | base;
  }
  xf(0x1040 + coord, word);
  xf(0x1050 + coord, (post_matrix & 0x3F) | (uint32_t{normalize} << 8));
  ShadowState& s = *g_shadow;
  const uint32_t m = matrix & 0x3F;
  // Coordinates 0-3 keep their matrix in word A at bits 6, 12, 18 and 24, after the position
  // matrix; 4-7 use word B at bits 0, 6, 12 and 18.
  if (coord <= 3) {
    s.mtx_index_a = set_field(s.mtx_index_a, 6 * (coord + 1), 6, m);
    write_matrix_index_a();
  } else {
    s.mtx_index_b = set_field(s.mtx_index_b, coord == 7 ? 18 : 6 * (coord - 4), 6, m);
    write_matrix_index_b();
  }
}

void GXSetNumTexGens(uint32_t count) {
  ShadowState& s = *g_shadow;
  // As with the channel count, gen_mode waits for a later write while the XF register is written
  // at once.
  s.gen_mode = set_field(s.gen_mode, 0, 4, count);
  xf(0x103F, count & 0xFF);
  s.dirty_state |= kDirtyGenMode;
}

}  // namespace corvane::gx
