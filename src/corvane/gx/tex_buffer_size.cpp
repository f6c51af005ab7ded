#include "corvane/gx/tex_buffer_size.h"

#include <algorithm>

#include "corvane/texture/buffer_size.h"

namespace corvane::gx {

// The size rule is the texture layer's; this only counts the levels.
uint32_t get_tex_buffer_size(uint16_t width, uint16_t height, uint32_t format, bool mipmapped,
                             uint8_t levels) {
  if (!mipmapped) return static_cast<uint32_t>(texture_buffer_size(format, width, height, 1));
  if (levels == 0) return 0;
  uint32_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  uint32_t count = 0;
  while (count < levels) {
    ++count;
    if (w == 1 && h == 1) break;
    w = std::max<uint32_t>(w / 2, 1);
    h = std::max<uint32_t>(h / 2, 1);
  }
  return static_cast<uint32_t>(texture_buffer_size(format, width, height, count));
}

}  // namespace corvane::gx
