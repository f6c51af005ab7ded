/*
 * Sums a mip chain's guest bytes by rounding each level up to whole tiles of its format's layout.
 */
#include "corvane/texture/buffer_size.h"

#include <algorithm>

#include "corvane/texture/gx_format.h"

namespace corvane::gx {
namespace {

struct Layout {
  uint32_t tw, th, bytes;  // tile (or block) size and its bytes; 1 x 1 for linear
};

bool layout_of(uint32_t format, Layout& out) {
  using namespace corvane::gfx;
  switch (format) {
    case GX_TF_I4: case GX_TF_C4: case GX_TF_CMPR: out = {8, 8, 32}; return true;
    case GX_TF_I8: case GX_TF_IA4: case GX_TF_C8: out = {8, 4, 32}; return true;
    case GX_TF_IA8: case GX_TF_RGB565: case GX_TF_RGB5A3: case GX_TF_C14X2:
      out = {4, 4, 32}; return true;
    case GX_TF_RGBA8: out = {4, 4, 64}; return true;
    case GX_TF_R8_PC: out = {1, 1, 1}; return true;
    case GX_TF_RG8_PC: out = {1, 1, 2}; return true;
    case GX_TF_RGBA8_PC: out = {1, 1, 4}; return true;
    case GX_TF_BC1_PC: out = {4, 4, 8}; return true;
    default: return false;
  }
}

}  // namespace

uint64_t texture_buffer_size(uint32_t format, uint32_t width, uint32_t height,
                             uint32_t mip_count) {
  Layout l;
  if (width == 0 || height == 0 || mip_count == 0 || !layout_of(format, l)) return 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < mip_count; ++i) {
    // Shifting a 32-bit extent by 32 or more is undefined, so such levels are taken as 1.
    const uint64_t w = i < 32 ? std::max<uint64_t>(1, width >> i) : 1;
    const uint64_t h = i < 32 ? std::max<uint64_t>(1, height >> i) : 1;
    // The 1 x 1 tail is multiplied in at once, so a huge mip_count does not lengthen the loop. I4
    // at 16 x 8 with 6 levels gives 64 + 32 + 32 + 32, then 2 x 32: 224.
    const uint64_t levels = (w == 1 && h == 1) ? mip_count - i : 1;  // the rest are 1 x 1
    uint64_t level, add;
    // The tile product itself fits, as both factors come from 32-bit extents; the later steps are
    // checked.
    if (__builtin_mul_overflow(((w + l.tw - 1) / l.tw) * ((h + l.th - 1) / l.th), l.bytes, &level) ||
        __builtin_mul_overflow(level, levels, &add) || __builtin_add_overflow(total, add, &total))
      return UINT64_MAX;
    if (levels > 1) break;
  }
  return total;
}

}  // namespace corvane::gx
