#pragma once
// What the GX command stream asks of the pipeline side: the pipeline key filled from the
// decoded state, the shader information, bind groups and uniform blocks, the viewport and
// scissor setters with their scaling to the render target, and the decoded state's defaults.
// Until the pipeline builder exists these are small versions that record what they are asked.

#include <cstdint>

#include "corvane/gfx/services.h"
#include "corvane/gx/state.h"

namespace corvane::gx {

// Byte 2 bit 2 of the shader configuration: fog-range adjustment.
inline constexpr uint32_t kShaderConfigBytes = 8;

struct PipelineConfig {
  uint32_t version;
  uint32_t primitive;      // draw opcode & 0xF8
  uint32_t vertex_format;  // 0-7
  uint8_t shader_config[kShaderConfigBytes];
  float depth_bias_constant;
  float depth_bias_slope;
  uint32_t depth_bias_clamp;
  uint32_t cull_mode;
  uint32_t blend_mode;
  uint32_t depth_func;
};

inline bool fog_range_enabled(const PipelineConfig& config) {
  return (config.shader_config[2] >> 2) & 1;
}

struct ShaderInfo {
  uint32_t sampled_maps;   // bit n: texture map n is sampled
  uint32_t indirect_maps;  // bit n: texture map n is read by an indirect stage
  uint32_t uniform_size;
};

void populate_pipeline_config(PipelineConfig& config, uint32_t primitive, uint32_t vertex_format);
ShaderInfo build_shader_info(const PipelineConfig& config);
uint64_t build_texture_bind_group(const ShaderInfo& info);
gfx::Range build_uniform(const ShaderInfo& info);

void set_viewport(const Viewport& v);
void set_target_viewport(const Viewport& v);
void set_scissor(const Scissor& s);
void set_target_scissor(const Scissor& s);
Viewport scale_viewport_to_target(const Viewport& v);
Scissor scale_scissor_to_target(const Scissor& s);
gfx::Extent target_size();

void set_pending_scale_mode(int32_t mode);
void apply_pending_scale_mode();
extern uint32_t g_scale_mode;  // 2: logical coordinates used unscaled

// Zeroes the decoded state and sets its defaults (also done once at program start).
void reset_decoded_state();

// What the small versions above were asked, for tests.
struct PipelineRequests {
  uint32_t populate;
  uint32_t shader_info;
  uint32_t bind_groups;
  uint32_t uniforms;
  PipelineConfig last_config;
};
extern PipelineRequests g_pipeline_requests;

}  // namespace corvane::gx
