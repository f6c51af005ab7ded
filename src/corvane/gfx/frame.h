#pragma once
// The frame renderer's entry points that the layer's start-up and frame loop call, and its
// render worker ("Corvane render worker"): frames are recorded on the main and FIFO threads,
// then encoded (EFB clear) and handed to the present callback on the worker.

#include <cstdint>
#include <functional>
#include <vector>

typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;

namespace corvane::gfx {

using CompletionCallback = std::function<void()>;
using PresentCallback =
    std::function<void(WGPUCommandEncoder& encoder, std::vector<CompletionCallback> completions)>;

void initialize();
void shutdown();
bool begin_frame();
void finish();
void end_frame(PresentCallback present);
void record_present();
// Blocks until the render worker has run everything queued before the call; returns at once
// on the worker itself or while no worker runs.
void sync();

struct FrameStats {
  uint64_t frames;    // frames handed to the worker
  uint64_t presents;  // successful presents
  int64_t last_present_ns;
};
FrameStats frame_stats();

namespace render_worker {
void sync();
void submit_callback(std::function<void()> callback);
bool is_worker_thread();
}  // namespace render_worker

}  // namespace corvane::gfx
