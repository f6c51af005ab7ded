// gridfall_headless with the hardware running: the mixed AX frame played through the AI DMA
// into the WAV dump and the application's audio output, and the driver's end by _Exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class HeadlessHw : public ::testing::Test {
protected:
    void SetUp() override {
        disc_ = dir_.file("synth.iso");
        ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
    }
    std::vector<std::string> args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"--disc", disc_, "--module", headlessrun::testModule()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    testsupport::TempDir dir_;
    std::string disc_;
};

// The frame the AX list mixed (the DSP tap: 160 stereo frames, little-endian, left first) is
// what the AI DMA plays: every block in the WAV dump, and whole in what the audio device wrote.
TEST_F(HeadlessHw, MixedFramePlaysThroughTheAiDmaToTheAudioDevice) {
    const std::string dsp = dir_.file("dsp.raw"), wav = dir_.file("ai.wav"), device = dir_.file("device.raw");
    headlessrun::Result r = headlessrun::headless(
        args(), {"GRIDFALL_TEST_SCENARIO=hw-ax,hw-ai", "GRIDFALL_WAV_DSP=" + dsp, "GRIDFALL_WAV=" + wav,
                 "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("audio: disk driver, device open"), std::string::npos) << r.output;

    const Bytes frame = readFile(dsp);
    ASSERT_EQ(frame.size(), 160u * 4);
    EXPECT_NE(std::count(frame.begin(), frame.end(), 0), std::ptrdiff_t(frame.size())) << "an audible frame";

    const Bytes w = readFile(wav);
    ASSERT_GE(w.size(), 44u + 20 * frame.size()) << "at least the 20 blocks the game waited for";
    const uint32_t data = le32(w, 40);
    EXPECT_EQ(data, w.size() - 44);
    EXPECT_EQ(le32(w, 4), data + 36);
    EXPECT_EQ(data % frame.size(), 0u) << "whole blocks";
    for (size_t at = 44; at + frame.size() <= w.size(); at += frame.size()) {
        ASSERT_TRUE(std::equal(frame.begin(), frame.end(), w.begin() + std::ptrdiff_t(at))) << "block at " << at;
    }

    EXPECT_TRUE(contains(readFile(device), frame)) << "the device received a whole block";
}

// Muted: no audio output, and the AI DMA paces itself; the game still gets its blocks.
TEST_F(HeadlessHw, MutedRunPacesTheAiDmaItself) {
    const std::string device = dir_.file("device.raw");
    headlessrun::Result r = headlessrun::headless(
        args(), {"GRIDFALL_TEST_SCENARIO=hw-ax,hw-ai", "GRIDFALL_MUTE=1", "SDL_AUDIODRIVER=disk",
                 "SDL_DISKAUDIOFILE=" + device});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("audio: "), std::string::npos) << r.output;
    EXPECT_TRUE(readFile(device).empty());
}

// The driver ends with _Exit: the preloaded probe's static destructor never runs, neither
// after the frame limit (guest and hardware threads still running) nor after the main guest
// thread returned. The probe itself reports in a process that exits normally.
TEST_F(HeadlessHw, EndsWithoutRunningStaticDestructors) {
    const char* probe = std::getenv("GRIDFALL_EXIT_PROBE");
    ASSERT_NE(probe, nullptr);
    const std::string preload = std::string("LD_PRELOAD=") + probe;
    const std::string marker = "exit probe: static destructors ran";

    const std::string command = preload + " /bin/true 2>'" + dir_.file("probe.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_NE(testsupport::readText(dir_.file("probe.txt")).find(marker), std::string::npos)
        << "the probe reports a normal exit";

    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string scenario;
        const char* line;  // a line the run must have logged
    };
    const Case cases[] = {
        {"frame limit", {"--frames", "3"}, "GRIDFALL_TEST_SCENARIO=gx-frames", "headless: 3 frames taken"},
        {"main thread returned", {}, "GRIDFALL_TEST_SCENARIO=hw-vi", "main thread returned (r3=00000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        headlessrun::Result r = headlessrun::headless(args(c.extra), {preload, c.scenario, "GRIDFALL_MUTE=1"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(marker), std::string::npos) << r.output;
    }
}

}  // namespace
