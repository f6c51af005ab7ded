#pragma once
// The GX texture bind-group layout (group 2: map t at binding 2t, its sampler at 2t + 1), its
// empty group bound by every pass replay, and "GX Pipeline Layout" shared by every generated
// GX pipeline: group 0 storage, group 1 the uniform block (and, in the uniform form, the
// immediate block as a second binding), group 2 textures.

#include "corvane/core/gpu_features.h"
#include "platform/webgpu.h"

namespace corvane::gx {

// On the layer's device, after the shared layouts exist; each object replaces an earlier one.
void create_bind_layouts();
void release_bind_layouts();
WGPUBindGroupLayout texture_bind_group_layout();
WGPUBindGroup empty_texture_bind_group();
// What the per-draw group puts at maps it does not sample.
WGPUTextureView empty_texture_view();
WGPUSampler empty_sampler();
WGPUPipelineLayout pipeline_layout();
// "GX Pipeline Layout" over the three groups: 64 immediate bytes in the immediate form, none
// in the uniform form. The descriptor points at groups.
WGPUPipelineLayoutDescriptor pipeline_layout_descriptor(gpu::ImmediateBlock block,
                                                        const WGPUBindGroupLayout (&groups)[3]);

}  // namespace corvane::gx
