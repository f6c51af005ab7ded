// Static-texture creation (texture object, convert and stage; and convert + stage alone into
// an existing texture; 1024x1024 RGBA8 and CMPR, one level and the full chain) against memcpy
// of the converted bytes, and the device's copy of the staged levels on
// lavapipe; update_texture_bindings for an unchanged draw with eight bound slots (the
// generation fast path) against copying the eight slot records, and for a new object id over
// cached bytes (one XXH3-128 pass; bytes per second) against XXH3-128 alone. Wall-clock
// figures, five repetitions, medians. On a headless device.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/texture/texture.h"
#include "headless_device.h"
#include "memcpy_baseline.h"

namespace {

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
using Clock = std::chrono::steady_clock;

bool device() {
  static const bool ok = [] {
    corvane::detail::g_log_min_level = static_cast<int32_t>(corvane::LogLevel::Error);
    return texprobe::open_device(true);
  }();
  return ok;
}

std::vector<uint8_t> noise(uint64_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

uint32_t chain(uint32_t size) {
  uint32_t n = 1;
  while (size > 1) size >>= 1, ++n;
  return n;
}

// Milliseconds per iteration, and memcpy of the `out` converted bytes beside them.
void report_against_memcpy(benchmark::State& state, double seconds, uint64_t out) {
  const double per = seconds / static_cast<double>(state.iterations());
  const double memcpy = benchsupport::memcpy_seconds(out);
  state.counters["ms"] = per * 1e3;
  state.counters["memcpy_ms"] = memcpy * 1e3;
  state.counters["memcpy_ratio"] = memcpy / per;
}

void static_texture(benchmark::State& state, uint32_t format) {
  if (!device()) return state.SkipWithError("no device");
  const uint32_t levels = state.range(0) ? chain(1024) : 1;
  const std::vector<uint8_t> data = noise(gx::texture_buffer_size(format, 1024, 1024, levels));
  const uint64_t out = gfx::converted_size(format, 1024, 1024, levels);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx::recording::begin_frame();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto t = gfx::new_static_texture_2d(1024, 1024, levels, format, data, false, "Bench texture");
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(t.get());
    state.PauseTiming();
    t.reset();
    gfx::recording::end_frame();
    state.ResumeTiming();
  }
  report_against_memcpy(state, seconds, out);
}

// Convert + stage alone: write_texture into a texture made once.
void convert_and_stage(benchmark::State& state, uint32_t format) {
  if (!device()) return state.SkipWithError("no device");
  const uint32_t levels = state.range(0) ? chain(1024) : 1;
  const std::vector<uint8_t> data = noise(gx::texture_buffer_size(format, 1024, 1024, levels));
  const uint64_t out = gfx::converted_size(format, 1024, 1024, levels);
  gfx::recording::begin_frame();
  auto t = gfx::new_static_texture_2d(1024, 1024, levels, format, data, false, "Bench texture");
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gfx::recording::begin_frame();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(gfx::write_texture(*t, data));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  gfx::recording::end_frame();
  report_against_memcpy(state, seconds, out);
}

// The device writing the staged levels of one texture (queue write and wait).
void gpu_copy(benchmark::State& state, uint32_t format) {
  if (!device()) return state.SkipWithError("no device");
  const uint32_t levels = state.range(0) ? chain(1024) : 1;
  const std::vector<uint8_t> data = noise(gx::texture_buffer_size(format, 1024, 1024, levels));
  gfx::recording::begin_frame();
  auto t = gfx::new_static_texture_2d(1024, 1024, levels, format, data, false, "Bench texture");
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    texprobe::write_staged_uploads();
    texprobe::wait_for_queue();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  gfx::recording::end_frame();
  state.counters["ms"] = seconds / static_cast<double>(state.iterations()) * 1e3;
}

struct Slots {
  std::vector<uint8_t> memory;
  explicit Slots(uint64_t bytes) : memory(noise(bytes)) {
    gx::register_readable_range(memory.data(), memory.size());
    gx::reset_decoded_state();
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    gfx::recording::begin_frame();
  }
  ~Slots() {
    gx::clear_texture_bindings();
    gx::reset_texture_caches();
    gfx::recording::end_frame();
    gx::unregister_readable_range(memory.data());
  }
  gx::TextureSlot& bind(uint32_t i, uint64_t offset, uint32_t size, uint32_t id) {
    gx::TextureSlot& t = gx::g_decoded.textures[i];
    t.pointer = reinterpret_cast<uintptr_t>(memory.data()) + offset;
    t.width = t.height = size;
    t.format = gfx::GX_TF_RGBA8;
    t.id = id;
    t.version = 1;
    return t;
  }
};

void BM_UpdateBindingsUnchanged(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  Slots s(8 * 16384);
  for (uint32_t i = 0; i < 8; ++i) s.bind(i, i * 16384, 64, i + 1);
  gx::update_texture_bindings(0xFF);
  for (auto _ : state) {
    gx::update_texture_bindings(0xFF);
    benchmark::ClobberMemory();
  }
  state.counters["decodes"] = static_cast<double>(gx::texture_cache_stats()->decodes);
}

// Baseline: copying the eight slot records, the least a resolve reads.
void BM_CopyEightSlots(benchmark::State& state) {
  gx::TextureSlot copy[8];
  for (auto _ : state) {
    std::memcpy(copy, gx::g_decoded.textures, sizeof copy);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
  }
}

constexpr uint32_t kNewIdSize = 256;  // 256x256 RGBA8: 256 KiB

void BM_UpdateBindingsNewId(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no device");
  const uint64_t bytes = gx::texture_buffer_size(gfx::GX_TF_RGBA8, kNewIdSize, kNewIdSize, 1);
  Slots s(bytes);
  gx::TextureSlot& t = s.bind(0, 0, kNewIdSize, 1);
  gx::update_texture_bindings(1);  // decoded once; content-cached from here on
  uint32_t id = 1;
  for (auto _ : state) {
    gx::release_texture_object(id);
    t.id = ++id;
    t.flags = 0;
    gx::update_texture_bindings(1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["content_hits"] = static_cast<double>(gx::texture_cache_stats()->content_hits);
}

// Baseline: XXH3-128 of the same bytes.
void BM_Xxh3Of256KiB(benchmark::State& state) {
  const std::vector<uint8_t> data =
      noise(gx::texture_buffer_size(gfx::GX_TF_RGBA8, kNewIdSize, kNewIdSize, 1));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_128bits(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// One level (chain 0) and the full chain (1), medians of 5 in milliseconds.
void chain_cases(benchmark::internal::Benchmark* b) {
  b->ArgName("chain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)
      ->ReportAggregatesOnly(true)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(static_texture, RGBA8, corvane::gfx::GX_TF_RGBA8)->Apply(chain_cases);
BENCHMARK_CAPTURE(static_texture, CMPR, corvane::gfx::GX_TF_CMPR)->Apply(chain_cases);
BENCHMARK_CAPTURE(convert_and_stage, RGBA8, corvane::gfx::GX_TF_RGBA8)->Apply(chain_cases);
BENCHMARK_CAPTURE(convert_and_stage, CMPR, corvane::gfx::GX_TF_CMPR)->Apply(chain_cases);
BENCHMARK_CAPTURE(gpu_copy, RGBA8, corvane::gfx::GX_TF_RGBA8)->Apply(chain_cases);
BENCHMARK(BM_UpdateBindingsUnchanged)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_CopyEightSlots)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_UpdateBindingsNewId)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_Xxh3Of256KiB)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
