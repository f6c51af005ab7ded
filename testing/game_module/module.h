// The test game module's registration points. A scenario is one source file in this
// directory: it names the host functions it imports, registers its translated functions by
// guest address and registers its entry under a scenario name; nothing else changes.
//
// Guest address ranges, one per scenario file (the function table must not repeat one):
//   0x80003100-0x80003FFF  main (module.cpp)
//   0x80004000-0x80004FFF  traps and crashes (scenario_traps.cpp)
//   0x80010000-0x8001FFFF  threads and alarms
//   0x80020000-0x8002FFFF  DVD
//   0x80030000-0x8003FFFF  hardware (GX FIFO, VI, audio)
//   0x80050000-0x8005FFFF  pad reads (scenario_pad.cpp)
//   0x80060000-0x8006FFFF  the game's hooked functions (scenario_game.cpp)
//   0x800F8E24-0x80102CF0  the game's menu functions, at the game's own addresses (ditto)
//   0x80201AEC, 0x80203570 the game's frustum set-up and test (ditto)
//   0x80040000 and up      free otherwise
// scenario_game.cpp imports the game hooks, so it goes into gridfall_game_hooks.so only.
//
// A scenario file, written the way translated code looks:
//   GM_IMPORT(kOSResumeThread, "OSResumeThread");
//   void fn_80010000(guest::Ctx& ctx) {          // the scenario's entry
//       modrt::trace(0x80010000);
//       modrt::prologue(ctx, 32);
//       ctx.r[3] = thread;                          // arguments from r3 on
//       modrt::callHost(ctx, kOSResumeThread);      // result in r3
//       modrt::checkPoint(ctx);                     // where the game would poll
//       modrt::epilogue(ctx);
//   }
//   GM_SCENARIO("threads", 0x80010000, fn_80010000);
// GRIDFALL_TEST_SCENARIO=threads runs it from main; the host reads results from guest memory.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/module_rt.h"

namespace gm {

// The import slot of a host function by name (the same name gives the same slot).
uint32_t importSlot(const char* name);
// Adds a translated function to the module's function table.
bool addFunction(uint32_t address, guest::GuestFunction function);
// Adds a translated function and names it as a scenario entry; main calls it by address
// when GRIDFALL_TEST_SCENARIO lists the name.
bool addScenario(const char* name, uint32_t address, guest::GuestFunction function);

// Appends a word to a note list in guest memory (a count word, then the words).
inline void note(uint32_t list, uint32_t value) {
    uint32_t n = modrt::lwz(list);
    modrt::stw(list + 4 + 4 * n, value);
    modrt::stw(list, n + 1);
}

// Calls an imported host function with its arguments in r3 onward (r3-r10 not given are 0);
// returns r3.
inline uint32_t callHost(guest::Ctx& ctx, uint32_t slot, std::initializer_list<uint32_t> args) {
    uint32_t reg = 3;
    for (uint32_t a : args) ctx.r[reg++] = a;
    while (reg <= 10) ctx.r[reg++] = 0;
    modrt::callHost(ctx, slot);
    return ctx.r[3];
}

}  // namespace gm

#define GM_CONCAT_(a, b) a##b
#define GM_CONCAT(a, b) GM_CONCAT_(a, b)
// GM_IMPORT(kOSCreateThread, "OSCreateThread"); ... modrt::callHost(ctx, kOSCreateThread);
#define GM_IMPORT(var, name) static const uint32_t var = gm::importSlot(name)
#define GM_FUNCTION(address, fn) \
    [[maybe_unused]] static const bool GM_CONCAT(gmFunction_, __LINE__) = gm::addFunction(address, fn)
#define GM_SCENARIO(name, address, fn) \
    [[maybe_unused]] static const bool GM_CONCAT(gmScenario_, __LINE__) = gm::addScenario(name, address, fn)
