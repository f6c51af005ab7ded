// Movie skip, fast boot, the audio start-up, the call log and the model dump, called as the
// game calls them, on guest memory; GRIDFALL_DEBUG_CALLS and GRIDFALL_DEBUG_MODELS=5,9 set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "hw/gx_bridge.h"
#include "hw/hw.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"
#include "tests/runtime/disc_dvd_support.h"

// Stand-ins for the hardware the hooks reach: the frame counter and the fast-boot start.
namespace gxbridge {
std::atomic<uint32_t> frameCounter{0};
}
namespace {
std::vector<std::pair<uint32_t, uint32_t>> fastBoots;
}
namespace hw {
void startFastBoot(uint32_t frames, uint32_t speed) { fastBoots.push_back({frames, speed}); }
}  // namespace hw

namespace {

constexpr uint32_t kText = 0x80300000;

class Hooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { guest::allocateMemory(); }
    void SetUp() override {
        settings::get() = settings::Settings{};
        fastBoots.clear();
    }
    static guest::Ctx call(const char* name, uint32_t r3 = 0) {
        guest::Ctx ctx{};
        ctx.r[3] = r3;
        ctx.r[0] = 0xAA;
        HostFunction f = lookupHostFunction(name);
        EXPECT_NE(f, nullptr) << name;
        if (f) f(ctx);
        return ctx;
    }
    static void putText(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) guest::write8(kText + uint32_t(i), uint8_t(s[i]));
    }
};

TEST_F(Hooks, IntroMoviesAreSkippedByTheirExactName) {
    testsupport::LogCapture log;
    struct Case {
        const char* name;
        bool skipped;
    } cases[] = {{"Intro.PSS", true}, {"KVOLOGO.pss", true}, {"logo.pss", true},
                 {"intro.pss2", false}, {"xintro.pss", false}, {"", false}};
    for (const Case& c : cases) {
        putText(c.name, std::strlen(c.name) + 1);
        guest::Ctx ctx = call("MoviePlay", kText);
        EXPECT_EQ(ctx.r[0], c.skipped ? 1u : 0xAAu) << c.name;
        EXPECT_EQ(ctx.r[3], c.skipped ? 0u : kText) << c.name;
    }
    EXPECT_TRUE(log.contains("skipping movie intro.pss\n"));
    EXPECT_FALSE(log.contains("skipping movie intro.pss2"));
    settings::get().skip_logos = false;
    putText("intro.pss", 10);
    EXPECT_EQ(call("MoviePlay", kText).r[0], 0xAAu);
}

TEST_F(Hooks, FastBootFollowsSkipLogosAndTheVariable) {
    struct Case {
        const char* value;  // null: unset
        std::vector<std::pair<uint32_t, uint32_t>> started;
    } cases[] = {{nullptr, {{1100, 8}}}, {"600,1", {}}, {"600", {{600, 8}}}, {"300,4", {{300, 4}}}, {"x", {{1100, 8}}}};
    for (const Case& c : cases) {
        fastBoots.clear();
        if (c.value) {
            setenv("GRIDFALL_FASTBOOT", c.value, 1);
        } else {
            unsetenv("GRIDFALL_FASTBOOT");
        }
        EXPECT_EQ(call("FrontEndLoop").r[0], 0xAAu);
        EXPECT_EQ(fastBoots, c.started) << (c.value ? c.value : "unset");
    }
    settings::get().skip_logos = false;
    fastBoots.clear();
    call("FrontEndLoop");
    EXPECT_TRUE(fastBoots.empty());
    unsetenv("GRIDFALL_FASTBOOT");
}

TEST_F(Hooks, AudioStartUpTouchesNoRegister) {
    guest::Ctx ctx{};
    for (uint32_t i = 0; i < 32; ++i) ctx.r[i] = 0x1000 + i;
    const guest::Ctx before = ctx;
    lookupHostFunction("__OSInitAudioSystem")(ctx);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

TEST_F(Hooks, CallLogTextsAndItsFourHundredLines) {
    testsupport::LogCapture log;
    putText("abc\x01zz", 7);
    gxbridge::frameCounter = 12;
    guest::Ctx ctx{};
    ctx.r[3] = kText;
    ctx.r[4] = 4;
    lookupHostFunction("CallLog")(ctx);
    EXPECT_TRUE(log.contains("frame 12: r3 80300000 r4 00000004 r5 00000000 r6 00000000 \"\";"));
    putText("hello", 6);
    call("CallLog", kText);
    EXPECT_TRUE(log.contains("\"hello\";"));
    call("CallLog", 0x01000000);  // outside main memory's window: no text
    EXPECT_TRUE(log.contains("r3 01000000 r4 00000000 r5 00000000 r6 00000000 \"\";"));
    for (int i = 3; i < 400; ++i) call("CallLog", 0);
    putText("the401st", 9);
    call("CallLog", kText);
    EXPECT_FALSE(log.contains("the401st"));
}

TEST_F(Hooks, ModelDumpOnListedFramesWithCappedCounts) {
    constexpr uint32_t scene = 0x80400000, groups = 0x80410000, elements = 0x80420000;
    guest::write32(scene + 12, 100);   // per-group count: 64 read
    guest::write32(scene + 16, 1000);  // group count: 32 read
    guest::write32(scene + 104, 2);
    guest::write32(scene + 108, elements);
    guest::write32(scene + 112, groups);
    for (uint32_t j = 0; j < 40; ++j) guest::write32(groups + 252 * j, j == 1 || j == 33 ? 1 : 0);
    guest::write32(groups + 252 + 8, 3);
    guest::write32(groups + 252 + 28, 0xFFFFFFFF);  // -1
    guest::write32(elements + 40 + 36, 2);          // element 1 in use
    guest::write32(elements + 40 + 28, 5);
    testsupport::LogCapture log;
    for (uint32_t frame : {4u, 5u, 9u, 15u}) {
        gxbridge::frameCounter = frame;
        call("ModelListDebug", scene);
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("models: frame 5 scene 80400000, 1000 groups"), std::string::npos);
    EXPECT_NE(text.find("models: frame 9 scene"), std::string::npos);
    EXPECT_EQ(text.find("models: frame 4 "), std::string::npos);
    EXPECT_EQ(text.find("models: frame 15 "), std::string::npos);
    EXPECT_NE(text.find("  group 1 80410" + std::string("0FC: flags 1 lod 3")), std::string::npos);
    EXPECT_EQ(text.find("  group 33 "), std::string::npos);
    EXPECT_NE(text.find("  2 elements, 100 per group, in use: e1[00000000 kind 5 users 2]"), std::string::npos);
    const size_t line = text.find("  group 1 elements: -1 0");
    ASSERT_NE(line, std::string::npos);
    const std::string words = text.substr(line, text.find('\n', line) - line);
    EXPECT_EQ(std::count(words.begin(), words.end(), ' '), 4 + 64);
}

}  // namespace
