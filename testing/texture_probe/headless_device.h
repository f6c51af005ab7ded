#pragma once
// A headless WebGPU device on the Vulkan (CPU) adapter made the layer's device, with the shared
// layouts and the GX bind layouts; and the uploads a recording frame staged, written to their
// textures. For the texture probe and the texture benchmarks.

namespace texprobe {

// False when there is no adapter or device. `bc`: request TextureCompressionBC when offered.
bool open_device(bool bc);
void write_staged_uploads();
// Until the queue has finished everything submitted so far.
void wait_for_queue();

}  // namespace texprobe
