// The game hooks entered from the test module's fake game (testing/game_module/scenario_game.cpp)
// on the guest main thread: the "game-hooks" scenario hands its thread to GameHooksTestBody,
// which runs these tests; they call the fake game's functions by guest address and compare
// the fake's call notes, guest memory, the settings record, settings.ini and the log.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "game/options.h"
#include "game/recompmenu.h"
#include "app/render_aspect.h"
#include "hle/hostpad.h"
#include "runtime/guest_alloc.h"
#include "runtime/host_functions.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "testing/game_module/game_fakes.h"
#include "tests/runtime/disc_dvd_support.h"

// Stand-ins for the hardware the start-up hooks reach: the frame counter and fast boot.
namespace gxbridge {
// Tests set this by hand to pretend a frame number and put it back to 0 afterwards.
std::atomic<uint32_t> frameCounter{0};
}
namespace {
// Each start request as {frames, speed}, in call order, so a test can compare the whole list.
std::vector<std::pair<uint32_t, uint32_t>> fastBoots;
}
namespace hw {
void startFastBoot(uint32_t frames, uint32_t speed) { fastBoots.push_back({frames, speed}); }
}  // namespace hw

namespace {

using namespace gamefakes;

// The reserved guest memory, in three parts: one for the start, and a fresh one after each
// exhaustion the tests cause (a new region starts from its bottom again).
constexpr uint32_t kReserveStart = 0x817C0000, kReserveSecond = 0x817E0000, kReserveThird = 0x817F0000,
                   kReserveTop = 0x81800000;
// Serves as an identity: the hooks and fakes pass it on and compare it, and the tests store
// nothing there themselves.
constexpr uint32_t kOptionsScreen = 0x80D00000;
constexpr uint32_t kPauseMain = 0x8027202C;
// The descriptor of the game's own sub-page. Its 36 bytes are the pattern from which the options
// pause page's descriptor is copied.
constexpr uint32_t kPauseSubPage = 0x80272170;
// Zero-based item index; the matching widget id on the main pause screen is one higher.
constexpr uint32_t kPauseSelection = 0x802DC670;
// One byte. Messages carry the sender's port in their third argument, and moves count only when
// the low byte there matches this.
constexpr uint32_t kControllingPort = 0x802838C4;

// Set by GameHooksTestBody for the length of the run. callGame dereferences it, so game functions
// can be called only from inside the tests.
guest::Ctx* guestCtx = nullptr;  // the scenario's thread, while the tests run on it
// Starts as failure: if the scenario never reaches GameHooksTestBody, the process still exits with
// an error.
int testResult = 1;
testsupport::TempDir folder;

// One call recorded by the fake game: the function's guest address and three values that depend on
// the function. The defaulted comparison lets whole call sequences be compared as vectors.
struct Note {
    uint32_t fn, a, b, c;
    bool operator==(const Note&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a note as hexadecimal words, so a
// failed compare can be read as addresses and arguments.
void PrintTo(const Note& n, std::ostream* os) {
    char text[64];
    std::snprintf(text, sizeof text, "{%08X %08X %08X %08X}", n.fn, n.a, n.b, n.c);
    *os << text;
}

// The float's bit pattern as stored in guest memory; 1.0f gives 0x3F800000.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// A count word at kNotes is followed by records of 16 bytes, so record 2 starts at 4 + 32 = 36
// bytes. Writing 0 to the count is enough to clear the list.
std::vector<Note> notes() {
    std::vector<Note> v;
    const uint32_t n = guest::read32(kNotes);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = kNotes + 4 + 16 * i;
        v.push_back({guest::read32(at), guest::read32(at + 4), guest::read32(at + 8), guest::read32(at + 12)});
    }
    return v;
}

// The notes of one fake function, in order.
std::vector<Note> notesOf(uint32_t fn) {
    std::vector<Note> v;
    for (const Note& n : notes()) {
        if (n.fn == fn) v.push_back(n);
    }
    return v;
}

// Calls by guest address, so a hook placed on the function runs first. The result shows who
// handled the call: kBodyRan comes from the fake's own body, while a pause hook that handled the
// message gives 0.
uint32_t callGame(uint32_t fn, std::initializer_list<uint32_t> args) { return guest::call(*guestCtx, fn, args); }

// The widget record of (screen, id), made when missing.
uint32_t addWidget(uint32_t screen, uint32_t id, float y = 0.0f, uint32_t choice = 0) {
    // Appends a record at each call without looking for an earlier one, so a (screen, id) pair
    // should be added once per test; findWidget returns the first match. The fields are screen at
    // +0, id at +4, y at +8, the choice at +48 and the colour at +52.
    const uint32_t n = guest::read32(kWidgets);
    const uint32_t w = widget(n);
    guest::write32(w, screen);
    guest::write32(w + 4, id);
    guest::write32(w + 8, bits(y));
    guest::write32(w + 48, choice);
    guest::write32(w + 52, 0);
    // The count goes up last, after the record is filled in.
    guest::write32(kWidgets, n + 1);
    return w;
}

// Returns 0 when the screen has no such widget, the same value the tests expect in notes about a
// missing one.
uint32_t findWidget(uint32_t screen, uint32_t id) {
    for (uint32_t i = 0; i < guest::read32(kWidgets); ++i) {
        if (guest::read32(widget(i)) == screen && guest::read32(widget(i) + 4) == id) return widget(i);
    }
    return 0;
}

// The strings of a value-text table, checked word for word: n pointers, 0, the strings packed
// directly after the pointer array.
std::vector<std::string> tableStrings(uint32_t table) {
    std::vector<std::string> v;
    // Both loops stop at 64, so a table or string without its terminator ends the test with a
    // mismatch and does not run through memory.
    uint32_t n = 0;
    while (guest::read32(table + 4 * n) != 0 && n < 64) ++n;
    // Strings begin right after the terminating zero word. With 2 strings the first lies at table
    // + 12; if it is "OFF", its 4 bytes with the terminator put the next at table + 16.
    uint32_t expected = table + 4 * (n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t text = guest::read32(table + 4 * i);
        EXPECT_EQ(text, expected) << "string " << i << " of table " << std::hex << table;
        std::string s;
        for (uint32_t a = text; guest::read8(a) != 0 && s.size() < 64; ++a) s += char(guest::read8(a));
        v.push_back(s);
        expected = text + uint32_t(s.size()) + 1;
    }
    return v;
}

std::string settingsPath() { return folder.file("settings.ini"); }

// Each test starts with no notes, no widgets, default settings, no settings file and no pending
// flags. The menu's own state, such as pausePageDescriptor and the tables already built, is not
// reset, so the pause tests depend on the order in which they stand.
class GameHooks : public ::testing::Test {
protected:
    void SetUp() override {
        guest::write32(kNotes, 0);
        // Only the count is cleared; old records are overwritten as widgets are added.
        guest::write32(kWidgets, 0);
        {
            // The record is shared under this mutex, and the inner block releases it before the
            // calls below.
            std::lock_guard lock(settings::recordMutex());
            settings::get() = settings::Settings{};
        }
        std::filesystem::remove(settingsPath());
        // Called for its effect: reading the flags clears them, so none from an earlier test
        // remain.
        recompmenu::takeApplyFlags();
        fastBoots.clear();
    }
    // SetUp removes the file, so its presence means that something saved since.
    static bool saved() { return std::filesystem::exists(settingsPath()); }
    static settings::Settings& record() { return settings::get(); }
};

// ---- Options screens ----

TEST_F(GameHooks, OptionsScreenGetsValueTextsAndCurrentValues) {
    using recompmenu::pages;
    record().msaa = 8;
    record().volume = 30;
    record().button_glyphs = 4;
    record().fullscreen = true;
    testsupport::LogCapture log;
    // Message 5009 sets the screen up and makes the hook bind value texts; 5010 further down
    // pushes the current choices. In both cases the game's handler runs as well.
    EXPECT_EQ(callGame(kOptionsMsg, {kOptionsScreen, 5009, 0}), kBodyRan);
    EXPECT_TRUE(log.contains("options msg 5009 (screen 80D00000, r5 00000000)")) << log.text();
    const std::vector<Note> binds = notesOf(kBindTextTable);
    // The list rows: resolution, anti-aliasing, texture filtering, renderer, volume, prompts.
    const std::vector<std::pair<uint32_t, uint32_t>> lists = {{1, 0}, {1, 1}, {1, 2}, {2, 2}, {3, 0}, {4, 0}};
    ASSERT_EQ(binds.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        const auto [p, r] = lists[i];
        EXPECT_EQ(binds[i].a, kOptionsScreen);
        // Page p, row r has the widget number 576 + 4 * p + r below the screen's prefix. Page 1,
        // row 2 is 582, or 0x246, so 0x01050246.
        EXPECT_EQ(binds[i].b, 0x01050000u | (576 + 4 * p + r));
        const recompmenu::Row& row = pages()[p].rows[r];
        EXPECT_EQ(tableStrings(binds[i].c), std::vector<std::string>(row.choices.begin(), row.choices.end()));
    }
    // The game's handler is the last call, after the tables are bound.
    EXPECT_EQ(notes().back(), (Note{kOptionsMsg, kOptionsScreen, 5009, 0}));

    // The tables are built once: the second set-up binds the same addresses.
    guest::write32(kNotes, 0);
    callGame(kOptionsMsg, {kOptionsScreen, 5009, 0});
    const std::vector<Note> again = notesOf(kBindTextTable);
    ASSERT_EQ(again.size(), binds.size());
    // Equal addresses prove reuse; a table built again would take more of the reserved guest
    // memory, which is never given back.
    for (size_t i = 0; i < binds.size(); ++i) EXPECT_EQ(again[i].c, binds[i].c);

    guest::write32(kNotes, 0);
    EXPECT_EQ(callGame(kOptionsMsg, {kOptionsScreen, 5010, 0}), kBodyRan);
    // Fullscreen on is choice 0, msaa 8 "8X MSAA", volume 30 "30%", prompts as stored; the
    // rest are the defaults' choices.
    const uint32_t choices[] = {0, 0, 0, 0, 0, 3, 4, 0, 1, 1, 0, 3, 1, 4, 0, 0, 1};
    std::vector<Note> expected;
    size_t i = 0;
    for (uint32_t p = 0; p < pages().size(); ++p) {
        for (uint32_t r = 0; r < pages()[p].rows.size(); ++r, ++i) {
            // Guards the read of choices[i] when rows are added to the menu; the count after the
            // loop catches rows that were removed.
            ASSERT_LT(i, std::size(choices));
            expected.push_back({kSetControlChoice, kOptionsScreen, recompmenu::widgetId(p, r), choices[i]});
        }
    }
    EXPECT_EQ(i, std::size(choices));
    EXPECT_EQ(notesOf(kSetControlChoice), expected);
}

// Leaving the screen reads each control back and saves only if some value changed. Codes 3 and
// 5014 both take this path.
TEST_F(GameHooks, OptionsScreenSaves) {
    struct Shown {
        uint32_t page, row, choice;
    };
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<Shown> shown;  // controls on the screen, at the record's values unless listed
        bool saves;
        const char* line;  // the save line, or nullptr
        // What takeApplyFlags() returns after the save. The anti-aliasing case logs flag 100 but
        // leaves nothing pending, so the logged value and this one can differ.
        uint32_t pending;
    } cases[] = {
        {"nothing changed", 3, {}, false, nullptr, 0},
        {"anti-aliasing only", 3, {{1, 1, 1}}, true, "recomp options: saved (apply flags 100)", 0},
        {"fullscreen and widescreen", 5014, {{0, 0, 0}, {0, 1, 1}}, true, "recomp options: saved (apply flags 3)", 3},
        {"volume and mute", 3, {{3, 0, 5}, {3, 1, 0}}, true, "recomp options: saved (apply flags 4)", 4},
        {"a choice past the row's choices", 3, {{0, 0, 2}, {3, 0, 11}}, false, nullptr, 0},
    };
    const auto& pages = recompmenu::pages();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand because the cases share one test; without it the widgets and the settings
        // file of one case would leak into the next.
        SetUp();
        testsupport::LogCapture log;
        // Every row's control shows the record's value; the listed ones the player's choice.
        for (uint32_t p = 0; p < pages.size(); ++p) {
            for (uint32_t r = 0; r < pages[p].rows.size(); ++r) {
                // Starting from the record's own value means that just the listed controls count
                // as changed.
                uint32_t choice = uint32_t(pages[p].rows[r].get());
                for (const Shown& s : c.shown) {
                    if (s.page == p && s.row == r) choice = s.choice;
                }
                // Leaves out page 5's widgets, so a control that is not found must keep its
                // setting and must not cause a save.
                if (p == 5) continue;  // a page the screen lacks: its controls are not found
                addWidget(kOptionsScreen, recompmenu::widgetId(p, r), 0.0f, choice);
            }
        }
        EXPECT_EQ(callGame(kOptionsMsg, {kOptionsScreen, c.code, 0}), kBodyRan);
        EXPECT_EQ(saved(), c.saves);
        EXPECT_EQ(recompmenu::takeApplyFlags(), c.pending);
        // The first read took the flags, so a second finds none.
        EXPECT_EQ(recompmenu::takeApplyFlags(), 0u);
        EXPECT_EQ(log.contains("recomp options: saved"), c.line != nullptr) << log.text();
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(c.line)) << log.text();
        }
        // Every row was looked up, the missing page too.
        EXPECT_EQ(notesOf(kFindControl).size(), 4u + 4 + 3 + 2 + 1 + pages[5].rows.size());
    }
    // The last saving case's record and file.
    SetUp();
    // Only two widgets exist now; the settings of the other rows keep their defaults.
    addWidget(kOptionsScreen, recompmenu::widgetId(1, 1), 0.0f, 0);  // "OFF"
    addWidget(kOptionsScreen, recompmenu::widgetId(3, 0), 0.0f, 5);  // "50%"
    callGame(kOptionsMsg, {kOptionsScreen, 3, 0});
    EXPECT_EQ(record().msaa, 1);
    EXPECT_EQ(record().volume, 50);
    EXPECT_NE(testsupport::readText(settingsPath()).find("volume = 50"), std::string::npos);
}

// Message 5006 tells which layout is shown, and message 2 then resets only if that was the reset
// layout. The two accepted ids differ in bits 12 to 15 alone (F against 0), so those bits do not
// count, while a change in the last digit or the top byte does.
TEST_F(GameHooks, OptionsResetOnlyFromTheResetLayout) {
    const auto& pages = recompmenu::pages();
    struct Case {
        uint32_t layout;
        bool resets;
    } cases[] = {{0x0105F49F, true}, {0x0105049F, true}, {0x0105049E, false}, {0x0205049F, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        SetUp();
        testsupport::LogCapture log;
        // A reference to the live record, so after the message `s` shows what the hook left there.
        settings::Settings& s = record();
        s.disc = "/discs/gridfall.iso";
        s.disc_for = "/opt/gridfall";
        s.cheats = 0x40;
        s.window_width = 1280;
        s.window_height = 720;
        s.widescreen = false;
        s.volume = 20;
        s.msaa = 1;
        s.backend = "vulkan";
        s.skip_logos = false;
        // Stores the layout id for the next message; nothing is reset yet.
        callGame(kOptionsMsg, {kOptionsScreen, 5006, c.layout});
        EXPECT_EQ(recompmenu::optionsLayoutId, c.layout);
        EXPECT_EQ(callGame(kOptionsMsg, {kOptionsScreen, 2, 0}), kBodyRan);
        EXPECT_EQ(log.contains("recomp options: reset to defaults"), c.resets);
        EXPECT_EQ(saved(), c.resets);
        if (!c.resets) {
            EXPECT_TRUE(notesOf(kSetControlChoice).empty());
            EXPECT_EQ(s.volume, 20);
            EXPECT_EQ(recompmenu::takeApplyFlags(), 0u);
            continue;
        }
        // Expected are the defaults plus what a reset must keep: the disc, the folder it belongs
        // to, the cheats and the window size. The other values set above have to return to their
        // defaults.
        settings::Settings expected;
        expected.disc = "/discs/gridfall.iso";
        expected.disc_for = "/opt/gridfall";
        expected.cheats = 0x40;
        expected.window_width = 1280;
        expected.window_height = 720;
        // The serialised text compares all saved settings at once, so a setting added later is
        // covered too.
        EXPECT_EQ(settings::serialize(s), settings::serialize(expected));
        EXPECT_EQ(s.disc, expected.disc);
        EXPECT_EQ(s.disc_for, expected.disc_for);
        // Every row's default goes back to the screen.
        std::vector<Note> pushed;
        // The rows are read after the reset, so get() already gives the default choices.
        for (uint32_t p = 0; p < pages.size(); ++p) {
            for (uint32_t r = 0; r < pages[p].rows.size(); ++r) {
                pushed.push_back({kSetControlChoice, kOptionsScreen, recompmenu::widgetId(p, r),
                                  uint32_t(pages[p].rows[r].get())});
            }
        }
        EXPECT_EQ(notesOf(kSetControlChoice), pushed);
        // All three bits, 1 + 2 + 4, because a reset touches settings of each kind.
        EXPECT_EQ(recompmenu::takeApplyFlags(), 7u);
    }
}

// ---- Pause menu and the options pause page ----

// The calls of setPauseHighlight(screen, old, new) with the new widget at y.
std::vector<Note> highlightNotes(uint32_t screen, uint32_t oldId, uint32_t newId, float y) {
    std::vector<Note> v;
    // An old id of 0 means that nothing was highlighted before, as when a page opens, so no widget
    // is set back to white.
    if (oldId != 0) {
        const uint32_t w = findWidget(screen, oldId);
        v.push_back({kWidget, screen, oldId, 0});
        v.push_back({kSetAttribute, w, 2, 0x00FFFFFF});
    }
    const uint32_t w = findWidget(screen, newId);
    v.push_back({kWidget, screen, newId, 0});
    // Attribute 2 is the colour: yellow for the new item here, white for the old one above.
    v.push_back({kSetAttribute, w, 2, 0x00FFFF00});
    v.push_back({kGetY, w, 1, bits(y)});
    // The four bar widgets follow the item at 27 units less: an item at y = 100 puts them at 73.
    // They must exist on the screen, because their addresses go into the notes.
    for (uint32_t bar = 112; bar <= 115; ++bar) {
        v.push_back({kWidget, screen, bar, 0});
        v.push_back({kSetY, findWidget(screen, bar), 1, bits(y - 27.0f)});
    }
    return v;
}

// Items lie 30 apart, so with y0 = 100 the sixth is at 250. The bars start at -1, a height no item
// has, which makes a missed move visible.
void addScreen(uint32_t screen, uint32_t firstItem, uint32_t items, float y0) {
    for (uint32_t i = 0; i < items; ++i) addWidget(screen, firstItem + i, y0 + 30.0f * float(i));
    for (uint32_t bar = 112; bar <= 115; ++bar) addWidget(screen, bar, -1.0f);
}

// Port and selection are set so that code 2 would move the highlight if the hooks were active.
// This test must stand before the next one, which creates the descriptor for the rest of the
// process.
TEST_F(GameHooks, PauseMainIsLeftAloneUntilThePauseEntryWasAdded) {
    recompmenu::pauseHooksActive = false;
    guest::write8(kControllingPort, 1);
    guest::write32(kPauseSelection, 3);
    addScreen(kPauseMain, 1, 6, 100.0f);
    for (uint32_t code : {2u, 5009u, 5010u}) {
        guest::write32(kNotes, 0);
        EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, code, 1}), kBodyRan);
        EXPECT_EQ(notes(), (std::vector<Note>{{kPauseMainMsg, kPauseMain, code, 1}}));
    }
    EXPECT_EQ(recompmenu::pausePageDescriptor, 0u);
}

// One ordered walk: the descriptor and the tables are built once per process.
TEST_F(GameHooks, PauseMenuAndOptionsPausePage) {
    testsupport::LogCapture log;
    recompmenu::pauseHooksActive = true;
    guest::write8(kControllingPort, 1);
    // A different value in each byte, so a copy that is shifted or cut short is noticed.
    for (uint32_t i = 0; i < 36; ++i) guest::write8(kPauseSubPage + i, uint8_t(0xA0 + i));
    addScreen(kPauseMain, 1, 6, 100.0f);

    // No guest memory left: no descriptor, no page set-up, the added item cannot open.
    setReservedGuestRegion(kReserveStart, kReserveStart);
    // The region set above is empty, so the first allocation fails. The hook has to pass the
    // message on and leave the descriptor at 0, which marks that another try is needed.
    EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, 5009, 0}), kBodyRan);
    EXPECT_EQ(recompmenu::pausePageDescriptor, 0u);
    EXPECT_TRUE(notesOf(kSetUpPausePage).empty());
    EXPECT_TRUE(log.contains("runtime reserved guest memory exhausted"));
    // Selection 5 is the added item. Without a descriptor there is no page to open, so the press
    // goes to the game.
    guest::write32(kPauseSelection, 5);
    EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, 5, 1}), kBodyRan);
    EXPECT_TRUE(log.contains("scripted input: screen Pause loaded"));

    // The next set-up message tries again.
    setReservedGuestRegion(kReserveSecond, kReserveThird);
    guest::write32(kNotes, 0);
    EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, 5009, 0}), kBodyRan);
    const uint32_t page = recompmenu::pausePageDescriptor;
    ASSERT_NE(page, 0u);
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(guest::read8(page + i), 0xA0 + i);
    // The new page is set up before the game's handler runs.
    EXPECT_EQ(notes(), (std::vector<Note>{{kSetUpPausePage, page, 4, 0}, {kPauseMainMsg, kPauseMain, 5009, 0}}));
    callGame(kPauseMainMsg, {kPauseMain, 5009, 0});
    // A further set-up message reuses the descriptor, so its address stays the same.
    EXPECT_EQ(recompmenu::pausePageDescriptor, page);

    // 5010 prepares the added item; the game's handler still runs.
    guest::write32(kNotes, 0);
    // Widget 6 belongs to selection 5, as ids are one higher than indices.
    const uint32_t item6 = findWidget(kPauseMain, 6);
    EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, 5010, 0}), kBodyRan);
    EXPECT_EQ(notes(), (std::vector<Note>{{kWidget, kPauseMain, 6, 0},
                                          {kPrepareItem, item6, 0x20, 1},
                                          {kSetAttribute, item6, 2, 0x00FFFFFF},
                                          {kPauseMainMsg, kPauseMain, 5010, 0}}));

    // Moves into and out of the added item, from the controlling port only.
    struct Move {
        uint32_t code, selection, port;
        int32_t next;  // -1: left to the game
    } moves[] = {
        {2, 3, 1, 5}, {2, 5, 1, 4}, {1, 4, 1, 5}, {1, 5, 1, 3}, {2, 4, 1, -1}, {1, 3, 1, -1},
        {2, 3, 2, -1}, {1, 4, 0x0201, 5}, {5, 4, 1, -1}, {7, 3, 1, -1},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << "code " << m.code << " selection " << m.selection << " port " << m.port);
        guest::write32(kNotes, 0);
        guest::write32(kPauseSelection, m.selection);
        // The log keeps growing over the whole walk, so each step searches only what was written
        // after this point.
        const size_t mark = log.text().size();
        const uint32_t r3 = callGame(kPauseMainMsg, {kPauseMain, m.code, m.port});
        char line[64];
        std::snprintf(line, sizeof line, "pause msg %u (r5 %08X, sel %u, port 1)", m.code, m.port, m.selection);
        EXPECT_NE(log.text().find(line, mark), std::string::npos) << log.text().substr(mark);
        if (m.next < 0) {
            EXPECT_EQ(r3, kBodyRan);
            // A move left to the game must cause no other calls and must not change the selection
            // before the game's handler does.
            EXPECT_EQ(notes(), (std::vector<Note>{{kPauseMainMsg, kPauseMain, m.code, m.port}}));
            EXPECT_EQ(guest::read32(kPauseSelection), m.selection);
            continue;
        }
        EXPECT_EQ(r3, 0u);
        EXPECT_EQ(guest::read32(kPauseSelection), uint32_t(m.next));
        // For next = 5 the new item is at 100 + 150 = 250 and the bars go to 223.
        std::vector<Note> expected = highlightNotes(kPauseMain, m.selection + 1, uint32_t(m.next) + 1,
                                                    100.0f + 30.0f * float(m.next));
        expected.push_back({kHighlightMoved, 6, 0, 0});
        EXPECT_EQ(notes(), expected);
        EXPECT_EQ(guest::read32(findWidget(kPauseMain, uint32_t(m.next) + 1) + 52), 0x00FFFF00u);
        EXPECT_EQ(guest::read32(findWidget(kPauseMain, m.selection + 1) + 52), 0x00FFFFFFu);
        EXPECT_EQ(guest::read32(findWidget(kPauseMain, 114) + 8), bits(100.0f + 30.0f * float(m.next) - 27.0f));
    }

    // Opening the options pause page from the added item.
    guest::write32(kNotes, 0);
    guest::write32(kPauseSelection, 5);
    EXPECT_EQ(callGame(kPauseMainMsg, {kPauseMain, 5, 1}), 0u);
    // The options page opens through the game's own calls, in this order, and the message does not
    // reach the game's handler, which knows nothing of a sixth item.
    EXPECT_EQ(notes(), (std::vector<Note>{{kPauseSwitch, 5001, 0, 0}, {kOpenPausePage, page, 0, 0}, {kPauseEvent, 8, 0, 0}}));

    // The game's own sub-page is not the options page.
    guest::write32(kNotes, 0);
    // The options page shares this handler with the game's sub-page; the page address in the first
    // argument decides whose message it is.
    EXPECT_EQ(callGame(kPauseAudioMsg, {kPauseSubPage, 5009, 0}), kBodyRan);
    EXPECT_EQ(notes(), (std::vector<Note>{{kPauseAudioMsg, kPauseSubPage, 5009, 0}}));

    // Set-up without room for the rows' tables binds none; the next one binds them.
    setReservedGuestRegion(kReserveThird, kReserveThird);
    guest::write32(kNotes, 0);
    // The page belongs to the hook, so the result is 0 even when no table could be made; the
    // game's handler would not know the page. Failure is not remembered, and the next 5009 builds
    // the tables.
    EXPECT_EQ(callGame(kPauseAudioMsg, {page, 5009, 0}), 0u);
    EXPECT_TRUE(notes().empty());
    setReservedGuestRegion(kReserveThird, kReserveTop);
    guest::write32(kNotes, 0);
    EXPECT_EQ(callGame(kPauseAudioMsg, {page, 5009, 0}), 0u);
    const std::vector<Note> binds = notesOf(kBindTextTable);
    ASSERT_EQ(binds.size(), 8u);
    // Unlike the options screen, where the tables hold bare values, each text here includes the
    // row's label, because the page shows a row as one string.
    const std::vector<std::vector<std::string>> texts = {
        {"FULLSCREEN: ON", "FULLSCREEN: OFF"},
        {"WIDESCREEN: ON", "WIDESCREEN: OFF"},
        {"IN-GAME HUD: 4:3", "IN-GAME HUD: FULL"},
        {"RESOLUTION: WINDOW", "RESOLUTION: 960P", "RESOLUTION: 1440P", "RESOLUTION: 1920P", "RESOLUTION: 2160P",
         "RESOLUTION: 2880P"},
        {"SHOW FPS: ON", "SHOW FPS: OFF"},
        {"VOLUME: 0%", "VOLUME: 10%", "VOLUME: 20%", "VOLUME: 30%", "VOLUME: 40%", "VOLUME: 50%", "VOLUME: 60%",
         "VOLUME: 70%", "VOLUME: 80%", "VOLUME: 90%", "VOLUME: 100%"},
        {"MUTE: ON", "MUTE: OFF"},
        {"BUTTON PROMPTS: AUTO", "BUTTON PROMPTS: XBOX", "BUTTON PROMPTS: PLAYSTATION", "BUTTON PROMPTS: NINTENDO",
         "BUTTON PROMPTS: GAMECUBE", "BUTTON PROMPTS: KEYBOARD"},
    };
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(binds[i].a, page);
        // The text ids start at 256, while the widgets of the same rows have ids from 16.
        EXPECT_EQ(binds[i].b, 256 + i);
        EXPECT_EQ(tableStrings(binds[i].c), texts[i]);
    }

    // Current values, then the highlight on row 0.
    addScreen(page, 16, 8, 60.0f);
    record().volume = 0;
    record().hud = 1;
    guest::write32(kNotes, 0);
    EXPECT_EQ(callGame(kPauseAudioMsg, {page, 5010, 0}), 0u);
    std::vector<Note> expected;
    // Index of the text for each row: on is 0 and off is 1, so fullscreen, FPS and mute show 1.
    // HUD 1 is "FULL" and volume 0 is "0%".
    const uint32_t values[] = {1, 0, 1, 0, 1, 0, 1, 0};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t w = findWidget(page, 16 + i);
        expected.push_back({kWidget, page, 16 + i, 0});
        expected.push_back({kSetAttribute, w, 0, values[i]});
        expected.push_back({kPrepareItem, w, 0x20, 1});
        expected.push_back({kSetAttribute, w, 2, 0x00FFFFFF});
    }
    // Old id 0: no row was highlighted yet, so none is set back.
    for (const Note& n : highlightNotes(page, 0, 16, 60.0f)) expected.push_back(n);
    EXPECT_EQ(notes(), expected);

    // Rows move with wrapping; a message from another port changes nothing but is handled.
    struct Step {
        uint32_t code, port, selection;
    } steps[] = {{1, 1, 7}, {2, 1, 0}, {2, 1, 1}, {1, 1, 0}, {2, 2, 0}, {1, 0x0101, 7}, {2, 1, 0}};
    // The row before each step; when a step leaves it unchanged, no game function may be called.
    uint64_t selection = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "code " << s.code << " port " << s.port);
        guest::write32(kNotes, 0);
        EXPECT_EQ(callGame(kPauseAudioMsg, {page, s.code, s.port}), 0u);
        EXPECT_EQ(recompmenu::pauseSelection, s.selection);
        if (s.selection == selection) {
            EXPECT_TRUE(notes().empty());
            continue;
        }
        std::vector<Note> moved = highlightNotes(page, uint32_t(selection) + 16, s.selection + 16, 60.0f + 30.0f * float(s.selection));
        moved.push_back({kHighlightMoved, 6, 0, 0});
        EXPECT_EQ(notes(), moved);
        selection = s.selection;
    }

    // Values: volume 0% back to 100%, then forward to 0%; mute on; a save and an audio bit each.
    struct Change {
        uint32_t row, code, shown;
        const char* line;
    } changes[] = {
        {5, 3, 10, "recomp options (pause): volume -> 100%"},
        {5, 4, 0, "recomp options (pause): volume -> 0%"},
        {6, 5, 0, "recomp options (pause): mute -> on"},
        {2, 3, 0, "recomp options (pause): in-game hud -> 4:3"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.line);
        // To the row, from the controlling port.
        while (recompmenu::pauseSelection != c.row) callGame(kPauseAudioMsg, {page, 2, 1});
        // Removed before each change, so that saved() speaks for this change alone.
        std::filesystem::remove(settingsPath());
        guest::write32(kNotes, 0);
        EXPECT_EQ(callGame(kPauseAudioMsg, {page, c.code, 1}), 0u);
        const uint32_t w = findWidget(page, 16 + c.row);
        EXPECT_EQ(notes(), (std::vector<Note>{{kWidget, page, 16 + c.row, 0}, {kSetAttribute, w, 0, c.shown}, {kPauseEvent, 1, 0, 0}}));
        EXPECT_TRUE(saved());
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // Volume and mute leave the audio flag 4 pending; the HUD setting leaves none.
        EXPECT_EQ(recompmenu::takeApplyFlags(), c.row == 2 ? 0u : 4u);
    }
    EXPECT_EQ(record().volume, 0);
    EXPECT_TRUE(record().mute);
    EXPECT_EQ(record().hud, 0);

    // Another port's value change is handled and changes nothing; 6, 7 and others do nothing.
    for (const auto& [code, port] : std::vector<std::pair<uint32_t, uint32_t>>{{4, 3}, {6, 1}, {7, 1}, {9, 1}, {5011, 1}}) {
        // The value change comes from port 3, which does not control the menu. The result is 0 all
        // the same, since the page's messages never go to the game.
        guest::write32(kNotes, 0);
        const size_t mark = log.text().size();
        EXPECT_EQ(callGame(kPauseAudioMsg, {page, code, port}), 0u);
        EXPECT_TRUE(notes().empty()) << code;
        // The trace leaves out the codes the game sends every frame.
        const std::string line = "recomp pause page msg " + std::to_string(code) + " (r5 ";
        EXPECT_EQ(log.text().find(line, mark) != std::string::npos, code != 5011) << code;
    }
    const size_t mark = log.text().size();
    callGame(kPauseMainMsg, {kPauseMain, 5011, 1});
    EXPECT_EQ(log.text().find("pause msg", mark), std::string::npos) << log.text().substr(mark);
    EXPECT_EQ(record().hud, 0);

    // Back to the pause main screen.
    guest::write32(kNotes, 0);
    EXPECT_EQ(callGame(kPauseAudioMsg, {page, 8, 1}), 0u);
    // The way back mirrors the way in: the same switch and open calls, now with the main screen's
    // descriptor, and event 9 where opening sent 8.
    EXPECT_EQ(notes(), (std::vector<Note>{{kPauseSwitch, 5001, 0, 0}, {kOpenPausePage, kPauseMain, 0, 0}, {kPauseEvent, 9, 0, 0}}));
}

TEST_F(GameHooks, ScreenLoadNotesTheScreenAndLetsTheGameLoadIt) {
    testsupport::LogCapture log;
    const uint32_t name = 0x80D10000;
    const char text[] = "FrontEnd.wmp-and-a-name-longer-than-32-characters";
    // sizeof counts the terminating zero, so it is copied too.
    for (uint32_t i = 0; i < sizeof text; ++i) guest::write8(name + i, uint8_t(text[i]));
    EXPECT_EQ(callGame(kScreenLoad, {name}), kBodyRan);
    // At most 32 characters of the name.
    EXPECT_TRUE(log.contains("screen FrontEnd.wmp-and-a-name-longer-t loaded")) << log.text();
}

// ---- Start-up and debug hooks ----

void putText(uint32_t at, const std::string& text) {
    // Runs one step past the text to write the terminating zero, which also ends a shorter text
    // written over a longer one.
    for (size_t i = 0; i <= text.size(); ++i) guest::write8(at + uint32_t(i), i < text.size() ? uint8_t(text[i]) : 0);
}

// The whole file name has to match, whatever its letter case: a letter more at either end plays
// the movie. With skip_logos off nothing is skipped.
TEST_F(GameHooks, IntroMoviesAreSkippedAndOthersPlay) {
    constexpr uint32_t kName = 0x80D10000;
    struct Case {
        const char* name;
        bool skipLogos;
        bool skipped;
    } cases[] = {{"Intro.PSS", true, true}, {"KVOLOGO.pss", true, true}, {"logo.pss", true, true},
                 {"intro.pss2", true, false}, {"xintro.pss", true, false}, {"intro.pss", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        guest::write32(kNotes, 0);
        record().skip_logos = c.skipLogos;
        putText(kName, c.name);
        // A skipped movie returns 0 without entering the game's function, so no note is left
        // either.
        EXPECT_EQ(callGame(kMoviePlay, {kName}), c.skipped ? 0u : kBodyRan);
        EXPECT_EQ(notes().size(), c.skipped ? 0u : 1u);
        EXPECT_EQ(log.contains("skipping movie "), c.skipped);
    }
    testsupport::LogCapture log;
    record().skip_logos = true;
    putText(kName, "Intro.PSS");
    callGame(kMoviePlay, {kName});
    // The log shows the name in lower case, the form in which it is compared.
    EXPECT_TRUE(log.contains("skipping movie intro.pss")) << log.text();
}

// The variable is "frames,speed". Unset means 1100 frames at speed 8, a lone number keeps speed 8,
// and speed 1 starts nothing as that is no faster than normal. With skip_logos off the variable
// has no effect.
TEST_F(GameHooks, FrontEndLoopStartsFastBootAndRunsOn) {
    struct Case {
        const char* fastboot;  // nullptr: unset
        bool skipLogos;
        std::vector<std::pair<uint32_t, uint32_t>> started;
    } cases[] = {{nullptr, true, {{1100, 8}}}, {"600,1", true, {}}, {"600", true, {{600, 8}}},
                 {"300,4", true, {{300, 4}}}, {"600", false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fastboot ? c.fastboot : "unset");
        fastBoots.clear();
        if (c.fastboot) {
            setenv("GRIDFALL_FASTBOOT", c.fastboot, 1);
        } else {
            unsetenv("GRIDFALL_FASTBOOT");
        }
        record().skip_logos = c.skipLogos;
        EXPECT_EQ(callGame(kFrontEndLoop, {}), kBodyRan);
        EXPECT_EQ(fastBoots, c.started);
    }
    // Cleared so that the last value does not reach later tests.
    unsetenv("GRIDFALL_FASTBOOT");
}

TEST_F(GameHooks, AudioStartUpIsEmpty) {
    // Works on a copy of the context, so the scenario's own registers are left as they were.
    guest::Ctx ctx = *guestCtx;
    // The hook returns at once without touching r3, so the first argument comes back as the
    // result; kBodyRan would mean that the game's function ran.
    EXPECT_EQ(guest::call(ctx, kInitAudioSystem, {0x12345678, 0x9ABCDEF0}), 0x12345678u);
    EXPECT_TRUE(notes().empty());
}

TEST_F(GameHooks, CallLogLinesNameTheCallerAndTheFrame) {
    testsupport::LogCapture log;
    constexpr uint32_t kText = 0x80D10000;
    gxbridge::frameCounter = 7;
    putText(kText, "abc");
    EXPECT_EQ(callGame(kCallLog, {kText, 2, 3}), kBodyRan);
    // A control character makes the bytes count as something other than text, so the log shows an
    // empty string for them.
    putText(kText, "ab\x01");
    EXPECT_EQ(callGame(kCallLog, {kText, 4, 5}), kBodyRan);
    gxbridge::frameCounter = 0;
    EXPECT_TRUE(log.contains("call 80060800 frame 7: r3 80D10000 r4 00000002 r5 00000003")) << log.text();
    EXPECT_TRUE(log.contains("\"abc\"; lr")) << log.text();
    EXPECT_TRUE(log.contains("r4 00000004 r5 00000005 r6 ")) << log.text();
    EXPECT_TRUE(log.contains("\"\"; lr")) << log.text();
}

// Frames 5 and 9 are the listed ones. 6 and 15 are near misses: 15 contains the digit 5, but must
// not match. The game's function runs on each frame, dump or not.
TEST_F(GameHooks, ModelDumpOnListedFramesOnly) {
    constexpr uint32_t kScene = 0x80D20000, kGroups = 0x80D30000;
    // Fields the test does not set must read as 0, since the memory may hold values from earlier
    // tests.
    for (uint32_t i = 0; i < 0x200; i += 4) guest::write32(kScene + i, 0);
    guest::write32(kScene + 12, 2);  // per group
    guest::write32(kScene + 16, 1);  // groups
    guest::write32(kScene + 112, kGroups);
    guest::write32(kGroups, 1);
    guest::write32(kGroups + 8, 3);
    for (uint32_t frame : {5u, 6u, 9u, 15u}) {
        SCOPED_TRACE(frame);
        testsupport::LogCapture log;
        gxbridge::frameCounter = frame;
        EXPECT_EQ(callGame(kModelListDebug, {kScene}), kBodyRan);
        const bool dumps = frame == 5 || frame == 9;
        EXPECT_EQ(log.contains("models: frame " + std::to_string(frame) + " scene 80D20000, 1 groups"), dumps)
            << log.text();
        EXPECT_EQ(log.contains("  group 0 80D30000: flags 1 lod 3"), dumps);
    }
    gxbridge::frameCounter = 0;
}

// ---- Cheats and culling: hooks that look at their caller ----

constexpr uint32_t kFlagSets[] = {0x802860A4, 0x802860AC, 0x802860B4, 0x802860BC};

TEST_F(GameHooks, MatchCheatsFromThePlayersMatchSetUpOnly) {
    testsupport::LogCapture log;
    for (uint32_t at : kFlagSets) {
        // Bit 7 is the partner of bit 6, so the players' match has to clear it and the demo has to
        // leave it.
        guest::write32(at, 1u << 7);
        guest::write32(at + 4, 0);
    }
    record().cheats = (uint64_t(1) << 6) | (uint64_t(1) << 48) | (uint64_t(1) << 15);
    // The attract demo's set-up: logged, nothing written, the game's body runs.
    EXPECT_EQ(callGame(kCallFrom, {kMatchCheats, 0x80033E28}), kBodyRan);
    for (uint32_t at : kFlagSets) EXPECT_EQ(guest::read32(at), 1u << 7);
    EXPECT_TRUE(log.contains("match setup: attract demo"));
    // The players' match: bit 6 set and its partner 7 cleared, 48 in the high word, 15 in the low.
    EXPECT_EQ(callGame(kCallFrom, {kMatchCheats, 0x80033E24}), kBodyRan);
    for (uint32_t at : kFlagSets) {
        EXPECT_EQ(guest::read32(at), (1u << 6) | (1u << 15));
        EXPECT_EQ(guest::read32(at + 4), 1u << 16);
    }
    EXPECT_TRUE(log.contains("match setup: players' match"));
    EXPECT_TRUE(hostpad::playersMatch());
}

// The culling frustum is widened for drawing, while game logic must go on seeing the 4:3 planes,
// or the picture's shape would change how the game plays. The hook saves the 4:3 planes at the
// build and lends them to the logic callers.
TEST_F(GameHooks, WideScreenFrustumAndTheLogicCallersTest) {
    constexpr uint32_t kFrustum = 0x80D40000, kModePointer = 0x80283898, kModeObject = 0x80D50000;
    const uint32_t kGameAspect = bits(1.0f);
    guest::write32(kModePointer, kModeObject);
    guest::write32(kModeObject + 12, 0x100000);  // a match runs
    record().widescreen = true;
    guest::Ctx ctx = *guestCtx;
    // Interrupts are enabled here so that the notes can show the hook turning them off around its
    // work and on again.
    ctx.msr |= guest::kMsrEE;
    auto from = [&](uint32_t fn, uint32_t lr) { return guest::call(ctx, kCallFrom, {fn, lr, kFrustum}); };

    // 16:9: built twice, the second time 4/3 wider; the aspect word comes back.
    renderAspect = 16.0f / 9.0f;
    guest::write32(kFrustum + kAspectField, kGameAspect);
    from(kWideCullFrustum, 0x80012340);
    // Computed in the same order of float operations as the value it is compared with, since the
    // check is on exact bits. The result is about 1.333, the ratio of 16:9 to 4:3.
    const float wide = 16.0f / 9.0f * 0.75f;
    // The first build uses the game's aspect and yields the planes for logic, the second yields
    // the wide ones. Both run with interrupts off; the last note shows them on again.
    EXPECT_EQ(notes(), (std::vector<Note>{{kWideCullFrustum, kFrustum, kGameAspect, 0},
                                          {kWideCullFrustum, kFrustum, bits(wide), 0},
                                          {kCallFrom, kFrustum, guest::kMsrEE, 0x80012340}}));
    EXPECT_EQ(guest::read32(kFrustum + kAspectField), kGameAspect);
    EXPECT_EQ(guest::read32(kFrustum + kPlaneField + 8), bits(wide * 3));
    // The logic callers test against the 4:3 planes, everyone else against the wide ones.
    struct Case {
        uint32_t lr;
        uint32_t plane;
    } cases[] = {{0x8006A724, kGameAspect}, {0x8002FA54, kGameAspect}, {0x8006A728, bits(wide)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lr);
        guest::write32(kNotes, 0);
        EXPECT_EQ(from(kFrustumTestForLogic, c.lr), c.plane);
        // For a logic caller the 4:3 planes are in place only during the test, with interrupts off
        // so that no other guest thread sees them. Other callers run with interrupts as they were.
        EXPECT_EQ(notes()[0], (Note{kFrustumTestForLogic, kFrustum, c.plane, c.plane == bits(wide) ? guest::kMsrEE : 0}));
        EXPECT_EQ(notes()[1], (Note{kCallFrom, c.plane, guest::kMsrEE, c.lr}));
        // The wide planes are back after each call, whoever made it.
        EXPECT_EQ(guest::read32(kFrustum + kPlaneField), bits(wide));
    }
    // 4:3: built once as the game builds it; the saved planes are dropped.
    renderAspect = 4.0f / 3.0f;
    guest::write32(kNotes, 0);
    from(kWideCullFrustum, 0x80012340);
    EXPECT_EQ(notes(), (std::vector<Note>{{kWideCullFrustum, kFrustum, kGameAspect, guest::kMsrEE},
                                          {kCallFrom, kFrustum, guest::kMsrEE, 0x80012340}}));
    guest::write32(kNotes, 0);
    EXPECT_EQ(from(kFrustumTestForLogic, 0x8006A724), kGameAspect);
    // Interrupts stay on, which shows that no planes were swapped: leftovers from the 16:9 build
    // would otherwise be used.
    EXPECT_EQ(notes()[0], (Note{kFrustumTestForLogic, kFrustum, kGameAspect, guest::kMsrEE}));
    guest::write32(kModePointer, 0);
}

// Entered on the guest main thread, as the game functions under test need a guest context. The
// pointer is cleared again because `ctx` belongs to the caller.
void GameHooksTestBody(guest::Ctx& ctx) {
    guestCtx = &ctx;
    testResult = RUN_ALL_TESTS();
    guestCtx = nullptr;
}

// The test module finds the body by this name.
REGISTER_HOST_FUNCTION("GameHooksTestBody", GameHooksTestBody);

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must come before the module is loaded and before any test touches guest memory.
    guest::allocateMemory();
    setReservedGuestRegion(kReserveStart, kReserveSecond);
    settings::load(settingsPath());
    // A script, so that screen loads are logged.
    setenv("GRIDFALL_INPUT", "100000:A", 1);
    // Reads the variable set just above, so the order of the two matters.
    hostpad::loadScript();
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    std::string error;
    // The module is looked up below the build directory, or below the current one when the
    // variable is unset. Exit code 3 tells a failed load from failed tests.
    if (!gamemodule::load(std::string(build ? build : ".") + "/testing/gridfall_game_hooks.so", error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        return 3;
    }
    // Chooses the fake game's scenario and therefore has to be set before its main thread starts.
    setenv("GRIDFALL_TEST_SCENARIO", "game-hooks", 1);
    sched::runMainThread(0x80003100);
    // _Exit does not flush the streams, so test output still buffered would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves without running static destructors, as guest threads may still exist at this point.
    std::_Exit(testResult);
}
