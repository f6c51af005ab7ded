#pragma once
// The frame present callback the render worker runs after encoding a frame: the EFB picture
// resampled and letterboxed onto the surface, the ImGui snapshot over it, submit, present, and
// the reaction to every surface status.

#include <memory>

#include "corvane/core/gpu.h"
#include "corvane/core/imgui.h"
#include "corvane/gfx/frame.h"

namespace corvane {

gfx::PresentCallback make_present_callback(const gpu::Viewport& rect,
                                           std::shared_ptr<imgui::DrawData> draw_data);
// The picture pass (the EFB resampled into `rect`, black around it) and the ImGui pass over
// it, onto a target view of sw x sh.
void encode_present_passes(WGPUCommandEncoder encoder, WGPUTextureView view, uint32_t sw,
                           uint32_t sh, const gpu::Viewport& rect,
                           const std::shared_ptr<imgui::DrawData>& draw_data);
// Viewport = the rectangle; scissor = its outward-rounded edges clamped to the surface.
void set_viewport_scissor(WGPURenderPassEncoder pass, const gpu::Viewport& rect,
                          uint32_t surface_width, uint32_t surface_height);
struct ScissorRect {
  uint32_t x, y, width, height;
  bool operator==(const ScissorRect&) const = default;
};
ScissorRect scissor_for(const gpu::Viewport& rect, uint32_t surface_width, uint32_t surface_height);
// A non-finite value becomes 0; others are clamped to 0 .. max.
uint32_t clamp_coordinate(float value, uint32_t max);
const char* surface_status_name(WGPUSurfaceGetCurrentTextureStatus status);

}  // namespace corvane
