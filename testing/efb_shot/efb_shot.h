#pragma once
// The EFB colour target (its resolve target when multisampled) read back as RGBA8, and an
// RGBA8 image written as a PNG; for gridfall_headless --shot and the frame tests.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/webgpu.h"

namespace efbshot {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// The texels of mip 0 of a 2D texture (CopySrc), rows packed; empty when the copy fails.
std::vector<uint8_t> readTexture(WGPUTexture texture, uint32_t width, uint32_t height, uint32_t texelBytes);
// Draws one triangle (vertices 0-2) with `pipeline` and a group 0 of `entries` into a new
// RGBA8 target of width x height, and reads the target back.
std::vector<uint8_t> drawToRgba8(WGPURenderPipeline pipeline, const WGPUBindGroupEntry* entries,
                                 size_t entryCount, uint32_t width, uint32_t height, const char* label);
// Waits for the render worker, then copies the target out; false without one.
bool readEfb(Image& out);
// False with the reason when the file cannot be written.
bool writePng(const std::string& path, const Image& image, std::string& reason);

}  // namespace efbshot
