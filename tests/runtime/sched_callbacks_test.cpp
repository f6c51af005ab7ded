// Posted callbacks, the check point, the MSR write, the idle thread and guest calls.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "sched_fixture.h"

namespace {

using fx::hle;
using fx::note;
using fx::threadRecord;

constexpr uint32_t kQueue = 0x80120000;

// Posts from another host thread and waits until the post is done.
void postFromHost(sched::Callback callback) { std::thread([&] { sched::post(std::move(callback)); }).join(); }

// --- order, masking, no nesting ---------------------------------------------------------------

void orderMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.msr = guest::kMsrEE | 0x2000;
    postFromHost([](guest::Ctx& c) {
        note(0xC1);
        FX_CHECK_EQ(c.msr, 0x2000u);  // EE masked, the rest kept
        sched::post([](guest::Ctx&) { note(0xC3); });
        c.msr |= guest::kMsrEE;
        sched::checkInterrupts(c);  // inside a callback: runs nothing
        c.msr &= ~guest::kMsrEE;
        note(0xC4);
    });
    postFromHost([](guest::Ctx&) { note(0xC2); });
    FX_CHECK_EQ(sched::pendingWord, 1u);
    note(1);
    fx::checkPoint(ctx);
    note(2);
    FX_CHECK_EQ(sched::pendingWord, 0u);
    FX_CHECK_EQ(ctx.msr, guest::kMsrEE | 0x2000u);
    fx::checkPoint(ctx);  // nothing pending: nothing runs
    note(3);
}

TEST(SchedCallbacks, RunInPostingOrderMaskedAndUnnested) {
    FX_RUN_SCENARIO(orderMain, [] { FX_CHECK_NOTES(1, 0xC1, 0xC4, 0xC2, 0xC3, 2, 3); });
}

// --- EE clear defers callbacks until the MSR write that sets it --------------------------------

void deferMain(guest::Ctx& ctx) {
    ctx.msr = 0;
    postFromHost([](guest::Ctx&) { note(0xE1); });
    note(1);
    fx::checkPoint(ctx);
    note(2);
    sched::writeMsr(ctx, 0x1000);  // EE still clear
    note(3);
    sched::writeMsr(ctx, guest::kMsrEE);
    note(4);
    FX_CHECK_EQ(ctx.msr, guest::kMsrEE);
    FX_CHECK_EQ(sched::pendingWord, 0u);
}

TEST(SchedCallbacks, ClearedEEDefersUntilMsrWriteSetsIt) {
    FX_RUN_SCENARIO(deferMain, [] { FX_CHECK_NOTES(1, 2, 3, 0xE1, 4); });
}

// --- a callback that wakes a more urgent thread: the switch waits for the end of the drain ----

void urgentWaiter(guest::Ctx& ctx) {
    note(0x11);
    hle(ctx, "OSSleepThread", {kQueue});
    note(0x12);
}

void wakeMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.msr = guest::kMsrEE;
    fx::createThread(ctx, 0, 0x80010000, 0, 5);
    hle(ctx, "OSResumeThread", {threadRecord(0)});
    postFromHost([](guest::Ctx& c) {
        note(0xCB);
        sched::wakeupThread(kQueue);
        note(0xCC);
        FX_CHECK_EQ(guest::read32(0x800000E4), fx::kMainThread);
        FX_CHECK_EQ(c.r[1], 0x80280000u);
    });
    postFromHost([](guest::Ctx&) { note(0xCD); });
    ctx.r[1] = 0x80280000;
    note(1);
    fx::checkPoint(ctx);
    note(2);
}

TEST(SchedCallbacks, WakeInCallbackSwitchesAfterTheDrain) {
    fx::define(0x80010000, urgentWaiter);
    FX_RUN_SCENARIO(wakeMain, [] { FX_CHECK_NOTES(0x11, 1, 0xCB, 0xCC, 0xCD, 0x12, 2); });
}

// --- the idle thread --------------------------------------------------------------------------

void idleMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.r[2] = 0x80AA0000;
    ctx.r[13] = 0x80BB0000;
    ctx.msr = guest::kMsrEE;
    note(1);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sched::post([](guest::Ctx& c) {
            note(0x1D);
            FX_CHECK_EQ(c.msr, 0u);
            FX_CHECK_EQ(c.r[1], fx::kReserveStart + 0xFFC0);  // the idle stack is the first block
            FX_CHECK_EQ(c.r[2], 0x80AA0000u);                 // the main thread's registers
            FX_CHECK_EQ(c.r[13], 0x80BB0000u);
            FX_CHECK(sched::currentThread() != nullptr);
            FX_CHECK(sched::findThread(fx::kMainThread) != sched::currentThread());
            sched::wakeupThread(kQueue);
            note(0x1E);  // no switch inside the callback
        });
    }).detach();
    hle(ctx, "OSSleepThread", {kQueue});  // nothing else runnable: the CPU goes idle
    note(2);
    FX_CHECK_EQ(guest::read16(fx::kMainThread + 0x2C8), 2);
}

TEST(SchedCallbacks, IdleThreadRunsCallbacksWhileNoThreadRuns) {
    FX_RUN_SCENARIO(idleMain, [] { FX_CHECK_NOTES(1, 0x1D, 0x1E, 2); });
}

// --- releasing and reacquiring the CPU around a blocking host call ----------------------------

void lessUrgent(guest::Ctx&) { note(0x21); }

void releaseMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    fx::createThread(ctx, 1, 0x80010100, 0, 20);
    hle(ctx, "OSResumeThread", {threadRecord(1)});
    note(1);
    sched::releaseCpu();  // the less urgent thread may run meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sched::reacquireCpu();
    note(2);
    fx::checkPoint(ctx);  // the hand-back callback, if one was queued, does nothing
    note(3);
}

TEST(SchedCallbacks, ReleaseAndReacquireCpu) {
    fx::define(0x80010100, lessUrgent);
    FX_RUN_SCENARIO(releaseMain, [] { FX_CHECK_NOTES(1, 0x21, 2, 3); });
}

// --- guest calls ------------------------------------------------------------------------------

uint32_t callerR1;

void sum(guest::Ctx& ctx) {
    FX_CHECK_EQ(ctx.lr, 0u);
    FX_CHECK_EQ(ctx.r[1], (callerR1 & ~0xFu) - 1024);
    FX_CHECK_EQ(guest::read32(ctx.r[1]), callerR1);  // back chain
    FX_CHECK_EQ(ctx.r[14], 7u);                       // the caller's other registers
    ctx.r[3] = ctx.r[3] + ctx.r[4] + ctx.r[5];
    ctx.r[1] = 0x12345678;
    ctx.lr = 0x87654321;
    ctx.msr = 0;
    ctx.gqr[0] = 0xFFFF;
    ctx.r[14] = 99;
}

void twice(guest::Ctx& ctx) {
    FX_CHECK_EQ(ctx.ps0[1], 1.5);
    FX_CHECK_EQ(ctx.ps1[1], 1.5);
    FX_CHECK_EQ(ctx.r[3], 4u);
    ctx.ps0[1] *= 2;
}

void lastArgument(guest::Ctx& ctx) { ctx.r[3] = ctx.r[31]; }

void callMain(guest::Ctx& ctx) {
    ctx.r[1] = 0x8028000C;
    ctx.lr = 0x80001234;
    ctx.msr = guest::kMsrEE;
    ctx.r[14] = 7;
    ctx.ps0[1] = -1.0;
    guest::Ctx before;
    std::memcpy(&before, &ctx, sizeof before);
    callerR1 = ctx.r[1];
    FX_CHECK_EQ(guest::call(ctx, 0x80010200, {1, 2, 3}), 6u);
    FX_CHECK(std::memcmp(&before, &ctx, sizeof before) == 0);
    FX_CHECK(guest::callFloat(ctx, 0x80010300, {4}, 1.5f) == 3.0f);
    FX_CHECK(std::memcmp(&before, &ctx, sizeof before) == 0);
    FX_CHECK_EQ(guest::call(ctx, 0x80010400, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                              21, 22, 23, 24, 25, 26, 27, 28, 29}),
                29u);  // the 29th argument is r31
}

TEST(SchedCallbacks, GuestCallLeavesTheCallerUnchanged) {
    fx::define(0x80010200, sum);
    fx::define(0x80010300, twice);
    fx::define(0x80010400, lastArgument);
    FX_RUN_SCENARIO(callMain);
}

// r3 to r31 hold 29 arguments; a 30th would land past the registers.
TEST(SchedCallbacksDeathTest, GuestCallWithMoreThan29ArgumentsTraps) {
    EXPECT_DEATH(
        {
            guest::allocateMemory();
            fx::define(0x80010200, sum);
            guest::setFunctionTable(fx::table().data(), uint32_t(fx::table().size()), 0);
            guest::Ctx ctx{};
            ctx.r[1] = 0x80280000;
            guest::call(ctx, 0x80010200, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30});
        },
        "guest trap 'guest call with more than 29 arguments' at 80010200");
}

}  // namespace
