#pragma once
// The per-draw texture bind group (group 2): map t's view at binding 2t and its sampler at
// 2t + 1, through the bind-group cache; the empty texture and sampler for maps not sampled.

#include <cstdint>

namespace corvane::gx {

struct ShaderInfo;

// The bind-group cache's key of the draw's group, or 0 when no map is sampled (the pass keeps
// the empty group).
uint64_t build_texture_bind_group(const ShaderInfo& info);

// The texture steps of the renderer's shutdown: the bindings' textures dropped, the decoded
// texture and palette slots reset, the texture caches reset.
void release_texture_bind_state();

}  // namespace corvane::gx
