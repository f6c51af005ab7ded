// The real program on the private X display with the test game module: it runs the game's
// frames, ends at SIGTERM through its exit steps with code 0, remembers the disc, and its
// layer benchmark runs without the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/settings.h"
#include "tests/app/program.h"

namespace {

struct ProgramTest : ::testing::Test {
    void SetUp() override {
        const std::string mkdisc = apptest::buildDir() + "/testing/mkdisc " + dir.file("synth.iso");
        ASSERT_EQ(std::system(mkdisc.c_str()), 0);
    }
    std::vector<std::string> env(const std::string& scenario) const {
        return {"GRIDFALL_CPU_GPU=1",
                "GRIDFALL_NO_UPDATE_CHECK=1",
                "SDL_AUDIODRIVER=dummy",
                "HOME=" + dir.path(),
                "XDG_DATA_HOME=" + dir.file("xdg"),
                "GRIDFALL_MODULE=" + apptest::buildDir() + "/testing/gridfall_game.so",
                "GRIDFALL_TEST_SCENARIO=" + scenario,
                "TESSARY_DATA",
                "GRIDFALL_DISC",
                "GRIDFALL_SET"};
    }
    testsupport::TempDir dir;
};

TEST_F(ProgramTest, RunsTheFramesAndEndsAtSigterm) {
    apptest::Program p({"--disc", "synth.iso"}, env("gx-frames"), dir.path());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitFor("main thread returned (r3=00000000)")) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_TRUE(p.has("audio: dummy driver, device open"));
    const std::string ini = testsupport::readText(dir.file("xdg/Gridfall/settings.ini"));
    settings::Settings s;
    settings::parseText(s, ini);
    EXPECT_EQ(settings::serialize(s), ini) << "a complete file";
    EXPECT_EQ(s.disc, dir.file("synth.iso"));
    EXPECT_EQ(s.disc_for, apptest::buildDir().empty() ? "" : std::filesystem::canonical(apptest::buildDir()).string());
}

TEST_F(ProgramTest, SigtermRightAfterTheLayerStartsEndsWithZero) {
    apptest::Program p({"--disc=synth.iso"}, env("gx-frames"), dir.path());
    ASSERT_TRUE(p.waitFor("[corvane:corvane] Using framebuffer size")) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
}

TEST_F(ProgramTest, LayerBenchmarkRunsWithoutTheGame) {
    std::vector<std::string> e = env("gx-frames");
    e.push_back("GRIDFALL_CORVANE_BENCH=1");
    apptest::Program p({"--disc", "synth.iso"}, e, dir.path());
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_TRUE(p.has(" ms per frame"));
    EXPECT_TRUE(p.has("info] corvane bench: "));
    EXPECT_FALSE(p.has("main thread returned"));
    EXPECT_FALSE(p.has("audio:"));
}

TEST_F(ProgramTest, BootFailureEndsWithOne) {
    std::vector<std::string> e = env("gx-frames");
    e.push_back("DISPLAY");
    e.push_back("WAYLAND_DISPLAY");
    apptest::Program p({"--disc", "missing.iso"}, e, dir.path());
    EXPECT_EQ(p.wait(), 1) << p.output();
    EXPECT_TRUE(p.has("No Gridfall disc image was selected. (use --disc <path>)")) << p.output();
}

}  // namespace
