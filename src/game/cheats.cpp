/*
 * Writes the chosen cheats into the game's 64-bit flag sets in guest memory. Both ways in read the
 * rows of table(), gather a set mask and a clear mask, and hand them to writeFlags. MatchCheats
 * does so at a players' match set-up from the saved settings, with live and set-up cheats alike;
 * applyLive does so during a match and touches live cheats only.
 */
#include "game/cheats.h"

#include "app/settings.h"
#include "game/gamestate.h"
#include "hle/hostpad.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace cheats {
namespace {

// The four flag sets, each a low then a high big-endian word.
constexpr uint32_t kFlagSets[] = {0x802860A4, 0x802860AC, 0x802860B4, 0x802860BC};
// Return address of the players' match set-up; any other caller is the attract demo.
constexpr uint32_t kPlayersMatchLr = 0x80033E24;

// The shift needs a bit from 0 to 63, so a partner of kNoPartner (255) must be filtered out before
// the call.
uint64_t bitOf(int32_t bit) { return uint64_t(1) << bit; }

void MatchCheats(guest::Ctx& ctx) {
    // The set-up function is shared, and the link register tells who called it. A demo returns
    // here with the flags untouched and no match start reported.
    const bool players = ctx.lr == kPlayersMatchLr;
    diag::log(diag::kInfo, "match setup: %s", players ? "players' match" : "attract demo");
    if (!players) return;
    hostpad::notifyMatchStart();
    const uint64_t mask = settings::get().cheats;
    uint64_t set = 0, clear = 0;
    for (const Cheat& c : table()) {
        if ((mask & bitOf(c.bit)) == 0) continue;
        set |= bitOf(c.bit);
        // Choosing bit 6 sets it and clears bit 7, so a flag left on by the excluded cheat does
        // not stay beside it.
        if (c.partner != kNoPartner) clear |= bitOf(c.partner);
    }
    if (set != 0) writeFlags(set, clear);
}

REGISTER_HOST_FUNCTION("MatchCheats", MatchCheats);

}  // namespace

const std::vector<Cheat>& table() {
    // Built once on first use, so references to the rows stay valid. An exclusion works in both
    // directions only if both rows name each other, as bits 6 and 7 do.
    static const std::vector<Cheat> rows = {
        {15, "Infinite turbo", "Turbo never runs out (human players)", 1, 255},
        {9, "Fast passes", "Passes fly faster", 1, 255},
        {10, "Fast running", "Players run faster", 1, 255},
        {4, "Big head", "Big head for the ball carrier", 0, 255},
        {14, "Huge head", "Huge head for the ball carrier", 0, 255},
        {36, "Team big heads", "Every player gets a big head", 0, 255},
        {33, "Super gridfalling", "Defenders gridfall harder", 1, 255},
        {28, "Power-up offense", "Stronger offensive players", 1, 255},
        {26, "Power-up defense", "Stronger defensive players", 1, 255},
        {25, "Power-up linemen", "Stronger linemen", 1, 255},
        {35, "Super field goals", "Kicks go much farther", 1, 255},
        {21, "No punting", "Punts are not allowed", 1, 255},
        {20, "No interceptions", "Passes can't be picked off", 1, 255},
        {17, "No first downs", "No first down markers", 1, 255},
        {22, "No random fumbles", "Only big hits cause fumbles", 1, 255},
        {16, "No CPU assistance", "The CPU doesn't help the trailing team", 1, 255},
        {34, "Smart CPU teammates", "Better AI teammates", 1, 255},
        {19, "No receiver highlight", "Hides the target receiver marker", 1, 255},
        {13, "Hide audible names", "Audible names are not shown", 1, 255},
        {8, "Extra offense plays", "More plays in the playbook", 0, 255},
        {12, "Ground fog", "Fog on the field", 0, 255},
        {6, "Chrome ball", "A shiny chrome football", 0, 7},
        {7, "Classic ball", "The classic Gridfall ball", 0, 6},
        {48, "Butter fingaz", "More fumbles", 1, 255},
        {18, "Varnel mode", "Developer's joke mode", 0, 255},
        {51, "No replays", "Skips instant replays", 1, 255},
    };
    return rows;
}

void writeFlags(uint64_t set, uint64_t clear) {
    for (uint32_t at : kFlagSets) {
        // The low word comes first in memory, so bit 33 ends up as bit 1 of the word at `at + 4`.
        uint64_t value = uint64_t(guest::read32(at + 4)) << 32 | guest::read32(at);
        // Clearing comes last, so a bit present in both masks ends up off.
        value = (value | set) & ~clear;
        guest::write32(at, uint32_t(value));
        guest::write32(at + 4, uint32_t(value >> 32));
    }
}

void applyLive(uint64_t newMask, uint64_t oldMask) {
    if (!gamestate::inMatch()) return;
    uint64_t set = 0, clear = 0;
    for (const Cheat& c : table()) {
        if (c.kind != kLive) continue;
        if (newMask & bitOf(c.bit)) {
            // With 9 in the new mask and 9 and 10 in the old one, bit 9 is set and bit 10 cleared.
            // A live bit in neither mask is left as the game has it. Partners are not looked at,
            // as no live row has one.
            set |= bitOf(c.bit);
        } else if (oldMask & bitOf(c.bit)) {
            clear |= bitOf(c.bit);
        }
    }
    writeFlags(set, clear);
}

}  // namespace cheats
