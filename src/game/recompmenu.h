// The host's options inside the game's menus, as the rest of the host sees them: live-apply
// work the pages left pending (1 display, 2 full screen, 4 audio), the menu-file patchers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "game/wiff.h"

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
