// The hooks that make the host's options screens live inside the game's menus: the options
// screens (value texts, current values, save, reset), the pause menu's added entry and the
// options pause page. They run on the guest thread that called the game's handler.
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "app/settings.h"
#include "game/options.h"
#include "game/recompmenu.h"
#include "hle/hostpad.h"
#include "runtime/guest_alloc.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace recompmenu {

// Layout id from the latest 5006 message. resetOptions checks it, so a reset works only after that
// message has named a matching layout.
uint32_t optionsLayoutId = 0;
// Guest address of the options page's descriptor, 0 until PauseMainMsg has made it. The address
// also serves as the page's identity in PauseAudioMsg.
uint32_t pausePageDescriptor = 0;
// Index into pauseRows(); the matching widget id is this plus 16.
uint64_t pauseSelection = 0;

namespace {

// The game's functions and data the hooks rely on.
constexpr uint32_t kSetControlChoice = 0x800FBA30;  // (screen, control, value)
constexpr uint32_t kFindControl = 0x800FB1F8;       // (screen, control) -> widget or 0
constexpr uint32_t kBindTextTable = 0x800FF188;     // (screen, table id, table)
constexpr uint32_t kWidget = 0x800FB298;            // (screen, widget id) -> widget
constexpr uint32_t kSetAttribute = 0x80102A3C;      // (widget, attribute, value)
constexpr uint32_t kPrepareItem = 0x80102CF0;       // (widget, 0x20, 1)
constexpr uint32_t kGetY = 0x80102AFC;              // (widget, 1) -> f1
constexpr uint32_t kSetY = 0x80102BD4;              // (widget, 1, f1)
constexpr uint32_t kPauseSwitch = 0x800F8E2C;       // (5001)
constexpr uint32_t kOpenPausePage = 0x800F8E24;     // (descriptor)
constexpr uint32_t kHighlightMoved = 0x800FE3D8;    // (6)
constexpr uint32_t kPauseEvent = 0x800FE424;        // (1 value changed, 8 page opened, 9 back)
constexpr uint32_t kSetUpPausePage = 0x800FF300;    // (descriptor, 4)
constexpr uint32_t kPauseMainScreen = 0x8027202C;
constexpr uint32_t kPauseSubPage = 0x80272170;      // 36 bytes
constexpr uint32_t kPauseMainSelection = 0x802DC670;
constexpr uint32_t kControllingPort = 0x802838C4;

constexpr uint32_t kDescriptorSize = 36;
constexpr uint32_t kColourNormal = 0x00FFFFFF;
constexpr uint32_t kColourHighlight = 0x00FFFF00;
constexpr uint32_t kResetLayout = 0x0105049F;

// GRIDFALL_MENU_LOG, read once by each hook that traces.
struct Trace {
    bool on = std::getenv("GRIDFALL_MENU_LOG") != nullptr;
};

// These codes are kept out of the pause traces only; the handlers still act on them.
bool quietCode(uint32_t code) { return code == 0 || code == 5011 || code == 5012 || code == 5013 || code == 5100; }

template <typename Fn>
void forEachRow(Fn fn) {
    // Visits pages in order and the rows within each page in order. resetOptions depends on two
    // passes giving the same sequence.
    const std::vector<Page>& table = pages();
    for (uint32_t p = 0; p < table.size(); ++p) {
        for (uint32_t r = 0; r < table[p].rows.size(); ++r) fn(p, r, table[p].rows[r]);
    }
}

int lockedGet(const Row& row) {
    // The lock covers just the read. The hooks here make their guest calls without holding it, so
    // guest code does not run under the settings lock.
    std::lock_guard lock(settings::recordMutex());
    return row.get();
}

// n pointers, a 0 word, then the strings back to back; 0 when no room was left.
uint32_t writeTable(const std::vector<std::string>& strings) {
    // For "Off" and "On" this is three words plus 4 and 3 bytes, 19 in all, with the texts at
    // table + 12 and table + 16. The sum is 64-bit so that an oversized total is noticed and
    // treated like a lack of room.
    uint64_t size = 4 * (uint64_t(strings.size()) + 1);
    for (const std::string& s : strings) size += s.size() + 1;
    const uint32_t table = size <= UINT32_MAX ? reserveGuestMemory(uint32_t(size)) : 0;
    if (table == 0) return 0;
    uint32_t text = table + 4 * uint32_t(strings.size() + 1);
    for (size_t i = 0; i < strings.size(); ++i) {
        guest::write32(table + 4 * uint32_t(i), text);
        for (char c : strings[i]) guest::write8(text++, uint8_t(c));
        guest::write8(text++, 0);
    }
    guest::write32(table + 4 * uint32_t(strings.size()), 0);
    return table;
}

uint32_t cachedTable(std::map<uint32_t, uint32_t>& cache, uint32_t key, const std::vector<std::string>& strings) {
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    const uint32_t table = writeTable(strings);
    // A failure is not remembered, so a later call tries again. A stored table is never rebuilt,
    // so a key must always stand for the same strings.
    if (table != 0) cache.emplace(key, table);
    return table;
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

// ---- Options screens ----

void saveOptions(guest::Ctx& ctx, uint32_t screen) {
    struct Shown {
        const Row* row;
        uint32_t choice;
    };
    std::vector<Shown> shown;
    // The choices are collected before the lock is taken, because widgetChoice calls into the
    // guest. Rows without a control on this screen are skipped, as are choices outside the row's
    // range, so their settings keep their values.
    forEachRow([&](uint32_t p, uint32_t r, const Row& row) {
        bool found = false;
        const uint32_t c = widgetChoice(ctx, screen, widgetId(p, r), found);
        if (found && c < row.choices.size()) shown.push_back({&row, c});
    });
    uint32_t flags = 0;
    bool changed = false;
    std::lock_guard lock(settings::recordMutex());
    for (const Shown& s : shown) {
        // Unchanged rows are passed over, so their apply flags are not raised. If nothing changed,
        // nothing is saved.
        if (int(s.choice) == s.row->get()) continue;
        s.row->set(int(s.choice));
        flags |= s.row->applyFlags;
        changed = true;
    }
    if (!changed) return;
    settings::save();
    // Or-ed in so that flags still waiting from an earlier change are not lost.
    pendingApplyFlags.fetch_or(flags & 0xFF);
    diag::log(diag::kInfo, "recomp options: saved (apply flags %X)", flags);
}

void resetOptions(guest::Ctx& ctx, uint32_t screen) {
    // The mask ignores bits 12 to 15 of the id, so 0x0105249F matches as well as 0x0105049F. Other
    // layouts do not trigger a reset.
    if ((optionsLayoutId & 0xFFFF0FFF) != kResetLayout) return;
    std::vector<uint32_t> values;
    uint32_t flags = 0;
    {
        std::lock_guard lock(settings::recordMutex());
        settings::Settings& current = settings::get();
        settings::Settings defaults;
        // The disc choice, the cheats and the window size survive a reset. A new setting that
        // should survive too must be copied here, before `defaults` replaces the current record.
        defaults.disc = current.disc;
        defaults.disc_for = current.disc_for;
        defaults.cheats = current.cheats;
        defaults.window_width = current.window_width;
        defaults.window_height = current.window_height;
        current = defaults;
        forEachRow([&](uint32_t, uint32_t, const Row& row) {
            values.push_back(uint32_t(row.get()));
            flags |= row.applyFlags;
        });
    }
    size_t i = 0;
    // The controls are updated after the lock is released. The values are matched up by position
    // alone, which holds because both passes use forEachRow.
    forEachRow([&](uint32_t p, uint32_t r, const Row&) { guest::call(ctx, kSetControlChoice, {screen, widgetId(p, r), values[i++]}); });
    settings::save();
    pendingApplyFlags.fetch_or(flags & 0xFF);
    diag::log(diag::kInfo, "recomp options: reset to defaults");
}

void OptionsMsg(guest::Ctx& ctx) {
    static const Trace trace;
    // Copied first because the guest calls below run on the same context and may change its
    // registers.
    const uint32_t screen = ctx.r[3], code = ctx.r[4], r5 = ctx.r[5];
    if (trace.on) diag::log(diag::kInfo, "options msg %u (screen %08X, r5 %08X)", code, screen, r5);
    switch (code) {
    case 5006:
        optionsLayoutId = r5;
        break;
    case 5009:
        forEachRow([&](uint32_t p, uint32_t r, const Row& row) {
            // Toggle rows get no value texts bound.
            if (row.toggle) return;
            const uint32_t table = valueTexts(p, r);
            // The table id is built from page and row: page 2, row 1 gives 576 + 9 = 585, or
            // 0x01050249. Ids stay distinct only with at most four rows on a page.
            if (table != 0) guest::call(ctx, kBindTextTable, {screen, 0x01050000u | (576 + 4 * p + r), table});
        });
        break;
    case 5010:
        forEachRow([&](uint32_t p, uint32_t r, const Row& row) {
            guest::call(ctx, kSetControlChoice, {screen, widgetId(p, r), uint32_t(lockedGet(row))});
        });
        break;
    case 3:
    case 5014:
        saveOptions(ctx, screen);
        break;
    case 2:
        resetOptions(ctx, screen);
        break;
    default:
        break;
    }
}

// ---- Pause menu ----

void PauseMainMsg(guest::Ctx& ctx) {
    static const Trace trace;
    const uint32_t screen = ctx.r[3], code = ctx.r[4], r5 = ctx.r[5];
    // Returning without touching the registers leaves the message to the game; r0 and r3 are set
    // only once the hook has acted.
    if (!pauseHooksActive.load() || screen != kPauseMainScreen) return;
    if (trace.on && !quietCode(code)) {
        diag::log(diag::kInfo, "pause msg %u (r5 %08X, sel %u, port %u)", code, r5, guest::read32(kPauseMainSelection),
                  unsigned(guest::read8(kControllingPort)));
    }
    switch (code) {
    case 1:
    case 2:
    case 5: {
        if (!isControllingPort(r5)) return;
        const uint32_t s = guest::read32(kPauseMainSelection);
        if (code == 5) {
            // Selection 5 is the added entry. Confirming another entry, or having no page
            // descriptor, is not handled here.
            if (s != 5 || pausePageDescriptor == 0) return;
            guest::call(ctx, kPauseSwitch, {5001});
            guest::call(ctx, kOpenPausePage, {pausePageDescriptor});
            guest::call(ctx, kPauseEvent, {8});
        } else {
            uint32_t next = 0;
            // The added entry sits between 3 and 4, so moving down goes 3, 5, 4 and moving up goes
            // 4, 5, 3. Moves that do not touch it are left alone.
            if (code == 2 && s == 3) {
                next = 5;
            } else if (code == 2 && s == 5) {
                next = 4;
            } else if (code == 1 && s == 4) {
                next = 5;
            } else if (code == 1 && s == 5) {
                next = 3;
            } else {
                return;
            }
            guest::write32(kPauseMainSelection, next);
            // On this screen the widget id is the selection plus 1, so entry 5 is widget 6, the
            // one prepared on message 5010.
            setPauseHighlight(ctx, kPauseMainScreen, s + 1, next + 1);
            guest::call(ctx, kHighlightMoved, {6});
        }
        ctx.r[0] = 1;
        ctx.r[3] = 0;
        break;
    }
    case 5010: {
        const uint32_t item = guest::call(ctx, kWidget, {kPauseMainScreen, 6});
        guest::call(ctx, kPrepareItem, {item, 0x20, 1});
        guest::call(ctx, kSetAttribute, {item, 2, kColourNormal});
        break;
    }
    case 5009:
        hostpad::noteScreen("Pause");
        // The copy is made once and kept for later openings. Being at its own address, it lets
        // PauseAudioMsg tell the options page from the game's page it was copied from.
        if (pausePageDescriptor == 0) {
            const uint32_t copy = reserveGuestMemory(kDescriptorSize);
            if (copy != 0) {
                for (uint32_t i = 0; i < kDescriptorSize; ++i) guest::write8(copy + i, guest::read8(kPauseSubPage + i));
                pausePageDescriptor = copy;
            }
        }
        // Without a descriptor (no guest memory left) there is no page to set up.
        if (pausePageDescriptor != 0) guest::call(ctx, kSetUpPausePage, {pausePageDescriptor, 4});
        break;
    default:
        break;
    }
}

void changePauseRow(guest::Ctx& ctx, uint32_t page, uint32_t code) {
    const uint32_t sel = uint32_t(pauseSelection);
    const Row& row = pauseRow(sel);
    const int k = int(row.choices.size());
    int next = 0;
    {
        std::lock_guard lock(settings::recordMutex());
        const int v = row.get();
        // Code 3 steps back and the others forward, wrapping at the ends. Adding k - 1 avoids a
        // negative remainder: with three choices, 0 goes back to 2. The row must have at least one
        // choice.
        next = code == 3 ? (v + k - 1) % k : (v + 1) % k;
        row.set(next);
    }
    // Done after the lock is released, since it calls into the guest. Attribute 0 of the widget is
    // the index of the shown choice.
    guest::call(ctx, kSetAttribute, {guest::call(ctx, kWidget, {page, sel + 16}), 0, uint32_t(next)});
    settings::save();
    pendingApplyFlags.fetch_or(row.applyFlags & 0xFF);
    guest::call(ctx, kPauseEvent, {1});
    diag::log(diag::kInfo, "recomp options (pause): %s -> %s", row.label, row.choices[size_t(next)]);
}

void PauseAudioMsg(guest::Ctx& ctx) {
    static const Trace trace;
    const uint32_t page = ctx.r[3], code = ctx.r[4], r5 = ctx.r[5];
    // The page this one was copied from also arrives here and is left to the game.
    if (pausePageDescriptor == 0 || page != pausePageDescriptor) return;
    if (trace.on && !quietCode(code)) diag::log(diag::kInfo, "recomp pause page msg %u (r5 %08X)", code, r5);
    const uint32_t n = uint32_t(pauseRows().size());
    if (code == 5009) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t table = pauseValueTexts(i);
            if (table != 0) guest::call(ctx, kBindTextTable, {page, 256 + i, table});
        }
        // Reset before message 5010 uses it to place the highlight, so the page opens on its first
        // row.
        pauseSelection = 0;
    } else if (code == 5010) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t w = guest::call(ctx, kWidget, {page, 16 + i});
            guest::call(ctx, kSetAttribute, {w, 0, uint32_t(lockedGet(pauseRow(i)))});
            guest::call(ctx, kPrepareItem, {w, 0x20, 1});
            guest::call(ctx, kSetAttribute, {w, 2, kColourNormal});
        }
        // An old id of 0 means there is none to restore, as the loop has just given the rows their
        // normal colour.
        setPauseHighlight(ctx, page, 0, uint32_t(pauseSelection) + 16);
    } else if (code >= 1 && code <= 8 && isControllingPort(r5)) {
        const uint32_t sel = uint32_t(pauseSelection);
        if (code == 1 || code == 2) {
            // Wraps at both ends: with 8 rows, moving up from 0 gives 7.
            const uint32_t next = code == 1 ? (sel + n - 1) % n : (sel + 1) % n;
            setPauseHighlight(ctx, page, sel + 16, next + 16);
            pauseSelection = next;
            guest::call(ctx, kHighlightMoved, {6});
        } else if (code >= 3 && code <= 5) {
            changePauseRow(ctx, page, code);
        } else if (code == 8) {
            guest::call(ctx, kPauseSwitch, {5001});
            guest::call(ctx, kOpenPausePage, {kPauseMainScreen});
            guest::call(ctx, kPauseEvent, {9});
        }
    }
    // Reached for each message to this page, including input from another port that had no effect,
    // so none of them falls back to the game's handling.
    ctx.r[0] = 1;
    ctx.r[3] = 0;
}

// ---- Screen loads ----

void ScreenLoad(guest::Ctx& ctx) {
    // Only passes on the screen's name, at most 32 characters of it. The registers are left alone,
    // so the load itself is not altered.
    std::string name;
    for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t c = guest::read8(ctx.r[3] + i);
        if (c == 0) break;
        name += char(c);
    }
    hostpad::noteScreen(name);
}

// Separate caches, because both number their keys from 0 while the pause texts differ from the
// options texts.
std::map<uint32_t, uint32_t> rowTables;
std::map<uint32_t, uint32_t> pauseTables;

[[maybe_unused]] const bool registered = [] {
    registerHostFunction("ScreenLoad", ScreenLoad);
    registerHostFunction("OptionsMsg", OptionsMsg);
    registerHostFunction("PauseMainMsg", PauseMainMsg);
    registerHostFunction("PauseAudioMsg", PauseAudioMsg);
    return true;
}();

}  // namespace

const std::vector<PauseRowRef>& pauseRows() {
    // fullscreen, widescreen, in-game hud, resolution, show fps, volume, mute, button prompts
    static const std::vector<PauseRowRef> rows = {{0, 0}, {0, 1}, {0, 3}, {1, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}};
    return rows;
}

const Row& pauseRow(uint32_t i) {
    // There is no range check: `i` must be below pauseRows().size(), and the page and row pairs
    // must exist in pages(), so reordering the pages means updating that list.
    const PauseRowRef& ref = pauseRows()[i];
    return pages()[ref.page].rows[ref.row];
}

uint32_t valueTexts(uint32_t page, uint32_t row) {
    const Row& r = pages()[page].rows[row];
    // The key has room for four rows per page; a fifth would share the key of the next page's
    // first row and get its texts.
    return cachedTable(rowTables, page * 4 + row, std::vector<std::string>(r.choices.begin(), r.choices.end()));
}

uint32_t pauseValueTexts(uint32_t i) {
    const Row& r = pauseRow(i);
    std::vector<std::string> strings;
    // The pause page shows label and value as one text, so a row "Mute" with the choice "On"
    // becomes "MUTE: ON".
    for (const char* choice : r.choices) strings.push_back(upper(std::string(r.label) + ": " + choice));
    return cachedTable(pauseTables, i, strings);
}

uint32_t widgetChoice(guest::Ctx& ctx, uint32_t screen, uint32_t id, bool& found) {
    const uint32_t widget = guest::call(ctx, kFindControl, {screen, id});
    // `found` tells a missing control from one whose choice is 0, as both return 0. The current
    // choice is the word at +48 of the widget.
    found = widget != 0;
    return found ? guest::read32(widget + 48) : 0;
}

// The guest keeps the port as one byte, so only the low byte of the message value is compared.
bool isControllingPort(uint32_t port) { return uint8_t(port) == guest::read8(kControllingPort); }

void setPauseHighlight(guest::Ctx& ctx, uint32_t screen, uint32_t oldId, uint32_t newId) {
    // The old item is recoloured before the new one, so passing the same id twice still ends
    // highlighted. An old id of 0 skips this step.
    if (oldId != 0) guest::call(ctx, kSetAttribute, {guest::call(ctx, kWidget, {screen, oldId}), 2, kColourNormal});
    const uint32_t w = guest::call(ctx, kWidget, {screen, newId});
    guest::call(ctx, kSetAttribute, {w, 2, kColourHighlight});
    const float y = guest::callFloat(ctx, kGetY, {w, 1}, 0.0f);
    // The four widgets 112 to 115 follow the highlighted item at a fixed offset: an item at y 100
    // puts them at 73.
    for (uint32_t bar = 112; bar <= 115; ++bar) guest::callFloat(ctx, kSetY, {guest::call(ctx, kWidget, {screen, bar}), 1}, y - 27.0f);
}

}  // namespace recompmenu
