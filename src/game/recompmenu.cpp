#include "game/recompmenu.h"

namespace recompmenu {

std::atomic<uint32_t> pendingApplyFlags{0};

uint32_t takeApplyFlags() { return pendingApplyFlags.exchange(0); }

}  // namespace recompmenu
