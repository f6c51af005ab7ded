// The sections' choices as functions of their inputs: internal resolution, MSAA, cheats with
// a partner, the key capture over a keyboard state array, and the Update section by check
// status and install stage.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "app/menu_sections.h"

namespace {

namespace sec = hostmenu::sections;

TEST(MenuSections, InternalResolutionAndMsaa) {
    // The lines in a label are 480 times the scale, as in 4.5 x 480 = 2160. A stored scale need
    // not be exact: 2.005 and 4.495 are 0.005 off and still find their entry, while 4.48 is 0.02
    // off and falls back to "Match window", like 2.5 and -1.
    struct Res {
        float scale;
        const char* shown;
    } res[] = {{0, "Match window"}, {2.5f, "Match window"}, {2.005f, "960p (2x)"}, {4.5f, "2160p (4.5x)"},
               {4.495f, "2160p (4.5x)"}, {4.48f, "Match window"}, {6, "2880p (6x)"}, {-1, "Match window"}};
    for (const Res& r : res) EXPECT_STREQ(sec::kResolutions[sec::resolutionIndex(r.scale)].label, r.shown) << r.scale;
    EXPECT_EQ(sec::kResolutions[0].value, 0.0f) << "picking Match window stores 0";
    struct Msaa {
        int32_t msaa;
        int item;
    } msaa[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {16, 0}, {0, 0}, {3, 0}};
    // Sample counts without an item of their own, here 16, 0 and 3, show as item 0, the same as 1.
    for (const Msaa& m : msaa) EXPECT_EQ(sec::msaaItem(m.msaa), m.item) << m.msaa;
    const int32_t stored[4] = {1, 2, 4, 8};
    // The way back from item to sample count, so picking an item and showing it again ends on the
    // same item.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sec::msaaFromItem(i), stored[i]);
}

// Filled by `recordLive`, new mask first and old mask second; cleared before each case so that the
// calls of one case can be counted.
std::vector<std::pair<uint64_t, uint64_t>> liveCalls;
void recordLive(uint64_t next, uint64_t old) { liveCalls.push_back({next, old}); }

TEST(MenuSections, CheatPartnersExcludeEachOther) {
    // Two made-up cheats: one on bit 5 whose partner is bit 7, and one on bit 9 without a partner.
    const cheats::Cheat withPartner{5, "a", "", 1, 7};
    const cheats::Cheat alone{9, "b", "", 0, cheats::kNoPartner};
    struct Case {
        uint64_t mask;
        const cheats::Cheat* cheat;
        bool on;
        uint64_t next;
    } cases[] = {
        {1u << 7, &withPartner, true, 1u << 5},            // the partner goes
        {1u << 5 | 1u << 7, &withPartner, false, 1u << 7},  // switching off leaves the partner
        {1u << 7 | 1u, &alone, true, 1u << 7 | 1u | 1u << 9},
        {1u << 9, &alone, false, 0},
    };
    // Switching on sets the cheat's bit and clears its partner's: mask 128 (bit 7) becomes 32 (bit
    // 5). Other bits stay: switching on bit 9 in mask 129 gives 641.
    for (const Case& c : cases) {
        liveCalls.clear();
        EXPECT_EQ(sec::switchCheat(c.mask, *c.cheat, c.on, recordLive), c.next);
        // One call per switch, even when two bits change at once, so the partner's removal and the
        // new cheat arrive together.
        ASSERT_EQ(liveCalls.size(), 1u);
        EXPECT_EQ(liveCalls[0], std::make_pair(c.next, c.mask)) << "applyLive gets the new and the old mask";
    }
    // A real partner pair of the game's table.
    for (const cheats::Cheat& c : cheats::table()) {
        if (c.partner == cheats::kNoPartner) continue;
        // Starts with only the partner on and must end with only this cheat on. The live hook may
        // be null; the new mask is still returned.
        EXPECT_EQ(sec::switchCheat(uint64_t(1) << c.partner, c, true, nullptr), uint64_t(1) << c.bit) << c.name;
    }
}

// Port 0's keyboard bindings in memory.
struct FakeKeyboard {
    std::vector<corvane::pad::ButtonBinding> buttons;
    std::vector<corvane::pad::AxisKeyBinding> axes;
    int saves = 0;
};
// Global because the functions in `kFakeOps` capture nothing and have no other way to reach the
// bindings.
FakeKeyboard fake;

// Stands in for the real keyboard bindings: two functions list them, two change one, and the last
// saves. The port argument is ignored.
const sec::KeyboardOps kFakeOps = {
    [](uint32_t, uint32_t* n) -> const corvane::pad::ButtonBinding* {
        *n = uint32_t(fake.buttons.size());
        // Points straight into the vector. It stays valid while a capture runs because the setters
        // below change entries in place and never add any.
        return fake.buttons.data();
    },
    [](uint32_t, uint32_t* n) -> const corvane::pad::AxisKeyBinding* {
        *n = uint32_t(fake.axes.size());
        return fake.axes.data();
    },
    [](uint32_t, const corvane::pad::ButtonBinding& b) {
        // A button is found by its mask and only its key changes. A mask that is not in the list
        // changes nothing and still returns true.
        for (auto& x : fake.buttons) {
            if (x.mask == b.mask) x.code = b.code;
        }
        return true;
    },
    [](uint32_t, const corvane::pad::AxisKeyBinding& b) {
        // Axes are found by their id, not by their position in the list.
        for (auto& x : fake.axes) {
            if (x.id == b.id) x.scancode = b.scancode;
        }
        return true;
    },
    [] { ++fake.saves; },
};

TEST(MenuSections, KeyCapture) {
    // Laid out like SDL's keyboard state: one byte per scancode, nonzero while the key is down.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    const auto reset = [&] {
        // Two buttons, K and J, and two axes, D with id 0 and A with id 1. The save count returns
        // to 0 as well, so each part below counts its own saves.
        fake = {{{SDL_SCANCODE_K, 0x0100}, {SDL_SCANCODE_J, 0x0200}}, {{SDL_SCANCODE_D, 0}, {SDL_SCANCODE_A, 1}}, 0};
        std::memset(keys, 0, sizeof keys);
    };
    // The row says what is being rebound: from 0 it indexes the buttons, from 100 the axes, and -1
    // means that no capture is running.
    int row = 0;
    bool armed = false;
    // One pass of the menu. `row` and `armed` are held by reference and carry the state of the
    // capture from one pass to the next.
    const auto step = [&] { sec::captureStep(row, armed, keys, SDL_NUM_SCANCODES, kFakeOps); };

    // Enter pressed "Change": it is not bound; after it is released the next key is.
    reset();
    keys[SDL_SCANCODE_RETURN] = 1;
    // As long as a key is down the capture is not armed, however many passes go by, so the key
    // that started it cannot bind itself.
    step();
    step();
    EXPECT_EQ(row, 0);
    EXPECT_EQ(fake.buttons[0].code, SDL_SCANCODE_K) << "the key that pressed Change";
    keys[SDL_SCANCODE_RETURN] = 0;
    // The first pass with every key up only arms the capture; binding starts with the pass after
    // it.
    step();
    EXPECT_TRUE(armed);
    step();
    EXPECT_EQ(row, 0) << "waits for a key";
    // X is scancode 27 and Z is 29, so with both down in the same pass X wins.
    keys[SDL_SCANCODE_X] = 1;
    keys[SDL_SCANCODE_Z] = 1;
    step();
    EXPECT_EQ(row, -1);
    EXPECT_EQ(fake.buttons[0].code, SDL_SCANCODE_X) << "the lowest scancode down";
    EXPECT_EQ(fake.saves, 1);

    // Escape keeps the old key.
    reset();
    row = 1;
    armed = false;
    // No key is down, so this pass arms at once and the next one takes the key.
    step();
    keys[SDL_SCANCODE_ESCAPE] = 1;
    step();
    EXPECT_EQ(row, -1);
    EXPECT_EQ(fake.buttons[1].code, SDL_SCANCODE_J);

    // An axis row.
    reset();
    // 101 is the axis at index 1, the one bound to A.
    row = 101;
    armed = false;
    step();
    keys[SDL_SCANCODE_F] = 1;
    step();
    EXPECT_EQ(row, -1);
    EXPECT_EQ(fake.axes[1].scancode, SDL_SCANCODE_F);
    EXPECT_EQ(fake.axes[0].scancode, SDL_SCANCODE_D);

    // Rows gone out of range bind nothing, but save and end.
    for (const int gone : {2, 102}) {
        reset();
        row = gone;
        armed = false;
        step();
        keys[SDL_SCANCODE_F] = 1;
        step();
        EXPECT_EQ(row, -1) << gone;
        EXPECT_EQ(fake.saves, 1) << gone;
        EXPECT_EQ(fake.buttons[0].code, SDL_SCANCODE_K);
        EXPECT_EQ(fake.buttons[1].code, SDL_SCANCODE_J);
        EXPECT_EQ(fake.axes[0].scancode, SDL_SCANCODE_D);
        EXPECT_EQ(fake.axes[1].scancode, SDL_SCANCODE_A);
    }

    // Without a usable array only the armed flag is set.
    reset();
    row = 0;
    armed = false;
    // A length of 1 leaves only scancode 0, SDL's unknown key, so there is no key to look for.
    sec::captureStep(row, armed, keys, 1, kFakeOps);
    EXPECT_TRUE(armed);
    EXPECT_EQ(row, 0);
}

TEST(MenuSections, UpdateByStatusAndStage) {
    update::Release r;
    // The tag, the error, the notes and the install text all contain printf conversions. Used as a
    // format string, any of them would come out changed; the expected texts hold them as they are.
    r.latestTag = "v2.0%s";
    r.error = "bad %n answer";
    r.notes = "50% faster %d";
    update::Install in;
    in.text = "disk %s full";
    struct Case {
        update::Status status;
        update::Stage stage;
        bool installable;
        const char* statusText;
        bool install, installDisabled, cannot, progress, checkNow;
        const char* extra;  // the failed or installed line
    } cases[] = {
        {update::NotChecked, update::Idle, false, "Not checked yet.", false, false, false, false, true, ""},
        {update::Checking, update::Idle, false, "Checking GitHub for a new release...", false, false, false, false,
         false, ""},
        {update::UpToDate, update::Idle, false, "Up to date (latest release: v2.0%s).", false, false, false, false,
         true, ""},
        {update::Available, update::Idle, true, "v2.0%s is available.", true, false, false, false, true,
         ""},
        {update::Available, update::Idle, false, "v2.0%s is available.", false, false, true, false, true,
         ""},
        {update::Available, update::Downloading, true, "v2.0%s is available.", true, true, false, true, false,
         ""},
        {update::Available, update::Installing, true, "v2.0%s is available.", true, true, false, true, false,
         ""},
        {update::Available, update::Installed, true, "v2.0%s is available.", false, false, false, false, false,
         "v2.0%s is installed. Restart to play it."},
        {update::Available, update::Failed, true, "v2.0%s is available.", true, false, false, false, true,
         "The update failed: disk %s full"},
        {update::NoRelease, update::Idle, false, "No release has been published yet.", false, false, false, false, true,
         ""},
        {update::Error, update::Idle, false, "Could not check: bad %n answer", false, false, false, false, true, ""},
    };
    // The install button stays while a download or an install runs, but disabled. It goes once the
    // release is installed and returns after a failure. Checking again is possible except during a
    // check, during an install stage and after a finished install.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " stage " << c.stage);
        r.status = c.status;
        in.stage = c.stage;
        in.fraction = 0.25f;
        const sec::UpdateView v = sec::updateView(r, in, false, c.installable, "no %s rights");
        EXPECT_FALSE(v.managed);
        EXPECT_EQ(v.status, c.statusText);
        EXPECT_EQ(v.installButton, c.install);
        if (c.install) {
            EXPECT_EQ(v.installLabel, "Download and install v2.0%s");
        }
        EXPECT_EQ(v.installDisabled, c.installDisabled);
        EXPECT_EQ(v.cannotInstall, c.cannot);
        if (c.cannot) {
            EXPECT_EQ(v.cannotText, "It cannot be installed here (no %s rights).");
        }
        EXPECT_EQ(v.progress, c.progress);
        EXPECT_EQ(v.checkNow, c.checkNow);
        EXPECT_TRUE(v.checkbox);
        // At most one of the two lines is filled, so comparing them joined also proves that the
        // other one is empty.
        EXPECT_EQ(v.failed + v.installed, c.extra);
        EXPECT_EQ(v.notes, c.status == update::Available ? "50% faster %d" : "") << "texts stay verbatim";
    }
    // `r` still has the Error status of the last case, so the progress text and the fraction
    // depend on the install stage alone.
    in.stage = update::Downloading;
    EXPECT_EQ(sec::updateView(r, in, false, true, "").progressText, "Downloading...");
    EXPECT_FLOAT_EQ(sec::updateView(r, in, false, true, "").fraction, 0.25f);
    in.stage = update::Verifying;
    EXPECT_EQ(sec::updateView(r, in, false, true, "").progressText, "Checking the download...");
    // While verifying, the bar is full although the install still says 0.25.
    EXPECT_FLOAT_EQ(sec::updateView(r, in, false, true, "").fraction, 1.0f);

    // Managed by the launcher: nothing but the version and the launcher line.
    r.status = update::Available;
    // An available release that could be installed here would normally show the install button;
    // being managed by the launcher overrides that.
    in.stage = update::Idle;
    const sec::UpdateView managed = sec::updateView(r, in, true, true, "");
    EXPECT_TRUE(managed.managed);
    EXPECT_FALSE(managed.installButton || managed.checkNow || managed.checkbox || managed.cannotInstall);
    EXPECT_TRUE(managed.status.empty() && managed.notes.empty());
}

TEST(MenuSections, KeyRowNames) {
    EXPECT_STREQ(sec::axisRowName(0), "Stick right");
    EXPECT_STREQ(sec::axisRowName(9), "R (analog)");
    // The axis names end at 9, so 10 is the first id without one and gets the placeholder instead
    // of a read past the table.
    EXPECT_STREQ(sec::axisRowName(10), "?");
    EXPECT_STREQ(sec::buttonRowName(0x0020), "R (digital)");
    EXPECT_STREQ(sec::buttonRowName(0x1000), "Start");
    // A mask that belongs to no named button gets the same placeholder.
    EXPECT_STREQ(sec::buttonRowName(0x0080), "?");
}

}  // namespace
