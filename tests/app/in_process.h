// The program's start-up in this process, up to the frame loop: settings, boot of `disc`, the
// layer, the menu, GX, pads, the bridge, the retrace and the game thread.
#pragma once

#include <string>

#include "app/app.h"

namespace apptest {

inline bool startInProcess(const std::string& disc) {
    const app::StartupSteps& s = app::normalStartup();
    std::string a0 = "gridfall", a1 = "--disc", a2 = disc;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    s.loadSettings();
    if (!s.boot(3, argv)) return false;
    s.initLayer();
    s.initMenu();
    s.initGx();
    s.initPads();
    s.installBridge();
    s.startViRetrace();
    s.startGameThread();
    return true;
}

}  // namespace apptest
