// The application main: the start-up steps in their fixed order, the exit paths, the layer's
// configuration and log callback, the window fit and the game thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <SDL.h>

#include "app/hostmenu.h"
#include "app/settings.h"
#include "corvane/core/config.h"
#include "corvane/input/pad.h"
#include "runtime/boot.h"

namespace app {

// The start-up, one function per step, in order. appMain runs the normal table.
struct StartupSteps {
    void (*saveArguments)(int argc, char** argv);
    int (*prepare)(int argc, char** argv);  // -1: not a --prepare start
    void (*openLogs)();
    void (*finishPendingUpdate)();
    void (*checkShaderCacheStamp)();
    void (*loadSettings)();
    bool (*boot)(int argc, char** argv);
    void (*initLayer)();
    void (*stopOnNullBackend)();
    void (*fitWindow)();
    void (*applyDisplay)();
    void (*loadTexturePacks)();
    void (*initMenu)();
    void (*startUpdateCheck)();
    void (*attachVirtualPad)();
    void (*keepOnTop)();
    void (*initGx)();
    void (*initPads)();
    bool (*bench)();  // true when the benchmark ran (the start ends with 0)
    void (*installBridge)();
    void (*configureShots)();
    void (*openAudio)();
    void (*startViRetrace)();
    void (*startGameThread)();
    void (*frameLoop)();
    void (*exit)();
};
const StartupSteps& normalStartup();
int runStartup(int argc, char** argv, const StartupSteps& steps);
int appMain(int argc, char** argv);

// "d3d12" Direct3D 12, "vulkan" Vulkan, anything else Direct3D 11 (exact, case-sensitive).
corvane::Backend backendFromName(std::string_view name);
// The layer's record from the settings and the environment; the folders (null: the layer
// chooses) must outlive the call to corvane::initialize.
corvane::InitConfig makeInitConfig(const settings::Settings& s, const char* configFolder, const char* cacheFolder);
// The layer's log lines into the host log; a fatal line ends the process.
void corvaneLog(corvane::LogLevel level, const char* module, const char* message, uint32_t length);

// The window size for the usable display area: 85 % of its height at 16:9 or 4:3, at most
// 90 % of its width.
struct Size {
    int w;
    int h;
};
Size fitSize(int usableWidth, int usableHeight, bool widescreen);
void fitWindow(SDL_Window* window, bool widescreen);
void applyDisplay();
void setVolume(float gain);
void requestQuit();
bool quitRequested();

// Port 0's built-in keyboard map.
extern const corvane::pad::KeyboardBindings kDefaultKeyboard;
void setDefaultKeyboardBindings();

hostmenu::Callbacks menuCallbacks();
// Starts the program again with the saved arguments.
bool restartProgram();

void startGameThread();
// Runs the main guest thread from boot's entry point; returns when it returns.
void gameThreadMain();

}  // namespace app
