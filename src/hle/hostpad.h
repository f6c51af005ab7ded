// Host pad snapshot: what the PAD handlers hand to the game.
#pragma once

#include <cstdint>

namespace hostpad {

// One input frame has passed (called once per VI retrace, on the guest CPU).
void advanceFrame();
// The input-frame counter that scripted input and frame shots read.
uint32_t inputFrame();

}  // namespace hostpad
