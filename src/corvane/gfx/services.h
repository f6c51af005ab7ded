#pragma once
// What the GX command stream asks of the frame renderer. Until the renderer exists this is a
// recording frame: arenas in memory and passes of plain command records, so that the command
// processor's output can be looked at.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/gx/draw_payload.h"
#include "corvane/gx/state.h"

namespace corvane::gx {
class CommandReader;
struct PipelineConfig;
}

namespace corvane::gfx {

struct TextureRef;  // the texture layer's GPU texture handle

// Packed arena position: length << 32 | offset.
using Range = uint64_t;
inline constexpr Range make_range(uint32_t offset, uint32_t length) {
  return (uint64_t{length} << 32) | offset;
}
inline constexpr uint32_t range_offset(Range r) { return static_cast<uint32_t>(r); }
inline constexpr uint32_t range_length(Range r) { return static_cast<uint32_t>(r >> 32); }

struct Extent {
  uint32_t width;
  uint32_t height;
};

// Attachment description of a pass; its first u64 is its hash.
struct RenderTargetLayout {
  uint64_t hash;
  uint32_t color_format;
  uint32_t depth_format;
  uint32_t samples;
};

Range push_verts(const void* data, uint32_t length, uint32_t alignment);
Range push_indices(const void* data, uint32_t length, uint32_t alignment);
Range push_storage(const void* data, uint32_t length);
Range push_uniform(const void* data, uint32_t length);

gx::DrawPayload* last_gx_draw();
void push_gx_draw(const gx::DrawPayload& draw);
void count_draw_call();
void current_render_target_layout(RenderTargetLayout& out);
Extent current_target_size();
bool is_offscreen_active();
// Pipeline id for the current pass's layout, requested with priority 2 while the decoded
// draw-priority flag is set, else 1.
uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config);

void push_debug_group(const std::string& label);
void insert_debug_marker(const std::string& label);
void begin_offscreen(uint32_t width, uint32_t height);
void end_offscreen();
// Records a SetViewport / SetScissor command when the value differs from the last recorded.
void set_viewport(const gx::Viewport& v);
void set_scissor(const gx::Scissor& s);
void record_efb_copy(std::shared_ptr<TextureRef> texture, const gx::Scissor& source,
                     bool clear_color, bool clear_alpha, bool clear_depth, const float color[4],
                     float depth, uint32_t copy_format, uint32_t pixel_format);

// The recording frame.
namespace recording {

enum class CommandType : uint32_t { Draw, SetViewport, SetScissor, EfbCopy, Peek, CopyReadback };

struct EfbCopy {
  std::shared_ptr<TextureRef> texture;
  gx::Scissor source;
  bool clear_color, clear_alpha, clear_depth;
  float color[4];
  float depth;
  uint32_t copy_format;
  uint32_t pixel_format;
};

struct Readback {
  uint64_t handle;
  uint64_t sequence;
  uint8_t alpha_mode;
  std::vector<uint64_t> keys;
};

struct Command {
  CommandType type;
  gx::DrawPayload draw;
  gx::Viewport viewport;
  gx::Scissor scissor;
  uint32_t index;  // into copies or readbacks
};

struct Pass {
  uint32_t width;
  uint32_t height;
  bool offscreen;
  std::vector<Command> commands;
};

struct Frame {
  bool active = false;
  std::vector<Pass> passes;
  std::vector<uint8_t> verts, indices, uniforms, storage;
  std::vector<EfbCopy> copies;
  std::vector<Readback> readbacks;
  uint32_t draw_calls = 0;
  uint32_t pipeline_requests = 0;  // gx_pipeline_for_current_pass calls
  uint32_t last_priority = 0;      // priority of the last request
  bool has_last_viewport = false, has_last_scissor = false;
  gx::Viewport last_viewport{};
  gx::Scissor last_scissor{};
  int suspended_efb = -1;  // index of the EFB pass an offscreen pass suspended
};

// Starts a frame with one EFB pass of the given size (arenas keep their memory).
bool begin_frame(uint32_t width = 640, uint32_t height = 480);
// Ends recording; clears the arrays' cached storage ranges, which point into this frame.
void end_frame();
Frame& frame();
// Total draw commands across passes.
size_t draw_count();

}  // namespace recording

}  // namespace corvane::gfx

namespace corvane::gx::readback {
// Read the rest of subcommands 0x0050 / 0x0051 and record the readbacks.
void execute_efb_capture(CommandReader& reader);
void execute_copy_readback(CommandReader& reader);
}  // namespace corvane::gx::readback
