// GX API: EFB copies, render-mode arithmetic and the layer's extension calls.
#include <cstring>

#include "corvane/gx/api.h"
#include "corvane/gx/api_writer.h"

namespace corvane::gx {

using namespace detail;

namespace {

// 0 where 256 / scale is no finite 64-bit number.
uint32_t integer_scale(float scale) {
  // The quotient is 256 divided by the scale, so 1.0 gives 256 and 2.0 gives 128. A scale of 0
  // gives infinity and NaN fails both comparisons; either one would make the integer cast
  // undefined.
  const float q = 256.0f / scale;
  if (!(q >= 0.0f && q < 9.0e18f)) return 0;
  // Nine bits are kept, so a scale of 0.5 gives 512, which wraps to 0 and reads as no line count.
  return static_cast<uint32_t>(static_cast<int64_t>(q)) & 0x1FF;
}

// Lines that efb_height rows fill at a step of scale / 256, capped at 1024. Step 256 gives back
// efb_height itself.
uint32_t line_count(uint32_t efb_height, uint32_t scale) {
  if (scale == 0) return 0;  // no line count; ends the searches below
  uint32_t n = (efb_height * 256 - 256) / scale;
  // In this range one more line is added when the odd part of the step divides the height. For
  // height 480 and step 192: 122624 / 192 is 638, plus 1 is 639, and the odd part 3 divides 480,
  // giving 640.
  if (scale >= 129 && scale <= 255) {
    uint32_t stripped = scale;
    while ((stripped & 1) == 0) stripped >>= 1;
    n += 1;
    if (efb_height % stripped == 0) n += 1;
  } else {
    n += 1;
  }
  return n > 1024 ? 1024 : n;
}

// Writes a debug command by hand: opcode byte, 16-bit sub-command, 16-bit length, then the text
// without its terminator.
void label(uint16_t sub, const char* text) {
  size_t length = std::strlen(text);
  if (length > 0xFFFF) {
    kApiLog.warn("Debug marker size over u16 max, truncating");
    length = 0xFFFF;
  }
  // The label goes out as one block: dropped whole when it does not fit a display list.
  fifo::State& f = fifo::g_fifo;
  // The 5 is the header size. Checking header and text together before the first append keeps a
  // half-written command out of the list.
  if (f.in_display_list && f.dl_capacity - f.dl_position < 5 + length) {
    f.display_list_overflow = true;
    return;
  }
  uint8_t head[5] = {GX_CORVANE_EXT};
  store_u16(head + 1, sub);
  store_u16(head + 3, static_cast<uint16_t>(length));
  fifo::append(head, 5);
  fifo::append(text, static_cast<uint32_t>(length));
}

}  // namespace

void set_copy_source(uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  ext(GX_CORVANE_COPY_SOURCE);
  put_u32(left);
  put_u32(top);
  put_u32(width);
  put_u32(height);
}

void set_copy_dest(uint16_t width, uint16_t height, uint32_t format, bool mipmap) {
  ext(GX_CORVANE_COPY_DEST);
  put_u32(width);
  put_u32(height);
  put_u32(format);
  put_u8(mipmap ? 1 : 0);
}

void copy_efb_to_texture(void* dest, bool clear) {
  ext(GX_CORVANE_COPY_ADDRESS);
  // The destination goes out before the register 0x52 write, so it is already known when the copy
  // command is read.
  put_ptr(dest);
  uint32_t& w = g_shadow->copy_control;
  // The mask clears the old register byte, bit 14 and the old clear flag in bit 11; the other copy
  // settings stay in the shadow word.
  w = (w & 0xFFB7FF) | uint32_t{clear} << 11 | 0x52000000u;
  bp(w);
  fifo::publish();
}

// Alpha and red share the first word, green and blue the second. Red 0x11, green 0x22, blue 0x33
// and alpha 0xFF give 0x4F00FF11 and 0x50002233. Depth keeps its low 24 bits.
void GXSetCopyClear(GXColor color, uint32_t depth) {
  bp(0x4F000000u | uint32_t{color.a} << 8 | color.r);
  bp(0x50000000u | uint32_t{color.g} << 8 | color.b);
  bp(0x51000000u | (depth & 0xFFFFFF));
}

// Display copies are accepted without effect: these calls write no command and change no shadow
// state, and this one answers 0 lines for whatever scale it gets.
uint32_t GXSetDispCopyYScale(float) { return 0; }
void GXSetDispCopySrc(uint16_t, uint16_t, uint16_t, uint16_t) {}
void GXSetDispCopyDst(uint16_t, uint16_t) {}
void GXSetCopyFilter(bool, const uint8_t[12][2], bool, const uint8_t[7]) {}
void GXSetDispCopyGamma(uint32_t) {}
void GXSetDispCopyFrame2Field(uint32_t) {}
void GXCopyDisp(void*, bool) {}

void GXAdjustForOverscan(const RenderModeObj* in, RenderModeObj* out, uint16_t h, uint16_t v) {
  static CallCheck check{"GXAdjustForOverscan"};
  if (null_pointer(check, in) || null_pointer(check, out)) return;
  // Taking a copy first lets in and out be the same object, since the sums below read the
  // unadjusted values.
  const RenderModeObj src = *in;
  *out = src;
  auto u16 = [](uint32_t value) { return static_cast<uint16_t>(value); };
  out->fb_width = u16(src.fb_width - 2u * h);
  // The EFB loses the same share of its height as the XFB. With 240 EFB lines, 480 XFB lines and v
  // of 16, 240 * 32 / 480 removes 16 and leaves 224. An XFB height of 0 removes nothing and avoids
  // the division.
  out->efb_height =
      u16(src.efb_height - (src.xfb_height == 0 ? 0u : (src.efb_height * 2u * v) / src.xfb_height));
  // In this mode the XFB height shrinks by v once instead of twice.
  const bool field = src.xfb_mode == 0 && !(src.tv_mode & 2);
  out->xfb_height = u16(src.xfb_height - (field ? v : 2u * v));
  out->vi_x_origin = u16(src.vi_x_origin + h);
  out->vi_y_origin = u16(src.vi_y_origin + v);
  out->vi_width = u16(src.vi_width - 2u * h);
  out->vi_height = u16(src.vi_height - 2u * v);
}

uint32_t GXGetNumXfbLines(uint16_t efb_height, float scale) {
  return line_count(efb_height, integer_scale(scale));
}

// Searches for a scale whose line count equals xfb_height, or else comes just below it. For 480 to
// 528, the first guess of 528 / 480 gives 529 lines and 527 / 480 gives 527, so 527 / 480 is
// returned.
float GXGetYScaleFactor(uint16_t efb_height, uint16_t xfb_height) {
  if (efb_height == 0) return 0.0f;
  const float e = efb_height;
  float t = xfb_height;
  float scale = t / e;
  uint32_t lines = line_count(efb_height, integer_scale(scale));
  // Ends at the latest when t reaches 0, where the step becomes 0 and the count with it.
  while (lines > xfb_height) {
    t -= 1.0f;
    scale = t / e;
    lines = line_count(efb_height, integer_scale(scale));
  }
  if (lines == xfb_height) return scale;
  float result = scale;
  // Climbs again while the count stays below the target, keeping the last scale that did. A step
  // of 0 also stops it, as larger scales would otherwise be tried without end.
  for (;;) {
    t += 1.0f;
    const float test = t / e;
    const uint32_t s = integer_scale(test);
    if (s == 0 || line_count(efb_height, s) >= xfb_height) return result;
    result = test;
  }
}

void GXSetTargetViewport(float x, float y, float width, float height, float near_z, float far_z) {
  ext(GX_CORVANE_SET_VIEWPORT);
  for (float v : {x, y, width, height, near_z, far_z}) put_f32(v);
}

void GXSetTargetScissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  ext(GX_CORVANE_SET_SCISSOR);
  for (uint32_t v : {x, y, width, height}) put_u32(v);
}

// The 16 floats go out in array order, with no transposing.
void GXSetProjectionMatrix(const float m[16]) {
  static CallCheck check{"GXSetProjectionMatrix"};
  if (null_pointer(check, m)) return;
  ext(GX_CORVANE_SET_PROJECTION);
  for (uint32_t i = 0; i < 16; ++i) put_f32(m[i]);
}

void GXSetDepthBias(float constant_a, float slope_a, float constant_b, float slope_b,
                    float clamp) {
  ext(GX_CORVANE_SET_DEPTH_BIAS);
  for (float v : {constant_a, slope_a, constant_b, slope_b, clamp}) put_f32(v);
}

void GXSetDrawPriority(bool now) {
  ext(GX_CORVANE_DRAW_PRIORITY);
  put_u8(now ? 1 : 0);
}

// Publishes straight after the command, as GXEndOffscreen does, so the switch of target doesn't
// wait for a later publish.
void GXBeginOffscreen(uint32_t width, uint32_t height) {
  ext(GX_CORVANE_BEGIN_OFFSCREEN);
  put_u32(width);
  put_u32(height);
  fifo::publish();
}

void GXEndOffscreen() {
  ext(GX_CORVANE_END_OFFSCREEN);
  fifo::publish();
}

void GXPushDebugGroup(const char* text) {
  static CallCheck check{"GXPushDebugGroup"};
  if (null_pointer(check, text)) return;
  label(GX_CORVANE_PUSH_DEBUG_GROUP, text);
}

void GXPopDebugGroup() { ext(GX_CORVANE_POP_DEBUG_GROUP); }

void GXInsertDebugMarker(const char* text) {
  static CallCheck check{"GXInsertDebugMarker"};
  if (null_pointer(check, text)) return;
  label(GX_CORVANE_INSERT_DEBUG_MARKER, text);
}

}  // namespace corvane::gx
