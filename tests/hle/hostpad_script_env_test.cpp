// GRIDFALL_INPUT=3:A+Q*2, read at the first PADRead of the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hle/hostpad.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace {

uint32_t padRead(uint32_t address) {
    guest::Ctx ctx{};
    ctx.r[3] = address;
    lookupHostFunction("PADRead")(ctx);
    return ctx.r[3];
}

}  // namespace

TEST(ScriptedInputEnv, StepsShowOnPortZeroForExactlyTheirFrames) {
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("gridfall-script-env-" + std::to_string(getpid()) + ".log");
    // The log is attached before the first PADRead, because the script is parsed there and its
    // messages would otherwise not reach this file.
    diag::setLogFile(log.c_str());
    guest::allocateMemory();
    const uint32_t pads = 0x80100000;
    std::vector<uint16_t> buttons;
    std::vector<uint32_t> masks;
    // The loop index f equals the pad frame only because each pass reads first and calls
    // advanceFrame last. Frames 0 to 2 lie before the step, 3 and 4 are the two frames of "*2",
    // and 5 and 6 lie after it.
    for (int f = 0; f < 7; ++f) {
        masks.push_back(padRead(pads));
        buttons.push_back(guest::read16(pads));
        EXPECT_EQ(guest::read8(pads + 10), 0) << "port 0 present";
        EXPECT_EQ(guest::read8(pads + 8), (f == 3 || f == 4) ? 255 : 0) << "analog A at frame " << f;
        hostpad::advanceFrame();
    }
    // Only 0x100, the bit for A, shows: the unknown Q is dropped without dropping its step.
    EXPECT_EQ(buttons, (std::vector<uint16_t>{0, 0, 0, 0x100, 0x100, 0, 0}));
    EXPECT_EQ(masks, std::vector<uint32_t>(7, 0x80000000u));
    // Seven advanceFrame calls have run, so this load is logged at frame 7.
    hostpad::noteScreen("Title");
    diag::setLogFile(nullptr);
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    std::filesystem::remove(log);
    EXPECT_NE(s.str().find("GRIDFALL_INPUT: unknown button 'Q'"), std::string::npos);
    EXPECT_NE(s.str().find("scripted input: 1 steps"), std::string::npos);
    EXPECT_NE(s.str().find("scripted input: screen Title loaded at frame 7"), std::string::npos);
}
