// The bridge's frame dumps end to end: gridfall_headless runs the test module's "gx-frames"
// scenario with GRIDFALL_GX_DUMP set in a working folder that holds build/; the dumps match
// its "headless: frame" lines, and each dumped stream replayed through the layer records the
// draws the headless driver logged for that frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/stream.h"
#include "tests/corvane/gx/gx_test_util.h"
#include "tests/integration/headless_run.h"

namespace {

namespace fs = std::filesystem;

struct FrameLine {
    uint32_t number, bytes, draws;
};

std::vector<FrameLine> frameLines(const headlessrun::Result& run) {
    std::vector<FrameLine> out;
    for (const std::string& line : run.lines()) {
        const size_t at = line.find("headless: frame ");
        FrameLine f{};
        unsigned counter, h[4];
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "headless: frame %u: counter %u, %u bytes from %2X %2X %2X %2X, %u draws",
                        &f.number, &counter, &f.bytes, &h[0], &h[1], &h[2], &h[3], &f.draws) == 8)
            out.push_back(f);
    }
    return out;
}

// Frames replay in order: a frame's state (the vertex format) may come from an earlier one.
size_t replayedDraws(const std::vector<uint8_t>& frame) {
    namespace rec = corvane::gfx::recording;
    rec::begin_frame(640, 480);
    corvane::gx::fifo::begin_frame();
    corvane::gx::call_display_list(frame.data(), uint32_t(frame.size()));
    corvane::gx::fifo::drain();
    corvane::gx::fifo::end_frame();
    const size_t draws = rec::draw_count();
    rec::end_frame();
    return draws;
}

TEST(BridgeDumpHeadless, DumpsMatchTheFramesTheDriverTook) {
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    fs::create_directory(dir.file("build"));
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const headlessrun::Result r = headlessrun::headless(
        {"--disc", disc, "--module", headlessrun::testModule(), "--frames", "4"},
        {"GRIDFALL_TEST_SCENARIO=gx-frames", "GRIDFALL_GX_DUMP=0,3,1"});
    fs::current_path(saved);
    ASSERT_EQ(r.status, 0) << r.output;

    const std::vector<FrameLine> lines = frameLines(r);
    ASSERT_GE(lines.size(), 3u) << r.output;
    gxtest::reset_all();
    corvane::gx::fifo::init();
    for (uint32_t f = 0; f < 3; ++f) {
        // Bridge frame f is the driver's frame f + 1.
        const std::string name = "build/gxframe_" + std::to_string(f) + ".bin";
        const std::string path = dir.file(name);
        ASSERT_TRUE(fs::exists(path)) << r.output;
        EXPECT_EQ(fs::file_size(path), lines[f].bytes);
        EXPECT_NE(r.output.find("wrote " + name + " (" + std::to_string(lines[f].bytes) + " bytes)"),
                  std::string::npos);
        EXPECT_EQ(fs::file_size(dir.file("build/gxmem_" + std::to_string(f) + ".bin")), 0x1800000u);
        EXPECT_TRUE(fs::exists(dir.file("build/gxarrays_" + std::to_string(f) + ".txt")));
        const std::string bytes = testsupport::readText(path);
        EXPECT_EQ(replayedDraws(std::vector<uint8_t>(bytes.begin(), bytes.end())), lines[f].draws) << name;
    }
    corvane::gx::fifo::shutdown();
    EXPECT_FALSE(fs::exists(dir.file("build/gxframe_3.bin")));

    // With no other switch set the stream is the game's own: frame 0 is the scenario's vertex
    // format and its one strip, the frame-ending copy left out.
    std::vector<uint8_t> expected;
    corvane::gx::StreamWriter w(expected);
    w.load_cp(0x50, 1u << 9);
    w.load_cp(0x60, 0);
    w.load_cp(0x70, 1u | (4u << 1));
    w.load_cp(0x80, 0);
    w.load_cp(0x90, 0);
    w.load_bp(0x41, 0x13);
    w.draw(corvane::gx::GX_TRIANGLESTRIP, 0, 5);
    for (int v = 0; v < 5; ++v) {
        w.f32(float(v));
        w.f32(v == 0 ? 0.0f : -float(v));  // the game computes 0 - 0: +0
        w.f32(0.5f);
    }
    const std::string frame0 = testsupport::readText(dir.file("build/gxframe_0.bin"));
    EXPECT_EQ(frame0, std::string(expected.begin(), expected.end()));
}

}  // namespace
