/*
 * Holds the shared flags; taking them clears them in one atomic step.
 */
#include "game/recompmenu.h"

namespace recompmenu {

std::atomic<uint32_t> pendingApplyFlags{0};
std::atomic<bool> pauseHooksActive{false};

uint32_t takeApplyFlags() { return pendingApplyFlags.exchange(0); }

}  // namespace recompmenu
