// The bridge's own measure of the lock-step, from the guest side: with gridfall_headless
// holding every frame before its release, the guest's frame ends report (GRIDFALL_PERF) a
// handoff wait of at least the hold per frame, and the guest's own time stays below it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

struct PerfLine {
    double guestMs, waitMs;
};

std::vector<PerfLine> perfLines(const headlessrun::Result& run) {
    std::vector<PerfLine> out;
    for (const std::string& line : run.lines()) {
        const size_t at = line.find("gx frames: guest ");
        PerfLine p{};
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "gx frames: guest %lf ms, handoff wait %lf ms per frame", &p.guestMs,
                        &p.waitMs) == 2) {
            out.push_back(p);
        }
    }
    return out;
}

TEST(BridgeHeadless, GuestWaitsOutEveryHeldFrame) {
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    constexpr long kHoldMs = 4;
    const headlessrun::Result r = headlessrun::headless(
        {"--disc", disc, "--module", headlessrun::testModule(), "--frames", "100", "--hold-ms", std::to_string(kHoldMs)},
        {"GRIDFALL_TEST_SCENARIO=gx-frames", "GRIDFALL_PERF=1"});
    EXPECT_EQ(r.status, 0) << r.output;
    // One line at frame 100, its sums over frames 1 to 100. Each frame is held kHoldMs after
    // the render side's probe (about 8 ms) came back empty, so the guest waits at least that.
    const std::vector<PerfLine> lines = perfLines(r);
    ASSERT_EQ(lines.size(), 1u) << r.output;
    EXPECT_GE(lines[0].waitMs, double(kHoldMs) + 7.5) << r.output;
    EXPECT_LT(lines[0].guestMs, lines[0].waitMs) << r.output;
}

}  // namespace
