// Button prompts: the style of a pad, default buttons and glyphs per style, and the device
// used last followed through real SDL virtual pads.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include "app/app.h"
#include "app/prompts.h"
#include "app/settings.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/pad.h"
#include "tests/support/virtual_pad.h"

namespace {

using prompts::Glyph;

// Alpha is fixed at 255, so a glyph colour matches the tables below only when it is fully opaque.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return IM_COL32(r, g, b, 255); }
const uint32_t kWhite = rgb(255, 255, 255), kNeutral = rgb(70, 76, 92);

// Rows with both ids 0 reach their answer through SDL's type number alone. Where ids are given
// they can overrule it: type 3 gives GameCube for 057E:0337 but Xbox for 045E:02EA, and type 0
// gives GameCube for 057E:2073 but Xbox with no ids. A type without a style of its own, such as
// 12, falls back to Xbox.
TEST(Prompts, StyleOfPad) {
    struct Case {
        uint16_t vendor, product;
        int type;
        int style;
    } cases[] = {
        {0x057E, 0x0337, 3, prompts::GameCube},  // the adapter, whatever SDL calls it
        {0x057E, 0x2073, 0, prompts::GameCube},
        {0x057E, 0x2009, 7, prompts::Nintendo},
        {0x054C, 0x0CE6, 6, prompts::PlayStation},
        {0, 0, 4, prompts::PlayStation},
        {0, 0, 5, prompts::PlayStation},
        {0, 0, 8, prompts::Nintendo},
        {0, 0, 10, prompts::Nintendo},
        {0, 0, 11, prompts::GameCube},
        {0x045E, 0x02EA, 3, prompts::Xbox},
        {0, 0, 0, prompts::Xbox},
        {0, 0, 12, prompts::Xbox},
    };
    for (const Case& c : cases) {
        // std::hex sticks to the stream, so std::dec has to come back before the type, which the
        // table writes in decimal.
        EXPECT_EQ(prompts::styleOfPad(c.vendor, c.product, c.type), c.style)
            << std::hex << c.vendor << ":" << c.product << " type " << std::dec << c.type;
    }
    EXPECT_STREQ(prompts::styleName(prompts::PlayStation), "PlayStation");
    // A number without a style must still give a printable string, not a null pointer.
    EXPECT_STREQ(prompts::styleName(7), "?");
}

// The mask holds one pad bit and the result is SDL's button number. Only 0x0200 and 0x0400 depend
// on the style: 0x0200 sits on 2 (west) for Xbox and on 1 (east) for the others, and 0x0400 takes
// the place left over. The answer -1 means no default button: 0x0040 and 0x0020 show as triggers
// in the glyph table, and SDL reports triggers as axes, not buttons.
TEST(Prompts, DefaultButtonPerStyle) {
    struct Case {
        uint16_t mask;
        int xbox, other;
    } cases[] = {
        {0x0001, 13, 13}, {0x0002, 14, 14}, {0x0004, 12, 12}, {0x0008, 11, 11}, {0x0010, 10, 10}, {0x0100, 0, 0},
        {0x0200, 2, 1},   {0x0400, 1, 2},   {0x0800, 3, 3},   {0x1000, 6, 6},   {0x0040, -1, -1}, {0x0020, -1, -1},
        {0x0080, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prompts::defaultButton(c.mask, prompts::Xbox), c.xbox) << std::hex << c.mask;
        // The three other pad styles share one expected column, so a layout that differs for just
        // one of them needs a column of its own.
        for (int s : {prompts::PlayStation, prompts::Nintendo, prompts::GameCube}) {
            EXPECT_EQ(prompts::defaultButton(c.mask, s), c.other) << std::hex << c.mask << " style " << s;
        }
    }
}

// The texts follow the default buttons of the test above: 0x0200 is on button 2 for Xbox and so
// reads "X", but on button 1 for Nintendo and so reads "A". The comparison takes in the whole
// Glyph, so a right text with a wrong shape or colour fails too.
TEST(Prompts, GlyphPerStyleAndMask) {
    prompts::resetForTest();
    // The PlayStation face buttons share one dark fill and are told apart by text, shape and
    // second colour.
    const Glyph crossGlyph{"Cross", rgb(30, 34, 46), prompts::Cross, rgb(120, 160, 255)};
    const Glyph circleGlyph{"Circle", rgb(30, 34, 46), prompts::CircleOutline, rgb(255, 95, 95)};
    const Glyph squareGlyph{"Square", rgb(30, 34, 46), prompts::Square, rgb(240, 130, 210)};
    struct Case {
        int style;
        uint16_t mask;
        Glyph glyph;
    } cases[] = {
        {prompts::Xbox, 0x0100, {"A", rgb(60, 170, 70), prompts::Round, kWhite}},
        {prompts::Xbox, 0x0200, {"X", rgb(40, 110, 220), prompts::Round, kWhite}},  // B plays west
        {prompts::Xbox, 0x0400, {"B", rgb(210, 50, 50), prompts::Round, kWhite}},
        {prompts::Xbox, 0x0800, {"Y", rgb(230, 180, 30), prompts::Round, kWhite}},
        {prompts::Xbox, 0x0040, {"LT", kNeutral, prompts::Pill, kWhite}},
        {prompts::Xbox, 0x0020, {"RT", kNeutral, prompts::Pill, kWhite}},
        {prompts::Xbox, 0x0010, {"RB", kNeutral, prompts::Pill, kWhite}},
        {prompts::Xbox, 0x1000, {"Menu", kNeutral, prompts::Pill, kWhite}},
        {prompts::Xbox, 0x0008, {"D-pad up", kNeutral, prompts::Pill, kWhite}},
        {prompts::Xbox, 0x0080, {"-", kNeutral, prompts::Pill, kWhite}},
        {prompts::PlayStation, 0x0100, crossGlyph},
        {prompts::PlayStation, 0x0200, circleGlyph},
        {prompts::PlayStation, 0x0400, squareGlyph},
        {prompts::PlayStation, 0x0800, {"Triangle", rgb(30, 34, 46), prompts::Triangle, rgb(80, 210, 170)}},
        {prompts::PlayStation, 0x0040, {"L2", kNeutral, prompts::Pill, kWhite}},
        {prompts::PlayStation, 0x0020, {"R2", kNeutral, prompts::Pill, kWhite}},
        {prompts::PlayStation, 0x0010, {"R1", kNeutral, prompts::Pill, kWhite}},
        {prompts::PlayStation, 0x1000, {"Options", kNeutral, prompts::Pill, kWhite}},
        {prompts::Nintendo, 0x0100, {"B", kNeutral, prompts::Round, kWhite}},  // south reads B
        {prompts::Nintendo, 0x0200, {"A", kNeutral, prompts::Round, kWhite}},
        {prompts::Nintendo, 0x0040, {"ZL", kNeutral, prompts::Pill, kWhite}},
        {prompts::Nintendo, 0x0020, {"ZR", kNeutral, prompts::Pill, kWhite}},
        {prompts::Nintendo, 0x1000, {"+", kNeutral, prompts::Pill, kWhite}},
        {prompts::GameCube, 0x0100, {"A", rgb(40, 175, 120), prompts::Round, kWhite}},
        {prompts::GameCube, 0x0200, {"B", rgb(215, 45, 55), prompts::Round, kWhite}},
        {prompts::GameCube, 0x0400, {"X", rgb(150, 155, 170), prompts::Round, kWhite}},
        {prompts::GameCube, 0x0010, {"Z", rgb(110, 70, 190), prompts::Pill, kWhite}},
        {prompts::GameCube, 0x0040, {"L", kNeutral, prompts::Pill, kWhite}},
        {prompts::GameCube, 0x1000, {"Start", kNeutral, prompts::Pill, kWhite}},
        {prompts::GameCube, 0x0001, {"D-pad left", kNeutral, prompts::Pill, kWhite}},
        {prompts::GameCube, 0x0080, {"?", kNeutral, prompts::Pill, kWhite}},
        // Keyboard bindings are off before the pads start: no key is bound.
        {prompts::Keyboard, 0x0100, {"-", rgb(225, 228, 236), prompts::KeyCap, rgb(20, 24, 36)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prompts::glyphFor(c.mask, c.style), c.glyph) << "style " << c.style << " mask " << std::hex << c.mask;
    }
    // Back, guide and the sticks per style; an unnamed button by SDL's name.
    EXPECT_EQ(prompts::gamepadGlyph(prompts::PlayStation, 4).text, "Share");
    // gamepadGlyph takes SDL's button number, not a pad mask: 4 is back, 5 guide, 7 and 8 the
    // stick clicks, 9 the left shoulder. The "-" expected here is the sign on the Nintendo button,
    // not the placeholder the table expects for mask 0x0080.
    EXPECT_EQ(prompts::gamepadGlyph(prompts::Nintendo, 4).text, "-");
    EXPECT_EQ(prompts::gamepadGlyph(prompts::Xbox, 4).text, "View");
    EXPECT_EQ(prompts::gamepadGlyph(prompts::Nintendo, 5).text, "Home");
    EXPECT_EQ(prompts::gamepadGlyph(prompts::Xbox, 7).text, "LS");
    EXPECT_EQ(prompts::gamepadGlyph(prompts::Nintendo, 8).text, "R stick");
    EXPECT_EQ(prompts::gamepadGlyph(prompts::PlayStation, 9).text, "L1");
    // The parentheses around the Glyph keep its commas from splitting the macro's arguments.
    EXPECT_EQ(prompts::labelGlyph(prompts::Xbox, prompts::Label::Unknown), (Glyph{"?", kNeutral, prompts::Round, kWhite}));
}

// Real SDL gamepads, without a window.
struct PromptsPads : ::testing::Test {
    // Runs once before the suite's first test, since SDL's controller functions need the subsystem
    // up before a pad is attached.
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // Both the prompt state and the setting outlive a test in the same process. FixedStyles leaves
    // button_glyphs at 2 and the key name test leaves it at 5, and either would stop style() from
    // following the device; 0 is the automatic choice.
    void SetUp() override {
        prompts::resetForTest();
        settings::get().button_glyphs = 0;
    }
    // Raw 0 reads a trigger half pressed: a new pad's triggers start released.
    static void released(testsupport::VirtualPad& pad) {
        // SDL numbers the left and right trigger as axes 4 and 5.
        pad.trigger(4, 0);
        pad.trigger(5, 0);
    }
    // The order matters: SDL refreshes its controller state first, then the prompts look at it.
    // Changes made between two calls are seen together, as in one pass of the program.
    static void poll() {
        SDL_GameControllerUpdate();
        prompts::pollGamepads();
    }
};

TEST_F(PromptsPads, FollowsTheDeviceUsedLast) {
    poll();
    // With no pad the two questions part: style() names the device in use, padStyle() must still
    // name some pad and falls back to Xbox.
    EXPECT_EQ(prompts::style(), prompts::Keyboard) << "no pad ever connected";
    EXPECT_EQ(prompts::padStyle(), prompts::Xbox);

    testsupport::VirtualPad ps5(testsupport::pad_kind("ps5"));
    ASSERT_TRUE(ps5.ok());
    // Done before the first poll, so that the pad is taken up for being connected and not for a
    // trigger that seems pressed.
    released(ps5);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation) << "the first pad counts as used without a press";

    prompts::keyboardUsed();
    poll();
    EXPECT_EQ(prompts::style(), prompts::Keyboard) << "an unchanged pad does not take over";
    EXPECT_EQ(prompts::padStyle(), prompts::PlayStation) << "gamepad places show the last pad";
    ps5.button(0, true);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation) << "a press switches back";
    // The release is polled by itself, so that the later press of the same button is a new change.
    ps5.button(0, false);
    poll();

    // SDL's own mapping of the Xbox One ids rests a stick off centre: the generic pad (Xbox style).
    testsupport::VirtualPad xbox(testsupport::kGenericPad);
    ASSERT_TRUE(xbox.ok());
    released(xbox);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation) << "a second pad needs input";
    // One step past the limit; the 15999 further down tries the other side of it.
    xbox.axis(0, 16001);
    poll();
    EXPECT_EQ(prompts::style(), prompts::Xbox) << "a stick past 16000";
    // The other pad's stick still stands at 16001 during this poll. An input that is merely held
    // does not take the prompts back, only a new one does.
    ps5.button(0, true);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation);
    xbox.axis(0, 0);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation) << "a release is no use";
    ps5.button(0, false);
    xbox.axis(0, 15999);
    poll();
    EXPECT_EQ(prompts::style(), prompts::PlayStation) << "16000 and below is no use";

    // The remaining pad takes over without new input: its stick rests at 15999, which did not
    // count as use just above.
    ps5.detach();
    poll();
    EXPECT_EQ(prompts::lastPad(), sdl::JoystickIdFromInstance(xbox.instance())) << "the first remaining pad";
    EXPECT_EQ(prompts::style(), prompts::Xbox);
    xbox.detach();
    poll();
    // An id of 0 stands for no pad, and the style is back where the test began.
    EXPECT_EQ(prompts::lastPad(), 0u);
    EXPECT_EQ(prompts::style(), prompts::Keyboard);
}

TEST_F(PromptsPads, FixedStyles) {
    testsupport::VirtualPad ps5(testsupport::pad_kind("ps5"));
    ASSERT_TRUE(ps5.ok());
    poll();
    // Indexed by the value of button_glyphs. Entry 0 is the automatic choice and reads PlayStation
    // only because of the pad attached above; 1 to 5 fix a style whatever is connected.
    const int expected[6] = {prompts::PlayStation, prompts::Xbox,     prompts::PlayStation,
                             prompts::Nintendo,    prompts::GameCube, prompts::Keyboard};
    for (int g = 0; g <= 5; ++g) {
        settings::get().button_glyphs = g;
        EXPECT_EQ(prompts::style(), expected[g]) << g;
    }
    EXPECT_EQ(prompts::padStyle(), prompts::Xbox) << "keyboard prompts: the pad column stays Xbox";
    // The answer follows where 0x0200 lies: button 2 (west) in the Xbox style, button 1 (east) in
    // the other pad styles.
    settings::get().button_glyphs = 4;
    EXPECT_FALSE(prompts::positionsKept()) << "GameCube style";
    settings::get().button_glyphs = 1;
    EXPECT_TRUE(prompts::positionsKept()) << "Xbox style puts B on the west button";
    settings::get().button_glyphs = 2;
    EXPECT_FALSE(prompts::positionsKept());
}

// Key names come from port 0's bindings, so these are set and switched on for that port before a
// name is read. The glyph table above shows the other case, "-" while no key is bound.
TEST_F(PromptsPads, KeyNamesFollowPortZerosBindings) {
    corvane::gamepad::initialize();
    app::setDefaultKeyboardBindings();
    corvane::pad::PADInit();
    corvane::pad::set_keyboard_bindings_enabled(0, true);
    EXPECT_EQ(prompts::keyName(0x0100), "K");
    EXPECT_EQ(prompts::keyName(0x1000), "Return");
    EXPECT_EQ(prompts::keyName(0x0080), "-") << "no binding";
    settings::get().button_glyphs = 5;
    // Setting 5 makes style() Keyboard, so the mask that reads "RB", "R1" or "Z" on a pad now
    // shows its key.
    EXPECT_EQ(prompts::glyphFor(0x0010, prompts::style()).text, "Space");
}

}  // namespace
