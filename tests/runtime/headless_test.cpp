// gridfall_headless on the synthetic disc and the test game module.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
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

TEST(Headless, BootsAndRunsTheMainThread) {
    const std::string build = std::getenv("GRIDFALL_BUILD_DIR");
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc, synth::buildImage()));
    const std::string module = build + "/testing/gridfall_game.so";
    HeadlessRun r = headless("--disc " + disc + " --module " + module + " --frames 10");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string lines[] = {
        "disc: " + disc,
        "game module " + module + ": ",
        "built from DOL " + synth::dolDigest(),
        "entry 80003100, ",
        "main thread returned (r3=00000000)",
    };
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = r.output.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.output;
        if (found != std::string::npos) at = found;
    }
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
