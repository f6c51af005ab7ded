/*
 * Two host functions hook the game's frustum code. The setup hook runs the game's own setup twice:
 * at the original aspect, to record the planes in savedPlanes, then with the aspect scaled by
 * factor(). For two return addresses, the test hook puts the recorded planes back for the length
 * of one test. Both enter the game through callOriginal, whose flag makes the re-entered hook
 * return at once.
 */
#include "game/widecull.h"

#include <bit>
#include <cstdlib>
#include <unordered_map>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "game/gamestate.h"
#include "hw/gx_bridge.h"
#include "runtime/cpu.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"

namespace widecull {
namespace {

constexpr uint32_t kFrustumSetup = 0x80201AEC;
constexpr uint32_t kFrustumTest = 0x80203570;
constexpr uint32_t kLogicCallers[] = {0x8006A724, 0x8002FA54};
constexpr uint32_t kAspectField = 104;
constexpr uint32_t kPlaneField = 152;

// The 4:3 planes of each widened frustum, by guest address.
std::unordered_map<uint32_t, Planes> savedPlanes;
bool inSetup = false;
bool inTest = false;

struct Switches {
    bool off = std::getenv("GRIDFALL_NO_WIDECULL") != nullptr;
    bool alternate = std::getenv("GRIDFALL_WIDECULL_AB") != nullptr;
};

const Switches& switches() {
    static const Switches s;
    return s;
}

float readFloat(uint32_t address) { return std::bit_cast<float>(guest::read32(address)); }

void writeFloat(uint32_t address, float f) { guest::write32(address, std::bit_cast<uint32_t>(f)); }

void WideCullFrustum(guest::Ctx& ctx) {
    if (inSetup) return;
    const Switches& s = switches();
    const uint32_t frustum = ctx.r[3];
    const float c = factor();
    // With the alternate switch set, even frames are widened and odd ones are not.
    const bool widen = !s.off && (!s.alternate || gxbridge::frameCounter.load() % 2 == 0) && c > 1.0f;
    if (!widen) {
        // A leftover entry would make the test hook lay old planes over a frustum now built
        // unwidened.
        savedPlanes.erase(frustum);
        return;
    }
    callOriginal(ctx, kFrustumSetup, inSetup);
    savedPlanes[frustum] = readPlanes(frustum);
    const float d = readFloat(frustum + kAspectField);
    writeFloat(frustum + kAspectField, c * d);
    // r3 is a volatile register, so the first setup may have overwritten the frustum address.
    ctx.r[3] = frustum;
    callOriginal(ctx, kFrustumSetup, inSetup);
    // Without this the next setup would scale an already scaled aspect.
    writeFloat(frustum + kAspectField, d);
    ctx.r[0] = 1;
}

void FrustumTestForLogic(guest::Ctx& ctx) {
    // The link register holds the return address, which tells the callers apart.
    if (inTest || (ctx.lr != kLogicCallers[0] && ctx.lr != kLogicCallers[1])) return;
    const uint32_t frustum = ctx.r[3];
    auto saved = savedPlanes.find(frustum);
    if (saved == savedPlanes.end()) return;
    const Planes current = readPlanes(frustum);
    writePlanes(frustum, saved->second);
    callOriginal(ctx, kFrustumTest, inTest);
    writePlanes(frustum, current);
    ctx.r[0] = 1;
}

[[maybe_unused]] const bool registered = [] {
    registerHostFunction("WideCullFrustum", WideCullFrustum);
    registerHostFunction("FrustumTestForLogic", FrustumTestForLogic);
    return true;
}();

}  // namespace

float factor() {
    const settings::Settings& s = settings::get();
    // A 16:9 window gives 1.778 * 0.75 = 1.333.
    if (s.widescreen && (!s.stretch_menus || gamestate::inMatch())) return renderAspect.load() * 0.75f;
    return 1.0f;
}

void callOriginal(guest::Ctx& ctx, uint32_t address, bool& flag) {
    const uint32_t ee = ctx.msr & guest::kMsrEE;
    ctx.msr &= ~guest::kMsrEE;
    flag = true;
    guest::callIndirect(ctx, address);
    flag = false;
    // Restores the EE bit alone; other MSR changes made by the call stay.
    ctx.msr = (ctx.msr & ~guest::kMsrEE) | ee;
}

Planes readPlanes(uint32_t frustum) {
    Planes p;
    for (uint32_t i = 0; i < p.size(); ++i) p[i] = guest::read32(frustum + kPlaneField + 4 * i);
    return p;
}

void writePlanes(uint32_t frustum, const Planes& words) {
    for (uint32_t i = 0; i < words.size(); ++i) guest::write32(frustum + kPlaneField + 4 * i, words[i]);
}

}  // namespace widecull
