// gridfall_headless as the render side of the test module's "gx-frames" scenario: guest
// frames through the GX bridge, the layer FIFO and the command processor into the recording
// frame, in lock-step with the guest.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using headlessrun::Result;

constexpr uint32_t kScenarioFrames = 120;

struct FrameLine {
    uint32_t number, counter, bytes;
    std::string head;  // the stream's first four bytes, "08 50 00 00"
    uint32_t draws, drawCalls;
};

std::vector<FrameLine> frameLines(const Result& run) {
    std::vector<FrameLine> out;
    for (const std::string& line : run.lines()) {
        const size_t at = line.find("headless: frame ");
        if (at == std::string::npos) continue;
        FrameLine f{};
        unsigned head[4];
        if (std::sscanf(line.c_str() + at, "headless: frame %u: counter %u, %u bytes from %2X %2X %2X %2X, %u draws, %u draw calls",
                        &f.number, &f.counter, &f.bytes, &head[0], &head[1], &head[2], &head[3], &f.draws,
                        &f.drawCalls) != 9)
            continue;
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X %02X", head[0], head[1], head[2], head[3]);
        f.head = text;
        out.push_back(f);
    }
    return out;
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        disc_ = dir_.file("synth.iso");
        ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
    }
    Result run(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--disc", disc_, "--module", headlessrun::testModule()};
        args.insert(args.end(), extra.begin(), extra.end());
        return headlessrun::headless(args, {"GRIDFALL_TEST_SCENARIO=gx-frames"});
    }
    testsupport::TempDir dir_;
    std::string disc_;
};

// 100 frames: each taken once, in order, with the frame counter at its own number; frame 1
// starts with the game's first command, every later one with the draw-priority preamble;
// the command processor records 1 + (k - 1) % 4 draws in frame k. After the stop the guest
// runs on to its last frame and returns.
TEST_F(Frames, HundredFramesThroughTheLayer) {
    Result r = run({"--frames", "100"});
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<FrameLine> frames = frameLines(r);
    ASSERT_EQ(frames.size(), 100u) << r.output;
    for (uint32_t k = 1; k <= 100; ++k) {
        const FrameLine& f = frames[k - 1];
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(f.number, k);
        EXPECT_EQ(f.counter, k);
        EXPECT_EQ(f.head, k == 1 ? "08 50 00 00" : "50 00 42 01");
        EXPECT_EQ(f.draws, 1 + (k - 1) % 4);
        EXPECT_EQ(f.drawCalls, 1 + (k - 1) % 4);
        // A blend-mode load (5 bytes) and a draw of 5 vertices (63 bytes) per draw; frame 1
        // has the vertex format's five CP loads before them. Later frames add the preamble
        // and the re-binds of the texture maps at their first draw, the same every frame.
        const uint32_t drawBytes = (1 + (k - 1) % 4) * (5 + 63);
        if (k == 1) {
            EXPECT_EQ(f.bytes, 5 * 6 + drawBytes);
        } else {
            EXPECT_EQ(f.bytes - drawBytes, frames[1].bytes - 2 * (5 + 63));
        }
    }
    EXPECT_NE(r.output.find("headless: 100 frames taken, 250 draws; guest at frame " +
                            std::to_string(kScenarioFrames) + ", main thread returned"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
}

// Without a frame limit the driver takes every frame until the main thread returns 0.
TEST_F(Frames, UntilTheMainThreadReturns) {
    Result r = run({});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(frameLines(r).size(), kScenarioFrames) << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
}

// While the render side holds a frame, the guest waits at that frame's end: the counter
// stays, the next frame is not handed over (the render side's wait gives up after about
// 8 ms), and no retrace callback runs, as the waiting guest keeps the guest CPU.
TEST_F(Frames, GuestWaitsWhileTheFrameIsHeld) {
    Result r = run({"--frames", "6", "--hold-ms", "40"});
    EXPECT_EQ(r.status, 0) << r.output;
    uint32_t held = 0;
    unsigned firstRetraces = 0, lastRetraces = 0;
    for (const std::string& line : r.lines()) {
        const size_t at = line.find("headless: frame ");
        unsigned number, before, after, retracesBefore, retracesAfter;
        double waited = 0;
        int used = 0;
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, "headless: frame %u held 40 ms: counter %u -> %u, next frame %n", &number,
                        &before, &after, &used) != 3 ||
            used == 0)
            continue;
        const std::string rest = line.substr(at + size_t(used));
        const size_t cut = rest.find(" after ");
        if (cut == std::string::npos ||
            std::sscanf(rest.c_str() + cut, " after %lf ms, retraces %u -> %u", &waited, &retracesBefore,
                        &retracesAfter) != 3)
            continue;
        const std::string next = rest.substr(0, cut);
        ++held;
        SCOPED_TRACE(line);
        EXPECT_EQ(number, held);
        EXPECT_EQ(before, held);
        EXPECT_EQ(after, held);
        EXPECT_EQ(next, "not ready");
        EXPECT_GE(waited, 7.5);
        EXPECT_LT(waited, 1000.0);
        EXPECT_EQ(retracesBefore, retracesAfter);
        if (held == 1) firstRetraces = retracesBefore;
        lastRetraces = retracesAfter;
    }
    // Between the holds the guest ran and took its retraces.
    EXPECT_GT(lastRetraces, firstRetraces) << r.output;
    EXPECT_EQ(held, 6u) << r.output;
    // Released and stopped, the guest runs through its remaining frames alone.
    EXPECT_NE(r.output.find("guest at frame " + std::to_string(kScenarioFrames) + ", main thread returned"),
              std::string::npos)
        << r.output;
}

}  // namespace
