#pragma once
// Op execution on the render worker: the staging copies that make an op's data visible to
// the GPU, render passes with their command replay, texture copies, encoder tasks and custom
// draws, and the pipeline, viewport and scissor helpers of draw callbacks.

#include <cstdint>

#include "corvane/gfx/frame.h"

namespace corvane::gfx {

void execute_op(WGPUCommandEncoder& encoder, detail::FramePacket& packet, const Op& op);
bool has_pending_staging_copies(detail::FramePacket& packet, const Op& op);
void encode_staging_copies(WGPUCommandEncoder& encoder, detail::FramePacket& packet,
                           const Op& op);
void copy_staging_range(WGPUCommandEncoder& encoder, uint64_t staging_index, uint32_t& copied,
                        uint32_t end, uint64_t staging_offset, WGPUBuffer destination);
// What copy_staging_range copies: from `copied` & ~3 to (`end` + 3) & ~3; empty when
// nothing was added.
struct CopySpan {
  uint64_t start, size;
};
CopySpan staging_copy_span(uint32_t copied, uint32_t end);
void encode_render_pass(WGPUCommandEncoder& encoder, RenderPass& pass, uint32_t op_index);
void replay_commands(WGPURenderPassEncoder pass_encoder, RenderPass& pass);
void execute_encoder_task(WGPUCommandEncoder& encoder, detail::FramePacket& packet,
                          const detail::EncoderTask& task);
void invoke_custom_draw(const CustomDrawPayload& payload, WGPURenderPassEncoder pass_encoder,
                        RenderPass& pass);
DrawContext make_draw_context(RenderPass& pass);
void release_draw_context(DrawContext& context);

void apply_pipeline(WGPURenderPipeline pipeline, WGPURenderPassEncoder pass_encoder);
bool bind_pipeline(uint64_t pipeline_id, WGPURenderPassEncoder pass_encoder);
void apply_viewport(WGPURenderPassEncoder pass_encoder, const ViewportPayload& v);
void apply_scissor(WGPURenderPassEncoder pass_encoder, const ScissorPayload& s, Extent target);

// The depth range a viewport is set with (1 - far to 1 - near), clamped to [0, 1] and
// ordered; `adjusted` tells whether that changed anything.
struct DepthRange {
  float min_depth, max_depth;
  bool adjusted;
};
DepthRange viewport_depth_range(float znear, float zfar);
// The scissor clamped to a target.
ScissorPayload clamp_scissor(const ScissorPayload& s, Extent target);

}  // namespace corvane::gfx
