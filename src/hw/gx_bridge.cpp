/*
 * Defines the frame counter, which starts at 0 before any frame.
 */
#include "hw/gx_bridge.h"

namespace gxbridge {

std::atomic<uint32_t> frameCounter{0};

}  // namespace gxbridge
