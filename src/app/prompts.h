// Button prompts: which device the player used last, the prompt style that follows from it
// (or from the `button_glyphs` setting), which gamepad button or key plays a GameCube button,
// and glyphs drawn like that device's buttons. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sdl3.h"

namespace prompts {

enum Style : int { Keyboard = 0, Xbox = 1, PlayStation = 2, Nintendo = 3, GameCube = 4 };

enum Shape : uint32_t { Round = 0, Pill = 1, Cross = 2, CircleOutline = 3, Square = 4, Triangle = 5, KeyCap = 6 };

// The face-button labels a pad style prints.
enum class Label { Unknown, A, B, X, Y, Cross, Circle, Square, Triangle };

// Colours are ImGui's packed 8-bit red, green, blue, alpha.
struct Glyph {
    std::string text;
    uint32_t fill = 0;
    uint32_t shape = Round;
    uint32_t textColour = 0;
    bool operator==(const Glyph&) const = default;
};

void keyboardUsed();
void pollGamepads();

int style();
int padStyle();
int styleOfPad(sdl::Gamepad* pad);
// By USB ids and SDL3 gamepad type.
int styleOfPad(uint16_t vendor, uint16_t product, int type);
const char* styleName(int style);
bool positionsKept();
int boundButton(uint16_t mask, int style);
int defaultButton(uint16_t mask, int style);

// The pad's buttons in bits 0-25, each axis past +-16000 in bits 40 and up.
uint64_t packState(sdl::Gamepad* pad);
// The gamepad used last (0 none) and whether it, not the keyboard, was used last.
uint32_t lastPad();
bool padUsedLast();

Glyph glyphFor(uint16_t mask, int style);
Glyph gamepadGlyph(int style, int sdlButton);
Glyph labelGlyph(int style, Label label);
Glyph gameCubeGlyph(uint16_t mask);
std::string keyName(uint16_t mask);
// The label SDL would print on a face button for the style (SDL2 has no call for it).
Label buttonLabel(int style, int sdlButton);

void drawGlyph(const Glyph& glyph);
void drawButtonGlyph(uint16_t mask);
void drawPadGlyph(uint16_t mask);
void drawGamepadButton(int sdlButton);
void drawKeyCap(const char* text);

// Tests: forget every pad seen.
void resetForTest();

}  // namespace prompts
