// gridfall_headless on the synthetic disc and the test game module.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/runtime/disc_dvd_support.h"

namespace {

struct HeadlessRun {
    int status;
    std::string output;
};

HeadlessRun headless(const std::string& args, const std::string& env = "") {
    const std::string build = std::getenv("GRIDFALL_BUILD_DIR");
    testsupport::TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string cmd = env + " " + build + "/testing/gridfall_headless " + args + " >" + out + " 2>&1";
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testsupport::readText(out)};
}

// `text` as a regular expression that matches it literally.
std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The boot lines in order, with their counts: the module's function count in the loader's
// line is the one boot reports with the entry point.
TEST(Headless, BootsAndRunsTheMainThread) {
    const std::string build = std::getenv("GRIDFALL_BUILD_DIR");
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    const std::string module = build + "/testing/gridfall_game.so";
    HeadlessRun r = headless("--disc " + disc + " --module " + module + " --frames 10");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::regex lines[] = {
        std::regex("disc: " + quoted(disc) + "\\n"),
        std::regex("game module " + quoted(module) + ": (\\d+) functions, (\\d+) host functions, built from DOL " +
                   synth::dolDigest() + "\\n"),
        std::regex("entry 80003100, (\\d+) recompiled functions\\n"),
        std::regex("main thread returned \\(r3=00000000\\)\\n"),
    };
    std::smatch found[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        auto from = r.output.cbegin() + std::ptrdiff_t(at);
        ASSERT_TRUE(std::regex_search(from, r.output.cend(), found[i], lines[i]))
            << "missing or out of order: line " << i << "\n" << r.output;
        at += size_t(found[i].position(0) + found[i].length(0));
    }
    EXPECT_EQ(found[1][1], found[2][1]);
    EXPECT_GT(std::stoul(found[1][1]), 0u);
}

// The hardware scenarios through the driver: the registers that boot's hook installs, the
// VI retrace thread (61 interrupts), the DSP mail and AX mixing, and the GX FIFO feeding the
// bridge (PE token and finish interrupts). The main thread returns 0 only when every check
// of the scenarios held.
TEST(Headless, StartsTheHardware) {
    const std::string build = std::getenv("GRIDFALL_BUILD_DIR");
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    HeadlessRun r = headless("--disc " + disc + " --module " + build + "/testing/gridfall_game.so",
                             "GRIDFALL_TEST_SCENARIO=hw-gxfifo,hw-vi,hw-ax");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("guest trap"), std::string::npos) << r.output;
}

TEST(Headless, RefusesAnotherGame) {
    const std::string build = std::getenv("GRIDFALL_BUILD_DIR");
    testsupport::TempDir dir;
    const std::string disc = dir.file("other.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage("wrong-id")));
    HeadlessRun r = headless("--disc " + disc + " --module " + build + "/testing/gridfall_game.so");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("is not Gridfall (USA) (game ID GKQE01, expected GKQE4T)."), std::string::npos) << r.output;
}

}  // namespace
