// gridfall_headless on the synthetic disc: the boot lines in their order, and the hardware
// scenarios end to end (also in the sanitizer tree).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

class BootLines : public ::testing::Test {
protected:
    void SetUp() override {
        disc_ = dir_.file("synth.iso");
        ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
    }
    headlessrun::Result run(const std::string& scenarios) {
        return headlessrun::headless({"--disc", disc_, "--module", headlessrun::testModule()},
                                     {"GRIDFALL_TEST_SCENARIO=" + scenarios, "GRIDFALL_MUTE=1"});
    }
    testsupport::TempDir dir_;
    std::string disc_;
};

// The text after the log prefix "[ time level] " of a line.
std::string message(const std::string& line) {
    const size_t at = line.find("] ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

TEST_F(BootLines, InOrderWithTheModulesCounts) {
    headlessrun::Result r = run("");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string module = headlessrun::testModule();
    const std::string moduleHead = "game module " + module + ": ";
    const std::string moduleTail = " host functions, built from DOL " + synth::dolDigest();
    int step = 0;
    unsigned functions = 0, hostFunctions = 0, recompiled = 0;
    for (const std::string& line : r.lines()) {
        const std::string m = message(line);
        if (step == 0 && m == "disc: " + disc_) {
            step = 1;
        } else if (step == 1 && m.rfind(moduleHead, 0) == 0 && m.size() > moduleTail.size() &&
                   m.compare(m.size() - moduleTail.size(), moduleTail.size(), moduleTail) == 0) {
            ASSERT_EQ(std::sscanf(m.c_str() + moduleHead.size(), "%u functions, %u host", &functions, &hostFunctions), 2)
                << m;
            step = 2;
        } else if (step == 2 && std::sscanf(m.c_str(), "entry 80003100, %u recompiled functions", &recompiled) == 1) {
            step = 3;
        } else if (step == 3 && m == "main thread returned (r3=00000000)") {
            step = 4;
        }
    }
    EXPECT_EQ(step, 4) << "lines missing or out of order after step " << step << "\n" << r.output;
    EXPECT_GT(functions, 0u);
    EXPECT_GT(hostFunctions, 0u);
    EXPECT_EQ(recompiled, functions);
}

// The module's own checks of the GX FIFO, VI, AX and AI scenarios hold (the main thread
// returns 0 only then) with the GX bridge installed as the FIFO sink.
TEST_F(BootLines, HardwareScenariosPass) {
    headlessrun::Result r = run("hw-gxfifo,hw-vi,hw-ax,hw-ai");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("main thread returned (r3=00000000)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("GX: display list 017FFFE0 size 40 outside MEM1, skipped"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("guest trap"), std::string::npos) << r.output;
}

}  // namespace
