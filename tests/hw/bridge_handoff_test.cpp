// The process's one bridge: frames handed from the guest thread to a render side in lock-step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_runtime.h"
#include "hw/gx_bridge.h"
#include "hw/gx_fifo.h"
#include "runtime/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

void feed(std::vector<uint8_t> bytes) { gxfifo::feed(bytes.data(), uint32_t(bytes.size())); }

std::vector<uint8_t> bp(uint32_t reg, uint32_t value) {
    uint32_t w = reg << 24 | value;
    return {0x61, uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}

// One test: the bridge's stop is for good, so the cases run in order.
TEST(BridgeHandoff, LockStepThenStop) {
    guest::allocateMemory();
    gxbridge::install();
    ASSERT_NE(gxfifo::sink(), nullptr);

    // Nothing ready: false after about 8 ms, the caller's vector untouched.
    std::vector<uint8_t> mine{1, 2, 3};
    auto t0 = Clock::now();
    EXPECT_FALSE(gxbridge::waitFrame(mine, 8));
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(8));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_EQ(mine, (std::vector<uint8_t>{1, 2, 3}));

    constexpr uint32_t kFrames = 6;
    const uint32_t counterAtStart = gxbridge::frameCounter.load();
    struct Event {
        Clock::time_point releasedAt;
        Clock::time_point guestResumedAt;
    };
    std::vector<Event> events(kFrames);
    std::atomic<uint32_t> framesEnded{0};
    std::vector<std::vector<uint8_t>> taken;

    // Guest: frame f carries BP 0x28 = f, then ends; records when each frame end returns.
    std::thread guestThread([&] {
        for (uint32_t f = 0; f < kFrames; ++f) {
            feed(bp(0x28, f));
            feed(bp(0x52, 1 << 14));
            events[f].guestResumedAt = Clock::now();
            framesEnded.fetch_add(1);
        }
    });

    // Render side: takes each frame, holds it 20 ms while checking that the guest stays blocked,
    // then releases it.
    for (uint32_t f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> frame;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!gxbridge::waitFrame(frame, 8)) ASSERT_LT(Clock::now(), deadline) << "frame " << f << " never came";
        EXPECT_EQ(gxbridge::frameCounter.load(), counterAtStart + f + 1) << "one count per frame";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(framesEnded.load(), f) << "the guest waits for the release of frame " << f;
        std::vector<uint8_t> again;
        EXPECT_FALSE(gxbridge::waitFrame(again, 1)) << "no second frame while one is held";
        taken.push_back(frame);
        events[f].releasedAt = Clock::now();
        gxbridge::releaseFrame();
    }
    guestThread.join();
    for (uint32_t f = 0; f < kFrames; ++f) {
        EXPECT_GE(events[f].guestResumedAt, events[f].releasedAt) << "frame " << f;
    }

    // Frame 1 starts with the game's first command; later frames with the priority preamble.
    ASSERT_EQ(taken.size(), kFrames);
    EXPECT_EQ(taken[0], bp(0x28, 0));
    for (uint32_t f = 1; f < kFrames; ++f) {
        std::vector<uint8_t> expected{0x50, 0x00, 0x42, 0x01};
        auto cmd = bp(0x28, f);
        expected.insert(expected.end(), cmd.begin(), cmd.end());
        EXPECT_EQ(taken[f], expected) << "frame " << f;
    }

    // A frame taken but not released keeps the guest blocked (the settings menu's pause).
    std::atomic<bool> ended{false};
    std::thread held([&] {
        feed(bp(0x28, 0x77));
        feed(bp(0x52, 1 << 14));
        ended = true;
    });
    std::vector<uint8_t> frame;
    while (!gxbridge::waitFrame(frame, 8)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ended.load());

    // stop frees the guest for good: later frame ends pass with nobody taking them.
    gxbridge::stop();
    held.join();
    EXPECT_TRUE(ended.load());
    const uint32_t before = gxbridge::frameCounter.load();
    for (int i = 0; i < 10; ++i) feed(bp(0x52, 1 << 14));
    EXPECT_EQ(gxbridge::frameCounter.load(), before + 10);
    ASSERT_TRUE(gxbridge::waitFrame(frame, 0));
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x50, 0x00, 0x42, 0x01})) << "the last frame's stream";
}

}  // namespace
