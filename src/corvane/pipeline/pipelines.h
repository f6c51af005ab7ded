#pragma once
// GX pipelines by id: the recording side names a pipeline by its key and the pass layout;
// the render worker builds it from them the first time a draw binds it, and encodes the draw.

#include <cstdint>
#include <functional>

#include "corvane/gfx/layout.h"
#include "corvane/pipeline/config.h"
#include "platform/webgpu.h"

namespace corvane::gx {

// Remembers how to build the pipeline of an id (the first builder given wins).
uint64_t register_pipeline(uint64_t id, std::function<WGPURenderPipeline()> build);
// XXH3-64 of the key, seeded with the layout hash; remembers both for the worker.
uint64_t pipeline_id(const PipelineConfig& config, const gfx::RenderTargetLayout& layout);
// The pipeline of an id, built on first use; null for an unknown id or when WebGPU fails.
WGPURenderPipeline find_pipeline(uint64_t id);
// Forgets what the pass encoder has bound (a new pass replay, or after foreign code ran).
void reset_replay_state();
// Releases every pipeline and forgets every id.
void release_pipelines();
size_t pipeline_count();

}  // namespace corvane::gx
