// Guest memory: the address rule, the register window's shadow lanes and handlers, the
// gather pipe, unmapped accesses and the locked cache's edges.
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/log.h"

namespace {

// One recorded call into a test callback. Register reads leave `value` at 0 and gather pipe writes
// leave `offset` at 0, since those callbacks have nothing to put there.
struct Access {
    uint32_t offset;
    uint32_t value;
    uint32_t size;
};
// The callbacks are plain functions without a context argument, so their records live in globals
// that SetUp empties before each test.
std::vector<Access> handlerReads, handlerWrites, pipeWrites;
// SetUp does not zero this counter, so a test has to compare it with a value taken beforehand.
int resets = 0;

// The result carries the offset in its low half, which shows both that the handler answered and
// which offset it was given: 0x306C gives 0xABCD306C.
uint32_t testRead(uint16_t offset, uint32_t size) {
    handlerReads.push_back({offset, 0, size});
    return 0xABCD0000u | offset;
}
void testWrite(uint16_t offset, uint32_t value, uint32_t size) { handlerWrites.push_back({offset, value, size}); }
void testPipe(uint32_t value, uint32_t size) { pipeWrites.push_back({0, value, size}); }
void testReset() { ++resets; }

const guest::MmioHandlers kTestPage{testRead, testWrite};
const guest::MmioHandlers kWriteOnlyPage{nullptr, testWrite};

class GuestMemory : public ::testing::Test {
protected:
    // Runs once for the whole suite, so guest memory, shadow registers and installed handlers
    // carry over from test to test. A test that replaces a handler must put it back, and a
    // register expected to read 0 must not be written by another test.
    static void SetUpTestSuite() {
        guest::allocateMemory();
        // 0xCC003000: the processor-interface page; 0xCC004000 stays unhandled (shadow file).
        guest::mapMmio(0xCC003000, 0x400, &kTestPage);
        guest::mapMmio(0xCC005000, 0x400, &kWriteOnlyPage);
        guest::setGatherPipeHandler(testPipe);
        guest::setGatherPipeResetHandler(testReset);
    }
    // The log level is set here as well because one test raises it to debug and does not lower it
    // again.
    void SetUp() override {
        handlerReads.clear();
        handlerWrites.clear();
        pipeWrites.clear();
        diag::setLevel(diag::kInfo);
    }
};

TEST_F(GuestMemory, MainMemoryMirrorsNameTheSameByte) {
    guest::write32(0x80001000, 0x11223344);
    EXPECT_EQ(guest::read32(0x00001000), 0x11223344u);
    EXPECT_EQ(guest::read32(0xC0001000), 0x11223344u);
    EXPECT_EQ(guest::mainMemory[0x1000], 0x11);  // big-endian
    EXPECT_EQ(guest::read16(0x80001002), 0x3344);
    // Clearing bit 24 turns the address into 0x80001001, the second byte of the word.
    EXPECT_EQ(guest::read8(0x81001001 & ~0x1000000u), 0x22);
    EXPECT_EQ(guest::hostPointer(0xC0001000), guest::mainMemory + 0x1000);
    // The mask takes 25 bits: 0x82001000 wraps onto the same byte too.
    EXPECT_EQ(guest::read32(0x82001000), 0x11223344u);
}

// The rows sit on the first and last words of each range, so a boundary moved by one word fails
// here. Each kind of region gets its own value, so a read cannot pass on data left by another
// branch.
TEST_F(GuestMemory, AddressRuleTable) {
    struct Case {
        uint32_t address;
        const char* meaning;
    };
    const Case cases[] = {
        {0x00000000, "ram"},     {0x80000000, "ram"},     {0xCBFFFFFC, "ram"},    {0xCC000000, "mmio"},
        {0xCC00FFFC, "mmio"},    {0xCC010000, "unmapped"}, {0xCD000000, "unmapped"}, {0xDFFFFFFC, "unmapped"},
        {0xE0000000, "cache"},   {0xE0004010, "cache"},    {0xEFFFFFFC, "cache"},  {0xF0000000, "unmapped"},
        {0xFFFFFFFC, "unmapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        std::string meaning = c.meaning;
        // GoogleTest permits one stderr capture at a time, so each pass must fetch its text before
        // the next one starts.
        testing::internal::CaptureStderr();
        if (meaning == "ram") {
            guest::write32(c.address, 0x5A5A0001);
            EXPECT_EQ(guest::mainMemory[c.address & guest::kMainMemoryMask], 0x5A);
            EXPECT_EQ(guest::read32(c.address), 0x5A5A0001u);
        } else if (meaning == "cache") {
            guest::write32(c.address, 0x5A5A0002);
            EXPECT_EQ(guest::lockedCache[c.address & guest::kLockedCacheMask], 0x5A);
            EXPECT_EQ(guest::read32(c.address), 0x5A5A0002u);
            EXPECT_EQ(guest::slowHostPointer(c.address), guest::lockedCache + (c.address & guest::kLockedCacheMask));
        } else if (meaning == "mmio") {
            guest::write32(c.address, 0x5A5A0003);
            // 0xCC000000 has no handler and reads back from the shadow file. The write to
            // 0xCC00FFFC went to the gather pipe instead, so its shadow word is still 0.
            EXPECT_EQ(guest::read32(c.address), c.address >= 0xCC008000 ? 0u : 0x5A5A0003u);
        } else {
            guest::write32(c.address, 0x5A5A0004);
            EXPECT_EQ(guest::read32(c.address), 0u);
        }
        std::string err = testing::internal::GetCapturedStderr();
        // Checks both directions: an unmapped address must log, and a mapped one must not.
        EXPECT_EQ(err.find("unmapped") != std::string::npos, meaning == "unmapped") << err;
    }
}

TEST_F(GuestMemory, UnmappedAccessLogsItsErrorLines) {
    // The first addresses past the register window and past the locked cache's range.
    for (uint32_t address : {0xCC010000u, 0xF0000000u}) {
        char expectRead[64], expectWrite[80];
        // The log names the access width in bits while the calls pass bytes, so size 2 appears as
        // read16 and size 1 as write8.
        std::snprintf(expectRead, sizeof expectRead, "error] read16 from unmapped address %08X", address);
        std::snprintf(expectWrite, sizeof expectWrite, "error] write8 000000AB to unmapped address %08X", address);
        testing::internal::CaptureStderr();
        EXPECT_EQ(guest::slowRead(address, 2), 0u);
        guest::slowWrite(address, 0xAB, 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(expectRead), std::string::npos) << err;
        EXPECT_NE(err.find(expectWrite), std::string::npos) << err;
    }
}

// Byte 0 of a shadow word is its most significant one: after 0x11223344 at 0x4008, offset 0x4009
// holds 0x22 and 0x400A starts the half 0x3344. Narrow writes replace just their own lanes.
TEST_F(GuestMemory, ShadowRegistersMergeBigEndianLanes) {
    guest::slowWrite(0xCC004008, 0x11223344, 4);
    EXPECT_EQ(guest::slowRead(0xCC00400A, 2), 0x3344u);
    EXPECT_EQ(guest::slowRead(0xCC004008, 2), 0x1122u);
    EXPECT_EQ(guest::slowRead(0xCC004009, 1), 0x22u);
    EXPECT_EQ(guest::slowRead(0xCC00400B, 1), 0x44u);
    guest::slowWrite(0xCC004009, 0xAB, 1);
    EXPECT_EQ(guest::slowRead(0xCC004008, 4), 0x11AB3344u);
    guest::slowWrite(0xCC00400A, 0xFFFF9876, 2);  // only the low 16 bits land
    EXPECT_EQ(guest::slowRead(0xCC004008, 4), 0x11AB9876u);
    guest::slowWrite(0xCC004008, 0xCDEF, 2);
    EXPECT_EQ(guest::slowRead(0xCC004008, 4), 0xCDEF9876u);
    // The neighbouring word is untouched.
    EXPECT_EQ(guest::slowRead(0xCC00400C, 4), 0u);
}

TEST_F(GuestMemory, UnhandledRegisterDebugLinesOnlyWithDebugLogging) {
    testing::internal::CaptureStderr();
    // This pair runs at the info level, where the output must be completely empty.
    guest::slowWrite(0xCC004100, 1, 4);
    guest::slowRead(0xCC004100, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    diag::setLevel(diag::kDebug);
    testing::internal::CaptureStderr();
    guest::slowWrite(0xCC004100, 7, 2);
    guest::slowRead(0xCC004102, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("debug] unhandled MMIO write16 CC004100 = 00000007"), std::string::npos) << err;
    EXPECT_NE(err.find("debug] unhandled MMIO read8 CC004102"), std::string::npos) << err;
}

// The offset is the address's low 16 bits, counted from the window's start and not from the page:
// 0xCC00306C arrives as 0x306C, not 0x6C. The handler's result also comes back at full width, even
// for a two-byte read.
TEST_F(GuestMemory, HandlersGetTheWindowOffset) {
    EXPECT_EQ(guest::slowRead(0xCC00306C, 2), 0xABCD306Cu);
    guest::slowWrite(0xCC003004, 0x12345678, 4);
    ASSERT_EQ(handlerReads.size(), 1u);
    EXPECT_EQ(handlerReads[0].offset, 0x306Cu);
    EXPECT_EQ(handlerReads[0].size, 2u);
    ASSERT_EQ(handlerWrites.size(), 1u);
    EXPECT_EQ(handlerWrites[0].offset, 0x3004u);
    EXPECT_EQ(handlerWrites[0].value, 0x12345678u);
    // A page without a read handler falls back to the shadow file for reads.
    guest::slowWrite(0xCC005010, 0x99, 4);
    EXPECT_EQ(handlerWrites.size(), 2u);
    // The write went to the handler alone and left the shadow word at 0, which is what the read
    // finds.
    EXPECT_EQ(guest::slowRead(0xCC005010, 4), 0u);
    EXPECT_EQ(handlerReads.size(), 1u);
}

TEST_F(GuestMemory, UpperHalfWritesGoToTheGatherPipe) {
    // The handler gets the low bytes of each write.
    guest::slowWrite(0xCC008000, 0x61, 1);
    guest::slowWrite(0xCC00FFFC, 0xDEADBEEF, 4);
    guest::slowWrite(0xCC009002, 0xFFFF9876, 2);
    guest::slowWrite(0xCC008001, 0x12345678, 1);
    // Stops the test here on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(pipeWrites.size(), 4u);
    const uint32_t values[] = {0x61, 0xDEADBEEF, 0x9876, 0x78};
    const uint32_t sizes[] = {1, 4, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pipeWrites[i].value, values[i]) << i;
        EXPECT_EQ(pipeWrites[i].size, sizes[i]) << i;
    }
    // Reads there take the ordinary path.
    EXPECT_EQ(guest::slowRead(0xCC008000, 4), 0u);
    EXPECT_EQ(pipeWrites.size(), 4u);
    int before = resets;
    guest::resetGatherPipe();
    EXPECT_EQ(resets, before + 1);
}

// A published window takes the writes' bytes in memory order and is told once the cursor
// reaches its limit; a handler installed afterwards gets the writes again.
struct WindowEvent {
    uint8_t bytes[4];
    uint32_t size;
    // Distance from the start of `windowBuffer` when the callback ran, so the write that triggered
    // it is already counted.
    ptrdiff_t cursor;
};
uint8_t windowBuffer[16];
std::vector<WindowEvent> windowEvents;
void windowEvent(uint32_t word, uint32_t size) {
    WindowEvent e{{}, size, guest::gatherPipeWindow.cursor - windowBuffer};
    // Copies the word as it lies in host memory, because the check concerns byte order in memory
    // and not the numeric value.
    std::memcpy(e.bytes, &word, 4);
    windowEvents.push_back(e);
    // Moves the limit on; without this the cursor would already be at the old limit for the next
    // write.
    guest::gatherPipeWindow.limit = windowBuffer + 12;
}

// Sizes 1, 2 and 4 bring the cursor to 7, the first limit. The callback raises the limit to 12, so
// the next two bytes (9) stay silent and the following four (13) trigger it again.
TEST_F(GuestMemory, PublishedWindowTakesTheBytesUntilItsLimit) {
    // The fill value makes stray bytes visible: after 13 bytes the last three must still be 0xEE.
    std::memset(windowBuffer, 0xEE, sizeof(windowBuffer));
    windowEvents.clear();
    guest::setGatherPipeWindow(windowEvent, windowBuffer, windowBuffer + 7);
    guest::slowWrite(0xCC008000, 0x61, 1);
    guest::slowWrite(0xCC00C002, 0xFFFF1234, 2);
    EXPECT_TRUE(windowEvents.empty());
    guest::slowWrite(0xCC00FFFC, 0xAABBCCDD, 4);  // reaches the limit exactly
    ASSERT_EQ(windowEvents.size(), 1u);
    const uint8_t word[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(std::memcmp(windowEvents[0].bytes, word, 4), 0);
    EXPECT_EQ(windowEvents[0].size, 4u);
    EXPECT_EQ(windowEvents[0].cursor, 7);
    guest::slowWrite(0xCC008000, 0x0102, 2);
    guest::slowWrite(0xCC008000, 0x05060708, 4);  // runs past the limit
    ASSERT_EQ(windowEvents.size(), 2u);
    EXPECT_EQ(windowEvents[1].cursor, 13);
    // The write that crosses limit 12 is stored whole, so a window's buffer needs room beyond its
    // limit.
    const uint8_t expected[16] = {0x61, 0x12, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x05, 0x06, 0x07, 0x08, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(windowBuffer, expected, 16), 0);
    EXPECT_TRUE(pipeWrites.empty());

    // Takes over from the window and also restores the handler that the suite setup installed
    // once.
    guest::setGatherPipeHandler(testPipe);
    guest::slowWrite(0xCC008000, 0x44, 1);
    ASSERT_EQ(pipeWrites.size(), 1u);
    EXPECT_EQ(pipeWrites[0].value, 0x44u);
    EXPECT_EQ(windowEvents.size(), 2u);
}

// The cache block is 16 KB and repeats through its range, so 0xE0004010 names the same byte as
// 0xE0000010.
TEST_F(GuestMemory, LockedCacheMirrorsAndWrapsInsideTheBlock) {
    guest::slowWrite(0xE0000010, 0x77, 1);
    EXPECT_EQ(guest::slowRead(0xE0004010, 1), 0x77u);
    // Snapshot of the start of main memory, to show that wrapped accesses do not spill into it.
    std::vector<uint8_t> before(guest::mainMemory, guest::mainMemory + 64);
    struct Case {
        uint32_t address;
        uint32_t size;
        uint32_t value;
    };
    // Every access crosses the block's end. At 0xE0003FFF, the four bytes A1 B2 C3 D4 land at
    // 0x3FFF, 0, 1 and 2.
    for (Case c : {Case{0xE0003FFF, 4, 0xA1B2C3D4}, Case{0xE0003FFE, 4, 0x01020304}, Case{0xE0003FFD, 4, 0x0A0B0C0D},
                   Case{0xE0003FFF, 2, 0xBEEF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
        guest::slowWrite(c.address, c.value, c.size);
        EXPECT_EQ(guest::slowRead(c.address, c.size), c.value);
        uint32_t off = c.address & 0x3FFF;
        for (uint32_t i = 0; i < c.size; ++i) {
            // The shift picks bytes from the top down: for size 4, i = 0 shifts by 24 and i = 3 by
            // 0.
            EXPECT_EQ(guest::lockedCache[(off + i) & 0x3FFF], uint8_t(c.value >> (8 * (c.size - 1 - i))));
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(guest::mainMemory, guest::mainMemory + 64), before);
}

TEST_F(GuestMemory, HostPointerOutsideTheCacheIsScratchWithAWarning) {
    testing::internal::CaptureStderr();
    uint8_t* a = guest::slowHostPointer(0xCC003000);
    uint8_t* b = guest::slowHostPointer(0xF0000000);
    std::string err = testing::internal::GetCapturedStderr();
    // Both requests share one scratch buffer, so data written through one pointer can be
    // overwritten through the other.
    EXPECT_EQ(a, b);
    EXPECT_NE(err.find("warn] host pointer requested for MMIO address CC003000"), std::string::npos) << err;
    a[63] = 1;  // 64 usable bytes
    EXPECT_EQ(guest::hostPointer(0xE0001234), guest::lockedCache + 0x1234);
}

// A single access wraps: 0x81FFFFFE masks to 0x1FFFFFE, so two bytes fill the block's end and the
// other two go to offsets 0 and 1. Range checks do not wrap.
TEST_F(GuestMemory, MainMemoryAccessAtTheBlockEndStaysInside) {
    guest::write32(0x81FFFFFE, 0xA1B2C3D4);
    EXPECT_EQ(guest::mainMemory[0x1FFFFFE], 0xA1);
    EXPECT_EQ(guest::mainMemory[0x1FFFFFF], 0xB2);
    EXPECT_EQ(guest::mainMemory[0], 0xC3);
    EXPECT_EQ(guest::read32(0x81FFFFFE), 0xA1B2C3D4u);
    // 0x1FFFF00 + 0x100 is exactly the block size, the longest range that fits from here; one byte
    // more is refused.
    EXPECT_TRUE(guest::isValidRange(0x81FFFF00, 0x100));
    EXPECT_FALSE(guest::isValidRange(0x81FFFF00, 0x101));
    EXPECT_TRUE(guest::isValidRange(0xE0003F00, 0x100));
    EXPECT_FALSE(guest::isValidRange(0xE0003F00, 0x101));
    // Register addresses are never a valid range, however short.
    EXPECT_FALSE(guest::isValidRange(0xCC000000, 4));
}

}  // namespace
