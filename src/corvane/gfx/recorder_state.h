#pragma once
// The pass recorder's state, shared by the recorder and the offscreen/copy code; one thread
// at a time touches it (see recorder.h).

#include <cstdint>
#include <optional>
#include <vector>

#include "corvane/gfx/frame.h"
#include "corvane/gfx/offscreen.h"

namespace corvane::gfx::detail {

struct RecorderState {
  FramePacket* packet = nullptr;
  uint64_t slot = 0;
  int32_t pass = -1;
  uint32_t draw_commands = 0;
  uint32_t draw_calls = 0;
  uint32_t pipeline_requests = 0;
  uint32_t last_priority = 0;
  bool offscreen = false;
  bool defer_ops = false;
  bool normals_request = false;
  bool arena_full = false;  // an append was refused: draws are dropped for the rest of the frame
  float viewport[6] = {};
  uint32_t scissor[4] = {};
  // Offscreen passes.
  std::optional<RenderPass> suspended;
  float saved_viewport[6] = {};
  uint32_t saved_scissor[4] = {};
  OffscreenPair offscreen_targets;
  // Snapshot targets of each frame slot, and how many this frame used.
  std::vector<SnapshotTargets> snapshot_pool[kFrameSlotCount];
  uint64_t snapshots_used[kFrameSlotCount] = {};
};
extern RecorderState g_recorder;

// The current pass, or null without a packet or with the index out of range.
RenderPass* open_pass();
void record_viewport();
void record_scissor();
// The checks of a custom draw or encoder task before it is recorded: a handle, at most 128
// payload bytes, a payload when there are bytes, a registered handle; false after a warning.
bool check_inline_payload(const char* who, const char* kind, uint64_t handle, bool registered,
                          const void* payload, uint64_t size);
// Nothing in the pass needs encoding: no draws, copy, snapshot or clear.
bool pass_is_skippable(const RenderPass& pass);

}  // namespace corvane::gfx::detail
