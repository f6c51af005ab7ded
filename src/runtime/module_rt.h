// Module side of the game-module ABI: what translated code uses to reach guest memory and
// the host. Included by game modules only; the host never compiles it into itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/ctx.h"
#include "runtime/module_abi.h"

namespace modrt {

// The host's table, kept from gridfall_module_init on.
inline const gamemodule::HostApi* api = nullptr;

// The calling thread's call-trace ring (the module's trace provider hands it out).
inline thread_local diag::TraceRing traceRing{};
inline diag::TraceRing* traceProvider() { return &traceRing; }

// Records a call of the function at this guest address (every translated function does).
inline void trace(uint32_t address) {
    traceRing.addresses[traceRing.count & 63] = address;
    traceRing.count = traceRing.count + 1;
}

inline constexpr uint32_t kMmio = 0xCC000000;
inline constexpr uint32_t kRamMask = 0x1FFFFFF;

// Guest memory by the address rule: main memory inline, everything else through the host.
inline uint8_t lbz(uint32_t a) { return a >= kMmio ? uint8_t(api->slowRead(a, 1)) : api->mainMemory[a & kRamMask]; }
inline uint16_t lhz(uint32_t a) {
    if (a >= kMmio || (a & kRamMask) > kRamMask - 1) {
        return a >= kMmio ? uint16_t(api->slowRead(a, 2)) : uint16_t(lbz(a) << 8 | lbz(a + 1));
    }
    uint16_t v;
    std::memcpy(&v, api->mainMemory + (a & kRamMask), 2);
    return __builtin_bswap16(v);
}
inline uint32_t lwz(uint32_t a) {
    if (a >= kMmio) return api->slowRead(a, 4);
    if ((a & kRamMask) > kRamMask - 3) return uint32_t(lhz(a)) << 16 | lhz(a + 2);
    uint32_t v;
    std::memcpy(&v, api->mainMemory + (a & kRamMask), 4);
    return __builtin_bswap32(v);
}
inline void stb(uint32_t a, uint8_t v) {
    if (a >= kMmio) return api->slowWrite(a, v, 1);
    api->mainMemory[a & kRamMask] = v;
}
inline void sth(uint32_t a, uint16_t v) {
    if (a >= kMmio) return api->slowWrite(a, v, 2);
    if ((a & kRamMask) > kRamMask - 1) {
        stb(a, uint8_t(v >> 8));
        stb(a + 1, uint8_t(v));
        return;
    }
    v = __builtin_bswap16(v);
    std::memcpy(api->mainMemory + (a & kRamMask), &v, 2);
}
inline void stw(uint32_t a, uint32_t v) {
    if (a >= kMmio) return api->slowWrite(a, v, 4);
    if ((a & kRamMask) > kRamMask - 3) {
        sth(a, uint16_t(v >> 16));
        sth(a + 2, uint16_t(v));
        return;
    }
    v = __builtin_bswap32(v);
    std::memcpy(api->mainMemory + (a & kRamMask), &v, 4);
}
inline uint8_t* hostPointer(uint32_t a) {
    return a < kMmio ? api->mainMemory + (a & kRamMask) : api->slowHostPointer(a);
}

// A call of the host function in import slot i.
inline void callHost(guest::Ctx& ctx, uint32_t slot) {
    reinterpret_cast<void (*)(guest::Ctx&)>(api->imports[slot])(ctx);
}
// A call by guest address (bl to a translated function or bctrl).
inline void callGuest(guest::Ctx& ctx, uint32_t address) { api->callIndirect(&ctx, address); }
// The interrupt check point translated code places at loop back-edges and calls. The word is
// read anew at every check point (a relaxed load, so a spin loop cannot keep a stale copy).
inline void checkPoint(guest::Ctx& ctx) {
    if (__atomic_load_n(api->pending, __ATOMIC_RELAXED) != 0) api->checkInterrupts(&ctx);
}
[[noreturn]] inline void trap(guest::Ctx& ctx, uint32_t address, const char* message) {
    api->trap(&ctx, address, message);
    __builtin_unreachable();
}

// Prologue and epilogue of a translated function with a stack frame of the given size:
// stwu r1,-size(r1) with the saved LR at the caller's frame + 4.
inline void prologue(guest::Ctx& ctx, uint32_t size) {
    uint32_t sp = ctx.r[1] - size;
    stw(sp, ctx.r[1]);
    stw(ctx.r[1] + 4, ctx.lr);
    ctx.r[1] = sp;
}
inline void epilogue(guest::Ctx& ctx) {
    ctx.r[1] = lwz(ctx.r[1]);
    ctx.lr = lwz(ctx.r[1] + 4);
}

}  // namespace modrt
