// Wide-screen culling: the factor against the settings, the window and the match, and both
// hooks around fake game functions that enter their hook first, as translated code does.
#include <gtest/gtest.h>

#include <bit>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "game/widecull.h"
#include "hw/gx_bridge.h"
#include "runtime/cpu.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"

// The GX bridge's frame counter, which the set-up hook reads.
namespace gxbridge {
std::atomic<uint32_t> frameCounter{0};
}

namespace {

constexpr uint32_t kModePointer = 0x80283898, kModeObject = 0x80400000;
constexpr uint32_t kFrustum = 0x80500000;
constexpr uint32_t kNotes = 0x80510000;  // [0] set-up bodies run, [1] EE seen inside, [2] test bodies run

uint32_t word(float f) { return std::bit_cast<uint32_t>(f); }
float asFloat(uint32_t w) { return std::bit_cast<float>(w); }

// Enters the hook of `name` first and skips its body when the hook handled the call.
bool hookHandled(guest::Ctx& ctx, const char* name) {
    ctx.r[0] = 0;
    lookupHostFunction(name)(ctx);
    return ctx.r[0] == 1;
}

// The game's frustum set-up: planes i = the aspect word at +104, plus i.
void fakeSetup(guest::Ctx& ctx) {
    if (hookHandled(ctx, "WideCullFrustum")) return;
    const uint32_t f = ctx.r[3];
    guest::write32(kNotes, guest::read32(kNotes) + 1);
    guest::write32(kNotes + 4, guest::read32(kNotes + 4) | (ctx.msr & guest::kMsrEE));
    for (uint32_t i = 0; i < 30; ++i) guest::write32(f + 152 + 4 * i, guest::read32(f + 104) + i);
}

// The game's frustum test: answers plane word 0.
void fakeTest(guest::Ctx& ctx) {
    if (hookHandled(ctx, "FrustumTestForLogic")) return;
    guest::write32(kNotes + 8, guest::read32(kNotes + 8) + 1);
    ctx.r[3] = guest::read32(ctx.r[3] + 152);
}

const gamemodule::FunctionEntry kTable[] = {{0x80201AEC, 0, fakeSetup}, {0x80203570, 0, fakeTest}};

class WideCull : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guest::allocateMemory();
        guest::setFunctionTable(kTable, 2, 0);
    }
    void SetUp() override {
        settings::get() = settings::Settings{};
        for (uint32_t i = 0; i < 3; ++i) guest::write32(kNotes + 4 * i, 0);
        guest::write32(kModePointer, 0);
        guest::write32(kFrustum + 104, word(1.0f));
    }
    static void setMatch(bool on) {
        guest::write32(kModePointer, on ? kModeObject : 0);
        guest::write32(kModeObject + 12, 0x100000);
    }
    // The game calls its set-up, then its test from `lr`; the test's answer.
    static uint32_t frame(uint32_t lr) {
        guest::Ctx ctx{};
        ctx.msr = guest::kMsrEE;
        ctx.r[3] = kFrustum;
        fakeSetup(ctx);
        EXPECT_EQ(ctx.msr, guest::kMsrEE);
        ctx.r[3] = kFrustum;
        ctx.lr = lr;
        fakeTest(ctx);
        EXPECT_EQ(ctx.msr, guest::kMsrEE);
        return ctx.r[3];
    }
    static uint32_t notes(int i) { return guest::read32(kNotes + 4 * uint32_t(i)); }
};

TEST_F(WideCull, FactorFollowsWindowSettingsAndMatch) {
    struct Case {
        float aspect;
        bool widescreen, stretchMenus, inMatch;
        float expected;
    } cases[] = {
        {16.0f / 9, true, false, false, 4.0f / 3},  {16.0f / 9, true, true, false, 1.0f},
        {16.0f / 9, true, true, true, 4.0f / 3},    {16.0f / 9, false, false, true, 1.0f},
        {1.3333334f, true, false, true, 1.0f},       {21.0f / 9, true, false, true, 1.75f},
    };
    for (const Case& c : cases) {
        renderAspect = c.aspect;
        settings::get().widescreen = c.widescreen;
        settings::get().stretch_menus = c.stretchMenus;
        setMatch(c.inMatch);
        EXPECT_NEAR(widecull::factor(), c.expected, 1e-5) << c.aspect << " " << c.widescreen << c.stretchMenus
                                                           << c.inMatch;
    }
}

TEST_F(WideCull, SixteenByNineBuildsTwiceAndLogicSeesTheFourByThreePlanes) {
    renderAspect = 16.0f / 9;
    settings::get().stretch_menus = false;
    const uint32_t wide = word(4.0f / 3);
    EXPECT_EQ(frame(0x8006A724), word(1.0f));  // a logic caller: the saved 4:3 planes
    EXPECT_EQ(notes(0), 2u);
    EXPECT_EQ(notes(1), 0u);  // interrupts off inside the nested calls
    EXPECT_EQ(asFloat(guest::read32(kFrustum + 104)), 1.0f);
    EXPECT_EQ(widecull::readPlanes(kFrustum)[0], wide);  // the widened planes stay
    EXPECT_EQ(widecull::readPlanes(kFrustum)[29], wide + 29);
    EXPECT_EQ(frame(0x8002FA54), word(1.0f));
    EXPECT_EQ(frame(0x80012345), wide);  // any other caller: the widened planes
    EXPECT_EQ(notes(2), 3u);
}

TEST_F(WideCull, FourByThreeBuildsOnceAndDropsTheSavedPlanes) {
    renderAspect = 16.0f / 9;
    settings::get().stretch_menus = false;
    frame(0x8006A724);
    renderAspect = 1.3333334f;
    guest::write32(kNotes, 0);
    EXPECT_EQ(frame(0x8006A724), word(1.0f));
    EXPECT_EQ(notes(0), 1u);
    // With nothing saved the logic caller gets the current planes, whatever they are.
    widecull::writePlanes(kFrustum, widecull::Planes{7});
    guest::Ctx ctx{};
    ctx.r[3] = kFrustum;
    ctx.lr = 0x8006A724;
    fakeTest(ctx);
    EXPECT_EQ(ctx.r[3], 7u);
}

}  // namespace
