// The test virtual pad: the plan parser, and the pad as the layer's gamepad table sees it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include "app/vpad.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "tests/app/log_capture.h"

namespace {

using vpad::Step;

// A step is written as time, 0 for down or 1 for up, and control number. A tap turns into two
// steps, the release 0.15 after the press: "2:tap:south" gives {2, 0, 0} and {2.15, 1, 0}. The
// result is sorted by time, so the item at 1 comes out before the tap at 2 although it was written
// later.
TEST(VirtualPadPlan, Parses) {
    struct Case {
        const char* plan;
        std::vector<Step> steps;
        // Number of items refused with a log line. Empty items between commas are dropped without
        // one, while a bad item does not stop the rest of the plan from being read.
        size_t warnings;
    } cases[] = {
        {"2:tap:south,1:down:rt,3:up:rt", {{1, 0, 105}, {2, 0, 0}, {2.15, 1, 0}, {3, 1, 105}}, 0},
        {"1:down:north,1:down:east,0.5:up:lb", {{0.5, 1, 9}, {1, 0, 3}, {1, 0, 1}}, 0},  // equal times in order
        {"1:tap:guide", {}, 1},
        {"1:down", {}, 1},
        {"nocolon", {}, 1},
        {",,1:press:back,", {{1, 0, 4}}, 0},  // any other action presses
        {"x:down:start", {{0, 0, 6}}, 0},      // text that is no number reads 0
        {"nan:down:start,inf:down:start,-inf:up:lt", {}, 3},
        {"1e3:up:lt,1.5:down:left:extra", {{1000, 1, 104}}, 1},
        {"0:down:South", {}, 1},
    };
    for (const Case& c : cases) {
        apptest::LogCapture log;
        EXPECT_EQ(vpad::parsePlan(c.plan), c.steps) << c.plan;
        EXPECT_EQ(log.count("GRIDFALL_VPAD_PLAN: skipped item '"), c.warnings) << c.plan;
    }
    apptest::LogCapture log;
    vpad::parsePlan("1:tap:guide");
    EXPECT_EQ(log.count("GRIDFALL_VPAD_PLAN: skipped item '1:tap:guide'"), 1u);
}

TEST(VirtualPadPlan, ControlNames) {
    // Buttons use SDL's game controller button numbers, and the triggers are 100 plus their SDL
    // axis number, so "rt" is 100 + 5 = 105. SDL's number 5 is the guide button, which a plan
    // cannot name. Capitals are not accepted.
    const std::pair<const char*, int32_t> names[] = {
        {"south", 0}, {"east", 1}, {"west", 2}, {"north", 3}, {"back", 4},   {"start", 6},  {"ls", 7},   {"rs", 8},
        {"lb", 9},    {"rb", 10},  {"up", 11},  {"down", 12}, {"left", 13}, {"right", 14}, {"lt", 104}, {"rt", 105},
        {"guide", -1}, {"", -1},   {"RB", -1},
    };
    for (const auto& [name, control] : names) EXPECT_EQ(vpad::controlOf(name), control) << name;
}

// The pad, the SDL event queue and the environment belong to the whole process, so every test here
// has to leave them as it found them.
struct VirtualPadDevice : ::testing::Test {
    // Runs once before the first test of the group, not before each one.
    static void SetUpTestSuite() {
        corvane::gamepad::initialize();
        corvane::pad::PADInit();
    }
    // The pump after detach hands the removal event to the layer. Without it the next test could
    // still find this pad in the table and count two.
    void TearDown() override {
        vpad::detach();
        pump();
        unsetenv("GRIDFALL_VPAD");
        unsetenv("GRIDFALL_VPAD_PLAN");
    }
    // Empties the SDL queue into the layer, in place of a running main loop. Call it after
    // attaching, detaching or ticking and before reading the pad through the layer.
    static void pump() {
        SDL_PumpEvents();
        SDL_Event ev;
        while (SDL_PollEvent(&ev) == 1) corvane::input::detail::pump_event(ev, true);
    }
    // Gives null unless exactly one pad is present, so a leftover pad makes the caller's ASSERT_NE
    // fail instead of being read by mistake.
    static corvane::gamepad::Controller* only() {
        const auto all = corvane::gamepad::controllers();
        return all.size() == 1 ? all[0] : nullptr;
    }
};

TEST_F(VirtualPadDevice, KindsByExactName) {
    struct Case {
        const char* value;
        // A value that is not an exact kind name still attaches a pad, the generic one with vendor
        // and product 0, as "PS5" shows.
        const char* name;
        uint16_t vendor, product;
    } cases[] = {{"ps5", "Test PS5 pad", 0x054C, 0x0CE6}, {"PS5", "Test generic pad", 0, 0},
                 {"switch", "Test Switch Pro pad", 0x057E, 0x2009}};
    for (const Case& c : cases) {
        apptest::LogCapture log;
        setenv("GRIDFALL_VPAD", c.value, 1);
        vpad::attach();
        pump();
        ASSERT_EQ(corvane::pad::controller_count(), 1u) << c.value;
        EXPECT_STREQ(corvane::pad::controller_name(0), c.name);
        corvane::gamepad::Controller* pad = only();
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->vendor, c.vendor);
        EXPECT_EQ(pad->product, c.product);
        EXPECT_EQ(log.count(std::string("vpad: attached '") + c.name + "' (id "), 1u) << log.text();
        EXPECT_EQ(log.count("): ok"), 1u);
        // Detaching inside the loop lets the next kind start from an empty table, which its count
        // of 1 depends on.
        vpad::detach();
        pump();
        EXPECT_EQ(corvane::pad::controller_count(), 0u);
    }
}

TEST_F(VirtualPadDevice, TriggerReleasedReadsZero) {
    setenv("GRIDFALL_VPAD", "ps4", 1);
    struct Case {
        const char* plan;
        // 32767 is the top of SDL's axis range, a fully pulled trigger. The released trigger must
        // read exactly 0, not the middle of the range.
        int16_t trigger;
        const char* line;
        size_t steps;
        size_t ticks;  // a control changes once a tick
    } cases[] = {{"0:down:rt", 32767, "vpad: down 105", 1, 1}, {"0:down:rt,0:up:rt", 0, "vpad: up 105", 2, 2}};
    for (const Case& c : cases) {
        apptest::LogCapture log;
        setenv("GRIDFALL_VPAD_PLAN", c.plan, 1);
        vpad::attach();
        pump();
        vpad::tick();
        EXPECT_EQ(log.count("vpad: down 105"), 1u);
        EXPECT_EQ(log.count("vpad: up 105"), 0u) << "the release waits for the next tick";
        // Starts at 1 because one tick has already run above. The second case needs one more for
        // its release, the first needs none.
        for (size_t t = 1; t < c.ticks; ++t) vpad::tick();
        pump();
        corvane::gamepad::Controller* pad = only();
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(SDL_GameControllerGetAxis(pad->gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), c.trigger) << c.plan;
        EXPECT_EQ(log.count(c.line), 1u) << log.text();
        vpad::tick();
        // The 1 is the "attached" line, which has the same prefix, and each step of the plan adds
        // one line. The extra tick above must add nothing.
        EXPECT_EQ(log.count("vpad: "), 1 + c.steps) << "nothing repeats";
        vpad::detach();
        pump();
    }
}

// All five steps are due at 0, yet the plan takes three ticks: rb and start go down, then rb goes
// up and south goes down, then south goes up. A blocked step also holds back those behind it.
TEST_F(VirtualPadDevice, DueStepsOfDifferentControlsFireInOneTick) {
    apptest::LogCapture log;
    setenv("GRIDFALL_VPAD", "xboxone", 1);
    setenv("GRIDFALL_VPAD_PLAN", "0:down:rb,0:down:start,0:up:rb,0:down:south,0:up:south", 1);
    vpad::attach();
    vpad::tick();
    // "down 10" would also be found inside "down 105", so a plan that uses the triggers would
    // upset this count.
    EXPECT_EQ(log.count("vpad: down 10"), 1u);
    EXPECT_EQ(log.count("vpad: down 6"), 1u);
    EXPECT_EQ(log.count("vpad: up 10"), 0u) << "rb already changed in this tick";
    EXPECT_EQ(log.count("vpad: down 0"), 0u) << "and the plan keeps its order";
    vpad::tick();
    EXPECT_EQ(log.count("vpad: up 10"), 1u);
    EXPECT_EQ(log.count("vpad: down 0"), 1u);
    EXPECT_EQ(log.count("vpad: up 0"), 0u);
    vpad::tick();
    EXPECT_EQ(log.count("vpad: up 0"), 1u);
}

// Relies on TearDown having cleared GRIDFALL_VPAD. A plan on its own attaches no pad, and tick
// must cope with there being none.
TEST_F(VirtualPadDevice, NothingWithoutTheVariable) {
    apptest::LogCapture log;
    setenv("GRIDFALL_VPAD_PLAN", "0:down:south", 1);
    vpad::attach();
    vpad::tick();
    pump();
    EXPECT_EQ(corvane::pad::controller_count(), 0u);
    EXPECT_EQ(log.count("vpad:"), 0u);
}

}  // namespace
