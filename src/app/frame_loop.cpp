/*
 * Drives the host side one pass at a time: events and hot keys, then settings, pads and the menu,
 * then one guest frame replayed into a layer frame with the overlay on top. The commands buffer
 * and the held flag tie the passes together: a fetched frame stays in the buffer until it is
 * released, and while the menu is open it is held and replayed. A released frame is paced to the
 * retrace before the layer frame ends, unless vsync or a switch turns that off.
 */
#include "app/frame_loop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "app/prompts.h"
#include "app/shots.h"
#include "app/vpad.h"
#include "app/render_aspect.h"
#include "app/settings.h"
#include "corvane/core/layer.h"
#include "corvane/core/window.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "corvane/input/pad.h"
#include "game/gamestate.h"
#include "game/recompmenu.h"
#include "hw/gx_bridge.h"
#include "hle/hostpad.h"
#include "hw/hw.h"
#include "platform/sdl3_app.h"
#include "runtime/log.h"

namespace app {
namespace {

constexpr int kFrameWaitMs = 8;
constexpr int64_t kMenuSleepNs = 12'000'000;

// Only presence counts: a variable set to 0 or to nothing still turns its switch on.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

struct Switches {
    bool autoInstall = envSet("GRIDFALL_UPDATE_AUTOINSTALL");
    bool emptyFrames = envSet("GRIDFALL_EMPTY_FRAMES");
    bool memWatch = envSet("GRIDFALL_MEMWATCH");
    bool noTickPacing = envSet("GRIDFALL_NO_TICK_PACING");
    bool perf = envSet("GRIDFALL_PERF");
};
const Switches& switches() {
    static const Switches s;
    return s;
}

void sleepNs(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

// Sleeps for the greater part of the gap and spins through the rest, because a sleep may end late
// by an amount the scheduler decides. The target has to be on the same clock as nowNs.
void paceToRetrace() {
    const int64_t target = hw::nextRetraceTime();
    const PaceStep step = paceStep(target - nowNs());
    if (step.sleepNs > 0) sleepNs(step.sleepNs);
    if (step.spin) {
        while (nowNs() < target) {
        }
    }
}

void saveLeakFrame(uint64_t pass, uint64_t growth, const std::vector<uint8_t>& commands) {
    diag::log(diag::kError, "frame %llu grew the process by %zu MB (%zu bytes of commands); saved build/leakframe.bin",
              (unsigned long long)pass, size_t(growth >> 20), commands.size());
    if (std::FILE* f = std::fopen("build/leakframe.bin", "wb")) {
        std::fwrite(commands.data(), 1, commands.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A gap of zero or less, or of 40 ms and up, gives no wait, so a missed or far-off retrace does
// not stall the loop. The sleep stops 1.2 ms short: a gap of 10 ms sleeps 8.8 ms and spins the
// rest, and one of 1.5 ms or less only spins.
PaceStep paceStep(int64_t gapNs) {
    if (gapNs <= 0 || gapNs > 39'999'999) return {0, false};
    return {gapNs > 1'500'000 ? gapNs - 1'200'000 : 0, true};
}

void RateMeter::tick(int64_t now) {
    const double elapsed = double(now - since) / 1e9;
    if (elapsed < 0.5) return;
    rate = float(double(frames) / elapsed);
    since = now;
    frames = 0;
}

bool MenuTimer::due(const char* seconds, int64_t now) {
    if (seconds == nullptr || fired) return false;
    // The first call only starts the clock, so even 0 fires on a later pass. The text is read as
    // whole seconds: 5 fires once more than 5,000,000,000 ns have gone by.
    if (!started) {
        started = true;
        start = now;
    }
    if (now - start <= int64_t(std::atoi(seconds)) * 1'000'000'000) return false;
    fired = true;
    return true;
}

void applyOptionFlags(uint32_t flags, const hostmenu::Callbacks& cb) {
    if (flags == 0) return;
    bool fullscreen = false;
    float volume = 0.0f;
    {
        // The values are copied under the lock and the callbacks run after it is released, so a
        // slow callback does not hold up a save.
        std::lock_guard lock(settings::recordMutex());  // the game's menu may be saving
        const settings::Settings& s = settings::get();
        diag::log(diag::kInfo, "recomp options: applying %X (resolution_scale %g, widescreen %d)", flags,
                  double(s.resolution_scale), int(s.widescreen));
        fullscreen = s.fullscreen;
        volume = s.mute ? 0.0f : float(s.volume) / 100.0f;
    }
    // Bit 2 goes before bit 1, so the window mode is requested before the display work runs. Flags
    // of 6 switch full screen and set the volume but skip the display step.
    if ((flags & 2) && cb.setFullscreen) cb.setFullscreen(fullscreen);
    if ((flags & 1) && cb.applyDisplay) cb.applyDisplay();
    if ((flags & 4) && cb.setVolume) cb.setVolume(volume);
}

uint64_t processMemoryBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &size, &resident) == 2;
    std::fclose(f);
    return ok ? uint64_t(resident) * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}

FrameLoop::FrameLoop(const hostmenu::Callbacks& callbacks) : callbacks_(callbacks) { rate.since = nowNs(); }

void FrameLoop::handleHotKeys() {
    int count = 0;
    const uint8_t* keys = sdl::GetKeyboardState(&count);
    const auto down = [&](int scancode) { return keys != nullptr && scancode < count && keys[scancode] != 0; };
    const bool escape = down(SDL_SCANCODE_ESCAPE);
    // Acts on the press and not while the key stays down. escapeDown_ is updated even when the
    // menu claims the key, so an Escape that closes a popup doesn't toggle the menu in a later
    // pass while still held.
    if (escape && !escapeDown_ && !hostmenu::capturesEscape()) hostmenu::toggle();
    escapeDown_ = escape;
    const bool alt = down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT);
    const bool combo = down(SDL_SCANCODE_F11) || (down(SDL_SCANCODE_RETURN) && alt);
    if (combo && !fullscreenLatch_) {
        if (callbacks_.setFullscreen) callbacks_.setFullscreen(!corvane::is_fullscreen());
        fullscreenLatch_ = true;
    } else if (!combo) {
        fullscreenLatch_ = false;
    }
}

void FrameLoop::updateRenderTarget() {
    const corvane::window::WindowSize size = corvane::get_window_size();
    // A window can report a zero size; the test keeps the division off it and falls back to 4:3.
    // 1920 by 1080 gives 1.778.
    const bool wide = settings::get().widescreen && size.fb_width != 0 && size.fb_height != 0;
    renderAspect.exchange(wide ? float(size.fb_width) / float(size.fb_height) : 1.3333334f);
    if (size.fb_width != loggedFbWidth_ || size.fb_height != loggedFbHeight_) {
        loggedFbWidth_ = size.fb_width;
        loggedFbHeight_ = size.fb_height;
        diag::log(diag::kInfo, "render target %ux%u (window %ux%u)", size.fb_width, size.fb_height,
                  size.native_fb_width, size.native_fb_height);
    }
}

void FrameLoop::pollHostPads() {
    corvane::pad::PadStatus layer[4];
    corvane::pad::PADRead(layer);
    uint16_t buttons[4];
    int8_t stickX[4], stickY[4];
    for (int p = 0; p < 4; ++p) {
        const bool ok = layer[p].err == 0;
        buttons[p] = ok ? layer[p].buttons : 0;
        stickX[p] = ok ? layer[p].stickX : 0;
        stickY[p] = ok ? layer[p].stickY : 0;
    }
    // Runs before the game's pads are filled: a Start+Z seen here already makes blocksGameInput
    // true below, so the opening press does not reach the game.
    hostmenu::feedPads(buttons, stickX, stickY);
    int count = 0;
    bool back = false;
    if (uint32_t* pads = sdl::GetGamepads(&count)) {
        for (int i = 0; i < count; ++i) {
            back = back || sdl::GetGamepadButton(sdl::GetGamepadFromID(pads[i]), sdl::GAMEPAD_BUTTON_BACK);
        }
        SDL_free(pads);
    }
    if (back && !backDown_) hostmenu::toggle();
    backDown_ = back;

    hostpad::PadStatus pads[4];
    for (int p = 0; p < 4; ++p) {
        // The first 11 bytes; only the error byte while the menu takes the input.
        const corvane::pad::PadStatus& l = layer[p];
        pads[p].err = l.err;
        if (!hostmenu::blocksGameInput()) {
            pads[p].buttons = l.buttons;
            pads[p].stickX = l.stickX;
            pads[p].stickY = l.stickY;
            pads[p].substickX = l.substickX;
            pads[p].substickY = l.substickY;
            pads[p].triggerL = l.triggerL;
            pads[p].triggerR = l.triggerR;
            pads[p].analogA = l.analogA;
            pads[p].analogB = l.analogB;
        }
        uint32_t command = 0;
        // Outside the menu test, so motor commands still reach the pads, a stop among them, while
        // the menu is open.
        if (hostpad::takeMotor(p, command)) corvane::pad::PADControlMotor(p, command);
    }
    hostpad::storePads(pads);
}

void FrameLoop::report(bool released, int64_t t0, int64_t t1, int64_t t2, int64_t t3) {
    if (switches().perf && released) {
        const int64_t now = nowNs();
        if (windowStart_ == 0) windowStart_ = now;
        // Zero means no frame was released yet. Time spent holding a frame counts toward the next
        // gap, as only a release moves lastRelease_.
        if (lastRelease_ != 0) {
            const double gap = double(now - lastRelease_) / 1e6;
            if (gap > longestGap_) longestGap_ = gap;
            if (gap > 20.0) ++longGaps_;
        }
        lastRelease_ = now;
        ++releases_;
        if (now - windowStart_ >= 1'000'000'000) {
            diag::log(diag::kInfo, "pacing: %d frames/s, longest gap %.1f ms, %d over 20 ms%s", releases_, longestGap_,
                      longGaps_, gamestate::inMatch() ? " (match)" : "");
            releases_ = 0;
            longGaps_ = 0;
            longestGap_ = 0.0;
            windowStart_ = now;
        }
    }
    beginMs_ += double(t1 - t0) / 1e6;
    // t2 is taken after pacing, so this time includes the wait for the retrace.
    processMs_ += double(t2 - t1) / 1e6;
    endMs_ += double(t3 - t2) / 1e6;
    if (switches().perf && passCount % 100 == 99) {
        diag::log(diag::kInfo, "corvane: begin %.1f ms, process %.1f ms, end %.1f ms per frame", beginMs_ / 100,
                  processMs_ / 100, endMs_ / 100);
        beginMs_ = processMs_ = endMs_ = 0.0;
    }
}

bool FrameLoop::pass() {
    if (quitRequested()) return false;
    bool quit = false;
    for (const corvane::window::Event* e = corvane::update(); e->type != corvane::window::EventType::None; ++e) {
        if (e->type == corvane::window::EventType::Exit) {
            quit = true;
        } else if (e->type == corvane::window::EventType::Sdl && e->payload.sdl.type == SDL_KEYDOWN) {
            prompts::keyboardUsed();
        }
    }
    if (quit) return false;
    handleHotKeys();
    applyOptionFlags(recompmenu::takeApplyFlags(), callbacks_);
    // due is tested first, so the timer runs and is used up even if the menu is already open.
    if (menuTimer_.due(std::getenv("GRIDFALL_MENU_AT"), nowNs()) && !hostmenu::isOpen()) hostmenu::toggle();
    updateRenderTarget();
    vpad::tick();
    prompts::pollGamepads();
    pollHostPads();

    const bool menuOpen = hostmenu::isOpen();
    // A held frame is still in commands, so no new one is fetched and the same list is replayed.
    bool gotFrame = held;
    if (!held) {
        gotFrame = gxbridge::waitFrame(commands, kFrameWaitMs);
        // With the menu open the pass goes on without a frame, so the overlay is drawn even before
        // the first guest frame.
        if (!gotFrame && !menuOpen) return true;
    }
    if (menuOpen) sleepNs(kMenuSleepNs);

    const int64_t t0 = nowNs();
    const bool began = corvane::begin_frame();
    const int64_t t1 = nowNs();
    if (began) {
        ++layerFrames;
        const uint64_t before = switches().memWatch ? processMemoryBytes() : 0;
        if (gotFrame) {
            if (!switches().emptyFrames) corvane::gx::call_display_list(commands.data(), uint32_t(commands.size()));
            if (!held) shots::onFrame(frameNumber);
        }
        shots::collect();
        hostmenu::frame(rate.rate, frameNumber);
        corvane::gx::fifo::drain();
        if (switches().memWatch) {
            const uint64_t after = processMemoryBytes();
            if (after > before + 0x10000000) saveLeakFrame(passCount, after - before, commands);
        }
    }

    // menuOpen was read before the overlay ran, so a Resume pressed in this pass still holds the
    // frame; the next pass replays it and lets it go.
    const bool released = gotFrame && !menuOpen;
    if (released) {
        gxbridge::releaseFrame();
        ++rate.frames;
        ++frameNumber;
        held = false;
    } else if (gotFrame) {
        held = true;
    }
    // Pauses only once a frame is held: a menu opened before the first frame leaves the hardware
    // running so that one can arrive.
    hw::setPaused(menuOpen && held);

    if (began) {
        if (released && !switches().noTickPacing && !settings::get().vsync) paceToRetrace();
        const int64_t t2 = nowNs();
        corvane::end_frame();
        const int64_t t3 = nowNs();
        report(released, t0, t1, t2, t3);
    }

    rate.tick(nowNs());
    if (++passCount % 600 == 0) diag::log(diag::kInfo, "presented %llu frames", (unsigned long long)passCount);
    const bool match = gamestate::inMatch();
    if (match != lastMatch_) {
        lastMatch_ = match;
        diag::log(diag::kInfo, "match %s at frame %llu", match ? "on" : "off", (unsigned long long)passCount);
    }
    return true;
}

void runFrameLoop() {
    FrameLoop loop(menuCallbacks());
    while (loop.pass()) {
    }
}

}  // namespace app
