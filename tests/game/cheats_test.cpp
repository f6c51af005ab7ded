// The cheat flag sets in guest memory through the match set-up hook and the live changes,
// and the match-state probe they depend on.
#include <gtest/gtest.h>

#include <cstring>

#include "app/settings.h"
#include "game/cheats.h"
#include "game/gamestate.h"
#include "hle/hostpad.h"
#include "runtime/ctx.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"
#include "tests/runtime/disc_dvd_support.h"

namespace {

// Four copies of the 64-bit flag set, 8 bytes apart. Each keeps its low word first and its high
// word at +4.
constexpr uint32_t kFlagSets[] = {0x802860A4, 0x802860AC, 0x802860B4, 0x802860BC};
// The game keeps a pointer to its mode object here; the tests place a fake object at kModeObject
// and write its state word at +12.
constexpr uint32_t kModePointer = 0x80283898, kModeObject = 0x80400000, kMatchFlag = 0x802DCA08;

// Guest memory has to exist before the first guest::write32, so it is allocated ahead of all
// tests.
class GuestMemory : public ::testing::Environment {
public:
    void SetUp() override { guest::allocateMemory(); }
};
// Registered during static initialisation; GoogleTest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuestMemory);

// Put together from two 32-bit reads, because the low word comes first: bit 40 is bit 8 of the
// word at +4.
uint64_t flags(int set) {
    const uint32_t at = kFlagSets[set];
    return uint64_t(guest::read32(at + 4)) << 32 | guest::read32(at);
}

void setAllFlags(uint64_t value) {
    for (uint32_t at : kFlagSets) {
        guest::write32(at, uint32_t(value));
        guest::write32(at + 4, uint32_t(value >> 32));
    }
}

// The state goes to kModeObject whatever `pointer` says. A null or foreign pointer therefore meets
// a state that looks valid, and the probe must reject it by the pointer alone.
void setMode(uint32_t pointer, uint32_t state, uint32_t matchFlag) {
    guest::write32(kModePointer, pointer);
    guest::write32(kModeObject + 12, state);
    guest::write32(kMatchFlag, matchFlag);
}

// The shift is done in 64 bits, so bits above 31 such as 48 work.
uint64_t bits(std::initializer_list<int> list) {
    uint64_t m = 0;
    for (int b : list) m |= uint64_t(1) << b;
    return m;
}

// The hook tells its callers apart by the return address in lr. The 7 in r0 is a marker that must
// survive the call.
void runMatchSetup(uint32_t lr) {
    HostFunction hook = lookupHostFunction("MatchCheats");
    ASSERT_NE(hook, nullptr);
    guest::Ctx ctx{};
    ctx.lr = lr;
    ctx.r[0] = 7;
    hook(ctx);
    EXPECT_EQ(ctx.r[0], 7u);  // the game's set-up still runs
}

TEST(Cheats, TableNamesTwentySixBitsWithTheBallPair) {
    const auto& t = cheats::table();
    ASSERT_EQ(t.size(), 26u);
    uint64_t seen = 0;
    for (const cheats::Cheat& c : t) {
        EXPECT_EQ(seen & bits({c.bit}), 0u) << c.name;
        seen |= bits({c.bit});
        // 255 stands for no partner; bits 6 and 7 are the two that have one.
        EXPECT_EQ(c.partner == 255, c.bit != 6 && c.bit != 7) << c.name;
    }
    EXPECT_STREQ(t[0].name, "Infinite turbo");
    EXPECT_STREQ(t.back().name, "No replays");
}

// Bits outside the mask keep their state, and a cheat with a partner clears that partner. Bit 6
// replaces bit 7, and with both in the mask each clears the other, so neither is left.
TEST(Cheats, PlayersMatchSetUpWritesTheMask) {
    const uint64_t before = bits({7, 40, 1});
    struct Case {
        const char* name;
        uint64_t mask;
        uint64_t expected;
    } cases[] = {
        {"empty mask", 0, before},
        {"chrome ball", bits({6}), bits({6, 40, 1})},
        {"both balls", bits({6, 7}), bits({40, 1})},
        {"high and low words", bits({48, 15}), before | bits({48, 15})},
        {"next-match and live", bits({4, 9}), before | bits({4, 9})},
    };
    for (const Case& c : cases) {
        setAllFlags(before);
        settings::get().cheats = c.mask;
        runMatchSetup(0x80033E24);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(flags(s), c.expected) << c.name << " set " << s;
    }
    EXPECT_TRUE(hostpad::playersMatch());
    // Bit 48 is bit 16 of the high word, bit 15 bit 15 of the low word.
    setAllFlags(0);
    settings::get().cheats = bits({48, 15});
    runMatchSetup(0x80033E24);
    EXPECT_EQ(guest::read32(kFlagSets[2] + 4), 0x00010000u);
    EXPECT_EQ(guest::read32(kFlagSets[2]), 0x00008000u);
}

TEST(Cheats, AttractDemoLogsAndWritesNothing) {
    testsupport::LogCapture log;
    setAllFlags(bits({3}));
    settings::get().cheats = bits({6, 15});
    // This return address lies one instruction after that of the players' match, so the hook has
    // to compare it exactly.
    runMatchSetup(0x80033E28);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(flags(s), bits({3}));
    EXPECT_TRUE(log.contains("match setup: attract demo"));
    runMatchSetup(0x80033E24);
    EXPECT_TRUE(log.contains("match setup: players' match"));
}

TEST(Cheats, LiveChangesOnlyInAMatchAndOnlyLiveCheats) {
    setAllFlags(bits({9}));
    setMode(kModeObject, 0x80000, 0);  // front end
    cheats::applyLive(0, bits({9}));
    EXPECT_EQ(flags(0), bits({9}));
    setMode(kModeObject, 0x100000, 0);  // in a match
    // The first mask is the wanted one and the second the one before: bit 10 is new and gets set,
    // while bit 4 is held back. In the next call bit 9 is in the second mask alone, so it is
    // cleared.
    cheats::applyLive(bits({4, 10}), 0);
    EXPECT_EQ(flags(1), bits({9, 10}));  // big head waits for the next match
    cheats::applyLive(bits({10}), bits({9, 4, 10}));
    for (int s = 0; s < 4; ++s) EXPECT_EQ(flags(s), bits({10}));
    // Clears the pointer so that later tests do not find a match running.
    setMode(0, 0, 0);
}

// State 0x200000 counts as a match only with the match flag set, 0x400000 counts without it, and
// of the states listed only 0x200000 is in play.
TEST(GameState, ProbeOfTheModeObject) {
    struct Case {
        uint32_t pointer, state, matchFlag;
        bool inMatch, inPlay;
    } cases[] = {
        {0, 0x100000, 1, false, false},
        {kModeObject, 0x80000, 1, false, false},
        {kModeObject, 0x200000, 0, false, true},
        {kModeObject, 0x200000, 1, true, true},
        {kModeObject, 0x400000, 0, true, false},
        {0xCC000000, 0x200000, 1, false, false},  // not main memory
    };
    for (const Case& c : cases) {
        setMode(c.pointer, c.state, c.matchFlag);
        EXPECT_EQ(gamestate::inMatch(), c.inMatch) << std::hex << c.pointer << " " << c.state;
        EXPECT_EQ(gamestate::inPlay(), c.inPlay) << std::hex << c.pointer << " " << c.state;
    }
    setMode(0, 0, 0);
}

}  // namespace
