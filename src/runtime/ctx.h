// Register context of one guest thread. Shared with the game module: every offset is ABI.
#pragma once

#include <cstddef>
#include <cstdint>

namespace guest {

struct Ctx {
    uint32_t r[32];        // 0
    double ps0[32];        // 128
    double ps1[32];        // 384
    uint8_t reserved0[8];  // 640, owned by the translated code
    uint32_t lr;           // 648
    uint8_t reserved1[4];  // 652
    uint32_t xerCa;        // 656
    uint32_t xerSo;        // 660
    uint32_t xerOv;        // 664
    uint32_t inherited;    // 668, copied from the main context into every new thread
    uint32_t gqr[8];       // 672
    uint32_t msr;          // 704
    uint32_t hid2;         // 708
    uint32_t srr0;         // 712
    uint32_t srr1;         // 716
    uint8_t reserved2[8];  // 720

    // Logs the trap line with the call trace and aborts.
    [[noreturn]] void fatal(uint32_t address, const char* message);
};

inline constexpr uint32_t kMsrEE = 0x8000;

static_assert(sizeof(Ctx) == 728);
static_assert(offsetof(Ctx, ps0) == 128);
static_assert(offsetof(Ctx, ps1) == 384);
static_assert(offsetof(Ctx, lr) == 648);
static_assert(offsetof(Ctx, xerCa) == 656);
static_assert(offsetof(Ctx, xerSo) == 660);
static_assert(offsetof(Ctx, xerOv) == 664);
static_assert(offsetof(Ctx, inherited) == 668);
static_assert(offsetof(Ctx, gqr) == 672);
static_assert(offsetof(Ctx, msr) == 704);
static_assert(offsetof(Ctx, hid2) == 708);
static_assert(offsetof(Ctx, srr0) == 712);
static_assert(offsetof(Ctx, srr1) == 716);
static_assert(offsetof(Ctx, reserved2) == 720);

using GuestFunction = void (*)(Ctx&);

}  // namespace guest
