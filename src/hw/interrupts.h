// Delivery of hardware interrupts to the game through its interrupt-handler lookup.
#pragma once

#include <cstdint>

#include "runtime/ctx.h"

namespace hw {

// Guest address of the game's lookup: takes the interrupt number, returns its handler or 0.
inline constexpr uint32_t kInterruptLookup = 0x801A92D8;

// On the guest CPU: the handler the game has installed for interrupt n, or 0.
uint32_t interruptHandler(guest::Ctx& ctx, uint32_t n);
// On the guest CPU: looks up the handler for n and calls it with (n, context) when there is one.
// Returns whether a handler was called.
bool deliverInterrupt(guest::Ctx& ctx, uint32_t n, uint32_t context = 0);
// From any thread: posts a callback that delivers interrupt n with context 0.
void postInterrupt(uint32_t n);

}  // namespace hw
