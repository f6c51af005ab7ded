// The GX API's shadow state, dirty-state flush, display lists, init, synchronisation, FIFO
// objects and the host-facing forwards.
#include "corvane/gx/api.h"

#include <cstring>

#include "corvane/core/window.h"
#include "corvane/gx/api_writer.h"
#include "corvane/pipeline/services.h"

namespace corvane::gx {

ShadowState* g_shadow = nullptr;

// Full 640 x 480 with no vertical scaling. The seven filter taps sum to 64 (8+8+10+12+10+8+8).
const RenderModeObj kDefaultRenderMode = {
    0,   640, 480, 480, 40, 0, 640, 480, 1, 0, 0,
    {{6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}},
    {8, 8, 10, 12, 10, 8, 8}};

namespace {

using namespace detail;

ShadowState g_state;
// There is one copy, so display lists must not nest while saving is on.
ShadowState g_saved;  // the copy GXBeginDisplayList keeps
FifoObj g_fifo_obj;
FifoObj* g_cpu_fifo = nullptr;
FifoObj* g_gp_fifo = nullptr;

// Derives the scale words of coordinate n from the texture loaded into map m.
void derive_tc_scale(ShadowState& s, uint32_t m, uint32_t n) {
  // A coordinate with a manual scale keeps its words as they are.
  if ((s.tc_scale_manual >> n) & 1) return;
  const uint32_t image = s.tex_image0[m];
  const uint32_t mode = s.tex_mode0[m];
  // The low ten bits of image0 go into the S word and the next ten into the T word, so an image0
  // of 63 | 31 << 10 gives 63 and 31. The upper halves keep the register number and the other
  // fields.
  uint32_t sw = (s.tc_scale_s[n] & 0xFFFF0000u) | (image & 0x3FF);
  uint32_t tw = (s.tc_scale_t[n] & 0xFFFF0000u) | ((image >> 10) & 0x3FF);
  // Bit 16 is set when the wrap mode of that direction is 1. S uses mode bits 0-1 and T bits 2-3,
  // so a mode of 5 sets both.
  sw = set_field(sw, 16, 1, (mode & 3) == 1);
  tw = set_field(tw, 16, 1, ((mode >> 2) & 3) == 1);
  s.tc_scale_s[n] = sw;
  s.tc_scale_t[n] = tw;
  bp(sw);
  bp(tw);
}

// Indirect stages come first and TEV stages second, so a coordinate used by several stages ends
// with the scale of the last one that uses it.
void flush_tc_scales(ShadowState& s) {
  if (s.tc_scale_manual == 0xFF) return;
  const uint32_t ind_stages = (s.gen_mode >> 16) & 7;
  // The count field can hold up to 7, but ind_order has room for four stages of six bits; a fifth
  // would read the register number in its top byte.
  for (uint32_t i = 0; i < ind_stages && i < 4; ++i) {
    const uint32_t m = (s.ind_order >> (6 * i)) & 7;
    const uint32_t n = (s.ind_order >> (6 * i + 3)) & 7;
    derive_tc_scale(s, m, n);
  }
  // The field holds the count less one: 0 means one stage, 15 means sixteen.
  const uint32_t stages = ((s.gen_mode >> 10) & 15) + 1;
  for (uint32_t st = 0; st < stages; ++st) {
    // Bit 8 is masked off before the test, so 255 and 0x1FF both mean that the stage has no
    // texture.
    const uint32_t m = s.stage_tex_map[st] & ~0x100u;
    if (m == 255) continue;
    // Each word covers two stages. Stage 5 reads word 2, bits 15-17; stage 4 reads the same word,
    // bits 3-5.
    const uint32_t word = s.tev_order[st / 2];
    const uint32_t n = (st & 1) ? (word >> 15) & 7 : (word >> 3) & 7;
    derive_tc_scale(s, m & 7, n);
  }
}

void flush_ind_mask(ShadowState& s) {
  const uint32_t ind_stages = (s.gen_mode >> 16) & 7;
  uint32_t mask = 0;
  // One bit per texture map read by an indirect stage: maps 0 and 3 give a mask of 9.
  for (uint32_t i = 0; i < ind_stages && i < 4; ++i) mask |= 1u << ((s.ind_order >> (6 * i)) & 7);
  // The 0xFF that init stores cannot match, since four stages set at most four bits, so that
  // starting value is replaced on the first pass.
  if ((s.ind_mask & 0xFF) == mask) return;
  s.ind_mask = (s.ind_mask & ~0xFFu) | mask;
  bp(s.ind_mask);
}

void flush_vtx_desc(ShadowState& s) {
  cp(0x50, s.vcd_lo);
  cp(0x60, s.vcd_hi);
  // A two-bit descriptor field counts as present when it is not zero, whatever its type.
  const uint32_t colours = (((s.vcd_lo >> 13) & 3) != 0) + (((s.vcd_lo >> 15) & 3) != 0);
  const uint32_t normals = s.has_binormals ? 2 : s.has_normal ? 1 : 0;
  uint32_t coords = 0;
  for (uint32_t n = 0; n < 8; ++n) coords += ((s.vcd_hi >> (2 * n)) & 3) != 0;
  // Packs the counts into one word: one colour, a plain normal and two coordinates give 1 | 1 << 2
  // | 2 << 4 = 0x25.
  xf(0x1008, colours | normals << 2 | coords << 4);
}

void flush_vtx_fmts(ShadowState& s) {
  for (uint32_t f = 0; f < 8; ++f) {
    // Only formats changed since the last flush are sent, three words each.
    if (!((s.vat_dirty >> f) & 1)) continue;
    cp(static_cast<uint8_t>(0x70 + f), s.vat_a[f]);
    cp(static_cast<uint8_t>(0x80 + f), s.vat_b[f]);
    cp(static_cast<uint8_t>(0x90 + f), s.vat_c[f]);
  }
  s.vat_dirty = 0;
}

// Needs a shadow state, so init has to come before any caller that does not test g_shadow itself.
inline void flush_if_dirty() {
  if (g_shadow->dirty_state != 0) flush_dirty_state();
}

// Dirty state, then the draw-done register write.
void write_draw_done() {
  flush_if_dirty();
  bp(uint32_t{BP_REG_DRAW_DONE} << 24 | 2);
}

}  // namespace

void flush_dirty_state() {
  ShadowState& s = *g_shadow;
  // The groups below derive words from the shadow as it stands now, so several setter calls
  // between two flushes cost one write per group.
  const uint32_t d = s.dirty_state;
  if (d & kDirtyTcScale) flush_tc_scales(s);
  if (d & kDirtyIndMask) flush_ind_mask(s);
  if (d & kDirtyGenMode) bp(s.gen_mode);
  if (d & kDirtyVtxDesc) flush_vtx_desc(s);
  if (d & kDirtyVtxFmt) flush_vtx_fmts(s);
  s.dirty_state = 0;
}

void call_display_list(const void* data, uint32_t length) {
  // Unlike the GX calls around it, this one may run before init; there is then no state to flush.
  // Pending state must precede the block, because its draws depend on it.
  if (g_shadow != nullptr) flush_if_dirty();
  if (length != 0) fifo::append(data, length);
  // Runs for an empty block too, so state flushed above is still published.
  fifo::publish();
}

void GXBeginDisplayList(void* list, uint32_t capacity) {
  // Flushing before the switch keeps earlier state out of the list, and it leaves the saved copy
  // with no dirty bits.
  flush_if_dirty();
  if (g_shadow->dl_save_context) std::memcpy(&g_saved, g_shadow, sizeof(ShadowState));
  g_shadow->in_display_list = 1;
  fifo::begin_display_list(static_cast<uint8_t*>(list), capacity);
}

uint32_t GXEndDisplayList() {
  // State set inside the list but not yet flushed has to be written while the list is still the
  // target.
  flush_if_dirty();
  const uint32_t n = fifo::end_display_list();
  // Puts back the shadow from before the list, so that what was set while building it does not
  // count as current state.
  if (g_shadow->dl_save_context) std::memcpy(g_shadow, &g_saved, sizeof(ShadowState));
  // Follows the restore, which overwrites the flag, and also covers the case where nothing was
  // saved.
  g_shadow->in_display_list = 0;
  return n;
}

void GXFlush() {
  flush_if_dirty();
  fifo::drain();
}

void GXSetDrawDone() {
  write_draw_done();
  fifo::publish();
}

void GXDrawDone() {
  write_draw_done();
  fifo::drain();
}

fifo::CompletionCallback GXSetDrawDoneCallback(fifo::CompletionCallback callback) {
  return fifo::set_completion_callback(callback);
}

// Sends the stored word again, unchanged.
void GXPixModeSync() { bp(g_shadow->pe_control); }
void GXTexModeSync() { bp(0x63000000); }
// Touches only the shadow; nothing goes to the FIFO.
void GXPokeAlphaRead(uint32_t mode) { g_shadow->alpha_read_mode = mode; }

void GXInitFifoBase(FifoObj*, void*, uint32_t) {}
// The pointer is only remembered for the getter; commands do not go through the object.
void GXSetCPUFifo(FifoObj* fifo) { g_cpu_fifo = fifo; }
void GXSetGPFifo(FifoObj* fifo) { g_gp_fifo = fifo; }
FifoObj* GXGetCPUFifo() { return g_cpu_fifo; }
FifoObj* GXGetGPFifo() { return g_gp_fifo; }

void GXGetFifoPtrs(FifoObj*, void** read, void** write) {
  if (read != nullptr) *read = nullptr;
  if (write != nullptr) *write = nullptr;
}

// Fixed answers: the read side always reports idle and the other four flags stay false. Null
// outputs are skipped.
void GXGetGPStatus(bool* overhi, bool* underlow, bool* read_idle, bool* cmd_idle, bool* brkpt) {
  for (bool* out : {overhi, underlow, cmd_idle, brkpt})
    if (out != nullptr) *out = false;
  if (read_idle != nullptr) *read_idle = true;
}

void GXInitFifoPtrs(FifoObj*, void*, void*) {}
void GXInitFifoLimits(FifoObj*, uint32_t, uint32_t) {}
void GXSaveCPUFifo(FifoObj*) {}
void GXEnableBreakPt(void*) {}
void GXDisableBreakPt() {}
uint32_t GXReadDrawSync() { return 0; }
void GXSetDrawSync(uint16_t) {}

void VIFlush() {}
void VIWaitForRetrace() {}
void VISetNextFrameBuffer(void*) {}
void VISetBlack(bool) {}
uint32_t VIGetRetraceCount() { return 0; }

void request_scale_mode(uint32_t mode) { set_pending_scale_mode(static_cast<int32_t>(mode)); }

FifoObj* init(void* buffer, uint32_t size) {
  // Clearing and copying by bytes requires ShadowState to stay a plain struct without constructors
  // or owning members.
  std::memset(&g_state, 0, sizeof(g_state));
  // Must be set before the setters below, which work through g_shadow.
  g_shadow = &g_state;
  ShadowState& s = g_state;
  s.dl_save_context = 1;

  GXInitFifoBase(&g_fifo_obj, buffer, size);
  GXSetCPUFifo(&g_fifo_obj);
  GXSetGPFifo(&g_fifo_obj);

  s.gen_mode = 0x00000000;
  s.line_point_size = 0x22000000;
  s.ind_mask = 0x0F0000FF;
  s.ind_order = 0x27000000;
  for (uint32_t n = 0; n < 8; ++n) {
    // S and T registers alternate: coordinate 7 gets 0x3E and 0x3F.
    s.tc_scale_s[n] = (0x30 + 2 * n) << 24;
    s.tc_scale_t[n] = (0x31 + 2 * n) << 24;
  }
  s.scissor_tl = 0x20000000;
  s.scissor_br = 0x21000000;
  s.ind_scale[0] = 0x25000000;
  s.ind_scale[1] = 0x26000000;
  s.blend_mode = 0x41000000;
  s.const_alpha = 0x42000000;
  s.z_mode = 0x40000000;
  s.pe_control = 0x43000000;
  for (uint32_t st = 0; st < 16; ++st) {
    // Colour and alpha registers alternate as well, so stage 15 gets 0xDE and 0xDF.
    s.tev_color_env[st] = (0xC0 + 2 * st) << 24;
    s.tev_alpha_env[st] = (0xC1 + 2 * st) << 24;
    s.stage_tex_map[st] = 255;
  }
  for (uint32_t i = 0; i < 8; ++i) {
    s.tev_order[i] = (0x28 + i) << 24;
    s.tev_ksel[i] = (0xF6 + i) << 24;
  }
  s.dirty_state = 0;
  s.vat_dirty = 0;

  for (uint32_t f = 0; f < 8; ++f) {
    // Formats are later written as whole words, so these bits have to live in the shadow. Only the
    // second word is loaded here; the first goes out when its format is next flushed.
    s.vat_a[f] |= 1u << 30;
    s.vat_b[f] |= 1u << 31;
    cp(static_cast<uint8_t>(0x80 + f), s.vat_b[f]);
  }
  xf(0x1000, 0x3F);
  xf(0x1012, 1);
  bp(0x5800000F);

  const RenderModeObj& rm = kDefaultRenderMode;
  GXSetCopyClear({0x40, 0x40, 0x40, 0xFF}, 0xFFFFFF);
  // Matrices 60 and 125 are the two that receive the identity below.
  for (uint32_t n = 0; n < 8; ++n) GXSetTexCoordGen2(n, 1, 4 + n, 60, false, 125);
  GXSetNumTexGens(1);
  GXClearVtxDesc();
  GXInvalidateVtxCache();
  GXSetLineWidth(6, 0);
  GXSetPointSize(6, 0);
  for (uint32_t n = 0; n < 8; ++n) GXEnableTexOffsets(n, false, false);

  static constexpr float kIdentity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  GXLoadPosMtxImm(kIdentity, 0);
  GXLoadNrmMtxImm(kIdentity, 0);
  GXSetCurrentMtx(0);
  GXLoadTexMtxImm(kIdentity, 60, 0);
  GXLoadTexMtxImm(kIdentity, 125, 0);

  GXSetViewport(0, 0, rm.fb_width, rm.xfb_height, 0, 1);
  GXSetCoPlanar(false);
  GXSetCullMode(2);
  GXSetClipMode(0);
  GXSetScissor(0, 0, rm.fb_width, rm.efb_height);
  GXSetScissorBoxOffset(0, 0);

  GXSetNumChans(0);
  for (uint32_t channel : {4u, 5u}) {
    GXSetChanCtrl(channel, false, 0, 1, 0, 0, 2);
    GXSetChanAmbColor(channel, {0, 0, 0, 0});
    GXSetChanMatColor(channel, {255, 255, 255, 255});
  }

  GXInvalidateTexAll();
  // The first eight stages pair coordinate and map of their own number; the rest get 255 for none.
  // Only stage 0 is active after the stage count is set below.
  for (uint32_t st = 0; st < 8; ++st) GXSetTevOrder(st, st, st, 4);
  for (uint32_t st = 8; st < 16; ++st) GXSetTevOrder(st, 255, 255, 255);
  GXSetNumTevStages(1);
  GXSetTevOp(0, 3);
  GXSetAlphaCompare(7, 0, 0, 7, 0);
  GXSetZTexture(0, 17, 0);

  for (uint32_t st = 0; st < 16; ++st) {
    GXSetTevKColorSel(st, 6);
    GXSetTevKAlphaSel(st, 0);
    GXSetTevSwapMode(st, 0, 0);
  }
  // Table 0 passes the channels through; tables 1 to 3 spread red, green or blue over all three
  // colours and keep alpha.
  GXSetTevSwapModeTable(0, 0, 1, 2, 3);
  GXSetTevSwapModeTable(1, 0, 0, 0, 3);
  GXSetTevSwapModeTable(2, 1, 1, 1, 3);
  GXSetTevSwapModeTable(3, 2, 2, 2, 3);
  for (uint32_t st = 0; st < 16; ++st) GXSetTevDirect(st);
  GXSetNumIndStages(0);
  for (uint32_t i = 0; i < 4; ++i) GXSetIndTexCoordScale(i, 0, 0);

  GXSetFog(0, 0.0f, 1.0f, 0.1f, 1.0f, {0, 0, 0, 0});
  GXSetFogRangeAdj(false, 0, nullptr);

  GXSetBlendMode(0, 4, 5, 0);
  GXSetColorUpdate(true);
  GXSetAlphaUpdate(true);
  GXSetZMode(true, 3, true);
  GXSetZCompLoc(true);
  GXSetDither(true);
  GXSetDstAlpha(false, 0);
  GXSetPixelFmt(0, 0);

  GXSetFieldMask(true, true);
  // With the default mode both are false: field rendering is 0, and 480 is not twice 480.
  GXSetFieldMode(rm.field_rendering != 0, rm.vi_height == 2 * rm.xfb_height);

  GXSetDispCopySrc(0, 0, rm.fb_width, rm.efb_height);
  GXSetDispCopyDst(rm.fb_width, rm.efb_height);
  // 480 / 480, a scale of 1.
  GXSetDispCopyYScale(static_cast<float>(rm.xfb_height) / static_cast<float>(rm.efb_height));
  GXSetCopyFilter(rm.aa != 0, rm.sample_pattern, true, rm.vfilter);
  GXSetDispCopyGamma(0);

  GXPokeAlphaRead(1);
  return &g_fifo_obj;
}

}  // namespace corvane::gx

namespace corvane {

void set_resolution_scale(float scale) { window::set_render_scale(scale); }
void set_fullscreen(bool fullscreen) { window::set_fullscreen(fullscreen); }
bool is_fullscreen() { return window::is_fullscreen(); }
void set_window_title(const char* title) { window::set_title(title); }
void set_window_size(int32_t width, int32_t height) { window::set_window_size(width, height); }
void set_window_position(int32_t x, int32_t y) { window::set_window_position(x, y); }
void center_window() { window::center_window(); }

void get_framebuffer_size(uint32_t* width, uint32_t* height) {
  // One query supplies both numbers, and they are the framebuffer's size, not the window's.
  const window::WindowSize size = window::get_window_size();
  if (width != nullptr) *width = size.fb_width;
  if (height != nullptr) *height = size.fb_height;
}

}  // namespace corvane
