/*
 * Builds the table of option pages and ties each row to a settings field through a pair of small
 * functions. A row's get turns the stored value into a choice index and its set turns an index
 * back into a value; both go to the live settings record at every call. The setters only store:
 * the row's flags tell the caller what has to be applied afterwards. They do not check the index
 * either, so callers must stay within the row's choices. The table is built once, through pages().
 */
#include "game/options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace recompmenu {
namespace {

settings::Settings& record() { return settings::get(); }

// A list row of an int field whose choice index is the value itself.
Row indexRow(const char* label, std::vector<const char*> choices, int32_t settings::Settings::*member,
             uint32_t flags) {
    // The stored number is handed on unclamped, so a field outside the list yields an index
    // outside it as well.
    return {label, std::move(choices), false, [member] { return int(record().*member); },
            [member](int v) { record().*member = v; }, flags};
}

// A list row of a power-of-two field: choice v stores 1 << v; get finds the choice by bounds.
Row powerRow(const char* label, std::vector<const char*> choices, int32_t settings::Settings::*member,
             std::vector<int32_t> below) {
    return {label, std::move(choices), false,
            [member, below] {
                // Counts the bounds that the value reaches, so they must ascend and number one
                // fewer than the choices. With {2, 4, 8, 16} a stored 6 passes 2 and 4 and gives
                // choice 2, "4X"; setting choice 2 stores 4.
                int i = 0;
                while (i < int(below.size()) && record().*member >= below[size_t(i)]) ++i;
                return i;
            },
            [member](int v) { record().*member = 1 << v; }, kApplyNextStart};
}

// Runs parallel to the resolution row's choices. From 2.0 on, each label is 480 times the scale,
// as 4.5 * 480 = 2160; keep order and count the same in both.
constexpr float kScales[] = {0.0f, 2.0f, 3.0f, 4.0f, 4.5f, 6.0f};
constexpr const char* kBackends[] = {"auto", "d3d11", "d3d12", "vulkan"};

std::vector<Page> build() {
    using S = settings::Settings;
    // Here the choice index is the stored value, the reverse of onOff; anything other than 1 reads
    // as "4:3".
    Row hud{"in-game hud", {"4:3", "full"}, true, [] { return record().hud == 1 ? 1 : 0; },
            [](int v) { record().hud = v != 0 ? 1 : 0; }, 0};
    Row resolution{"resolution",
                   {"WINDOW", "960P", "1440P", "1920P", "2160P", "2880P"},
                   false,
                   [] {
                       for (int i = 0; i < 6; ++i) {
                           // The tolerance absorbs rounding in a stored float: 2.995 still counts
                           // as 3.0.
                           if (std::fabs(record().resolution_scale - kScales[i]) <= 0.01f) return i;
                       }
                       // A scale that is not in the list, such as 2.5, shows as "WINDOW", but the
                       // field keeps its value until the row is set.
                       return 0;
                   },
                   [](int v) { record().resolution_scale = kScales[v]; },
                   kApplyDisplay};
    // msaa: 3 above 7, 2 above 3, 1 above 1; anisotropy: the first bound it is below.
    Row msaa = powerRow("anti-aliasing *", {"OFF", "2X MSAA", "4X MSAA", "8X MSAA"}, &S::msaa, {2, 4, 8});
    Row filtering = powerRow("texture filtering *", {"1X", "2X", "4X", "8X", "16X"}, &S::anisotropy, {2, 4, 8, 16});
    Row renderer{"renderer *",
                 {"AUTO", "D3D11", "D3D12", "VULKAN"},
                 false,
                 [] {
                     for (int i = 0; i < 4; ++i) {
                         if (record().backend == kBackends[i]) return i;
                     }
                     // An unknown backend name shows as "AUTO" and likewise stays in the record
                     // until a choice is made.
                     return 0;
                 },
                 [](int v) { record().backend = kBackends[v]; },
                 kApplyNextStart};
    Row volume{"volume",
               {"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", "100%"},
               false,
               [] {
                   const int32_t v = record().volume;
                   // Rounds to the nearest ten: 44 gives 4, 47 gives 5. The two cut-offs keep the
                   // index within 0 to 10, since 105 would give 11 and -15 would give -1, and they
                   // also keep v + 5 from overflowing.
                   if (v >= 105) return 10;
                   if (v < -14) return 0;
                   return int((v + 5) / 10);
               },
               [](int v) { record().volume = v * 10; },
               kApplyAudio};
    std::vector<Row> advanced = {onOff("skip intro movies", &S::skip_logos, 0)};
    const char* tessary = std::getenv("TESSARY");
    // Only the exact value "1" drops the update row. "dump textures" then moves up from row 2 to
    // row 1, so code must not count on a fixed row number for it.
    if (tessary == nullptr || std::strcmp(tessary, "1") != 0) {
        advanced.push_back(onOff("check for updates", &S::update_check, 0));
    }
    advanced.push_back(onOff("dump textures *", &S::dump_textures, kApplyNextStart));
    // The order matters: a page's position sets its screen id and row numbers, and the last page
    // receives the reset button.
    return {
        {"display",
         {onOff("fullscreen", &S::fullscreen, kApplyFullscreen), onOff("widescreen", &S::widescreen, kApplyDisplay),
          onOff("stretch menus", &S::stretch_menus, 0), hud},
         false},
        {"graphics", {resolution, msaa, filtering, onOff("texture packs *", &S::texture_packs, kApplyNextStart)}, true},
        {"performance", {onOff("vsync *", &S::vsync, kApplyNextStart), onOff("show fps", &S::show_fps, 0), renderer},
         true},
        {"audio", {volume, onOff("mute", &S::mute, kApplyAudio)}, false},
        {"input",
         {indexRow("button prompts", {"AUTO", "XBOX", "PLAYSTATION", "NINTENDO", "GAMECUBE", "KEYBOARD"},
                   &S::button_glyphs, 0)},
         false},
        {"advanced", std::move(advanced), true},
    };
}

}  // namespace

Row onOff(const char* label, bool settings::Settings::*member, unsigned flags) {
    // Choice 0 is "on", so the index is the inverse of the bool: true reads as 0, and setting 0
    // stores true.
    return {label, {"on", "off"}, true, [member] { return record().*member ? 0 : 1; },
            [member](int v) { record().*member = v == 0; }, flags};
}

const std::vector<Page>& pages() {
    // A function-local static is initialised once even if several threads make the first call
    // together; the later ones wait for build() to finish.
    static const std::vector<Page> table = build();
    return table;
}

}  // namespace recompmenu
