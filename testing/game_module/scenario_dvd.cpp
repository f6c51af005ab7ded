// DVD scenarios: asynchronous file and absolute reads with completion callbacks, cancels, and
// a read past the image. Each polls the pending word at its loop check points, as translated
// code does, traps on a failed check, and appends what it saw to the notes at 0x80700000
// (count word, then words) for the host test to compare.
#include <cstdint>

#include "../mkdisc/synth_disc.h"
#include "module.h"

namespace {

GM_IMPORT(kDVDReadAsyncPrio, "DVDReadAsyncPrio");
GM_IMPORT(kDVDReadAbsAsyncPrio, "DVDReadAbsAsyncPrio");
GM_IMPORT(kDVDGetCommandBlockStatus, "DVDGetCommandBlockStatus");
GM_IMPORT(kDVDGetDriveStatus, "DVDGetDriveStatus");
GM_IMPORT(kDVDCancel, "DVDCancel");
GM_IMPORT(kDVDCancelAsync, "DVDCancelAsync");

constexpr uint32_t kNotes = 0x80700000;
constexpr uint32_t kFileInfo = 0x80710000;   // a DVDFileInfo: command block + start address
constexpr uint32_t kBlockA = 0x80710100;
constexpr uint32_t kBlockB = 0x80710200;
constexpr uint32_t kBlockC = 0x80710300;
constexpr uint32_t kBuffer = 0x80800000;     // up to 1 MiB
constexpr uint32_t kCompletion = 0x80020400;
constexpr uint32_t kCancelDone = 0x80020480;

// Callbacks note a tag (0xC0 completion, 0xCA cancel callback) and their two arguments.
void note(uint32_t value) { gm::note(kNotes, value); }

void fn_80020400(guest::Ctx& ctx) {
    modrt::trace(0x80020400);
    note(0xC0);
    note(ctx.r[3]);
    note(ctx.r[4]);
}

void fn_80020480(guest::Ctx& ctx) {
    modrt::trace(0x80020480);
    note(0xCA);
    note(ctx.r[3]);
    note(ctx.r[4]);
}

void check(guest::Ctx& ctx, bool ok, uint32_t where) {
    if (!ok) modrt::trap(ctx, where, "dvd check failed");
}

uint32_t host(guest::Ctx& ctx, uint32_t slot, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
              uint32_t e = 0) {
    return gm::callHost(ctx, slot, {a, b, c, d, e, 2});  // r8: priority
}

// Spins on the block's state with a check point per pass, as a DVDRead loop would.
void waitBlock(guest::Ctx& ctx, uint32_t block, uint32_t where) {
    for (uint32_t spins = 0;; ++spins) {
        uint32_t state = host(ctx, kDVDGetCommandBlockStatus, block);
        if (state != 1) return;
        check(ctx, spins < 50000000u, where);
        modrt::checkPoint(ctx);
    }
}

// Spins until `count` notes exist (callbacks run at the check points).
void waitNotes(guest::Ctx& ctx, uint32_t count, uint32_t where) {
    for (uint32_t spins = 0; modrt::lwz(kNotes) < count; ++spins) {
        check(ctx, spins < 50000000u, where);
        modrt::checkPoint(ctx);
    }
}

bool pattern(uint32_t address, uint32_t seed, uint32_t start, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (modrt::lbz(address + i) != synth::patternByte(seed, start + i)) return false;
    }
    return true;
}

void enableInterrupts(guest::Ctx& ctx) { modrt::api->writeMsr(&ctx, ctx.msr | 0x8000); }

// "dvd-read": a 32 KiB file read through the file information, with its callback.
void fn_80020000(guest::Ctx& ctx) {
    modrt::trace(0x80020000);
    enableInterrupts(ctx);
    modrt::stw(kFileInfo + 0x30, synth::kPattern32kOffset);
    uint32_t before = modrt::lwz(kNotes);
    check(ctx, host(ctx, kDVDReadAsyncPrio, kFileInfo, kBuffer, 0x8000, 0, kCompletion) == 1, 0x80020010);
    check(ctx, host(ctx, kDVDGetDriveStatus) == 1, 0x80020014);
    waitNotes(ctx, before + 3, 0x80020018);
    check(ctx, modrt::lwz(kFileInfo + 0x0C) == 0, 0x8002001C);
    check(ctx, modrt::lwz(kFileInfo + 0x20) == 0x8000, 0x80020020);
    check(ctx, pattern(kBuffer, synth::kPattern32kSeed, 0, 0x8000), 0x80020024);
}

// "dvd-abs": an absolute read from the middle of the 1 MiB file.
void fn_80020100(guest::Ctx& ctx) {
    modrt::trace(0x80020100);
    enableInterrupts(ctx);
    uint32_t before = modrt::lwz(kNotes);
    host(ctx, kDVDReadAbsAsyncPrio, kBlockA, kBuffer, 0x1001, synth::kPattern1mOffset + 0x7FFF, kCompletion);
    waitBlock(ctx, kBlockA, 0x80020110);
    check(ctx, modrt::lwz(kBlockA + 0x0C) == 0, 0x80020114);
    check(ctx, pattern(kBuffer, synth::kPattern1mSeed, 0x7FFF, 0x1001), 0x80020118);
    modrt::checkPoint(ctx);  // the callback may run after the state changed
    waitNotes(ctx, before + 3, 0x8002011C);
}

// "dvd-cancel": A (1 MiB, still being served), B and C queued behind it; B canceled with
// DVDCancel, A with DVDCancelAsync; only C's completion and the cancel callback arrive.
void fn_80020200(guest::Ctx& ctx) {
    modrt::trace(0x80020200);
    enableInterrupts(ctx);
    uint32_t before = modrt::lwz(kNotes);
    host(ctx, kDVDReadAbsAsyncPrio, kBlockA, kBuffer, 0x100000, synth::kPattern1mOffset, kCompletion);
    host(ctx, kDVDReadAbsAsyncPrio, kBlockB, kBuffer, 0x100, 0, kCompletion);
    host(ctx, kDVDReadAbsAsyncPrio, kBlockC, kBuffer + 0x100000, 0x20, synth::kPattern32kOffset, kCompletion);
    check(ctx, host(ctx, kDVDCancel, kBlockB) == 0, 0x80020210);
    check(ctx, modrt::lwz(kBlockB + 0x0C) == 10, 0x80020214);
    check(ctx, host(ctx, kDVDCancelAsync, kBlockA, kCancelDone) == 1, 0x80020218);
    check(ctx, modrt::lwz(kNotes) == before + 3, 0x8002021C);  // the cancel callback ran at once
    check(ctx, modrt::lwz(kBlockA + 0x0C) == 10, 0x80020220);
    waitBlock(ctx, kBlockC, 0x80020224);
    waitNotes(ctx, before + 6, 0x80020228);
    check(ctx, modrt::lwz(kBlockA + 0x0C) == 10 && modrt::lwz(kBlockB + 0x0C) == 10, 0x8002022C);
    check(ctx, pattern(kBuffer + 0x100000, synth::kPattern32kSeed, 0, 0x20), 0x80020230);
}

// "dvd-past-end": a read that crosses the image end fails with state -1 and result -1.
void fn_80020300(guest::Ctx& ctx) {
    modrt::trace(0x80020300);
    enableInterrupts(ctx);
    uint32_t before = modrt::lwz(kNotes);
    host(ctx, kDVDReadAbsAsyncPrio, kBlockA, kBuffer, 0x40, synth::kImageSize - 0x20, kCompletion);
    waitNotes(ctx, before + 3, 0x80020310);
    check(ctx, modrt::lwz(kBlockA + 0x0C) == 0xFFFFFFFF, 0x80020314);
    check(ctx, modrt::lwz(kBlockA + 0x20) == 0, 0x80020318);
}

}  // namespace

GM_SCENARIO("dvd-read", 0x80020000, fn_80020000);
GM_SCENARIO("dvd-abs", 0x80020100, fn_80020100);
GM_SCENARIO("dvd-cancel", 0x80020200, fn_80020200);
GM_SCENARIO("dvd-past-end", 0x80020300, fn_80020300);
GM_FUNCTION(0x80020400, fn_80020400);
GM_FUNCTION(0x80020480, fn_80020480);
