// GX API: texture and palette objects, their loads and texture-coordinate scaling.
#include <cstring>

#include "corvane/gx/api.h"
#include "corvane/gx/api_writer.h"

namespace corvane::gx {

using namespace detail;

namespace {

// Ids start at 1, so that 0 can show that a counter has run out.
uint32_t g_next_tex_id = 1;
uint32_t g_next_tlut_id = 1;

// From filter number to the 3-bit register code; kMinFilterMode is the way back. Filter 3 is
// stored as code 5, and code 5 reads back as 3. Codes 3 and 7 belong to no filter and read as 0.
constexpr uint32_t kMinFilterCode[6] = {0, 4, 1, 5, 2, 6};
constexpr uint32_t kMinFilterMode[8] = {0, 2, 4, 0, 1, 3, 5, 0};

// The id 0xFFFFFFFF can still be handed out; the counter then wraps to 0 and the next call is
// fatal, so no id is given twice by counting on.
uint32_t take_id(uint32_t& counter, const char* overflow) {
  const uint32_t id = counter;
  if (id == 0) kApiLog.fatal("{}", overflow);
  counter = id + 1;
  return id;
}

// Level of detail with 4 fraction bits, limited to 0 to 10: 2.5 gives 40, and anything above 10
// gives 160.
uint32_t lod_code(float v) {
  if (v > 10.0f) return 160;
  if (v < 0.0f) return 0;
  return static_cast<uint32_t>(truncate_i32(v * 16.0f));
}

// Signed bias with 5 fraction bits in 8-bit two's complement: -0.5 gives -16, stored as 0xF0. The
// limits keep the product within -128 to 127.
uint32_t bias_code(float v) {
  if (v > 3.99f) return 127;
  if (v < -4.0f) return 0x80;
  return static_cast<uint32_t>(truncate_i32(v * 32.0f)) & 0xFF;
}

// Writes the S and T scale words of coordinate n when its scale is set by hand.
void write_manual_scale(uint32_t n) {
  const ShadowState& s = *g_shadow;
  // For other coordinates the change stays in the shadow words only.
  if (!((s.tc_scale_manual >> n) & 1)) return;
  bp(s.tc_scale_s[n]);
  bp(s.tc_scale_t[n]);
}

}  // namespace

namespace detail {
// Setting 0 here makes the next GXInitTexObj fatal.
void set_next_tex_obj_id(uint32_t id) { g_next_tex_id = id; }
void set_next_tlut_obj_id(uint32_t id) { g_next_tlut_id = id; }
}  // namespace detail

// Builds the object from nothing, so earlier filter, LOD and user data settings are lost and a new
// id is taken each time. The image pointer is stored, not the pixels, so the image must stay valid
// for as long as the object is loaded and drawn with.
void GXInitTexObj(TexObj* obj, const void* image, uint16_t width, uint16_t height,
                  uint32_t format, uint32_t wrap_s, uint32_t wrap_t, bool mipmap) {
  static CallCheck check{"GXInitTexObj"};
  if (null_pointer(check, obj)) return;
  std::memset(obj, 0, sizeof(TexObj));
  obj->width = width;
  obj->height = height;
  obj->format = format;
  obj->tlut_name = 0;
  // Flag bit 1 means no palette and bit 0 means mipmaps. GXInitTexObjCI clears bit 1 afterwards.
  obj->flags = 2;
  obj->id = take_id(g_next_tex_id, "texObj ID overflow");
  obj->version = 1;
  // 0x10 is the magnification bit. Codes 6 and 4 stand for minification filters 5 and 1, as
  // kMinFilterMode shows.
  obj->mode0 = (wrap_s & 3) | (wrap_t & 3) << 2 | 0x10 | (mipmap ? 6u : 4u) << 5;
  if (mipmap) {
    obj->flags |= 1;
    const uint32_t larger = width > height ? width : height;
    // The last mip level is the whole part of log2 of the larger side: 640 gives 9, stored as 144.
    // The test for 0 is needed because __builtin_clz(0) is undefined.
    const uint32_t max_lod = larger == 0 ? 0 : 31 - static_cast<uint32_t>(__builtin_clz(larger));
    obj->mode1 = set_field(obj->mode1, 8, 8, max_lod * 16);
  }
  // Sizes are stored less one in 10 bits each. 640 by 480 with format 6 gives 0xFF677E7F. The 0xFF
  // byte holds the register's place until GXLoadTexObj knows the map.
  obj->image0 = ((width - 1u) & 0x3FF) | (((height - 1u) << 10) & 0xFFC00) |
                ((format << 20) & 0xF00000) | 0xFF000000u;
  obj->image = image;
}

void GXInitTexObjCI(TexObj* obj, const void* image, uint16_t width, uint16_t height,
                    uint32_t format, uint32_t wrap_s, uint32_t wrap_t, bool mipmap,
                    uint32_t tlut_name) {
  static CallCheck check{"GXInitTexObjCI"};
  if (null_pointer(check, obj)) return;
  // Has to run before the two lines below, since it clears the object and sets the flag that they
  // change.
  GXInitTexObj(obj, image, width, height, format, wrap_s, wrap_t, mipmap);
  obj->tlut_name = tlut_name;
  obj->flags &= static_cast<uint8_t>(~2u);
}

// Replaces the filter, bias and anisotropy fields and both LOD limits in one go, keeping only the
// wrap modes in the low four bits of mode0.
void GXInitTexObjLOD(TexObj* obj, uint32_t min_filter, uint32_t mag_filter, float min_lod,
                     float max_lod, float lod_bias, bool bias_clamp, bool edge_lod,
                     uint32_t max_aniso) {
  static CallCheck check{"GXInitTexObjLOD"};
  if (null_pointer(check, obj) || out_of_range(check, "minification filter", min_filter, 5))
    return;
  uint32_t m = obj->mode0;
  m = set_field(m, 4, 1, mag_filter == 1);
  m = set_field(m, 5, 3, kMinFilterCode[min_filter]);
  // Stored inverted: the bit is set when edge_lod is off. GXGetTexObjEdgeLOD turns it back.
  m = set_field(m, 8, 1, !edge_lod);
  m = set_field(m, 9, 8, bias_code(lod_bias));
  m = set_field(m, 17, 2, 0);
  m = set_field(m, 19, 2, max_aniso & 3);
  m = set_field(m, 21, 1, bias_clamp);
  obj->mode0 = m;
  obj->mode1 = set_field(set_field(obj->mode1, 0, 8, lod_code(min_lod)), 8, 8, lod_code(max_lod));
}

void GXInitTexObjData(TexObj* obj, const void* image) {
  static CallCheck check{"GXInitTexObjData"};
  if (null_pointer(check, obj)) return;
  obj->image = image;
  // The id stays and the version goes up, so the two together tell new contents of one object from
  // another object. Writing new pixels behind the same pointer changes neither.
  ++obj->version;
}

void GXInitTexObjWrapMode(TexObj* obj, uint32_t wrap_s, uint32_t wrap_t) {
  static CallCheck check{"GXInitTexObjWrapMode"};
  if (null_pointer(check, obj)) return;
  obj->mode0 = set_field(set_field(obj->mode0, 0, 2, wrap_s & 3), 2, 2, wrap_t & 3);
}

// Does not touch the palette flag, so the palette register is still written only for objects set
// up by GXInitTexObjCI.
void GXInitTexObjTlut(TexObj* obj, uint32_t tlut_name) {
  static CallCheck check{"GXInitTexObjTlut"};
  if (null_pointer(check, obj)) return;
  obj->tlut_name = tlut_name;
}

void GXInitTexObjFilter(TexObj* obj, uint32_t min_filter, uint32_t mag_filter) {
  static CallCheck check{"GXInitTexObjFilter"};
  if (null_pointer(check, obj) || out_of_range(check, "minification filter", min_filter, 5))
    return;
  obj->mode0 = set_field(set_field(obj->mode0, 5, 3, kMinFilterCode[min_filter]), 4, 1,
                         mag_filter == 1);
}

void GXInitTexObjMinLOD(TexObj* obj, float lod) {
  static CallCheck check{"GXInitTexObjMinLOD"};
  if (null_pointer(check, obj)) return;
  obj->mode1 = set_field(obj->mode1, 0, 8, lod_code(lod));
}

void GXInitTexObjMaxLOD(TexObj* obj, float lod) {
  static CallCheck check{"GXInitTexObjMaxLOD"};
  if (null_pointer(check, obj)) return;
  obj->mode1 = set_field(obj->mode1, 8, 8, lod_code(lod));
}

void GXInitTexObjLODBias(TexObj* obj, float bias) {
  static CallCheck check{"GXInitTexObjLODBias"};
  if (null_pointer(check, obj)) return;
  obj->mode0 = set_field(obj->mode0, 9, 8, bias_code(bias));
}

void GXInitTexObjBiasClamp(TexObj* obj, bool clamp) {
  static CallCheck check{"GXInitTexObjBiasClamp"};
  if (null_pointer(check, obj)) return;
  obj->mode0 = set_field(obj->mode0, 21, 1, clamp);
}

void GXInitTexObjEdgeLOD(TexObj* obj, bool edge_lod) {
  static CallCheck check{"GXInitTexObjEdgeLOD"};
  if (null_pointer(check, obj)) return;
  obj->mode0 = set_field(obj->mode0, 8, 1, !edge_lod);
}

void GXInitTexObjMaxAniso(TexObj* obj, uint32_t max_aniso) {
  static CallCheck check{"GXInitTexObjMaxAniso"};
  if (null_pointer(check, obj)) return;
  obj->mode0 = set_field(obj->mode0, 19, 2, max_aniso & 3);
}

void GXInitTexObjUserData(TexObj* obj, void* user_data) {
  static CallCheck check{"GXInitTexObjUserData"};
  if (null_pointer(check, obj)) return;
  obj->user_data = user_data;
}

// The getters answer 0 for a null object.
void* GXGetTexObjUserData(const TexObj* obj) { return obj ? obj->user_data : nullptr; }
uint32_t GXGetTexObjMinFilt(const TexObj* obj) {
  return obj ? kMinFilterMode[(obj->mode0 >> 5) & 7] : 0;
}
uint32_t GXGetTexObjMagFilt(const TexObj* obj) { return obj ? (obj->mode0 >> 4) & 1 : 0; }
float GXGetTexObjMinLOD(const TexObj* obj) {
  return obj ? static_cast<float>(obj->mode1 & 0xFF) * 0.0625f : 0.0f;
}
float GXGetTexObjMaxLOD(const TexObj* obj) {
  return obj ? static_cast<float>((obj->mode1 >> 8) & 0xFF) * 0.0625f : 0.0f;
}
float GXGetTexObjLODBias(const TexObj* obj) {
  // The int8_t cast restores the sign: 0xF0 becomes -16, and times 1/32 that is -0.5.
  return obj ? static_cast<float>(static_cast<int8_t>((obj->mode0 >> 9) & 0xFF)) * 0.03125f : 0.0f;
}
bool GXGetTexObjBiasClamp(const TexObj* obj) { return obj && ((obj->mode0 >> 21) & 1); }
bool GXGetTexObjEdgeLOD(const TexObj* obj) { return obj && !((obj->mode0 >> 8) & 1); }
uint32_t GXGetTexObjMaxAniso(const TexObj* obj) { return obj ? (obj->mode0 >> 19) & 3 : 0; }

// Each output pointer may be null and is then skipped. A null object fills the outputs with the
// getters' zero values.
void GXGetTexObjLODAll(const TexObj* obj, uint32_t* min_filter, uint32_t* mag_filter,
                       float* min_lod, float* max_lod, float* lod_bias, bool* bias_clamp,
                       bool* edge_lod, uint32_t* max_aniso) {
  if (min_filter) *min_filter = GXGetTexObjMinFilt(obj);
  if (mag_filter) *mag_filter = GXGetTexObjMagFilt(obj);
  if (min_lod) *min_lod = GXGetTexObjMinLOD(obj);
  if (max_lod) *max_lod = GXGetTexObjMaxLOD(obj);
  if (lod_bias) *lod_bias = GXGetTexObjLODBias(obj);
  if (bias_clamp) *bias_clamp = GXGetTexObjBiasClamp(obj);
  if (edge_lod) *edge_lod = GXGetTexObjEdgeLOD(obj);
  if (max_aniso) *max_aniso = GXGetTexObjMaxAniso(obj);
}

void GXLoadTexObj(TexObj* obj, uint32_t map) {
  static CallCheck check{"GXLoadTexObj"};
  if (null_pointer(check, obj) || out_of_range(check, "texture map", map, 7)) return;
  // Maps 0-3 and 4-7 live in two register banks. Each kind of register takes four consecutive
  // numbers, one per map, so mode1 of map 5 is 0xA0 + 4 + 1 = 0xA5.
  const uint32_t base = map < 4 ? 0x80 : 0xA0;
  const uint32_t i = map & 3;
  auto reg = [&](uint32_t r) { return (base + r + i) << 24; };
  // The register numbers are written into the object itself, so one object can be loaded to
  // several maps in turn, but it can't be const.
  obj->mode0 = (obj->mode0 & 0xFFFFFF) | reg(0x00);
  obj->mode1 = (obj->mode1 & 0xFFFFFF) | reg(0x04);
  obj->image0 = (obj->image0 & 0xFFFFFF) | reg(0x08);
  obj->image3 = (obj->image3 & 0xFFFFFF) | reg(0x14);
  bp(obj->mode0);
  bp(obj->mode1);
  bp(obj->image0);
  // These two registers go out with empty payloads; the image pointer travels in the extension
  // command below.
  bp(reg(0x0C));
  bp(reg(0x10));
  bp(obj->image3);
  if (!(obj->flags & 2)) bp(reg(0x18) | (obj->tlut_name & 0x3FF));

  ShadowState& s = *g_shadow;
  // The size and wrap bits stay in the shadow for working out coordinate scales, which the dirty
  // flag requests.
  s.tex_image0[map] = obj->image0;
  s.tex_mode0[map] = obj->mode0;
  s.dirty_state |= kDirtyTcScale;

  ext(GX_CORVANE_BIND_TEXTURE);
  put_u8(static_cast<uint8_t>(map));
  put_ptr(obj->image);
  // A stored size of 0 falls back on the register field: width 0 was packed as 1023 and is sent as
  // 1024. The stored size is preferred because the register can't hold more than 1024.
  put_u32(obj->width != 0 ? obj->width : (obj->image0 & 0x3FF) + 1);
  put_u32(obj->height != 0 ? obj->height : ((obj->image0 >> 10) & 0x3FF) + 1);
  put_u32(obj->format != 0xFFFFFFFFu ? obj->format : (obj->image0 >> 20) & 0xF);
  put_u32(obj->tlut_name);
  put_u8(obj->flags & 1);
  put_u32(obj->id);
  put_u32(obj->version);
}

void GXInvalidateTexAll() {}

// Like GXInitTexObj, this starts from a cleared object with a new id and stores only the pointer
// to the palette data.
void GXInitTlutObj(TlutObj* obj, const void* data, uint32_t format, uint16_t entries) {
  static CallCheck check{"GXInitTlutObj"};
  if (null_pointer(check, obj)) return;
  std::memset(obj, 0, sizeof(TlutObj));
  obj->data = data;
  obj->format = format;
  obj->entries = entries;
  obj->id = take_id(g_next_tlut_id, "tlutObj ID overflow");
  obj->version = 1;
  obj->tlut = (format & 3) << 10;
  obj->load = 0x64u << 24;
}

void GXInitTlutObjData(TlutObj* obj, const void* data) {
  static CallCheck check{"GXInitTlutObjData"};
  if (null_pointer(check, obj)) return;
  obj->data = data;
  ++obj->version;
}

void GXLoadTlut(TlutObj* obj, uint32_t name) {
  static CallCheck check{"GXLoadTlut"};
  if (null_pointer(check, obj)) return;
  const ShadowState& s = *g_shadow;
  bp(s.ind_mask);
  bp(obj->load);
  // The entry count is stored less one from bit 10, above the palette name. 256 entries under name
  // 3 give 0x6503FC03.
  bp(0x65000000u | (((obj->entries - 1u) << 10) & 0xFFC00) | (name & 0x3FF));
  bp(s.ind_mask);
  ext(GX_CORVANE_BIND_TLUT);
  put_u8(static_cast<uint8_t>(name));
  put_ptr(obj->data);
  put_u32(obj->format);
  put_u16(obj->entries);
  put_u32(obj->id);
  put_u32(obj->version);
}

void GXSetTexCoordScaleManually(uint32_t coord, bool enable, uint16_t s_scale, uint16_t t_scale) {
  static CallCheck check{"GXSetTexCoordScaleManually"};
  if (out_of_range(check, "texture coordinate", coord, 7)) return;
  ShadowState& s = *g_shadow;
  s.tc_scale_manual = static_cast<uint8_t>(set_field(s.tc_scale_manual, coord, 1, enable));
  // Turning manual scaling off clears the flag and writes nothing; the last sizes remain in the
  // shadow words.
  if (!enable) return;
  // Only the low 16 bits, size less one, are replaced. Bits 16 and 17 keep what GXSetTexCoordBias
  // and GXSetTexCoordCylWrap put there, so the three calls can come in any order.
  s.tc_scale_s[coord] = set_field(s.tc_scale_s[coord], 0, 16, s_scale - 1u);
  s.tc_scale_t[coord] = set_field(s.tc_scale_t[coord], 0, 16, t_scale - 1u);
  bp(s.tc_scale_s[coord]);
  bp(s.tc_scale_t[coord]);
}

void GXSetTexCoordCylWrap(uint32_t coord, bool s_wrap, bool t_wrap) {
  static CallCheck check{"GXSetTexCoordCylWrap"};
  if (out_of_range(check, "texture coordinate", coord, 7)) return;
  ShadowState& s = *g_shadow;
  s.tc_scale_s[coord] = set_field(s.tc_scale_s[coord], 17, 1, s_wrap);
  s.tc_scale_t[coord] = set_field(s.tc_scale_t[coord], 17, 1, t_wrap);
  write_manual_scale(coord);
}

void GXSetTexCoordBias(uint32_t coord, bool s_bias, bool t_bias) {
  static CallCheck check{"GXSetTexCoordBias"};
  if (out_of_range(check, "texture coordinate", coord, 7)) return;
  ShadowState& s = *g_shadow;
  s.tc_scale_s[coord] = set_field(s.tc_scale_s[coord], 16, 1, s_bias);
  s.tc_scale_t[coord] = set_field(s.tc_scale_t[coord], 16, 1, t_bias);
  write_manual_scale(coord);
}

}  // namespace corvane::gx
