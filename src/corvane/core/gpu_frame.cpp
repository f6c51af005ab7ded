#include "corvane/core/gpu_frame.h"

#include "corvane/core/gpu.h"

namespace corvane::gpu {

WGPUCommandEncoder create_frame_encoder() {
  if (g_device == nullptr) return nullptr;
  WGPUCommandEncoderDescriptor d{};
  d.label = string_view("Redraw encoder");
  return wgpuDeviceCreateCommandEncoder(g_device, &d);
}

void release_frame_encoder(WGPUCommandEncoder encoder) {
  if (encoder != nullptr) wgpuCommandEncoderRelease(encoder);
}

void encode_efb_clear(WGPUCommandEncoder encoder, const float color[4]) {
  if (encoder == nullptr || g_frame_buffer.view == nullptr) return;
  const bool msaa = g_graphics_config.msaa_samples > 1;
  WGPURenderPassColorAttachment c{};
  c.view = g_frame_buffer.view;
  c.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  c.resolveTarget = msaa ? g_frame_buffer_resolved.view : nullptr;
  c.loadOp = WGPULoadOp_Clear;
  c.storeOp = WGPUStoreOp_Store;
  c.clearValue = {color[0], color[1], color[2], color[3]};
  WGPURenderPassDepthStencilAttachment d{};
  d.view = g_depth_buffer.view;
  d.depthLoadOp = WGPULoadOp_Clear;
  d.depthStoreOp = WGPUStoreOp_Store;
  d.depthClearValue = 1.0f;
  WGPURenderPassDescriptor rp{};
  rp.label = string_view("EFB render pass");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &c;
  rp.depthStencilAttachment = g_depth_buffer.view != nullptr ? &d : nullptr;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

bool device_ready() { return g_device_ready.load(); }

TargetSize efb_target_size() { return {g_frame_buffer.size.width, g_frame_buffer.size.height}; }

}  // namespace corvane::gpu
