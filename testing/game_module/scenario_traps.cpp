// Scenarios that end the process: a guest trap, a bad indirect call and a host crash.
#include <cstdint>

#include "module.h"

namespace {

// A leaf that traps (tw) after it has been entered from the scenario.
void fn_80004040(guest::Ctx& ctx) {
    modrt::trace(0x80004040);
    ctx.r[3] = 0x00C0FFEE;
    modrt::trap(ctx, 0x80004058, "tw");
}

// "trap": calls the trapping leaf with a stack frame.
void fn_80004000(guest::Ctx& ctx) {
    modrt::trace(0x80004000);
    modrt::prologue(ctx, 16);
    ctx.lr = 0x80004014;
    modrt::callGuest(ctx, 0x80004040);
    modrt::epilogue(ctx);
}

// "badcall": bctrl to an address between two translated functions.
void fn_80004100(guest::Ctx& ctx) {
    modrt::trace(0x80004100);
    ctx.lr = 0x80004110;
    modrt::callGuest(ctx, 0x80004104);
}

// "crash": a host fault inside the module, a 32-bit store to host address 0x10.
void fn_80004200(guest::Ctx& ctx) {
    modrt::trace(0x80004200);
    volatile uintptr_t where = 0x10 + (ctx.r[0] & 0);
    *reinterpret_cast<volatile uint32_t*>(where) = ctx.r[3];
}

}  // namespace

GM_SCENARIO("trap", 0x80004000, fn_80004000);
GM_FUNCTION(0x80004040, fn_80004040);
GM_SCENARIO("badcall", 0x80004100, fn_80004100);
GM_SCENARIO("crash", 0x80004200, fn_80004200);
