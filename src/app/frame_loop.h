// The frame loop: events, option changes, pads, the next guest frame replayed into the layer,
// the overlay, the release of the frame, pacing to the VI retrace and the end of the layer
// frame. While the menu is open the last guest frame is held and shown again.
#pragma once

#include <cstdint>
#include <vector>

#include "app/hostmenu.h"

namespace app {

// Steady clock, nanoseconds.
int64_t nowNs();

// How a pass waits for the retrace `gap` ns away: sleep, then spin to the target.
struct PaceStep {
    int64_t sleepNs;
    bool spin;
};
PaceStep paceStep(int64_t gapNs);

// Frames per second, computed once at least half a second has passed.
struct RateMeter {
    int64_t since = 0;
    uint64_t frames = 0;
    float rate = 0.0f;
    void tick(int64_t now);
};

// GRIDFALL_MENU_AT: fires once, more than `seconds` after the first pass that saw it.
struct MenuTimer {
    bool started = false;
    bool fired = false;
    int64_t start = 0;
    bool due(const char* seconds, int64_t now);
};

// The in-game options' live work, in order: full screen, display, volume.
void applyOptionFlags(uint32_t flags, const hostmenu::Callbacks& callbacks);

// Process resident size in bytes (0 when unknown).
uint64_t processMemoryBytes();

class FrameLoop {
public:
    explicit FrameLoop(const hostmenu::Callbacks& callbacks);
    // One pass; false when the loop ends.
    bool pass();

    std::vector<uint8_t> commands;
    bool held = false;
    uint64_t frameNumber = 0;
    uint64_t passCount = 0;
    uint64_t layerFrames = 0;  // passes that began a layer frame
    RateMeter rate;

private:
    void handleHotKeys();
    void updateRenderTarget();
    void pollHostPads();
    void report(bool released, int64_t t0, int64_t t1, int64_t t2, int64_t t3);

    hostmenu::Callbacks callbacks_;
    MenuTimer menuTimer_;
    bool escapeDown_ = false;
    bool fullscreenLatch_ = false;
    bool backDown_ = false;
    uint32_t loggedFbWidth_ = 0, loggedFbHeight_ = 0;
    int64_t lastRelease_ = 0, windowStart_ = 0;
    int releases_ = 0, longGaps_ = 0;
    double longestGap_ = 0.0;
    double beginMs_ = 0.0, processMs_ = 0.0, endMs_ = 0.0;
    bool lastMatch_ = false;
};

// Runs passes until the quit flag or an exit event.
void runFrameLoop();

}  // namespace app
