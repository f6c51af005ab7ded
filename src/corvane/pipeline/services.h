#pragma once
// What the GX command stream asks of the pipeline side: the pipeline key filled from the
// decoded state, the shader information, bind groups and uniform blocks, the viewport and
// scissor setters with their scaling to the render target, and the decoded state's defaults.

#include <cstdint>

#include "corvane/gfx/services.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/shader_info.h"

namespace corvane::gx {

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

// Uniform blocks built, for tests.
struct PipelineRequests {
  uint32_t uniforms;
};
extern PipelineRequests g_pipeline_requests;

}  // namespace corvane::gx
