// Alarm scenario: a one-shot alarm, a periodic alarm every 16 ms and an alarm cancelled before
// it is due. A worker thread with a stack of its own arms them and sleeps; the handlers run as
// posted callbacks. Notes at 0x80580000 (count word, then words): 0x01 for the one-shot
// handler, 0x10 + n for the n-th periodic call, 0xCA if the cancelled handler ever runs, 0xF0
// at the end; the time base of every periodic call (two words each) at 0x80588000. The
// scenario traps when the counts are wrong; the host test also checks the spacing.
#include <cstdint>

#include "module.h"

namespace {

GM_IMPORT(kOSCreateThread, "OSCreateThread");
GM_IMPORT(kOSResumeThread, "OSResumeThread");
GM_IMPORT(kOSSleepThread, "OSSleepThread");
GM_IMPORT(kOSWakeupThread, "OSWakeupThread");
GM_IMPORT(kOSSetAlarm, "OSSetAlarm");
GM_IMPORT(kOSSetPeriodicAlarm, "OSSetPeriodicAlarm");
GM_IMPORT(kOSCancelAlarm, "OSCancelAlarm");

constexpr uint32_t kNotes = 0x80580000;
constexpr uint32_t kTimes = 0x80588000;
constexpr uint32_t kWorker = 0x80590000;
constexpr uint32_t kWorkerStack = 0x805A0000;
constexpr uint32_t kOneShot = 0x80592000, kPeriodic = 0x80592040, kCancelled = 0x80592080;
constexpr uint32_t kWorkerQueue = 0x80593000, kMainQueue = 0x80593008;
constexpr uint64_t kTicksPerMs = 40500;
constexpr uint32_t kPeriodicCalls = 6;

uint32_t periodicCalls = 0;

void note(uint32_t value) { gm::note(kNotes, value); }

void check(guest::Ctx& ctx, bool ok, uint32_t where) {
    if (!ok) modrt::trap(ctx, where, "alarms check failed");
}

uint32_t host(guest::Ctx& ctx, uint32_t slot, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
              uint32_t e = 0, uint32_t f = 0, uint32_t g = 0) {
    return gm::callHost(ctx, slot, {a, b, c, d, e, f, g});
}

uint32_t countOf(uint32_t tag) {
    uint32_t n = modrt::lwz(kNotes), count = 0;
    for (uint32_t i = 0; i < n; ++i) count += modrt::lwz(kNotes + 4 + 4 * i) == tag;
    return count;
}

// One-shot handler (r3 alarm, r4 context block).
void fn_80018200(guest::Ctx& ctx) {
    modrt::trace(0x80018200);
    check(ctx, ctx.r[3] == kOneShot && modrt::lwz(kOneShot) == 0, 0x80018204);
    note(0x01);
}

// Periodic handler: records the time base; the last call cancels it and wakes the worker.
void fn_80018300(guest::Ctx& ctx) {
    modrt::trace(0x80018300);
    check(ctx, ctx.r[3] == kPeriodic, 0x80018304);
    uint64_t now = modrt::api->timeBase();
    modrt::stw(kTimes + 8 * periodicCalls, uint32_t(now >> 32));
    modrt::stw(kTimes + 8 * periodicCalls + 4, uint32_t(now));
    note(0x10 + ++periodicCalls);
    if (periodicCalls == kPeriodicCalls) {
        ctx.lr = 0x80018340;
        host(ctx, kOSCancelAlarm, kPeriodic);
        ctx.lr = 0x80018350;
        host(ctx, kOSWakeupThread, kWorkerQueue);
    }
}

void fn_80018400(guest::Ctx&) {
    modrt::trace(0x80018400);
    note(0xCA);
}

// Worker (priority 10): arms the alarms, sleeps until the periodic one is done, then polls
// check points for 50 ms more so that a late callback would still show.
void fn_80018100(guest::Ctx& ctx) {
    modrt::trace(0x80018100);
    modrt::prologue(ctx, 32);
    uint64_t now = modrt::api->timeBase();
    uint64_t oneShotDelay = 2 * kTicksPerMs, cancelledDelay = 4 * kTicksPerMs, period = 16 * kTicksPerMs;
    uint64_t start = now + period;
    ctx.lr = 0x80018120;
    host(ctx, kOSSetAlarm, kOneShot, 0, uint32_t(oneShotDelay >> 32), uint32_t(oneShotDelay), 0x80018200);
    host(ctx, kOSSetAlarm, kCancelled, 0, uint32_t(cancelledDelay >> 32), uint32_t(cancelledDelay), 0x80018400);
    host(ctx, kOSCancelAlarm, kCancelled);
    check(ctx, modrt::lwz(kCancelled) == 0, 0x80018130);
    host(ctx, kOSSetPeriodicAlarm, kPeriodic, 0, uint32_t(start >> 32), uint32_t(start), uint32_t(period >> 32),
         uint32_t(period), 0x80018300);
    host(ctx, kOSSleepThread, kWorkerQueue);
    uint64_t until = modrt::api->timeBase() + 50 * kTicksPerMs;
    while (modrt::api->timeBase() < until) modrt::checkPoint(ctx);
    check(ctx, countOf(0x01) == 1, 0x80018160);
    check(ctx, countOf(0xCA) == 0, 0x80018164);
    check(ctx, periodicCalls == kPeriodicCalls, 0x80018168);
    note(0xF0);
    host(ctx, kOSWakeupThread, kMainQueue);
    modrt::epilogue(ctx);
    ctx.r[3] = 0;
}

// "alarms": the main thread starts the worker and sleeps until it is done.
void fn_80018000(guest::Ctx& ctx) {
    modrt::trace(0x80018000);
    modrt::stw(kNotes, 0);
    periodicCalls = 0;
    ctx.lr = 0x80018010;
    check(ctx, host(ctx, kOSCreateThread, kWorker, 0x80018100, 0, kWorkerStack, 0x4000, 10, 0) == 1, 0x80018014);
    host(ctx, kOSResumeThread, kWorker);
    while (countOf(0xF0) == 0) host(ctx, kOSSleepThread, kMainQueue);
    ctx.r[3] = 0;
}

}  // namespace

GM_SCENARIO("alarms", 0x80018000, fn_80018000);
GM_FUNCTION(0x80018100, fn_80018100);
GM_FUNCTION(0x80018200, fn_80018200);
GM_FUNCTION(0x80018300, fn_80018300);
GM_FUNCTION(0x80018400, fn_80018400);
