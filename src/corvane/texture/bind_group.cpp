/*
 * Packs the eight texture bindings into one 16-entry bind group, filling unsampled or unresolved
 * maps with the empty pair, and clears the texture state in dependency order at shutdown.
 */
#include "corvane/texture/bind_group.h"

#include "corvane/core/gpu.h"
#include "corvane/gfx/caches.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/texture.h"

namespace corvane::gx {

uint64_t build_texture_bind_group(const ShaderInfo& info) {
  const uint32_t used = info.texMapsUsed | info.indTexMapsUsed;
  // Bits above the eight maps are masked off, and the loop below does not look at them either.
  if ((used & 0xFF) == 0 || texture_bind_group_layout() == nullptr) return 0;
  WGPUBindGroupEntry entries[16]{};
  for (uint32_t t = 0; t < 8; ++t) {
    WGPUBindGroupEntry& tex = entries[2 * t];
    WGPUBindGroupEntry& smp = entries[2 * t + 1];
    tex.binding = 2 * t;
    smp.binding = 2 * t + 1;
    tex.size = smp.size = WGPU_WHOLE_SIZE;
    const TextureBinding& b = texture_binding(t);
    // A sampled map can still have no texture, as when its slot failed to resolve.
    if (((used >> t) & 1) && b.texture && b.texture->view) {
      tex.textureView = b.texture->view.get();
      // The sampler cache keeps the sampler alive.
      smp.sampler = gfx::get_sampler(b.sampler_descriptor());
      wgpuSamplerRelease(smp.sampler);
    } else {
      tex.textureView = empty_texture_view();
      smp.sampler = empty_sampler();
    }
  }
  WGPUBindGroupDescriptor desc{};
  desc.label = gpu::string_view("GX Texture Bind Group");
  desc.layout = texture_bind_group_layout();
  desc.entryCount = 16;
  desc.entries = entries;
  return gfx::bind_group_ref(desc);
}

void release_texture_bind_state() {
  clear_texture_bindings();
  for (TextureSlot& t : g_decoded.textures) {
    t = {};
    // All ones means unset: with zero extents, geometry() then yields 0 x 0 and not a size decoded
    // from image0.
    t.image0 = t.format = 0xFFFFFFFF;
  }
  for (TlutRecord& t : g_decoded.tluts) t = {};
  reset_texture_caches();
}

}  // namespace corvane::gx
