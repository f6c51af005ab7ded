#pragma once
// Block geometry and byte sizes of the WebGPU texture formats the layer creates, and the
// printable names of format values.

#include <cstdint>
#include <string_view>

#include "platform/webgpu.h"

namespace corvane::gpu {

// compressed << 24 | bytes per block << 16 | block height << 8 | block width.
// A format outside the table is fatal ("unimplemented texture format {}").
uint32_t format_block_info(WGPUTextureFormat format);

inline uint32_t block_width(uint32_t info) { return info & 0xFF; }
inline uint32_t block_height(uint32_t info) { return (info >> 8) & 0xFF; }
inline uint32_t block_bytes(uint32_t info) { return (info >> 16) & 0xFF; }
inline bool block_compressed(uint32_t info) { return (info >> 24) & 1; }

// Bytes of levels 0 .. mip_count - 1 laid out tightly, block row after block row; in 64
// bits, UINT64_MAX when even that overflows.
uint64_t mip_chain_size(WGPUTextureFormat format, uint32_t width, uint32_t height,
                        uint32_t mip_count);

// Whether the extent is a whole number of blocks (never for a zero extent).
bool is_block_aligned(WGPUTextureFormat format, uint32_t width, uint32_t height);

// The enumerator name without prefix; empty for a value without one.
std::string_view format_name(WGPUTextureFormat format);

}  // namespace corvane::gpu
