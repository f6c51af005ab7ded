// CPU services: quantized loads and stores, special-purpose registers, the time base,
// indirect calls, rfi and the trap.
#include "runtime/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "runtime/log.h"
#include "runtime/memory.h"

namespace {

// With the address masks applied, these are offset 0x100000 of main memory and offset 0x100 of the
// locked cache, both far from the ends of their regions, so the plain load and store cases never
// wrap.
constexpr uint32_t kBuf = 0x80100000;
constexpr uint32_t kCacheBuf = 0xE0000100;
// Quantized accesses read and write main memory and the locked cache directly.
constexpr uint32_t kPsqBuffers[] = {kBuf, kCacheBuf};

// Each test gets a zeroed context and 64 cleared bytes at both buffers. The function table, gather
// pipe handler, log level and time-base speed live outside the context and survive from test to
// test, so a test that changes one must put it back before it ends.
class Cpu : public ::testing::Test {
protected:
    // Runs once per suite, and CpuDeathTest is an alias of this class, so a full run calls
    // allocateMemory twice in one process.
    static void SetUpTestSuite() { guest::allocateMemory(); }
    void SetUp() override {
        std::memset(&ctx, 0, sizeof ctx);
        std::memset(guest::mainMemory + (kBuf & guest::kMainMemoryMask), 0, 64);
        std::memset(guest::lockedCache + (kCacheBuf & guest::kLockedCacheMask), 0, 64);
    }
    // GQR with the same type and scale for loads and stores.
    static uint32_t gqr(uint32_t type, uint32_t scale) { return scale << 24 | type << 16 | scale << 8 | type; }
    guest::Ctx ctx{};
};

TEST_F(Cpu, QuantizedLoads) {
    struct Case {
        uint32_t type, scale;
        std::vector<uint8_t> bytes;
        float first, second;
    };
    // Integer loads divide by two to the scale, a signed 6-bit number: 0x80 at scale 8 is 128 /
    // 256 = 0.5, while scale 56 means -8 and gives 128 * 256 = 32768. Types 4 and 5 are unsigned 8
    // and 16 bit, 6 and 7 their signed counterparts, and multi-byte elements are big-endian.
    const Case cases[] = {
        {4, 8, {0x80, 0x40}, 0.5f, 0.25f},
        {4, 56, {0x80, 0x01}, 32768.0f, 256.0f},
        {5, 0, {0x12, 0x34, 0xFF, 0xFF}, 4660.0f, 65535.0f},
        {6, 0, {0xFF, 0x80}, -1.0f, -128.0f},
        {6, 1, {0x7F, 0x02}, 63.5f, 1.0f},
        {7, 0, {0x80, 0x00, 0x7F, 0xFF}, -32768.0f, 32767.0f},
        {0, 0, {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}, 1.0f, -2.0f},
        {2, 9, {0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 3.0f, 0.0f},  // floats ignore the scale
    };
    for (uint32_t buf : kPsqBuffers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << buf << std::dec << " type " << c.type << " scale " << c.scale);
            std::memcpy(guest::hostPointer(buf), c.bytes.data(), c.bytes.size());
            // For type 4 and scale 8 the register holds 0x08040804, so the load half and the store
            // half agree.
            ctx.gqr[3] = gqr(c.type, c.scale);
            guest::psqLoad(ctx, 5, buf, 0, 3);
            EXPECT_EQ(ctx.ps0[5], double(c.first));
            EXPECT_EQ(ctx.ps1[5], double(c.second));
            // With W = 1 only the first element comes from memory and ps1 is set to 1.0, whatever
            // the second element holds.
            guest::psqLoad(ctx, 6, buf, 1, 3);
            EXPECT_EQ(ctx.ps0[6], double(c.first));
            EXPECT_EQ(ctx.ps1[6], 1.0);
        }
    }
}

TEST_F(Cpu, QuantizedLoadWithWReadsOneElement) {
    // Unmapped: every element read leaves one error line.
    ctx.gqr[0] = gqr(4, 8);
    // A value other than 1.0, so the check below shows that the load really wrote ps1.
    ctx.ps1[1] = 5.0;
    testing::internal::CaptureStderr();
    guest::psqLoad(ctx, 1, 0xF0000000, 1, 0);
    std::string one = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.ps0[1], 0.0);
    EXPECT_EQ(ctx.ps1[1], 1.0);
    testing::internal::CaptureStderr();
    // Type 4 elements are one byte wide, so the second read, and its error line, is at F0000001.
    guest::psqLoad(ctx, 1, 0xF0000000, 0, 0);
    std::string two = testing::internal::GetCapturedStderr();
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(lines(one), 1) << one;
    EXPECT_EQ(lines(two), 2) << two;
    EXPECT_NE(two.find("read8 from unmapped address F0000001"), std::string::npos) << two;
}

TEST_F(Cpu, QuantizedStores) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint32_t type, scale;
        double ps0, ps1;
        std::vector<uint8_t> bytes;
    };
    // Stores multiply by two to the scale, drop the fraction toward zero and clamp to the type's
    // range: -1.5 becomes -1 (0xFF), 200 as a signed byte becomes 0x7F, and -0.5 as unsigned
    // becomes 0. NaN of either sign stores 0 and infinities store the range limits, even with a
    // large scale.
    const Case cases[] = {
        {6, 0, 200.0, -1.5, {0x7F, 0xFF}},
        {6, 0, -200.0, 1.9, {0x80, 0x01}},
        {4, 0, -5.0, 300.0, {0x00, 0xFF}},
        {4, 8, 0.5, 0.25, {0x80, 0x40}},
        {4, 56, 32768.0, 256.0, {0x80, 0x01}},
        {5, 0, 65535.9, -0.5, {0xFF, 0xFF, 0x00, 0x00}},
        {7, 0, -32769.0, 32768.0, {0x80, 0x00, 0x7F, 0xFF}},
        {7, 0, nan, -nan, {0x00, 0x00, 0x00, 0x00}},
        {4, 0, nan, 7.0, {0x00, 0x07}},
        {5, 0, inf, -inf, {0xFF, 0xFF, 0x00, 0x00}},
        {6, 0, inf, -inf, {0x7F, 0x80}},
        {7, 20, inf, -inf, {0x7F, 0xFF, 0x80, 0x00}},
        {0, 0, 1.0, -2.0, {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}},
    };
    for (uint32_t buf : kPsqBuffers) {
        uint8_t* raw = guest::hostPointer(buf);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << buf << std::dec << " type " << c.type << " ps " << c.ps0
                                            << "," << c.ps1);
            // The filler shows a store that runs too far: the byte just after the expected ones
            // must still be 0xEE. The longest case is 8 bytes, so that byte stays inside the 16.
            std::memset(raw, 0xEE, 16);
            ctx.gqr[2] = gqr(c.type, c.scale);
            ctx.ps0[9] = c.ps0;
            ctx.ps1[9] = c.ps1;
            guest::psqStore(ctx, 9, buf, 0, 2);
            // Copied out because the buffer is refilled for the W = 1 store, whose result is
            // compared with the first half of this one.
            std::vector<uint8_t> got(raw, raw + c.bytes.size());
            EXPECT_EQ(got, c.bytes);
            EXPECT_EQ(raw[c.bytes.size()], 0xEE);
            // W = 1 stores only the first element.
            std::memset(raw, 0xEE, 16);
            guest::psqStore(ctx, 9, buf, 1, 2);
            size_t width = c.bytes.size() / 2;
            EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + width), std::vector<uint8_t>(raw, raw + width));
            EXPECT_EQ(raw[width], 0xEE);
        }
    }
}

// Values and sizes in arrival order. The handler lambda captures nothing, so what it records has
// to live at namespace scope.
std::vector<std::pair<uint32_t, uint32_t>> pipeWrites;

TEST_F(Cpu, QuantizedStoresReachTheGatherPipe) {
    pipeWrites.clear();
    guest::setGatherPipeHandler([](uint32_t value, uint32_t size) { pipeWrites.push_back({value, size}); });
    ctx.gqr[1] = gqr(5, 0);
    ctx.ps0[2] = 0x1234;
    ctx.ps1[2] = 0xABCD;
    // Each element arrives as its own write with its converted value and its width in bytes, so
    // this pair gives {0x1234, 2} and {0xABCD, 2}.
    guest::psqStore(ctx, 2, 0xCC008000, 0, 1);
    ctx.gqr[1] = gqr(4, 8);
    ctx.ps0[2] = 0.5;
    ctx.ps1[2] = 0.25;
    guest::psqStore(ctx, 2, 0xCC008000, 0, 1);
    ctx.gqr[1] = gqr(0, 0);
    ctx.ps0[2] = 1.0;
    // A float arrives as its bit pattern, 1.0 being 0x3F800000, and W = 1 makes it a single write.
    guest::psqStore(ctx, 2, 0xCC008000, 1, 1);
    guest::setGatherPipeHandler(nullptr);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x1234, 2}, {0xABCD, 2}, {0x80, 1}, {0x40, 1}, {0x3F800000, 4}};
    EXPECT_EQ(pipeWrites, expected);
}

TEST_F(Cpu, QuantizedAccessAtTheLockedCacheEndWraps) {
    // Bytes that ran past the cache end must not land at the start of main memory, so its first 16
    // bytes are compared again at the end.
    std::vector<uint8_t> ramBefore(guest::mainMemory, guest::mainMemory + 16);
    // u16 pair starting at the last byte: bytes 3FFF, 0000, 0001, 0002.
    ctx.gqr[1] = gqr(5, 0);
    ctx.ps0[2] = 0x1234;
    ctx.ps1[2] = 0x5678;
    guest::psqStore(ctx, 2, 0xE0003FFF, 0, 1);
    EXPECT_EQ(guest::lockedCache[0x3FFF], 0x12);
    EXPECT_EQ(guest::lockedCache[0x0000], 0x34);
    EXPECT_EQ(guest::lockedCache[0x0001], 0x56);
    EXPECT_EQ(guest::lockedCache[0x0002], 0x78);
    guest::psqLoad(ctx, 3, 0xE0003FFF, 0, 1);
    EXPECT_EQ(ctx.ps0[3], double(0x1234));
    EXPECT_EQ(ctx.ps1[3], double(0x5678));
    // A float pair starting 2 bytes before the end.
    ctx.gqr[1] = gqr(0, 0);
    ctx.ps0[2] = 1.0;
    ctx.ps1[2] = -2.0;
    guest::psqStore(ctx, 2, 0xE0003FFE, 0, 1);
    const uint8_t expect[] = {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00};
    // The index wraps at 16 KB: i = 2 gives 0x4000 & 0x3FFF = 0, so the first float is split, two
    // bytes at the end of the cache and two at its start.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(guest::lockedCache[(0x3FFE + i) & 0x3FFF], expect[i]) << i;
    guest::psqLoad(ctx, 4, 0xE0003FFE, 0, 1);
    EXPECT_EQ(ctx.ps0[4], 1.0);
    EXPECT_EQ(ctx.ps1[4], -2.0);
    EXPECT_EQ(std::vector<uint8_t>(guest::mainMemory, guest::mainMemory + 16), ramBefore);
}

TEST_F(Cpu, SpecialPurposeRegisters) {
    EXPECT_EQ(guest::mfspr(ctx, 287, 0), 0x00083214u);
    // SPR 1 is XER. Its top three bits are kept in separate context fields, which mtspr splits out
    // and mfspr puts together again.
    guest::mtspr(ctx, 1, 0xE0000000, 0);
    EXPECT_EQ(guest::mfspr(ctx, 1, 0), 0xE0000000u);
    EXPECT_EQ(ctx.xerSo, 1u);
    EXPECT_EQ(ctx.xerOv, 1u);
    EXPECT_EQ(ctx.xerCa, 1u);
    // Of 0x2FFFFFFF only the carry bit, 0x20000000, is kept; the bits below the top three read
    // back as zero.
    guest::mtspr(ctx, 1, 0x2FFFFFFF, 0);
    EXPECT_EQ(guest::mfspr(ctx, 1, 0), 0x20000000u);
    for (uint32_t spr : {26u, 27u, 920u}) {
        // Adding the register number gives each register its own value, so a mix-up between them
        // would show in the field checks below.
        guest::mtspr(ctx, spr, 0x80001234 + spr, 0);
        EXPECT_EQ(guest::mfspr(ctx, spr, 0), 0x80001234 + spr);
    }
    EXPECT_EQ(ctx.srr0, 0x80001234u + 26);
    EXPECT_EQ(ctx.srr1, 0x80001234u + 27);
    EXPECT_EQ(ctx.hid2, 0x80001234u + 920);
    // The write is accepted but not kept: the register still reads zero.
    guest::mtspr(ctx, 921, 0x12345678, 0);
    EXPECT_EQ(guest::mfspr(ctx, 921, 0), 0u);
    // TBU then TBL: together they are a time-base reading.
    uint64_t before = guest::timeBase();
    uint64_t hi = guest::mfspr(ctx, 269, 0), lo = guest::mfspr(ctx, 268, 0);
    EXPECT_GE((hi << 32 | lo) + 1, before);

    // The messages for unhandled registers are logged at debug level, so the level is raised for
    // the capture and set back to info afterwards. The last argument of both calls is the code
    // address that the message reports.
    diag::setLevel(diag::kDebug);
    testing::internal::CaptureStderr();
    EXPECT_EQ(guest::mfspr(ctx, 1013, 0x80005000), 0u);
    guest::mtspr(ctx, 268, 5, 0x80005004);  // the time base is not writable
    std::string err = testing::internal::GetCapturedStderr();
    diag::setLevel(diag::kInfo);
    EXPECT_NE(err.find("debug] mfspr 1013 at 80005000"), std::string::npos) << err;
    EXPECT_NE(err.find("debug] mtspr 268 = 00000005 at 80005004"), std::string::npos) << err;
}

TEST_F(Cpu, TimeBaseSpeedChangeContinuesFromTheValueAtTheChange) {
    // Host time is read before the first time-base reading and again after the last, so the host
    // interval encloses the guest one and gives a true upper bound.
    uint64_t ns0 = guest::hostNanoseconds();
    uint64_t t0 = guest::timeBase();
    guest::setTimeBaseSpeed(4);
    EXPECT_EQ(guest::timeBaseSpeed(), 4u);
    uint64_t t1 = guest::timeBase();
    EXPECT_GE(t1, t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t t2 = guest::timeBase();
    uint64_t ns1 = guest::hostNanoseconds();
    // 40.5 ticks per microsecond, four times over; never more than the elapsed host time allows.
    uint64_t maxTicks = (ns1 - ns0) * 81 / 2000 * 4 + 4;
    // The 4 extra ticks cover the fraction that the integer division drops before the
    // multiplication by four.
    EXPECT_LE(t2 - t0, maxTicks);
    // 50 ms is 2,025,000 ticks at normal speed and 8,100,000 at four times; at least nine tenths
    // of that, 7,290,000, must have passed.
    EXPECT_GE(t2 - t1, uint64_t(50000000) * 81 / 2000 * 4 * 9 / 10);
    // A speed of 0 is taken as 1.
    guest::setTimeBaseSpeed(0);
    EXPECT_EQ(guest::timeBaseSpeed(), 1u);
    EXPECT_GE(guest::timeBase(), t2);
}

TEST_F(Cpu, TimeBaseNeverGoesBackwardsAcrossThreads) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> published{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            uint64_t mine = 0;
            while (!stop.load()) {
                // Must be loaded before the time base is read. In the other order another thread
                // could publish a later time in between, and a correct clock would count as a
                // failure.
                uint64_t seen = published.load();
                uint64_t t = guest::timeBase();
                if (t < mine || t < seen) failures.fetch_add(1);
                mine = t;
                uint64_t p = published.load();
                // Raises the shared maximum to t. A failed exchange reloads p, and the loop ends
                // as soon as another thread has published t or later.
                while (p < t && !published.compare_exchange_weak(p, t)) {
                }
            }
        });
    }
    // Speeds cycle through 1 to 7 while the readers run, so readings keep overlapping with
    // changes.
    for (uint32_t i = 0; i < 200; ++i) guest::setTimeBaseSpeed(1 + i % 7);
    stop.store(true);
    for (auto& t : readers) t.join();
    guest::setTimeBaseSpeed(1);
    EXPECT_EQ(failures.load(), 0);
}

// Each function leaves a different number in r3, so a test can tell which one ran.
void setR3To1(guest::Ctx& c) { c.r[3] = 1; }
void setR3To2(guest::Ctx& c) { c.r[3] = 2; }
void setR3To3(guest::Ctx& c) { c.r[3] = 3; }
// Entries are in ascending order of unsigned address.
const gamemodule::FunctionEntry kTable[] = {
    {0x80003000, 0, setR3To1}, {0x80003100, 0, setR3To2}, {0x90000000, 0, setR3To3}};

TEST_F(Cpu, FindFunctionSearchesTheTableByExactUnsignedAddress) {
    guest::setFunctionTable(nullptr, 0, 0);
    EXPECT_EQ(guest::findFunction(0x80003000), nullptr);
    // The last argument is the reserved count, which functionTableReserved hands back.
    guest::setFunctionTable(kTable, 3, 7);
    EXPECT_EQ(guest::functionTableReserved(), 7u);
    EXPECT_EQ(guest::findFunction(0x80003000), &setR3To1);
    EXPECT_EQ(guest::findFunction(0x80003100), &setR3To2);
    EXPECT_EQ(guest::findFunction(0x90000000), &setR3To3);  // above 0x7FFFFFFF: unsigned order
    EXPECT_EQ(guest::findFunction(0x80003004), nullptr);
    // The lookup does not add the 0x80000000 bit; rfi does that itself before it calls.
    EXPECT_EQ(guest::findFunction(0x00003000), nullptr);
    guest::callIndirect(ctx, 0x80003100);
    EXPECT_EQ(ctx.r[3], 2u);
    guest::setFunctionTable(nullptr, 0, 0);
}

TEST_F(Cpu, DcbzClearsTheAlignedBlock) {
    // Three 32-byte blocks. Address 0x80100033 rounds down to 0x80100020, so only the middle
    // block, offsets 32 to 63, is cleared and both neighbours keep 0xAA.
    std::memset(guest::mainMemory + 0x100000, 0xAA, 96);
    guest::dcbz(ctx, 0x80100033);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(guest::mainMemory[0x100000 + i], i >= 32 && i < 64 ? 0 : 0xAA) << i;
    std::memset(guest::lockedCache + 0x3FC0, 0xAA, 64);
    // The last byte of the cache rounds down to offset 0x3FE0, so the clear ends exactly at the
    // cache end.
    guest::dcbz(ctx, 0xE0003FFF);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(guest::lockedCache[0x3FC0 + i], i >= 32 ? 0 : 0xAA) << i;
}

TEST_F(Cpu, RfiReturnsWhenSrr0IsTheCaller) {
    guest::setFunctionTable(kTable, 3, 0);
    // SRR0 | 0x80000000 equals LR, so rfi simply returns. Had it made a call, setR3To1 would have
    // replaced the 99 in r3.
    ctx.srr0 = 0x00003000;
    ctx.lr = 0x80003000;
    ctx.srr1 = 0;
    ctx.r[3] = 99;
    guest::rfi(ctx);
    EXPECT_EQ(ctx.r[3], 99u);
    ctx.srr0 = 0x00003100;
    guest::rfi(ctx);  // elsewhere: an indirect call to SRR0 | 0x80000000
    EXPECT_EQ(ctx.r[3], 2u);
    EXPECT_EQ(ctx.msr, 0u);
    guest::setFunctionTable(nullptr, 0, 0);
}

using CpuDeathTest = Cpu;

// The target lies between two table entries and so matches neither. The death statement runs in a
// child process, but the table was set in the parent and has to be cleared there.
TEST_F(CpuDeathTest, IndirectCallBetweenEntriesEndsTheProcessWithTwoFatalLines) {
    guest::setFunctionTable(kTable, 3, 0);
    ctx.lr = 0x80004444;
    ctx.r[1] = 0x817FFF00;
    ctx.r[3] = 0x33;
    EXPECT_DEATH(guest::callIndirect(ctx, 0x80003080),
                 "FATAL\\] indirect call to unknown address 80003080 \\(lr=80004444\\)\n.*"
                 "FATAL\\] guest trap 'bad indirect call' at 80003080 lr=80004444 r1=817FFF00 r3=00000033\n.*"
                 "error\\] trace current");
    guest::setFunctionTable(nullptr, 0, 0);
}

TEST_F(CpuDeathTest, TrapLogsTheTrapLineAndTheTraceThenAborts) {
    // Everything here runs in the child process, so the parent's context stays zeroed for the
    // second check, and its trace ring is untouched.
    auto run = [this] {
        diag::TraceRing* ring = diag::currentTrace();
        ring->loop = 0x1234;
        ring->count = 2;
        ring->addresses[0] = 0x80005000;
        ring->addresses[1] = 0x80005100;
        ctx.lr = 0x80005120;
        ctx.r[1] = 0x80400000;
        ctx.r[3] = 7;
        guest::trap(ctx, 0x80005110, "tw");
    };
    EXPECT_DEATH(run(),
                 "FATAL\\] guest trap 'tw' at 80005110 lr=80005120 r1=80400000 r3=00000007\n"
                 ".*error\\] trace current \\(loop 00001234; oldest first\\): 80005000 80005100\n");
    // EXPECT_DEATH accepts any abnormal end; this check also requires that the process was ended
    // by SIGABRT.
    EXPECT_EXIT(guest::branchUnresolved(ctx), testing::KilledBySignal(SIGABRT),
                "guest trap 'branch to unresolved address' at 00000000");
}

}  // namespace
