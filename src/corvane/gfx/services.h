#pragma once
// What the GX command stream asks of the frame renderer (the recorder's entry points), and a
// read-only view of a frame recorded without a device, for tests and tools.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/gfx/layout.h"
#include "corvane/gfx/recorder.h"

namespace corvane::gfx::recording {

// Starts recording into a packet of growable arenas whose first pass is `width` x `height`
// (an open one is dropped); the encoding side is left out.
void begin_frame(uint32_t width = 640, uint32_t height = 480);
// finish, then end_recording.
void end_frame();
// The packet being recorded, or the one recorded last.
const detail::FramePacket& frame();
// Draw commands across the passes; the recorder's counters of this frame.
size_t draw_count();
uint32_t draw_calls();
uint32_t pipeline_requests();
uint32_t last_priority();
// The GX draws of every pass, in order.
std::vector<gx::DrawPayload> gx_draws();
// The readback jobs the frame's captures made, in order: EFB peeks with their gather points
// (storage arena) and block (uniform arena), and copy readbacks with a pack block per copy.
struct Peek {
  uint64_t handle;
  uint64_t sequence;
  uint32_t point_count;
  Range points;
  Range params;
};
struct CopyReadback {
  uint64_t handle;
  uint64_t sequence;
  uint32_t output_bytes;
  std::vector<Range> params;
};
std::vector<Peek> peeks();
std::vector<CopyReadback> copy_readbacks();

}  // namespace corvane::gfx::recording
