// Pipeline resolution and the pipeline cache without a device: the id of a known key (two
// XXH3-64 and the map probe under the mutex) beside XXH3-64 of the key alone; loading 2000
// cached GX rows; the writer's batch of 2000 upserts.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/pipeline_cache.h"
#include "corvane/pipeline/pipelines.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
namespace cache = corvane::gfx::pipeline_cache;

namespace {

// Only the low 16 bits of n reach the key, so keys repeat after 65,536 values. 300 gives ref0 = 44
// and ref1 = 1.
gx::PipelineConfig key(uint32_t n) {
  gx::PipelineConfig c;
  c.shaderConfig.alphaCompare.ref0 = n & 0xFF;
  c.shaderConfig.alphaCompare.ref1 = (n >> 8) & 0xFF;
  c.dstAlpha = 0xFFFFFFFFu;
  c.colorUpdate = c.alphaUpdate = 1;
  return c;
}

// A cache folder of its own, no compile thread, quiet logs.
const std::string& folder() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "pipeline_resolve_bench_XXXXXX").string();
    // mkdtemp replaces the six X's in place, so d then holds the real folder name.
    if (mkdtemp(d.data()) == nullptr) abort();
    return d;
  }();
  // These settings are applied again on every call, with the same values. They must stand before
  // initialize_pipelines, so each user calls folder() first.
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Error);
  corvane::mutable_config().cache_path = dir.c_str();
  corvane::mutable_config().resources_path = dir.c_str();
  gfx::detail::set_no_compile_thread(true);
  return dir;
}

void BM_HashKeyAlone(benchmark::State& state) {
  const gx::PipelineConfig k = key(1);
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits_withSeed(&k, sizeof k, 1));
}
BENCHMARK(BM_HashKeyAlone)->Unit(benchmark::kNanosecond);

void BM_ResolveKnownId(benchmark::State& state) {
  folder();
  gfx::initialize_pipelines();
  const gx::PipelineConfig k = key(2);
  const gfx::RenderTargetLayout layout = gfx::efb_render_target_layout();
  // Enters the key once, so that every timed call finds it known.
  gfx::resolve_pipeline(gfx::ShaderType::GX, k, layout, gfx::PipelinePriority::Blocking);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        gfx::resolve_pipeline(gfx::ShaderType::GX, k, layout, gfx::PipelinePriority::High));
  gfx::shutdown_pipelines();
}
BENCHMARK(BM_ResolveKnownId)->Unit(benchmark::kNanosecond);

// Writes 2000 rows through the writer, once.
void fill_cache() {
  static bool done = false;
  if (done) return;
  // Later calls return at once, even if the file has since been removed.
  // BM_WriterBatchOfTwoThousand removes it, so the load benchmark has to run before that one.
  done = true;
  folder();
  gfx::initialize_pipelines();
  for (uint32_t i = 0; i < 2000; ++i) cache::record_gx(key(i), i, true);
  gfx::shutdown_pipelines();
}

void BM_LoadTwoThousandRows(benchmark::State& state) {
  fill_cache();
  for (auto _ : state) {
    const size_t rows = cache::load_all();
    state.PauseTiming();
    if (rows != 2000) state.SkipWithError("rows missing");
    // Untimed, this drops what the load left in memory, so the next round reads the file again.
    cache::close();
    cache::reset();
    {
      // clear_first_use runs with the pipeline mutex held; the inner block releases it before the
      // clock resumes.
      std::lock_guard lock(gfx::detail::pipeline_mutex());
      cache::clear_first_use();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadTwoThousandRows)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WriterBatchOfTwoThousand(benchmark::State& state) {
  folder();
  uint32_t base = 100000;
  std::atomic<uint64_t> committed{0};
  // The observer refers to a local variable, so it must be taken out before the function returns.
  cache::detail::g_commit_observer = [&](uint64_t rows) { committed.store(rows); };
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts without a database, so no batch meets rows of an earlier one.
    std::filesystem::remove(folder() + "/pipeline_cache.db");
    gfx::initialize_pipelines();
    // The rows are queued before the writer can take any: one batch.
    cache::stop_writer();
    cache::reset();
    for (uint32_t i = 0; i < 2000; ++i) cache::record_gx(key(base + i), i, true);
    // Five rounds use 100000 to 109999, whose low 16 bits run from 34464 to 44463 without
    // wrapping, so all keys differ.
    base += 2000;
    // Read while the writer is stopped; the commit total has to pass it by 2000 before the timed
    // wait ends.
    const uint64_t before = cache::detail::rows_written();
    state.ResumeTiming();
    cache::start_writer();
    while (committed.load() < before + 2000) std::this_thread::yield();
    state.PauseTiming();
    gfx::shutdown_pipelines();
    state.ResumeTiming();
  }
  cache::detail::g_commit_observer = nullptr;
}
BENCHMARK(BM_WriterBatchOfTwoThousand)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
