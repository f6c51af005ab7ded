// The host's options inside the game's menus: live-apply work the pages left pending
// (1 display, 2 full screen, 4 audio), the menu-file patchers and the menu hooks' state.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "game/options.h"
#include "game/wiff.h"
#include "runtime/ctx.h"

namespace recompmenu {

extern std::atomic<uint32_t> pendingApplyFlags;
// Exchanges the pending flags with 0; the old value.
uint32_t takeApplyFlags();

// Set once the pause menu's file really got the options entry.
extern std::atomic<bool> pauseHooksActive;

// Control id of a row on an options screen.
inline uint32_t widgetId(uint32_t page, uint32_t row) { return page * 4 + row + 64; }
// Number of rows of the options pause page.
inline constexpr uint32_t kPauseRowCount = 8;

// State of the menu hooks, kept on guest threads (one runs at a time).
// The r5 of the last options-screen message 5006.
extern uint32_t optionsLayoutId;
// Guest address of the options pause page's descriptor; 0 until the pause menu sets up.
extern uint32_t pausePageDescriptor;
// The highlighted row of the options pause page.
extern uint64_t pauseSelection;

// The (page, row) pairs of the options pause page, in order.
struct PauseRowRef {
    uint32_t page;
    uint32_t row;
};
const std::vector<PauseRowRef>& pauseRows();
const Row& pauseRow(uint32_t i);

// A string table in guest memory (n pointers, a 0 word, the n strings after them), built on
// first use and kept; 0 when the reserved guest memory is exhausted (tried again next time).
uint32_t valueTexts(uint32_t page, uint32_t row);   // the row's choices
uint32_t pauseValueTexts(uint32_t i);               // "LABEL: CHOICE" upper-cased, per choice

// The control's choice word (widget + 48), when the game has the control on that screen.
uint32_t widgetChoice(guest::Ctx& ctx, uint32_t screen, uint32_t id, bool& found);
// The port byte of the game's controlling player is the low byte of `port`.
bool isControllingPort(uint32_t port);
// Moves the highlight colour from oldId (0: none) to newId and the four bars to newId's y.
void setPauseHighlight(guest::Ctx& ctx, uint32_t screen, uint32_t oldId, uint32_t newId);

// The menu-file patchers: the patched file, or nothing when the layout is not the expected one.
std::vector<uint8_t> patchInGameShell(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> patchOptions(const std::vector<uint8_t>& bytes);
// One "WOMS" + "WOM " pair per options page.
std::vector<wiff::Chunk> buildOptionPages();
// The patchers as the disc overlay runs them: nothing with GRIDFALL_NO_RECOMP_MENU set, a
// warning when the layout is not recognised.
std::vector<uint8_t> inGameShellPatch(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> optionsPatch(const std::vector<uint8_t>& bytes);

}  // namespace recompmenu
