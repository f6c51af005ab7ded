// The options table against settings records: the choice each record shows, the value each
// choice stores, the pages' shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "game/options.h"

namespace {

using recompmenu::pages;
using recompmenu::Row;

// Labels are compared whole, including a trailing " *", and the first match wins. A missing label
// records a failure and returns the first row, so the caller still has a valid reference and the
// test goes on.
const Row& rowNamed(const char* label) {
    for (const auto& page : pages()) {
        for (const Row& row : page.rows) {
            if (std::strcmp(row.label, label) == 0) return row;
        }
    }
    ADD_FAILURE() << "no row " << label;
    return pages()[0].rows[0];
}

std::string shown(const char* label) {
    const Row& row = rowNamed(label);
    // get() turns the current settings into a choice index. at() throws for an index outside the
    // list, and a negative one becomes a huge size_t and throws as well.
    return row.choices.at(size_t(row.get()));
}

// Values with no choice of their own must still show one. Sample counts go down to the nearest
// choice (3 shows 2X, 15 shows 8X) and 16 stops at 8X MSAA. Volume rounds to tens with halves up,
// 95 to 100% and 94 to 90%, and is held within 0 to 100. A scale of 2.005 still counts as 960P,
// but 2.02 shows WINDOW. The renderer name is case-sensitive: "D3D12" shows AUTO.
TEST(OptionsTable, RecordsShowTheirChoices) {
    struct Case {
        void (*setUp)(settings::Settings&);
        const char* row;
        const char* choice;
    } cases[] = {
        {[](settings::Settings& s) { s.resolution_scale = 2.005f; }, "resolution", "960P"},
        {[](settings::Settings& s) { s.resolution_scale = 2.02f; }, "resolution", "WINDOW"},
        {[](settings::Settings& s) { s.resolution_scale = 4.5f; }, "resolution", "2160P"},
        {[](settings::Settings& s) { s.msaa = 3; }, "anti-aliasing *", "2X MSAA"},
        {[](settings::Settings& s) { s.msaa = 16; }, "anti-aliasing *", "8X MSAA"},
        {[](settings::Settings& s) { s.msaa = 1; }, "anti-aliasing *", "OFF"},
        {[](settings::Settings& s) { s.anisotropy = 0; }, "texture filtering *", "1X"},
        {[](settings::Settings& s) { s.anisotropy = 15; }, "texture filtering *", "8X"},
        {[](settings::Settings& s) { s.volume = 95; }, "volume", "100%"},
        {[](settings::Settings& s) { s.volume = 94; }, "volume", "90%"},
        {[](settings::Settings& s) { s.volume = -5; }, "volume", "0%"},
        {[](settings::Settings& s) { s.volume = 1000; }, "volume", "100%"},
        {[](settings::Settings& s) { s.backend = "D3D12"; }, "renderer *", "AUTO"},
        {[](settings::Settings& s) { s.backend = "vulkan"; }, "renderer *", "VULKAN"},
        {[](settings::Settings& s) { s.hud = 2; }, "in-game hud", "4:3"},
        {[](settings::Settings& s) { s.hud = 1; }, "in-game hud", "full"},
        {[](settings::Settings& s) { s.fullscreen = true; }, "fullscreen", "on"},
        {[](settings::Settings& s) { s.mute = false; }, "mute", "off"},
        {[](settings::Settings& s) { s.button_glyphs = 4; }, "button prompts", "GAMECUBE"},
    };
    for (const Case& c : cases) {
        // The settings are one shared object, so each case starts from the defaults and cannot
        // pass on what an earlier case left behind.
        settings::get() = settings::Settings{};
        c.setUp(settings::get());
        EXPECT_EQ(shown(c.row), c.choice) << c.row;
    }
}

// The other direction: set() takes a choice index and must store the setting's own value. Index 3
// of anti-aliasing stores 8 and index 4 of texture filtering stores 16, both 1 shifted left by the
// index. For the on/off rows, index 0 is on.
TEST(OptionsTable, ChoicesStoreTheirValues) {
    struct Case {
        const char* row;
        int choice;
        bool (*stored)(const settings::Settings&);
    } cases[] = {
        {"anti-aliasing *", 0, [](const settings::Settings& s) { return s.msaa == 1; }},
        {"anti-aliasing *", 3, [](const settings::Settings& s) { return s.msaa == 8; }},
        {"texture filtering *", 4, [](const settings::Settings& s) { return s.anisotropy == 16; }},
        {"volume", 5, [](const settings::Settings& s) { return s.volume == 50; }},
        {"in-game hud", 1, [](const settings::Settings& s) { return s.hud == 1; }},
        {"resolution", 4, [](const settings::Settings& s) { return s.resolution_scale == 4.5f; }},
        {"renderer *", 2, [](const settings::Settings& s) { return s.backend == "d3d12"; }},
        {"widescreen", 1, [](const settings::Settings& s) { return !s.widescreen; }},
        {"skip intro movies", 0, [](const settings::Settings& s) { return s.skip_logos; }},
    };
    for (const Case& c : cases) {
        settings::get() = settings::Settings{};
        // Both flags start at the opposite of what their cases expect, so a set() that did nothing
        // would fail instead of passing on a default.
        settings::get().widescreen = true;
        settings::get().skip_logos = false;
        rowNamed(c.row).set(c.choice);
        EXPECT_TRUE(c.stored(settings::get())) << c.row << " choice " << c.choice;
    }
}

TEST(OptionsTable, PagesFlagsAndTheUpdatesRow) {
    const auto& p = pages();
    ASSERT_EQ(p.size(), 6u);
    const char* titles[] = {"display", "graphics", "performance", "audio", "input", "advanced"};
    const bool notes[] = {false, true, true, false, false, true};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(p[i].title, titles[i]);
        EXPECT_EQ(p[i].showsRestartNote, notes[i]);
        for (const Row& row : p[i].rows) {
            const std::string label = row.label;
            // The size test comes first because size() - 2 would wrap for a shorter label and make
            // compare throw.
            const bool nextStart = label.size() > 2 && label.compare(label.size() - 2, 2, " *") == 0;
            if (nextStart) {
                // The check runs one way: a label ending in " *" must carry 256, but a row with
                // 256 and no mark would not be noticed.
                EXPECT_EQ(row.applyFlags, 256u) << label;
            }
        }
    }
    EXPECT_EQ(rowNamed("fullscreen").applyFlags, 2u);
    EXPECT_EQ(rowNamed("widescreen").applyFlags, 1u);
    EXPECT_EQ(rowNamed("resolution").applyFlags, 1u);
    EXPECT_EQ(rowNamed("volume").applyFlags, 4u);
    EXPECT_EQ(rowNamed("mute").applyFlags, 4u);
    // A toggle need not read on and off; this row's choices include "full" and "4:3".
    EXPECT_TRUE(rowNamed("in-game hud").toggle);
    EXPECT_FALSE(rowNamed("button prompts").toggle);
    const char* tessary = std::getenv("TESSARY");
    // Just the exact value "1" counts as the launcher. Unset or anything else keeps the updates
    // row, so the page has 3 rows instead of 2.
    const bool launcher = tessary != nullptr && std::string(tessary) == "1";
    const auto& advanced = p[5].rows;
    // ASSERT ends the test on a wrong count, before the rows are reached by position.
    ASSERT_EQ(advanced.size(), launcher ? 2u : 3u);
    EXPECT_STREQ(advanced.front().label, "skip intro movies");
    EXPECT_STREQ(advanced.back().label, "dump textures *");
    if (!launcher) {
        EXPECT_STREQ(advanced[1].label, "check for updates");
    }
}

}  // namespace
