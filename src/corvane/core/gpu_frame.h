#pragma once
// What the frame renderer needs of the device without the WebGPU declarations: a frame's
// command encoder, the EFB clear pass, and the EFB size.

#include <cstdint>

typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;

namespace corvane::gpu {

// Null without a device.
WGPUCommandEncoder create_frame_encoder();
void release_frame_encoder(WGPUCommandEncoder encoder);
// One pass over the EFB colour and depth targets that clears them.
void encode_efb_clear(WGPUCommandEncoder encoder, const float color[4]);
bool device_ready();
struct TargetSize {
  uint32_t width;
  uint32_t height;
};
TargetSize efb_target_size();

}  // namespace corvane::gpu
