// The console SDK's PAD calls, answered from the host pad snapshot.
#include "hle/hostpad.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"

namespace hostpad {
namespace {

// r3 carries both the first argument and the return value of a guest call.
void HLE_PADInit(guest::Ctx& ctx) { ctx.r[3] = 1; }
void HLE_PADReset(guest::Ctx& ctx) { ctx.r[3] = 1; }
void HLE_PADRecalibrate(guest::Ctx& ctx) { ctx.r[3] = 1; }
void HLE_PADSetSpec(guest::Ctx&) {}

// guest::write8/write16 follow the guest address rule (slowWrite from 0xCC000000 up).
void HLE_PADRead(guest::Ctx& ctx) {
    const uint32_t address = ctx.r[3];
    PadStatus pads[4];
    readPads(pads);
    uint32_t mask = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        const PadStatus& p = pads[n];
        // Records are 12 bytes apart, so port 2 starts at offset 24. Fields go out one at a time
        // because the guest's memory has its own byte order.
        const uint32_t a = address + 12 * n;
        guest::write16(a, p.buttons);
        // The casts keep the bit pattern: a stick value of -100 is written as 0x9C.
        const uint8_t bytes[9] = {uint8_t(p.stickX),   uint8_t(p.stickY),   uint8_t(p.substickX),
                                  uint8_t(p.substickY), p.triggerL,          p.triggerR,
                                  p.analogA,           p.analogB,           uint8_t(p.err)};
        for (uint32_t i = 0; i < 9; ++i) guest::write8(a + 2 + i, bytes[i]);
        guest::write8(a + 11, 0);
        // One bit per present controller from the top down: port 0 gives 0x80000000, port 3 gives
        // 0x10000000.
        if (p.err == 0) mask |= 0x80000000u >> n;
    }
    ctx.r[3] = mask;
}

// setMotor ignores ports above 3, so the guest's value needs no check here.
void HLE_PADControlMotor(guest::Ctx& ctx) { setMotor(ctx.r[3], ctx.r[4]); }

void HLE_PADControlAllMotors(guest::Ctx& ctx) {
    const uint32_t address = ctx.r[3];
    // The argument points to four 32-bit commands in port order. Ports whose command is unchanged
    // stay unmarked.
    for (uint32_t n = 0; n < 4; ++n) setMotor(n, guest::read32(address + 4 * n));
}

void HLE_PADSetSamplingCallback(guest::Ctx& ctx) { ctx.r[3] = 0; }

}  // namespace

// registerPadHle: the handlers under the SDK names, in the table's order.
REGISTER_HOST_FUNCTION("PADInit", HLE_PADInit);
REGISTER_HOST_FUNCTION("PADReset", HLE_PADReset);
REGISTER_HOST_FUNCTION("PADRecalibrate", HLE_PADRecalibrate);
REGISTER_HOST_FUNCTION("PADSetSpec", HLE_PADSetSpec);
REGISTER_HOST_FUNCTION("PADRead", HLE_PADRead);
REGISTER_HOST_FUNCTION("PADControlMotor", HLE_PADControlMotor);
REGISTER_HOST_FUNCTION("PADControlAllMotors", HLE_PADControlAllMotors);
REGISTER_HOST_FUNCTION("PADSetSamplingCallback", HLE_PADSetSamplingCallback);

}  // namespace hostpad
