// The overlay settings menu as the frame loop sees it. A minimal version: the menu opens and
// closes and holds the game while open, but draws nothing yet.
#pragma once

#include <cstdint>
#include <string>

namespace hostmenu {

struct Callbacks {
    void (*setFullscreen)(bool on);
    void (*applyDisplay)();
    void (*setVolume)(float gain);
    void (*requestQuit)();
    void (*restartGame)();
    bool (*checkNewDisc)(std::string& error);
};

void init(const Callbacks& callbacks);
void frame(float rate, uint64_t frameNumber);
void feedPads(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]);
void toggle();
bool isOpen();
// Open, or toggled in this frame: the game gets neutral pads.
bool blocksGameInput();
// The menu uses Escape itself (a key being bound).
bool capturesEscape();

}  // namespace hostmenu
