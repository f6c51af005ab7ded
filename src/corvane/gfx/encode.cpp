/*
 * Turns recorded ops into WebGPU commands. execute_op first copies an op's staged vertices,
 * uniforms, indices, storage and texture data to their GPU resources, then dispatches on the op
 * type. Render passes go through encode_render_pass, which replays their commands and then encodes
 * the copies that read the targets. Counters in the FramePacket carry over from op to op how much
 * staging data has been copied, so the ops of a packet must run in recording order.
 * g_last_pipeline is replay state of one pass, and a custom draw invalidates it.
 */
#include "corvane/gfx/encode.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/readback_gpu.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/texture/palette_conv.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};

// The pipeline set last on the pass being replayed (worker only).
WGPURenderPipeline g_last_pipeline = nullptr;
// Shared by both warnings of apply_viewport: whichever comes first silences the other for the rest
// of the process.
std::atomic<bool> g_viewport_warned{false};

// WebGPU wants bytesPerRow in multiples of 256 for buffer to texture copies: 1 becomes 256, 256
// stays, 257 becomes 512.
uint32_t align256(uint32_t n) { return (n + 255u) & ~255u; }

void set_pass_bind_groups(WGPURenderPassEncoder pass) {
  gx::reset_replay_state();
  wgpuRenderPassEncoderSetBindGroup(pass, 0, shared_resources()->static_bind_group, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 2, gx::empty_texture_bind_group(), 0, nullptr);
}

// An explicit op wins. Only 0, WGPULoadOp_Undefined, falls back to the flag: non-zero clears, zero
// keeps the old contents.
WGPULoadOp load_op(uint32_t op, uint8_t clear_flag) {
  if (op != 0) return static_cast<WGPULoadOp>(op);
  return clear_flag ? WGPULoadOp_Clear : WGPULoadOp_Load;
}

void copy_texture(WGPUCommandEncoder encoder, WGPUTexture source, uint32_t x, uint32_t y,
                  WGPUTexture destination, uint32_t width, uint32_t height) {
  WGPUTexelCopyTextureInfo src{};
  src.texture = source;
  src.origin = {x, y, 0};
  src.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = destination;
  dst.aspect = WGPUTextureAspect_All;
  const WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &src, &dst, &extent);
}

// The pass's EFB copy: a conversion pass, a blit, or a texture copy of the rectangle.
void encode_efb_copy(WGPUCommandEncoder encoder, const RenderPass& pass) {
  const TextureRef& target = *pass.copy_target;
  if (!target.texture) return;
  const bool depth = tex_copy_conv::is_depth_format(pass.copy_format);
  if (depth && pass.sample_count >= 2)
    Log.fatal("Depth tex copies from multisampled EFB targets are not supported");
  CopyConvRequest r;
  r.format = pass.copy_format;
  r.pixel_format = pass.copy_pixel_format;
  r.source = depth ? pass.depth_view.get() : pass.copy_color_view.get();
  r.uniforms = pass.copy_uniforms;
  r.target = pass.copy_target;
  // A texture copy cannot scale, so a 640x480 rectangle going to a 320x240 target is marked here
  // and ends in convert or blit.
  r.scaled = target.size.width != pass.copy_width || target.size.height != pass.copy_height;
  // The order matters: a format with a conversion is converted even when size and format agree.
  // For colour, the plain copy remains only for pixel_format 1, equal size and the format of
  // target 0.
  if (tex_copy_conv::has_conversion(r.format))
    tex_copy_conv::convert(encoder, r);
  else if (r.scaled || (!depth && r.pixel_format != 1) ||
           static_cast<uint32_t>(target.format) != pass.colors[0].format)
    tex_copy_conv::blit(encoder, r);
  else
    copy_texture(encoder, pass.copy_color_texture.get(), pass.copy_x, pass.copy_y,
                 target.texture.get(), pass.copy_width, pass.copy_height);
}

// What reads the pass's targets after it: the EFB copy, then the snapshots.
void encode_after_pass(WGPUCommandEncoder encoder, const RenderPass& pass) {
  // Copies cannot be encoded inside a render pass, so this may run only after the pass has ended.
  if (pass.copy_target) encode_efb_copy(encoder, pass);
  const uint32_t w = pass.colors[0].width, h = pass.colors[0].height;
  if (pass.snapshot_color)
    copy_texture(encoder, pass.copy_color_texture.get(), 0, 0, pass.snapshot_color.get(), w, h);
  if (pass.snapshot_depth)
    tex_copy_conv::snapshot_depth(encoder, pass.depth_view.get(), pass.sample_count,
                                  pass.snapshot_depth.get());
  if (pass.snapshot_normals)
    copy_texture(encoder, pass.copy_normals_texture.get(), 0, 0, pass.snapshot_normals.get(), w,
                 h);
}

}  // namespace

void execute_op(WGPUCommandEncoder& encoder, detail::FramePacket& packet, const Op& op) {
  // Staged data comes first for each op type, because these copies cannot be placed inside a
  // render pass and the op's commands may read what they write. An op whose pointer is null still
  // gets its copies.
  encode_staging_copies(encoder, packet, op);
  switch (op.type) {
    case OpType::RenderPass:
      if (op.pass != nullptr) encode_render_pass(encoder, *op.pass, op.index);
      break;
    case OpType::TextureCopy:
      if (op.copy != nullptr) {
        const TextureCopy& c = *op.copy;
        WGPUTexelCopyTextureInfo src{};
        src.texture = c.source.texture.get();
        src.mipLevel = c.source.mip_level;
        src.origin = {c.source.origin_x, c.source.origin_y, c.source.origin_z};
        src.aspect = c.source.aspect;
        WGPUTexelCopyTextureInfo dst{};
        dst.texture = c.destination.texture.get();
        dst.mipLevel = c.destination.mip_level;
        dst.origin = {c.destination.origin_x, c.destination.origin_y, c.destination.origin_z};
        dst.aspect = c.destination.aspect;
        const WGPUExtent3D extent{c.width, c.height, c.depth_or_layers};
        wgpuCommandEncoderCopyTextureToTexture(encoder, &src, &dst, &extent);
      }
      break;
    case OpType::EncoderTask:
      if (op.task != nullptr) execute_encoder_task(encoder, packet, *op.task);
      break;
    case OpType::ReadbackJob:
      if (op.job != nullptr && *op.job) readback::gpu::encode_job(encoder, packet, *op.job);
      break;
  }
}

// The op's end values are positions in the frame's staging ranges; the packet's copied values tell
// how far earlier ops got. With copied_verts 300, a verts_end of 300 leaves nothing to do and 364
// leaves 64 bytes.
bool has_pending_staging_copies(detail::FramePacket& packet, const Op& op) {
  if (op.verts_end > packet.copied_verts || op.uniforms_end > packet.copied_uniforms ||
      op.indices_end > packet.copied_indices || op.storage_end > packet.copied_storage)
    return true;
  return op.uploads.size() > packet.uploads_encoded;
}

// Buffer copies need offsets and sizes in multiples of 4, so both ends are rounded outwards:
// copied 6 and end 13 give start 4, stop 16 and size 12. The end is rounded in 64 bits so that a
// value close to 2^32 does not wrap to 0.
CopySpan staging_copy_span(uint32_t copied, uint32_t end) {
  if (copied >= end) return {0, 0};
  const uint64_t start = copied & ~3u;
  const uint64_t stop = (uint64_t{end} + 3) & ~uint64_t{3};
  return {start, stop - start};
}

void copy_staging_range(WGPUCommandEncoder& encoder, uint64_t staging_index, uint32_t& copied,
                        uint32_t end, uint64_t staging_offset, WGPUBuffer destination) {
  const CopySpan span = staging_copy_span(copied, end);
  if (span.size == 0) return;
  wgpuCommandEncoderCopyBufferToBuffer(encoder,
                                       *staging_buffer(static_cast<uint32_t>(staging_index)),
                                       staging_offset + span.start, destination, span.start,
                                       span.size);
  // Stores the exact end, not the rounded one. After end 13 the next span starts at 12, so the
  // word that was only partly filled is copied again with its later bytes.
  copied = end;
}

void encode_staging_copies(WGPUCommandEncoder& encoder, detail::FramePacket& packet,
                           const Op& op) {
  if (!has_pending_staging_copies(packet, op)) return;
  const SharedResources& r = *shared_resources();
  const uint64_t s = packet.staging_index;
  copy_staging_range(encoder, s, packet.copied_verts, op.verts_end, kVertexRange.offset,
                     r.vertex_buffer);
  copy_staging_range(encoder, s, packet.copied_uniforms, op.uniforms_end, kUniformRange.offset,
                     r.uniform_buffer);
  copy_staging_range(encoder, s, packet.copied_indices, op.indices_end, kIndexRange.offset,
                     r.index_buffer);
  copy_staging_range(encoder, s, packet.copied_storage, op.storage_end, kStorageRange.offset,
                     r.storage_buffer);
  // The packet's count is the index into this op's list, so the list has to begin with the uploads
  // that earlier ops encoded.
  for (size_t i = packet.uploads_encoded; i < op.uploads.size(); ++i) {
    const TextureUpload& u = *op.uploads[i];
    WGPUTexelCopyBufferInfo src{};
    // An upload with its own overflow buffer counts its offset from that buffer's start; the
    // others lie in the upload range of the staging buffer.
    if (u.overflow) {
      src.buffer = u.overflow.get();
      src.layout.offset = u.offset;
    } else {
      src.buffer = *staging_buffer(static_cast<uint32_t>(s));
      src.layout.offset = kUploadRange.offset + u.offset;
    }
    // The source rows must already be spaced by this padded pitch: with row_bytes 100, row 1
    // starts at byte 256.
    src.layout.bytesPerRow = align256(u.row_bytes);
    src.layout.rowsPerImage = u.row_count;
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = u.texture.get();
    dst.mipLevel = u.mip_level;
    dst.origin = {u.origin_x, u.origin_y, u.origin_z};
    dst.aspect = u.aspect;
    const WGPUExtent3D extent{u.width, u.height, u.depth_or_layers};
    wgpuCommandEncoderCopyBufferToTexture(encoder, &src, &dst, &extent);
  }
  packet.copied_upload_bytes = op.upload_end;
  packet.uploads_encoded = op.uploads.size();
}

// An unsealed pass encodes nothing. A pass with may_skip still runs its palette conversions, which
// are recorded before the pass begins, but drops its clears, draws, EFB copy and snapshots.
void encode_render_pass(WGPUCommandEncoder& encoder, RenderPass& pass, uint32_t op_index) {
  if (!pass.sealed) return;
  for (const PaletteConversion& c : pass.palette_conversions) tex_palette_conv::convert(encoder, c);
  if (pass.may_skip) return;
  WGPURenderPassColorAttachment colors[8]{};
  const uint32_t count = std::min<uint32_t>(pass.color_count, 8);
  for (uint32_t i = 0; i < count; ++i) {
    const ColorAttachment& a = pass.colors[i];
    WGPURenderPassColorAttachment& c = colors[i];
    c.view = a.view.get();
    c.resolveTarget = a.resolve_view.get();
    // Zero initialisation would name slice 0, which WebGPU rejects for views that are not 3D.
    c.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    c.loadOp = load_op(a.load_op, a.clear_flag);
    c.storeOp = static_cast<WGPUStoreOp>(a.store_op);
    c.clearValue = {a.clear[0], a.clear[1], a.clear[2], a.clear[3]};
  }
  WGPURenderPassDepthStencilAttachment depth{};
  if (pass.depth_view) {
    depth.view = pass.depth_view.get();
    // The ops of an aspect that is not enabled stay Undefined, as WebGPU demands for an aspect the
    // format lacks.
    if (pass.depth_enabled) {
      depth.depthLoadOp = load_op(pass.depth_load_op, pass.depth_clear_flag);
      depth.depthStoreOp = static_cast<WGPUStoreOp>(pass.depth_store_op);
    }
    depth.depthClearValue = pass.depth_clear;
    if (pass.stencil_enabled) {
      depth.stencilLoadOp = static_cast<WGPULoadOp>(pass.stencil_load_op);
      depth.stencilStoreOp = static_cast<WGPUStoreOp>(pass.stencil_store_op);
    }
    depth.stencilClearValue = pass.stencil_clear;
  }
  // The descriptor only views the label, so the string must live until the pass has begun.
  const std::string label = pass.label.empty() ? fmt::format("Render pass {}", op_index)
                                               : fmt::format("{} {}", pass.label, op_index);
  WGPURenderPassDescriptor rp{};
  rp.label = gpu::string_view(label);
  rp.colorAttachmentCount = count;
  rp.colorAttachments = colors;
  rp.depthStencilAttachment = pass.depth_view ? &depth : nullptr;
  WGPURenderPassEncoder pe = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  replay_commands(pe, pass);
  wgpuRenderPassEncoderEnd(pe);
  wgpuRenderPassEncoderRelease(pe);
  encode_after_pass(encoder, pass);
}

void replay_commands(WGPURenderPassEncoder pe, RenderPass& pass) {
  // A new pass encoder has no pipeline; a leftover value here could make apply_pipeline skip a
  // SetPipeline that is needed.
  g_last_pipeline = nullptr;
  set_pass_bind_groups(pe);
  const Extent target{pass.colors[0].width, pass.colors[0].height};
  ViewportPayload viewport{};
  ScissorPayload scissor{};
  bool has_viewport = false, has_scissor = false;
  for (const Command& c : pass.commands) {
    switch (c.type) {
      case CommandType::SetViewport:
        viewport = c.as<ViewportPayload>();
        has_viewport = true;
        apply_viewport(pe, viewport);
        break;
      case CommandType::SetScissor:
        scissor = c.as<ScissorPayload>();
        has_scissor = true;
        apply_scissor(pe, scissor, target);
        break;
      case CommandType::Draw: {
        const DrawCommandPayload& d = c.as<DrawCommandPayload>();
        if (d.callback != nullptr) d.callback(d.data, pe, pass);
        break;
      }
      case CommandType::CustomDraw:
        invoke_custom_draw(c.as<CustomDrawPayload>(), pe, pass);
        // The callback may have set its own pipeline, bind groups, viewport and scissor on this
        // encoder, so the state that later draws rely on is set again. Viewport and scissor are
        // restored only if a command has set them.
        g_last_pipeline = nullptr;
        set_pass_bind_groups(pe);
        if (has_viewport) apply_viewport(pe, viewport);
        if (has_scissor) apply_scissor(pe, scissor, target);
        break;
      default:
        break;
    }
  }
}

void execute_encoder_task(WGPUCommandEncoder& encoder, detail::FramePacket& packet,
                          const detail::EncoderTask& task) {
  const FoundEncoderTaskType type = find_encoder_task_type(task.type);
  if (!type.found) return;
  const SharedResources& r = *shared_resources();
  const EncoderContext context{gpu::g_device, gpu::g_queue, r.vertex_buffer,
                               r.index_buffer, r.uniform_buffer, r.storage_buffer};
  type.encode(context, encoder, task.payload, task.size, type.user_data);
  if (type.complete == nullptr) return;
  // The lambda runs later from the packet's post_submit list, when the task reference may be gone,
  // so it holds its own copy.
  detail::EncoderTask copy = task;
  packet.post_submit.push_back([copy, complete = type.complete, user = type.user_data] {
    const QueueContext q{gpu::g_device, gpu::g_queue};
    complete(q, copy.payload, copy.size, user);
  });
}

// Each non-null buffer gains a reference here, and get_device and get_queue have to return one
// too, since release_draw_context gives back one of each. Pair every context with one release.
DrawContext make_draw_context(RenderPass& pass) {
  const SharedResources& r = *shared_resources();
  DrawContext c{get_device(), get_queue(), r.vertex_buffer, r.index_buffer, r.uniform_buffer,
                r.storage_buffer, {}};
  for (WGPUBuffer b : {c.vertex_buffer, c.index_buffer, c.uniform_buffer, c.storage_buffer})
    if (b != nullptr) wgpuBufferAddRef(b);
  RenderTargetLayout& l = c.layout;
  l.color_count = pass.color_count;
  for (uint32_t i = 0; i < pass.color_count && i < 8; ++i)
    l.colors[i] = {pass.colors[i].kind, pass.colors[i].format, pass.colors[i].width,
                   pass.colors[i].height};
  // Format 0 means no depth attachment, reported when neither depth nor stencil is enabled.
  l.depth_format = pass.depth_enabled || pass.stencil_enabled ? pass.depth_format : 0;
  l.sample_count = pass.sample_count;
  l.hash = l.compute_hash();
  return c;
}

void release_draw_context(DrawContext& c) {
  if (c.device != nullptr) wgpuDeviceRelease(c.device);
  if (c.queue != nullptr) wgpuQueueRelease(c.queue);
  for (WGPUBuffer b : {c.vertex_buffer, c.index_buffer, c.uniform_buffer, c.storage_buffer})
    if (b != nullptr) wgpuBufferRelease(b);
  c = DrawContext{};
}

// The context lives only for the length of the callback, so a callback that keeps a buffer must
// take its own reference. An unknown handle draws nothing.
void invoke_custom_draw(const CustomDrawPayload& payload, WGPURenderPassEncoder pe,
                        RenderPass& pass) {
  const FoundDrawType type = find_draw_type(payload.handle);
  if (!type.found) return;
  DrawContext context = make_draw_context(pass);
  type.callback(context, pe, payload.payload, payload.size, type.user_data);
  release_draw_context(context);
}

// Skips setting the same pipeline twice in a row. This holds only while each pipeline change on
// the encoder goes through here or clears g_last_pipeline.
void apply_pipeline(WGPURenderPipeline pipeline, WGPURenderPassEncoder pe) {
  if (pipeline == g_last_pipeline) return;
  wgpuRenderPassEncoderSetPipeline(pe, pipeline);
  g_last_pipeline = pipeline;
}

// Returns false and leaves the encoder unchanged when the id is not found. Callers must then skip
// their draw, or it would run with whatever pipeline was bound before.
bool bind_pipeline(uint64_t pipeline_id, WGPURenderPassEncoder pe) {
  CompiledPipeline pipeline;
  if (!find_pipeline(pipeline_id, pipeline)) return false;
  apply_pipeline(pipeline.main.get(), pe);  // the map keeps it alive
  return true;
}

// Depth is reversed, so near and far trade places: znear 0 and zfar 0.5 give 0.5 to 1. With znear
// 1 and zfar 0.25 the pair is 0.75 and 0, which is swapped to 0 to 0.75 and marked adjusted,
// because WebGPU requires min <= max.
DepthRange viewport_depth_range(float znear, float zfar) {
  float lo = 1.0f - zfar, hi = 1.0f - znear;
  bool adjusted = false;
  auto clamp01 = [&](float& v) {
    // std::clamp would pass a NaN through. It becomes 0 here and, being equal to nothing, also
    // counts as adjusted.
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    adjusted |= !(c == v);
    v = c;
  };
  clamp01(lo);
  clamp01(hi);
  if (lo > hi) {
    std::swap(lo, hi);
    adjusted = true;
  }
  return {lo, hi, adjusted};
}

// An invalid viewport is a validation error that spoils the whole command encoder, so a non-finite
// or negative one is dropped and the encoder keeps what it had. exchange(true) returns the old
// flag, so only the first caller logs.
void apply_viewport(WGPURenderPassEncoder pe, const ViewportPayload& v) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.width) ||
      !std::isfinite(v.height) || v.width < 0 || v.height < 0) {
    if (!g_viewport_warned.exchange(true))
      Log.warn("Viewport ({}, {}, {}, {}) cannot be set; kept the previous one", v.x, v.y,
               v.width, v.height);
    return;
  }
  const DepthRange d = viewport_depth_range(v.znear, v.zfar);
  if (d.adjusted && !g_viewport_warned.exchange(true))
    Log.warn("Viewport depth range {}..{} clamped to {}..{}", v.znear, v.zfar, 1.0f - d.max_depth,
             1.0f - d.min_depth);
  wgpuRenderPassEncoderSetViewport(pe, v.x, v.y, v.width, v.height, d.min_depth, d.max_depth);
}

// Clamping the origin first keeps t.width - x from wrapping below zero. In a target 640 wide, x
// 600 with width 100 becomes width 40, and x 700 becomes x 640 with width 0, an empty rectangle
// that WebGPU accepts.
ScissorPayload clamp_scissor(const ScissorPayload& s, Extent t) {
  const uint32_t x = std::min(s.x, t.width);
  const uint32_t y = std::min(s.y, t.height);
  return {x, y, std::min(s.width, t.width - x), std::min(s.height, t.height - y)};
}

void apply_scissor(WGPURenderPassEncoder pe, const ScissorPayload& s, Extent target) {
  const ScissorPayload c = clamp_scissor(s, target);
  wgpuRenderPassEncoderSetScissorRect(pe, c.x, c.y, c.width, c.height);
}

}  // namespace corvane::gfx
