// The SDK's OS thread calls, mapped onto the host scheduler.
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

// The host functions take their arguments from the guest registers, call the scheduler and put a
// result, where there is one, into r3. Creation also fills in the guest's thread record, in which
// the scheduler then keeps state, suspend count and priority current. Resume, suspend and cancel
// first turn the guest address into a scheduler record and trap when there is none.
constexpr uint32_t kOSThreadSize = 792;

sched::Thread* threadOrTrap(guest::Ctx& ctx, uint32_t guestThread, const char* message) {
    sched::Thread* thread = sched::findThread(guestThread);
    if (!thread) guest::trap(ctx, guestThread, message);
    return thread;
}

void HLE_OSCreateThread(guest::Ctx& ctx) {
    uint32_t thread = ctx.r[3], function = ctx.r[4], parameter = ctx.r[5];
    uint32_t stack = ctx.r[6], stackSize = ctx.r[7], priority = ctx.r[8], attribute = ctx.r[9];
    // The comparison is unsigned, so a negative priority is refused too, before anything is
    // written.
    if (priority > 31) {
        ctx.r[3] = 0;
        return;
    }
    // The record is cleared through its host pointer: refuse one that has no storage that big.
    if (!guest::isValidRange(thread, kOSThreadSize)) {
        diag::log(diag::kError, "OSCreateThread %08X: thread record outside guest memory", thread);
        ctx.r[3] = 0;
        return;
    }
    std::memset(guest::hostPointer(thread), 0, kOSThreadSize);
    guest::write16(thread + 0x2CA, uint16_t(attribute));
    guest::write32(thread + 0x2D4, priority);
    guest::write32(thread + 0x304, stack);
    // The stack argument is the top and the stack grows down: top 0x80400000 with size 0x10000
    // gives the low end 0x803F0000.
    guest::write32(thread + 0x308, stack - stackSize);
    guest::write32(stack - stackSize, 0xDEADBABE);
    // Comes after the clearing above, because it writes state, suspend count and priority into the
    // record. The thread starts with a suspend count of 1 and runs no code until it is resumed.
    sched::createThread(thread, function, parameter, stack, int32_t(priority));
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "OSCreateThread %08X func=%08X prio=%d stack=%08X", thread, function, int32_t(priority),
                  stack);
    }
    ctx.r[3] = 1;
}

void HLE_OSResumeThread(guest::Ctx& ctx) {
    sched::Thread* thread = threadOrTrap(ctx, ctx.r[3], "OSResumeThread: unknown thread");
    // The result is the count before the call, 1 for the first resume of a new thread. A more
    // urgent thread may run before this returns.
    ctx.r[3] = uint32_t(sched::resumeThread(thread));
}

void HLE_OSSuspendThread(guest::Ctx& ctx) {
    sched::Thread* thread = threadOrTrap(ctx, ctx.r[3], "OSSuspendThread: unknown thread");
    ctx.r[3] = uint32_t(sched::suspendThread(thread));
}

void HLE_OSSleepThread(guest::Ctx& ctx) { sched::sleepThread(ctx.r[3]); }
void HLE_OSWakeupThread(guest::Ctx& ctx) { sched::wakeupThread(ctx.r[3]); }
void HLE_OSExitThread(guest::Ctx& ctx) { sched::exitThread(ctx.r[3]); }

void HLE_OSCancelThread(guest::Ctx& ctx) {
    sched::cancelThread(threadOrTrap(ctx, ctx.r[3], "OSCancelThread: unknown thread"));
}

void HLE___OSReschedule(guest::Ctx&) { sched::osReschedule(); }

void HLE_OSDisableScheduler(guest::Ctx& ctx) {
    // Read before the change, so the outermost call returns 0 and a nested one 1.
    ctx.r[3] = uint32_t(sched::disabledCount());
    sched::disable();
}

void HLE_OSEnableScheduler(guest::Ctx& ctx) {
    ctx.r[3] = uint32_t(sched::disabledCount());
    sched::enable();
}

void HLE_SelectThread(guest::Ctx& ctx) { guest::trap(ctx, 0x801AB72C, "SelectThread reached (scheduler is HLE)"); }

}  // namespace

REGISTER_HOST_FUNCTION("OSCreateThread", HLE_OSCreateThread);
REGISTER_HOST_FUNCTION("OSResumeThread", HLE_OSResumeThread);
REGISTER_HOST_FUNCTION("OSSuspendThread", HLE_OSSuspendThread);
REGISTER_HOST_FUNCTION("OSSleepThread", HLE_OSSleepThread);
REGISTER_HOST_FUNCTION("OSWakeupThread", HLE_OSWakeupThread);
REGISTER_HOST_FUNCTION("OSExitThread", HLE_OSExitThread);
REGISTER_HOST_FUNCTION("OSCancelThread", HLE_OSCancelThread);
REGISTER_HOST_FUNCTION("__OSReschedule", HLE___OSReschedule);
REGISTER_HOST_FUNCTION("OSDisableScheduler", HLE_OSDisableScheduler);
REGISTER_HOST_FUNCTION("OSEnableScheduler", HLE_OSEnableScheduler);
REGISTER_HOST_FUNCTION("SelectThread", HLE_SelectThread);
