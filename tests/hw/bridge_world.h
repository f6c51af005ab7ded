#pragma once
// What a GX bridge test starts from: zeroed guest memory, a fresh stand-in runtime, and the
// bridge's readers at their defaults (no wide screen, no HUD mode, no menu stretch, a 16:9
// render aspect).
#include <cstring>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"

inline void resetBridgeWorld() {
    guest::allocateMemory();
    std::memset(guest::mainMemory, 0, guest::kMainMemorySize);
    fake::reset();
    settings::get().widescreen = false;
    settings::get().hud = 0;
    settings::get().stretch_menus = false;
    renderAspect.store(16.0f / 9.0f);
}
