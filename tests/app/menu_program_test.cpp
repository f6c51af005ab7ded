// The overlay menu in the real program on the private X display, driven by the test virtual
// pad: Start+Z opens it, the d-pad and A reach Audio and toggle "Mute", Back closes it; a
// window screenshot shows the menu's colours while it is open.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "tests/app/program.h"

namespace {

struct MenuProgram : ::testing::Test {
    void SetUp() override {
        const std::string mkdisc = apptest::buildDir() + "/testing/mkdisc " + dir.file("synth.iso");
        ASSERT_EQ(std::system(mkdisc.c_str()), 0);
    }
    std::vector<std::string> env(const std::string& plan, const std::string& xdg = "xdg") const {
        std::vector<std::string> e = {"GRIDFALL_CPU_GPU=1",
                                      "GRIDFALL_NO_UPDATE_CHECK=1",
                                      "SDL_AUDIODRIVER=dummy",
                                      "HOME=" + dir.path(),
                                      "XDG_DATA_HOME=" + dir.file(xdg),
                                      "GRIDFALL_MODULE=" + apptest::buildDir() + "/testing/gridfall_game.so",
                                      "GRIDFALL_TEST_SCENARIO=gx-frames",
                                      "GRIDFALL_VPAD=xboxone",
                                      "TESSARY_DATA",
                                      "GRIDFALL_DISC",
                                      "GRIDFALL_SET",
                                      "GRIDFALL_MENU_AT"};
        e.push_back(plan.empty() ? "GRIDFALL_VPAD_PLAN" : "GRIDFALL_VPAD_PLAN=" + plan);
        return e;
    }
    // The pixels of the whole screen near the window background and the header's red.
    std::pair<long, long> colours() const {
        const std::string shot = dir.file("screen.xwd");
        if (std::system(("xwd -root -silent > " + shot).c_str()) != 0) return {-1, -1};
        const std::string tool = std::string(std::getenv("GRIDFALL_SOURCE_DIR")) + "/testing/screenshot/xwd_colours.py";
        std::FILE* p = ::popen(("python3 " + tool + " " + shot + " 10,15,31 219,31,41").c_str(), "r");
        long background = -1, red = -1;
        if (p == nullptr) return {-1, -1};
        if (std::fscanf(p, "%ld %ld", &background, &red) != 2) background = red = -1;
        ::pclose(p);
        return {background, red};
    }
    testsupport::TempDir dir;
};

// The "vpad: ..." lines of a log with their times in ms.
std::vector<std::pair<long, std::string>> padSteps(const std::string& log) {
    std::vector<std::pair<long, std::string>> steps;
    const std::regex step(R"(\[ *(\d+) info\] (vpad: (down|up) \d+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), step); it != std::sregex_iterator(); ++it) {
        steps.push_back({std::stol((*it)[1]), (*it)[2]});
    }
    return steps;
}

// The menu needs its inputs at least a frame apart. A pass stalled past several planned
// times (a loaded machine, first pipelines on the CPU adapter) fires the overdue steps in
// consecutive passes, so a run counts only when every press came no earlier after the
// press before it than planned, less a quarter second.
bool spacedAsPlanned(const std::vector<std::pair<long, std::string>>& steps) {
    const double pressAt[] = {2, 2, 3.5, 4.5, 5.5, 6.5, 7.5};  // the plan's presses, in order
    std::vector<long> presses;
    for (const auto& [ms, text] : steps) {
        if (text.rfind("vpad: down", 0) == 0) presses.push_back(ms);
    }
    if (presses.size() != std::size(pressAt)) return true;  // the step list check reports it
    for (size_t i = 1; i < presses.size(); ++i) {
        if (double(presses[i] - presses[i - 1]) < (pressAt[i] - pressAt[i - 1]) * 1000 - 250) return false;
    }
    return true;
}

TEST_F(MenuProgram, PadOpensTheMenuAndMutes) {
    const std::string plan =
        "2:down:rb,2:down:start,2.5:up:rb,2.5:up:start,3.5:tap:down,4.5:tap:south,5.5:tap:down,6.5:tap:south,"
        "7.5:tap:back";
    std::string log, xdg;
    bool spaced = false;
    for (int attempt = 0; attempt < 4 && !spaced; ++attempt) {
        xdg = "xdg" + std::to_string(attempt);  // settings of its own
        apptest::Program p({"--disc", "synth.iso"}, env(plan, xdg), dir.path());
        ASSERT_TRUE(p.waitFor("vpad: up 4")) << p.output();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.output();
        log = p.output();
        spaced = spacedAsPlanned(padSteps(log));
    }
    if (!spaced) GTEST_SKIP() << "every run stalled past the plan's times\n" << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(vpad: attached 'Test Xbox One pad' \(id \d+\): ok)"))) << log;
    std::vector<std::string> steps;
    for (const auto& s : padSteps(log)) steps.push_back(s.second);
    EXPECT_EQ(steps, (std::vector<std::string>{"vpad: down 10", "vpad: down 6", "vpad: up 10", "vpad: up 6",
                                               "vpad: down 12", "vpad: up 12", "vpad: down 0", "vpad: up 0",
                                               "vpad: down 12", "vpad: up 12", "vpad: down 0", "vpad: up 0",
                                               "vpad: down 4", "vpad: up 4"}));
    settings::Settings expected;
    expected.disc = dir.file("synth.iso");
    expected.disc_for = std::filesystem::canonical(apptest::buildDir()).string();
    expected.mute = true;
    EXPECT_EQ(testsupport::readText(dir.file(xdg + "/Gridfall/settings.ini")), settings::serialize(expected))
        << "mute on, the rest unchanged\n" << log;
}

TEST_F(MenuProgram, ScreenShowsTheMenuWhileOpen) {
    long closedBackground = -1, closedRed = -1;
    {
        apptest::Program p({"--disc", "synth.iso"}, env(""), dir.path());
        ASSERT_TRUE(p.waitFor("render target")) << p.output();
        ASSERT_TRUE(p.waitFor("vpad: attached")) << p.output();
        std::tie(closedBackground, closedRed) = colours();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0);
    }
    ASSERT_GE(closedBackground, 0) << "xwd and the colour counter ran";
    // Opened and left open, so the screenshot cannot miss it.
    apptest::Program p({"--disc", "synth.iso"}, env("0.5:down:rb,0.5:down:start,1:up:rb,1:up:start"), dir.path());
    ASSERT_TRUE(p.waitFor("vpad: up 6")) << p.output();
    long background = -1, red = -1;
    for (int i = 0; i < 60 && red < 20000; ++i) std::tie(background, red) = colours();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_GT(background, closedBackground + 100000) << "the window background";
    EXPECT_GT(red, closedRed + 20000) << "the red header band";
}

}  // namespace
