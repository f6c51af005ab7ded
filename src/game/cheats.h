// The game's own cheats as switches: the table of cheat bits, the flag words they go into
// and the two ways they get there (a players' match set-up, live changes during a match).
#pragma once

#include <cstdint>
#include <vector>

namespace cheats {

struct Cheat {
    int32_t bit;  // bit number in the game's 64-bit cheat flag sets
    const char* name;
    const char* description;
    int32_t kind;     // 1 applied at once during a match, 0 at the next match set-up
    int32_t partner;  // the bit of a cheat that excludes this one, 255 none
};

inline constexpr int32_t kLive = 1;
inline constexpr int32_t kNoPartner = 255;

const std::vector<Cheat>& table();

// Every flag set becomes (value | set) & ~clear.
void writeFlags(uint64_t set, uint64_t clear);
// During a match only: the live cheats of newMask set, live ones dropped since oldMask cleared.
void applyLive(uint64_t newMask, uint64_t oldMask);

}  // namespace cheats
