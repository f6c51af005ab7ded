// The callbacks the application hands to boot and to the overlay menu: the disc picker, the
// remembered disc, messages, the first-start module build, the menu's disc check, full screen
// and the restart.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "runtime/boot.h"

namespace app {

// zenity (else kdialog) when a display exists; "" when cancelled or without either.
std::string pickDiscImage();
// Stores the absolute path as the disc for this program folder (not with GRIDFALL_DISC).
void rememberDisc(const std::string& path);
// Logs the text at error level, then shows it in a box when a display exists.
void showMessage(const std::string& text);
// Yes/No box; "no" without a display or when the box cannot be shown.
bool askYesNo(const char* caption, const std::string& text);
bool buildModuleFirstStart(const std::string& dolPath, const std::string& modulePath);
bool checkNewDisc(std::string& error);
void setFullscreen(bool on);
void restartGame();

// A display to show windows on: DISPLAY or WAYLAND_DISPLAY set and not empty.
bool haveDisplay();

// Runs a program (searched on PATH when it has no '/') with the argument vector, no shell;
// `workDir` "" keeps the current folder; `out` (when given) receives its standard output.
// The exit code, 1 when it did not exit normally, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& args, const std::string& workDir, std::string* out);

// The record of a normal start, with the callbacks above.
LaunchHooks normalLaunchHooks(const std::string& dataDir);

}  // namespace app
