#include "game/overlay.h"

bool overlayRead(uint64_t, uint8_t*, uint32_t) { return false; }
