#pragma once
// The pass recorder: what the command processor (on "Corvane FIFO processor") and the texture
// code record during a frame, written into the frame's packet: passes of commands, uploads,
// copies and the ops that hand each finished pass to the render worker at once. One thread
// at a time; no lock.

#include <cstdint>
#include <memory>
#include <string>

#include "corvane/gfx/frame.h"
#include "corvane/gfx/offscreen.h"
#include "corvane/gx/draw_payload.h"
#include "corvane/gx/state.h"

namespace corvane::gx {
struct PipelineConfig;
}

namespace corvane::gfx {

// The data of a GX Draw command: the draw verbatim, then the uniform-arena offset of its
// 64-byte immediate block in the uniform form (0 in the immediate form).
struct GxDrawData {
  gx::DrawPayload draw;
  uint32_t immediates_offset;
  uint32_t reserved;
};
static_assert(sizeof(GxDrawData) == kDrawDataSize);

struct Recorded {
  detail::FramePacket* packet;
  uint64_t slot;
};

struct PassInfo {
  bool active;
  bool offscreen;
  uint32_t width;
  uint32_t height;
};

// ---- Frame protocol -------------------------------------------------------------------------
void begin_recording(detail::FramePacket* packet, uint64_t slot);
Recorded end_recording();
void reset_recorder();
void finish();
detail::FramePacket* current_packet();

// ---- Recording ------------------------------------------------------------------------------
Command* push_command(CommandType type, const void* payload);
void set_viewport(float x, float y, float width, float height, float znear, float zfar);
void set_viewport(const gx::Viewport& v);
void set_scissor(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void set_scissor(const gx::Scissor& s);
void push_draw(const DrawCommandPayload& draw);
void push_gx_draw(const gx::DrawPayload& draw);
bool push_custom_draw(uint64_t handle, const void* payload, uint64_t size);
gx::DrawPayload* last_gx_draw();
void count_draw_call();
void gx_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass& rp);

Range push_verts(const void* data, uint64_t size, uint64_t alignment);
Range push_indices(const void* data, uint64_t size, uint64_t alignment);
Range push_uniform(const void* data, uint64_t size);
Range push_storage(const void* data, uint64_t size);
uint32_t align_uniform(uint32_t size);
bool check_active_frame(const char* name);

// `config_hash`: pipeline_config_hash(ShaderType::GX) of the record.
uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config, uint64_t config_hash);

Extent current_target_size();
PassInfo current_pass_info();
bool current_pass_has_aux_target();

// Takes over the destination's texture reference.
void push_texture_upload(const void* rows, uint32_t row_bytes, uint32_t row_count,
                         TexelCopyInfo destination, uint32_t width, uint32_t height,
                         uint32_t depth_or_layers);
// Attached to the current pass; encoded before it.
void push_palette_conversion(PaletteConversion conversion);
void push_texture_copy(TexelCopyInfo source, TexelCopyInfo destination, uint32_t width,
                       uint32_t height, uint32_t depth_or_layers);

void end_current_pass();
void set_defer_ops(bool defer);

// ---- Passes and ops -------------------------------------------------------------------------
RenderPass& emplace_pass();
void bind_efb_attachments(RenderPass& pass);
void end_pass(uint32_t pass_index);
Op make_op(OpType type, uint32_t index);
void enqueue_op(uint32_t op_index);

// Queues a readback job as an op. An EFB capture takes the pass's copy-source views and ends
// a pass that drew or clears, so the job reads what was drawn before it. False without an
// open pass or a job, and for an EFB capture inside an offscreen pass.
bool push_readback_job(std::shared_ptr<readback::Job> job, bool efb_capture);

// ---- Debug groups (labels only) ------------------------------------------------------------
void push_debug_group(std::string label);
void pop_debug_group();
void insert_debug_marker(std::string label);

// Counters of the recorder, for tests and tools.
struct RecorderCounters {
  uint32_t draw_commands;
  uint32_t draw_calls;
  uint32_t pipeline_requests;  // gx_pipeline_for_current_pass calls this frame
  uint32_t last_priority;      // 2 while the decoded draw-priority flag is set, else 1
};
RecorderCounters recorder_counters();

}  // namespace corvane::gfx
