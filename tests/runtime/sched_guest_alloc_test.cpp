// reserveGuestMemory: the bump allocator over the region boot keeps for the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime/guest_alloc.h"

namespace {

// Checks reserveGuestMemory against regions set with setReservedGuestRegion, whose shared cursor
// is reset at the start of each test. Results are guest addresses, with 0 meaning nothing was
// reserved.
TEST(GuestAlloc, NothingWithoutARegion) {
    setReservedGuestRegion(0, 0);
    EXPECT_EQ(reserveGuestMemory(32), 0u);
}

TEST(GuestAlloc, AlignedBlocksUntilExhaustedThenNothing) {
    setReservedGuestRegion(0x817C0000, 0x81800000);
    EXPECT_EQ(reserveGuestMemory(1), 0x817C0000u);
    // 33 bytes round up to 64, so this block takes 0x817C0020 to 0x817C005F and the cursor moves
    // to 0x817C0060. The zero-byte request after it returns that cursor without moving it.
    EXPECT_EQ(reserveGuestMemory(33), 0x817C0020u);
    EXPECT_EQ(reserveGuestMemory(0), 0x817C0060u);
    EXPECT_EQ(reserveGuestMemory(0x40000 - 0x60), 0x817C0060u);  // ends exactly at the top
    EXPECT_EQ(reserveGuestMemory(1), 0u);
    EXPECT_EQ(reserveGuestMemory(0), 0u);  // the cursor stays past the top
}

TEST(GuestAlloc, HugeRequestDoesNotWrapAround) {
    setReservedGuestRegion(0x817C0000, 0x81800000);
    // Rounding 0xFFFFFFF0 up to 32 in 32-bit arithmetic would give 0 and look like a request that
    // fits.
    EXPECT_EQ(reserveGuestMemory(0xFFFFFFF0), 0u);
    EXPECT_EQ(reserveGuestMemory(32), 0u);
}

TEST(GuestAlloc, ConcurrentRequestsNeverOverlap) {
    setReservedGuestRegion(0x817C0000, 0x81800000);
    // Sized before the threads start, so each one appends to its own vector without a lock.
    std::vector<std::vector<uint32_t>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < 100; ++i) got[t].push_back(reserveGuestMemory(100));
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<uint32_t> all;
    for (const auto& v : got) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 800u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i] & 31, 0u);
        EXPECT_GE(all[i], 0x817C0000u);
        if (i > 0) {
            EXPECT_GE(all[i] - all[i - 1], 128u);  // 100 rounded up to 128
        }
    }
    EXPECT_LE(all.back() + 128, 0x81800000u);
}

}  // namespace
