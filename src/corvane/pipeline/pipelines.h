#pragma once
// Render pipelines by id. A draw names its pipeline by a 64-bit id computed from its key (a GX
// configuration or a clear key) and the pass's attachment layout; the pipeline is built inline,
// queued for the compile thread at one of three priorities, or waited for. Also the encoding of
// one recorded GX draw, which is where an id's main and alpha pipelines are used.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "corvane/gfx/clear.h"
#include "corvane/gfx/layout.h"
#include "corvane/gfx/webgpu_ref.h"
#include "corvane/pipeline/config.h"
#include "platform/webgpu.h"

namespace corvane::gfx {

enum class ShaderType : uint8_t { Clear = 0, GX = 1 };
enum class PipelinePriority : uint32_t { Low = 0, High = 1, Blocking = 2 };

// `alpha` is the prepass of a GX pipeline that needs one; a null `main` marks a failed build.
struct CompiledPipeline {
  RenderPipelineRef main;
  RenderPipelineRef alpha;
};
void release_compiled_pipeline(CompiledPipeline& pipeline);

struct PipelineJob {
  uint64_t id = 0;
  std::function<CompiledPipeline()> build;
};

// XXH3-64 of the key bytes seeded with the type (the pipeline cache's hash), and the id: XXH3-64
// of the layout hash seeded with that.
uint64_t pipeline_config_hash(ShaderType type, const void* key, size_t size);
uint64_t pipeline_id(uint64_t config_hash, const RenderTargetLayout& layout);

// Records the key's first use in the pipeline cache, then resolves it (Blocking when urgent).
uint64_t use_gx_pipeline(const corvane::gx::PipelineConfig& config, const RenderTargetLayout& layout,
                         bool urgent);
// The same with the record's pipeline_config_hash already taken.
uint64_t use_gx_pipeline(const corvane::gx::PipelineConfig& config, uint64_t config_hash,
                         const RenderTargetLayout& layout, bool urgent);
uint64_t use_clear_pipeline(const clear::PipelineConfig& config, const RenderTargetLayout& layout,
                            bool urgent);
uint64_t resolve_pipeline(ShaderType type, const corvane::gx::PipelineConfig& config,
                          const RenderTargetLayout& layout, PipelinePriority priority);
uint64_t resolve_pipeline(ShaderType type, const clear::PipelineConfig& config,
                          const RenderTargetLayout& layout, PipelinePriority priority);
// True when the id is built: `out` gets new references to its pipelines.
bool find_pipeline(uint64_t id, CompiledPipeline& out);
CompiledPipeline create_gx_pipeline(const corvane::gx::PipelineConfig& config,
                                    const RenderTargetLayout& layout);

void initialize_pipelines();
void shutdown_pipelines();
void pipelines_begin_frame();
void pipelines_end_frame();
void warm_up_pipelines();

// For the headless tool's exit line: cache rows loaded at start, pipelines built since, and
// those built for a key that was not among the rows loaded.
struct PipelineBuildCounts {
  uint64_t rows_loaded, built, built_uncached;
};
PipelineBuildCounts pipeline_build_counts();

namespace detail {
// Guards the pipeline map, the queues, the pending set and the cache's first-use map.
std::mutex& pipeline_mutex();
// The resolution steps for a job already made (tests drive them with jobs of their own).
uint64_t resolve_job(PipelineJob job, PipelinePriority priority);
// Set before initialize_pipelines: no compile thread, as on a WebGPU backend.
void set_no_compile_thread(bool no_thread);
// Blocking resolvers waiting for their pipeline now.
int blocking_waiters();
// Times a resolve woke the compile thread.
uint64_t compile_wakeups();
bool compile_thread_running();
// Called before every build with its id, on the building thread (tests order builds).
void set_build_observer(std::function<void(uint64_t id)> observer);
// Replaces GX shader module creation (tests make modules WebGPU refuses).
using ShaderHook = std::function<WGPUShaderModule(const corvane::gx::PipelineConfig&,
                                                  const RenderTargetLayout&, uint8_t output_kind)>;
extern ShaderHook g_shader_hook;
// Builds GX pipelines as if the device had no dual-source blending.
inline bool g_no_dual_source = false;
// Every draw's pipeline resolved as urgent (tools that read the picture of an early frame).
inline std::atomic<bool> g_all_urgent{false};
// Ids waiting in the high and the low queue, front first.
std::vector<uint64_t> queued_ids(bool high);
size_t pipeline_map_size();
}  // namespace detail

}  // namespace corvane::gfx

namespace corvane::gx {
// Forgets the texture group bound on the pass (a new pass replay binds the empty one).
void reset_replay_state();
}  // namespace corvane::gx
