/*
 * Creates, holds and releases the texture bind-group layout, the placeholder texture and sampler
 * with their bind group, and the pipeline layout. create_bind_layouts first drops what an earlier
 * call made, then builds in dependency order: the layout, the placeholders, the group that uses
 * both, and the pipeline layout that joins this layout with two from the shared resources. The
 * getters read the one set of handles and return null before creation and after release.
 */
#include "corvane/pipeline/bind_layouts.h"

#include "corvane/core/gpu.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/frame.h"
#include "corvane/texture/bind_group.h"

namespace corvane::gx {

namespace {

struct Objects {
  WGPUBindGroupLayout layout = nullptr;
  WGPUSampler sampler = nullptr;
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  WGPUBindGroup empty = nullptr;
  WGPUPipelineLayout pipeline_layout = nullptr;
};
Objects g;

}  // namespace

void create_bind_layouts() {
  // Makes a second call a replacement; assigning over the old handles would leak them.
  release_bind_layouts();
  const WGPUDevice device = gpu::g_device;
  gpu::LayoutEntry entries[16]{};
  // Map and sampler alternate, so map 3 takes bindings 6 and 7. The bind group below has to use
  // the same numbering, or its creation fails validation.
  for (uint32_t t = 0; t < 8; ++t) {
    gpu::LayoutEntry& tex = entries[2 * t];
    tex.binding = 2 * t;
    tex.visibility = WGPUShaderStage_Fragment;
    tex.texture.sampleType = WGPUTextureSampleType_Float;
    tex.texture.viewDimension = WGPUTextureViewDimension_2D;
    gpu::LayoutEntry& samp = entries[2 * t + 1];
    samp.binding = 2 * t + 1;
    samp.visibility = WGPUShaderStage_Fragment;
    samp.sampler.type = WGPUSamplerBindingType_Filtering;
  }
  g.layout = gpu::create_bind_group_layout(device, "GX Texture Bind Group Layout", entries, 16);

  WGPUSamplerDescriptor sd{};
  sd.label = gpu::string_view("Empty sampler");
  sd.lodMinClamp = 0.0f;
  sd.lodMaxClamp = 32.0f;
  sd.maxAnisotropy = 1;
  g.sampler = gfx::get_sampler(sd);
  WGPUTextureDescriptor td{};
  td.label = gpu::string_view("Empty texture");
  td.usage = WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {1, 1, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  g.texture = wgpuDeviceCreateTexture(device, &td);
  // A null descriptor asks for the default view, which covers the whole texture.
  g.view = wgpuTextureCreateView(g.texture, nullptr);
  WGPUBindGroupEntry group[16]{};
  // The one view and the one sampler fill all eight pairs, since the layout needs an entry at each
  // binding even for maps that are not sampled.
  for (uint32_t t = 0; t < 8; ++t) {
    group[2 * t].binding = 2 * t;
    group[2 * t].textureView = g.view;
    group[2 * t].size = WGPU_WHOLE_SIZE;
    group[2 * t + 1].binding = 2 * t + 1;
    group[2 * t + 1].sampler = g.sampler;
    group[2 * t + 1].size = WGPU_WHOLE_SIZE;
  }
  WGPUBindGroupDescriptor bd{};
  bd.label = gpu::string_view("GX Empty Texture Bind Group");
  bd.layout = g.layout;
  bd.entryCount = 16;
  bd.entries = group;
  g.empty = wgpuDeviceCreateBindGroup(device, &bd);

  const gfx::SharedResources& r = *gfx::shared_resources();
  const WGPUBindGroupLayout groups[3] = {r.static_bind_group_layout, r.uniform_bind_group_layout,
                                         g.layout};
  // The descriptor stores the address of groups, so the array has to outlive the creation call.
  const WGPUPipelineLayoutDescriptor ld = pipeline_layout_descriptor(gpu::g_immediate_block, groups);
  g.pipeline_layout = wgpuDeviceCreatePipelineLayout(device, &ld);
}

WGPUPipelineLayoutDescriptor pipeline_layout_descriptor(gpu::ImmediateBlock block,
                                                        const WGPUBindGroupLayout (&groups)[3]) {
  WGPUPipelineLayoutDescriptor ld{};
  ld.label = gpu::string_view("GX Pipeline Layout");
  ld.bindGroupLayoutCount = 3;
  ld.bindGroupLayouts = groups;
  ld.immediateDataRangeByteSize =
      block == gpu::ImmediateBlock::Immediate ? gpu::kImmediateBlockSize : 0;
  return ld;
}

void release_bind_layouts() {
  // The texture bind state is dropped while the layout and the empty group are still held.
  release_texture_bind_state();
  if (g.pipeline_layout) wgpuPipelineLayoutRelease(g.pipeline_layout);
  if (g.empty) wgpuBindGroupRelease(g.empty);
  if (g.view) wgpuTextureViewRelease(g.view);
  if (g.texture) wgpuTextureRelease(g.texture);
  if (g.sampler) wgpuSamplerRelease(g.sampler);
  if (g.layout) wgpuBindGroupLayoutRelease(g.layout);
  // Clearing the handles makes a repeated release do nothing to them.
  g = {};
}

// These getters add no reference: callers must not release the handle, and it goes stale at the
// next create or release unless they hold a reference of their own.
WGPUBindGroupLayout texture_bind_group_layout() { return g.layout; }
WGPUBindGroup empty_texture_bind_group() { return g.empty; }
WGPUTextureView empty_texture_view() { return g.view; }
WGPUSampler empty_sampler() { return g.sampler; }
WGPUPipelineLayout pipeline_layout() { return g.pipeline_layout; }

}  // namespace corvane::gx
