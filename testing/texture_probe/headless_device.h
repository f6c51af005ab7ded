#pragma once
// A headless WebGPU device on the Vulkan (CPU) adapter made the layer's device, with the shared
// layouts and the GX bind layouts; the uploads a recording frame staged, written to their
// textures; a texture level sampled back. For the texture probes and the texture benchmarks.

#include <cstdint>
#include <vector>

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

}  // namespace texprobe
