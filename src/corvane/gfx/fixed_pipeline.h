#pragma once
// The one built-in GX pipeline used until pipelines are generated from the GX state: vertex
// format position xyz f32 + colour 0 RGBA8 (big-endian, read from the shared vertex buffer),
// position matrix 0 and the projection from the draw's uniform block, output = vertex colour,
// no depth test, no blending.

#include <cstdint>

#include "corvane/gfx/recorder.h"

namespace corvane::gfx::fixed {

inline constexpr uint64_t kPipelineId = 1;
inline constexpr uint32_t kVertexStride = 16;
// Offsets in the draw's uniform block.
inline constexpr uint32_t kProjectionOffset = 0;
inline constexpr uint32_t kPositionMatrixOffset = 96;

void initialize();
void shutdown();
// Whether a primitive (draw opcode & 0xF8) is a triangle kind and the decoded vertex
// descriptor and format are the one this pipeline reads.
bool accepts(uint32_t primitive, uint32_t vertex_format);
// The pipeline of an id for the pass being replayed (null for any other id).
WGPURenderPipeline find_pipeline(uint64_t id);
void set_replay_pass(const RenderPass& pass);
// Forgets what was bound on the pass encoder (a new pass, or after foreign code ran).
void reset_replay_state();
std::string shader_source();

}  // namespace corvane::gfx::fixed

namespace corvane::gx {
// Encodes one GX draw (worker).
void render_draw(const gfx::GxDrawData& data, WGPURenderPassEncoder pass, gfx::RenderPass& rp);
}  // namespace corvane::gx
