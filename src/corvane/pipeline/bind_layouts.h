#pragma once
// The GX texture bind-group layout (group 2) and its empty group, bound by every pass replay.
// For now the layout has no entries: texture bindings come with the pipeline builder.

#include "platform/webgpu.h"

namespace corvane::gx {

void create_bind_layouts();
void release_bind_layouts();
WGPUBindGroupLayout texture_bind_group_layout();
WGPUBindGroup empty_texture_bind_group();

}  // namespace corvane::gx
