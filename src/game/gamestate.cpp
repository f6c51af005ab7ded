#include "game/gamestate.h"

#include <cstdint>

#include "runtime/memory.h"

namespace gamestate {
namespace {

constexpr uint32_t kModeObject = 0x80283898;
constexpr uint32_t kMatchFlag = 0x802DCA08;
constexpr uint32_t kStateFrontEnd = 0x80000;
constexpr uint32_t kStatePlay = 0x200000;

// Reads main memory only: a pointer outside it (such as the register window) counts as null.
bool readMode(uint32_t& state) {
    if (guest::mainMemory == nullptr) return false;
    uint32_t object = guest::read32(kModeObject);
    if (object == 0 || object >= guest::kMmioBase) return false;
    state = guest::read32(object + 12);
    return true;
}

}  // namespace

bool inMatch() {
    uint32_t state = 0;
    if (!readMode(state) || state == kStateFrontEnd) return false;
    if (state == kStatePlay) return guest::read32(kMatchFlag) != 0;
    return true;
}

bool inPlay() {
    uint32_t state = 0;
    return readMode(state) && state == kStatePlay;
}

}  // namespace gamestate
