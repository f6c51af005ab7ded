// GX pipelines built by the compile thread on lavapipe: each iteration resolves 32 new keys at
// priority High back to back, as the FIFO thread does for new draws, then waits until the
// compile thread has built them all. Counters: the wall time per pipeline built, and the mean
// and longest High call (what the FIFO thread spends; a build takes milliseconds). Needs an X display:
//   testing/run_with_display.sh build/bench/pipeline_compile_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "corvane/core/layer.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/pipelines.h"
#include "bench_layer.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeys = 32;

// A new folder: neither pipeline rows nor Dawn blobs from an earlier run.
bool start_device() {
  return benchsupport::start_layer("Pipeline compile bench", true) &&
         gfx::detail::compile_thread_running();
}

// A vertex-colour key whose shader differs for every n (TEV stage count, konstant choices,
// depth function), so neither Dawn's caches nor the map hold it.
gx::PipelineConfig key(uint32_t n) {
  gx::PipelineConfig k;
  gx::ShaderConfig& c = k.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 12, 0, 0, 0, 0};
  c.vertexStride = 16;
  c.numTevStages = 1 + n % 16;
  for (uint32_t s = 0; s < c.numTevStages; ++s) {
    c.tevStages[s].colorC = 14;  // konstant
    c.tevStages[s].colorD = s == 0 ? 10 : 0;  // rasterised colour, then the previous stage
    c.tevStages[s].kcSel = (n / 16 + s) % 8;
    c.tevStages[s].alphaD = 5;
    c.tevStages[s].channel = 4;
  }
  c.colorChannels[0].matSrc = c.colorChannels[2].matSrc = 1;
  k.depthFunc = (n / 128) % 8;
  k.colorUpdate = k.alphaUpdate = 1;
  k.dstAlpha = 0xFFFFFFFFu;
  return k;
}

void BM_CompileThreadBuildsHighRequests(benchmark::State& state) {
  if (!start_device()) {
    state.SkipWithError("needs an X display and a compile thread");
    return;
  }
  static uint32_t next = 0;
  double build_s = 0, longest_call_us = 0, calls_us = 0;
  int64_t built = 0;
  const gfx::RenderTargetLayout layout = gfx::efb_render_target_layout();
  for (auto _ : state) {
    uint64_t ids[kKeys];
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kKeys; ++i) {
      const gx::PipelineConfig k = key(next++);
      const Clock::time_point t = Clock::now();
      ids[i] = gfx::use_gx_pipeline(k, layout, false);
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
      longest_call_us = std::max(longest_call_us, us);
      calls_us += us;
    }
    gfx::CompiledPipeline p;
    for (uint64_t id : ids)
      while (!gfx::find_pipeline(id, p)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    build_s += std::chrono::duration<double>(Clock::now() - start).count();
    built += kKeys;
  }
  state.counters["build_ms_per_pipeline"] = benchmark::Counter(build_s * 1000.0 / double(built));
  state.counters["longest_high_call_us"] = benchmark::Counter(longest_call_us);
  state.counters["mean_high_call_us"] = benchmark::Counter(calls_us / double(built));
}
BENCHMARK(BM_CompileThreadBuildsHighRequests)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
