#pragma once
// Points where recorded work must be finished before something reads it: EFB copies (with
// the copy-clear), offscreen passes that move the EFB pass aside, pass snapshots, encoder
// tasks. Each ends the current pass and continues in a new one that loads what it stored.
// Recording thread only, like the rest of the recorder.

#include <cstdint>
#include <memory>

#include "corvane/gfx/layout.h"
#include "corvane/gfx/records.h"
#include "corvane/gx/state.h"

namespace corvane::gfx {

struct SnapshotTargets {
  OffscreenTarget color;
  OffscreenTarget depth;
  OffscreenTarget normals;
};

struct ResolveRequest {
  bool color = false;
  bool depth = false;
  bool normals = false;
};
struct ResolveResult {
  TextureHandle color;
  TextureViewRef depth;
  TextureHandle normals;
  uint32_t color_format = 0;
  uint32_t width = 0, height = 0;
};

// Ends the pass with the copy of `source` (clamped to the target) into `texture`, and opens
// the continuation pass with the copy-clear: by its load ops when the whole target is
// cleared, else by a clear draw over the clamped rectangle. `color` and `depth` are the
// copy-clear values (bytes / 255, 1 - Z / 16777215).
void record_efb_copy(std::shared_ptr<TextureRef> texture, const gx::Scissor& source,
                     bool clear_color, bool clear_alpha, bool clear_depth, const float color[4],
                     float depth, uint32_t copy_format, uint32_t pixel_format);
// A pass on the ended pass's targets that loads them.
void continue_efb_pass();

// Extension subcommands 0x0039 and 0x003A.
void begin_offscreen(uint32_t width, uint32_t height);
void end_offscreen();
void suspend_efb();
void start_offscreen(uint32_t width, uint32_t height);
void finish_current_offscreen();
void restore_efb();
bool is_offscreen_active();

// For callers off the recording thread (they drain the FIFO first).
bool create_pass(uint32_t width, uint32_t height);
bool resolve_pass(const ResolveRequest& request, ResolveResult& result);
// The next snapshot record of this frame's slot, with the requested targets (re)made.
SnapshotTargets& create_pass_snapshot(uint32_t width, uint32_t height, bool color, bool depth,
                                      bool normals);
bool push_encoder_task(uint64_t type, const void* payload, uint64_t size);

// Sets may-skip when nothing in the current pass needs encoding, ends it and continues in a
// new EFB pass (snapshots, encoder tasks and readback jobs split the pass this way).
void split_current_pass();

// Frame protocol hooks of the recorder.
void reset_offscreen_state(uint64_t slot);
void release_offscreen_state();

}  // namespace corvane::gfx
