// GX bridge: turns the game's GX commands into the layer's command stream, one frame at a time.
#pragma once

#include <atomic>
#include <cstdint>

namespace gxbridge {

// Count of GX frame ends, published at every frame end.
extern std::atomic<uint32_t> frameCounter;

}  // namespace gxbridge
