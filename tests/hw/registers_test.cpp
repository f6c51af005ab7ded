/*
 * Drives the emulated hardware registers through guest::slowRead and guest::slowWrite at their
 * guest addresses, then checks the values read back and the bytes that transfers leave in main
 * memory, the locked cache and ARAM. The fixture allocates guest memory, initialises the hardware
 * and resets the fake runtime before each test. Time comes from fake::setTimeBase, so sample
 * counts are exact and need no waiting. Interrupts raised by a register access or a pushed mail
 * stay posted in the fake runtime until a test calls fake::runPosted, which is when the handler
 * calls are counted.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

constexpr uint32_t kVi = 0xCC002000;
constexpr uint32_t kAi = 0xCC006C00;
constexpr uint32_t kExi = 0xCC006800;
constexpr uint32_t kDsp = 0xCC005000;

uint32_t rd(uint32_t a, uint32_t size) { return guest::slowRead(a, size); }
void wr(uint32_t a, uint32_t v, uint32_t size) { guest::slowWrite(a, v, size); }

class Registers : public ::testing::Test {
protected:
    void SetUp() override {
        guest::allocateMemory();
        hw::init();
        fake::reset();
    }
};

TEST_F(Registers, ViBeamAdvancesOneLinePerReadAndWraps) {
    uint32_t first = rd(kVi + 0x2C, 2);
    uint32_t second = rd(kVi + 0x2C, 2);
    // Lines count from 1 to 525, so the line after n is n % 525 + 1: 10 gives 11, and 525 gives 1.
    EXPECT_EQ(second, first % 525 + 1);
    EXPECT_EQ(rd(kVi + 0x2E, 2), 1u) << "a read of 0x2E advances the beam and reads 1";
    // The read of 0x2E moved the beam too, so this value lies two steps past second: 10 gives 12,
    // and 524 gives 1.
    EXPECT_EQ(rd(kVi + 0x2C, 2), (second + 1) % 525 + 1);
    uint32_t line = 0;
    // A 4-byte read advances the beam once and holds the line in its upper half. 525 reads pass
    // through every line, so 525 is found wherever the beam started.
    for (int i = 0; i < 525; ++i) {
        line = rd(kVi + 0x2C, 4) >> 16;
        if (line == 525) break;
    }
    ASSERT_EQ(line, 525u);
    EXPECT_EQ(rd(kVi + 0x2C, 4), (1u << 16) | 1) << "after 525 comes line 1, and 0x2E holds 1";
}

TEST_F(Registers, ViStoresWritesAndStaysInsideItsFile) {
    wr(kVi + 0x10, 0x11223344, 4);
    // The register file is big-endian: the highest byte of the 4-byte write sits at the lowest
    // offset.
    EXPECT_EQ(rd(kVi + 0x10, 2), 0x1122u);
    EXPECT_EQ(rd(kVi + 0x12, 2), 0x3344u);
    EXPECT_EQ(rd(kVi + 0x11, 1), 0x22u);
    wr(kVi + 0x13, 0xAB, 1);
    EXPECT_EQ(rd(kVi + 0x10, 4), 0x112233ABu);

    // A 4-byte access at 0xFE wraps to the start of the 256-byte file.
    wr(kVi + 0x00, 0, 4);
    wr(kVi + 0xFE, 0xA1B2C3D4, 4);
    EXPECT_EQ(rd(kVi + 0xFE, 2), 0xA1B2u);
    EXPECT_EQ(rd(kVi + 0x00, 2), 0xC3D4u);
    EXPECT_EQ(rd(kVi + 0xFE, 4), 0xA1B2C3D4u);
    wr(kVi + 0xFF, 0x5566, 2);
    EXPECT_EQ(rd(kVi + 0xFF, 1), 0x55u);
    EXPECT_EQ(rd(kVi + 0x00, 1), 0x66u);
}

TEST_F(Registers, XfbAddressFromTheFrameBufferRegisters) {
    // With bit 12 clear, the two halves join to form the address itself.
    wr(kVi + 0x1C, 0x0012, 2);
    wr(kVi + 0x1E, 0x3450, 2);
    EXPECT_EQ(hw::xfbAddress(), 0x00123450u);
    wr(kVi + 0x1C, 0x1001, 2);  // bit 12: shifted by 5
    wr(kVi + 0x1E, 0x2345, 2);
    // Bit 12 is only the flag and drops out of the address: 0x1001 and 0x2345 join to 0x00012345,
    // and the shift makes it 0x002468A0.
    EXPECT_EQ(hw::xfbAddress(), 0x00012345u << 5);
}

TEST_F(Registers, AiSampleCounterFollowsTheTimeBase) {
    fake::setTimeBase(1000);
    wr(kAi + 0x00, 0x21, 4);  // play, reset counter
    EXPECT_EQ(rd(kAi + 0x00, 4), 0x01u) << "bit 5 is never stored";
    // The time base runs at 40500000 ticks a second, and with bit 1 of the control clear the rate
    // is 32000 samples a second.
    fake::setTimeBase(1000 + 40500000);  // one second
    EXPECT_EQ(rd(kAi + 0x08, 4), 32000u);
    wr(kAi + 0x00, 0x00, 4);  // stop: the counter keeps where it stopped
    fake::setTimeBase(1000 + 3 * 40500000ull);
    EXPECT_EQ(rd(kAi + 0x08, 4), 32000u);
    wr(kAi + 0x00, 0x03, 4);  // play at 48 kHz from 32000
    // One second at 48000 is added to the 32000 kept from before. The two seconds spent stopped
    // add nothing.
    fake::setTimeBase(1000 + 4 * 40500000ull);
    EXPECT_EQ(rd(kAi + 0x08, 4), 32000u + 48000);
    wr(kAi + 0x00, 0x23, 4);
    EXPECT_EQ(rd(kAi + 0x08, 4), 0u) << "bit 5 restarts at 0";

    wr(kAi + 0x04, 0xFFEE, 4);
    wr(kAi + 0x0C, 0x1234, 4);
    wr(kAi + 0x08, 0x9999, 4);  // ignored
    EXPECT_EQ(rd(kAi + 0x04, 4), 0xFFEEu);
    EXPECT_EQ(rd(kAi + 0x0C, 4), 0x1234u);
    EXPECT_EQ(rd(kAi + 0x10, 4), 0u);
    EXPECT_EQ(rd(kAi + 0x24, 4), 0xFFEEu) << "offsets are taken modulo 32";
}

TEST_F(Registers, AiInterruptStatusIsClearedByWritingOne) {
    wr(kAi + 0x00, 0x08, 4);  // bit 3 cannot be set by writing it
    EXPECT_EQ(rd(kAi + 0x00, 4) & 0x08, 0u);
}

TEST_F(Registers, ExiImmediateAndDmaReadsCompleteAtOnce) {
    // A channel takes 0x14 bytes: status at +0x00, DMA address at +0x04, length at +0x08, control
    // at +0x0C and data at +0x10. The three channels therefore end at 0x3C.
    wr(kExi + 0x10, 0xDEADBEEF, 4);  // channel 0 data
    // Bit 0 starts the transfer and bit 1 selects DMA. The read replaces the data register with 0,
    // and status bit 3 reports completion.
    wr(kExi + 0x0C, 0x01, 4);          // immediate read
    EXPECT_EQ(rd(kExi + 0x10, 4), 0u);
    EXPECT_EQ(rd(kExi + 0x00, 4), 0x08u);
    EXPECT_EQ(rd(kExi + 0x0C, 4), 0x00u) << "start bit cleared";
    wr(kExi + 0x00, 0x08 | 0x800 | 0x02 | 0x10, 4);  // write-1-to-clear status, bit 4 stored
    EXPECT_EQ(rd(kExi + 0x00, 4), 0x10u);

    // DMA read (channel 1) zeroes the target.
    std::memset(guest::mainMemory + 0x1000, 0xCC, 0x40);
    wr(kExi + 0x14 + 0x04, 0x00001000, 4);
    // The length covers 0x1000 to 0x101F, so the 0xCC at 0x1020 has to survive.
    wr(kExi + 0x14 + 0x08, 0x20, 4);
    wr(kExi + 0x14 + 0x0C, 0x03, 4);
    EXPECT_EQ(guest::mainMemory[0x1000], 0);
    EXPECT_EQ(guest::mainMemory[0x101F], 0);
    EXPECT_EQ(guest::mainMemory[0x1020], 0xCC);
    EXPECT_EQ(rd(kExi + 0x14, 4), 0x08u);
    EXPECT_EQ(rd(kExi + 0x3C, 4), 0u) << "beyond the three channels reads 0";
}

TEST_F(Registers, ExiDmaStaysInsideItsMemoryBlock) {
    struct Case {
        const char* name;
        uint32_t address;  // DMA address register
        uint32_t length;
    };
    // Main memory ends at 0x02000000, which leaves 0x40 of the 0x1000 bytes in the first row. The
    // second row starts 0x20 bytes before the end of the locked cache. The other two rows have no
    // host storage to zero.
    const Case cases[] = {
        {"past the end of main memory", 0x01FFFFC0, 0x1000},
        {"into the locked cache end", 0x60003FE0, 0x1000},
        {"register window (no host storage)", 0x4C000000, 0x100000},
        {"unmapped", 0x70000000, 0x100000},
    };
    // The fill starts below the transfer's first byte, so the checks show both where zeroing
    // begins and that it reaches the end.
    std::memset(guest::mainMemory + 0x01FFFF00, 0xCC, 0x100);
    std::memset(guest::lockedCache, 0xCC, guest::kLockedCacheSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wr(kExi + 0x28 + 0x04, c.address, 4);
        wr(kExi + 0x28 + 0x08, c.length, 4);
        wr(kExi + 0x28 + 0x0C, 0x03, 4);
        EXPECT_EQ(rd(kExi + 0x28, 4) & 0x08, 0x08u);
    }
    EXPECT_EQ(guest::mainMemory[0x01FFFFBF], 0xCC);
    EXPECT_EQ(guest::mainMemory[0x01FFFFC0], 0);
    EXPECT_EQ(guest::mainMemory[0x01FFFFFF], 0);
    EXPECT_EQ(guest::lockedCache[0x3FDF], 0xCC);
    EXPECT_EQ(guest::lockedCache[0x3FE0], 0);
    EXPECT_EQ(guest::lockedCache[0x3FFF], 0);
}

TEST_F(Registers, DspMailPollingAndReset) {
    // Initial mail: polling 0x04 keeps it; 0x06 consumes it.
    EXPECT_EQ(rd(kDsp + 0x04, 2), 0x8071u);
    EXPECT_EQ(rd(kDsp + 0x04, 2), 0x8071u);
    EXPECT_EQ(rd(kDsp + 0x06, 2), 0xFEEDu);
    EXPECT_EQ(rd(kDsp + 0x04, 2), 0u);
    EXPECT_EQ(rd(kDsp + 0x06, 2), 0u);

    hw::pushDspMail(0x12345678);
    hw::pushDspMail(0x9ABCDEF0);
    EXPECT_EQ(fake::postedCount(), 2u) << "each mail raises the DSP interrupt";
    fake::setInterruptHandler(7, 0x80000700);
    fake::runPosted();
    EXPECT_EQ(fake::interruptCalls(7), 2u);
    EXPECT_EQ(rd(kDsp + 0x0A, 2) & 0x80, 0x80u);
    // Mails leave in the order they were pushed. The second one is still queued here, so the reset
    // below has something to drop.
    EXPECT_EQ(rd(kDsp + 0x04, 4), 0x12345678u) << "a 4-byte read consumes";

    wr(kDsp + 0x0A, 0x01, 2);  // reset: the queue is the initial mail again, no interrupt
    EXPECT_EQ(fake::postedCount(), 0u);
    EXPECT_EQ(rd(kDsp + 0x06, 4), 0x8071FEEDu);
    EXPECT_EQ(rd(kDsp + 0x04, 4), 0u);
    EXPECT_EQ(rd(kDsp + 0x0A, 2) & 0x81, 0x80u) << "bit 0 is never stored; bit 7 stays";
    wr(kDsp + 0x0A, 0x80 | 0x04, 2);
    EXPECT_EQ(rd(kDsp + 0x0A, 2), 0x04u) << "bit 7 cleared by writing 1, bit 2 written";
}

TEST_F(Registers, DspMailToTheDspAlwaysReadsTaken) {
    // Bit 15 of the high half reads back as 0 at once, so a guest polling it for the mail to be
    // taken does not wait. The low half keeps its value.
    wr(kDsp + 0x00, 0x8000, 2);
    wr(kDsp + 0x02, 0x1234, 2);
    EXPECT_EQ(rd(kDsp + 0x00, 2), 0x0000u);
    EXPECT_EQ(rd(kDsp + 0x00, 4), 0x00001234u);
    EXPECT_EQ(rd(kDsp + 0x16, 2), 1u);
    wr(kDsp + 0x30, 0x00123456, 4);
    EXPECT_EQ(rd(kDsp + 0x30, 4), 0x00123456u);
    // dspRegister takes an index of 16-bit registers, not a byte offset; 0x32 / 2 is the low half
    // of the write at 0x30.
    EXPECT_EQ(hw::dspRegister(0x32 / 2), 0x3456u);
}

// Programs and starts an ARAM transfer with a 2-byte write of the count's low half.
void aramTransfer(uint32_t mainAddress, uint32_t aramAddress, uint32_t count) {
    wr(kDsp + 0x20, mainAddress, 4);
    wr(kDsp + 0x24, aramAddress, 4);
    // The low half has to come last, because writing it starts the transfer with the addresses and
    // count set by then. Bit 31 of the count gives the direction: 0 copies main memory to ARAM, 1
    // copies ARAM to main memory.
    wr(kDsp + 0x28, count >> 16, 2);
    wr(kDsp + 0x2A, count & 0xFFFF, 2);
}

TEST_F(Registers, AramDmaCopiesBothWaysAndRaisesItsInterrupt) {
    // The values run from 1 to 0x40, so the first and last bytes differ and a shifted or short
    // copy shows.
    for (int i = 0; i < 0x40; ++i) guest::mainMemory[0x4000 + i] = uint8_t(i + 1);
    aramTransfer(0x80004000, 0x100, 0x40);
    EXPECT_EQ(hw::aram()[0x100], 1);
    EXPECT_EQ(hw::aram()[0x13F], 0x40);
    EXPECT_EQ(rd(kDsp + 0x28, 4), 0u) << "count cleared";
    EXPECT_EQ(rd(kDsp + 0x0A, 2) & 0x20, 0x20u);
    fake::setInterruptHandler(6, 0x80000600);
    EXPECT_EQ(fake::runPosted(), 1u);
    EXPECT_EQ(fake::interruptCalls(6), 1u);

    aramTransfer(0x5000, 0x100, 0x80000000u | 0x40);
    EXPECT_EQ(guest::mainMemory[0x5000], 1);
    EXPECT_EQ(guest::mainMemory[0x503F], 0x40);

    // A 4-byte write of the count starts it too.
    wr(kDsp + 0x20, 0x6000, 4);
    wr(kDsp + 0x24, 0x100, 4);
    wr(kDsp + 0x28, 0x80000020, 4);
    EXPECT_EQ(guest::mainMemory[0x6000], 1);
    EXPECT_EQ(guest::mainMemory[0x6020], 0);
}

TEST_F(Registers, AramDmaIsClippedToAramAndMainMemory) {
    std::memset(hw::aram() + 0x00FFFF00, 0, 0x100);
    std::memset(guest::mainMemory + 0x7000, 0xAB, 0x40);
    aramTransfer(0x7000, 0x00FFFFE0, 0x40);  // only 0x20 bytes fit in ARAM
    EXPECT_EQ(hw::aram()[0x00FFFFFF], 0xAB);
    EXPECT_EQ(hw::aram()[0], 0) << "nothing wrapped to the start of ARAM";

    std::memset(hw::aram() + 0x1000, 0x5C, 0x100);
    std::memset(guest::mainMemory + 0x01FFFF00, 0, 0x100);
    std::memset(guest::mainMemory, 0, 0x100);
    aramTransfer(0x01FFFFC0, 0x1000, 0x80000000u | 0x100);  // only 0x40 bytes fit in main memory
    EXPECT_EQ(guest::mainMemory[0x01FFFFC0], 0x5C);
    EXPECT_EQ(guest::mainMemory[0x01FFFFFF], 0x5C);
    EXPECT_EQ(guest::mainMemory[0], 0);

    std::memset(hw::aram() + 0x2000, 0, 0x100);
    std::memset(guest::mainMemory + 0x01FFFFE0, 0x77, 0x20);
    // Here the source runs out first: 0x01FFFFE0 is 0x20 bytes below the end of main memory, so
    // ARAM from 0x2020 on keeps its zeros.
    aramTransfer(0x01FFFFE0, 0x2000, 0x100);
    EXPECT_EQ(hw::aram()[0x201F], 0x77);
    EXPECT_EQ(hw::aram()[0x2020], 0) << "main memory ends after 0x20 bytes";
}

}  // namespace
