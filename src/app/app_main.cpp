/*
 * Drives the program from its arguments to its exit through a table of function pointers:
 * runStartup fixes the order of the calls and kNormal supplies the functions. Early steps can end
 * the start with an exit code, namely the prepare step, a failed boot or a finished benchmark.
 * Settings are loaded before boot, and the layer comes up after it, so the window, display, menu
 * and pad steps can rely on both. The game then runs on its own detached thread while the calling
 * thread stays in the frame loop, and the exit step ends the process.
 */
#include "app/app.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/audio_out.h"
#include "app/folders.h"
#include "app/frame_loop.h"
#include "app/launch.h"
#include "app/prompts.h"
#include "app/shots.h"
#include "app/vpad.h"
#include "app/pending.h"
#include "app/prepare.h"
#include "corvane/core/layer.h"
#include "corvane/gx/api.h"
#include "hle/card.h"
#include "hw/gx_bridge.h"
#include "hw/gx_fifo.h"
#include "hw/hw.h"
#include "platform/sdl3.h"
#include "platform/sdl3_app.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/sched.h"
#include "update/update.h"

namespace app {
namespace {

int savedArgc = 0;
char** savedArgv = nullptr;
// Atomic, so one thread may request the quit while another polls for it without a lock.
std::atomic<bool> quitFlag{false};
// Static storage keeps this buffer valid for as long as the process runs; initGx hands it over by
// pointer.
alignas(32) uint8_t gxFifoBuffer[0x40000];

// The layer's folders in launcher mode; they outlive corvane::initialize.
std::string layerConfigFolder;
std::string layerCacheFolder;

// Only presence counts: a variable set to "0" or to nothing is still set.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// Keeps the pointer, not a copy, so argv must stay valid; main's does until the process ends.
void saveArguments(int argc, char** argv) {
    savedArgc = argc;
    savedArgv = argv;
}

// With -1 the normal start goes on; a result of 0 or more becomes the exit code before logs,
// settings or window are touched.
int prepareStep(int argc, char** argv) {
    if (!prepare::requested(argc, argv)) return -1;
    LaunchHooks hooks;
    hooks.dataDir = dataFolder();
    return prepare::run(argc, argv, hooks);
}

void finishUpdate() {
    update::globalInit();
    update::finishPendingUpdate();
}

// Has to come before initLayer, which in launcher mode gives the layer this same folder for its
// caches; the files are deleted while the layer cannot have them open yet.
void checkStamp() { checkShaderCacheStamp(cacheFolder()); }

void loadSettings() { settings::load(dataFolder() + "/settings.ini"); }

// Boot's machine step: the console's registers and the GX FIFO's.
void initHardware() {
    hw::init();
    gxfifo::installMmio();
}

// The hardware hook is registered before boot::run, and the cards start only after a successful
// run, with the disc's game id. False makes runStartup return 1 before the layer exists.
bool bootStep(int argc, char** argv) {
    LaunchHooks hooks = normalLaunchHooks(dataFolder());
    boot::setHardwareInit(initHardware);
    if (!boot::run(argc, argv, &hooks)) return false;
    cardhle::startCards(theDisc.gameId.c_str());
    return true;
}

// Both pointers stay null outside launcher mode. With TESSARY_DATA=/data/g the layer gets
// "/data/g/" and "/data/g/cache/". The strings must not be assigned again while the layer may hold
// their c_str pointers.
void initLayer() {
    const settings::Settings& s = settings::get();
    const char* configFolder = nullptr;
    const char* cacheFolderPath = nullptr;
    if (launcherDataFolder() != nullptr) {
        layerConfigFolder = dataFolder() + "/";
        layerCacheFolder = cacheFolder() + "/";
        configFolder = layerConfigFolder.c_str();
        cacheFolderPath = layerCacheFolder.c_str();
    }
    corvane::initialize(makeInitConfig(s, configFolder, cacheFolderPath));
}

// Needs the layer up, since it asks which backend was really chosen. GRIDFALL_ALLOW_NULL_GPU lets
// the start go on without one.
void stopOnNullBackend() {
    if (corvane::get_backend() != corvane::Backend::Null || envSet("GRIDFALL_ALLOW_NULL_GPU")) return;
    showMessage(
        "No usable graphics driver was found. Gridfall needs Vulkan or Direct3D 11/12 (update or install your GPU "
        "driver; on Linux, Mesa's Vulkan drivers or NVIDIA's). The log names the adapters that were tried.");
    corvane::shutdown();
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so the buffered
    // output is written first.
    std::fflush(nullptr);
    std::_Exit(1);
}

// A saved size is kept only when both sides are at least 1; otherwise the window is fitted to its
// display.
void fitWindowStep() {
    const settings::Settings& s = settings::get();
    if (s.window_width < 1 || s.window_height < 1) fitWindow(corvane::get_sdl_window(), s.widescreen);
}

void loadTexturePacks() {
    if (!settings::get().texture_packs) return;
    const std::filesystem::path folder = std::filesystem::path(dataFolder()) / "Textures" / boot::kGameId;
    if (launcherDataFolder() != nullptr) {
        // The error code overload does not throw on a failed creation; the load is tried either
        // way.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    pending::loadTexturePack(folder.string());
}

void initMenu() { hostmenu::init(menuCallbacks()); }

void startUpdateCheck() {
    if (settings::get().update_check && !envSet("GRIDFALL_NO_UPDATE_CHECK") && !update::managedByLauncher()) {
        update::startCheck();
    }
}

void keepOnTop() {
    if (envSet("GRIDFALL_TOPMOST")) sdl::SetWindowAlwaysOnTop(corvane::get_sdl_window(), true);
}

void initGx() { corvane::gx::init(gxFifoBuffer, sizeof gxFifoBuffer); }

void initPads() {
    setDefaultKeyboardBindings();
    corvane::pad::PADInit();
    corvane::pad::set_keyboard_bindings_enabled(0, true);
}

// 300 layer frames without the game.
bool bench() {
    // Closes the layer itself, because runStartup returns right after a benchmark and skips the
    // exit step.
    if (!envSet("GRIDFALL_CORVANE_BENCH")) return false;
    const int64_t start = nowNs();
    // Only frames that begin_frame accepts are counted, but refused tries still cost time in the
    // average. A total of 4.5 s logs 15.00 ms per frame.
    for (int frames = 0; frames < 300;) {
        corvane::update();
        if (corvane::begin_frame()) {
            corvane::end_frame();
            ++frames;
        }
    }
    diag::log(diag::kInfo, "corvane bench: %.2f ms per frame", double(nowNs() - start) / 1e6 / 300.0);
    corvane::shutdown();
    return true;
}

void openAudioStep() { openAudio(); }

// Does not return. The game thread is detached and may still be running, which is why the process
// ends through _Exit and not by unwinding statics under it.
void exitStep() {
    hw::setPaused(false);
    gxbridge::stop();
    closeAudio();
    corvane::shutdown();
    std::lock_guard lock(settings::saveMutex());  // no save is cut
    std::fflush(nullptr);
    std::_Exit(0);
}

// Filled by position, so the order must match the fields of StartupSteps. Most entries share one
// type, and two swapped ones would still compile.
constexpr StartupSteps kNormal = {
    saveArguments, prepareStep, openLogs, finishUpdate, checkStamp, loadSettings, bootStep, initLayer,
    stopOnNullBackend, fitWindowStep, applyDisplay, loadTexturePacks, initMenu, startUpdateCheck, vpad::attach,
    keepOnTop, initGx, initPads, bench, gxbridge::install, shots::configure, openAudioStep, hw::startViRetrace,
    startGameThread, runFrameLoop, exitStep,
};

}  // namespace

const StartupSteps& normalStartup() { return kNormal; }

int runStartup(int argc, char** argv, const StartupSteps& s) {
    s.saveArguments(argc, argv);
    if (const int prepared = s.prepare(argc, argv); prepared >= 0) return prepared;
    s.openLogs();
    s.finishPendingUpdate();
    s.checkShaderCacheStamp();
    s.loadSettings();
    if (!s.boot(argc, argv)) return 1;
    s.initLayer();
    s.stopOnNullBackend();
    s.fitWindow();
    s.applyDisplay();
    s.loadTexturePacks();
    s.initMenu();
    s.startUpdateCheck();
    s.attachVirtualPad();
    s.keepOnTop();
    s.initGx();
    s.initPads();
    if (s.bench()) return 0;
    s.installBridge();
    s.configureShots();
    s.openAudio();
    s.startViRetrace();
    // The bridge, the audio sink and the retrace are set up by now, so the guest code does not
    // start ahead of them.
    s.startGameThread();
    s.frameLoop();
    s.exit();
    return 0;
}

int appMain(int argc, char** argv) { return runStartup(argc, argv, kNormal); }

corvane::Backend backendFromName(std::string_view name) {
    if (name == "d3d12") return corvane::Backend::D3D12;
    if (name == "vulkan") return corvane::Backend::Vulkan;
    return corvane::Backend::D3D11;
}

corvane::InitConfig makeInitConfig(const settings::Settings& s, const char* configFolder, const char* cacheFolder) {
    corvane::InitConfig c{};
    c.app_name = "Gridfall";
    c.config_path = configFolder;
    c.cache_path = cacheFolder;
    // The environment wins over the saved setting, even with an unknown name: "Vulkan" with a
    // capital gives Direct3D 11.
    const char* backend = std::getenv("GRIDFALL_BACKEND");
    c.backend = backendFromName(backend != nullptr ? std::string_view(backend) : std::string_view(s.backend));
    c.msaa = uint32_t(s.msaa);
    c.max_anisotropy = uint16_t(s.anisotropy);
    // The variable can only switch vsync on; it cannot override a saved true. TESSARY_MODE works
    // the same way for fullscreen below.
    c.vsync = s.vsync || envSet("GRIDFALL_VSYNC");
    const char* mode = std::getenv("TESSARY_MODE");
    c.fullscreen = s.fullscreen || (mode != nullptr && std::string_view(mode) == "bigpicture");
    c.dump_textures = s.dump_textures;
    c.allow_cpu_adapter = envSet("GRIDFALL_CPU_GPU");
    c.window_x = 0;
    c.window_y = 0;
    // Each side falls back on its own: a saved 1600x0 creates a 1600x720 window, which
    // fitWindowStep then resizes.
    c.window_width = s.window_width > 0 ? s.window_width : 1280;
    c.window_height = s.window_height > 0 ? s.window_height : 720;
    c.log_callback = corvaneLog;
    c.log_level = envSet("GRIDFALL_CORVANE_DEBUG") ? corvane::LogLevel::Debug : corvane::LogLevel::Info;
    c.window_created = nullptr;
    return c;
}

// Levels 0 to 3 keep their number and anything above is fatal. The message is printed by its
// length, so it need not end in a zero byte.
void corvaneLog(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
    const uint32_t l = uint32_t(level);
    const int32_t hostLevel = l <= 3 ? int32_t(l) : diag::kFatal;
    diag::log(hostLevel, "[corvane:%s] %.*s", module ? module : "", int(length), message ? message : "");
    if (hostLevel == diag::kFatal) std::abort();
}

// Height leads, and width takes over only when it would pass its limit. Wide on 1920x1040: h =
// 884, w = 1571, under 1728, so 1571x884. Wide on 1080x1920: h = 1632 gives w = 2901, over 972, so
// 972x546. Multiplying before dividing keeps the integer rounding small.
Size fitSize(int usableWidth, int usableHeight, bool widescreen) {
    const int maxW = usableWidth * 9 / 10;
    int h = usableHeight * 85 / 100;
    int w = widescreen ? h * 16 / 9 : h * 4 / 3;
    if (w > maxW) {
        w = maxW;
        h = widescreen ? maxW * 9 / 16 : maxW * 3 / 4;
    }
    return {w, h};
}

// Without a window or usable bounds, the window is left as it is.
void fitWindow(SDL_Window* window, bool widescreen) {
    SDL_Rect usable{};
    if (window == nullptr || !sdl::GetDisplayUsableBounds(sdl::GetDisplayForWindow(window), &usable)) return;
    const Size size = fitSize(usable.w, usable.h, widescreen);
    // Resized before it is centred, so that the centring works with the new size.
    sdl::SetWindowSize(window, size.w, size.h);
    sdl::SetWindowPosition(window, sdl::WINDOWPOS_CENTERED, sdl::WINDOWPOS_CENTERED);
    int pw = 0, ph = 0;
    sdl::GetWindowSizeInPixels(window, &pw, &ph);
    diag::log(diag::kInfo, "window: usable %dx%d, size %dx%d, pixels %dx%d, display scale %.2f", usable.w, usable.h,
              size.w, size.h, pw, ph, double(sdl::GetWindowDisplayScale(window)));
}

// Also handed to the menu as a callback, so it reads the settings afresh on each call.
void applyDisplay() {
    const settings::Settings& s = settings::get();
    corvane::gx::request_scale_mode(s.widescreen ? 1 : 0);
    corvane::set_resolution_scale(s.resolution_scale);
}

// Nothing clears the flag, so a request stands until the process ends.
void requestQuit() { quitFlag.store(true); }
bool quitRequested() { return quitFlag.load(); }

// Buttons; then main stick right, left, up, down, substick right, left, up, down, left and
// right trigger (axes 0 to 9), each at full deflection.
const corvane::pad::KeyboardBindings kDefaultKeyboard = {
    {{SDL_SCANCODE_LEFT, 0x0001}, {SDL_SCANCODE_RIGHT, 0x0002}, {SDL_SCANCODE_DOWN, 0x0004},
     {SDL_SCANCODE_UP, 0x0008}, {SDL_SCANCODE_SPACE, 0x0010}, {SDL_SCANCODE_E, 0x0020}, {SDL_SCANCODE_Q, 0x0040},
     {SDL_SCANCODE_K, 0x0100}, {SDL_SCANCODE_J, 0x0200}, {SDL_SCANCODE_L, 0x0400}, {SDL_SCANCODE_I, 0x0800},
     {SDL_SCANCODE_RETURN, 0x1000}},
    {{SDL_SCANCODE_D, 0}, {SDL_SCANCODE_A, 1}, {SDL_SCANCODE_W, 2}, {SDL_SCANCODE_S, 3}, {SDL_SCANCODE_KP_6, 4},
     {SDL_SCANCODE_KP_4, 5}, {SDL_SCANCODE_KP_8, 6}, {SDL_SCANCODE_KP_2, 7}, {SDL_SCANCODE_Q, 8},
     {SDL_SCANCODE_E, 9}},
    0,
};

void setDefaultKeyboardBindings() {
    if (!corvane::pad::set_default_keyboard_bindings(0, &kDefaultKeyboard)) {
        diag::log(diag::kWarn, "could not set default keyboard bindings");
    }
}

// Filled by position as well: the order must match the fields of hostmenu::Callbacks.
hostmenu::Callbacks menuCallbacks() {
    return {setFullscreen, applyDisplay, setVolume, requestQuit, restartGame, checkNewDisc};
}

bool restartProgram() { return update::restart(); }

// Nobody joins this thread; if the guest is still running, exitStep's _Exit stops it.
void startGameThread() { std::thread(gameThreadMain).detach(); }

void gameThreadMain() {
    pthread_setname_np(pthread_self(), "game");
    sched::runMainThread(boot::entryPoint);
}

}  // namespace app
