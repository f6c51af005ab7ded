/*
 * Turns pipeline keys into compiled GPU pipelines and encodes GX draws with them. A key's hash and
 * a render target layout's hash combine into an id; resolving it either finds the id in a map,
 * builds the pipeline on the spot, or queues a job. A compile thread empties the queues; without
 * one, callers and the end of the frame do the building under a per-frame budget. Draws carry only
 * the id and are skipped while no pipeline is stored for it. One mutex guards the map, both queues
 * and the pending set.
 */
#include "corvane/pipeline/pipelines.h"

#include <xxhash.h>
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "corvane/core/dawn_cache.h"
#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/core/thread.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/config_hash.h"
#include "corvane/pipeline/pipeline_cache.h"
#include "corvane/pipeline/render_pipeline.h"
// Last: its namespace corvane::gfx::gx would hide corvane::gx from the gfx headers.
#include "corvane/pipeline/wgsl.h"

namespace corvane::gfx {

namespace {

// Pipelines built per frame when there is no compile thread. It is checked before a job, not
// after: with 4 built, a job that makes two still runs and the count ends at 6. Blocking requests
// ignore the limit but are added to the count.
constexpr uint64_t kFrameBudget = 5;

// An id is in `pending` from the moment it is queued until its result is inserted. While the
// compile thread builds it, it is in `pending` but in neither queue, so a repeated request does
// not queue it again.
struct State {
  absl::flat_hash_map<uint64_t, CompiledPipeline> map;
  std::deque<PipelineJob> high, low;
  absl::flat_hash_set<uint64_t> pending;
  std::condition_variable work, ready;
  // Changed only before the thread starts and after it is joined, so the thread can read it
  // without the mutex.
  bool compile_thread_present = false;
  std::thread thread;
  std::atomic<bool> stop_requested{false};
  uint64_t compiled_this_frame = 0;
  std::atomic<bool> prune_after_drain{false};
  bool warmed = false;
  uint64_t warmed_layout_hash = 0;
  bool no_thread = false;
  std::function<void(uint64_t)> observer;
  std::atomic<uint64_t> built{0}, built_uncached{0};
  uint64_t rows_loaded = 0;
  std::atomic<int> waiters{0};
  std::atomic<uint64_t> wakeups{0};  // compile thread wake-ups asked by resolves
};
// Never destroyed: the compile thread may outlive static destruction at exit.
State& g = *new State;

FrameStatistics& stats() { return *frame_stats(); }

// 0 for a failed build, 1 for a main pipeline alone, 2 with an alpha prepass.
uint32_t pipeline_count(const CompiledPipeline& p) {
  return static_cast<uint32_t>(bool(p.main)) + static_cast<uint32_t>(bool(p.alpha));
}

// Under the mutex: the result enters the map (a second result for an id is dropped).
void insert(uint64_t id, CompiledPipeline result) {
  // An empty result is stored as well. A failed build is therefore not tried again: resolving
  // finds the id known, while find_pipeline returns false and the draw is skipped.
  g.map.try_emplace(id, std::move(result));
  g.pending.erase(id);
}

// Called with the mutex released and the result already in the map, so a waiter that wakes finds
// it.
void completion(bool from_queue, uint32_t n) {
  stats().created_pipelines.fetch_add(n);
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last queued
  // job. The exchange lets only one such drain do the pruning.
  if (from_queue && stats().queued_pipelines.fetch_sub(1) == 1 &&
      g.prune_after_drain.exchange(false))
    gpu::cache::prune_unused();
  // Waiters share one condition but wait for different ids, so all of them must recheck.
  g.ready.notify_all();
}

// The mutex is held when build_inline calls this and free when compile_worker does. Neither the
// observer nor a job's function may take it, or the inline path would deadlock.
CompiledPipeline build(PipelineJob& job) {
  if (g.observer) g.observer(job.id);
  return job.build ? job.build() : CompiledPipeline{};
}

// Under the mutex, without a compile thread.
void build_inline(std::unique_lock<std::mutex>& lock, PipelineJob& job, bool from_queue) {
  // Holding the mutex through the build keeps other threads from starting the same id, which is
  // why a job built directly needs no entry in `pending`.
  CompiledPipeline result = build(job);
  const uint32_t n = pipeline_count(result);
  insert(job.id, std::move(result));
  // A failed build costs one unit too, so a run of failures still uses up the frame's budget.
  g.compiled_this_frame += std::max<uint32_t>(1, n);
  lock.unlock();
  completion(from_queue, n);
}

// Takes the job of `id` out of `queue`; false when it is not there.
bool take(std::deque<PipelineJob>& queue, uint64_t id, PipelineJob& out) {
  const auto it = std::find_if(queue.begin(), queue.end(),
                               [id](const PipelineJob& j) { return j.id == id; });
  if (it == queue.end()) return false;
  out = std::move(*it);
  queue.erase(it);
  return true;
}

// Also returns when a stop is requested, so the id may still be missing from the map afterwards.
void wait_built(uint64_t id) {
  std::unique_lock lock(detail::pipeline_mutex());
  ++g.waiters;
  g.ready.wait(lock, [id] { return g.map.contains(id) || g.stop_requested.load(); });
  --g.waiters;
}

// The compile loop: the thread's body, or the frame-end drain without a thread.
void compile_worker() {
  const bool threaded = g.compile_thread_present;
  bool more = false;
  for (;;) {
    std::unique_lock lock(detail::pipeline_mutex());
    // Tested before each job, so the drain leaves the remaining jobs queued for a later frame.
    if (!threaded && g.compiled_this_frame > kFrameBudget - 1) return;
    if (threaded) {
      // After a job that left others queued, the thread goes straight on to the next without
      // waiting.
      if (!more)
        g.work.wait(lock, [] {
          return !g.high.empty() || !g.low.empty() || g.stop_requested.load();
        });
    } else if (g.high.empty() && g.low.empty()) {
      return;
    }
    // Tested before the queues, so a stop abandons the queued jobs instead of finishing them.
    if (g.stop_requested.load()) return;
    // `more` was read under an earlier hold of the mutex and may be out of date, so the queues are
    // checked again before front() is used.
    if (g.high.empty() && g.low.empty()) {
      more = false;
      continue;
    }
    // Chosen anew for every job: a high job arriving during warm-up waits for the build in
    // progress, not for the whole low queue.
    std::deque<PipelineJob>& queue = g.high.empty() ? g.low : g.high;
    PipelineJob job = std::move(queue.front());
    queue.pop_front();
    // Compiling without the mutex lets draws look up pipelines and callers queue more work
    // meanwhile.
    lock.unlock();
    CompiledPipeline result = build(job);
    const uint32_t n = pipeline_count(result);
    lock.lock();
    insert(job.id, std::move(result));
    more = !g.high.empty() || !g.low.empty();
    if (!threaded) g.compiled_this_frame += std::max<uint32_t>(1, n);
    lock.unlock();
    completion(true, n);
  }
}

// Runs `create` inside error scopes on this thread; an error gives null.
template <typename T, typename F>
T checked(F&& create, void (*release)(T)) {
  const WGPUDevice device = gpu::g_device;
  // Each push here needs its pop below; a scope left on the stack would catch the errors of later,
  // unrelated calls.
  for (WGPUErrorFilter f : {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory,
                            WGPUErrorFilter_Internal})
    wgpuDevicePushErrorScope(device, f);
  T object = create();
  bool failed = false;
  for (int i = 0; i < 3; ++i) {
    struct Scope {
      bool done = false;
      bool failed = false;
    } scope;
    WGPUPopErrorScopeCallbackInfo cb{};
    // In this mode the callback runs inside wgpuInstanceWaitAny, so pointing it at the local
    // `scope` is valid for as long as it is needed.
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView, void* u1,
                     void*) {
      auto* s = static_cast<Scope*>(u1);
      s->done = true;
      s->failed = status != WGPUPopErrorScopeStatus_Success || type != WGPUErrorType_NoError;
    };
    cb.userdata1 = &scope;
    WGPUFutureWaitInfo wait{wgpuDevicePopErrorScope(device, cb), 0};
    wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, UINT64_MAX);
    // A callback that never ran counts as an error. The loop goes on after a failure so that all
    // three scopes are popped.
    failed = failed || !scope.done || scope.failed;
  }
  if (failed && object != nullptr) {
    release(object);
    return nullptr;
  }
  return object;
}

// Gives an empty reference if either the shader module or the pipeline fails. The hook, when set,
// supplies the module in place of the generator.
RenderPipelineRef build_gx_variant(uint64_t id, const corvane::gx::PipelineConfig& config,
                                   const RenderTargetLayout& layout, corvane::gx::PipelineVariant variant,
                                   const char* word) {
  WGPUShaderModule module = checked<WGPUShaderModule>(
      [&] {
        return detail::g_shader_hook
                   ? detail::g_shader_hook(config, layout, variant.outputKind)
                   : gfx::gx::create_shader_module(config.shaderConfig, layout, variant.outputKind);
      },
      wgpuShaderModuleRelease);
  if (module == nullptr) return {};
  const std::string label = fmt::format("GX Pipeline {:x} {}", id, word);
  return RenderPipelineRef::adopt(checked<WGPURenderPipeline>(
      [&] {
        return corvane::gx::create_render_pipeline(config, layout, variant, nullptr, 0, module, label);
      },
      wgpuRenderPipelineRelease));
}

template <typename Key>
uint64_t resolve_hashed(ShaderType type, uint64_t hash, const Key& key,
                        const RenderTargetLayout& layout, PipelinePriority priority) {
  const uint64_t id = pipeline_id(hash, layout);
  {
    // A known id (every draw after the first) needs no job and no copy of the key.
    std::lock_guard lock(detail::pipeline_mutex());
    if (g.map.contains(id)) return id;
  }
  PipelineJob job;
  job.id = id;
  // Key and layout are captured by value, because the job may run long after the caller's objects
  // are gone.
  job.build = [type, key, layout, hash] {
    if (gpu::g_device == nullptr) return CompiledPipeline{};  // recorded without a device
    g.built.fetch_add(1);
    // Looked up by key hash, not by pipeline id: a key loaded at start and built for two layouts
    // adds 2 to `built` and 0 to `built_uncached`.
    if (!pipeline_cache::loaded_at_start(hash)) g.built_uncached.fetch_add(1);
    CompiledPipeline out;
    if constexpr (std::is_same_v<Key, corvane::gx::PipelineConfig>) {
      out = create_gx_pipeline(key, layout);
    } else {
      out.main = RenderPipelineRef::adopt(checked<WGPURenderPipeline>(
          [&] { return clear::create_pipeline(key, layout); }, wgpuRenderPipelineRelease));
    }
    (void)type;
    return out;
  };
  return detail::resolve_job(std::move(job), priority);
}

template <typename Key>
uint64_t resolve_key(ShaderType type, const Key& key, const RenderTargetLayout& layout,
                     PipelinePriority priority) {
  return resolve_hashed(type, pipeline_config_hash(type, &key, sizeof key), key, layout, priority);
}

// One notification is enough, as only the compile thread waits on `work`. Without that thread it
// has no effect.
void wake_compile_thread() {
  g.wakeups.fetch_add(1, std::memory_order_relaxed);
  g.work.notify_one();
}

}  // namespace

namespace detail {

std::mutex& pipeline_mutex() {
  static std::mutex& m = *new std::mutex;  // outlives the compile thread at exit
  return m;
}

ShaderHook g_shader_hook;

// Returns the id in every case; only a Blocking request waits until the build has ended. An id
// that is new is built here or queued, and one already pending may be moved up. For example,
// without a thread and with 5 built this frame, a High request is only queued, and the drain at
// the end of the frame leaves it for a later one.
uint64_t resolve_job(PipelineJob job, PipelinePriority priority) {
  const uint64_t id = job.id;
  const bool blocking = priority == PipelinePriority::Blocking;
  std::unique_lock lock(pipeline_mutex());
  if (g.map.contains(id)) return id;
  if (!g.pending.contains(id)) {
    if (!g.compile_thread_present && (blocking || g.compiled_this_frame < kFrameBudget)) {
      build_inline(lock, job, false);
      return id;
    }
    switch (priority) {
      // Reached only with a compile thread, since without one a blocking request was built above.
      // It goes ahead of all waiting jobs.
      case PipelinePriority::Blocking: g.high.push_front(std::move(job)); break;
      case PipelinePriority::High: g.high.push_back(std::move(job)); break;
      case PipelinePriority::Low: g.low.push_back(std::move(job)); break;
    }
    g.pending.insert(id);
    // Counted before the mutex is released: the thread may finish the job right after, and its
    // subtraction must find it counted.
    stats().queued_pipelines.fetch_add(1);
    lock.unlock();
    wake_compile_thread();
    if (!blocking) return id;
  } else if (!g.compile_thread_present && blocking) {
    PipelineJob queued;
    // No thread will pick the job up, so the caller takes it out of its queue and builds it. It
    // was counted as queued, hence `true` below.
    if (take(g.high, id, queued) || take(g.low, id, queued)) {
      build_inline(lock, queued, true);
      return id;
    }
    lock.unlock();
  } else {
    if (priority == PipelinePriority::Low) return id;
    PipelineJob queued;
    // Only a job in the low queue moves. One already in the high queue keeps its place, and one
    // being built is in neither.
    if (take(g.low, id, queued)) {
      if (blocking) g.high.push_front(std::move(queued));
      else g.high.push_back(std::move(queued));
    }
    lock.unlock();
    wake_compile_thread();
    if (!blocking) return id;
  }
  // Only Blocking requests get here.
  wait_built(id);
  return id;
}

// Read by initialize_pipelines, so it has to be set before that call.
void set_no_compile_thread(bool no_thread) { g.no_thread = no_thread; }
int blocking_waiters() { return g.waiters.load(); }
uint64_t compile_wakeups() { return g.wakeups.load(); }
bool compile_thread_running() { return g.compile_thread_present; }
void set_build_observer(std::function<void(uint64_t)> observer) {
  g.observer = std::move(observer);
}

std::vector<uint64_t> queued_ids(bool high) {
  std::lock_guard lock(pipeline_mutex());
  std::vector<uint64_t> ids;
  for (const PipelineJob& j : high ? g.high : g.low) ids.push_back(j.id);
  return ids;
}

size_t pipeline_map_size() {
  std::lock_guard lock(pipeline_mutex());
  return g.map.size();
}

}  // namespace detail

void release_compiled_pipeline(CompiledPipeline& pipeline) {
  pipeline.alpha.reset();
  pipeline.main.reset();
}

// GX keys are hashed with the enum value as seed. This keeps it equal to kGxConfigSeed, so that a
// hash made with that constant over the same bytes names the same pipeline.
static_assert(static_cast<uint64_t>(ShaderType::GX) == corvane::gx::kGxConfigSeed);

// Hashes the raw bytes, padding included, so keys must match byte for byte to share a pipeline.
// The type as seed separates keys of different types with equal bytes.
uint64_t pipeline_config_hash(ShaderType type, const void* key, size_t size) {
  return XXH3_64bits_withSeed(key, size, static_cast<uint64_t>(type));
}

// Reads only layout.hash, so the hash must be brought up to date after any change to the layout's
// fields.
uint64_t pipeline_id(uint64_t config_hash, const RenderTargetLayout& layout) {
  return XXH3_64bits_withSeed(&layout.hash, sizeof layout.hash, config_hash);
}

uint64_t use_gx_pipeline(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout,
                         bool urgent) {
  return use_gx_pipeline(config, pipeline_config_hash(ShaderType::GX, &config, sizeof config),
                         layout, urgent);
}

// `hash` must be what pipeline_config_hash gives for `config`, as the id is derived from it
// unchecked. The use is recorded before resolving, even when the pipeline exists already.
uint64_t use_gx_pipeline(const corvane::gx::PipelineConfig& config, uint64_t hash,
                         const RenderTargetLayout& layout, bool urgent) {
  pipeline_cache::record_gx(config, hash, current_frame(), true);
  urgent = urgent || detail::g_all_urgent.load(std::memory_order_relaxed);
  return resolve_hashed(ShaderType::GX, hash, config, layout,
                        urgent ? PipelinePriority::Blocking : PipelinePriority::High);
}

uint64_t use_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                            bool urgent) {
  pipeline_cache::record_clear(config, current_frame(), true);
  urgent = urgent || detail::g_all_urgent.load(std::memory_order_relaxed);
  return resolve_pipeline(ShaderType::Clear, config, layout,
                          urgent ? PipelinePriority::Blocking : PipelinePriority::High);
}

uint64_t resolve_pipeline(ShaderType type, const corvane::gx::PipelineConfig& config,
                          const RenderTargetLayout& layout, PipelinePriority priority) {
  return resolve_key(type, config, layout, priority);
}

uint64_t resolve_pipeline(ShaderType type, const clear::PipelineConfig& config,
                          const RenderTargetLayout& layout, PipelinePriority priority) {
  return resolve_key(type, config, layout, priority);
}

// Hands out references of its own, so the caller can go on using the pipelines after the mutex is
// released. False covers both an unknown id and a failed build.
bool find_pipeline(uint64_t id, CompiledPipeline& out) {
  std::lock_guard lock(detail::pipeline_mutex());
  const auto it = g.map.find(id);
  if (it == g.map.end() || !it->second.main) return false;
  out.main = RenderPipelineRef::retain(it->second.main.get());
  out.alpha = RenderPipelineRef::retain(it->second.alpha.get());
  return true;
}

CompiledPipeline create_gx_pipeline(const corvane::gx::PipelineConfig& config,
                                    const RenderTargetLayout& layout) {
  // Needed here only for the pipeline labels.
  const uint64_t id =
      pipeline_id(pipeline_config_hash(ShaderType::GX, &config, sizeof config), layout);
  corvane::gx::PipelineVariant main{0, config.colorUpdate, config.alphaUpdate, config.depthUpdate};
  // Picks how a constant destination alpha is written. With dstAlpha 128, blendMode 1 and
  // blendSrcFactor 4, blending needs the source alpha: one colour target with dual source blending
  // gives outputKind 2, otherwise a prepass is added. With factors other than 4 and 5, a single
  // pass with outputKind 1 is enough.
  const bool constant_alpha =
      config.alphaUpdate == 1 && config.dstAlpha != 0xFFFFFFFFu && config.dstAlpha != 0;
  bool prepass = false;
  if (constant_alpha) {
    const auto reads_alpha = [](uint32_t f) { return f == 4 || f == 5; };
    if (config.colorUpdate == 0 || config.blendMode != 1 ||
        !(reads_alpha(config.blendSrcFactor) || reads_alpha(config.blendDstFactor))) {
      main.outputKind = 1;
    } else if (gpu::g_has_dual_source_blending && !detail::g_no_dual_source &&
               layout.color_count == 1) {
      main.outputKind = 2;
    } else {
      prepass = true;
    }
  }
  CompiledPipeline out;
  if (prepass) {
    out.alpha = build_gx_variant(id, config, layout, {1, 0, config.alphaUpdate, 0}, "alpha");
    if (!out.alpha) return {};
    // The prepass has written the alpha, and the main pass must not overwrite it.
    main.alphaWrite = 0;
  }
  out.main = build_gx_variant(id, config, layout, main, "main");
  // Drops a finished prepass too, so a stored result is either complete or empty.
  if (!out.main) return {};
  return out;
}

void initialize_pipelines() {
  pipeline_cache::reset();
  g.stop_requested.store(false);
  g.prune_after_drain.store(false);
  g.built.store(0);
  g.built_uncached.store(0);
  // Settled before the thread starts, because compile_worker reads it once on entry to choose
  // between waiting and draining.
  g.compile_thread_present = !(g.no_thread || gpu::g_backend_type == WGPUBackendType_WebGPU);
  if (g.compile_thread_present)
    g.thread = std::thread([] {
      set_current_thread_name("Corvane pipeline compiler");
      compile_worker();
    });
  g.rows_loaded = pipeline_cache::load_all();
  warm_up_pipelines();
  // Set after warm-up has queued the loaded keys, so pruning waits for a drain of the queue. With
  // no rows loaded there is no pruning.
  if (g.rows_loaded != 0 && pipeline_cache::enabled()) g.prune_after_drain.store(true);
  if (pipeline_cache::enabled()) pipeline_cache::start_writer();
}

void shutdown_pipelines() {
  if (g.compile_thread_present) {
    {
      // Setting the flag under the mutex keeps the thread from missing it between testing its
      // condition and going to sleep.
      std::lock_guard lock(detail::pipeline_mutex());
      g.stop_requested.store(true);
    }
    g.work.notify_all();
    g.ready.notify_all();
    if (g.thread.joinable()) g.thread.join();
  }
  g.compile_thread_present = false;
  // The writer has to end before the database closes, since it writes out its queued rows first.
  pipeline_cache::stop_writer();
  pipeline_cache::close();
  pipeline_cache::reset();
  std::lock_guard lock(detail::pipeline_mutex());
  g.compiled_this_frame = 0;
  g.prune_after_drain.store(false);
  g.map.clear();
  pipeline_cache::clear_first_use();
  g.warmed = false;
  g.high.clear();
  g.low.clear();
  // Cleared together with the queues: an id left here without a job would never be built after a
  // restart.
  g.pending.clear();
  stats().queued_pipelines.store(0);
  stats().created_pipelines.store(0);
}

void pipelines_begin_frame() {
  if (!g.compile_thread_present) {
    std::lock_guard lock(detail::pipeline_mutex());
    g.compiled_this_frame = 0;
  }
  // Ids depend on the layout, so a changed EFB layout needs the known keys resolved again.
  if (!g.warmed || efb_render_target_layout().hash != g.warmed_layout_hash) warm_up_pipelines();
}

void pipelines_end_frame() {
  if (!g.compile_thread_present) compile_worker();
}

// Queues every recorded key at low priority, earliest first use first, for the EFB layout and for
// a variant with one colour target and one sample. 100 keys give up to 200 requests, or 100 if the
// EFB layout has that form already. Without a compile thread, the first ones are built right here
// until the budget is used up.
void warm_up_pipelines() {
  const RenderTargetLayout e = efb_render_target_layout();
  RenderTargetLayout e1 = e;
  e1.color_count = 1;
  e1.sample_count = 1;
  // The copied hash still belongs to `e`; left as it was, both layouts would give the same ids.
  e1.hash = e1.compute_hash();
  g.warmed_layout_hash = e.hash;
  g.warmed = true;
  std::vector<pipeline_cache::Entry> entries = pipeline_cache::copy_first_use();
  std::sort(entries.begin(), entries.end(),
            [](const pipeline_cache::Entry& a, const pipeline_cache::Entry& b) {
              return a.frame < b.frame;
            });
  for (const pipeline_cache::Entry& entry : entries) {
    for (const RenderTargetLayout* l : {&e, static_cast<const RenderTargetLayout*>(&e1)}) {
      if (l == &e1 && e1.hash == e.hash) break;
      if (entry.type == ShaderType::GX)
        resolve_pipeline(ShaderType::GX, entry.gx, *l, PipelinePriority::Low);
      else
        resolve_pipeline(ShaderType::Clear, entry.clear, *l, PipelinePriority::Low);
    }
  }
}

PipelineBuildCounts pipeline_build_counts() {
  return {g.rows_loaded, g.built.load(), g.built_uncached.load()};
}

}  // namespace corvane::gfx

namespace corvane::gx {

namespace {
// The texture group the pass encoder has bound (worker only; reset for every pass replay,
// which starts with the empty group).
uint64_t g_bound_texture_group = 0;
}  // namespace

void reset_replay_state() { g_bound_texture_group = 0; }

// Encodes one GX draw (worker): the immediate block (immediate data at offset 0, or group 1's
// second dynamic offset), the uniform block by group 1's first, the texture group, the blend
// constant, then the alpha prepass and the main pass.
void render_draw(const gfx::GxDrawData& data, WGPURenderPassEncoder pass) {
  const DrawPayload& d = data.draw;
  gfx::CompiledPipeline pipeline;
  if (!gfx::find_pipeline(d.pipeline, pipeline)) return;
  const gfx::SharedResources& r = *gfx::shared_resources();
  // The order matters: the first offset is the uniform block's, and the immediate path passes a
  // count of 1 to use that one alone.
  const uint32_t offsets[2] = {d.uniform_offset, data.immediates_offset};
  if (gpu::g_immediate_block == gpu::ImmediateBlock::Immediate) {
    static_assert(sizeof d.immediates == gpu::kImmediateBlockSize);
    wgpuRenderPassEncoderSetImmediateData(pass, 0, d.immediates, sizeof d.immediates);
    wgpuRenderPassEncoderSetBindGroup(pass, 1, r.uniform_bind_group, 1, offsets);
  } else {
    wgpuRenderPassEncoderSetBindGroup(pass, 1, r.uniform_bind_group, 2, offsets);
  }
  // After a reset the remembered id is 0, so draws without textures rely on the empty group
  // already bound. An id whose group is not found gets the empty group and is remembered as well,
  // so following draws with that id do not look it up again.
  if (g_bound_texture_group != d.bind_group) {
    g_bound_texture_group = d.bind_group;
    WGPUBindGroup group = d.bind_group != 0 ? gfx::find_bind_group(d.bind_group) : nullptr;
    wgpuRenderPassEncoderSetBindGroup(pass, 2, group ? group : empty_texture_bind_group(), 0,
                                      nullptr);
    // The lookup's reference is given back here; the pass encoder keeps its own.
    if (group) wgpuBindGroupRelease(group);
  }
  if (d.index_count != 0)
    wgpuRenderPassEncoderSetIndexBuffer(pass, r.index_buffer, WGPUIndexFormat_Uint16,
                                        d.index_offset, d.index_length);
  // A negative value leaves the blend constant as it is. Otherwise 0 to 255 maps to 0.0 to 1.0, so
  // 51 gives 0.2.
  if (d.dst_alpha >= 0) {
    const WGPUColor constant{0.0, 0.0, 0.0, static_cast<double>(static_cast<float>(d.dst_alpha) / 255.0f)};
    wgpuRenderPassEncoderSetBlendConstant(pass, &constant);
  }
  // The prepass has to come first, as the main pass then leaves the alpha it wrote alone. Without
  // a prepass the empty reference is skipped.
  for (const gfx::RenderPipelineRef* p : {&pipeline.alpha, &pipeline.main}) {
    if (!*p) continue;
    gfx::apply_pipeline(p->get(), pass);
    if (d.index_count != 0)
      wgpuRenderPassEncoderDrawIndexed(pass, d.index_count, d.instance_count, 0, 0, 0);
    else
      wgpuRenderPassEncoderDraw(pass, d.vertex_count, d.instance_count, 0, 0);
  }
}

}  // namespace corvane::gx

namespace corvane::gfx {

void gx_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass&) {
  ::corvane::gx::render_draw(*static_cast<const GxDrawData*>(data), pass);
}

}  // namespace corvane::gfx
