// "pad": PADInit, then one PADRead per VI retrace from the retrace handler, each kept in the
// pad ring (testing/game_module/pad_ring.h) with its input frame and mask; a rumble command at
// the 30th read and a stop at the 60th. Returns after GRIDFALL_TEST_PAD_FRAMES reads (default
// 180, at most 3600).
#include <cstdint>
#include <cstdlib>

#include "module.h"
#include "pad_ring.h"

namespace {

GM_IMPORT(kPADInit, "PADInit");
GM_IMPORT(kPADRead, "PADRead");
GM_IMPORT(kPADControlMotor, "PADControlMotor");

constexpr uint32_t kHandlers = 0x80741000;  // the interrupt-handler table of scenario_hw.cpp
constexpr uint32_t kViInterrupt = 24;
constexpr uint32_t kViHandler = 0x80050100;
constexpr uint32_t kRetraces = 0x809FFFF0;  // retraces seen by the handler
constexpr uint32_t kStatus = 0x809FFF00;    // 48 bytes for PADRead

uint32_t readsWanted() {
    const char* text = std::getenv("GRIDFALL_TEST_PAD_FRAMES");
    const long n = text ? std::strtol(text, nullptr, 10) : 180;
    return n <= 0 ? 180u : n > long(padring::kMaxReads) ? padring::kMaxReads : uint32_t(n);
}

// The VI handler: r3 = interrupt, r4 = context block.
void fn_80050100(guest::Ctx& ctx) {
    modrt::trace(kViHandler);
    modrt::prologue(ctx, 32);
    const uint32_t frame = modrt::lwz(kRetraces) + 1;
    modrt::stw(kRetraces, frame);
    const uint32_t n = modrt::lwz(padring::kBase);
    // Two retraces may run at one check point: never more reads than wanted.
    if (n < readsWanted()) {
        const uint32_t mask = gm::callHost(ctx, kPADRead, {kStatus});
        const uint32_t e = padring::entry(n);
        modrt::stw(e, frame);
        modrt::stw(e + 4, mask);
        for (uint32_t i = 0; i < 48; ++i) modrt::stb(e + 8 + i, modrt::lbz(kStatus + i));
        modrt::stw(padring::kBase, n + 1);
        if (n + 1 == 30) gm::callHost(ctx, kPADControlMotor, {0, 1});
        if (n + 1 == 60) gm::callHost(ctx, kPADControlMotor, {0, 0});
    }
    modrt::epilogue(ctx);
}

void fn_80050000(guest::Ctx& ctx) {
    modrt::trace(0x80050000);
    modrt::prologue(ctx, 32);
    const uint32_t wanted = readsWanted();
    modrt::stw(padring::kBase, 0);
    modrt::stw(kRetraces, 0);
    gm::callHost(ctx, kPADInit, {});
    modrt::stw(kHandlers + 4 * kViInterrupt, kViHandler);  // before interrupts are on
    modrt::api->writeMsr(&ctx, ctx.msr | 0x8000);
    uint64_t start = modrt::api->timeBase();
    while (modrt::lwz(padring::kBase) < wanted) {
        // 40.5 MHz time base: a minute per 3600 reads at most.
        if (modrt::api->timeBase() - start > 40500000ull * 120) modrt::trap(ctx, 0x80050010, "pad reads stalled");
        modrt::checkPoint(ctx);
    }
    modrt::stw(kHandlers + 4 * kViInterrupt, 0);
    modrt::epilogue(ctx);
}

}  // namespace

GM_FUNCTION(kViHandler, fn_80050100);
GM_SCENARIO("pad", 0x80050000, fn_80050000);
