/*
 * Wraps the shared device: an encoder is made only while g_device is set, and a null one may be
 * handed back without effect.
 */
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

bool device_ready() { return g_device_ready.load(); }

}  // namespace corvane::gpu
