#pragma once
// A frame's command encoder without the WebGPU declarations, and whether the device is ready.

#include <cstdint>

typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;

namespace corvane::gpu {

// Null without a device.
WGPUCommandEncoder create_frame_encoder();
void release_frame_encoder(WGPUCommandEncoder encoder);
bool device_ready();

}  // namespace corvane::gpu
