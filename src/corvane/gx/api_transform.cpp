// GX API: projection, viewport, scissor, rasteriser and lighting.
#include <bit>
#include <cmath>

#include "corvane/gx/api.h"
#include "corvane/gx/api_writer.h"

namespace corvane::gx {

using namespace detail;

namespace {

// Sends the six coefficients and the type as one burst to XF registers 0x1020 to 0x1026. The
// header's count of 7 must equal the words that follow, or the reader would take the next
// command's bytes as data.
void write_projection(const float p[6], uint32_t type) {
  xf_header(0x1020, 7);
  for (uint32_t i = 0; i < 6; ++i) put_f32(p[i]);
  put_u32(type);
}

// Red lands in the top byte and alpha in the lowest: {0x11, 0x22, 0x33, 0x44} becomes 0x11223344.
uint32_t colour_word(GXColor c) {
  return uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
}

// Channels 4 and 5 (colour and alpha together) stand for 0 and 2, or 1 and 3.
template <typename F>
void for_each_channel(uint32_t channel, F write) {
  if (channel == 4 || channel == 5) {
    write(channel - 4);
    write(channel - 2);
  } else {
    write(channel);
  }
}

}  // namespace

void GXSetProjection(const float m[4][4], uint32_t type) {
  static CallCheck check{"GXSetProjection"};
  if (null_pointer(check, m)) return;
  // Type 0 is perspective and every other value counts as orthographic here, though the word sent
  // is the caller's own type.
  const bool ortho = type != 0;
  // Only six matrix entries travel. The off-diagonal terms come from column 2 for perspective,
  // where they scale with z, and from column 3 for orthographic, where they are plain
  // translations. GXProject relies on the same order.
  const float p[6] = {m[0][0], ortho ? m[0][3] : m[0][2], m[1][1],
                      ortho ? m[1][3] : m[1][2], m[2][2], m[2][3]};
  write_projection(p, type);
}

void GXSetProjectionv(const float p[7]) {
  static CallCheck check{"GXSetProjectionv"};
  if (null_pointer(check, p)) return;
  // The packed form keeps the type as a float in element 0, so the coefficients start at p + 1 and
  // any nonzero type is sent as 1.
  write_projection(p + 1, p[0] != 0.0f ? 1 : 0);
}

void GXSetViewportJitter(float left, float top, float width, float height, float near_z,
                         float far_z, uint32_t field) {
  // Field 0 moves the viewport up half a line; every other field value leaves top as given, which
  // is how GXSetViewport gets an unshifted viewport by passing 1.
  if (field == 0) top -= 0.5f;
  xf_header(0x101A, 6);
  // Scales come first, then centres, with depth in 24-bit units. A 640x480 viewport at (0, 0) with
  // depth 0 to 1 sends 320, -240, 16777215, 660, 580, 16777215. The height scale is negative
  // because screen y grows downwards while clip y grows upwards.
  put_f32(width * 0.5f);
  put_f32(height * -0.5f);
  put_f32(far_z * 16777215.0f - near_z * 16777215.0f);
  put_f32(width * 0.5f + left + 340.0f);
  put_f32(height * 0.5f + top + 340.0f);
  put_f32(far_z * 16777215.0f);
}

void GXSetViewport(float left, float top, float width, float height, float near_z, float far_z) {
  GXSetViewportJitter(left, top, width, height, near_z, far_z, 1);
}

void GXProject(float x, float y, float z, const float mtx[3][4], const float projection[7],
               const float viewport[6], float* sx, float* sy, float* sz) {
  static CallCheck check{"GXProject"};
  if (null_pointer(check, mtx) || null_pointer(check, projection) ||
      null_pointer(check, viewport) || null_pointer(check, sx) || null_pointer(check, sy) ||
      null_pointer(check, sz))
    return;
  float e[3];
  // Takes the point to eye space; column 3 of the 3x4 matrix is the translation.
  for (uint32_t r = 0; r < 3; ++r) e[r] = mtx[r][0] * x + mtx[r][1] * y + mtx[r][2] * z + mtx[r][3];
  const float* p = projection + 1;
  float cx, cy, cz, w;
  // The projection is in the packed form of GXSetProjectionv: type first, then six coefficients.
  // In perspective p[1] and p[3] are multiplied by eye z, in orthographic they are added as they
  // are.
  if (projection[0] == 0.0f) {
    cx = e[0] * p[0] + e[2] * p[1];
    cy = e[1] * p[2] + e[2] * p[3];
    cz = e[2] * p[4] + p[5];
    // The camera looks down negative z, so the perspective divisor is -z. It is kept as a
    // reciprocal and applied to x, y and depth at the end.
    w = 1.0f / -e[2];
  } else {
    cx = e[0] * p[0] + p[1];
    cy = e[1] * p[2] + p[3];
    cz = e[2] * p[4] + p[5];
    w = 1.0f;
  }
  // The viewport holds left, top, width, height, near and far. A point with cx = cy = 0 lands on
  // the viewport's centre, for example (320, 240) for 640x480 at the origin. Depth -1 after the
  // divide maps to near and 0 maps to far.
  const float vx = viewport[0], vy = viewport[1], vw = viewport[2], vh = viewport[3];
  const float vn = viewport[4], vf = viewport[5];
  *sx = cx * w * vw / 2 + vx + vw / 2;
  *sy = vy - cy * w * vh / 2 + vh / 2;
  *sz = cz * w * (vf - vn) + vf;
}

void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  ShadowState& s = *g_shadow;
  // Top goes to bits 0-10 and left to bits 12-22, both biased by 342. set_field leaves the other
  // bits of the shadow word alone, including the register number in the top byte that bp() needs.
  s.scissor_tl = set_field(set_field(s.scissor_tl, 0, 11, top + 342), 12, 11, left + 342);
  // The bottom-right corner is inclusive, hence 341 and not 342: left 0 and width 640 store 981,
  // which is column 639 plus the bias of 342.
  s.scissor_br = set_field(set_field(s.scissor_br, 0, 11, top + height + 341), 12, 11,
                           left + width + 341);
  bp(s.scissor_tl);
  bp(s.scissor_br);
}

void GXSetScissorBoxOffset(int32_t x, int32_t y) {
  // The offset is stored in units of two pixels after adding 1706, so x = 0 and x = 1 both give
  // 853 and x = -2 gives 852. The mask keeps each value within its 10-bit field.
  const uint32_t ox = static_cast<uint32_t>((x + 1706) >> 1) & 0x3FF;
  const uint32_t oy = static_cast<uint32_t>((y + 1706) >> 1) & 0x3FF;
  bp(0x59000000u | ox | oy << 10);
}

void GXSetCullMode(uint32_t mode) {
  ShadowState& s = *g_shadow;
  // The API numbers modes 1 and 2 the other way round from the register field, so they are
  // swapped; 0 and 3 pass through unchanged.
  const uint32_t code = mode == 1 ? 2 : mode == 2 ? 1 : mode;
  s.gen_mode = set_field(s.gen_mode, 14, 2, code);
  // Only the shadow word changes here. The dirty bit marks the register as still to be sent, which
  // lets several gen_mode changes share one write.
  s.dirty_state |= kDirtyGenMode;
}

void GXSetClipMode(uint32_t mode) { xf(0x1005, mode); }

void GXSetCoPlanar(bool enable) {
  ShadowState& s = *g_shadow;
  s.gen_mode = set_field(s.gen_mode, 19, 1, enable);
  // BP register 0xFE is the write mask for the next BP write, and 0x080000 selects bit 19 alone.
  // It must come directly before the gen_mode word, so that other fields changed in the shadow but
  // still pending do not take effect early.
  bp(0xFE080000);
  bp(s.gen_mode);
}

void GXSetLineWidth(uint8_t width, uint32_t tex_offset) {
  // Line width and point size share one register. Each setter edits its own bits (0-7 and 16-18
  // for lines, 8-15 and 19-21 for points) and resends the whole word, so neither setter undoes the
  // other.
  uint32_t& w = g_shadow->line_point_size;
  w = set_field(set_field(w, 0, 8, width), 16, 3, tex_offset & 7);
  bp(w);
}

void GXSetPointSize(uint8_t size, uint32_t tex_offset) {
  uint32_t& w = g_shadow->line_point_size;
  w = set_field(set_field(w, 8, 8, size), 19, 3, tex_offset & 7);
  bp(w);
}

void GXEnableTexOffsets(uint32_t coord, bool lines, bool points) {
  static CallCheck check{"GXEnableTexOffsets"};
  if (out_of_range(check, "texture coordinate", coord, 7)) return;
  // Bits 18 and 19 sit in the coordinate's S scale word, so the shadow copy is edited to keep the
  // scale while the flags change.
  uint32_t& w = g_shadow->tc_scale_s[coord];
  w = set_field(set_field(w, 18, 1, lines), 19, 1, points);
  bp(w);
}

void GXSetNumChans(uint32_t count) {
  ShadowState& s = *g_shadow;
  // The count is needed in two places: gen_mode bits 4-6, which are only marked dirty, and XF
  // register 0x1009, which is written at once.
  s.gen_mode = set_field(s.gen_mode, 4, 3, count & 7);
  xf(0x1009, count);
  s.dirty_state |= kDirtyGenMode;
}

void GXSetChanCtrl(uint32_t channel, bool enable, uint32_t amb_src, uint32_t mat_src,
                   uint32_t light_mask, uint32_t diff_fn, uint32_t attn_fn) {
  static CallCheck check{"GXSetChanCtrl"};
  if (out_of_range(check, "channel", channel, 5)) return;
  // The light mask is split: lights 0-3 go to bits 2-5 and lights 4-7 to bits 11-14. attn_fn 0
  // also zeroes the diffuse field, and attn_fn 2 clears bit 9. For example enable, light_mask
  // 0x81, diff_fn 2 and attn_fn 1 with both sources 0 give 0x4706.
  const uint32_t word = (mat_src & 1) | uint32_t{enable} << 1 | (light_mask & 0xF) << 2 |
                        (amb_src & 1) << 6 | (attn_fn != 0 ? (diff_fn & 3) << 7 : 0) |
                        uint32_t{attn_fn != 2} << 9 | uint32_t{attn_fn != 0} << 10 |
                        ((light_mask >> 4) & 0xF) << 11;
  for_each_channel(channel, [&](uint32_t c) { xf(0x100E + c, word); });
}

void GXSetChanAmbColor(uint32_t channel, GXColor color) {
  static CallCheck check{"GXSetChanAmbColor"};
  if (out_of_range(check, "channel", channel, 5)) return;
  // Channels 0 and 2 share register 0x100A and channels 1 and 3 share 0x100B, so combined channel
  // 4 writes the same word to 0x100A twice.
  for_each_channel(channel, [&](uint32_t c) { xf(0x100A + (c & 1), colour_word(color)); });
}

void GXSetChanMatColor(uint32_t channel, GXColor color) {
  static CallCheck check{"GXSetChanMatColor"};
  if (out_of_range(check, "channel", channel, 5)) return;
  for_each_channel(channel, [&](uint32_t c) { xf(0x100C + (c & 1), colour_word(color)); });
}

// Assigns the whole object from a positional list, which must therefore follow LightObj's member
// order. Colour, position and direction are read from the old object before the assignment, so
// they survive.
void GXInitLightAttn(LightObj* light, float a0, float a1, float a2, float k0, float k1,
                     float k2) {
  static CallCheck check{"GXInitLightAttn"};
  if (null_pointer(check, light)) return;
  *light = {light->color, a0, a1, a2, k0, k1, k2, light->px, light->py, light->pz,
            light->dx, light->dy, light->dz};
}

void GXInitLightAttnA(LightObj* light, float a0, float a1, float a2) {
  static CallCheck check{"GXInitLightAttnA"};
  if (null_pointer(check, light)) return;
  light->a0 = a0;
  light->a1 = a1;
  light->a2 = a2;
}

void GXInitLightAttnK(LightObj* light, float k0, float k1, float k2) {
  static CallCheck check{"GXInitLightAttnK"};
  if (null_pointer(check, light)) return;
  light->k0 = k0;
  light->k1 = k1;
  light->k2 = k2;
}

void GXInitLightSpot(LightObj* light, float cutoff, uint32_t spot_fn) {
  static CallCheck check{"GXInitLightSpot"};
  if (null_pointer(check, light)) return;
  // A cutoff outside (0, 90] falls back to a0 = 1 and a1 = a2 = 0, a light with no angular
  // falloff. At a cutoff of 0 the cosine is 1, and the divisor 1 - cr below would be zero.
  if (cutoff <= 0.0f || cutoff > 90.0f) spot_fn = 0;
  const float cr = std::cos(cutoff * 3.1415927f / 180.0f);
  const float d = (1.0f - cr) * (1.0f - cr);
  float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
  // The coefficients form a0 + a1*c + a2*c*c, where c is the cosine of the angle from the light's
  // axis. At a cutoff of 60 degrees cr is 0.5, so case 2 gives a0 = -1 and a1 = 2: brightness 0 at
  // the edge and 1 on the axis. Case 3 multiplies that ramp by c.
  switch (spot_fn) {
    case 1:
      a0 = -1000.0f * cr;
      a1 = 1000.0f;
      break;
    case 2:
      a0 = -cr / (1.0f - cr);
      a1 = 1.0f / (1.0f - cr);
      break;
    case 3:
      a0 = 0.0f;
      a1 = -cr / (1.0f - cr);
      a2 = 1.0f / (1.0f - cr);
      break;
    case 4:
      a0 = cr * (cr - 2.0f);
      a1 = 2.0f / d;
      a2 = -1.0f / d;
      break;
    case 5:
      a0 = 4.0f * cr / d;
      a1 = 4.0f * (1.0f + cr) / d;
      a2 = -4.0f / d;
      break;
    case 6:
      a0 = 1.0f - 2.0f * cr * cr / d;
      a1 = 4.0f * cr / d;
      a2 = -2.0f / d;
      break;
    default: break;
  }
  light->a0 = a0;
  light->a1 = a1;
  light->a2 = a2;
}

void GXInitLightDistAttn(LightObj* light, float ref_distance, float ref_brightness,
                         uint32_t dist_fn) {
  static CallCheck check{"GXInitLightDistAttn"};
  if (null_pointer(check, light)) return;
  // Negative inputs, or a brightness of 1 or more, select no falloff, which leaves k0, k1, k2 at
  // 1, 0, 0.
  if (ref_brightness < 0.0f || ref_brightness >= 1.0f || ref_distance < 0.0f) dist_fn = 0;
  const float b = ref_brightness, dist = ref_distance;
  float k1 = 0.0f, k2 = 0.0f;
  // The terms are solved so that 1 / (k0 + k1*d + k2*d*d) equals the reference brightness at the
  // reference distance. For brightness 0.5 at distance 10, case 1 gives k1 = 0.1, case 3 gives k2
  // = 0.01, and case 2 splits the same total evenly as 0.05 and 0.005.
  switch (dist_fn) {
    case 1: k1 = (1.0f - b) / (b * dist); break;
    case 2:
      k1 = 0.5f * (1.0f - b) / (b * dist);
      k2 = 0.5f * (1.0f - b) / (b * dist * dist);
      break;
    case 3: k2 = (1.0f - b) / (b * dist * dist); break;
    default: break;
  }
  light->k0 = 1.0f;
  light->k1 = k1;
  light->k2 = k2;
}

void GXInitLightPos(LightObj* light, float x, float y, float z) {
  static CallCheck check{"GXInitLightPos"};
  if (null_pointer(check, light)) return;
  light->px = x;
  light->py = y;
  light->pz = z;
}

void GXInitLightDir(LightObj* light, float x, float y, float z) {
  static CallCheck check{"GXInitLightDir"};
  if (null_pointer(check, light)) return;
  // The stored direction is the reverse of the one passed in, so reading dx, dy and dz back gives
  // negated values.
  light->dx = -x;
  light->dy = -y;
  light->dz = -z;
}

void GXInitSpecularDir(LightObj* light, float x, float y, float z) {
  static CallCheck check{"GXInitSpecularDir"};
  if (null_pointer(check, light)) return;
  // A specular light has a direction but no place, so it is put 2^20 units away, opposite to the
  // way it shines.
  light->px = x * -1048576.0f;
  light->py = y * -1048576.0f;
  light->pz = z * -1048576.0f;
  // The half-angle vector is the reversed light direction plus the view axis (0, 0, 1), then
  // normalised. Direction (0, 0, -1) sums to (0, 0, 2) and stores (0, 0, 1).
  const float hx = -x, hy = -y, hz = 1.0f - z;
  const float n2 = hx * hx + hy * hy + hz * hz;
  // Direction (0, 0, 1) cancels the view axis exactly; the zero vector is stored then, which
  // avoids a division by zero.
  if (n2 != 0.0f) {
    const float inv = 1.0f / std::sqrt(n2);
    light->dx = hx * inv;
    light->dy = hy * inv;
    light->dz = hz * inv;
  } else {
    light->dx = light->dy = light->dz = 0.0f;
  }
}

void GXInitSpecularDirHA(LightObj* light, float x, float y, float z, float hx, float hy,
                         float hz) {
  static CallCheck check{"GXInitSpecularDirHA"};
  if (null_pointer(check, light)) return;
  light->px = x * -1048576.0f;
  light->py = y * -1048576.0f;
  light->pz = z * -1048576.0f;
  // The caller's half-angle is stored as given, without the normalising that GXInitSpecularDir
  // does, so it must already have unit length if that matters.
  light->dx = hx;
  light->dy = hy;
  light->dz = hz;
}

void GXInitLightColor(LightObj* light, GXColor color) {
  static CallCheck check{"GXInitLightColor"};
  if (null_pointer(check, light)) return;
  light->color = color;
}

void GXLoadLightObjImm(const LightObj* light, uint32_t id) {
  static CallCheck check{"GXLoadLightObjImm"};
  if (null_pointer(check, light)) return;
  // The id must be a single bit from 0x01 to 0x80. reject_range returns true, so it only adds the
  // warning to a failed test. Zero has to be stopped here because __builtin_clz(0) is undefined.
  if ((id == 0 || (id & (id - 1)) != 0 || id > 0x80) && reject_range(check, "light id", id))
    return;
  // Turns the bit into its position: id 0x04 has 29 leading zeros, giving index 2 and XF address
  // 0x620.
  const uint32_t index = 31 - static_cast<uint32_t>(__builtin_clz(id));
  xf_header(0x600 + 16 * index, 16);
  // Each light fills 16 words: three zeros, the colour and twelve floats. Adding or dropping one
  // would break the count in the header.
  put_u32(0);
  put_u32(0);
  put_u32(0);
  put_u32(colour_word(light->color));
  for (float v : {light->a0, light->a1, light->a2, light->k0, light->k1, light->k2, light->px,
                  light->py, light->pz, light->dx, light->dy, light->dz})
    put_f32(v);
}

}  // namespace corvane::gx
