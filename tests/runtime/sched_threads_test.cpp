// Scheduler and OS thread calls: the order in which guest threads run, the OSThread mirror.
#include <chrono>
#include <cstring>
#include <thread>

#include "sched_fixture.h"

namespace {

using fx::hle;
using fx::note;
using fx::threadRecord;

constexpr uint32_t kQueue1 = 0x80120000;
constexpr uint32_t kQueue2 = 0x80120008;
constexpr uint32_t kQueue3 = 0x80120010;

uint16_t stateCode(uint32_t thread) { return guest::read16(thread + 0x2C8); }
int32_t suspendCount(uint32_t thread) { return int32_t(guest::read32(thread + 0x2CC)); }
int32_t priorityOf(uint32_t thread) { return int32_t(guest::read32(thread + 0x2D0)); }

// Waits (host time) until the thread's host thread has unwound and cleared its context.
void waitEnded(uint32_t thread) {
    for (int i = 0; i < 2000; ++i) {
        sched::Thread* t = sched::findThread(thread);
        if (!t || !__atomic_load_n(&t->context, __ATOMIC_ACQUIRE)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// --- create, resume, sleep, wake-up, return ---------------------------------------------------

void urgentSleeper(guest::Ctx& ctx) {
    note(0xA1);
    FX_CHECK_EQ(ctx.r[3], 0xABCDu);  // the argument
    FX_CHECK_EQ(ctx.msr, guest::kMsrEE);
    FX_CHECK_EQ(ctx.r[1], (fx::stackTop(0) & ~7u) - 8);
    FX_CHECK_EQ(ctx.r[2], 0x80AA0000u);  // inherited from the main context
    FX_CHECK_EQ(ctx.r[13], 0x80BB0000u);
    FX_CHECK_EQ(ctx.gqr[3], 0x00040004u);
    FX_CHECK_EQ(guest::read32(0x800000E4), threadRecord(0));
    FX_CHECK_EQ(stateCode(fx::kMainThread), 1);  // the main thread no longer runs
    hle(ctx, "OSSleepThread", {kQueue1});
    note(0xA2);
    ctx.r[3] = 0x55;
}

void createResumeMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    ctx.r[2] = 0x80AA0000;
    ctx.r[13] = 0x80BB0000;
    ctx.gqr[3] = 0x00040004;
    uint32_t t0 = threadRecord(0);
    std::memset(guest::hostPointer(t0), 0xCC, 0x400);
    note(1);
    FX_CHECK_EQ(fx::createThread(ctx, 0, 0x80010000, 0xABCD, 10, 0x12345), 1u);
    FX_CHECK_EQ(guest::read8(t0), 0);
    FX_CHECK_EQ(guest::read8(t0 + 791), 0);
    FX_CHECK_EQ(guest::read8(t0 + 792), 0xCC);  // nothing past the 792-byte record
    FX_CHECK_EQ(guest::read16(t0 + 0x2CA), 0x2345);
    FX_CHECK_EQ(guest::read32(t0 + 0x2D4), 10u);
    FX_CHECK_EQ(guest::read32(t0 + 0x304), fx::stackTop(0));
    FX_CHECK_EQ(guest::read32(t0 + 0x308), fx::stackTop(0) - fx::kStackSize);
    FX_CHECK_EQ(guest::read32(fx::stackTop(0) - fx::kStackSize), 0xDEADBABEu);
    FX_CHECK_EQ(stateCode(t0), 1);
    FX_CHECK_EQ(suspendCount(t0), 1);
    FX_CHECK_EQ(priorityOf(t0), 10);
    note(2);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {t0}), 1u);
    note(3);
    FX_CHECK_EQ(stateCode(t0), 4);  // waiting on the queue
    FX_CHECK_EQ(stateCode(fx::kMainThread), 2);
    FX_CHECK_EQ(guest::read32(0x800000E4), fx::kMainThread);
    hle(ctx, "OSWakeupThread", {kQueue1});
    note(4);
    FX_CHECK_EQ(stateCode(t0), 8);
    FX_CHECK_EQ(guest::read32(t0 + 0x2D8), 0x55u);  // the exit value
    waitEnded(t0);
}

TEST(SchedThreads, CreateResumeSleepWakeAndReturn) {
    fx::define(0x80010000, urgentSleeper);
    FX_RUN_SCENARIO(createResumeMain, [] { FX_CHECK_NOTES(1, 2, 0xA1, 3, 0xA2, 4); });
}

// --- equal priorities, suspending oneself, exit, cancel ---------------------------------------

void selfSuspender(guest::Ctx& ctx) {
    note(0xB1);
    uint32_t previous = hle(ctx, "OSSuspendThread", {threadRecord(1)});
    note(0xB000 | previous);  // never reached: cancelled while parked
}

void waker(guest::Ctx& ctx) {
    note(0xC1);
    hle(ctx, "OSWakeupThread", {kQueue2});
    note(0xC2);  // equal priority: the asking thread keeps the CPU
    hle(ctx, "OSExitThread", {7});
    note(0xC3);  // never reached
}

void equalPrioritiesMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    fx::createThread(ctx, 1, 0x80010100, 0, 16);
    fx::createThread(ctx, 2, 0x80010200, 0, 16);
    note(1);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(1)}), 1u);
    note(2);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(2)}), 1u);
    note(3);
    hle(ctx, "OSSleepThread", {kQueue2});  // the first created of the two runs
    note(4);
    waitEnded(threadRecord(2));
    FX_CHECK_EQ(stateCode(threadRecord(2)), 8);
    FX_CHECK_EQ(guest::read32(threadRecord(2) + 0x2D8), 7u);
    FX_CHECK_EQ(suspendCount(threadRecord(1)), 1);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(1)}), 1u);
    note(5);  // ready again, but of equal priority: no switch
    hle(ctx, "OSCancelThread", {threadRecord(1)});
    FX_CHECK_EQ(stateCode(threadRecord(1)), 8);
    note(6);
    waitEnded(threadRecord(1));
    waitEnded(threadRecord(2));
}

TEST(SchedThreads, EqualPrioritiesSuspendExitAndCancel) {
    fx::define(0x80010100, selfSuspender);
    fx::define(0x80010200, waker);
    EXPECT_EXIT(fx::run(equalPrioritiesMain, [] { FX_CHECK_NOTES(1, 2, 3, 0xB1, 0xC1, 0xC2, 4, 5, 6); }),
                ::testing::ExitedWithCode(0),
                "guest thread 80110800 ended.*OSCancelThread 80110400.*guest thread 80110400 ended");
}

// --- priority limits, the scheduler-disable count, suspend counts -----------------------------

void urgentNote(guest::Ctx&) { note(0xD1); }

void lessUrgentSleeperWaker(guest::Ctx& ctx) {
    note(0xE1);
    hle(ctx, "OSWakeupThread", {kQueue3});  // main is more urgent, but the scheduler is disabled
    note(0xE2);
}

void neverRuns(guest::Ctx&) { note(0x66); }

void limitsMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    uint32_t t3 = threadRecord(3);
    std::memset(guest::hostPointer(t3), 0xCC, 792);
    FX_CHECK_EQ(fx::createThread(ctx, 3, 0x80010300, 0, 32), 0u);
    FX_CHECK_EQ(fx::createThread(ctx, 3, 0x80010300, 0, 0xFFFFFFFF), 0u);  // -1 read unsigned
    bool untouched = true;
    for (uint32_t i = 0; i < 792; ++i) untouched = untouched && guest::read8(t3 + i) == 0xCC;
    FX_CHECK(untouched);
    FX_CHECK(sched::findThread(t3) == nullptr);
    FX_CHECK_EQ(fx::createThread(ctx, 3, 0x80010300, 0, 31), 1u);
    FX_CHECK_EQ(guest::read8(t3 + 0x100), 0);
    FX_CHECK_EQ(stateCode(t3), 1);
    FX_CHECK_EQ(suspendCount(t3), 1);

    FX_CHECK_EQ(hle(ctx, "OSDisableScheduler"), 0u);
    FX_CHECK_EQ(hle(ctx, "OSDisableScheduler"), 1u);
    FX_CHECK_EQ(hle(ctx, "OSEnableScheduler"), 2u);
    fx::createThread(ctx, 4, 0x80010400, 0, 5);
    hle(ctx, "OSResumeThread", {threadRecord(4)});  // more urgent, but no switch while disabled
    note(1);
    FX_CHECK_EQ(hle(ctx, "OSEnableScheduler"), 1u);
    FX_CHECK_EQ(hle(ctx, "OSEnableScheduler"), 0u);
    FX_CHECK_EQ(sched::disabledCount(), 0);
    note(2);
    hle(ctx, "__OSReschedule");
    note(3);

    hle(ctx, "OSDisableScheduler");
    fx::createThread(ctx, 5, 0x80010500, 0, 20);
    hle(ctx, "OSResumeThread", {threadRecord(5)});
    hle(ctx, "OSSleepThread", {kQueue3});  // sleeping gives up the CPU even while disabled
    note(4);
    hle(ctx, "OSEnableScheduler");

    // Suspend counts of a started thread that never gets the CPU.
    fx::createThread(ctx, 6, 0x80010600, 0, 20);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(6)}), 1u);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(6)}), 0u);
    FX_CHECK_EQ(suspendCount(threadRecord(6)), 0);
    FX_CHECK_EQ(hle(ctx, "OSSuspendThread", {threadRecord(6)}), 0u);
    FX_CHECK_EQ(hle(ctx, "OSResumeThread", {threadRecord(6)}), 1u);

    // A thread cancelled before it ever ran stays moribund and never runs.
    fx::createThread(ctx, 7, 0x80010600, 0, 1);
    hle(ctx, "OSCancelThread", {threadRecord(7)});
    FX_CHECK_EQ(stateCode(threadRecord(7)), 8);
    hle(ctx, "OSResumeThread", {threadRecord(7)});
    note(5);
}

TEST(SchedThreads, PriorityLimitsDisableCountAndSuspendCounts) {
    fx::define(0x80010300, neverRuns);
    fx::define(0x80010400, urgentNote);
    fx::define(0x80010500, lessUrgentSleeperWaker);
    fx::define(0x80010600, neverRuns);
    EXPECT_EXIT(fx::run(limitsMain, [] { FX_CHECK_NOTES(1, 2, 0xD1, 3, 0xE1, 0xE2, 4, 5); }),
                ::testing::ExitedWithCode(0), "OSCancelThread 80111C00");
}

// --- adoption of the main OSThread, replacing a live thread -----------------------------------

void replaced(guest::Ctx&) { note(0x41); }
void replacement(guest::Ctx& ctx) { note(0x42 + ctx.r[3]); }

void replaceMain(guest::Ctx& ctx) {
    // The start-up code's OSThread says priority 20: a priority-18 thread then runs at once.
    guest::write32(fx::kMainThread + 0x2D0, 20);
    guest::write32(0x800000E4, fx::kMainThread);
    uint32_t t8 = threadRecord(8);
    fx::createThread(ctx, 8, 0x80010800, 0, 24);
    hle(ctx, "OSResumeThread", {t8});  // started, parked: less urgent than main
    FX_CHECK_EQ(priorityOf(fx::kMainThread), 20);
    FX_CHECK_EQ(fx::createThread(ctx, 8, 0x80010900, 1, 18), 1u);
    note(1);
    hle(ctx, "OSResumeThread", {t8});
    note(2);
    waitEnded(t8);
}

TEST(SchedThreads, MainAdoptsItsOSThreadAndLiveThreadIsReplaced) {
    fx::define(0x80010800, replaced);
    fx::define(0x80010900, replacement);
    EXPECT_EXIT(fx::run(replaceMain, [] { FX_CHECK_NOTES(1, 0x43, 2); }), ::testing::ExitedWithCode(0),
                "OSCreateThread 80112000: thread still alive, replacing it.*guest thread 80112000 ended");
}

// --- OSExitThread on the main thread ----------------------------------------------------------

void survivor(guest::Ctx&) {
    note(0x71);
    FX_CHECK_EQ(stateCode(fx::kMainThread), 8);
    FX_CHECK_EQ(guest::read32(fx::kMainThread + 0x2D8), 0x99u);
    FX_CHECK_NOTES(1, 0x71);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the main thread log its exit
    std::fflush(stderr);
    std::_Exit(fx::failures() == 0 ? 0 : 1);
}

void mainExits(guest::Ctx& ctx) {
    fx::adoptMainThread();
    fx::createThread(ctx, 9, 0x80010A00, 0, 20);
    hle(ctx, "OSResumeThread", {threadRecord(9)});
    note(1);
    hle(ctx, "OSExitThread", {0x99});
    note(2);  // never reached
}

TEST(SchedThreads, MainThreadExitLeavesOthersRunning) {
    fx::define(0x80010A00, survivor);
    EXPECT_EXIT(fx::run(mainExits), ::testing::ExitedWithCode(0), "main guest thread exited \\(00000099\\)");
}

// --- refused records and traps ----------------------------------------------------------------

void recordRangesMain(guest::Ctx& ctx) {
    std::memset(guest::mainMemory, 0x5A, 792);
    struct Case {
        uint32_t record;
        uint32_t result;
    } cases[] = {
        {0x81FFFE00, 0},  // runs past the end of main memory (it would wrap to 0x80000000)
        {0x817FFD00, 1},  // ends exactly at 0x817FFD00 + 792 inside main memory
        {0xE0003E00, 0},  // runs past the end of the locked cache
        {0xE0000000, 1},  // wholly inside the locked cache
        {0xCC000000, 0},  // the register window has no storage
    };
    for (const Case& c : cases) {
        uint32_t got = hle(ctx, "OSCreateThread", {c.record, 0x80010300, 0, 0x80300000, 0x1000, 20, 0});
        if (got != c.result) fx::fail(__FILE__, __LINE__, "record " + std::to_string(c.record));
        FX_CHECK_EQ(sched::findThread(c.record) != nullptr, c.result == 1);
    }
    bool untouched = true;
    for (uint32_t i = 0; i < 792; ++i) untouched = untouched && guest::mainMemory[i] == 0x5A;
    FX_CHECK(untouched);
}

TEST(SchedThreads, ThreadRecordOutsideGuestMemoryIsRefused) {
    fx::define(0x80010300, neverRuns);
    EXPECT_EXIT(fx::run(recordRangesMain), ::testing::ExitedWithCode(0),
                "OSCreateThread 81FFFE00: thread record outside guest memory");
}

struct TrapCase {
    const char* name;
    uint32_t argument;
    const char* line;
};

uint32_t trapArgument;
const char* trapFunction;

void trapMain(guest::Ctx& ctx) { hle(ctx, trapFunction, {trapArgument}); }

TEST(SchedThreads, UnknownThreadsAndSelectThreadTrap) {
    const TrapCase cases[] = {
        {"OSResumeThread", 0x80123456, "guest trap 'OSResumeThread: unknown thread' at 80123456"},
        {"OSSuspendThread", 0x80123460, "guest trap 'OSSuspendThread: unknown thread' at 80123460"},
        {"OSCancelThread", 0x80123470, "guest trap 'OSCancelThread: unknown thread' at 80123470"},
        {"SelectThread", 0, "guest trap 'SelectThread reached \\(scheduler is HLE\\)' at 801AB72C"},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        trapFunction = c.name;
        trapArgument = c.argument;
        EXPECT_DEATH(fx::run(trapMain), c.line);
    }
}

// --- back trace and state dump ----------------------------------------------------------------

void backtraceMain(guest::Ctx& ctx) {
    fx::adoptMainThread();
    // Frames: 80300000 -> 80300100 -> 80300200 -> 80300150 (not above: the chain stops).
    guest::write32(0x80300000, 0x80300100);
    guest::write32(0x80300100, 0x80300200);
    guest::write32(0x80300104, 0x80001111);
    guest::write32(0x80300200, 0x80300150);
    guest::write32(0x80300204, 0x80002222);
    guest::write32(0x80300154, 0x80003333);
    ctx.r[1] = 0x80300000;
    ctx.lr = 0x80005555;
    FX_CHECK(sched::backtrace() == "lr 80005555: 80001111 80002222");
    guest::write32(0x80300200, 0x81800000);  // outside 0x80000000-0x817FFFFF
    FX_CHECK(sched::backtrace() == "lr 80005555: 80001111 80002222");
    guest::write32(0x80300200, 0x80300300);
    guest::write32(0x80300300, 0x80300300);  // points at itself
    guest::write32(0x80300304, 0x80004444);
    FX_CHECK(sched::backtrace() == "lr 80005555: 80001111 80002222 80004444");
    ctx.r[1] = 0x7FFFFFF0;
    FX_CHECK(sched::backtrace() == "lr 80005555:");
    ctx.r[1] = 0x80300000;
    sched::findThread(0);  // the main record knows its OSThread from here on
    sched::dumpState();
}

TEST(SchedThreads, BacktraceAndStateDump) {
    EXPECT_EXIT(fx::run(backtraceMain), ::testing::ExitedWithCode(0),
                "stack 80100000 \\(running\\) prio 16 state 0 susp 0 queue 00000000 lr 80005555: 80001111 "
                "80002222 80004444");
}

}  // namespace
