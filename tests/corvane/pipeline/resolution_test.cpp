// Pipeline resolution with jobs of the test's own (real pipeline handles from Dawn's Null
// backend, nothing drawn): ids, the compile thread's queues and priorities, the per-frame
// budget without a thread, the counters, and a blocking resolve that meets shutdown.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/pipeline_cache.h"
#include "corvane/pipeline/pipelines.h"
#include "tests/support/test_gpu.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
using gfx::PipelinePriority;

namespace {

// One trivial pipeline on the Null backend; jobs hand out references to it.
WGPURenderPipeline null_pipeline() {
  static testsupport::TestGpu gpu;
  static WGPURenderPipeline pipeline = [] {
    WGPURequestAdapterOptions o{};
    o.backendType = WGPUBackendType_Null;
    WGPUDeviceDescriptor d{};
    if (!gpu.create(o, d)) return WGPURenderPipeline(nullptr);
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    const char* code = "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0); }";
    wgsl.code = {code, WGPU_STRLEN};
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    WGPUShaderModule m = wgpuDeviceCreateShaderModule(gpu.device, &md);
    WGPURenderPipelineDescriptor pd{};
    pd.vertex.module = m;
    pd.vertex.entryPoint = {"vs", WGPU_STRLEN};
    pd.primitive.topology = WGPUPrimitiveTopology_PointList;
    pd.multisample.count = 1;
    pd.multisample.mask = 0xFFFFFFFF;
    WGPURenderPipeline p = wgpuDeviceCreateRenderPipeline(gpu.device, &pd);
    wgpuShaderModuleRelease(m);
    return p;
  }();
  return pipeline;
}

// A held gate: builds that pass through it wait until it opens.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
};

// What ran, in order, on whichever thread built it.
struct Log {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> ids;
  void add(uint64_t id) {
    {
      std::lock_guard l(m);
      ids.push_back(id);
    }
    cv.notify_all();
  }
  void wait_for(size_t n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return ids.size() >= n; });
  }
  std::vector<uint64_t> snapshot() {
    std::lock_guard l(m);
    return ids;
  }
};

// A job of `pipelines` handles (0: a failed build), waiting at `gate` when given.
gfx::PipelineJob job(uint64_t id, int pipelines, Log* log, Gate* gate = nullptr) {
  return {id, [=] {
            if (log) log->add(id);
            if (gate) gate->wait();
            gfx::CompiledPipeline out;
            if (pipelines >= 1) out.main = gfx::RenderPipelineRef::retain(null_pipeline());
            if (pipelines >= 2) out.alpha = gfx::RenderPipelineRef::retain(null_pipeline());
            return out;
          }};
}

void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

bool built(uint64_t id) {
  gfx::CompiledPipeline p;
  return gfx::find_pipeline(id, p);
}

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(null_pipeline(), nullptr); }
  void start(bool thread) {
    gfx::detail::set_no_compile_thread(!thread);
    gfx::initialize_pipelines();
    ASSERT_EQ(gfx::detail::compile_thread_running(), thread);
  }
  void TearDown() override {
    gfx::shutdown_pipelines();
    gfx::detail::set_no_compile_thread(false);
  }
  gfx::FrameStatistics& stats() { return *gfx::frame_stats(); }
};

gfx::RenderTargetLayout layout(uint32_t samples) {
  gfx::RenderTargetLayout l;
  l.color_count = 1;
  l.colors[0] = {gfx::kAttachmentScene, WGPUTextureFormat_RGBA8Unorm, 640, 480};
  l.depth_format = WGPUTextureFormat_Depth32Float;
  l.sample_count = samples;
  l.hash = l.compute_hash();
  return l;
}

TEST_F(Resolution, IdsHashTheKeyByTypeThenTheLayoutHash) {
  start(true);
  gx::PipelineConfig a;
  gx::PipelineConfig b;
  b.blendMode = 1;
  const gfx::clear::PipelineConfig c{5, true, false, true, 0};
  struct Case {
    gfx::ShaderType type;
    const void* key;
    size_t size;
  };
  const Case cases[] = {{gfx::ShaderType::GX, &a, sizeof a},
                        {gfx::ShaderType::GX, &b, sizeof b},
                        {gfx::ShaderType::Clear, &c, sizeof c}};
  ASSERT_EQ(sizeof a, 2772u);
  ASSERT_EQ(sizeof c, 8u);
  std::vector<uint64_t> ids;
  for (const Case& k : cases) {
    for (uint32_t samples : {1u, 4u}) {
      const gfx::RenderTargetLayout l = layout(samples);
      const uint64_t config_hash =
          XXH3_64bits_withSeed(k.key, k.size, static_cast<uint64_t>(k.type));
      const uint64_t expected = XXH3_64bits_withSeed(&l.hash, 8, config_hash);
      EXPECT_EQ(gfx::pipeline_config_hash(k.type, k.key, k.size), config_hash);
      EXPECT_EQ(gfx::pipeline_id(config_hash, l), expected);
      ids.push_back(expected);
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());  // two layouts, two ids
  // One configuration used in two layouts is one first-use row.
  gfx::pipeline_cache::record_gx(b, 7, false);
  gfx::pipeline_cache::record_gx(b, 9, false);
  const auto rows = gfx::pipeline_cache::copy_first_use();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].frame, 7u);
}

TEST_F(Resolution, WithACompileThreadPrioritiesOrderTheQueues) {
  start(true);
  Log log;
  Gate gate;
  // A: the thread is busy building it until the gate opens.
  EXPECT_EQ(gfx::detail::resolve_job(job(1, 1, &log, &gate), PipelinePriority::High), 1u);
  EXPECT_FALSE(built(1));  // High returns at once; the draw would be skipped
  log.wait_for(1);
  gfx::detail::resolve_job(job(2, 1, &log), PipelinePriority::Low);
  gfx::detail::resolve_job(job(3, 1, &log), PipelinePriority::High);
  EXPECT_EQ(gfx::detail::queued_ids(true), std::vector<uint64_t>{3});
  EXPECT_EQ(gfx::detail::queued_ids(false), std::vector<uint64_t>{2});
  // Low on a pending id neither moves nor wakes.
  const uint64_t wakeups = gfx::detail::compile_wakeups();
  EXPECT_GE(wakeups, 3u);  // each job queued above woke the thread
  gfx::detail::resolve_job(job(2, 1, &log), PipelinePriority::Low);
  gfx::detail::resolve_job(job(3, 1, &log), PipelinePriority::Low);
  EXPECT_EQ(gfx::detail::queued_ids(true), std::vector<uint64_t>{3});
  EXPECT_EQ(gfx::detail::queued_ids(false), std::vector<uint64_t>{2});
  EXPECT_EQ(gfx::detail::compile_wakeups(), wakeups);
  EXPECT_EQ(stats().queued_pipelines.load(), 3u);

  // Blocking on 2 (low queue) moves it to the front of the high queue and waits.
  std::thread t2([] { gfx::detail::resolve_job(job(2, 1, nullptr), PipelinePriority::Blocking); });
  wait_until([] { return gfx::detail::blocking_waiters() == 1; });
  EXPECT_EQ(gfx::detail::queued_ids(true), (std::vector<uint64_t>{2, 3}));
  EXPECT_TRUE(gfx::detail::queued_ids(false).empty());
  // Blocking on 3 (already in the high queue) waits where it stands.
  std::thread t3([] { gfx::detail::resolve_job(job(3, 1, nullptr), PipelinePriority::Blocking); });
  wait_until([] { return gfx::detail::blocking_waiters() == 2; });
  EXPECT_EQ(gfx::detail::queued_ids(true), (std::vector<uint64_t>{2, 3}));
  EXPECT_FALSE(built(2));
  gate.release();
  t2.join();
  EXPECT_TRUE(built(2));
  t3.join();
  EXPECT_TRUE(built(3));
  EXPECT_EQ(log.snapshot(), (std::vector<uint64_t>{1, 2, 3}));
  wait_until([&] { return stats().queued_pipelines.load() == 0; });
  wait_until([&] { return built(1); });
  EXPECT_EQ(stats().created_pipelines.load(), 3u);
  // A known id (also a failed one) returns at once without a build.
  gfx::detail::resolve_job(job(1, 1, &log), PipelinePriority::Blocking);
  EXPECT_EQ(log.snapshot().size(), 3u);
}

TEST_F(Resolution, WithoutAThreadFiveBuildsAFrameAndBlockingIgnoresTheBudget) {
  start(false);
  Log log;
  gfx::pipelines_begin_frame();
  // Charges 1, 1, 1 (a failed build counts one) and 2 (main and alpha): five inline.
  const int sizes[] = {1, 1, 0, 2};
  for (uint64_t i = 0; i < 4; ++i) {
    gfx::detail::resolve_job(job(10 + i, sizes[i], &log), PipelinePriority::High);
    EXPECT_EQ(gfx::detail::pipeline_map_size(), i + 1);
  }
  EXPECT_FALSE(built(12));  // failed: known, never found
  EXPECT_EQ(stats().created_pipelines.load(), 4u);
  // The budget is spent: High queues, Blocking builds anyway.
  for (uint64_t id : {20, 21, 22, 23, 24, 25, 26})
    gfx::detail::resolve_job(job(id, 1, &log), PipelinePriority::High);
  EXPECT_EQ(stats().queued_pipelines.load(), 7u);
  gfx::detail::resolve_job(job(30, 1, &log), PipelinePriority::Blocking);
  EXPECT_TRUE(built(30));
  // Blocking on a queued id takes it out of the queue and builds it.
  gfx::detail::resolve_job(job(26, 1, &log), PipelinePriority::Blocking);
  EXPECT_TRUE(built(26));
  EXPECT_EQ(stats().queued_pipelines.load(), 6u);
  gfx::pipelines_end_frame();  // over budget: nothing
  EXPECT_EQ(stats().queued_pipelines.load(), 6u);
  gfx::pipelines_begin_frame();
  gfx::pipelines_end_frame();  // five
  EXPECT_EQ(stats().queued_pipelines.load(), 1u);
  EXPECT_EQ(gfx::detail::queued_ids(true), std::vector<uint64_t>{25});
  gfx::pipelines_begin_frame();
  gfx::pipelines_end_frame();
  EXPECT_EQ(stats().queued_pipelines.load(), 0u);
  EXPECT_EQ(log.snapshot(),
            (std::vector<uint64_t>{10, 11, 12, 13, 30, 26, 20, 21, 22, 23, 24, 25}));
  EXPECT_EQ(stats().created_pipelines.load(), 4u + 1 + 1 + 6);
}

TEST_F(Resolution, ABlockingResolveReturnsWhenShutdownStarts) {
  start(true);
  Log log;
  Gate gate;
  gfx::detail::resolve_job(job(1, 1, &log, &gate), PipelinePriority::High);
  log.wait_for(1);
  std::thread blocked([] { gfx::detail::resolve_job(job(2, 1, nullptr), PipelinePriority::Blocking); });
  wait_until([] { return gfx::detail::blocking_waiters() == 1; });
  std::thread stopper([] { gfx::shutdown_pipelines(); });
  blocked.join();  // returns without its pipeline while job 1 is still being built
  EXPECT_FALSE(built(2));
  gate.release();
  stopper.join();
  EXPECT_EQ(stats().queued_pipelines.load(), 0u);
  EXPECT_EQ(gfx::detail::pipeline_map_size(), 0u);
}

}  // namespace
