// The frame loop's decisions: pacing to the retrace, the rate, the menu timer and the order
// of the in-game options' live work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/settings.h"

namespace {

// A gap is the time left until the next retrace, in nanoseconds. Up to 1.5 ms there is only the
// spin; above that the sleep is the gap less 1.2 ms, so 16'683'333 gives 15'483'333 and the spin
// covers the rest. A gap of 40 ms or more, zero or negative gives neither.
TEST(FrameLoop, PacingWaits) {
    struct Case {
        int64_t gap;
        app::PaceStep step;
    };
    const Case cases[] = {
        {1'500'000, {0, true}},          {1'500'001, {300'001, true}}, {1, {0, true}},
        {16'683'333, {15'483'333, true}}, {39'999'999, {38'799'999, true}}, {40'000'000, {0, false}},
        {0, {0, false}},                 {-5'000'000, {0, false}},
    };
    for (const Case& c : cases) {
        const app::PaceStep s = app::paceStep(c.gap);
        EXPECT_EQ(s.sleepNs, c.step.sleepNs) << c.gap;
        EXPECT_EQ(s.spin, c.step.spin) << c.gap;
    }
}

TEST(FrameLoop, RateStaysZeroForHalfASecond) {
    app::RateMeter m;
    m.since = 1'000'000'000;
    m.frames = 29;
    m.tick(1'499'999'999);
    EXPECT_EQ(m.rate, 0.0f);
    // 30 frames over exactly half a second make 60 per second. The tick that sets the rate also
    // opens the next window, with the count at 0 and `since` at now.
    m.frames = 30;
    m.tick(1'500'000'000);
    EXPECT_FLOAT_EQ(m.rate, 60.0f);
    EXPECT_EQ(m.frames, 0u);
    EXPECT_EQ(m.since, 1'500'000'000);
}

TEST(FrameLoop, MenuTimerFiresOnce) {
    app::MenuTimer zero;
    EXPECT_FALSE(zero.due("0", 100)) << "the first pass stores the time";
    EXPECT_FALSE(zero.due("0", 100));
    // The wait must be exceeded, not just reached: with 100 stored, 100 is not yet due and 101 is.
    EXPECT_TRUE(zero.due("0", 101));
    EXPECT_FALSE(zero.due("0", 10'000'000'000));

    app::MenuTimer two;
    // A null text stores no time. The two seconds therefore run from the 5 of the next call, not
    // from 0, and end just after 2'000'000'005.
    EXPECT_FALSE(two.due(nullptr, 0));
    EXPECT_FALSE(two.due("2", 5));
    EXPECT_FALSE(two.due("2", 2'000'000'005));
    EXPECT_TRUE(two.due("2", 2'000'000'006));
}

std::vector<std::string> calls;

TEST(FrameLoop, OptionFlagsApplyFullScreenThenDisplayThenVolume) {
    const hostmenu::Callbacks cb = {
        [](bool on) { calls.push_back(on ? "fullscreen on" : "fullscreen off"); },
        [] { calls.push_back("display"); },
        [](float gain) { calls.push_back("volume " + std::to_string(int(gain * 100 + 0.5f))); },
        nullptr, nullptr, nullptr,
    };
    settings::Settings& s = settings::get();
    s.fullscreen = true;
    s.volume = 50;
    app::applyOptionFlags(7, cb);
    EXPECT_EQ(calls, (std::vector<std::string>{"fullscreen on", "display", "volume 50"}));
    calls.clear();
    s.mute = true;
    // Mute wins over the stored volume of 50, so the gain handed on is 0.
    app::applyOptionFlags(4 | 0x100, cb);
    EXPECT_EQ(calls, (std::vector<std::string>{"volume 0"}));
    calls.clear();
    app::applyOptionFlags(0, cb);
    EXPECT_TRUE(calls.empty());
    // The settings are shared by the whole process, so the defaults go back for the tests that
    // follow.
    s = settings::Settings{};
}

}  // namespace
