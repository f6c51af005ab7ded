// Thread scenario: create, resume, suspend, sleep and wake-up on a queue, exit, cancel,
// priorities and the scheduler-disable count. Each thread appends a tag to the notes at
// 0x80500000 (count word, then words) as it reaches its steps; the scenario traps when the
// order or an OSThread field is not what the scheduler's rules give.
#include <cstdint>

#include "module.h"

namespace {

GM_IMPORT(kOSCreateThread, "OSCreateThread");
GM_IMPORT(kOSResumeThread, "OSResumeThread");
GM_IMPORT(kOSSuspendThread, "OSSuspendThread");
GM_IMPORT(kOSSleepThread, "OSSleepThread");
GM_IMPORT(kOSWakeupThread, "OSWakeupThread");
GM_IMPORT(kOSExitThread, "OSExitThread");
GM_IMPORT(kOSCancelThread, "OSCancelThread");
GM_IMPORT(kOSReschedule, "__OSReschedule");
GM_IMPORT(kOSDisableScheduler, "OSDisableScheduler");
GM_IMPORT(kOSEnableScheduler, "OSEnableScheduler");

constexpr uint32_t kNotes = 0x80500000;
constexpr uint32_t kThreadA = 0x80510000, kThreadB = 0x80510400, kThreadC = 0x80510800, kThreadD = 0x80510C00;
constexpr uint32_t kThreadX = 0x80511000;  // never created: priority 32
constexpr uint32_t kQueue1 = 0x80520000, kQueue2 = 0x80520008;
constexpr uint32_t kStackSize = 0x2000;

constexpr uint32_t stackOf(uint32_t thread) { return 0x80540000 + (thread - kThreadA) * 16 + 0x4000; }

const uint32_t kExpected[] = {1, 0xA1, 2, 3, 0xA2, 4, 0xB1, 0xB2, 5, 6, 0xA3, 7, 8, 0xD1, 9};

void note(uint32_t value) { gm::note(kNotes, value); }

void check(guest::Ctx& ctx, bool ok, uint32_t where) {
    if (!ok) modrt::trap(ctx, where, "threads check failed");
}

uint32_t host(guest::Ctx& ctx, uint32_t slot, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
              uint32_t e = 0, uint32_t f = 0, uint32_t g = 0) {
    return gm::callHost(ctx, slot, {a, b, c, d, e, f, g});
}

uint32_t create(guest::Ctx& ctx, uint32_t thread, uint32_t function, uint32_t priority) {
    return host(ctx, kOSCreateThread, thread, function, thread, stackOf(thread), kStackSize, priority, 1);
}

// A (priority 8): sleeps on queue 1, then suspends itself, then returns 0xA.
void fn_80010400(guest::Ctx& ctx) {
    modrt::trace(0x80010400);
    modrt::prologue(ctx, 16);
    check(ctx, ctx.r[3] == kThreadA, 0x80010408);  // its parameter
    note(0xA1);
    ctx.lr = 0x80010420;
    host(ctx, kOSSleepThread, kQueue1);
    note(0xA2);
    ctx.lr = 0x80010430;
    uint32_t previous = host(ctx, kOSSuspendThread, kThreadA);
    check(ctx, previous == 0, 0x80010434);
    note(0xA3);
    modrt::epilogue(ctx);
    ctx.r[3] = 0xA;
}

// B (priority 16): wakes the main thread, keeps the CPU (equal priority), returns.
void fn_80010500(guest::Ctx& ctx) {
    modrt::trace(0x80010500);
    note(0xB1);
    ctx.lr = 0x80010510;
    host(ctx, kOSWakeupThread, kQueue2);
    note(0xB2);
    ctx.r[3] = 0xB;
}

// C (priority 16): started but never picked; cancelled while parked.
void fn_80010600(guest::Ctx&) {
    modrt::trace(0x80010600);
    note(0xC1);
}

// D (priority 4): created while the scheduler is disabled; exits through OSExitThread.
void fn_80010700(guest::Ctx& ctx) {
    modrt::trace(0x80010700);
    note(0xD1);
    ctx.lr = 0x80010710;
    host(ctx, kOSExitThread, 0xD);
    note(0xD2);  // never reached
}

// "threads": the main thread (priority 16) drives the others.
void fn_80010000(guest::Ctx& ctx) {
    modrt::trace(0x80010000);
    modrt::stw(kNotes, 0);
    modrt::stw(kQueue1, 0);
    modrt::stw(kQueue1 + 4, 0);
    modrt::stw(kQueue2, 0);
    modrt::stw(kQueue2 + 4, 0);
    note(1);
    check(ctx, create(ctx, kThreadA, 0x80010400, 8) == 1, 0x80010010);
    check(ctx, modrt::lwz(stackOf(kThreadA) - kStackSize) == 0xDEADBABE, 0x80010014);
    check(ctx, modrt::lhz(kThreadA + 0x2C8) == 1 && modrt::lwz(kThreadA + 0x2CC) == 1, 0x80010018);
    modrt::stw(kThreadX + 0x2D0, 0x12345678);
    check(ctx, create(ctx, kThreadX, 0x80010600, 32) == 0, 0x80010020);
    check(ctx, modrt::lwz(kThreadX + 0x2D0) == 0x12345678, 0x80010024);  // untouched
    check(ctx, host(ctx, kOSResumeThread, kThreadA) == 1, 0x80010028);  // A runs, then sleeps
    note(2);
    check(ctx, modrt::lhz(kThreadA + 0x2C8) == 4, 0x8001002C);  // waiting
    create(ctx, kThreadB, 0x80010500, 16);
    create(ctx, kThreadC, 0x80010600, 16);
    host(ctx, kOSResumeThread, kThreadB);
    host(ctx, kOSResumeThread, kThreadC);
    note(3);
    host(ctx, kOSWakeupThread, kQueue1);  // A is more urgent: it runs until it suspends itself
    note(4);
    check(ctx, modrt::lwz(kThreadA + 0x2CC) == 1, 0x80010040);
    host(ctx, kOSSleepThread, kQueue2);  // B, created before C, runs
    note(5);
    check(ctx, modrt::lhz(kThreadB + 0x2C8) == 8 && modrt::lwz(kThreadB + 0x2D8) == 0xB, 0x80010050);
    host(ctx, kOSCancelThread, kThreadC);
    check(ctx, modrt::lhz(kThreadC + 0x2C8) == 8, 0x80010054);
    note(6);
    check(ctx, host(ctx, kOSResumeThread, kThreadA) == 1, 0x80010058);  // A finishes
    note(7);
    check(ctx, modrt::lhz(kThreadA + 0x2C8) == 8 && modrt::lwz(kThreadA + 0x2D8) == 0xA, 0x8001005C);
    check(ctx, host(ctx, kOSDisableScheduler) == 0, 0x80010060);
    create(ctx, kThreadD, 0x80010700, 4);
    host(ctx, kOSResumeThread, kThreadD);  // no switch while disabled
    note(8);
    check(ctx, host(ctx, kOSEnableScheduler) == 1, 0x80010064);
    host(ctx, kOSReschedule);  // D runs now
    note(9);
    check(ctx, modrt::lwz(kThreadD + 0x2D8) == 0xD, 0x80010068);

    uint32_t count = modrt::lwz(kNotes);
    check(ctx, count == sizeof kExpected / sizeof kExpected[0], 0x80010070);
    for (uint32_t i = 0; i < count; ++i) check(ctx, modrt::lwz(kNotes + 4 + 4 * i) == kExpected[i], 0x80010074);
    ctx.r[3] = 0;
}

}  // namespace

GM_SCENARIO("threads", 0x80010000, fn_80010000);
GM_FUNCTION(0x80010400, fn_80010400);
GM_FUNCTION(0x80010500, fn_80010500);
GM_FUNCTION(0x80010600, fn_80010600);
GM_FUNCTION(0x80010700, fn_80010700);
