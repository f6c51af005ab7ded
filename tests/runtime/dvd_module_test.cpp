// The test game module's DVD scenarios on the synthetic disc, run as the main guest thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/disc.h"
#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "tests/runtime/disc_dvd_support.h"

namespace {

// Guest address of the module's notes: a count, then that many words from kNotes + 4.
constexpr uint32_t kNotes = 0x80700000;

// Runs in the child process and never returns. Exit code 3 means the setup failed, 1 that notes or
// log lines were wrong, 0 that all matched.
void runModule(const std::string& disc) {
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    guest::allocateMemory();
    setReservedGuestRegion(0x817C0000, 0x81800000);
    if (!openDisc(theDisc, disc.c_str())) std::_Exit(3);
    std::string error;
    if (!gamemodule::load(std::string(build ? build : ".") + "/testing/gridfall_game.so", error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        std::_Exit(3);
    }
    setenv("GRIDFALL_TEST_SCENARIO", "dvd-read,dvd-abs,dvd-cancel,dvd-past-end", 1);
    testsupport::LogCapture log;
    sched::runMainThread(0x80003100);

    // Groups of three: a tag, the result and the block's address. The result is the byte count, 0
    // for the cancel, or 0xFFFFFFFF for the failed read.
    const std::vector<uint32_t> expected = {
        0xC0, 0x8000,     0x80710000,  // dvd-read: the file information is the block
        0xC0, 0x1001,     0x80710100,  // dvd-abs
        0xCA, 0,          0x80710100,  // dvd-cancel: DVDCancelAsync's callback at once
        0xC0, 0x20,       0x80710300,  //   then only C completes
        0xC0, 0xFFFFFFFF, 0x80710100,  // dvd-past-end
    };
    std::vector<uint32_t> got;
    // The limit of 64 stops a garbage count, yet leaves room for surplus notes to show as a
    // mismatch.
    for (uint32_t i = 0; i < guest::read32(kNotes) && i < 64; ++i) got.push_back(guest::read32(kNotes + 4 + 4 * i));
    int failures = 0;
    if (got != expected) {
        std::fprintf(stderr, "notes:");
        for (uint32_t v : got) std::fprintf(stderr, " %X", v);
        std::fprintf(stderr, "\n");
        ++failures;
    }
    // The failing read covers 0x127FE0 to 0x128020, crossing the image's end at 0x128000.
    for (const char* line : {"main thread returned (r3=00000000)", "DVD read failed: offset 127fe0 length 40"}) {
        if (!log.contains(line)) {
            std::fprintf(stderr, "missing log line: %s\n", line);
            ++failures;
        }
    }
    std::fflush(stderr);
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(DvdModule, ScenariosRunOnTheSyntheticDisc) {
    testsupport::TempDir dir;
    std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    // The empty pattern accepts any stderr text, so the exit code alone decides.
    EXPECT_EXIT(runModule(disc), ::testing::ExitedWithCode(0), "");
}

}  // namespace
