// The layer's frame on lavapipe with a 640x480 EFB shown in a 1280x960 window (render scale 1,
// aspect lock): wall time of a whole frame (events, begin, end, the render worker's encoding
// and present), the render worker's CPU time inside the present callback (resample, picture
// and ImGui passes, submit, present), and that of its encoding alone. Needs an X display:
//   testing/run_with_display.sh build/bench/window_bench (300 iterations each: lavapipe keeps
//   every core busy while it renders)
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
BENCHMARK(BM_FrameWallTime)->UseRealTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Waits until the GPU has run everything submitted: nothing else paces the loops below, and
// lavapipe would fall ever further behind.
void wait_for_gpu() {
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  WGPUFutureWaitInfo wait{wgpuQueueOnSubmittedWorkDone(corvane::gpu::g_queue, info), 0};
  wgpuInstanceWaitAny(corvane::gpu::g_instance, 1, &wait, 10'000'000'000ull);
}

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
    wait_for_gpu();
    state.SetIterationTime(static_cast<double>(cpu) * 1e-9);
  }
  sizes(state);
}
BENCHMARK(BM_PresentCallbackCpu)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The callback's encoding alone, as it records it: the resample, the picture pass into a
// texture of the surface's size and format, and the (empty) ImGui pass; no acquire, submit or
// present. Thread CPU time on the render worker.
void BM_PresentEncodeCpu(benchmark::State& state) {
  start();
  namespace gpu = corvane::gpu;
  const gpu::TextureWithSampler& efb = gpu::efb_color_target();
  const uint32_t sw = gpu::g_graphics_config.surface.width;
  const uint32_t sh = gpu::g_graphics_config.surface.height;
  const gpu::Viewport rect = gpu::fit_aspect(sw, sh, efb.size.width, efb.size.height);
  WGPUTextureDescriptor td{};
  td.label = gpu::string_view("Bench surface stand-in");
  td.usage = WGPUTextureUsage_RenderAttachment;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {sw, sh, 1};
  td.format = gpu::g_graphics_config.surface.format;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture surface = wgpuDeviceCreateTexture(gpu::g_device, &td);
  WGPUTextureView view = wgpuTextureCreateView(surface, nullptr);
  const auto draw_data = std::make_shared<corvane::imgui::DrawData>();
  for (auto _ : state) {
    int64_t cpu = 0;
    corvane::gfx::render_worker::submit_callback([&] {
      WGPUCommandEncoder encoder = gpu::create_frame_encoder();
      const int64_t t0 = thread_cpu_ns();
      corvane::encode_present_passes(encoder, view, sw, sh, rect, draw_data);
      cpu = thread_cpu_ns() - t0;
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
      wgpuQueueSubmit(gpu::g_queue, 1, &commands);
      wgpuCommandBufferRelease(commands);
      gpu::release_frame_encoder(encoder);
    });
    corvane::gfx::sync();
    wait_for_gpu();
    state.SetIterationTime(static_cast<double>(cpu) * 1e-9);
  }
  corvane::gfx::sync();
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(surface);
  sizes(state);
}
BENCHMARK(BM_PresentEncodeCpu)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_started) corvane::shutdown();
  return 0;
}
