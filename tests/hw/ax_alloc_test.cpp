// The voice path allocates only for a block address it has not seen: rendering voices that
// have been seen before (looping, ending, restarted by an update, moved by the game) takes no
// allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "hw/ax.h"
#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"
#include "tests/support/alloc_counter.h"

using testsupport::allocations;

namespace {

constexpr uint32_t kBlocks = 0x80200000;
constexpr uint32_t kVoices = 64;

void be16(uint32_t a, uint16_t v) { guest::write16(a, v); }
void be32(uint32_t a, uint32_t v) { guest::write32(a, v); }

uint32_t block(uint32_t v) { return kBlocks + v * 0xC0; }

// Voices of every interpolation kind and sample format, some looping, some ending.
void buildVoices() {
    for (uint32_t i = 0; i < 0x20000; ++i) hw::aram()[i] = uint8_t(i * 29 + (i >> 7));
    for (uint32_t v = 0; v < kVoices; ++v) {
        const uint32_t pb = block(v);
        for (uint32_t w = 0; w < 94; ++w) be16(pb + 2 * w, 0);
        be32(pb, v + 1 < kVoices ? block(v + 1) & 0x01FFFFFF : 0);
        be16(pb + 2 * 4, uint16_t(v % 3));
        be16(pb + 2 * 5, uint16_t(v % 2));
        be16(pb + 2 * 7, 1);
        be16(pb + 2 * 9, 0x4000);
        be16(pb + 2 * 24, 0x2000);  // aux B surround
        be16(pb + 2 * 50, 0x6000);
        be16(pb + 2 * 55, v % 4 != 3);  // every fourth voice ends
        const uint16_t formats[3] = {0x00, 0x0A, 0x19};
        be16(pb + 2 * 56, formats[v % 3]);
        be32(pb + 2 * 57, 0x100);
        be32(pb + 2 * 59, 0x100 + 0x400 + v);
        be32(pb + 2 * 61, 0x100);
        be32(pb + 2 * 83, 0x8000 + v * 0x1000);
    }
}

TEST(AxAllocation, SeenVoicesRenderWithoutAllocating) {
    guest::allocateMemory();
    hw::init();
    fake::reset();
    hw::axBuildResampleTable();
    buildVoices();
    hw::axMixer().pbList = kBlocks & 0x01FFFFFF;
    hw::axProcessList();  // first sight of every block

    const uint64_t before = allocations.load();
    for (int frame = 0; frame < 200; ++frame) {
        if (frame == 50) be32(block(5) + 2 * 61, 0x180);  // the game moves a voice
        if (frame == 80) {
            // A stopped voice restarted by an update in millisecond 2.
            be16(block(6) + 2 * 7, 0);
            be16(block(6) + 2 * 36, 1);
            be32(block(6) + 2 * 39, 0x00300000);
            be32(0x80300000, 7u << 16 | 1);  // word 7 (running) = 1
        }
        if (frame == 81) be16(block(6) + 2 * 36, 0);
        hw::axProcessList();
    }
    EXPECT_EQ(allocations.load() - before, 0u);
    EXPECT_EQ(guest::read16(block(3) + 2 * 7), 0) << "an ending voice ended";
    EXPECT_EQ(guest::read16(block(6) + 2 * 7), 1) << "the restarted voice runs";
}

}  // namespace
