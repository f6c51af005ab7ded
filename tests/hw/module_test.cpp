// The test game module's hardware scenarios on the real runtime: the module writes GX
// commands through the gather pipe, takes VI retraces and runs the AX handshake and a mixed
// frame; interrupts reach its handlers through its lookup at 0x801A92D8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "hw/gx_fifo.h"
#include "hw/hw.h"
#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a copy of the bytes of every command, since the checks run only after the guest's main
// thread has returned. The one instance is installed by run() and read by checkGx().
struct RecordingSink : gxfifo::Sink {
    std::vector<Bytes> commands;
    void command(const uint8_t* bytes, uint32_t length) override { commands.emplace_back(bytes, bytes + length); }
} sink;

// Failed checks are counted instead of ending the run, so one run reports them all; run() turns
// the count into the exit code.
int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
}

void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// A file that can't be opened gives an empty string, which the callers' content and size checks
// then reject.
std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

Bytes bytes(std::initializer_list<uint8_t> b) { return Bytes(b); }

void checkGx() {
    std::vector<Bytes> got;
    for (const Bytes& c : sink.commands) {
        if (c.size() == 1 && c[0] == 0x00) continue;  // no-ops
        got.push_back(c);
    }
    // Opcode 0x91 draws with vertex format 1, count 2. The two register loads expected before it
    // select a direct position of three floats, 12 bytes a vertex, so the command is 3 + 2 * 12 =
    // 27 bytes: (1, 2, 3) and (-1, -2, -3).
    Bytes draw{0x91, 0x00, 0x02, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00,
               0xBF, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00};
    const std::vector<Bytes> expected = {
        bytes({0x61, 0x12, 0x34, 0x56, 0x78}),
        bytes({0x08, 0x50, 0x00, 0x00, 0x02, 0x00}),
        bytes({0x08, 0x71, 0x00, 0x00, 0x00, 0x09}),
        bytes({0x10, 0x00, 0x01, 0x10, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}),
        draw,
        bytes({0x61, 0xAA, 0x00, 0x00, 0x01}),  // the display list's commands, in order
        bytes({0x61, 0xAA, 0x00, 0x00, 0x02}),
        bytes({0x61, 0x48, 0x00, 0x12, 0x34}),
        bytes({0x61, 0x45, 0x00, 0x00, 0x00}),
    };
    expect(got == expected, "GX commands reach the sink whole, once and in order");
    if (got != expected) {
        for (const Bytes& c : got) {
            std::fprintf(stderr, "  cmd:");
            for (uint8_t b : c) std::fprintf(stderr, " %02X", b);
            std::fprintf(stderr, "\n");
        }
    }
    // The list's two commands take 10 bytes, which leaves 22 bytes of padding in a 32-byte list;
    // the other 96 come through the pipe.
    size_t noops = sink.commands.size() - got.size();
    expect(noops == 22 + 96, "the list's padding and the pipe's no-ops arrive as no-ops");
}

// The rate is the retrace schedule's: each retrace is one period after the one before.
// How fast the handler ran on this machine is only printed: a loaded machine delivers late
// and then catches up.
void checkVi() {
    uint64_t first = uint64_t(guest::read32(0x80743000)) << 32 | guest::read32(0x80743004);
    uint64_t last = uint64_t(guest::read32(0x80743008)) << 32 | guest::read32(0x8074300C);
    double seconds = double(last - first) / 40500000.0;
    std::fprintf(stderr, "VI: 60 intervals in %.4f s of guest time\n", seconds);
    expect(last > first, "the time base advances over the 60 VI intervals");
    // The loop ends only when the schedule moves, so retraces must still be running here. The
    // remainder test also accepts a jump of several periods, which a late thread may see between
    // two reads.
    const int64_t scheduled = hw::nextRetraceTime();
    int64_t next = scheduled;
    while (next == scheduled) {
        std::this_thread::yield();
        next = hw::nextRetraceTime();
    }
    expect(next > scheduled && (next - scheduled) % hw::kRetracePeriodNs == 0,
           "retraces are scheduled one period apart (59.94 per second)");
    expect(guest::read32(0x80743010) != 0, "the VI handler receives a context block");
}

// Left repeats every 8 samples and right every 14, so sample 9 must be left[1] = -1000 and
// right[9] = 4095. The frame in guest memory holds right before left, while the dump holds left
// first.
void checkAx(const std::string& dspDump) {
    const int16_t left[8] = {999, -1000, 1999, -2000, 3999, -4000, 7999, -8000};
    const int16_t right[14] = {4095, 8191, 12287, -4096, 16383, 20479, 24575, 28671, 28671, 4095, -16384, -12288, -8192, 0};
    bool ok = true;
    for (uint32_t k = 0; k < 160; ++k) {
        int16_t r = int16_t(guest::read16(0x80634000 + 4 * k));
        int16_t l = int16_t(guest::read16(0x80634000 + 4 * k + 2));
        if (l != left[k % 8] || r != right[k % 14]) {
            // Only the first mismatch is printed.
            if (ok) std::fprintf(stderr, "frame %u: left %d right %d, expected %d %d\n", k, l, r, left[k % 8], right[k % 14]);
            ok = false;
        }
    }
    expect(ok, "the mixed frame equals the hand-computed values");

    std::string raw = readText(dspDump);
    expect(raw.size() == 160 * 4, "the DSP dump holds one frame of 160 stereo samples");
    bool dumpOk = raw.size() == 160 * 4;
    // A dump of the wrong size skips the loop, so `at` never reads past the end of `raw`.
    for (uint32_t k = 0; dumpOk && k < 160; ++k) {
        // The uint8_t casts stop a negative char from spreading its sign into the high byte: E7 03
        // reads as 0x03E7 = 999.
        auto at = [&](size_t i) { return int16_t(uint16_t(uint8_t(raw[i]) | uint8_t(raw[i + 1]) << 8)); };
        dumpOk = at(4 * k) == left[k % 8] && at(4 * k + 2) == right[k % 14];
    }
    expect(dumpOk, "the DSP dump is little-endian, left first, equal to the frame");
}

// Runs in the death test's child process and never returns: each path ends in _Exit, which leaves
// without running static destructors. The sink and the scenario list are set before the guest's
// main thread starts.
void run() {
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    std::string dir = build ? build : ".";
    std::string logPath = dir + "/hw_module_test.log";
    diag::setLogFile(logPath.c_str());

    guest::allocateMemory();
    hw::init();
    gxfifo::installMmio();
    setReservedGuestRegion(0x817C0000, 0x81800000);
    std::string error;
    if (!gamemodule::load(dir + "/testing/gridfall_game.so", error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        // Code 3 tells a module that didn't load from failed checks, which give 1.
        std::_Exit(3);
    }
    gxfifo::setSink(&sink);
    hw::startViRetrace();
    setenv("GRIDFALL_TEST_SCENARIO", "hw-gxfifo,hw-vi,hw-ax", 1);
    sched::runMainThread(0x80003100);
    diag::setLogFile(nullptr);

    std::string log = readText(logPath);
    expect(log.find("main thread returned (r3=00000000)") != std::string::npos, "the main thread returns 0");
    // This list starts 32 bytes below the end of MEM1 at 0x01800000 and runs past it, so checking
    // its start alone would not reject it.
    expect(log.find("GX: display list 017FFFE0 size 40 outside MEM1, skipped") != std::string::npos,
           "the list outside 24 MiB is skipped with its error line");

    std::vector<uint32_t> notes;
    // The guest keeps a count followed by the notes. The cap of 16 bounds the read if the count is
    // garbage, and such a count still fails the check for four.
    for (uint32_t i = 0; i < guest::read32(0x80740000) && i < 16; ++i) notes.push_back(guest::read32(0x80740004 + 4 * i));
    expect(notes.size() == 4, "four notes");
    // expect() doesn't stop the run, so the indexing needs its own guard.
    if (notes.size() == 4) {
        expect((notes[0] & 0x04000000) != 0, "the PI write pointer wrapped with its wrap bit");
        expect(notes[1] == 0x8071FEED && notes[2] == 0xDCD10000 && notes[3] == 0xDCD10001,
               "mails 8071FEED, DCD10000 and DCD10001 in order");
    }
    expect(guest::read32(0x80742000 + 4 * 18) == 1 && guest::read32(0x80742000 + 4 * 19) == 1,
           "PE token and finish interrupts reach their handler once each");

    checkGx();
    checkVi();
    checkAx(std::getenv("GRIDFALL_WAV_DSP"));
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(HwModule, ScenariosDriveTheHardwareThroughTheModule) {
    ASSERT_NE(std::getenv("GRIDFALL_WAV_DSP"), nullptr);
    // A dump left by an earlier run must not satisfy checkAx().
    std::remove(std::getenv("GRIDFALL_WAV_DSP"));
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
