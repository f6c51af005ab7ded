// OS alarm calls: one-shot, periodic, cancelled, re-armed alarms and their order.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/sched_internal.h"
#include "sched_fixture.h"

namespace {

using fx::hle;
using fx::note;

constexpr uint32_t kQueue = 0x80120000;
constexpr uint64_t kTicksPerMs = 40500;
constexpr uint64_t kPeriod = 16 * kTicksPerMs;

uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }
uint32_t lo(uint64_t v) { return uint32_t(v); }
uint64_t read64(uint32_t a) { return uint64_t(guest::read32(a)) << 32 | guest::read32(a + 4); }

void setAlarm(guest::Ctx& ctx, uint32_t alarm, uint64_t delay, uint32_t handler) {
    hle(ctx, "OSSetAlarm", {alarm, 0, hi(delay), lo(delay), handler});
}
void setPeriodic(guest::Ctx& ctx, uint32_t alarm, uint64_t start, uint64_t period, uint32_t handler) {
    hle(ctx, "OSSetPeriodicAlarm", {alarm, 0, hi(start), lo(start), hi(period), lo(period), handler});
}

// Runs check points until `done` holds or two seconds have passed.
template <typename Done>
void pollUntil(guest::Ctx& ctx, Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fx::checkPoint(ctx);
    }
}

void checkHandlerArguments(const guest::Ctx& ctx, uint32_t alarm) {
    FX_CHECK_EQ(ctx.r[3], alarm);
    FX_CHECK(ctx.r[4] >= fx::kReserveStart && ctx.r[4] < fx::kReserveTop && (ctx.r[4] & 31) == 0);
}

// --- one-shot, periodic, cancelled ------------------------------------------------------------

constexpr uint32_t kOneShot = 0x80130000, kCancelled = 0x80130040, kPeriodic = 0x80130080;
std::vector<uint64_t> periodicTimes;

void oneShotHandler(guest::Ctx& ctx) {
    note(0xA1);
    checkHandlerArguments(ctx, kOneShot);
    FX_CHECK_EQ(guest::read32(kOneShot), 0u);  // a one-shot alarm is disarmed before its handler runs
}

void periodicHandler(guest::Ctx& ctx) {
    checkHandlerArguments(ctx, kPeriodic);
    periodicTimes.push_back(guest::timeBase());
    FX_CHECK_EQ(guest::read32(kPeriodic), 0x80010100u);
    if (periodicTimes.size() == 8) {
        hle(ctx, "OSCancelAlarm", {kPeriodic});
        hle(ctx, "OSWakeupThread", {kQueue});
    }
}

void cancelledHandler(guest::Ctx&) { note(0xDEAD); }

void basicMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.r[1] = 0x80280000;
    ctx.msr = guest::kMsrEE;
    uint64_t before = guest::timeBase();
    setAlarm(ctx, kOneShot, 2 * kTicksPerMs, 0x80010000);
    FX_CHECK_EQ(guest::read32(kOneShot), 0x80010000u);
    FX_CHECK(read64(kOneShot + 0x08) >= before + 2 * kTicksPerMs);
    FX_CHECK(read64(kOneShot + 0x08) <= guest::timeBase() + 2 * kTicksPerMs);
    FX_CHECK_EQ(read64(kOneShot + 0x18), 0u);
    FX_CHECK_EQ(read64(kOneShot + 0x20), 0u);
    setAlarm(ctx, kCancelled, 5 * kTicksPerMs, 0x80010200);
    hle(ctx, "OSCancelAlarm", {kCancelled});
    FX_CHECK_EQ(guest::read32(kCancelled), 0u);
    uint64_t start = guest::timeBase() + kPeriod;
    setPeriodic(ctx, kPeriodic, start, kPeriod, 0x80010100);
    FX_CHECK_EQ(read64(kPeriodic + 0x08), start);  // the start lies ahead: it is the first fire time
    FX_CHECK_EQ(read64(kPeriodic + 0x18), kPeriod);
    FX_CHECK_EQ(read64(kPeriodic + 0x20), start);
    note(1);
    hle(ctx, "OSSleepThread", {kQueue});  // the alarms' callbacks run on the idle thread
    note(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    fx::checkPoint(ctx);
    FX_CHECK_EQ(periodicTimes.size(), 8u);
    FX_CHECK(periodicTimes.front() >= start);
    // About every 16 ms; loose, since a loaded machine delays callbacks and skips periods.
    double meanMs = double(periodicTimes.back() - periodicTimes.front()) / 7 / kTicksPerMs;
    if (meanMs < 12 || meanMs > 48) fx::fail(__FILE__, __LINE__, "periodic mean " + std::to_string(meanMs) + " ms");
}

TEST(SchedAlarms, OneShotOncePeriodicEvery16MsCancelledNever) {
    fx::define(0x80010000, oneShotHandler);
    fx::define(0x80010100, periodicHandler);
    fx::define(0x80010200, cancelledHandler);
    FX_RUN_SCENARIO(basicMain, [] { FX_CHECK_NOTES(1, 0xA1, 2); });
}

// --- equal fire times, a start in the past ----------------------------------------------------

constexpr uint32_t kLow = 0x801300C0, kHigh = 0x80130100, kPast = 0x80130140;
int orderFires = 0;

void orderHandler(guest::Ctx& ctx) {
    note(ctx.r[3]);
    if (++orderFires == 2) {
        hle(ctx, "OSCancelAlarm", {kLow});
        hle(ctx, "OSCancelAlarm", {kHigh});
        hle(ctx, "OSWakeupThread", {kQueue});
    }
}

void pastHandler(guest::Ctx& ctx) {
    note(0xBB);
    hle(ctx, "OSCancelAlarm", {kPast});
}

void orderMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.r[1] = 0x80280000;
    while (guest::timeBase() < 3 * kPeriod) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t now = guest::timeBase();
    uint64_t huge = uint64_t(1) << 40;
    setPeriodic(ctx, kHigh, now + 20 * kTicksPerMs, huge, 0x80010300);
    setPeriodic(ctx, kLow, now + 20 * kTicksPerMs, huge, 0x80010300);
    uint64_t start = now - 5 * kPeriod / 2;
    setPeriodic(ctx, kPast, start, kPeriod, 0x80010400);
    uint64_t after = guest::timeBase();
    uint64_t fire = read64(kPast + 0x08);
    FX_CHECK_EQ((fire - start) % kPeriod, 0u);  // a period boundary...
    FX_CHECK(fire > now && fire <= after + kPeriod);  // ...the first one after now
    FX_CHECK_EQ(read64(kPast + 0x20), start);
    hle(ctx, "OSSleepThread", {kQueue});
    note(2);
}

TEST(SchedAlarms, EqualFireTimesByAddressAndPastStartAtNextBoundary) {
    fx::define(0x80010300, orderHandler);
    fx::define(0x80010400, pastHandler);
    FX_RUN_SCENARIO(orderMain, [] { FX_CHECK_NOTES(0xBB, kLow, kHigh, 2); });
}

// --- cancelled between firing and the callback, re-armed before firing ------------------------

constexpr uint32_t kRaced = 0x80130180, kRearmed = 0x801301C0;
int rearmedRuns = 0;

void racedHandler(guest::Ctx&) { note(0xDEAD); }
void rearmedHandler(guest::Ctx& ctx) {
    checkHandlerArguments(ctx, kRearmed);
    ++rearmedRuns;
    note(0xCC);
}

void cancelRaceMain(guest::Ctx& ctx) {
    ctx.r[1] = 0x80280000;
    ctx.msr = 0;  // callbacks wait while EE is clear
    setAlarm(ctx, kRaced, kTicksPerMs, 0x80010500);
    for (int i = 0; i < 2000 && !sched::pendingWord; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FX_CHECK_EQ(sched::pendingWord, 1u);  // fired: its callback is queued
    hle(ctx, "OSCancelAlarm", {kRaced});
    sched::writeMsr(ctx, guest::kMsrEE);  // the callback runs now and finds the alarm cancelled
    note(1);

    setAlarm(ctx, kRearmed, 300 * kTicksPerMs, 0x80010600);
    uint64_t first = read64(kRearmed + 0x08);
    setAlarm(ctx, kRearmed, 5 * kTicksPerMs, 0x80010600);
    FX_CHECK(read64(kRearmed + 0x08) < first);
    pollUntil(ctx, [] { return rearmedRuns > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the first arming's time
    fx::checkPoint(ctx);
    note(2);
}

TEST(SchedAlarms, CancelBeforeCallbackRunsAndRearmReplaces) {
    fx::define(0x80010500, racedHandler);
    fx::define(0x80010600, rearmedHandler);
    FX_RUN_SCENARIO(cancelRaceMain, [] {
        FX_CHECK_NOTES(1, 0xCC, 2);
        FX_CHECK_EQ(rearmedRuns, 1);
    });
}

// --- a late alarm thread skips the periods it missed -------------------------------------------

constexpr uint32_t kLate = 0x80130200;
std::vector<uint64_t> lateTimes;

void lateHandler(guest::Ctx& ctx) {
    checkHandlerArguments(ctx, kLate);
    lateTimes.push_back(guest::timeBase());
}

void lateMain(guest::Ctx& ctx) {
    ctx.r[1] = 0x80280000;
    ctx.msr = guest::kMsrEE;
    uint64_t start = guest::timeBase() + kPeriod;
    setPeriodic(ctx, kLate, start, kPeriod, 0x80010700);
    uint64_t released;
    {
        // The alarm thread fires at the start and then waits in its post for the scheduler
        // mutex for ten periods: it gets on with about nine boundaries missed.
        std::lock_guard held(sched::internal::state().mutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * 16));
        released = guest::timeBase();
    }
    // Two periods more, and at least until the first call has run (two seconds at most).
    for (int i = 0; i < 2000 && (guest::timeBase() < released + 2 * kPeriod || lateTimes.empty()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fx::checkPoint(ctx);
    }
    hle(ctx, "OSCancelAlarm", {kLate});
    uint64_t stopped = guest::timeBase();
    fx::checkPoint(ctx);
    // The delayed call, one call for all the missed periods, then one per boundary after that.
    uint64_t boundaries = (stopped - start) / kPeriod - (released - start) / kPeriod;
    FX_CHECK(!lateTimes.empty());
    if (lateTimes.size() > 2 + boundaries) {
        fx::fail(__FILE__, __LINE__,
                 std::to_string(lateTimes.size()) + " calls, at most " + std::to_string(2 + boundaries) + " allowed");
    }
}

TEST(SchedAlarms, LatePeriodicAlarmFiresOnceForTheMissedPeriods) {
    fx::define(0x80010700, lateHandler);
    FX_RUN_SCENARIO(lateMain);
}

}  // namespace
