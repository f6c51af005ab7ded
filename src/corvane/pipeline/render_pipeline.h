#pragma once
// A WebGPU render pipeline from a pipeline key, a pass layout and a variant, on the shared
// "GX Pipeline Layout".

#include <cstdint>
#include <string_view>

#include "corvane/gfx/layout.h"
#include "corvane/pipeline/config.h"
#include "platform/webgpu.h"

namespace corvane::gx {

struct PipelineVariant {
  uint8_t outputKind;  // 0 plain, 1 opaque alpha, 2 dual-source
  uint8_t colorWrite;
  uint8_t alphaWrite;
  uint8_t depthWrite;
};
static_assert(sizeof(PipelineVariant) == 4);

// Null when WebGPU fails. Takes over the caller's module reference.
WGPURenderPipeline create_render_pipeline(const PipelineConfig& config,
                                          const gfx::RenderTargetLayout& layout,
                                          PipelineVariant variant,
                                          const WGPUVertexBufferLayout* buffers,
                                          size_t buffer_count, WGPUShaderModule module,
                                          std::string_view label);

enum class BlendSide { Source, Destination };
WGPUCompareFunction to_wgpu_compare(uint32_t func);
WGPUBlendFactor to_wgpu_blend_factor(uint32_t factor, BlendSide side);
WGPUBlendState to_wgpu_blend_state(uint32_t mode, uint32_t src, uint32_t dst, uint32_t logic_op,
                                   uint32_t dst_alpha, bool dual_source);
WGPUColorWriteMask to_wgpu_write_mask(bool color, bool alpha);
WGPUPrimitiveState to_wgpu_primitive_state(uint32_t cull_mode);
DepthBias select_depth_bias(uint32_t cull_mode);
// The depth bias of the descriptor: the negated constant rounded away from zero.
int32_t wgpu_depth_bias(float constant);

}  // namespace corvane::gx
