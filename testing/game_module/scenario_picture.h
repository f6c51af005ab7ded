// The numbers of the "gx-picture" scenario, shared with the tests that check its picture.
#pragma once

#include <cstdint>

namespace gxpicture {

inline constexpr uint32_t kFrames = 120;
inline constexpr uint8_t kClear[4] = {0x20, 0x40, 0x80, 0xFF};

struct Quad {
    float x0, y0, x1, y1;
    uint32_t rgba;  // as the vertex holds it: R, G, B, A
    uint8_t r, g, b, a;
};
inline constexpr Quad kRed{64, 96, 256, 384, 0xFF0000FFu, 0xFF, 0, 0, 0xFF};
inline constexpr Quad kGreen{384, 96, 576, 384, 0x00FF00FFu, 0, 0xFF, 0, 0xFF};

}  // namespace gxpicture
