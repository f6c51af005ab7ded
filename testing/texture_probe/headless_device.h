#pragma once
// A headless WebGPU device on the Vulkan (CPU) adapter made the layer's device, with the shared
// layouts and the GX bind layouts; the uploads a recording frame staged, written to their
// textures; a texture level sampled back. For the texture probes and the texture benchmarks.
// With frames: the layer's frame machinery (render worker, shared buffers, conversion passes)
// over an EFB of a chosen size.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/webgpu.h"

namespace corvane::gfx {
struct TextureRef;
}

namespace texprobe {

// False when there is no adapter or device. `bc`: request TextureCompressionBC when offered.
bool open_device(bool bc);
void write_staged_uploads();
// Until the queue has finished everything submitted so far.
void wait_for_queue();
// Level `level` of a texture drawn into an RGBA8 target of its size (nearest, texel centres)
// and read back, rows packed.
std::vector<uint8_t> draw_level(const corvane::gfx::TextureRef& texture, uint32_t level);

// An EFB of `width` x `height` (RGBA8Unorm colour, Depth32Float depth, one sample) and the
// layer's frames on the open device; false when the size exceeds the device's limit.
bool start_frames(uint32_t width, uint32_t height);
void stop_frames();
// Present callback of a frame without a surface: submits and runs the frame's callbacks.
void submit_frame(WGPUCommandEncoder& encoder, std::vector<std::function<void()>> callbacks);

}  // namespace texprobe
