/*
 * Keeps the decoded GX state with its defaults and maps logical viewports and scissors to the
 * current render target. Each logical setter stores its rectangle, scales it by current target
 * size over target_size(), and hands the result to the target setter, which stores it and forwards
 * it to gfx. A new scale mode waits in an atomic until apply_pending_scale_mode takes it.
 */
#include "corvane/pipeline/services.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "corvane/core/log.h"
#include "corvane/core/window.h"
#include "corvane/gx/efb.h"
#include "corvane/gx/stream.h"

namespace corvane::gx {

DecodedState g_decoded;
uint32_t g_scale_mode = 0;
PipelineRequests g_pipeline_requests;

namespace {

// -1 means nothing is pending; a second store before the apply replaces the first.
std::atomic<int32_t> g_pending_scale_mode{-1};

// Stays below g_decoded, since dynamic initialisation within one source file runs in order of
// definition.
const bool g_defaults_set = [] {
  reset_decoded_state();
  return true;
}();

}  // namespace

void reset_decoded_state() {
  DecodedState& s = g_decoded;
  std::memset(&s, 0, sizeof s);
  s.fog.b = 0.5f;
  s.cull_mode = 2;
  s.blend_src = 4;
  s.blend_dst = 5;
  s.depth_func = 3;
  s.depth_test = s.depth_write = s.color_update = s.alpha_update = 1;
  s.clear_color[3] = 1.0f;
  s.clear_depth = 0xFFFFFF;
  s.dst_alpha = -1;
  s.alpha_op0 = s.alpha_op1 = 7;
  for (ChannelControl& c : s.channel_controls) c.attenuation = 2;
  for (TevStageState& t : s.tev_stages) {
    // Arguments 15 and 7 read no register, texture, channel or konst color, so a default stage
    // asks for no resources.
    t.color_a = t.color_b = t.color_c = t.color_d = 15;
    t.alpha_a = t.alpha_b = t.alpha_c = t.alpha_d = 7;
    t.color_clamp = t.alpha_clamp = 1;
    t.tex_coord = t.tex_map = t.channel = kNoneSelected;
  }
  for (TextureSlot& t : s.textures) t.image0 = t.format = 0xFFFFFFFF;
  s.swap_tables[0] = {0, 1, 2, 3};
  s.swap_tables[1] = {0, 0, 0, 3};
  s.swap_tables[2] = {1, 1, 1, 3};
  s.swap_tables[3] = {2, 2, 2, 3};
  for (VertexArray& a : s.arrays) a.little_endian = true;
  s.viewport = s.target_viewport = {0, 0, 640, 480, 0, 1};
  s.scissor = s.target_scissor = {0, 0, 640, 480};
  s.vertex_size_format = kNoVertexFormat;
  s.dirty = kDirtyAll;
  s.key_parts = kKeyAll;
  for (uint32_t i = 0; i < 8; ++i) {
    s.tex_gens[i].type = 1;
    s.tex_gens[i].source = 4 + i;
    s.tex_gens[i].matrix = 60;
    s.tex_gens[i].post_matrix = 125;
  }
  s.bp[BP_REG_WRITE_MASK] = 0xFFFFFF;  // no pending mask
}

gfx::Extent target_size() {
  if (gfx::is_offscreen_active()) return gfx::current_target_size();
  return efb_size();
}

namespace {
// On false, sx and sy are left unset and the caller must return its input unscaled. A logical
// 640x480 on a 1280x960 target gives 2 and 2.
bool factors(float& sx, float& sy) {
  if (g_scale_mode == 2) return false;
  gfx::Extent l = target_size();
  gfx::Extent r = gfx::current_target_size();
  if (l.width == 0 || l.height == 0 || r.width == 0 || r.height == 0) return false;
  sx = static_cast<float>(r.width) / static_cast<float>(l.width);
  sy = static_cast<float>(r.height) / static_cast<float>(l.height);
  return true;
}
}  // namespace

Viewport scale_viewport_to_target(const Viewport& v) {
  float sx, sy;
  if (!factors(sx, sy)) return v;
  return {v.x * sx, v.y * sy, v.width * sx, v.height * sy, v.nearz, v.farz};
}

Scissor scale_scissor_to_target(const Scissor& s) {
  float sx, sy;
  if (!factors(sx, sy)) return s;
  const int32_t rw = static_cast<int32_t>(gfx::current_target_size().width);
  const int32_t rh = static_cast<int32_t>(gfx::current_target_size().height);
  // Edges round outward so partly covered pixels stay inside: x 1, width 1 at scale 1.5 spans 1.5
  // to 3 and becomes 1 to 3.
  int32_t x0 = static_cast<int32_t>(std::floor(static_cast<float>(s.x) * sx));
  int32_t y0 = static_cast<int32_t>(std::floor(static_cast<float>(s.y) * sy));
  int32_t x1 = static_cast<int32_t>(std::ceil(static_cast<float>(s.x + s.width) * sx));
  int32_t y1 = static_cast<int32_t>(std::ceil(static_cast<float>(s.y + s.height) * sy));
  x0 = x0 > rw ? rw : std::max(x0, 0);
  y0 = y0 > rh ? rh : std::max(y0, 0);
  // The far edge is held at or above the near one, so width and height are never negative.
  x1 = x1 > rw ? rw : std::max(x1, x0);
  y1 = y1 > rh ? rh : std::max(y1, y0);
  return {x0, y0, x1 - x0, y1 - y0};
}

void set_viewport(const Viewport& v) {
  Viewport& old = g_decoded.viewport;
  // y and the depth range are not compared because fill_uniform does not read them.
  if (v.x != old.x || v.width != old.width || v.height != old.height)
    g_decoded.dirty |= kDirtyUniforms;
  old = v;
  set_target_viewport(scale_viewport_to_target(v));
}

void set_target_viewport(const Viewport& v) {
  Viewport& old = g_decoded.target_viewport;
  if (v.x != old.x || v.width != old.width || v.height != old.height)
    g_decoded.dirty |= kDirtyUniforms;
  old = v;
  gfx::set_viewport(v);
}

void set_scissor(const Scissor& s) {
  g_decoded.scissor = s;
  set_target_scissor(scale_scissor_to_target(s));
}

void set_target_scissor(const Scissor& s) {
  g_decoded.target_scissor = s;
  gfx::set_scissor(s);
}

void set_pending_scale_mode(int32_t mode) { g_pending_scale_mode.store(mode); }

void apply_pending_scale_mode() {
  // Taking and clearing in one atomic step keeps a mode stored meanwhile from being lost.
  const int32_t mode = g_pending_scale_mode.exchange(-1);
  if (mode == -1) return;
  g_scale_mode = static_cast<uint32_t>(mode);
  window::set_aspect_lock(mode == 0);
}

}  // namespace corvane::gx
