#pragma once
// A Dear ImGui renderer on this WebGPU revision: one pipeline (ImDrawVert layout, 16-bit
// indices, alpha blending), the font atlas as a texture, per-texture bind groups, vertex and
// index buffers that grow as needed. Texture ids are WGPUTextureView handles.

#include "platform/webgpu.h"

struct ImDrawData;

namespace corvane::imgui::wgpu {

bool init(WGPUDevice device, int frames_in_flight, WGPUTextureFormat render_target_format,
          WGPUTextureFormat depth_format, const WGPUMultisampleState& multisample);
void shutdown();
void new_frame();
// Rebuilds the pipeline and the font texture (after the render worker has gone idle).
bool create_device_objects();
void invalidate_device_objects();
// On the render worker: draws into the pass, whose target is target_width x target_height.
void render_draw_data(ImDrawData* draw_data, WGPURenderPassEncoder pass, uint32_t target_width,
                      uint32_t target_height);

}  // namespace corvane::imgui::wgpu
