// The game's menu files rewritten for the host's options: a "recomp options" entry and one
// screen per options page in Options.wmp, an entry and a compact options page in the pause
// menu of InGameShell.wmp.
#include <cmath>
#include <cstdlib>
#include <string>

#include "game/options.h"
#include "game/overlay.h"
#include "game/recompmenu.h"
#include "runtime/log.h"

namespace recompmenu {
namespace {

using wiff::Widget;

constexpr uint32_t kTextBit = 0x80000000;
constexpr uint32_t kPauseScreen = 0;
constexpr uint32_t kPausePageScreen = 0x04000000;
constexpr uint32_t kOptionsScreen = 0x40000000;
constexpr uint32_t kFirstPageScreen = 261;

// Coordinates are kept as unsigned words, so a negative x or y has to pass through here before it
// is compared. Adding and subtracting can use the raw word, since it wraps.
int32_t s32(uint32_t v) { return int32_t(v); }
bool isText(const Widget& w) { return (w.kind & kTextBit) != 0; }
bool isGraphic(const Widget& w) { return w.kind == 8 || w.kind == 9 || w.kind == 14 || w.kind == 15; }
bool isBar(const Widget& w) { return w.kind >= 11 && w.kind <= 13 && (w.idFlags >> 18) == 28; }
uint32_t addFloat(uint32_t word, float delta) { return wiff::floatWord(wiff::asFloat(word) + delta); }

std::vector<Widget> widgets(const wiff::Chunk& wom) {
    std::vector<Widget> out;
    // The position in the list is also the widget's number in the WOM; the patches rely on that
    // when they write a changed widget back.
    for (uint32_t n = 0; n < wiff::widgetCount(wom.data); ++n) out.push_back(wiff::readWidget(wom.data, n));
    return out;
}

wiff::Chunk newWoms(uint32_t word0) {
    std::vector<uint8_t> header(8, 0);
    wiff::put32(header, 0, word0);
    return wiff::makeChunk("WOMS", std::move(header));
}

wiff::Chunk newWom(uint32_t id) {
    std::vector<uint8_t> data(4, 0);
    wiff::put32(data, 0, id);
    return wiff::makeChunk("WOM ", std::move(data));
}

// The x rule of the options pause page.
void shiftX(Widget& w) {
    // The page becomes 80 pixels wider, 40 on each side. Kind 8 scales in steps of 8 pixels (10 *
    // 8 = 80) and kind 15 in steps of 3 (26.67 * 3 = 80). A kind 15 with a scale of 2 or less is
    // not stretched and takes the last branch.
    if (w.kind == 8) {
        w.x -= 40;
        w.scaleX = addFloat(w.scaleX, 10.0f);
    } else if (w.kind == 15 && wiff::asFloat(w.scaleX) > 2.0f) {
        w.x -= 40;
        w.scaleX = addFloat(w.scaleX, 26.666666f);
    } else if (w.kind == 12 || w.kind == 13) {
        w.x -= 40;
        // Going from 226 to 306 is the same growth of 80, applied as a ratio.
        w.scaleX = wiff::floatWord(wiff::asFloat(w.scaleX) * 306.0f / 226.0f);
    } else {
        // The rest keeps its size and moves away from the centre: x 320 goes to 360, x 319 to 279.
        w.x = s32(w.x) >= 320 ? w.x + 40 : w.x - 40;
    }
}

Widget text(uint32_t ref, uint32_t x, uint32_t y, uint32_t param, uint32_t idFlags) {
    const uint32_t one = wiff::floatWord(1.0f);
    return {ref, x, y, 31, 0, param, idFlags, one, one};
}

}  // namespace

// Compares the layout with the expected one before changing anything and returns an empty vector
// on a mismatch, which callers take as "leave the file alone". After that it opens a gap for the
// new entry, then builds the options page from copies of the pause menu's own widgets.
std::vector<uint8_t> patchInGameShell(const std::vector<uint8_t>& bytes) {
    std::vector<wiff::Chunk> chunks;
    if (!wiff::read(bytes, chunks)) return {};
    const long a = wiff::findScreen(chunks, kPauseScreen);
    // If the page's screen is already there, the file has been patched before and is refused.
    if (a < 0 || wiff::findScreen(chunks, kPausePageScreen) >= 0) return {};
    wiff::Chunk& woms = chunks[size_t(a)];
    wiff::Chunk& wom = chunks[size_t(a) + 1];
    std::vector<Widget> list = widgets(wom);
    if (list.empty() || woms.data.size() < 8) return {};
    long item[6] = {-1, -1, -1, -1, -1, -1};
    long frameAt = -1, titleAt = -1;
    size_t graphicCount = 0, barCount = 0;
    std::vector<Widget> graphics, bars;
    for (size_t i = 0; i < list.size(); ++i) {
        const Widget& w = list[i];
        for (uint32_t k = 1; k <= 5; ++k) {
            // Menu item k carries k in the upper half of idFlags, so item 3 is 0x00030022. Slot 0
            // of the array stays unused, and of two matches the later one wins.
            if (isText(w) && w.idFlags == ((k << 16) | 0x0022)) item[k] = long(i);
        }
        if (w.kind == 8 && w.style == 24) frameAt = long(i);
        if (isText(w) && w.idFlags == 0x0642) titleAt = long(i);
        if (isGraphic(w)) {
            ++graphicCount;
            // These copies, like those of the bars, keep the positions from before the gap is
            // made; the page is laid out from them.
            graphics.push_back(w);
        }
        if (isBar(w)) {
            ++barCount;
            bars.push_back(w);
        }
    }
    for (uint32_t k = 1; k <= 5; ++k) {
        if (item[k] < 0) return {};
    }
    if (frameAt < 0 || titleAt < 0) return {};
    const Widget frame = list[size_t(frameAt)];
    const float frameHeight = wiff::asFloat(frame.scaleY) * 8.0f;
    if (!(std::fabs(frameHeight) < 1e6f)) return {};  // NaN or far off: not the frame
    const int32_t h = int32_t(std::lround(frameHeight));
    // The frame has to end at y 347 with item 5 at 302, because the fixed limits used below (327,
    // 347) hold for that layout only. The sum is 64-bit so that an odd y cannot overflow it.
    if (int64_t(s32(frame.y)) + h != 347 || list[size_t(item[5])].y != 302) return {};
    if (graphicCount != 10 || barCount != 4) return {};
    const Widget root = list[0];
    const Widget title = list[size_t(titleAt)];
    const int64_t frameY = s32(frame.y);

    // A 30-pixel gap for the new item.
    for (size_t i = 0; i < list.size(); ++i) {
        Widget& w = list[i];
        if (w.kind == 15) {
            if (s32(w.y) >= 347) w.y += 30;
            // 10 steps of 3 pixels are the 30 of the gap; for kind 8 below, 3.75 steps of 8 give
            // the same 30.
            if (wiff::asFloat(w.scaleY) > 2.0f) w.scaleY = addFloat(w.scaleY, 10.0f);
        } else if (w.kind == 9) {
            if (s32(w.y) > frameY + 100) w.y += 30;
        } else if (w.kind == 8) {
            w.scaleY = addFloat(w.scaleY, 3.75f);
        } else if (long(i) == item[5] || s32(w.y) >= 327) {
            // Item 5 goes from 302 to 332, which frees 302 for the new entry. Widgets above 327
            // stay where they are.
            w.y += 30;
        }
        // This must come before insertWidget, while list positions and widget numbers still agree.
        wiff::writeWidget(w, wom.data, uint32_t(i));
    }
    // Copying item 5 gives the entry the same look; the id continues the series with 6.
    Widget entry = list[size_t(item[5])];
    entry.kind = wiff::addString(woms, "recomp options");
    entry.y = 302;
    entry.idFlags = 0x00060022;
    wiff::insertWidget(wom, uint32_t(item[5]), entry);

    // The options pause page.
    const uint32_t n = kPauseRowCount;
    // e is how much taller the page's frame is than the original, and it may be negative. The new
    // height h + e is 30 * n + 101: with h = 247 and n = 6, e is 34 and the height 281.
    const int32_t e = int32_t(30 * n) - h + 101;
    wiff::Chunk pageWoms = newWoms(4);
    wiff::Chunk pageWom = newWom(kPausePageScreen);
    Widget pageRoot = root;
    // The root widget holds its screen id in the scaleX word, as the roots in buildOptionPages do.
    pageRoot.scaleX = kPausePageScreen;
    wiff::appendWidget(pageWom, pageRoot);
    for (Widget g : graphics) {
        if (g.kind == 15) {
            // A negative e wraps when cast, and the unsigned addition still gives the right y.
            if (s32(g.y) >= 347) g.y += uint32_t(e);
            if (wiff::asFloat(g.scaleY) > 2.0f) g.scaleY = addFloat(g.scaleY, float(e) / 3.0f);
        } else if (g.kind == 9) {
            if (s32(g.y) > frameY + 100) g.y += uint32_t(e);
        } else if (g.kind == 8) {
            g.scaleY = addFloat(g.scaleY, float(e) * 0.125f);
        }
        // The frame's top lands on y 60. This follows the tests above because they compare against
        // the original positions.
        g.y = g.y - frame.y + 60;
        shiftX(g);
        wiff::appendWidget(pageWom, g);
    }
    Widget pageTitle = title;
    pageTitle.kind = wiff::addString(pageWoms, "recomp options");
    pageTitle.y = 99;
    wiff::appendWidget(pageWom, pageTitle);
    for (uint32_t i = 0; i < n; ++i) {
        Widget row = entry;
        // A text's kind is its string reference, so the copied row needs a string added to this
        // page's own WOMS.
        row.kind = wiff::addString(pageWoms, "x");
        row.y = 139 + 30 * i;
        row.param = 256 + i;
        // Row ids start at 16, clear of the menu items' 1 to 6; row 0 is 0x00100022.
        row.idFlags = ((16 + i) << 16) | 0x0022;
        wiff::appendWidget(pageWom, row);
    }
    const uint32_t one = wiff::floatWord(1.0f);
    Widget back{3, 290, 30 * n + 146, 30, 0, 0, 0, one, one};
    wiff::appendWidget(pageWom, back);
    // The label reuses the button's widget, moved 17 right and 6 down; only the reference and the
    // position change.
    back.kind = wiff::addString(pageWoms, "back");
    back.x = 307;
    back.y = 30 * n + 152;
    wiff::appendWidget(pageWom, back);
    for (Widget bar : bars) {
        bar.y = 112;
        shiftX(bar);
        wiff::appendWidget(pageWom, bar);
    }
    // The pair goes directly behind the pause screen's own WOMS and WOM. Inserting invalidates the
    // references woms and wom, so all edits through them have to be finished here.
    chunks.insert(chunks.begin() + a + 2, {std::move(pageWoms), std::move(pageWom)});
    // Reached only when the layout was accepted, so a refused file never turns the flag on here.
    pauseHooksActive.store(true);
    return wiff::write(chunks);
}

// Respaces the five buttons of the options screen to make room for a sixth, then adds the page
// screens behind it. As in patchInGameShell, an empty result means that the layout did not match.
std::vector<uint8_t> patchOptions(const std::vector<uint8_t>& bytes) {
    std::vector<wiff::Chunk> chunks;
    if (!wiff::read(bytes, chunks)) return {};
    const long a = wiff::findScreen(chunks, kOptionsScreen);
    if (a < 0 || wiff::findScreen(chunks, kFirstPageScreen) >= 0) return {};
    wiff::Chunk& woms = chunks[size_t(a)];
    wiff::Chunk& wom = chunks[size_t(a) + 1];
    if (woms.data.size() < 8) return {};
    const std::vector<Widget> list = widgets(wom);
    std::vector<uint32_t> buttons, labels;
    for (uint32_t i = 0; i < list.size(); ++i) {
        if (list[i].kind == 3 && list[i].style == 15) buttons.push_back(i);
    }
    if (buttons.size() != 5 || list[buttons[4]].param != 256) return {};
    for (uint32_t b : buttons) {
        for (uint32_t i = 0; i < list.size(); ++i) {
            // A label is recognised by lying exactly 3 below its button. Searching button by
            // button puts the labels in button order, so that index i means the same pair in both
            // lists.
            if (isText(list[i]) && list[i].y == list[b].y + 3) labels.push_back(i);
        }
    }
    if (labels.size() != 5) return {};
    for (uint32_t i = 0; i < 5; ++i) {
        Widget button = list[buttons[i]];
        // The steps are 42 pixels: 118, 160, 202, 244, then 328 for the last, which leaves 286
        // open for the new button.
        button.y = i < 4 ? 118 + 42 * i : 328;
        wiff::writeWidget(button, wom.data, buttons[i]);
        Widget label = list[labels[i]];
        label.y = button.y + 3;
        wiff::writeWidget(label, wom.data, labels[i]);
    }
    Widget button = wiff::readWidget(wom.data, buttons[4]);
    button.y = 286;
    // The low 16 bits, 0x105, are 261, the same as kFirstPageScreen; the two have to change
    // together.
    button.param = 0x01000105;
    Widget label = wiff::readWidget(wom.data, labels[4]);
    label.kind = wiff::addString(woms, "recomp options");
    label.y = 289;
    // The label goes in before the button: with the label later in the list, buttons[4] is still
    // the right number for the second insert.
    wiff::insertWidget(wom, labels[4], label);
    wiff::insertWidget(wom, buttons[4], button);
    std::vector<wiff::Chunk> pagesChunks = buildOptionPages();
    chunks.insert(chunks.begin() + a + 2, pagesChunks.begin(), pagesChunks.end());
    return wiff::write(chunks);
}

// Returns a WOMS and its WOM for each page in turn, the order in which patchOptions splices them
// in. Screen ids step by 0x10000: page 2 is 0x00020105.
std::vector<wiff::Chunk> buildOptionPages() {
    std::vector<wiff::Chunk> out;
    const std::vector<Page>& all = pages();
    const uint32_t one = wiff::floatWord(1.0f);
    for (uint32_t i = 0; i < all.size(); ++i) {
        const Page& page = all[i];
        const bool last = i + 1 == all.size();
        const uint32_t screen = (i << 16) + kFirstPageScreen;
        wiff::Chunk woms = newWoms(screen);
        wiff::Chunk wom = newWom(screen);
        wiff::appendWidget(wom, {0, 0, 0, 0, 640, 448, 0, screen, 0});
        wiff::appendWidget(wom, text(wiff::addString(woms, page.title), 485, 92, 0, 0x0622));
        for (uint32_t r = 0; r < page.rows.size() && r < 4; ++r) {
            const Row& row = page.rows[r];
            // t numbers the rows across all pages, four to a page: page 2, row 1 is 9. The factor
            // 4 has to match the row limit of the loop, or two rows would share a number.
            const uint32_t y = 118 + 50 * r, t = 4 * i + r;
            wiff::appendWidget(wom, {row.toggle ? 35u : 50u, 485, y + 17, 14, 0, (row.toggle ? 0x4340u : 0x2240u) + t,
                                     widgetId(i, r) << 16, one, one});
            wiff::appendWidget(wom, text(wiff::addString(woms, row.label), 485, y, 0, 0x0202));
            if (row.toggle) {
                // The two choices stand 47 pixels left and right of the centre 485, choice 0 on
                // the left. A toggle row therefore needs two entries in choices.
                wiff::appendWidget(wom, text(wiff::addString(woms, row.choices[0]), 438, y + 22, 0, 0x0002));
                wiff::appendWidget(wom, text(wiff::addString(woms, row.choices[1]), 532, y + 22, 0, 0x0002));
            } else {
                wiff::appendWidget(wom, text(wiff::addString(woms, "x"), 485, y + 22, 576 + t, 0x0002));
            }
        }
        // The reset button sits at y 285, exactly where a fourth row's control would be (118 + 150
        // + 17), so the last page can hold three rows at most.
        if (last) {
            wiff::appendWidget(wom, {50, 485, 285, 14, 0, 0x0500049F, 0, one, one});
            wiff::appendWidget(wom, text(wiff::addString(woms, "reset to defaults"), 485, 290, 0, 0x0002));
        }
        if (page.showsRestartNote) {
            wiff::appendWidget(wom, text(wiff::addString(woms, "* applies at the next start"), 485, 322, 0, 0x0002));
        }
        // The low part is 1184 + i, directly above the reset button's 0x049F (1183), so the
        // numbers stay distinct. On the last of six pages the whole param is 0x030004A5.
        wiff::appendWidget(wom, {50, 485, 347, 14, 0, 0x02000000u | (last ? 0x01000000u : 0u) | (1184 + i), 0, one, one});
        wiff::appendWidget(wom, text(wiff::addString(woms, last ? "prev options" : "more options"), 485, 352, 0, 0x0002));
        out.push_back(std::move(woms));
        out.push_back(std::move(wom));
    }
    return out;
}

std::vector<uint8_t> inGameShellPatch(const std::vector<uint8_t>& bytes) {
    // Any value of the variable, even an empty one, turns the patch off, and does so without the
    // warning below.
    if (std::getenv("GRIDFALL_NO_RECOMP_MENU") != nullptr) return {};
    std::vector<uint8_t> out = patchInGameShell(bytes);
    if (out.empty()) diag::log(diag::kWarn, "recomp menu: InGameShell.wmp layout not recognised; pause entry not added");
    return out;
}

std::vector<uint8_t> optionsPatch(const std::vector<uint8_t>& bytes) {
    if (std::getenv("GRIDFALL_NO_RECOMP_MENU") != nullptr) return {};
    std::vector<uint8_t> out = patchOptions(bytes);
    if (out.empty()) diag::log(diag::kWarn, "recomp menu: Options.wmp layout not recognised; menu entry not added");
    return out;
}

namespace {

// The menu files' patches, the pause menu's first.
[[maybe_unused]] const bool registered = [] {
    // Runs during static initialisation. The overlay places patches in the order they are
    // registered here.
    overlayRegister("shell", "InGameShell.wmp", inGameShellPatch);
    overlayRegister("shell", "Options.wmp", optionsPatch);
    return true;
}();

}  // namespace
}  // namespace recompmenu
