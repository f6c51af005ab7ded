// The fake game of the "game-hooks" scenario (scenario_game.cpp), shared with the host tests
// that drive it: where its functions sit, its widget records and its call notes.
//
// Every fake game function appends one note of four words: its address, then r3, r4 and r5 as
// it was called, those it takes (0 for the others; for the float functions, r5 is the bit
// pattern of f1 in or out). A hooked
// function notes itself only when its body runs (its hook left r0 alone); its body returns
// kBodyRan in r3.
#pragma once

#include <cstdint>

namespace gamefakes {

// The game functions the hooks are entered from (the test calls these).
inline constexpr uint32_t kScreenLoad = 0x80060000;
inline constexpr uint32_t kOptionsMsg = 0x80060100;
inline constexpr uint32_t kPauseMainMsg = 0x80060200;
inline constexpr uint32_t kPauseAudioMsg = 0x80060300;
inline constexpr uint32_t kMatchCheats = 0x80060400;
inline constexpr uint32_t kMoviePlay = 0x80060500;
inline constexpr uint32_t kFrontEndLoop = 0x80060600;
inline constexpr uint32_t kInitAudioSystem = 0x80060700;  // the host's routine in place of the SDK's
inline constexpr uint32_t kCallLog = 0x80060800;
inline constexpr uint32_t kModelListDebug = 0x80060900;
inline constexpr uint32_t kWideCullFrustum = 0x80201AEC;
inline constexpr uint32_t kFrustumTestForLogic = 0x80203570;
// Calls the function in r3 with LR = r4 and r5, r6, r7 as its r3, r4, r5; returns its r3.
inline constexpr uint32_t kCallFrom = 0x80060A00;
// The scenario's entry: hands the guest thread to the host function "GameHooksTestBody".
inline constexpr uint32_t kEntry = 0x80060F00;

inline constexpr uint32_t kBodyRan = 0xB0D1E5;

// The menu functions the hooks call, at the game's own addresses.
inline constexpr uint32_t kSetControlChoice = 0x800FBA30;
inline constexpr uint32_t kFindControl = 0x800FB1F8;
inline constexpr uint32_t kBindTextTable = 0x800FF188;
inline constexpr uint32_t kWidget = 0x800FB298;
inline constexpr uint32_t kSetAttribute = 0x80102A3C;
inline constexpr uint32_t kPrepareItem = 0x80102CF0;
inline constexpr uint32_t kGetY = 0x80102AFC;
inline constexpr uint32_t kSetY = 0x80102BD4;
inline constexpr uint32_t kPauseSwitch = 0x800F8E2C;
inline constexpr uint32_t kOpenPausePage = 0x800F8E24;
inline constexpr uint32_t kHighlightMoved = 0x800FE3D8;
inline constexpr uint32_t kPauseEvent = 0x800FE424;
inline constexpr uint32_t kSetUpPausePage = 0x800FF300;

// Notes: a count word, then four words a call.
inline constexpr uint32_t kNotes = 0x80C00000;
inline constexpr uint32_t kMaxNotes = 4096;

// Widgets: a count word, then 64-byte records: +0 screen, +4 id, +8 y (float bits), +48 choice
// (attribute 0 and the control's value), +52 colour (attribute 2). Ids not found answer 0.
inline constexpr uint32_t kWidgets = 0x80C20000;
inline constexpr uint32_t kWidgetSize = 64;
inline constexpr uint32_t kMaxWidgets = 256;
inline constexpr uint32_t widget(uint32_t i) { return kWidgets + 4 + i * kWidgetSize; }

// The frustum set-up writes plane word i = (aspect at +104) * (i + 1), as float bits; the
// frustum test answers plane word 0. Their notes: address, frustum, the aspect word (set-up)
// or plane word 0 (test), the MSR's EE bit. kCallFrom notes after its call: its address, the
// callee's r3, the EE bit, the LR it used.
inline constexpr uint32_t kAspectField = 104;
inline constexpr uint32_t kPlaneField = 152;

}  // namespace gamefakes
