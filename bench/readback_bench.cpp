// Readback costs: the client side (checks and FIFO bytes) and the command side (job, gather
// points and block in a recording frame) of 1,000 EFB peeks, `read` of 1,000 keys, and on
// lavapipe the frames from capture to result, the time from the end of a frame to its
// published result for 1,000 and 4,096 peeks and for one 640x480 RGBA8 copy beside the same
// frame without a capture, the staging pool after 100 captures, and heap allocations per
// iteration or frame. The device benchmarks need an X display:
//   testing/run_with_display.sh build/bench/readback_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/readback.h"
#include "corvane/gfx/readback_gpu.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/readback.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "bench_layer.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/texture.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
namespace core = corvane::gfx::readback;
namespace rb = corvane::gx::readback;

namespace {

// Heap allocations per iteration of the loop that ran since `before`.
void allocations_per_iteration(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_iter"] =
      double(testsupport::allocations.load() - before) / double(state.iterations());
}

std::vector<rb::PeekItem> peek_items(uint32_t n) {
  std::vector<rb::PeekItem> items(n);
  for (uint32_t i = 0; i < n; ++i)
    items[i] = {i + 1, i & 1, uint16_t(i % 640), uint16_t((i * 7) % 480)};
  return items;
}

void BM_ClientCapture1000Peeks(benchmark::State& state) {
  core::set_enabled(true);
  const rb::ReadbackHandle h = core::create();
  const std::vector<rb::PeekItem> items = peek_items(1000);
  rb::capture_efb(h, items.data(), 1000, 1);  // sizes the reused command buffers
  gx::fifo::clear_buffer();
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) {
    gx::fifo::clear_buffer();
    benchmark::DoNotOptimize(rb::capture_efb(h, items.data(), 1000, 1));
  }
  allocations_per_iteration(state, before);
  core::destroy(h);
}
BENCHMARK(BM_ClientCapture1000Peeks)->Unit(benchmark::kMicrosecond);

void BM_CommandSide1000Peeks(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  gx::StreamWriter w(bytes);
  std::vector<gx::StreamWriter::PeekItem> items;
  for (const rb::PeekItem& p : peek_items(1000))
    items.push_back({p.key, uint8_t(p.kind), p.x, p.y});
  w.readback_peek(0x100000001, 1, 1, items);
  gfx::recording::begin_frame(640, 480);
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) {
    gfx::recording::begin_frame(640, 480);
    benchmark::DoNotOptimize(gx::command_processor(bytes.data(), uint32_t(bytes.size())));
  }
  allocations_per_iteration(state, before);
}
BENCHMARK(BM_CommandSide1000Peeks)->Unit(benchmark::kMicrosecond);

// The baseline of the command side: the recording frame it starts each time, with no command.
void BM_RecordingFrameAlone(benchmark::State& state) {
  gfx::recording::begin_frame(640, 480);
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) {
    gfx::recording::begin_frame(640, 480);
    benchmark::ClobberMemory();
  }
  allocations_per_iteration(state, before);
}
BENCHMARK(BM_RecordingFrameAlone)->Unit(benchmark::kMicrosecond);

void BM_Read1000Keys(benchmark::State& state) {
  core::set_enabled(true);
  const rb::ReadbackHandle h = core::create();
  std::vector<core::ResultEntry> entries;
  for (uint32_t i = 0; i < 1000; ++i) entries.push_back({i + 1, 4 * i, 4});
  auto job = core::create_job(h, 1, core::kJobEfbGather, entries, 4000);
  core::complete_job(*job, std::vector<uint8_t>(4000, 7));
  std::vector<uint32_t> words(1000);
  std::vector<rb::ReadRequest> reads;
  for (uint32_t i = 0; i < 1000; ++i) reads.push_back({i + 1, &words[i], 4, false});
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(rb::read(h, reads.data(), 1000));
  allocations_per_iteration(state, before);
  core::destroy(h);
}
BENCHMARK(BM_Read1000Keys)->Unit(benchmark::kMicrosecond);

// ---- On the device --------------------------------------------------------------------------

bool start_device() { return benchsupport::start_layer("Readback bench") && core::is_enabled(); }

struct DeviceFrame {
  rb::ReadbackHandle handle = core::create();
  uint64_t sequence = 0;
  std::shared_ptr<gfx::TextureRef> copy;

  ~DeviceFrame() { core::destroy(handle); }

  // One frame; `capture` runs inside it. True when it made a capture.
  bool frame(uint32_t peeks, bool copy_capture) {
    if (!gfx::begin_frame()) return false;
    gx::fifo::begin_frame();
    bool captured = false;
    if (peeks != 0) {
      const std::vector<rb::PeekItem> items = peek_items(peeks);
      captured = rb::capture_efb(handle, items.data(), peeks, 1);
    }
    if (copy_capture) {
      if (!copy) {
        std::vector<uint8_t> rgba(640 * 480 * 4, 0x5A);
        copy = gfx::new_static_texture_2d(640, 480, 1, gfx::GX_TF_RGBA8_PC, rgba, false,
                                          "Readback bench copy");
        gx::copy_texture_entry(0x8000) = {copy, 1, {0x8000, 640, 480, gfx::GX_TF_RGBA8}, 640, 480, 1};
      }
      const rb::CopyItem item{1, 0x8000};
      captured = rb::capture_copies(handle, &item, 1);
    }
    gx::fifo::drain();
    gx::fifo::end_frame();
    gfx::finish();
    gfx::end_frame(testsupport::layer::submit);
    sequence += captured;
    return captured;
  }
  bool arrived() const {
    const auto p = core::latest_result(handle);
    return p && p->sequence >= sequence;
  }
  void wait() {
    while (!arrived()) {
      gfx::sync();
      wgpuInstanceProcessEvents(corvane::gpu::g_instance);
    }
  }
  void wait_idle() {
    gfx::sync();
    wgpuDeviceTick(corvane::gpu::g_device);
  }
};

// End of frame to published result (or, without a capture, to the worker's submission and a
// device tick), per frame.
void BM_FrameToResult(benchmark::State& state) {
  if (!start_device()) {
    state.SkipWithError("needs an X display and readback");
    return;
  }
  const uint32_t peeks = uint32_t(state.range(0));
  const bool copy = state.range(1) != 0;
  DeviceFrame f;
  for (auto _ : state) {
    f.frame(peeks, copy);
    if (peeks != 0 || copy)
      f.wait();
    else
      f.wait_idle();
  }
  state.counters["pool_bytes"] = double(core::gpu::pool_bytes());
}
BENCHMARK(BM_FrameToResult)
    ->ArgNames({"peeks", "copy"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Args({4096, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Frames ended after the capture frame until the result was readable, with the render worker
// running and frames going on (mean and worst of 100 captures of 1,000 peeks), frames either
// back to back (lavapipe is then the bottleneck and the five staging buffers of the frame
// arenas bound how far the frames run ahead) or started every 16.7 ms as at 60 Hz; the staging
// pool and pack buffer before and after them (every staging buffer comes back to the pool,
// so one made during the run would show as one more pooled buffer); and heap allocations
// per frame of 100 frames each with a capture beside 100 frames without one.
void BM_LatencyFrames(benchmark::State& state) {
  if (!start_device()) {
    state.SkipWithError("needs an X display and readback");
    return;
  }
  const auto period = std::chrono::microseconds(state.range(0));
  DeviceFrame f;
  auto next = std::chrono::steady_clock::now();
  auto frame = [&](uint32_t peeks) {
    if (period.count() != 0) {
      std::this_thread::sleep_until(next);
      next = std::max(next + period, std::chrono::steady_clock::now());
    }
    f.frame(peeks, false);
  };
  f.frame(1000, false);  // warms the pool and the pack buffer
  f.wait();
  const double pool_before = double(core::gpu::pool_count());
  const double pack_before = double(core::gpu::pack_buffer_size());
  double frames = 0, worst = 0, captures = 0;
  double pool_after = 0, pool_bytes_after = 0, pack_after = 0;
  uint64_t plain_allocs = 0, capture_allocs = 0;
  for (auto _ : state) {
    for (int n = 0; n < 100; ++n) {
      frame(1000);
      int after = 0;
      while (!f.arrived()) {
        frame(0);
        ++after;
      }
      frames += after;
      worst = std::max(worst, double(after));
      captures += 1;
    }
    pool_after = double(core::gpu::pool_count());
    pool_bytes_after = double(core::gpu::pool_bytes());
    pack_after = double(core::gpu::pack_buffer_size());
    uint64_t before = testsupport::allocations.load();
    for (int n = 0; n < 100; ++n) frame(0);
    plain_allocs = testsupport::allocations.load() - before;
    before = testsupport::allocations.load();
    for (int n = 0; n < 100; ++n) frame(1000);
    f.wait();
    capture_allocs = testsupport::allocations.load() - before;
  }
  state.counters["frames_to_result"] = frames / captures;
  state.counters["frames_to_result_max"] = worst;
  state.counters["pool_buffers_before"] = pool_before;
  state.counters["pool_buffers_after"] = pool_after;
  state.counters["pool_bytes_after"] = pool_bytes_after;
  state.counters["pack_bytes_before"] = pack_before;
  state.counters["pack_bytes_after"] = pack_after;
  state.counters["allocs_per_frame_plain"] = double(plain_allocs) / 100;
  state.counters["allocs_per_frame_capture"] = double(capture_allocs) / 100;
}
BENCHMARK(BM_LatencyFrames)
    ->ArgNames({"period_us"})
    ->Arg(0)
    ->Arg(16667)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
