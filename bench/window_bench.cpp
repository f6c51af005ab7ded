// The layer's frame on lavapipe with a 640x480 EFB shown in a 1280x960 window (render scale 1,
// aspect lock): wall time of a whole frame (events, begin, end, the render worker's encoding
// and present), and the render worker's CPU time inside the present callback (resample,
// picture and ImGui passes, submit, present). Needs an X display:
//   testing/run_with_display.sh build/bench/window_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_frame.h"
#include "corvane/core/imgui.h"
#include "corvane/core/layer.h"
#include "corvane/core/present.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/services.h"

namespace {

bool g_started = false;

bool frame() {
  for (const corvane::window::Event* e = corvane::update();
       e->type != corvane::window::EventType::None; ++e) {
  }
  if (!corvane::begin_frame()) return false;
  corvane::end_frame();
  return true;
}

void start() {
  if (g_started) return;
  static std::string cache = [] {
    char dir[] = "/tmp/window_bench_XXXXXX";
    return std::string(mkdtemp(dir) != nullptr ? dir : "/tmp");
  }();
  corvane::InitConfig c;
  c.app_name = "Window bench";
  c.config_path = c.cache_path = cache.c_str();
  c.backend = corvane::Backend::Vulkan;
  c.allow_cpu_adapter = true;
  c.window_width = 1280;
  c.window_height = 960;
  c.log_level = corvane::LogLevel::Warning;
  corvane::initialize(c);
  g_started = true;
  corvane::gx::set_pending_scale_mode(0);
  corvane::window::set_render_scale(1.0f);
  for (int i = 0; i < 5; ++i) frame();
  corvane::gfx::sync();
}

void sizes(benchmark::State& state) {
  const corvane::gpu::TextureWithSampler& efb = corvane::gpu::efb_color_target();
  state.counters["efb_w"] = efb.size.width;
  state.counters["efb_h"] = efb.size.height;
  state.counters["surface_w"] = corvane::gpu::g_graphics_config.surface.width;
  state.counters["surface_h"] = corvane::gpu::g_graphics_config.surface.height;
}

void BM_FrameWallTime(benchmark::State& state) {
  start();
  for (auto _ : state) {
    if (!frame()) state.SkipWithError("no frame");
    corvane::gfx::sync();
  }
  sizes(state);
}
BENCHMARK(BM_FrameWallTime)->UseRealTime()->Unit(benchmark::kMillisecond);

int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The callback as end_frame builds it, with an empty ImGui snapshot, run on the render worker
// on a fresh encoder; the iteration time is that thread's CPU time inside the callback.
void BM_PresentCallbackCpu(benchmark::State& state) {
  start();
  namespace gpu = corvane::gpu;
  const gpu::TextureWithSampler& efb = gpu::efb_color_target();
  const gpu::Viewport rect =
      gpu::fit_aspect(gpu::g_graphics_config.surface.width, gpu::g_graphics_config.surface.height,
                      efb.size.width, efb.size.height);
  const corvane::gfx::PresentCallback present =
      corvane::make_present_callback(rect, std::make_shared<corvane::imgui::DrawData>());
  for (auto _ : state) {
    int64_t cpu = 0;
    corvane::gfx::render_worker::submit_callback([&] {
      WGPUCommandEncoder encoder = gpu::create_frame_encoder();
      const int64_t t0 = thread_cpu_ns();
      present(encoder, {});
      cpu = thread_cpu_ns() - t0;
      gpu::release_frame_encoder(encoder);
    });
    corvane::gfx::sync();
    state.SetIterationTime(static_cast<double>(cpu) * 1e-9);
  }
  sizes(state);
}
BENCHMARK(BM_PresentCallbackCpu)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_started) corvane::shutdown();
  return 0;
}
