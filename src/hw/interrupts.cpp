/*
 * Runs guest interrupt handlers by number; the lookup happens at delivery, so a posted interrupt
 * is dropped when no handler is installed as its callback runs.
 */
#include "hw/interrupts.h"

#include "runtime/sched.h"

namespace hw {

uint32_t interruptHandler(guest::Ctx& ctx, uint32_t n) { return guest::call(ctx, kInterruptLookup, {n}); }

bool deliverInterrupt(guest::Ctx& ctx, uint32_t n, uint32_t context) {
    uint32_t handler = interruptHandler(ctx, n);
    if (handler == 0) return false;
    guest::call(ctx, handler, {n, context});
    return true;
}

void postInterrupt(uint32_t n) {
    sched::post([n](guest::Ctx& ctx) { deliverInterrupt(ctx, n); });
}

}  // namespace hw
