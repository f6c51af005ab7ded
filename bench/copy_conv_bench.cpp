// EFB copy conversion on lavapipe: a 640x528 EFB (RGBA8 colour and depth) converted whole
// to I8, RGB565 and Z24X8 by their conversion passes, beside a plain texture copy of the same
// colour rectangle. Each iteration encodes 16 copies, submits them and waits for the queue;
// the time reported is wall time per copy. Needs an X display:
//   testing/run_with_display.sh build/bench/copy_conv_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "tests/support/efb_load.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace conv = corvane::gfx::tex_copy_conv;
namespace efbload = testsupport::efbload;

namespace {

constexpr uint32_t kW = 640, kH = 528;
// Batching spreads the cost of creating the encoder, submitting and waiting over 16 copies, so
// that it weighs less in the time per copy.
constexpr int kCopiesPerIteration = 16;

// The textures shared by all four benchmarks. ok stays false if the device did not start or the
// target was not created, and run then skips.
struct Setup {
  efbload::Texture color, depth;
  std::shared_ptr<gfx::TextureRef> target;  // RGBA8Unorm, the conversions' format
  efbload::Texture plain_target;            // RGBA8Unorm, CopyDst
  bool ok = false;
};

// Built on the first call and kept for the whole process. A failed start is kept as well, so later
// benchmarks skip without trying again.
Setup& setup() {
  static Setup s = [] {
    Setup r;
    if (!testsupport::layer::start("Copy conversion bench", "copy_conv_bench") ||
        gpu::g_device == nullptr || !gpu::g_has_core_features)
      return r;
    // The loader renders into this texture, the conversions sample it and the plain copy reads it,
    // hence the three usages. Depth has no CopySrc because the plain copy takes only colour.
    r.color = efbload::make_texture(kW, kH, WGPUTextureFormat_RGBA8Unorm,
                                    WGPUTextureUsage_RenderAttachment |
                                        WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc);
    r.depth = efbload::make_texture(kW, kH, gpu::g_graphics_config.depth_format,
                                    WGPUTextureUsage_RenderAttachment |
                                        WGPUTextureUsage_TextureBinding);
    // The fixed seed gives the same texels and depths in every run. Depths are multiples of 0.001
    // from 0 to 0.999.
    std::mt19937 rng(1);
    std::vector<uint8_t> texels(size_t{kW} * kH * 4);
    for (uint8_t& b : texels) b = static_cast<uint8_t>(rng());
    std::vector<float> depths(size_t{kW} * kH);
    for (float& d : depths) d = static_cast<float>(rng() % 1000) / 1000.0f;
    const efbload::Contents c = efbload::make_contents(kW, kH, texels, depths);
    efbload::Loader(WGPUTextureFormat_RGBA8Unorm, 1).fill(r.color.view, r.depth.view, c);
    r.target = gfx::new_render_texture(kW, kH, gfx::GX_TF_I8, "Copy Conv Texture");
    r.plain_target = efbload::make_texture(kW, kH, WGPUTextureFormat_RGBA8Unorm,
                                           WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    // Source and target are both 640x528, so nothing is scaled. The block is written once at
    // offset 0 of the shared uniform buffer, the range that each request in run names; it must
    // stay unchanged there while the benchmarks run.
    const gfx::CopyUniforms u = gfx::copy_uniforms(0, 0, kW, kH, kW, kH, 1);
    wgpuQueueWriteBuffer(gpu::g_queue, gfx::shared_resources()->uniform_buffer, 0, &u, sizeof u);
    r.ok = r.target != nullptr;
    return r;
  }();
  return s;
}

// Blocks until the queue has finished everything submitted so far. In WaitAnyOnly mode the
// callback runs inside wgpuInstanceWaitAny on this thread, so its pointer to the local flag is
// used while this frame is still alive.
void wait_idle() {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* u1, void*) {
    *static_cast<bool*>(u1) = true;
  };
  cb.userdata1 = &done;
  WGPUFutureWaitInfo wait{wgpuQueueOnSubmittedWorkDone(gpu::g_queue, cb), 0};
  wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, UINT64_MAX);
}

// format 0xFFFFFFFF: the plain texture copy.
void run(benchmark::State& state, uint32_t format) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no device");
    return;
  }
  gfx::CopyConvRequest r;
  r.format = format;
  // Depth formats read the depth texture, the others the colour texture. The plain copy does not
  // use this request.
  r.source = conv::is_depth_format(format) ? s.depth.view : s.color.view;
  r.uniforms = gfx::make_range(0, sizeof(gfx::CopyUniforms));
  r.target = s.target;
  // Drains the setup's uploads and any earlier work, which would otherwise count in the first
  // iteration.
  wait_idle();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    for (int i = 0; i < kCopiesPerIteration; ++i) {
      if (format != 0xFFFFFFFFu) {
        conv::convert(encoder, r);
        continue;
      }
      WGPUTexelCopyTextureInfo src{};
      src.texture = s.color.texture;
      src.aspect = WGPUTextureAspect_All;
      WGPUTexelCopyTextureInfo dst{};
      dst.texture = s.plain_target.texture;
      dst.aspect = WGPUTextureAspect_All;
      const WGPUExtent3D extent{kW, kH, 1};
      wgpuCommandEncoderCopyTextureToTexture(encoder, &src, &dst, &extent);
    }
    efbload::Loader::submit(encoder);
    // A submit returns before the work is done; without this wait the clock would cover little
    // more than the encoding.
    wait_idle();
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    // Reports the time of one copy, not of the batch: 16 copies in 8 ms give 0.5 ms.
    state.SetIterationTime(t.count() / kCopiesPerIteration);
  }
}

void BM_PlainTextureCopy(benchmark::State& s) { run(s, 0xFFFFFFFFu); }
void BM_ConvertI8(benchmark::State& s) { run(s, gfx::GX_TF_I8); }
void BM_ConvertRGB565(benchmark::State& s) { run(s, gfx::GX_TF_RGB565); }
void BM_ConvertZ24X8(benchmark::State& s) { run(s, gfx::GX_TF_Z24X8); }

// UseManualTime makes the library report the values given to SetIterationTime, in place of its own
// timing of the loop body.
BENCHMARK(BM_PlainTextureCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertI8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertRGB565)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertZ24X8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
