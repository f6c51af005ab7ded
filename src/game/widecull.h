// Wide-screen culling: the game's view frustum built as wide as the window, while the two
// game-logic callers of the frustum test keep seeing the 4:3 planes.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/ctx.h"

namespace widecull {

using Planes = std::array<uint32_t, 30>;

// How much wider than 4:3 the frustum is built: the window aspect * 0.75 with wide-screen on
// (in menus only when they are stretched or a match runs), else 1.
float factor();

// Calls the game's function with external interrupts off and `flag` set, so the hook it
// enters first lets the game's own body run; both come back as they were.
void callOriginal(guest::Ctx& ctx, uint32_t address, bool& flag);

Planes readPlanes(uint32_t frustum);
void writePlanes(uint32_t frustum, const Planes& words);

}  // namespace widecull
