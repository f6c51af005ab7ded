/*
 * Ends the current render pass wherever its output is needed and arranges what is recorded next.
 * Copies, resolves and encoder tasks mark the open pass, call end_pass, then open a continuation
 * that loads the same targets. Offscreen rendering instead sets the EFB pass aside, records passes
 * on cached targets, and puts the EFB back after them. All of it works on the shared recorder
 * state g, where g.pass indexes the current pass and g.offscreen stays set from start_offscreen
 * until restore_efb. Suspending must come before starting, and finishing before restoring.
 */
#include "corvane/gfx/offscreen.h"

#include <algorithm>
#include <cstring>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/gfx/clear.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gfx/recorder_state.h"
#include "corvane/gx/fifo.h"
#include "corvane/texture/tex_copy_conv.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};
constexpr size_t kContinuationCommands = 2048;

detail::RecorderState& g = detail::g_recorder;
using detail::open_pass;
using detail::record_scissor;
using detail::record_viewport;

// Appends a pass on the targets of pass `from` (references added) and makes it current. Every
// colour attachment loads; the callers set clears.
RenderPass& open_continuation(uint32_t from, const char* label) {
  RenderPass& next = emplace_pass();  // the packet's deque keeps `p` where it is
  const RenderPass& p = g.packet->passes[from];
  next.label = label;
  next.commands.reserve(kContinuationCommands);
  next.color_count = p.color_count;
  for (uint32_t i = 0; i < p.color_count && i < 8; ++i) {
    const ColorAttachment& a = p.colors[i];
    ColorAttachment& b = next.colors[i];
    b.kind = a.kind;
    b.format = a.format;
    b.width = a.width;
    b.height = a.height;
    b.depth_or_layers = a.depth_or_layers;
    // The views are retained, not moved, because the ended pass still refers to them.
    b.view = TextureViewRef::retain(a.view.get());
    b.resolve_view = TextureViewRef::retain(a.resolve_view.get());
    std::copy(std::begin(a.clear), std::end(a.clear), b.clear);
    b.load_op = 0;
    b.clear_flag = 0;
  }
  next.depth_view = TextureViewRef::retain(p.depth_view.get());
  next.depth_format = p.depth_format;
  // Only the sources for later copies are carried over. The copy target and the snapshot fields
  // stay with the ended pass, or the continuation would ask for the same copies again.
  next.copy_color_texture = TextureHandle::retain(p.copy_color_texture.get());
  next.copy_color_view = TextureViewRef::retain(p.copy_color_view.get());
  next.copy_depth_view = TextureViewRef::retain(p.copy_depth_view.get());
  next.copy_normals_texture = TextureHandle::retain(p.copy_normals_texture.get());
  next.sample_count = p.sample_count;
  next.depth_enabled = p.depth_enabled;
  next.stencil_enabled = p.stencil_enabled;
  next.depth_load_op = 0;
  next.depth_store_op = 1;
  next.depth_clear = 1.0f;
  next.depth_clear_flag = 0;
  g.pass = static_cast<int32_t>(g.packet->passes.size() - 1);
  return next;
}

// Sets the recorder's current values and records both into the open pass, so the pass must already
// be current.
void set_viewport_and_scissor(const float viewport[6], const uint32_t scissor[4]) {
  std::memcpy(g.viewport, viewport, sizeof g.viewport);
  std::memcpy(g.scissor, scissor, sizeof g.scissor);
  record_viewport();
  record_scissor();
}

// Clears the part of the continuation pass's targets inside the clamped copy rectangle that
// its load ops did not.
void clear_rectangle(bool clear_color, bool clear_alpha, bool clear_depth, bool full,
                     const float color[4], float depth, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height) {
  // The load ops have already handled depth when the whole target is cleared, and colour only when
  // alpha went with it. For a full clear of colour and depth without alpha, color_done is false,
  // so the draw writes colour alone. With alpha as well, color_done is true, nothing is left and
  // no draw is pushed.
  const bool color_done = full && clear_color && clear_alpha;
  const bool need = (clear_color ? !color_done : clear_alpha) || (clear_depth && !full);
  if (!need) return;
  clear::PipelineConfig config;
  config.color = clear_color != color_done;
  config.alpha = clear_alpha != color_done;
  config.depth = clear_depth && !full;
  clear::Payload c;
  c.pipeline = clear_pipeline_for_current_pass(config);
  c.color = {color[0], color[1], color[2], color[3]};
  c.depth = depth;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  push_clear(c);
}

void check_recording(const char* what) {
  if (g.packet == nullptr || open_pass() == nullptr)
    Log.fatal("{} called outside of an active recording frame", what);
}

}  // namespace

// ---- EFB copies ------------------------------------------------------------------------------

void record_efb_copy(std::shared_ptr<TextureRef> texture, const gx::Scissor& source,
                     bool clear_color, bool clear_alpha, bool clear_depth, const float color[4],
                     float depth, uint32_t copy_format, uint32_t pixel_format) {
  RenderPass* p = open_pass();
  if (p == nullptr) return;
  const int64_t w = p->colors[0].width, h = p->colors[0].height;
  // The far edges are summed in 64 bits and clamped no lower than the near ones, so the size
  // cannot go negative. On a target 640 wide, x = -10 with width 100 gives 0 to 90. With x = 700
  // both edges become 640 and the width is 0.
  const int64_t x0 = std::clamp<int64_t>(source.x, 0, w);
  const int64_t y0 = std::clamp<int64_t>(source.y, 0, h);
  const int64_t x1 = std::clamp<int64_t>(int64_t{source.x} + source.width, x0, w);
  const int64_t y1 = std::clamp<int64_t>(int64_t{source.y} + source.height, y0, h);
  const bool full = x0 == 0 && y0 == 0 && x1 == w && y1 == h;

  // The texture copy reads the clamped rectangle; the conversion passes map the given one.
  p->copy_target = std::move(texture);
  p->copy_format = copy_format;
  p->copy_pixel_format = pixel_format;
  p->copy_x = static_cast<uint32_t>(x0);
  p->copy_y = static_cast<uint32_t>(y0);
  p->copy_width = static_cast<uint32_t>(x1 - x0);
  p->copy_height = static_cast<uint32_t>(y1 - y0);
  const CopyUniforms u = copy_uniforms(source.x, source.y, source.width, source.height,
                                       static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                       pixel_format);
  p->copy_uniforms = push_uniform(&u, sizeof u);
  // open_continuation moves g.pass on, so the index of the pass being ended is kept here.
  const uint32_t ended = static_cast<uint32_t>(g.pass);
  end_pass(ended);

  RenderPass& q = open_continuation(ended, g.offscreen ? "Offscreen" : "EFB");
  q.depth_clear = depth;
  q.depth_clear_flag = full && clear_depth;
  // An extra target backed by a texture is cleared together with the depth, not with the scene
  // colour, and by load op only when the rectangle covers the whole target.
  for (uint32_t i = 0; i < q.color_count && i < 8; ++i)
    q.colors[i].clear_flag = q.colors[i].kind == kAttachmentTexture && full && clear_depth;
  // A load-op clear writes all four channels, so it can serve only when colour and alpha are both
  // to be cleared. Otherwise clear_rectangle draws with the channels selected.
  if (full && clear_color && clear_alpha) {
    q.colors[0].clear_flag = 1;
    std::copy(color, color + 4, q.colors[0].clear);
  }
  // A source wholly outside the target leaves an empty rectangle, and no clear is drawn.
  if (x1 > x0 && y1 > y0)
    clear_rectangle(clear_color, clear_alpha, clear_depth, full, color, depth,
                    static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                    static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
  // A WebGPU render pass does not inherit the viewport or scissor of the one before it, so the
  // current values are recorded again for the continuation.
  record_viewport();
  record_scissor();
}

// Expects g.pass to still index the pass that was just ended, since the targets are taken from
// there.
void continue_efb_pass() {
  open_continuation(static_cast<uint32_t>(g.pass), "EFB");
  record_viewport();
  record_scissor();
}

void split_current_pass() {
  RenderPass* p = open_pass();
  if (p == nullptr) return;
  // Decided before the pass ends, from the state it has at that moment.
  p->may_skip = detail::pass_is_skippable(*p);
  end_pass(static_cast<uint32_t>(g.pass));
  continue_efb_pass();
}

// ---- Offscreen passes ------------------------------------------------------------------------

void suspend_efb() {
  check_recording("suspend_efb");
  if (g.offscreen) Log.fatal("suspend_efb called while offscreen rendering is active");
  if (g.suspended) Log.fatal("suspend_efb called with an EFB pass already suspended");
  RenderPass& p = *open_pass();
  if (p.copy_target || p.snapshot_color || p.snapshot_depth || p.snapshot_normals) {
    end_pass(static_cast<uint32_t>(g.pass));  // it stays the current index
  } else {
    g.suspended.emplace(std::move(p));
    g.packet->passes.pop_back();
    --g.pass;
  }
  // start_offscreen overwrites the live viewport and scissor, and restore_efb brings these back.
  std::memcpy(g.saved_viewport, g.viewport, sizeof g.viewport);
  std::memcpy(g.saved_scissor, g.scissor, sizeof g.scissor);
}

void start_offscreen(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    Log.fatal("start_offscreen requires nonzero dimensions ({}x{})", width, height);
  if (g.packet == nullptr) Log.fatal("start_offscreen called outside of an active recording frame");
  // The recorder holds these references until finish_current_offscreen; the pass below retains its
  // own, so it outlives that release and any eviction from the cache.
  g.offscreen_targets = acquire_offscreen_target(width, height);
  const OffscreenTarget& color = g.offscreen_targets.color;
  const OffscreenTarget& depth = g.offscreen_targets.depth;
  RenderPass& p = emplace_pass();
  p.label = "Offscreen";
  p.color_count = 1;
  ColorAttachment& a = p.colors[0];
  a.kind = kAttachmentScene;
  a.format = color.format;
  a.width = width;
  a.height = height;
  a.depth_or_layers = 1;
  a.view = TextureViewRef::retain(color.view.get());
  // A cached pair may still hold the image of an earlier pass, so both targets start cleared. The
  // depth value 0 is what the copy-clear formula 1 - Z / 16777215 gives for Z = 16777215.
  a.clear_flag = 1;
  a.store_op = 1;
  p.depth_view = TextureViewRef::retain(depth.view.get());
  p.depth_format = depth.format;
  p.copy_color_texture = TextureHandle::retain(color.texture.get());
  p.copy_color_view = TextureViewRef::retain(color.view.get());
  p.copy_depth_view = TextureViewRef::retain(depth.view.get());
  p.sample_count = 1;
  p.depth_clear = 0.0f;
  p.depth_clear_flag = 1;
  p.depth_enabled = 1;
  p.depth_store_op = 1;
  g.pass = static_cast<int32_t>(g.packet->passes.size() - 1);
  g.offscreen = true;
  const float viewport[6] = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  const uint32_t scissor[4] = {0, 0, width, height};
  set_viewport_and_scissor(viewport, scissor);
}

void begin_offscreen(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    Log.fatal("begin_offscreen requires nonzero dimensions ({}x{})", width, height);
  check_recording("begin_offscreen");
  // Starting a second offscreen pass ends the first without restoring the EFB, so a single
  // restore_efb later serves the whole run.
  if (g.offscreen) finish_current_offscreen();  // the EFB stays suspended
  else suspend_efb();
  start_offscreen(width, height);
}

// Ends the pass but leaves g.offscreen set: begin_offscreen can then start another one, and
// restore_efb requires the flag. A copy or snapshot must be marked on the pass before this call,
// or the pass is marked skippable.
void finish_current_offscreen() {
  check_recording("finish_current_offscreen");
  if (!g.offscreen) Log.fatal("finish_current_offscreen called without an active offscreen pass");
  RenderPass& p = *open_pass();
  // An offscreen pass whose result nothing reads is not encoded.
  p.may_skip = !p.copy_target && !p.snapshot_color && !p.snapshot_depth && !p.snapshot_normals;
  end_pass(static_cast<uint32_t>(g.pass));
  g.offscreen_targets = {};
}

void restore_efb() {
  if (g.packet == nullptr) Log.fatal("restore_efb called outside of an active recording frame");
  if (!g.offscreen) Log.fatal("restore_efb called without a suspended EFB pass");
  g.offscreen = false;
  // If the EFB pass was index 3 and moved out, g.pass fell to 2 and one offscreen pass took index
  // 3. The EFB pass is now appended at 4, after the work it may sample, and the increment below
  // makes it current. If it was ended in place, a new pass is appended instead and its clear flags
  // are dropped to keep the earlier contents.
  if (g.suspended) {
    g.packet->passes.push_back(std::move(*g.suspended));
    g.suspended.reset();
  } else {
    RenderPass& p = emplace_pass();
    p.label = "EFB";
    bind_efb_attachments(p);
    for (ColorAttachment& a : p.colors) a.clear_flag = 0;
    p.depth_clear_flag = 0;
  }
  ++g.pass;
  bind_efb_attachments(g.packet->passes[static_cast<size_t>(g.pass)]);
  set_viewport_and_scissor(g.saved_viewport, g.saved_scissor);
}

void end_offscreen() {
  finish_current_offscreen();
  restore_efb();
}

bool is_offscreen_active() { return g.offscreen; }

// Refuses with a warning and false in cases where begin_offscreen would be fatal, and also when an
// offscreen pass is already active, which begin_offscreen would replace.
bool create_pass(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    Log.warn("create_pass: invalid size {}x{}", width, height);
    return false;
  }
  // Queued FIFO commands can change which pass is open, so they are processed before the state is
  // tested.
  gx::fifo::drain();
  if (g.packet == nullptr || open_pass() == nullptr) {
    Log.warn("create_pass: called outside an active render pass");
    return false;
  }
  if (g.offscreen) {
    Log.warn("create_pass: an offscreen pass is already active (nesting is unsupported)");
    return false;
  }
  begin_offscreen(width, height);
  return true;
}

// ---- Snapshots -------------------------------------------------------------------------------

SnapshotTargets& create_pass_snapshot(uint32_t width, uint32_t height, bool color, bool depth,
                                      bool normals) {
  // Each call in a frame takes the next record of the slot's pool, so two snapshots in one frame
  // never share a texture. The count returns to 0 in reset_offscreen_state while the targets stay,
  // so a later frame with the same sizes creates none.
  const uint64_t slot = g.slot % kFrameSlotCount;
  std::vector<SnapshotTargets>& pool = g.snapshot_pool[slot];
  const uint64_t index = g.snapshots_used[slot]++;
  // Growing the pool can move its records, so the returned reference holds only until the next
  // call for this slot.
  if (pool.size() <= index) pool.resize(index + 1);
  SnapshotTargets& s = pool[index];
  auto ensure = [&](OffscreenTarget& t, const char* label, uint32_t format, WGPUTextureUsage usage,
                    bool check_format) {
    // Only colour compares the format, because it follows the frame buffer. Depth and normals use
    // a fixed format, so size alone decides.
    if (t.texture && t.width == width && t.height == height && (!check_format || t.format == format))
      return;
    t = create_offscreen_target(label, width, height, format, usage);
  };
  if (color)
    ensure(s.color, "Pass Snapshot Color", static_cast<uint32_t>(gpu::g_frame_buffer.format),
           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
           true);
  if (depth)
    ensure(s.depth, "Pass Snapshot Depth", WGPUTextureFormat_R32Float,
           WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
               WGPUTextureUsage_RenderAttachment,
           false);
  if (normals)
    ensure(s.normals, "Pass Snapshot Normal", WGPUTextureFormat_RGB10A2Unorm,
           WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
           false);
  return s;
}

// Marks the open pass with the requested snapshots, hands the caller references to the same
// targets, then ends the pass. Depth or normals that cannot be had are left empty in the result
// and the call still returns true, so callers must check each handle.
bool resolve_pass(const ResolveRequest& request, ResolveResult& result) {
  result = {};
  gx::fifo::drain();
  RenderPass* p = open_pass();
  if (g.packet == nullptr || p == nullptr) {
    Log.warn("resolve_pass: called outside an active render pass");
    return false;
  }
  bool depth = request.depth;
  if (depth && !tex_copy_conv::depth_snapshot_available()) {
    Log.warn("resolve_pass: depth snapshots are unsupported on this device");
    depth = false;
  }
  // Normals can be copied only if this pass has a normals texture. If the EFB lacks one and the
  // conditions below hold, this request goes without and later frames can serve it.
  const bool normals = request.normals && p->copy_normals_texture;
  if (request.normals && !p->copy_normals_texture && !g.offscreen &&
      !gpu::g_graphics_config.normals_enabled && gpu::g_has_core_features && p->sample_count == 1)
    g.normals_request = true;  // the next frame makes the scene normals target
  if (request.color || normals || depth) {
    SnapshotTargets& s = create_pass_snapshot(p->colors[0].width, p->colors[0].height,
                                              request.color, depth, normals);
    if (request.color) {
      p->snapshot_color = TextureHandle::retain(s.color.texture.get());
      result.color = TextureHandle::retain(s.color.texture.get());
    }
    if (depth) {
      p->snapshot_depth = TextureViewRef::retain(s.depth.view.get());
      result.depth = TextureViewRef::retain(s.depth.view.get());
    }
    if (normals) {
      p->snapshot_normals = TextureHandle::retain(s.normals.texture.get());
      result.normals = TextureHandle::retain(s.normals.texture.get());
    }
    // Format and size describe the pass, and stay 0 when no snapshot was made.
    result.color_format = p->colors[0].format;
    result.width = p->colors[0].width;
    result.height = p->colors[0].height;
  }
  // An offscreen pass is closed for good and the EFB returns; an EFB pass is split and goes on.
  // Both come after the snapshot fields are set, since these decide whether the pass may be
  // skipped.
  if (g.offscreen) end_offscreen();
  else split_current_pass();
  return true;
}

// ---- Encoder tasks ---------------------------------------------------------------------------
// Readback jobs (push_readback_job) split the pass the same way, with split_current_pass.

bool push_encoder_task(uint64_t type, const void* payload, uint64_t size) {
  // Type, payload and size are checked first, so a rejected task neither drains the FIFO nor
  // splits the pass.
  if (!detail::check_inline_payload("push_encoder_task", "encoder task type", type,
                                    find_encoder_task_type(type).found, payload, size))
    return false;
  gx::fifo::drain();
  RenderPass* p = open_pass();
  if (g.packet == nullptr || p == nullptr) {
    Log.warn("push_encoder_task: called outside an active render pass");
    return false;
  }
  // The continuation opened below is an EFB pass, so the split does not suit an offscreen one.
  if (g.offscreen) {
    Log.warn("push_encoder_task: unsupported while an offscreen pass is active");
    return false;
  }
  p->may_skip = detail::pass_is_skippable(*p);
  end_pass(static_cast<uint32_t>(g.pass));
  detail::EncoderTask& task = g.packet->encoder_tasks.emplace_back();
  task.type = type;
  if (size > 0) std::memcpy(task.payload, payload, size);
  task.size = size;
  // The index is taken before the push, so it names the new op. Enqueuing it after end_pass and
  // before continue_efb_pass places the task between the two halves of the pass.
  const uint32_t op = static_cast<uint32_t>(g.packet->ops.size());
  g.packet->ops.push_back(
      make_op(OpType::EncoderTask, static_cast<uint32_t>(g.packet->encoder_tasks.size() - 1)));
  enqueue_op(op);
  continue_efb_pass();
  return true;
}

// ---- Frame protocol --------------------------------------------------------------------------

void reset_offscreen_state(uint64_t slot) {
  g.snapshots_used[slot % kFrameSlotCount] = 0;
  g.suspended.reset();
}

// Unlike the per-slot reset, this gives up the snapshot textures of every slot as well.
void release_offscreen_state() {
  for (std::vector<SnapshotTargets>& pool : g.snapshot_pool) pool.clear();
  for (uint64_t& used : g.snapshots_used) used = 0;
  g.offscreen_targets = {};
  g.suspended.reset();
}

}  // namespace corvane::gfx
