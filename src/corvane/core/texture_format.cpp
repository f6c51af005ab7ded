/*
 * Describes texture formats by their texel blocks and derives sizes and alignment from that.
 * lookup packs a format's block data into one integer, and format_block_info adds the fatal log
 * for formats outside the table. mip_chain_size and is_block_aligned both go through
 * format_block_info, so a format added to lookup is available to both.
 */
#include "corvane/core/texture_format.h"

#include <algorithm>

#include "corvane/core/log.h"
#include "platform/webgpu_names.h"

namespace corvane::gpu {
namespace {

constexpr corvane::LogModule Log{"corvane::gfx"};

// Bit 24 marks compression, bits 16-23 hold bytes per block, 8-15 block height and 0-7 block
// width. Height precedes width, so ASTC6x5 passes 5, 6 and packs to 0x01100506.
constexpr uint32_t pack(bool compressed, uint32_t bytes, uint32_t bh, uint32_t bw) {
  return (compressed ? 1u << 24 : 0u) | bytes << 16 | bh << 8 | bw;
}
// Cannot clash with a real entry, since each one has a nonzero byte count.
constexpr uint32_t kNone = 0;

uint32_t lookup(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm: return pack(false, 1, 1, 1);
    case WGPUTextureFormat_R16Sint:
    case WGPUTextureFormat_RG8Unorm: return pack(false, 2, 1, 1);
    case WGPUTextureFormat_R32Float:
    case WGPUTextureFormat_RGBA8Unorm:
    case WGPUTextureFormat_BGRA8Unorm:
    case WGPUTextureFormat_Depth24Plus:
    case WGPUTextureFormat_Depth32Float: return pack(false, 4, 1, 1);
    case WGPUTextureFormat_BC1RGBAUnorm: return pack(true, 8, 4, 4);
    case WGPUTextureFormat_BC3RGBAUnorm:
    case WGPUTextureFormat_BC5RGUnorm:
    case WGPUTextureFormat_BC7RGBAUnorm:
    case WGPUTextureFormat_ASTC4x4Unorm:
    case WGPUTextureFormat_ASTC4x4UnormSrgb: return pack(true, 16, 4, 4);
    case WGPUTextureFormat_ASTC5x4Unorm:
    case WGPUTextureFormat_ASTC5x4UnormSrgb: return pack(true, 16, 4, 5);
    case WGPUTextureFormat_ASTC5x5Unorm:
    case WGPUTextureFormat_ASTC5x5UnormSrgb: return pack(true, 16, 5, 5);
    case WGPUTextureFormat_ASTC6x5Unorm:
    case WGPUTextureFormat_ASTC6x5UnormSrgb: return pack(true, 16, 5, 6);
    case WGPUTextureFormat_ASTC6x6Unorm:
    case WGPUTextureFormat_ASTC6x6UnormSrgb: return pack(true, 16, 6, 6);
    case WGPUTextureFormat_ASTC8x5Unorm:
    case WGPUTextureFormat_ASTC8x5UnormSrgb: return pack(true, 16, 5, 8);
    case WGPUTextureFormat_ASTC8x6Unorm:
    case WGPUTextureFormat_ASTC8x6UnormSrgb: return pack(true, 16, 6, 8);
    case WGPUTextureFormat_ASTC8x8Unorm:
    case WGPUTextureFormat_ASTC8x8UnormSrgb: return pack(true, 16, 8, 8);
    case WGPUTextureFormat_ASTC10x5Unorm:
    case WGPUTextureFormat_ASTC10x5UnormSrgb: return pack(true, 16, 5, 10);
    case WGPUTextureFormat_ASTC10x6Unorm:
    case WGPUTextureFormat_ASTC10x6UnormSrgb: return pack(true, 16, 6, 10);
    case WGPUTextureFormat_ASTC10x8Unorm:
    case WGPUTextureFormat_ASTC10x8UnormSrgb: return pack(true, 16, 8, 10);
    case WGPUTextureFormat_ASTC10x10Unorm:
    case WGPUTextureFormat_ASTC10x10UnormSrgb: return pack(true, 16, 10, 10);
    case WGPUTextureFormat_ASTC12x10Unorm:
    case WGPUTextureFormat_ASTC12x10UnormSrgb: return pack(true, 16, 10, 12);
    case WGPUTextureFormat_ASTC12x12Unorm:
    case WGPUTextureFormat_ASTC12x12UnormSrgb: return pack(true, 16, 12, 12);
    default: return kNone;
  }
}

}  // namespace

uint32_t format_block_info(WGPUTextureFormat format) {
  const uint32_t info = lookup(format);
  if (info == kNone) Log.fatal("unimplemented texture format {}", format_name(format));
  return info;
}

// Partial blocks count as whole ones: BC1 at 10x6 with 3 mips takes 48 + 16 + 8 = 72 bytes.
// Overflow returns UINT64_MAX, and zero mips returns 0 before the format is looked up.
uint64_t mip_chain_size(WGPUTextureFormat format, uint32_t width, uint32_t height,
                        uint32_t mip_count) {
  if (mip_count == 0) return 0;
  const uint32_t info = format_block_info(format);
  const uint64_t bw = block_width(info), bh = block_height(info), bytes = block_bytes(info);
  uint64_t total = 0;
  for (uint32_t i = 0; i < mip_count; ++i) {
    // Shifting a 32-bit value by 32 or more is undefined, so later levels are set to 1 directly.
    const uint64_t w = i < 32 ? std::max<uint64_t>(1, width >> i) : 1;
    const uint64_t h = i < 32 ? std::max<uint64_t>(1, height >> i) : 1;
    uint64_t level;
    // The block counts each fit in 32 bits, so their product fits in 64. Only the multiplication
    // by bytes can overflow.
    if (__builtin_mul_overflow(((w + bw - 1) / bw) * ((h + bh - 1) / bh), bytes, &level))
      return UINT64_MAX;
    // Adds the whole 1 x 1 tail at once, so a huge mip_count does not mean a long loop. RGBA8 at
    // 4x4 with 5 mips gives 64 + 16 + 3 * 4 = 92.
    const uint64_t levels = (w == 1 && h == 1) ? mip_count - i : 1;  // the rest are 1 x 1
    uint64_t add;
    if (__builtin_mul_overflow(level, levels, &add) || __builtin_add_overflow(total, add, &total))
      return UINT64_MAX;
    if (levels > 1) break;
  }
  return total;
}

// A 6x5 block accepts 12x10 but not 12x8. Zero sizes are rejected before the format is looked up.
bool is_block_aligned(WGPUTextureFormat format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return false;
  const uint32_t info = format_block_info(format);
  if (!block_compressed(info)) return true;
  return width % block_width(info) == 0 && height % block_height(info) == 0;
}

std::string_view format_name(WGPUTextureFormat format) { return webgpu::name_of(format); }

}  // namespace corvane::gpu
