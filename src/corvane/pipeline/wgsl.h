#pragma once
// The GX shader generator: one WGSL module (vs_main, fs_main) per shader configuration,
// output kind (0 plain, 1 opaque alpha, 2 dual-source) and normal-target location.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/core/gpu_features.h"
#include "corvane/gfx/layout.h"
#include "corvane/pipeline/config.h"
#include "platform/webgpu.h"

namespace corvane::gfx::gx {

using corvane::gx::ShaderConfig;

// Pure: the text depends only on the arguments. The two immediate forms differ only in the
// declaration of imm and, for immediate data, the enable line of its extension.
std::string build_shader_source(
    const ShaderConfig& config, uint8_t output_kind, int32_t normal_target,
    corvane::gpu::ImmediateBlock block = corvane::gpu::ImmediateBlock::Uniform);
// Index of the last colour attachment whose kind is the normal target, or -1.
int32_t normal_target_location(const RenderTargetLayout& layout);
// XXH3-64 of the output kind, seeded with that of the location, seeded with that of the
// configuration bytes.
uint64_t shader_id(const ShaderConfig& config, uint8_t output_kind, int32_t normal_target);
// The module labelled "GX Shader {id:x}" on the layer's device; the caller owns it.
WGPUShaderModule create_shader_module(const ShaderConfig& config,
                                      const RenderTargetLayout& layout, uint8_t output_kind);

// Attribute loaders shared by the vertex stage and the texture coordinates.
std::string attr_reference(const ShaderConfig& config, uint32_t attr);
std::string attr_load(const ShaderConfig& config, uint32_t attr, std::string_view index);
std::string attr_load_nbt_slice(const ShaderConfig& config, uint32_t slice,
                                std::string_view index);
std::string fetch_attr(uint32_t comp_type, uint32_t count, std::string_view buffer,
                       std::string_view address, uint32_t frac, bool little_endian);
std::string fetch_color_attr(uint32_t format, std::string_view buffer, std::string_view address,
                             bool little_endian);

}  // namespace corvane::gfx::gx
