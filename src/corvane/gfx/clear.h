#pragma once
// EFB clears drawn rather than loaded: a full-target triangle whose output is the blend
// constant, masked per channel, cut to the clear rectangle by the scissor, with depth written
// through a viewport whose depth range is the clear depth.

#include <cstdint>
#include <string>

#include "corvane/gfx/layout.h"
#include "corvane/gfx/records.h"
#include "platform/webgpu.h"

namespace corvane::gfx {

namespace clear {

inline constexpr uint32_t kPipelineConfigVersion = 5;

// The pipeline key, hashed and stored raw (8 bytes).
struct PipelineConfig {
  uint32_t version = kPipelineConfigVersion;
  bool color = false;  // write RGB
  bool alpha = false;  // write alpha
  bool depth = false;  // write depth and clear the extra texture targets
  uint8_t unused = 0;
};
static_assert(sizeof(PipelineConfig) == 8);

// The data of a clear Draw command.
struct Payload {
  uint64_t pipeline = 0;
  WGPUColor color{};
  float depth = 0.0f;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t unused = 0;
};
static_assert(sizeof(Payload) == 64);

std::string build_shader(const PipelineConfig& config, const RenderTargetLayout& layout);
WGPUColorWriteMask color_write_mask(bool color, bool alpha);
// A new pipeline (Dawn answers an error object, never null, when it fails).
WGPURenderPipeline create_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout);
// Draws nothing while the payload's pipeline is not built.
void draw(const Payload& payload, WGPURenderPassEncoder& pass, Extent size);

}  // namespace clear

void clear_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass& rp);
// Records a clear Draw into the current pass.
void push_clear(const clear::Payload& payload);
// The id of the clear pipeline for the current pass's layout.
uint64_t clear_pipeline_for_current_pass(const clear::PipelineConfig& config);

}  // namespace corvane::gfx
