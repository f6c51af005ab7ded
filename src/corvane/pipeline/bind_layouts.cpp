#include "corvane/pipeline/bind_layouts.h"

#include "corvane/core/gpu.h"

namespace corvane::gx {

namespace {
WGPUBindGroupLayout g_layout = nullptr;
WGPUBindGroup g_empty = nullptr;
}  // namespace

void create_bind_layouts() {
  release_bind_layouts();
  g_layout = gpu::create_bind_group_layout(gpu::g_device, "GX texture bind group layout",
                                           nullptr, 0);
  WGPUBindGroupDescriptor d{};
  d.label = gpu::string_view("GX empty texture bind group");
  d.layout = g_layout;
  g_empty = wgpuDeviceCreateBindGroup(gpu::g_device, &d);
}

void release_bind_layouts() {
  if (g_empty != nullptr) wgpuBindGroupRelease(g_empty);
  if (g_layout != nullptr) wgpuBindGroupLayoutRelease(g_layout);
  g_empty = nullptr;
  g_layout = nullptr;
}

WGPUBindGroupLayout texture_bind_group_layout() { return g_layout; }
WGPUBindGroup empty_texture_bind_group() { return g_empty; }

}  // namespace corvane::gx
