#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hle/hostpad.h"
#include "hw/gx_bridge.h"
#include "hw/hw.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kViHandler = 0x80002400;

// Retrace interrupts delivered to the game's handler per second of the retrace thread's own
// schedule: a loaded machine stretches wall time, not the schedule the retraces follow.
double viRate(std::chrono::milliseconds span) {
    size_t before = fake::interruptCalls(24);
    int64_t t0 = hw::nextRetraceTime();
    std::this_thread::sleep_for(span);
    size_t after = fake::interruptCalls(24);
    int64_t t1 = hw::nextRetraceTime();
    return t1 > t0 ? double(after - before) * 1e9 / double(t1 - t0) : 0.0;
}

// One process-wide retrace thread: the cases run in order in one test.
TEST(ViRetrace, RateFastBootAndPause) {
    guest::allocateMemory();
    hw::init();
    fake::reset();
    fake::setInterruptHandler(24, kViHandler);
    // GRIDFALL_WATCH=80001000+2,80002000,80003000+0 (the test's environment): three words in
    // three slots; the first retrace logs each one that is not 0.
    guest::write32(0x80001000, 1);
    guest::write32(0x80001004, 2);
    guest::write32(0x80003000, 7);  // count 0: not watched
    fake::startGuestCpu();
    hw::startViRetrace();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake::countLogged("watch 80001000: 00000000 -> 00000001 at retrace 1"), 1u);
    EXPECT_EQ(fake::countLogged("watch 80001004: 00000000 -> 00000002 at retrace 1"), 1u);
    EXPECT_EQ(fake::countLogged("watch 80002000"), 0u);
    EXPECT_EQ(fake::countLogged("watch 80003000"), 0u);
    guest::write32(0x80002000, 9);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fake::countLogged("watch 80002000: 00000000 -> 00000009 at retrace"), 1u);
    EXPECT_EQ(fake::countLogged("watch 80001000"), 1u) << "unchanged words are not logged again";

    uint32_t padBefore = hostpad::inputFrame();
    double rate = viRate(3000ms);
    EXPECT_NEAR(rate, 60.0, 2.0);
    EXPECT_GE(hostpad::inputFrame() - padBefore, 170u) << "one input frame per retrace";
    auto calls = fake::guestCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, kViHandler);
    ASSERT_EQ(calls.back().args.size(), 2u);
    EXPECT_EQ(calls.back().args[0], 24u);
    EXPECT_NE(calls.back().args[1], 0u) << "the context block";
    EXPECT_EQ(guest::slowRead(0xCC002030, 2) & 0x8000, 0x8000u);

    // Fast boot at speed 8 until the bridge has published the target.
    uint32_t target = gxbridge::frameCounter.load() + 1000;
    hw::startFastBoot(target, 8);
    EXPECT_EQ(guest::timeBaseSpeed(), 8u);
    std::this_thread::sleep_for(50ms);
    double fast = viRate(1000ms);
    EXPECT_GT(fast, 300.0) << "period 16683333 / 8 ns";
    EXPECT_EQ(fake::countLogged("fast boot done"), 0u);
    gxbridge::frameCounter.store(target);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake::countLogged("fast boot done"), 1u);
    EXPECT_EQ(guest::timeBaseSpeed(), 1u);
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(viRate(1000ms), 60.0, 3.0);
    EXPECT_EQ(fake::countLogged("fast boot done"), 1u) << "logged once";

    // Paused: no retrace callback arrives, the next retrace time keeps advancing.
    hw::setPaused(true);
    std::this_thread::sleep_for(50ms);  // a callback posted just before may still run
    size_t paused = fake::interruptCalls(24);
    int64_t next = hw::nextRetraceTime();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fake::interruptCalls(24), paused);
    EXPECT_GE(hw::nextRetraceTime() - next, 25 * hw::kRetracePeriodNs);
    hw::setPaused(false);
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(fake::interruptCalls(24), paused);

    // A game without a VI handler gets no status bit and no call.
    fake::setInterruptHandler(24, 0);
    std::this_thread::sleep_for(50ms);
    guest::slowWrite(0xCC002030, 0, 2);
    size_t calls24 = fake::interruptCalls(24);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(guest::slowRead(0xCC002030, 2), 0u);
    EXPECT_EQ(fake::interruptCalls(24), calls24);
}

}  // namespace
