/*
 * Turns the drawing calls of one frame into a FramePacket that the render worker encodes while
 * recording goes on. begin_recording opens the EFB pass, the push functions append bytes to the
 * packet's arenas and commands to the open pass, and ending a pass seals it and queues an op for
 * the worker. finish closes the last pass and must come before end_recording, which detaches the
 * packet. The shared state g holds the packet, the index of the open pass (-1 for none) and the
 * last viewport and scissor.
 */
#include "corvane/gfx/recorder.h"

#include <cmath>
#include <cstring>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/core/window.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/readback.h"
#include "corvane/gfx/recorder_state.h"
#include "corvane/gx/fifo.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/pipeline/services.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};

// Bound to the object defined further down. Binding a reference to a static object is constant
// initialization, so g can be used regardless of the order in which dynamic initializers run.
detail::RecorderState& g = detail::g_recorder;

// An arena signals lack of room with range 0 for a non-zero size. The first failure in a frame is
// logged and sets arena_full; later ones are quiet. GX draws are then dropped until
// begin_recording clears the flag.
Range push_to(ByteBuffer& arena, const char* name, const void* data, uint64_t size,
              uint64_t alignment) {
  const Range r = arena.append(data, size, alignment);
  if (size != 0 && r == 0) {
    if (!g.arena_full)
      Log.error("Frame arena {} full ({} bytes); draws dropped this frame", name, arena.capacity);
    g.arena_full = true;
  }
  return r;
}

// A limit of 0 or all ones counts as not given, and 256 is used, WebGPU's default for this limit.
// The result becomes the alignment of offsets that buffers are bound at.
uint64_t uniform_alignment() {
  const uint32_t a = shared_resources()->limits.minUniformBufferOffsetAlignment;
  return a == 0 || a == 0xFFFFFFFFu ? 256 : a;
}

uint64_t storage_alignment() {
  const uint32_t a = shared_resources()->limits.minStorageBufferOffsetAlignment;
  return a == 0 || a == 0xFFFFFFFFu ? 256 : a;
}

}  // namespace

namespace detail {

RecorderState g_recorder;

// Null without a packet, with pass index -1, or when the index is past the list. Look the pass up
// again after anything that ends or splits it, since g.pass then changes.
RenderPass* open_pass() {
  if (g.packet == nullptr || g.pass < 0 || static_cast<size_t>(g.pass) >= g.packet->passes.size())
    return nullptr;
  return &g.packet->passes[static_cast<size_t>(g.pass)];
}

void record_viewport() {
  ViewportPayload v{g.viewport[0], g.viewport[1], g.viewport[2],
                    g.viewport[3], g.viewport[4], g.viewport[5]};
  // push_command copies kCommandPayloadSize bytes whatever the type, so a smaller payload is first
  // placed in a zeroed block of full size. Copying straight from `v` would read past its end.
  uint8_t payload[kCommandPayloadSize] = {};
  std::memcpy(payload, &v, sizeof v);
  push_command(CommandType::SetViewport, payload);
}

void record_scissor() {
  uint8_t payload[kCommandPayloadSize] = {};
  std::memcpy(payload, g.scissor, sizeof g.scissor);
  push_command(CommandType::SetScissor, payload);
}

// A null payload is fine when the size is 0, and a size of exactly kDrawDataSize still fits. The
// size test keeps the caller's later copy inside its fixed array.
bool check_inline_payload(const char* who, const char* kind, uint64_t handle, bool registered,
                          const void* payload, uint64_t size) {
  if (handle == 0) {
    Log.warn("{}: invalid {}", who, kind);
    return false;
  }
  if (size > kDrawDataSize) {
    Log.warn("{}: payload size {} exceeds inline payload size {}", who, size, kDrawDataSize);
    return false;
  }
  if (payload == nullptr && size > 0) {
    Log.warn("{}: non-zero payload size with null payload", who);
    return false;
  }
  if (!registered) {
    Log.warn("{}: unregistered {} {:#x}", who, kind, handle);
    return false;
  }
  return true;
}

// A pass can be dropped when it draws nothing, clears nothing and feeds no copy or snapshot.
// Viewport and scissor commands alone do not keep it, as they leave no trace in the attachments. A
// new kind of pass side effect must be added here, or passes that have just that effect may be
// skipped.
bool pass_is_skippable(const RenderPass& p) {
  if (p.has_draws || p.copy_target || p.snapshot_color || p.snapshot_depth ||
      p.snapshot_normals || p.depth_clear_flag)
    return false;
  for (uint32_t i = 0; i < p.color_count && i < 8; ++i)
    if (p.colors[i].clear_flag) return false;
  return true;
}

}  // namespace detail

using detail::open_pass;
using detail::record_scissor;
using detail::record_viewport;

namespace {

// may_skip is settled before end_pass, because end_pass can hand the pass to the worker, which may
// then read it at any moment. g.pass is left unchanged, so callers have to set it to -1
// themselves.
void finish_current_pass() {
  RenderPass* p = open_pass();
  if (p == nullptr) return;
  p->may_skip = detail::pass_is_skippable(*p);
  end_pass(static_cast<uint32_t>(g.pass));
}

}  // namespace

const char* command_type_name(CommandType type) {
  // Order must follow the values of CommandType, which index this table. A value past the end
  // yields an empty string.
  static const char* const kNames[] = {"SetViewport", "SetScissor", "Draw", "CustomDraw",
                                       "DebugMarker"};
  const uint32_t i = static_cast<uint32_t>(type);
  return i < std::size(kNames) ? kNames[i] : "";
}

detail::FramePacket* current_packet() { return g.packet; }

// Needs an active packet, which is not checked. The new pass does not become the open one until
// g.pass is set to its index.
RenderPass& emplace_pass() { return g.packet->passes.emplace_back(); }

// Each view and texture is retained, so the pass holds its own references even if the globals are
// replaced while the worker still uses it.
void bind_efb_attachments(RenderPass& pass) {
  const RenderTargetLayout layout = efb_render_target_layout();
  const gpu::TextureWithSampler& color = gpu::g_frame_buffer;
  const bool msaa = layout.sample_count >= 2;
  // With MSAA, drawing goes to the multisampled buffer and is resolved into a second one. Copies
  // have to read that second one, as a multisampled texture cannot be bound as an ordinary 2D
  // texture.
  const gpu::TextureWithSampler& copy_source = msaa ? gpu::g_frame_buffer_resolved : color;
  pass.color_count = layout.color_count;
  ColorAttachment& a = pass.colors[0];
  a.kind = kAttachmentScene;
  a.format = layout.colors[0].format;
  a.width = color.size.width;
  a.height = color.size.height;
  a.depth_or_layers = color.size.depthOrArrayLayers;
  a.view = TextureViewRef::retain(color.view);
  a.resolve_view = TextureViewRef::retain(msaa ? gpu::g_frame_buffer_resolved.view : nullptr);
  // Extra attachments start at index 1 and all take the normals buffer; a layout entry of any
  // other kind is fatal.
  for (uint32_t i = 1; i < layout.color_count; ++i) {
    ColorAttachment& x = pass.colors[i];
    x.kind = layout.colors[i].kind;
    x.format = layout.colors[i].format;
    if (x.kind != kAttachmentTexture)
      Log.fatal("Scene render-target attachment {} has no backing texture", i);
    x.width = gpu::g_normals_buffer.size.width;
    x.height = gpu::g_normals_buffer.size.height;
    x.depth_or_layers = gpu::g_normals_buffer.size.depthOrArrayLayers;
    x.view = TextureViewRef::retain(gpu::g_normals_buffer.view);
  }
  pass.depth_view = TextureViewRef::retain(gpu::g_depth_buffer.view);
  pass.depth_format = layout.depth_format;
  pass.copy_color_texture = TextureHandle::retain(copy_source.texture);
  pass.copy_color_view = TextureViewRef::retain(copy_source.view);
  pass.copy_depth_view = TextureViewRef::retain(gpu::g_depth_buffer.view);
  pass.copy_normals_texture = TextureHandle::retain(gpu::g_normals_buffer.texture);
  pass.sample_count = layout.sample_count;
  pass.depth_enabled = 1;
  pass.stencil_enabled = 0;
}

void begin_recording(detail::FramePacket* packet, uint64_t slot) {
  // Runs before the attachments are bound below, because binding reads g_normals_buffer. If
  // creation fails, the request stays set and is tried again next frame.
  if (g.normals_request && gpu::ensure_scene_normals()) g.normals_request = false;
  g.packet = packet;
  g.slot = slot;
  g.draw_commands = g.draw_calls = 0;
  g.pipeline_requests = g.last_priority = 0;
  g.arena_full = false;
  g.offscreen = false;
  reset_offscreen_state(slot);

  const gx::DecodedState& s = gx::g_decoded;
  RenderPass& pass = emplace_pass();
  pass.label = "EFB";
  bind_efb_attachments(pass);
  for (int i = 0; i < 4; ++i) pass.colors[0].clear[i] = s.clear_color[i];
  // Depth is reversed: a clear value of 0xFFFFFF gives 0.0 and 0 gives 1.0. Bits above the low 24
  // are ignored.
  pass.depth_clear = 1.0f - static_cast<float>(s.clear_depth & 0xFFFFFF) / 16777215.0f;
  // Makes the EFB pass the open one. It has to come before record_viewport and record_scissor,
  // whose commands would otherwise be dropped. Index 0 relies on the packet arriving with no
  // passes.
  g.pass = 0;

  const gx::Viewport v = gx::scale_viewport_to_target(s.viewport);
  const gx::Scissor sc = gx::scale_scissor_to_target(s.scissor);
  const float vp[6] = {v.x, v.y, v.width, v.height, v.nearz, v.farz};
  std::memcpy(g.viewport, vp, sizeof vp);
  // Negative values become 0 before the conversion to unsigned; -1 would otherwise turn into
  // 4294967295.
  const uint32_t sp[4] = {static_cast<uint32_t>(std::max(sc.x, 0)),
                          static_cast<uint32_t>(std::max(sc.y, 0)),
                          static_cast<uint32_t>(std::max(sc.width, 0)),
                          static_cast<uint32_t>(std::max(sc.height, 0))};
  std::memcpy(g.scissor, sp, sizeof sp);
  // Recorded without comparing to the previous state: the new pass has no commands yet, and
  // set_viewport would skip a value equal to last frame's.
  record_viewport();
  record_scissor();
}

// Reads the packet's statistics and detaches it; ops were queued earlier, so nothing is submitted
// here. Calling it with an offscreen pass active or any pass still open is fatal. Without a packet
// the result carries a null pointer.
Recorded end_recording() {
  if (g.offscreen) Log.fatal("end_frame called while offscreen rendering is active");
  if (g.pass >= 0) Log.fatal("end_frame called before finish finalized the current render pass");
  const Recorded out{g.packet, g.slot};
  if (g.packet != nullptr) {
    FrameStats& st = g.packet->stats;
    st.draw_commands = g.draw_commands;
    st.draw_calls = g.draw_calls;
    st.vertex_bytes = static_cast<uint32_t>(g.packet->verts.size);
    st.uniform_bytes = static_cast<uint32_t>(g.packet->uniforms.size);
    st.index_bytes = static_cast<uint32_t>(g.packet->indices.size);
    st.storage_bytes = static_cast<uint32_t>(g.packet->storage.size);
    st.upload_bytes = static_cast<uint32_t>(g.packet->upload_bytes.size);
  }
  // These ranges point into the storage arena of the frame that just ended, so they must not be
  // reused for the next one.
  for (gx::VertexArray& a : gx::g_decoded.arrays) a.storage_range = 0;
  g.packet = nullptr;
  g.slot = 0;
  age_offscreen_targets();
  return out;
}

// Abandons a frame in progress: the open pass is neither sealed nor queued, and a pending normals
// request is forgotten.
void reset_recorder() {
  g.pass = -1;
  reset_offscreen_cache();
  release_offscreen_state();
  g.offscreen = false;
  g.defer_ops = false;
  g.normals_request = false;
  g.packet = nullptr;
  g.slot = 0;
}

// Does nothing without a frame or an open pass, so a second call is harmless and the uniform
// window is not added twice.
void finish() {
  if (g.packet == nullptr) return;
  if (g.offscreen) Log.fatal("finish called while offscreen rendering is active");
  if (g.pass < 0) return;
  ByteBuffer& u = g.packet->uniforms;
  if (!u.owned) u.capacity += kUniformWindow;  // the room kept for the last window
  // Must come before finish_current_pass, because the op created there records the uniform arena's
  // size as uniforms_end. Appended later, the window would lie outside what the last op covers.
  u.append_space(kUniformWindow);
  finish_current_pass();
  g.pass = -1;
}

// `payload` must point to kCommandPayloadSize readable bytes. Without an open pass the command is
// dropped with a warning and null is returned; appending to a sealed pass is fatal, since the
// worker may already be encoding it. has_draws, set here for both draw types, later decides
// whether the pass may be skipped.
Command* push_command(CommandType type, const void* payload) {
  RenderPass* p = open_pass();
  if (p == nullptr) {
    Log.warn("Dropping command {}", command_type_name(type));
    return nullptr;
  }
  if (p->sealed)
    Log.fatal("Attempted to append command {} to sealed render pass {}", command_type_name(type),
              g.pass);
  if (type == CommandType::Draw || type == CommandType::CustomDraw) p->has_draws = 1;
  Command& c = p->commands.emplace_back();
  c.type = type;
  std::memcpy(c.payload, payload, kCommandPayloadSize);
  return &c;
}

// A repeated viewport adds no command. The comparison is by value, so 0.0 and -0.0 count as equal
// and a NaN never matches.
void set_viewport(float x, float y, float width, float height, float znear, float zfar) {
  const float v[6] = {x, y, width, height, znear, zfar};
  bool same = true;
  for (int i = 0; i < 6; ++i) same = same && v[i] == g.viewport[i];
  if (same) return;
  std::memcpy(g.viewport, v, sizeof v);
  record_viewport();
}

void set_viewport(const gx::Viewport& v) {
  set_viewport(v.x, v.y, v.width, v.height, v.nearz, v.farz);
}

void set_scissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const uint32_t s[4] = {x, y, width, height};
  // A byte comparison is enough for four packed 32-bit integers, which have no padding.
  if (std::memcmp(s, g.scissor, sizeof s) == 0) return;
  std::memcpy(g.scissor, s, sizeof s);
  record_scissor();
}

void set_scissor(const gx::Scissor& s) {
  set_scissor(static_cast<uint32_t>(std::max(s.x, 0)), static_cast<uint32_t>(std::max(s.y, 0)),
              static_cast<uint32_t>(std::max(s.width, 0)),
              static_cast<uint32_t>(std::max(s.height, 0)));
}

void push_draw(const DrawCommandPayload& draw) {
  uint8_t payload[kCommandPayloadSize] = {};
  std::memcpy(payload, &draw, sizeof draw);
  // Counts the draw only if a pass took it, so dropped commands do not enter the statistics.
  if (push_command(CommandType::Draw, payload) != nullptr) ++g.draw_commands;
}

void push_gx_draw(const gx::DrawPayload& draw) {
  if (g.arena_full) return;
  // In the immediate form the encoder sets the block from the payload itself.
  uint32_t immediates_offset = 0;
  if (gpu::g_immediate_block == gpu::ImmediateBlock::Uniform) {
    immediates_offset = range_offset(push_uniform(draw.immediates, sizeof draw.immediates));
    // Tested a second time because pushing the immediates may itself have filled the arena.
    // Without this the draw would be recorded with offset 0 and read some other block.
    if (g.arena_full) return;
  }
  DrawCommandPayload p{};
  p.callback = gx_draw_callback;
  const GxDrawData data{draw, immediates_offset, 0};
  std::memcpy(p.data, &data, sizeof data);
  push_draw(p);
}

bool push_custom_draw(uint64_t handle, const void* payload, uint64_t size) {
  if (!detail::check_inline_payload("push_custom_draw", "draw type", handle,
                                    find_draw_type(handle).found, payload, size))
    return false;
  // Runs GX work still waiting in the FIFO so that it lands ahead of this draw. That work can
  // change the open pass, which is why the pass is looked up afterwards.
  gx::fifo::drain();
  if (open_pass() == nullptr) {
    Log.warn("push_custom_draw: called outside an active render pass");
    return false;
  }
  CustomDrawPayload c{};
  c.handle = handle;
  c.size = static_cast<uint32_t>(size);
  if (size > 0) std::memcpy(c.payload, payload, size);
  uint8_t bytes[kCommandPayloadSize] = {};
  std::memcpy(bytes, &c, sizeof c);
  if (push_command(CommandType::CustomDraw, bytes) == nullptr) return false;
  ++g.draw_commands;
  return true;
}

// Gives access to the newest command if it is a GX draw, so a caller can alter it in place. Any
// command recorded in between, even a scissor change, makes it null, which protects the drawing
// order. With the Uniform block form the immediates were already copied to the arena, so changing
// them through this pointer does not reach that copy.
gx::DrawPayload* last_gx_draw() {
  RenderPass* p = open_pass();
  if (p == nullptr || p->commands.empty() || g.arena_full) return nullptr;
  Command& c = p->commands.back();
  if (c.type != CommandType::Draw) return nullptr;
  DrawCommandPayload& d = c.as<DrawCommandPayload>();
  if (d.callback != gx_draw_callback) return nullptr;
  return &reinterpret_cast<GxDrawData*>(d.data)->draw;
}

void count_draw_call() { ++g.draw_calls; }

bool check_active_frame(const char* name) {
  if (g.packet != nullptr) return true;
  Log.warn("{}: called outside an active frame", name);
  return false;
}

// Returns 0 both outside a frame and when the arena is full. The caller chooses the alignment here
// and in push_indices, whereas push_uniform and push_storage take theirs from the device limits.
Range push_verts(const void* data, uint64_t size, uint64_t alignment) {
  if (!check_active_frame("push_verts")) return 0;
  return push_to(g.packet->verts, "verts", data, size, alignment);
}

Range push_indices(const void* data, uint64_t size, uint64_t alignment) {
  if (!check_active_frame("push_indices")) return 0;
  return push_to(g.packet->indices, "indices", data, size, alignment);
}

Range push_uniform(const void* data, uint64_t size) {
  if (!check_active_frame("push_uniform")) return 0;
  return push_to(g.packet->uniforms, "uniforms", data, size, uniform_alignment());
}

Range push_storage(const void* data, uint64_t size) {
  if (!check_active_frame("push_storage")) return 0;
  return push_to(g.packet->storage, "storage", data, size, storage_alignment());
}

// The mask works because WebGPU alignment limits are powers of two: with 256, a size of 300 gives
// 555 & ~255 = 512.
uint32_t align_uniform(uint32_t size) {
  const uint32_t a = static_cast<uint32_t>(uniform_alignment());
  return (size + a - 1) & ~(a - 1);
}

uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config, uint64_t config_hash) {
  ++g.pipeline_requests;
  // 2 for a priority request, 1 for a normal one; 0, set by begin_recording, means none was made
  // this frame.
  g.last_priority = gx::g_decoded.draw_priority ? 2 : 1;
  return use_gx_pipeline(config, config_hash, current_render_target_layout(),
                         gx::g_decoded.draw_priority != 0);
}

// Falls back to the window's framebuffer size when no pass is open, and to 0 x 0 when there is no
// window either.
Extent current_target_size() {
  if (const RenderPass* p = open_pass()) return {p->colors[0].width, p->colors[0].height};
  if (window::get_sdl_window() == nullptr) return {0, 0};
  const window::WindowSize w = window::get_window_size();
  return {w.fb_width, w.fb_height};
}

PassInfo current_pass_info() {
  const RenderPass* p = open_pass();
  if (p == nullptr) return {false, false, 0, 0};
  return {true, g.offscreen, p->colors[0].width, p->colors[0].height};
}

bool current_pass_has_aux_target() {
  const RenderPass* p = open_pass();
  if (p == nullptr) return false;
  for (uint32_t i = 0; i < p->color_count; ++i)
    if (p->colors[i].kind == kAttachmentTexture) return true;
  return false;
}

// Copies tightly packed rows into memory the GPU can read and queues the upload, so `rows` can be
// reused on return. It must be called while the open pass, if there is one, is still unsealed.
void push_texture_upload(const void* rows, uint32_t row_bytes, uint32_t row_count,
                         TexelCopyInfo destination, uint32_t width, uint32_t height,
                         uint32_t depth_or_layers) {
  if (!check_active_frame("push_texture_upload")) return;
  // WebGPU wants bytesPerRow in multiples of 256 for buffer to texture copies: 300 bytes per row
  // become 512, and 10 rows take 5120. The 64-bit arithmetic lets the test below see sizes that
  // would wrap in 32 bits.
  const uint64_t pitch = (uint64_t{row_bytes} + 255) & ~uint64_t{255};
  const uint64_t size = pitch * row_count;
  const uint32_t max_dim = shared_resources()->limits.maxTextureDimension2D;
  if (size > 0xFFFFFFFFull || (max_dim != 0 && max_dim != 0xFFFFFFFFu &&
                               (width > max_dim || height > max_dim))) {
    Log.warn("Texture upload of {}x{} ({} bytes) refused", width, height, size);
    return;
  }
  const uint8_t* src = static_cast<const uint8_t*>(rows);
  TextureUpload up;
  up.row_bytes = row_bytes;
  up.row_count = row_count;
  // What no longer fits the packet's upload range gets a buffer of its own, mapped from creation
  // and owned by the upload entry. Its data starts at offset 0, not at an arena offset.
  if (g.packet->upload_bytes.size + size > kUploadRange.size) {
    WGPUBufferDescriptor d{};
    d.label = gpu::string_view("Overflow Texture Upload Buffer");
    d.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
    d.size = size;
    d.mappedAtCreation = 1;
    up.overflow = BufferRef::adopt(wgpuDeviceCreateBuffer(gpu::g_device, &d));
    auto* dst = static_cast<uint8_t*>(wgpuBufferGetMappedRange(up.overflow.get(), 0, size));
    if (dst != nullptr)
      for (uint32_t r = 0; r < row_count; ++r)
        std::memcpy(dst + r * pitch, src + uint64_t{r} * row_bytes, row_bytes);
    wgpuBufferUnmap(up.overflow.get());
    up.offset = 0;
  } else {
    const Range at = g.packet->upload_bytes.append_space(size);
    uint8_t* dst = g.packet->upload_bytes.data + range_offset(at);
    for (uint32_t r = 0; r < row_count; ++r)
      std::memcpy(dst + r * pitch, src + uint64_t{r} * row_bytes, row_bytes);
    up.offset = range_offset(at);
  }
  up.texture = std::move(destination.texture);
  up.mip_level = destination.mip_level;
  up.origin_x = destination.origin_x;
  up.origin_y = destination.origin_y;
  up.origin_z = destination.origin_z;
  up.aspect = destination.aspect;
  up.width = width;
  up.height = height;
  up.depth_or_layers = depth_or_layers;
  if (const RenderPass* p = open_pass(); p != nullptr && p->sealed)
    Log.fatal("Attempted to append texture upload to sealed render pass {}", g.pass);
  g.packet->uploads.push_back(std::move(up));
}

// Attached to the open pass rather than queued as a separate op. Without an open pass the
// conversion is dropped with no message.
void push_palette_conversion(PaletteConversion conversion) {
  if (!check_active_frame("push_palette_conversion")) return;
  RenderPass* p = open_pass();
  if (p == nullptr) return;
  if (p->sealed) Log.fatal("Attempted to append palette conversion to sealed render pass {}", g.pass);
  p->palette_conversions.push_back(std::move(conversion));
}

void push_texture_copy(TexelCopyInfo source, TexelCopyInfo destination, uint32_t width,
                       uint32_t height, uint32_t depth_or_layers) {
  if (!check_active_frame("push_texture_copy")) return;
  // Texture copies cannot be encoded inside a render pass, so the open pass is closed and queued
  // first, which also puts its draws ahead of the copy. No pass is open on return, and the caller
  // has to start one before drawing again.
  end_current_pass();
  TextureCopy& c = g.packet->texture_copies.emplace_back();
  c.source = std::move(source);
  c.destination = std::move(destination);
  c.width = width;
  c.height = height;
  c.depth_or_layers = depth_or_layers;
  const uint32_t op = static_cast<uint32_t>(g.packet->ops.size());
  g.packet->ops.push_back(
      make_op(OpType::TextureCopy, static_cast<uint32_t>(g.packet->texture_copies.size() - 1)));
  enqueue_op(op);
}

void end_current_pass() {
  finish_current_pass();
  g.pass = -1;
}

// While set, ops are still appended to the packet but not handed to the worker. Clearing it does
// not submit them; enqueue_op has to be called with their indices.
void set_defer_ops(bool defer) { g.defer_ops = defer; }

// The pass is sealed before its op is created and queued, so no command can be added once the
// worker may see it. It does not touch g.pass.
void end_pass(uint32_t pass_index) {
  if (pass_index < g.packet->passes.size()) g.packet->passes[pass_index].sealed = 1;
  const uint32_t op = static_cast<uint32_t>(g.packet->ops.size());
  g.packet->ops.push_back(make_op(OpType::RenderPass, pass_index));
  enqueue_op(op);
}

// Builds a snapshot the worker can use while the recorder keeps appending. The list entry must
// already exist, since an index out of range leaves the pointer null and the op does nothing. Ops
// hold raw pointers into the packet's lists, so those elements must keep their addresses until the
// worker is done.
Op make_op(OpType type, uint32_t index) {
  detail::FramePacket& p = *g.packet;
  Op op;
  op.type = type;
  op.index = index;
  switch (type) {
    case OpType::RenderPass:
      if (index < p.passes.size()) op.pass = &p.passes[index];
      break;
    case OpType::TextureCopy:
      if (index < p.texture_copies.size()) op.copy = &p.texture_copies[index];
      break;
    case OpType::EncoderTask:
      if (index < p.encoder_tasks.size()) op.task = &p.encoder_tasks[index];
      break;
    case OpType::ReadbackJob:
      if (index < p.readback_jobs.size()) op.job = &p.readback_jobs[index];
      break;
  }
  // Arena sizes at this moment: data pushed later belongs to later ops.
  op.verts_end = static_cast<uint32_t>(p.verts.size);
  op.uniforms_end = static_cast<uint32_t>(p.uniforms.size);
  op.indices_end = static_cast<uint32_t>(p.indices.size);
  op.storage_end = static_cast<uint32_t>(p.storage.size);
  op.upload_end = static_cast<uint32_t>(p.upload_bytes.size);
  op.upload_count = p.uploads.size();
  // Holds all uploads of the frame so far, not just the new ones: after two uploads and then three
  // more, the second op lists five.
  op.uploads.reserve(p.uploads.size());
  for (TextureUpload& u : p.uploads) op.uploads.push_back(&u);
  return op;
}

void enqueue_op(uint32_t op_index) {
  detail::FramePacket* packet = g.packet;
  if (op_index >= packet->ops.size() || g.defer_ops) return;
  // The op is captured by value because packet->ops may grow, and move its elements, before the
  // worker runs. The packet is captured as a plain pointer and has to outlive the task.
  render_worker::submit_op(packet->serial, op_index, [packet, op = packet->ops[op_index]] {
    if (op.pass == nullptr && op.copy == nullptr && op.task == nullptr && op.job == nullptr)
      return;
    if (!packet->encoder) return;  // recorded without a device
    WGPUCommandEncoder encoder = packet->encoder.get();
    execute_op(encoder, *packet, op);
  });
}

// Returns false, with nothing queued, when no pass is open, the job is null, or an EFB capture is
// asked for during offscreen rendering. The job is queued at once, ahead of the op of whichever
// pass is still open.
bool push_readback_job(std::shared_ptr<readback::Job> job, bool efb_capture) {
  RenderPass* p = open_pass();
  if (p == nullptr || !job) return false;
  if (efb_capture) {
    if (g.offscreen) return false;
    // The views are taken before the split, after which `p` is no longer the open pass.
    job->depth_view = TextureViewRef::retain(p->copy_depth_view.get());
    job->color_view = TextureViewRef::retain(p->copy_color_view.get());
    bool clears = p->depth_clear_flag != 0;
    for (uint32_t i = 0; i < p->color_count; ++i) clears |= p->colors[i].clear_flag != 0;
    // Earlier draws and clears of the pass must reach the GPU before the capture reads the EFB, so
    // the pass is split and its first part queued. A pass with neither has not changed the EFB and
    // can stay open.
    if (p->has_draws || clears) split_current_pass();
  }
  g.packet->readback_jobs.push_back(std::move(job));
  const uint32_t op = static_cast<uint32_t>(g.packet->ops.size());
  g.packet->ops.push_back(
      make_op(OpType::ReadbackJob, static_cast<uint32_t>(g.packet->readback_jobs.size() - 1)));
  enqueue_op(op);
  return true;
}

void push_debug_group(std::string) {}
void pop_debug_group() {}
void insert_debug_marker(std::string) {}

// Values stay readable after end_recording, because begin_recording is what resets them.
RecorderCounters recorder_counters() {
  return {g.draw_commands, g.draw_calls, g.pipeline_requests, g.last_priority};
}

}  // namespace corvane::gfx
