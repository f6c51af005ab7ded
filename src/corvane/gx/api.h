/*
 * Declares the calls that turn GX state into register words for the layer FIFO, together with the
 * structs they share. init points g_shadow at a cleared state and has to run before any call that
 * works on the shadow. Some words are written at once; others are only marked in dirty_state and
 * go out in flush_dirty_state, which runs ahead of command blocks, display-list boundaries and
 * syncs. Texture, palette and light objects are plain structs held by the caller, filled by the
 * GXInit calls and passed to the GXLoad calls. The window functions at the end bypass the FIFO.
 */
#pragma once
// The layer's GX API: free functions with the console SDK's GX names that keep a shadow of the
// GX register images and append BP, CP and XF loads and extension commands to the layer FIFO.
// One thread (the application's), no locks. Enumerated arguments are the SDK's numbers.

#include <cstdint>

#include "corvane/gfx/services.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/readback.h"

namespace corvane::gx {

struct GXColor {
  uint8_t r, g, b, a;
};

struct GXColorS10 {
  int16_t r, g, b, a;
};

// The shadow of the GX register images. Every register image carries its BP register number
// in bits 31-24 and is written unchanged.
struct ShadowState {
  // The CP words here and in the vat arrays carry no register number: the flush passes it
  // separately, so all 32 bits are value. Bits 13-14 and 15-16 describe the two colours.
  uint32_t vcd_lo;
  // Two bits for each of the eight texture coordinates; zero means absent.
  uint32_t vcd_hi;
  // Format f goes to CP registers 0x70 + f, 0x80 + f and 0x90 + f. init sets bit 30 here and bit
  // 31 in vat_b, and setters must preserve both.
  uint32_t vat_a[8];
  uint32_t vat_b[8];
  uint32_t vat_c[8];
  uint32_t line_point_size;
  uint32_t mtx_index_a;
  uint32_t mtx_index_b;
  // The flush replaces the low 16 bits and bit 16 from the loaded texture and keeps everything
  // above.
  uint32_t tc_scale_s[8];
  uint32_t tc_scale_t[8];
  // One bit per coordinate. A set bit stops the flush from deriving that scale, and 0xFF skips the
  // whole pass.
  uint8_t tc_scale_manual;
  uint32_t scissor_tl;
  uint32_t scissor_br;
  // Two stages per word; the coordinate is in bits 3-5 for the even stage and bits 15-17 for the
  // odd one.
  uint32_t tev_order[8];
  // Six bits per indirect stage: the map in the low three, the coordinate in the next three.
  uint32_t ind_order;
  // The low byte is derived by the flush from gen_mode and ind_order, so a value stored there by
  // hand does not last once that group is dirty.
  uint32_t ind_mask;
  uint32_t ind_scale[2];
  uint32_t tev_color_env[16];
  uint32_t tev_alpha_env[16];
  uint32_t tev_ksel[8];
  uint32_t blend_mode;
  uint32_t const_alpha;
  uint32_t z_mode;
  uint32_t pe_control;
  uint32_t copy_control;
  // Not a register image: it is kept for EFB peeks.
  uint32_t alpha_read_mode;
  // Bits 10-13 hold the TEV stage count less one and bits 16-18 the indirect stage count. Its
  // register number is 0, so the top byte is empty.
  uint32_t gen_mode;
  // Indexed by texture map. The scale flush reads these two arrays, so they have to describe the
  // texture that is loaded in each map.
  uint32_t tex_image0[8];
  uint32_t tex_mode0[8];
  // The map of each TEV stage, kept in full because 255 (no texture) does not fit a three-bit
  // register field.
  uint32_t stage_tex_map[16];
  uint32_t normal_type;
  uint8_t has_normal;
  // Takes precedence over has_normal: the vertex spec then counts 2 normals instead of 1.
  uint8_t has_binormals;
  // Set between GXBeginDisplayList and GXEndDisplayList.
  uint8_t in_display_list;
  // While set, which is init's default, the shadow is saved when a display list begins and
  // restored when it ends. When clear, changes made inside the list stay.
  uint8_t dl_save_context;
  // One bit per vertex format. It has effect only together with kDirtyVtxFmt, without which the
  // flush does not look at it.
  uint8_t vat_dirty;
  uint32_t dirty_state;
};

// dirty_state groups, written by the next flush.
inline constexpr uint32_t kDirtyTcScale = 0x01;
// Needed after a change to the indirect stage count or to ind_order, the two inputs of the mask.
inline constexpr uint32_t kDirtyIndMask = 0x02;
// Covers the gen_mode word alone. A change to its stage counts also affects the scales and the
// indirect mask, which have their own bits.
inline constexpr uint32_t kDirtyGenMode = 0x04;
// Also needed when has_normal or has_binormals changes, because the vertex counts are sent with
// the descriptors.
inline constexpr uint32_t kDirtyVtxDesc = 0x08;
inline constexpr uint32_t kDirtyVtxFmt = 0x10;

// The shadow state; null until init.
extern ShadowState* g_shadow;

// The console's render mode.
struct RenderModeObj {
  uint32_t tv_mode;
  uint16_t fb_width;
  uint16_t efb_height;
  // init divides this by efb_height to get the vertical copy scale.
  uint16_t xfb_height;
  uint16_t vi_x_origin;
  uint16_t vi_y_origin;
  uint16_t vi_width;
  // Twice xfb_height selects half aspect in init: 480 against 240 would, the default 480 against
  // 480 does not.
  uint16_t vi_height;
  uint32_t xfb_mode;
  uint8_t field_rendering;
  uint8_t aa;
  uint8_t sample_pattern[12][2];
  // Weights of the vertical copy filter, handed to GXSetCopyFilter.
  uint8_t vfilter[7];
};

// The built-in default render mode that init reads.
extern const RenderModeObj kDefaultRenderMode;

// Opaque FIFO object.
struct FifoObj {
  // Filler that gives the object a size; the FIFO calls here store or return its address and leave
  // the bytes alone.
  uint8_t pad[128];
};

// The struct has no destructor and frees nothing, so image and user_data remain the caller's.
struct TexObj {
  uint32_t mode0;
  uint32_t mode1;
  uint32_t image0;
  uint32_t image3;
  void* user_data;
  const void* image;
  uint32_t width;
  uint32_t height;
  uint32_t format;  // all ones: from image0 bits 20-23
  uint32_t tlut_name;
  uint32_t id;
  uint32_t version;
  uint8_t flags;  // bit 0 mipmapped, bit 1 not a palette texture
};

// As with TexObj, the palette data belongs to the caller.
struct TlutObj {
  uint32_t tlut;
  uint32_t load;
  uint16_t entries;
  const void* data;
  uint32_t format;
  uint32_t id;
  uint32_t version;
};

// Colour, angle terms a0-a2, distance terms k0-k2, position and direction. The GXInitLight calls
// fill separate parts, so a light usually needs several of them before it is loaded.
struct LightObj {
  GXColor color;
  float a0, a1, a2;
  float k0, k1, k2;
  float px, py, pz;
  float dx, dy, dz;
};

// Descriptor list entries (ended by attribute 255) and attribute-format records.
struct GXVtxDescList {
  uint32_t attr;
  uint32_t type;
};
struct GXVtxAttrFmtList {
  uint32_t attr;
  uint32_t cnt;
  uint32_t type;
  uint8_t frac;
};

// Ends a descriptor or attribute-format list. A list without it has no other sign of its length.
inline constexpr uint32_t GX_VA_NULL = 255;

// --- Shadow, initialisation and synchronisation -------------------------------------------

// Resets the shadow state and writes the console's defaults (not published). The buffer is
// not used: the layer FIFO has its own.
FifoObj* init(void* buffer, uint32_t size);
// Flushes dirty state, appends a frame's command bytes as one block (in display-list mode
// the whole block is dropped when it does not fit) and publishes them.
void call_display_list(const void* data, uint32_t length);
// The dirty-state flush; runs by itself before frames, display-list boundaries and syncs.
void flush_dirty_state();

// Pending state is flushed first and so lands before the list, not in it. Pair each call with
// GXEndDisplayList.
void GXBeginDisplayList(void* list, uint32_t capacity);
// Flushes into the list before closing it, then returns the size that the FIFO reports.
uint32_t GXEndDisplayList();
void GXFlush();
// Publishes the draw-done write and returns; GXDrawDone sends the same write but drains the FIFO.
void GXSetDrawDone();
void GXDrawDone();
// The callback is held by the FIFO, not by the shadow, so init leaves it in place.
fifo::CompletionCallback GXSetDrawDoneCallback(fifo::CompletionCallback callback);
void GXPixModeSync();
void GXTexModeSync();
void GXPokeAlphaRead(uint32_t mode);

void GXInitFifoBase(FifoObj* fifo, void* base, uint32_t size);
void GXSetCPUFifo(FifoObj* fifo);
void GXSetGPFifo(FifoObj* fifo);
// Null until init or a GXSetCPUFifo call.
FifoObj* GXGetCPUFifo();
FifoObj* GXGetGPFifo();
// Stores null in both outputs; either may itself be null.
void GXGetFifoPtrs(FifoObj* fifo, void** read, void** write);
void GXGetGPStatus(bool* overhi, bool* underlow, bool* read_idle, bool* cmd_idle,
                   bool* brkpt);
// Empty FIFO-object and synchronisation calls.
void GXInitFifoPtrs(FifoObj* fifo, void* read, void* write);
void GXInitFifoLimits(FifoObj* fifo, uint32_t hi_water, uint32_t lo_water);
void GXSaveCPUFifo(FifoObj* fifo);
void GXEnableBreakPt(void* address);
void GXDisableBreakPt();
// Constantly 0: a token given to GXSetDrawSync is not kept.
uint32_t GXReadDrawSync();
void GXSetDrawSync(uint16_t token);

void VIConfigure(const RenderModeObj* mode);
// Empty VI calls.
void VIFlush();
void VIWaitForRetrace();
void VISetNextFrameBuffer(void* frame_buffer);
void VISetBlack(bool black);
// Constantly 0, so it cannot be used to measure time.
uint32_t VIGetRetraceCount();

// Forwards to the pipeline's pending scale mode.
void request_scale_mode(uint32_t mode);

// --- Vertex formats, arrays, matrices and texture-coordinate generation ----------------

void GXSetVtxDesc(uint32_t attr, uint32_t type);
// Reads entries until attribute 255.
void GXSetVtxDescv(const GXVtxDescList* list);
void GXClearVtxDesc();
void GXSetVtxAttrFmt(uint32_t format, uint32_t attr, uint32_t count, uint32_t type, uint8_t frac);
// Reads records for one format until attribute 255.
void GXSetVtxAttrFmtv(uint32_t format, const GXVtxAttrFmtList* list);
void GXSetArray(uint32_t attr, const void* data, uint32_t size, uint8_t stride,
                bool little_endian);
void GXInvalidateVtxCache();
void GXLoadPosMtxImm(const float m[3][4], uint32_t id);
void GXLoadPosMtxIndx(uint16_t index, uint32_t id);
void GXLoadNrmMtxImm(const float m[3][4], uint32_t id);
void GXLoadNrmMtxIndx3x3(uint16_t index, uint32_t id);
// `m` holds 3 rows of 4 (type 0) or 2 rows of 4 (type 1).
void GXLoadTexMtxImm(const float (*m)[4], uint32_t id, uint32_t type);
// init selects matrix 0, after loading the identity there for both positions and normals.
void GXSetCurrentMtx(uint32_t id);
// init gives coordinate n the source 4 + n with matrices 60 and 125, both identity, so texture
// coordinates start out untransformed.
void GXSetTexCoordGen2(uint32_t coord, uint32_t function, uint32_t source, uint32_t matrix,
                       bool normalize, uint32_t post_matrix);
void GXSetNumTexGens(uint32_t count);

// --- TEV, indirect texturing, fog and pixel engine ------------------------------------------

void GXSetTevColorIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevAlphaIn(uint32_t stage, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void GXSetTevColorOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out);
void GXSetTevAlphaOp(uint32_t stage, uint32_t op, uint32_t bias, uint32_t scale, bool clamp,
                     uint32_t out);
void GXSetTevSwapMode(uint32_t stage, uint32_t ras_table, uint32_t tex_table);
void GXSetTevKColorSel(uint32_t stage, uint32_t sel);
void GXSetTevKAlphaSel(uint32_t stage, uint32_t sel);
// Each argument picks the source channel of one output, 0 to 3 for red to alpha: (0, 0, 0, 3)
// spreads red over the colours.
void GXSetTevSwapModeTable(uint32_t table, uint32_t red, uint32_t green, uint32_t blue,
                           uint32_t alpha);
// 255 stands for none, as init passes for stages 8 to 15.
void GXSetTevOrder(uint32_t stage, uint32_t coord, uint32_t map, uint32_t channel);
void GXSetTevOp(uint32_t stage, uint32_t mode);
// Takes the real count, while gen_mode holds one less.
void GXSetNumTevStages(uint32_t count);
void GXSetTevColor(uint32_t reg, GXColor color);
// Signed 16-bit components allow values below 0 and above 255, which GXColor cannot hold.
void GXSetTevColorS10(uint32_t reg, GXColorS10 color);
void GXSetTevKColor(uint32_t reg, GXColor color);
void GXSetAlphaCompare(uint32_t comp0, uint8_t ref0, uint32_t op, uint32_t comp1, uint8_t ref1);
void GXSetZTexture(uint32_t op, uint32_t format, uint32_t bias);
// At most four stages have room in ind_order.
void GXSetNumIndStages(uint32_t count);
void GXSetIndTexOrder(uint32_t ind_stage, uint32_t coord, uint32_t map);
void GXSetIndTexCoordScale(uint32_t ind_stage, uint32_t s_scale, uint32_t t_scale);
void GXSetIndTexMtx(uint32_t id, const float m[2][3], int8_t scale_exp);
void GXSetTevIndirect(uint32_t stage, uint32_t ind_stage, uint32_t format, uint32_t bias_sel,
                      uint32_t matrix_sel, uint32_t wrap_s, uint32_t wrap_t, bool add_prev,
                      bool utc_lod, uint32_t alpha_sel);
void GXSetTevDirect(uint32_t stage);
void GXSetTevIndWarp(uint32_t stage, uint32_t ind_stage, bool signed_offsets, bool replace,
                     uint32_t matrix);
void GXSetTevIndTile(uint32_t stage, uint32_t ind_stage, uint16_t tile_width,
                     uint16_t tile_height, uint16_t spacing_s, uint16_t spacing_t,
                     uint32_t format, uint32_t matrix, uint32_t bias_sel, uint32_t alpha_sel);
void GXSetTevIndRepeat(uint32_t stage);
void GXSetTevIndBumpXYZ(uint32_t stage, uint32_t ind_stage, uint32_t matrix);
void GXSetTevIndBumpST(uint32_t stage, uint32_t ind_stage, uint32_t matrix);
void GXSetFog(uint32_t type, float start_z, float end_z, float near_z, float far_z,
              GXColor color);
void GXSetFogColor(GXColor color);
// The table may be null when the adjustment is off, as in init.
void GXSetFogRangeAdj(bool enable, uint16_t center, const uint16_t* table);
void GXSetBlendMode(uint32_t type, uint32_t src, uint32_t dst, uint32_t op);
void GXSetColorUpdate(bool enable);
void GXSetAlphaUpdate(bool enable);
void GXSetDither(bool enable);
void GXSetZMode(bool compare, uint32_t func, bool update);
void GXSetZCompLoc(bool before_tex);
void GXSetDstAlpha(bool enable, uint8_t alpha);
void GXSetPixelFmt(uint32_t pixel_format, uint32_t z_format);
void GXSetFieldMask(bool odd, bool even);
void GXSetFieldMode(bool field_mode, bool half_aspect);

// --- Texture and palette objects ----------------------------------------------------------

void GXInitTexObj(TexObj* obj, const void* image, uint16_t width, uint16_t height,
                  uint32_t format, uint32_t wrap_s, uint32_t wrap_t, bool mipmap);
void GXInitTexObjCI(TexObj* obj, const void* image, uint16_t width, uint16_t height,
                    uint32_t format, uint32_t wrap_s, uint32_t wrap_t, bool mipmap,
                    uint32_t tlut_name);
void GXInitTexObjLOD(TexObj* obj, uint32_t min_filter, uint32_t mag_filter, float min_lod,
                     float max_lod, float lod_bias, bool bias_clamp, bool edge_lod,
                     uint32_t max_aniso);
void GXInitTexObjData(TexObj* obj, const void* image);
void GXInitTexObjWrapMode(TexObj* obj, uint32_t wrap_s, uint32_t wrap_t);
void GXInitTexObjTlut(TexObj* obj, uint32_t tlut_name);
void GXInitTexObjFilter(TexObj* obj, uint32_t min_filter, uint32_t mag_filter);
void GXInitTexObjMinLOD(TexObj* obj, float lod);
void GXInitTexObjMaxLOD(TexObj* obj, float lod);
void GXInitTexObjLODBias(TexObj* obj, float bias);
void GXInitTexObjBiasClamp(TexObj* obj, bool clamp);
void GXInitTexObjEdgeLOD(TexObj* obj, bool edge_lod);
void GXInitTexObjMaxAniso(TexObj* obj, uint32_t max_aniso);
void GXInitTexObjUserData(TexObj* obj, void* user_data);
void* GXGetTexObjUserData(const TexObj* obj);
uint32_t GXGetTexObjMinFilt(const TexObj* obj);
uint32_t GXGetTexObjMagFilt(const TexObj* obj);
float GXGetTexObjMinLOD(const TexObj* obj);
float GXGetTexObjMaxLOD(const TexObj* obj);
float GXGetTexObjLODBias(const TexObj* obj);
bool GXGetTexObjBiasClamp(const TexObj* obj);
bool GXGetTexObjEdgeLOD(const TexObj* obj);
uint32_t GXGetTexObjMaxAniso(const TexObj* obj);
void GXGetTexObjLODAll(const TexObj* obj, uint32_t* min_filter, uint32_t* mag_filter,
                       float* min_lod, float* max_lod, float* lod_bias, bool* bias_clamp,
                       bool* edge_lod, uint32_t* max_aniso);
void GXLoadTexObj(TexObj* obj, uint32_t map);
void GXInvalidateTexAll();
void GXInitTlutObj(TlutObj* obj, const void* data, uint32_t format, uint16_t entries);
void GXInitTlutObjData(TlutObj* obj, const void* data);
void GXLoadTlut(TlutObj* obj, uint32_t name);
// With the manual bit set, the flush leaves this coordinate alone when another texture is loaded.
void GXSetTexCoordScaleManually(uint32_t coord, bool enable, uint16_t s_scale, uint16_t t_scale);
void GXSetTexCoordCylWrap(uint32_t coord, bool s, bool t);
void GXSetTexCoordBias(uint32_t coord, bool s, bool t);

// --- Projection, viewport, scissor, rasteriser and lighting ----------------------------------

void GXSetProjection(const float m[4][4], uint32_t type);
// Seven floats: the projection type, then six matrix terms. GXProject takes the same layout.
void GXSetProjectionv(const float p[7]);
void GXSetViewportJitter(float left, float top, float width, float height, float near_z,
                         float far_z, uint32_t field);
void GXSetViewport(float left, float top, float width, float height, float near_z, float far_z);
// The viewport array holds left, top, width, height, near and far.
void GXProject(float x, float y, float z, const float mtx[3][4], const float projection[7],
               const float viewport[6], float* sx, float* sy, float* sz);
void GXSetScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void GXSetScissorBoxOffset(int32_t x, int32_t y);
void GXSetCullMode(uint32_t mode);
void GXSetClipMode(uint32_t mode);
void GXSetCoPlanar(bool enable);
// The width is in sixths of a pixel, so the 6 passed by init gives one pixel. Point size uses the
// same unit.
void GXSetLineWidth(uint8_t width, uint32_t tex_offset);
void GXSetPointSize(uint8_t size, uint32_t tex_offset);
void GXEnableTexOffsets(uint32_t coord, bool lines, bool points);
void GXSetNumChans(uint32_t count);
// init uses channels 4 and 5, which set colour and alpha of a pair together.
void GXSetChanCtrl(uint32_t channel, bool enable, uint32_t amb_src, uint32_t mat_src,
                   uint32_t light_mask, uint32_t diff_fn, uint32_t attn_fn);
void GXSetChanAmbColor(uint32_t channel, GXColor color);
void GXSetChanMatColor(uint32_t channel, GXColor color);
void GXInitLightAttn(LightObj* light, float a0, float a1, float a2, float k0, float k1,
                     float k2);
void GXInitLightAttnA(LightObj* light, float a0, float a1, float a2);
void GXInitLightAttnK(LightObj* light, float k0, float k1, float k2);
void GXInitLightSpot(LightObj* light, float cutoff, uint32_t spot_fn);
void GXInitLightDistAttn(LightObj* light, float ref_distance, float ref_brightness,
                         uint32_t dist_fn);
void GXInitLightPos(LightObj* light, float x, float y, float z);
void GXInitLightDir(LightObj* light, float x, float y, float z);
void GXInitSpecularDir(LightObj* light, float x, float y, float z);
void GXInitSpecularDirHA(LightObj* light, float x, float y, float z, float hx, float hy,
                         float hz);
void GXInitLightColor(LightObj* light, GXColor color);
// The id is a one-bit mask: 1 for the first light, 128 for the eighth.
void GXLoadLightObjImm(const LightObj* light, uint32_t id);

// --- EFB copies, render-mode arithmetic and the layer's extension calls ----------------------

void set_copy_source(uint32_t left, uint32_t top, uint32_t width, uint32_t height);
void set_copy_dest(uint16_t width, uint16_t height, uint32_t format, bool mipmap);
// Set the source and destination before this call, which itself takes only the address and the
// clear flag.
void copy_efb_to_texture(void* dest, bool clear);
// Depth is a 24-bit value; init clears to 0xFFFFFF, the largest.
void GXSetCopyClear(GXColor color, uint32_t depth);
uint32_t GXSetDispCopyYScale(float scale);
void GXSetDispCopySrc(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
void GXSetDispCopyDst(uint16_t width, uint16_t height);
// The pattern has twelve coordinate pairs and the filter seven taps, the same shapes as in
// RenderModeObj.
void GXSetCopyFilter(bool aa, const uint8_t sample_pattern[12][2], bool vfilter,
                     const uint8_t vfilter_taps[7]);
void GXSetDispCopyGamma(uint32_t gamma);
void GXSetDispCopyFrame2Field(uint32_t mode);
void GXCopyDisp(void* dest, bool clear);

void GXAdjustForOverscan(const RenderModeObj* in, RenderModeObj* out, uint16_t h, uint16_t v);
float GXGetYScaleFactor(uint16_t efb_height, uint16_t xfb_height);
uint32_t GXGetNumXfbLines(uint16_t efb_height, float scale);

void GXSetTargetViewport(float x, float y, float width, float height, float near_z, float far_z);
void GXSetTargetScissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void GXSetProjectionMatrix(const float m[16]);
void GXSetDepthBias(float constant_a, float slope_a, float constant_b, float slope_b,
                    float clamp);
void GXSetDrawPriority(bool now);
// Pair with GXEndOffscreen.
void GXBeginOffscreen(uint32_t width, uint32_t height);
void GXEndOffscreen();
// Pair with GXPopDebugGroup.
void GXPushDebugGroup(const char* label);
void GXPopDebugGroup();
void GXInsertDebugMarker(const char* label);

// Readback forwards; the peek adds the alpha read mode of the shadow state.
readback::ReadbackHandle readback_create();
// Ends the use of a handle obtained from readback_create.
void readback_destroy(readback::ReadbackHandle handle);
bool readback_peek_efb(readback::ReadbackHandle handle, const readback::PeekItem* items,
                       uint32_t count);
bool readback_copy(readback::ReadbackHandle handle, const readback::CopyItem* items,
                   uint32_t count);
bool readback_read(readback::ReadbackHandle handle, readback::ReadRequest* requests,
                   uint32_t count);

namespace detail {
// Test hooks: the next id the texture and palette object counters hand out.
void set_next_tex_obj_id(uint32_t id);
void set_next_tlut_obj_id(uint32_t id);
}  // namespace detail

}  // namespace corvane::gx

namespace corvane {

// Window and scale forwards.
void set_resolution_scale(float scale);
// This and the window calls below pass their arguments on unchanged and need no init, as they do
// not use the shadow state.
void set_fullscreen(bool fullscreen);
bool is_fullscreen();
void set_window_title(const char* title);
void set_window_size(int32_t width, int32_t height);
void set_window_position(int32_t x, int32_t y);
void center_window();
// Either output may be null.
void get_framebuffer_size(uint32_t* width, uint32_t* height);

}  // namespace corvane
