#pragma once
// Byte sizes of GX texture and palette data in guest memory.

#include <cstdint>

namespace corvane::gx {

// Sum over the levels of the level's whole tiles (or linear bytes for the layer's own
// formats); 0 for a zero extent, zero levels or an unknown format; UINT64_MAX when the
// sum does not fit 64 bits.
uint64_t texture_buffer_size(uint32_t format, uint32_t width, uint32_t height,
                             uint32_t mip_count);

inline uint64_t tlut_buffer_size(uint16_t entry_count) { return uint64_t{2} * entry_count; }

}  // namespace corvane::gx
