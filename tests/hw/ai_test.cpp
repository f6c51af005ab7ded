#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "hw/audio.h"
#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

using namespace std::chrono_literals;

std::mutex sinkMutex;
std::vector<std::vector<int16_t>> pushed;
std::atomic<uint32_t> queuedFrames{0};

void recordPush(const int16_t* frames, uint32_t count) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    pushed.emplace_back(frames, frames + 2 * count);
}
uint32_t recordQueued() { return queuedFrames.load(); }
audio::Sink recording{recordPush, recordQueued, 32000};

size_t pushCount() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return pushed.size();
}

void be16(uint32_t a, uint16_t v) { guest::write16(a, v); }

void program(uint32_t address, uint16_t blocks) {
    guest::slowWrite(0xCC005030, address >> 16, 2);
    guest::slowWrite(0xCC005032, address & 0xFFFF, 2);
    guest::slowWrite(0xCC005036, 0x8000 | blocks, 2);
}

// Waits for the next push after the current count and returns it.
std::vector<int16_t> nextPush(size_t after) {
    for (int i = 0; i < 2000 && pushCount() <= after; ++i) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lock(sinkMutex);
    return pushed.size() > after ? pushed[after] : std::vector<int16_t>{};
}

// One process-wide AI DMA thread: the cases run in order in one test.
TEST(AiDma, PacingChannelOrderAndBounds) {
    guest::allocateMemory();
    hw::init();
    fake::reset();
    fake::setInterruptHandler(5, 0x80000500);
    fake::startGuestCpu();

    // Block of 160 frames (20 x 32 bytes): right then left in guest memory.
    for (uint32_t f = 0; f < 160; ++f) {
        be16(0x80100000 + 4 * f, uint16_t(1000 + f));      // right
        be16(0x80100000 + 4 * f + 2, uint16_t(-1000 - f)); // left
    }
    program(0x00100000, 20);
    std::this_thread::sleep_for(300ms);

    // Without a sink: 32,000 frames a second of the DMA thread's own schedule (a loaded
    // machine stretches wall time, not the schedule the blocks follow).
    uint64_t b0 = hw::deliveredAiBlocks();
    int64_t t0 = hw::nextAiBlockTime();
    std::this_thread::sleep_for(3000ms);
    uint64_t b1 = hw::deliveredAiBlocks();
    int64_t t1 = hw::nextAiBlockTime();
    ASSERT_GT(t1, t0);
    EXPECT_NEAR(double(b1 - b0) * 160 * 1e9 / double(t1 - t0), 32000.0, 320.0);
    EXPECT_GE(fake::interruptCalls(5), 100u);
    auto calls = fake::guestCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().args, (std::vector<uint32_t>{5, 0}));
    EXPECT_EQ(guest::slowRead(0xCC00500A, 2) & 0x08, 0x08u);

    // With a recording sink: frames arrive left first.
    queuedFrames.store(0);
    audio::setSink(&recording);
    std::vector<int16_t> block = nextPush(pushCount());
    ASSERT_EQ(block.size(), 320u);
    EXPECT_EQ(block[0], -1000);
    EXPECT_EQ(block[1], 1000);
    EXPECT_EQ(block[2 * 159], -1159);
    EXPECT_EQ(block[2 * 159 + 1], 1159);

    // The sink is fed only while its queue holds at most 1280 frames.
    queuedFrames.store(1281);
    std::this_thread::sleep_for(50ms);
    size_t held = pushCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pushCount(), held);
    queuedFrames.store(1280);
    nextPush(held);
    EXPECT_GT(pushCount(), held);

    // A block that would run past main memory: 16 frames, 8 of them inside.
    for (uint32_t f = 0; f < 8; ++f) {
        be16(0x81FFFFE0 + 4 * f, uint16_t(7));
        be16(0x81FFFFE0 + 4 * f + 2, uint16_t(9));
    }
    program(0x01FFFFE0, 2);
    std::vector<int16_t> edge;
    for (int i = 0; i < 50 && edge.size() != 32; ++i) edge = nextPush(pushCount());
    ASSERT_EQ(edge.size(), 32u);
    for (uint32_t f = 0; f < 8; ++f) {
        EXPECT_EQ(edge[2 * f], 9);
        EXPECT_EQ(edge[2 * f + 1], 7);
    }
    for (uint32_t f = 8; f < 16; ++f) {
        EXPECT_EQ(edge[2 * f], 0) << f;
        EXPECT_EQ(edge[2 * f + 1], 0) << f;
    }

    // A length of 0 plays one block of 8 frames.
    program(0x00100000, 0);
    std::vector<int16_t> small;
    for (int i = 0; i < 50 && small.size() != 16; ++i) small = nextPush(pushCount());
    EXPECT_EQ(small.size(), 16u);

    // Paused: no block reaches the game.
    hw::setPaused(true);
    std::this_thread::sleep_for(50ms);
    uint64_t p0 = hw::deliveredAiBlocks();
    size_t s0 = pushCount();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hw::deliveredAiBlocks(), p0);
    EXPECT_EQ(pushCount(), s0);
    hw::setPaused(false);
    audio::setSink(nullptr);
}

}  // namespace
