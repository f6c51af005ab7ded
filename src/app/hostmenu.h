// The overlay settings menu: the host's own ImGui window over the held game picture, its
// opening and closing (Escape, gamepad Back, Start+Z), navigation by keyboard and gamepad,
// fonts and style, and the FPS read-out. The sections are in menu_sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ImFont;

namespace hostmenu {

struct Callbacks {
    void (*setFullscreen)(bool on);
    void (*applyDisplay)();
    void (*setVolume)(float gain);
    void (*requestQuit)();
    void (*restartGame)();
    bool (*checkNewDisc)(std::string& error);
};

// Sections in menu order.
inline constexpr int kTabCount = 7;
inline constexpr const char* kTabNames[kTabCount] = {"Display", "Audio", "Controls", "Cheats",
                                                     "Disc",    "Update", "About"};

// The menu's state; lives until exit.
struct State {
    bool open = false;
    bool justToggled = false;  // cleared once every pad button is up
    int currentTab = 0;
    int focusRequest = 1;  // 0 none, 1 the section list, 2 the section's content
    int captureRow = -1;   // the key row waiting for a key: 0 and up buttons, 100 and up axes
    bool popupOpen = false;
    uint16_t padHeld = 0;
    uint16_t padPressed = 0;  // since the last frame
    uint16_t padNav = 0;
    uint16_t padNavPrev = 0;
    bool quitRequested = false;  // "Quit game" was pressed: the popup opens in this frame
    ImFont* regularFont = nullptr;
    ImFont* titleFont = nullptr;
};
State& state();
const Callbacks& callbacks();

// The font files tried, in order, for the regular (40 px) and the title (56 px) font.
extern const std::span<const char* const> kRegularFonts;
extern const std::span<const char* const> kTitleFonts;

void init(const Callbacks& callbacks);
// With other font candidates (tests).
void init(const Callbacks& callbacks, std::span<const char* const> regularFonts,
          std::span<const char* const> titleFonts);
void frame(float rate, uint64_t frameNumber);
void feedPads(const uint16_t buttons[4], const int8_t stickX[4], const int8_t stickY[4]);
void toggle();
bool isOpen();
// Open, or toggled and a pad button still down: the game gets neutral pads.
bool blocksGameInput();
// Escape belongs to the menu: a key being bound, or a popup open.
bool capturesEscape();

// Tests: the state as at start, GRIDFALL_MENU_TAB unread.
void resetForTest();

// The pad's navigation buttons as ImGui keys (corvane::imgui::set_nav_keys bits).
uint32_t navKeys(uint16_t padMask);
// ImGui's global font scale for a display height and the regular font's size.
float fontScale(float displayHeight, float regularFontSize);
// The FPS read-out's line.
std::string fpsText(float rate, uint64_t frameNumber, bool withFrame);

}  // namespace hostmenu
