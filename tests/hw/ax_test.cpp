/*
 * Drives the AX mixer through command lists and voice parameter blocks laid out in guest memory,
 * with sample data in hw::aram(). List appends commands, Pb holds a block on the host until it is
 * stored, and renderOne runs a single voice on cleared buses. Results are read from the mixer's
 * buses, from guest memory and from the block written back, then compared with values worked out
 * by hand or by a Python script. The mixer lasts for the whole process, so tests compare its
 * counters with a value taken beforehand, and the handshake test has to come first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hw/ax.h"
#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

namespace {

constexpr uint32_t kDsp = 0xCC005000;

void be16(uint32_t a, uint16_t v) { guest::write16(a, v); }
void be32(uint32_t a, uint32_t v) { guest::write32(a, v); }
int16_t rd16(uint32_t a) { return int16_t(guest::read16(a)); }

// A command list under construction in guest memory.
struct List {
    uint32_t start, at;
    explicit List(uint32_t address) : start(address), at(address) {}
    // Operands are packed without padding: after a 16-bit command the next 32-bit operand starts 2
    // bytes on, often not on a multiple of 4.
    List& u16(uint16_t v) {
        be16(at, v);
        at += 2;
        return *this;
    }
    List& u32(uint32_t v) {
        be32(at, v);
        at += 4;
        return *this;
    }
    List& cmd(uint16_t id) { return u16(id); }
};

// Three blocks of 160 s32 at the address.
void putBlocks(uint32_t address, const std::vector<int32_t>& left, const std::vector<int32_t>& right,
               const std::vector<int32_t>& surround) {
    const std::vector<int32_t>* blocks[3] = {&left, &right, &surround};
    for (uint32_t b = 0; b < 3; ++b) {
        // The blocks follow each other 640 bytes apart. Each vector must hold at least 160 values,
        // as the index is not checked.
        for (uint32_t k = 0; k < 160; ++k) be32(address + 4 * (160 * b + k), uint32_t((*blocks[b])[k]));
    }
}

void sendMail(uint32_t mail) {
    guest::slowWrite(kDsp + 0x00, mail >> 16, 2);
    guest::slowWrite(kDsp + 0x02, mail & 0xFFFF, 2);
}

// Each read takes one reply from the queue; with none waiting it returns 0.
uint32_t readMail() { return guest::slowRead(kDsp + 0x04, 4); }

// Host copy of a voice's parameter block, indexed in 16-bit words, so word n lies at byte 2n. A
// block takes 188 bytes, and neighbouring blocks in the tests are at least 0xC0 (192) apart.
struct Pb {
    uint16_t w[94] = {};
    // Takes two words, high half first, so the given word must be at most 92.
    void set32(uint32_t word, uint32_t v) {
        w[word] = uint16_t(v >> 16);
        w[word + 1] = uint16_t(v);
    }
    void store(uint32_t address) const {
        for (uint32_t i = 0; i < 94; ++i) be16(address + 2 * i, w[i]);
    }
    static Pb load(uint32_t address) {
        Pb pb;
        for (uint32_t i = 0; i < 94; ++i) pb.w[i] = guest::read16(address + 2 * i);
        return pb;
    }
};

// A running voice reading PCM16 at a sample address, no interpolation, envelope at full.
Pb pcm16Voice(uint32_t current, uint32_t end) {
    Pb pb;
    // Word 4 picks the interpolation: 0 sinc, 1 linear, 2 none.
    pb.w[4] = 2;
    pb.w[7] = 1;
    pb.w[50] = 0x7FFF;
    pb.w[56] = 0x0A;
    // Word 55, the loop flag, stays 0 here, so the voice stops after the sample at this end
    // address; the end itself is still played.
    pb.set32(59, end);
    pb.set32(61, current);
    // The step is 16.16 fixed point: 0x10000 advances one sample per output, 0x8000 half a sample.
    pb.set32(83, 0x10000);
    return pb;
}

void putPcm16(uint32_t sampleAddress, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        // PCM16 addresses count samples, so sample 0x800 is byte 0x1000. The high byte comes
        // first.
        uint32_t a = 2 * (sampleAddress + uint32_t(i));
        hw::aram()[a] = uint8_t(uint16_t(samples[i]) >> 8);
        hw::aram()[a + 1] = uint8_t(samples[i]);
    }
}

// Clears only the members laid out ahead of pbList, the buses among them; pbList itself keeps its
// value.
void clearMixer() { std::memset(&hw::axMixer(), 0, offsetof(hw::AxMixer, pbList)); }

void renderOne(uint32_t block) {
    clearMixer();
    hw::axProcessVoice(block);
}

class Ax : public ::testing::Test {
protected:
    void SetUp() override {
        guest::allocateMemory();
        hw::init();
        // Empties the fake's log, so countLogged and logLines see only the current test's
        // messages.
        fake::reset();
    }
};

// Runs first: AX mode, once entered, lasts for the rest of the process.
TEST_F(Ax, MicrocodeHandshakeThenOneReplyPerList) {
    EXPECT_EQ(readMail(), 0x8071FEEDu);
    List(0x80010000).cmd(15);
    sendMail(0xBABE0010);  // before the handshake: only logged
    sendMail(0x00010000);
    EXPECT_EQ(readMail(), 0u);
    EXPECT_EQ(fake::countLogged("mail to DSP BABE0010"), 1u);
    // Taken after the early mails, so the differences below count only lists run since the
    // handshake.
    uint32_t listsBefore = hw::axMixer().listCount;

    sendMail(0x80F3D001);
    // The handshake mail waits for a second one, here 0, before it is answered. A list then takes
    // two mails as well: 0xBABE0010 and the list's address.
    EXPECT_EQ(readMail(), 0u) << "the reply comes after the next mail";
    sendMail(0x00000000);
    sendMail(0xBABE0010);
    sendMail(0x00010000);
    EXPECT_EQ(hw::axMixer().listCount, listsBefore + 1) << "exactly one list ran";
    sendMail(0xBABE0010);
    // The same list by its 0x80000000 address: both address forms are accepted.
    sendMail(0x80010000);
    EXPECT_EQ(hw::axMixer().listCount, listsBefore + 2);
    // Replies queue up unread: one for the handshake, ending in 0000, and one for each of the two
    // lists, ending in 0001.
    EXPECT_EQ(readMail(), 0xDCD10000u);
    EXPECT_EQ(readMail(), 0xDCD10001u);
    EXPECT_EQ(readMail(), 0xDCD10001u);
    EXPECT_EQ(readMail(), 0u);
    fake::setInterruptHandler(7, 0x80000700);
    // The DSP interrupts are posted rather than run at once, so they show only after this call:
    // three, one for each reply.
    fake::runPosted();
    EXPECT_EQ(fake::interruptCalls(7), 3u);
}

// Surround is scaled by about 0.707, added to the right and subtracted from the left. For {100,
// 200, 3}, 3 x 0.707 is cut to 2, giving 98 and 202. Sums outside 16 bits are held at -32768 or
// 32767, so 40000 becomes 32767.
TEST_F(Ax, OutputMixesSurroundAndSaturates) {
    std::vector<int32_t> left(160, 0), right(160, 0), surround(160, 0);
    struct Case {
        int32_t l, r, s;
        int16_t outLeft, outRight;
    } cases[] = {
        {0, 0, 1000, -707, 707},       {0, 0, -1000, 707, -707}, {40000, 0, 0, 32767, 0},
        {0, -40000, 0, 0, -32768},     {100, 200, 3, 98, 202},   {-32768, 32767, 256, -32768, 32767},
        {2147483647, 0, 0, 32767, 0},  {0, 0, -3, 2, -2},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        left[k] = cases[k].l;
        right[k] = cases[k].r;
        surround[k] = cases[k].s;
    }
    putBlocks(0x80020000, left, right, surround);
    // Command 17 clears the accumulators, 9 adds the three blocks, 14 writes the output and 15
    // ends the list.
    List(0x80021000).cmd(17).u32(0).cmd(9).u32(0x00020000).cmd(14).u32(0).u32(0x00022000).cmd(15);
    hw::runAxList(0x00021000);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        // Each output frame is 4 bytes with the right sample first.
        EXPECT_EQ(rd16(0x80022000 + 4 * k), cases[k].outRight);
        EXPECT_EQ(rd16(0x80022000 + 4 * k + 2), cases[k].outLeft);
    }
    // Accumulators are kept until command 17: running the output again doubles nothing,
    // adding the block again doubles the sums.
    List(0x80021100).cmd(9).u32(0x00020000).cmd(14).u32(0).u32(0x00022000).cmd(15);
    hw::runAxList(0x00021100);
    // The sums are doubled before scaling: surround 2000 gives -1414 in frame 0, and frame 4 has
    // left 200 and surround 6, so 200 - 4 = 196.
    EXPECT_EQ(rd16(0x80022000 + 2), -1414);
    EXPECT_EQ(rd16(0x80022000 + 4 * 4 + 2), 196);
}

TEST_F(Ax, EndCommandAloneCountsOneListAndWritesNothing) {
    uint32_t before = hw::axMixer().listCount;
    // The fill covers the list's own address, so it has to come before the list is written. Byte
    // 0x30002 is the first one after the end command.
    std::memset(guest::mainMemory + 0x30000, 0x5A, 0x1000);
    List(0x80030000).cmd(15);
    hw::runAxList(0x00030000);
    EXPECT_EQ(hw::axMixer().listCount, before + 1);
    EXPECT_EQ(guest::mainMemory[0x30002], 0x5A);
    EXPECT_EQ(fake::logLines().size(), 0u);
}

TEST_F(Ax, ListWithoutEndStopsAfter4096Commands) {
    // A chain that jumps to itself forever, and a long run of no-ops.
    List(0x80031000).cmd(13).u32(0x00031000);
    hw::runAxList(0x00031000);
    EXPECT_EQ(fake::countLogged("AX: command list 00031000 did not end"), 1u);

    // No-ops with an output as command 4096 (which runs) and one as command 4097 (which not).
    List noops(0x80040000);
    for (int i = 0; i < 5000; ++i) noops.cmd(18).u32(0).u32(0);
    noops.cmd(15);
    // A no-op takes 10 bytes (2 + 4 + 4), so command n starts at (n - 1) x 10. Command 14 has the
    // same size and replaces one no-op exactly, leaving the commands after it aligned.
    List(0x80040000 + 4095 * 10).cmd(14).u32(0).u32(0x00050000);
    List(0x80040000 + 4096 * 10).cmd(14).u32(0).u32(0x00051000);
    std::memset(guest::mainMemory + 0x50000, 0x77, 0x2000);
    hw::runAxList(0x80040000);
    EXPECT_EQ(fake::countLogged("AX: command list 80040000 did not end"), 1u);
    EXPECT_NE(guest::read16(0x80050000), 0x7777) << "command 4096 ran";
    EXPECT_EQ(guest::read16(0x80051000), 0x7777) << "command 4097 did not";

    List(0x80032000).cmd(18).u32(0).u32(0).cmd(7);
    hw::runAxList(0x00032000);
    // The 7 is reached as a command only if the no-op before it is skipped with both of its
    // operands.
    EXPECT_EQ(fake::countLogged("AX: unknown command 7 in list 00032000"), 1u);
}

TEST_F(Ax, BusSetupUploadsAndAuxExchange) {
    // Nine records {start, delta}: bus b starts at 1000 b and steps by b - 4.
    List setup(0x80060000);
    for (uint32_t b = 0; b < 9; ++b) setup.u32(1000 * b).u16(uint16_t(int16_t(b) - 4));
    // Records are 6 bytes, a 32-bit start and a signed 16-bit delta. These two writes replace the
    // record of bus 8, whose second sample is then 0x7FFFFFFF + 1.
    be32(0x80060000 + 6 * 8, 0x7FFFFFFF);  // bus 8 wraps in 32 bits
    be16(0x80060000 + 6 * 8 + 4, 1);
    List(0x80061000)
        .cmd(0).u32(0x00060000)
        .cmd(6).u32(0x00062000)                 // main up
        .cmd(4).u32(0x00063000).u32(0)          // aux A up only
        .cmd(5).u32(0x00064000).u32(0)          // aux B up only
        .cmd(15);
    // Buses 0 to 2 are main, 3 to 5 aux A and 6 to 8 aux B, in the order left, right, surround. An
    // upload writes three blocks of 160 values.
    hw::runAxList(0x00061000);
    auto bus = [](uint32_t base, uint32_t b, uint32_t k) { return int32_t(guest::read32(base + 4 * (160 * b + k))); };
    EXPECT_EQ(bus(0x80062000, 0, 0), 0);
    EXPECT_EQ(bus(0x80062000, 0, 159), -4 * 159);
    EXPECT_EQ(bus(0x80062000, 2, 10), 2000 - 2 * 10);
    EXPECT_EQ(bus(0x80063000, 0, 5), 3000 - 5) << "aux A left is bus 3";
    EXPECT_EQ(bus(0x80063000, 2, 5), 5000 + 5);
    EXPECT_EQ(bus(0x80064000, 2, 1), int32_t(0x80000000)) << "bus 8 wrapped";

    // Download only (upload 0) adds into main; a list of commands 1 mixes with volumes.
    std::vector<int32_t> l(160, 10), r(160, -3), s(160, 7);
    putBlocks(0x80065000, l, r, s);
    List(0x80066000)
        .cmd(0).u32(0x00067000)  // all zero records
        .cmd(4).u32(0).u32(0x00065000)
        .cmd(1).u32(0x00065000).u16(0x8000).u16(0x4000).u16(0xFFFF)
        .cmd(6).u32(0x00068000)
        .cmd(4).u32(0x00069000).u32(0)
        .cmd(16).u32(0x0006A000).u32(0)
        .cmd(15);
    // Nine records of 6 bytes take 54 bytes, so 64 zero bytes start all buses at 0 with no slope.
    std::memset(guest::mainMemory + 0x67000, 0, 64);
    hw::runAxList(0x00066000);
    // One 10 comes from the aux A download and one from command 1 at volume 0x8000, which is 1.0.
    // Command 1's other two volumes feed aux A and aux B.
    EXPECT_EQ(bus(0x80068000, 0, 0), 10 + 10);
    EXPECT_EQ(bus(0x80068000, 1, 0), -3 + -3);
    EXPECT_EQ(bus(0x80068000, 2, 0), 7 + 7);
    EXPECT_EQ(bus(0x80069000, 0, 0), 5) << "10 x 0x4000 >> 15";
    EXPECT_EQ(bus(0x80069000, 1, 0), -2) << "-3 x 0x4000 >> 15 rounds down";
    EXPECT_EQ(bus(0x8006A000, 0, 0), 19) << "10 x 0xFFFF >> 15";
    // -3 x 0xFFFF >> 15 is just above -6 before rounding down; 7 x 0xFFFF >> 15 is just below 14,
    // hence 13.
    EXPECT_EQ(bus(0x8006A000, 1, 0), -6);
    EXPECT_EQ(bus(0x8006A000, 2, 159), 13);
}

TEST_F(Ax, Pcm16VoiceWithoutInterpolationByHand) {
    putPcm16(0x800, {1000, -1000, 20000, 32767, -32768, 3});
    Pb pb = pcm16Voice(0x800, 0x805);  // six samples, then the voice ends
    pb.w[9] = 0x4000;                   // main left
    pb.w[11] = 0x8000;                  // main right
    pb.w[12] = uint16_t(-0x100);        // ... ramping down
    pb.store(0x80070000);
    renderOne(0x80070000);
    const auto& b = hw::axMixer().buses;
    // s = (x x 0x7FFF) >> 15; main left (s x 0x4000) >> 15.
    const int32_t left[] = {499, -500, 9999, 16383, -16384, 1, 0, 0};
    // Both shifts round down: 1000 becomes 999 and then 499, while -1000 stays -1000 and becomes
    // -500. Outputs 6 and 7 are silent because the voice has ended.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[0][i], left[i]) << i;
    // main right: volume 0x8000, 0x7F00, 0x7E00 ... per sample.
    EXPECT_EQ(b[1][0], 999);
    EXPECT_EQ(b[1][1], -993) << "(-1000 x 0x7F00) >> 15";
    EXPECT_EQ(b[1][2], 19686) << "(19999 x 0x7E00) >> 15";
    EXPECT_EQ(b[2][0], 0);
    Pb out = Pb::load(0x80070000);
    EXPECT_EQ(out.w[7], 0) << "ended: running written back as 0";
    EXPECT_EQ(uint32_t(out.w[61]) << 16 | out.w[62], 0x805u) << "stays at the end";
    EXPECT_EQ(out.w[9], 0x4000);
    // The ramp runs on for all 160 outputs though only six had a sample. 32768 - 160 x 256 would
    // be negative, so the volume written back is 0.
    EXPECT_EQ(out.w[11], 0x8000 - 160 * 0x100 > 0 ? 0x8000 - 160 * 0x100 : 0);
    EXPECT_EQ(out.w[41], 0) << "last contribution of main left: a zero sample";
    EXPECT_EQ(int16_t(out.w[86]), 0);
    EXPECT_EQ(int16_t(out.w[89]), 0);
}

// An envelope volume above 0x7FFF applies to the first sample only: the volume then becomes
// min(max(volume + delta, 0), 0x7FFF), also with delta 0.
TEST_F(Ax, EnvelopeAboveItsRangeIsClampedAfterTheFirstSample) {
    putPcm16(0x900, std::vector<int16_t>(64, 1000));
    struct Case {
        uint16_t volume;
        int16_t delta;
        int32_t first, second, last;  // main left at samples 0, 1 and 159 (pair volume 0x8000)
        uint16_t after;               // envelope written back
    };
    // A volume of 0xFFFF is almost 2.0: 1000 x 0xFFFF >> 15 = 1999, then 0x7FFF gives 999. In the
    // last case the volume falls from 256 to 97 at output 159, 1000 x 97 >> 15 = 2, and 96 is
    // written back.
    const Case cases[] = {
        {0xFFFF, 0, 1999, 999, 999, 0x7FFF},
        {0xFFFF, 1, 1999, 999, 999, 0x7FFF},
        {0x7FFF, 0, 999, 999, 999, 0x7FFF},
        {0x0100, -1, 7, 7, 2, 0x0100 - 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        Pb pb = pcm16Voice(0x900, 0x93F);
        // The voice has 64 samples for 160 outputs, so it must loop to still sound at output 159.
        pb.w[55] = 1;
        pb.set32(57, 0x900);
        pb.w[9] = 0x8000;
        pb.w[50] = c.volume;
        pb.w[51] = uint16_t(c.delta);
        pb.store(0x80071000);
        renderOne(0x80071000);
        const auto& b = hw::axMixer().buses;
        EXPECT_EQ(b[0][0], c.first);
        EXPECT_EQ(b[0][1], c.second);
        EXPECT_EQ(b[0][159], c.last);
        EXPECT_EQ(Pb::load(0x80071000).w[50], c.after);
    }
}

TEST_F(Ax, LinearInterpolationAtHalfSpeedByHand) {
    putPcm16(0x900, {1000, 2000, 4000, -4000});
    Pb pb = pcm16Voice(0x900, 0x903);
    pb.w[4] = 1;
    pb.set32(83, 0x8000);
    pb.w[55] = 1;  // loop to the start
    pb.set32(57, 0x900);
    pb.w[9] = 0x8000;
    pb.store(0x80071000);
    renderOne(0x80071000);
    const auto& b = hw::axMixer().buses;
    // g: 0, 0 (x0 decoded, n 0), 500, 1000, 1500, 2000, 3000, 4000, 0, -4000, -1500, 1000, ...
    const int32_t expected[] = {0, 0, 499, 999, 1499, 1999, 2999, 3999, 0, -4000, -1500, 999, 1499, 1999};
    // The interpolated value still goes through the envelope of 0x7FFF, which rounds down: 500
    // becomes 499, but -4000 stays -4000.
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(b[0][i], expected[i]) << i;
    Pb out = Pb::load(0x80071000);
    EXPECT_EQ(out.w[7], 1);
    EXPECT_EQ(out.w[85], 0u) << "an even number of half steps";
    // 160 outputs at half speed use 80 samples, so the voice is back exactly at its loop start
    // with no fraction left.
    EXPECT_EQ(uint32_t(out.w[61]) << 16 | out.w[62], 0x900u) << "80 samples = 20 loops of 4";
}

TEST_F(Ax, AdpcmDecodesAcrossFramesByHand) {
    // Frame 0 at byte 0x3000: header pair 0 scale 8, nibbles 1 2 3 4 -1 ...; frame 1 header pair 1.
    uint8_t* a = hw::aram();
    // A frame is a header byte, with the coefficient pair in the high nibble and the scale in the
    // low one, followed by 14 sample nibbles. Scale 8 makes one nibble step worth 256.
    const uint8_t frame0[8] = {0x08, 0x12, 0x34, 0xF0, 0x00, 0x00, 0x00, 0x01};
    const uint8_t frame1[8] = {0x10, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(a + 0x3000, frame0, 8);
    std::memcpy(a + 0x3008, frame1, 8);
    // ADPCM addresses count nibbles, header included: byte 0x3000 is 0x6000, and 0x601F is the
    // last nibble of frame 1.
    Pb pb = pcm16Voice(0x6000, 0x601F);
    pb.w[56] = 0x00;
    pb.w[63] = 0x0800;  // pair 0: c1 = 1.0
    pb.w[65] = 0x0400;  // pair 1: c1 = 0.5, c2 = 0.25
    pb.w[66] = 0x0200;
    pb.w[9] = 0x8000;
    pb.store(0x80072000);
    renderOne(0x80072000);
    const auto& b = hw::axMixer().buses;
    // Frame 0: x = h1 + nib x 256: 256, 768, 1536, 2560, 2304, then 2304 x 9 more, then + 256.
    const int32_t f0[] = {255, 767, 1535, 2559, 2303, 2303};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[0][i], f0[i]) << i;
    EXPECT_EQ(b[0][13], 2559) << "the last nibble of frame 0 adds 256";
    // Frame 1, scale 0 pair 1: x = (nib x 2048 + 1024 h1 + 512 h2 + 1024) >> 11, h1 = 2560, h2 = 2304.
    EXPECT_EQ(b[0][14], (1 * 2048 + 1024 * 2560 + 512 * 2304 + 1024) / 2048 - 1);
    Pb out = Pb::load(0x80072000);
    EXPECT_EQ(out.w[80], 0x10) << "predictor of frame 1";
}

TEST_F(Ax, UpdateStartsAStoppedVoiceMidFrame) {
    putPcm16(0xA00, std::vector<int16_t>(200, 5000));
    Pb pb = pcm16Voice(0x100, 0x1FF);  // stopped, pointing elsewhere
    pb.w[7] = 0;
    pb.w[9] = 0x8000;
    // A frame's 160 outputs are five milliseconds of 32, so the updates of millisecond 2 take
    // effect at output 64.
    pb.w[36] = 3;  // three updates in millisecond 2
    pb.set32(39, 0x80073800);
    pb.store(0x80073000);
    // An update holds the word number in the high half and the new value in the low half. These
    // three set the current address to 0xA00 and then the running flag.
    const uint32_t updates[] = {61u << 16 | 0, 62u << 16 | 0xA00, 7u << 16 | 1};
    for (int i = 0; i < 3; ++i) be32(0x80073800 + 4 * i, updates[i]);
    renderOne(0x80073000);
    const auto& b = hw::axMixer().buses;
    EXPECT_EQ(b[0][63], 0);
    EXPECT_EQ(b[0][64], 4999);
    EXPECT_EQ(b[0][159], 4999);
    Pb out = Pb::load(0x80073000);
    EXPECT_EQ(out.w[7], 1);
    // Only the 96 outputs from 64 on consumed samples.
    EXPECT_EQ(uint32_t(out.w[61]) << 16 | out.w[62], 0xA00u + 96);
    EXPECT_EQ(out.w[36], 3) << "the schedule is not written back";
}

TEST_F(Ax, HistorySurvivesFramesUnlessTheGameMovesTheVoice) {
    putPcm16(0xB00, {3000, 5000, 7000, 9000});
    Pb pb = pcm16Voice(0xB00, 0xB03);
    pb.w[4] = 1;  // linear at half speed: the first output of a frame reads the ring
    pb.set32(83, 0x8000);
    pb.w[55] = 1;
    pb.set32(57, 0xB00);
    pb.w[9] = 0x8000;
    pb.store(0x80075000);
    renderOne(0x80075000);
    // The first render ends after 20 loops with the address back at 0xB00. Because the block still
    // holds that address, the decoded history is kept.
    renderOne(0x80075000);  // not moved: output 0 lies between the last two samples
    EXPECT_EQ(hw::axMixer().buses[0][0], 7999) << "halfway between the ring's newest two, 7000 and 9000";
    // An address other than the one written back counts as a move, and the next render starts from
    // an empty history.
    guest::write32(0x80075000 + 2 * 61, 0xB01);  // the game moves the voice
    renderOne(0x80075000);
    EXPECT_EQ(hw::axMixer().buses[0][0], 0) << "history cleared";
    EXPECT_EQ(hw::axMixer().buses[0][1], 0);
    EXPECT_EQ(hw::axMixer().buses[0][2], 2499) << "half of 5000";
}

TEST_F(Ax, OnlyTheFirst256BlocksOfAListAreRendered) {
    putPcm16(0xC00, std::vector<int16_t>(400, 100));
    const uint32_t base = 0x80200000;
    for (uint32_t i = 0; i < 300; ++i) {
        // The end lies far beyond the 160 samples one render uses, so no voice stops and the
        // current address alone tells whether a block was rendered.
        Pb pb = pcm16Voice(0xC00, 0xFFFF);
        pb.set32(0, i + 1 < 300 ? base + 0xC0 * (i + 1) : 0);
        pb.store(base + 0xC0 * i);
    }
    List(0x80280000).cmd(2).u32(base).cmd(3).cmd(15);
    hw::runAxList(0x00280000);
    auto current = [&](uint32_t i) { return guest::read32(base + 0xC0 * i + 2 * 61); };
    EXPECT_EQ(current(0), 0xC00u + 160);
    EXPECT_EQ(current(255), 0xC00u + 160);
    EXPECT_EQ(current(256), 0xC00u) << "block 257 is not rendered";
}

TEST_F(Ax, StoppedVoiceWithoutUpdatesIsLeftUntouched) {
    Pb pb = pcm16Voice(0x100, 0x1FF);
    pb.w[7] = 0;
    pb.w[50] = 0x1234;
    pb.store(0x80074000);
    // Marks a word inside the block: if the block were written back, this would show it.
    be16(0x80074000 + 2 * 93, 0xBEEF);
    uint32_t voices = hw::axMixer().listVoices;
    renderOne(0x80074000);
    EXPECT_EQ(guest::read16(0x80074000 + 2 * 93), 0xBEEF);
    EXPECT_EQ(hw::axMixer().listVoices, voices);
}

TEST_F(Ax, ResampleTablePhasesSumToUnity) {
    for (uint32_t r : {0u, 31u, 63u}) {
        for (uint32_t p : {0u, 64u, 127u}) {
            int64_t sum = 0;
            for (uint32_t k = 0; k < 32; ++k) sum += hw::axResampleTap(r, p, k);
            // 8388608 is 2^23, the table's 1.0. With the 32 taps adding up to it, a constant
            // signal keeps its level in each phase checked.
            EXPECT_EQ(sum, 8388608) << r << "/" << p;
        }
    }
}

// Six voices (sinc PCM16 looping, linear ADPCM ending, sinc PCM8, ADPCM looping with and
// without the streaming flag, a 64x step) against the formulas
// evaluated independently by tests/hw/ax_reference.py.
TEST_F(Ax, MixMatchesTheIndependentReference) {
    const char* script = std::getenv("HW_AX_REFERENCE");
    ASSERT_NE(script, nullptr);
    // The fixed seed gives the same sample bytes in each run.
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> aramParts;
    // PCM16 tone at sample 0x10000 (byte 0x20000), 100 samples.
    std::vector<uint8_t> tone;
    for (int i = 0; i < 100; ++i) {
        int16_t v = int16_t(12000 * std::sin(i * 0.37) + 3000 * std::sin(i * 1.9));
        tone.push_back(uint8_t(uint16_t(v) >> 8));
        tone.push_back(uint8_t(v));
    }
    aramParts.push_back({0x20000, tone});
    // ADPCM: 6 frames at byte 0x30000 with varied headers.
    std::vector<uint8_t> adpcm;
    for (int f = 0; f < 6; ++f) {
        // The header cycles through pairs 0 to 3 and scales 6 to 10; frame 5, for example, has
        // pair 1 and scale 6.
        adpcm.push_back(uint8_t((f % 4) << 4 | (6 + f % 5)));
        for (int i = 0; i < 7; ++i) adpcm.push_back(uint8_t(rng()));
    }
    aramParts.push_back({0x30000, adpcm});
    std::vector<uint8_t> pcm8;
    for (int i = 0; i < 400; ++i) pcm8.push_back(uint8_t(rng()));
    aramParts.push_back({0x40000, pcm8});
    for (auto& [address, bytes] : aramParts) std::memcpy(hw::aram() + address, bytes.data(), bytes.size());

    std::vector<Pb> voices(3);
    {
        // References into the vector are good only until it grows. Those to the first three voices
        // end with their blocks, before push_back adds the other three.
        Pb& v = voices[0];
        v.w[4] = 0;
        v.w[5] = 0;
        v.w[7] = 1;
        v.w[9] = 0x7000;
        v.w[10] = 5;
        v.w[23] = 0x2000;  // main surround
        v.w[50] = 0x6000;
        v.w[51] = uint16_t(-3);
        v.w[55] = 1;
        v.w[56] = 0x0A;
        v.set32(57, 0x10014);
        v.set32(59, 0x10063);
        v.set32(61, 0x10000);
        // 1.5 samples per output, starting with the fraction in word 85.
        v.set32(83, 0x18000);
        v.w[85] = 0x1234;
    }
    {
        Pb& v = voices[1];
        v.w[4] = 1;
        v.w[7] = 1;
        // 0xFFF0 + 100 exceeds 0xFFFF, so the limit is hit at the first step.
        v.w[11] = 0xFFF0;  // main right ramps into the clamp
        v.w[12] = 100;
        v.w[13] = 0x5000;  // aux A left
        v.w[50] = 0x7FFF;
        v.w[51] = 1;
        v.w[56] = 0x00;
        // Six frames of 16 nibbles; this is the last one.
        v.set32(59, 0x60000 + 6 * 16 - 1);
        v.set32(61, 0x60000);
        const int16_t coefs[16] = {2048, 0, 3600, -1680, 1900, -500, 4000, -2000, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 16; ++i) v.w[63 + i] = uint16_t(coefs[i]);
        v.w[81] = 100;
        v.set32(83, 0xC000);
    }
    {
        Pb& v = voices[2];
        v.w[4] = 0;
        v.w[5] = 1;
        v.w[7] = 1;
        v.w[19] = 0x6000;  // aux B right
        v.w[21] = 0x3000;  // aux B surround, ramping down
        v.w[22] = uint16_t(-50);
        v.w[50] = 0x4000;
        v.w[56] = 0x19;
        v.set32(59, 0x40000 + 399);
        v.set32(61, 0x40000);
        v.set32(83, 0x10000);
    }

    // ADPCM looping inside the data: with the streaming flag, and without it (words 90-92).
    for (int streaming = 0; streaming < 2; ++streaming) {
        Pb v;
        v.w[4] = 2 - streaming;  // none, then linear
        v.w[7] = 1;
        v.w[8] = uint16_t(streaming);
        v.w[9] = 0x6000;
        v.w[50] = 0x7FFF;
        v.w[55] = 1;
        v.w[56] = 0x00;
        // Nibble 5 of frame 1 is past the two header nibbles, so a jump here lands in the middle
        // of a frame, where no header is read. Words 90 to 92 carry a predictor and two history
        // samples for it.
        v.set32(57, 0x60000 + 16 + 5);      // loop inside frame 1
        v.set32(59, 0x60000 + 3 * 16 + 9);  // end inside frame 3
        v.set32(61, 0x60000);
        const int16_t coefs[8] = {1024, 512, 3000, -1200, 2048, -1024, 3900, -1900};
        for (int i = 0; i < 8; ++i) v.w[63 + i] = uint16_t(coefs[i]);
        v.w[90] = 0x23;
        v.w[91] = uint16_t(int16_t(-1200));
        v.w[92] = 700;
        v.set32(83, 0x13000);
        voices.push_back(v);
    }

    {
        // A step of 64 input samples per output (past the batched decode), sinc, looping PCM8.
        Pb v;
        v.w[4] = 0;
        v.w[5] = 2;
        v.w[7] = 1;
        v.w[13] = 0x7000;  // aux A left
        v.w[50] = 0x7FFF;
        v.w[55] = 1;
        v.w[56] = 0x19;
        v.set32(57, 0x40000 + 17);
        v.set32(59, 0x40000 + 390);
        v.set32(61, 0x40000 + 3);
        // 160 outputs take over 10240 samples from a loop of 374, so the voice wraps more than
        // once every six outputs.
        v.set32(83, 0x400123);
        voices.push_back(v);
    }

    std::string dir = std::getenv("GRIDFALL_BUILD_DIR") ? std::getenv("GRIDFALL_BUILD_DIR") : ".";
    std::string in = dir + "/hw_ax_reference_in.json", out = dir + "/hw_ax_reference_out.txt";
    {
        // The input is written before the blocks are linked, so the script sees 0 in words 0 and
        // 1. The inner scope closes the file, which must be complete before the script reads it.
        std::ofstream f(in);
        f << "{\"aram\": [";
        for (size_t i = 0; i < aramParts.size(); ++i) {
            f << (i ? "," : "") << "[" << aramParts[i].first << ",\"";
            for (uint8_t c : aramParts[i].second) {
                char hex[3];
                std::snprintf(hex, sizeof(hex), "%02x", c);
                f << hex;
            }
            f << "\"]";
        }
        f << "], \"voices\": [";
        for (size_t i = 0; i < voices.size(); ++i) {
            f << (i ? "," : "") << "[";
            for (int k = 0; k < 94; ++k) f << (k ? "," : "") << voices[i].w[k];
            f << "]";
        }
        f << "]}";
    }
    std::string command = std::string("python3 ") + script + " " + in + " > " + out;
    // A failed script stops the test here, before its partial output could be compared.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // Link the blocks and run them through command 3.
    const uint32_t blocks[6] = {0x80080000, 0x80080100, 0x80080200, 0x80080300, 0x80080400, 0x80080500};
    for (int i = 0; i < 6; ++i) {
        voices[i].set32(0, i < 5 ? blocks[i + 1] : 0);
        voices[i].store(blocks[i]);
    }
    // The reference starts from silent buses, whereas the mixer still holds what earlier tests
    // left.
    clearMixer();
    List(0x80081000).cmd(2).u32(blocks[0] & 0x01FFFFFF).cmd(3).cmd(15);
    hw::runAxList(0x00081000);

    std::ifstream f(out);
    std::string line;
    int buses = 0, pbs = 0;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string kind;
        int index;
        s >> kind >> index;
        if (kind == "bus") {
            for (int k = 0; k < 160; ++k) {
                int64_t v;
                s >> v;
                ASSERT_EQ(hw::axMixer().buses[index][k], v) << "bus " << index << " sample " << k;
            }
            ++buses;
        } else if (kind == "pb") {
            Pb got = Pb::load(blocks[index]);
            for (int k = 0; k < 94; ++k) {
                int64_t v;
                s >> v;
                // Skips only after the value has been read, so that the column in the line stays
                // in step with k.
                if (k < 4) continue;  // 0-3 link the blocks
                EXPECT_EQ(got.w[k], v) << "voice " << index << " word " << k;
            }
            ++pbs;
        }
    }
    // Without these counts, an empty or shortened reference file would pass with nothing compared.
    EXPECT_EQ(buses, 9);
    EXPECT_EQ(pbs, 6);
    // Two silent mixes would also agree, so the match means something only if there is sound.
    EXPECT_NE(hw::axMixer().buses[0][100], 0) << "the sinc voice is audible";
}

TEST_F(Ax, AccessesNearTheEndOfMainMemoryStayInside) {
    // An address that wrapped past the end of main memory would land at its start, so the pattern
    // there shows any such write.
    std::memset(guest::mainMemory, 0x5A, 0x1000);
    std::memset(guest::mainMemory + 0x01FFF000, 0, 0x1000);
    // Output (640 bytes) and main upload (1920 bytes) running past the end, a bus read past
    // the end, and a parameter block that crosses it.
    List(0x800A0000)
        .cmd(2).u32(0x01FFFFA0)
        .cmd(3)
        .cmd(14).u32(0).u32(0x01FFFF00)
        .cmd(6).u32(0x01FFFC00)
        .cmd(4).u32(0x01FFFE00).u32(0x01FFFF80)
        .cmd(9).u32(0x01FFFFF0)
        .cmd(15);
    // Written after the memset that zeroes this area. Word 7 makes the voice run; a stopped voice
    // without updates would be skipped and its block, which starts 96 bytes before the end of
    // memory, would not be written back.
    be16(0x81FFFFA0 + 14, 1);  // running
    hw::runAxList(0x000A0000);
    for (uint32_t i = 0; i < 0x1000; ++i) ASSERT_EQ(guest::mainMemory[i], 0x5A) << "low memory at " << i;
}

}  // namespace
