#pragma once
// How many bytes a GX texture occupies in guest memory.

#include <cstdint>

namespace corvane::gx {

// Whole tiles per level; mipmapped textures sum at most `levels` levels, stopping after the
// first 1 x 1 level; mipmapped with 0 levels is 0.
uint32_t get_tex_buffer_size(uint16_t width, uint16_t height, uint32_t format, bool mipmapped,
                             uint8_t levels);

}  // namespace corvane::gx
