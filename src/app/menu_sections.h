// The seven sections of the overlay settings menu, and the choices they make, as functions
// of their inputs.
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "corvane/input/pad.h"
#include "game/cheats.h"
#include "update/update.h"

namespace hostmenu::sections {

// The menu's accent colours.
inline const ImVec4 kGold(1.0f, 0.80f, 0.25f, 1.0f);
inline const ImVec4 kRed(0.86f, 0.12f, 0.16f, 1.0f);
inline const ImVec4 kBlue(0.16f, 0.42f, 0.86f, 1.0f);
inline const ImVec4 kGreen(0.40f, 0.90f, 0.50f, 1.0f);

// Each draws its section into the current window; true when a setting changed.
bool display();
bool audio();
void controls();
bool cheats();
void disc();
void update(bool& changed);
void about();

struct Resolution {
    const char* label;
    float value;
};
inline constexpr Resolution kResolutions[6] = {{"Match window", 0.0f}, {"960p (2x)", 2.0f},  {"1440p (3x)", 3.0f},
                                               {"1920p (4x)", 4.0f},   {"2160p (4.5x)", 4.5f}, {"2880p (6x)", 6.0f}};
// The shown choice: the first within 0.01, else "Match window".
int resolutionIndex(float scale);
// The "Anti-aliasing (MSAA)" item shown for `msaa`, and the value an item stores.
int msaaItem(int32_t msaa);
int32_t msaaFromItem(int item);

// A cheat's checkbox changed: the new mask (an exclusive partner switched off with it);
// `applyLive` gets the new and the old mask.
uint64_t switchCheat(uint64_t mask, const ::cheats::Cheat& cheat, bool on, void (*applyLive)(uint64_t, uint64_t));

const char* axisRowName(uint32_t id);
const char* buttonRowName(uint16_t mask);

// Port 0's keyboard bindings as the key capture uses them.
struct KeyboardOps {
    const corvane::pad::ButtonBinding* (*buttons)(uint32_t port, uint32_t* count);
    const corvane::pad::AxisKeyBinding* (*axes)(uint32_t port, uint32_t* count);
    bool (*setButton)(uint32_t port, const corvane::pad::ButtonBinding& binding);
    bool (*setAxis)(uint32_t port, const corvane::pad::AxisKeyBinding& binding);
    void (*save)();
};
const KeyboardOps& layerKeyboard();
// One frame of the key capture for `row` over SDL's keyboard state array; row becomes -1
// when it ends.
void captureStep(int& row, bool& armed, const uint8_t* keys, int count, const KeyboardOps& ops);
bool captureArmed();

// What the Update section shows.
enum class Tone { Normal, Disabled, Green, Gold, Red };
struct UpdateView {
    bool managed = false;  // only the version and the launcher line
    std::string status;
    Tone statusTone = Tone::Normal;
    bool installButton = false;
    std::string installLabel;
    bool installDisabled = false;
    bool cannotInstall = false;  // the reason and "Open the release page"
    std::string cannotText;
    bool progress = false;
    std::string progressText;
    float fraction = 0.0f;
    std::string failed;
    std::string installed;  // with "Restart now"
    bool checkNow = false;
    bool checkbox = false;
    std::string notes;
};
UpdateView updateView(const update::Release& release, const update::Install& install, bool managed,
                      bool installable, const std::string& reason);

}  // namespace hostmenu::sections
