// The application's boot callbacks and its game thread. Stand-ins for a headless start:
// no dialogs, errors go to standard error, and a module build runs only when
// GRIDFALL_AUTO_BUILD is set (a question without a display is answered "no").
#pragma once

#include <string>

#include "runtime/boot.h"

namespace app {

std::string pickDiscImage();
void showMessage(const std::string& text);
bool buildModuleFirstStart(const std::string& exePath, const std::string& modulePath);
void rememberDisc(const std::string& path);

// The record of a normal start, with the callbacks above.
LaunchHooks normalLaunchHooks(const std::string& dataDir);

// Runs the main guest thread from boot::entryPoint; returns when it returns.
void gameThreadMain();

}  // namespace app
