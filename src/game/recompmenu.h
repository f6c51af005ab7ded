// The in-game options pages as the frame loop sees them: live-apply work the pages left
// pending (1 display, 2 full screen, 4 audio).
#pragma once

#include <atomic>
#include <cstdint>

namespace recompmenu {

extern std::atomic<uint32_t> pendingApplyFlags;
// Exchanges the pending flags with 0; the old value.
uint32_t takeApplyFlags();

}  // namespace recompmenu
