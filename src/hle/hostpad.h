// Host pad snapshot: what the PAD handlers hand to the game. The frame loop stores the four
// ports and takes the game's motor commands; the handlers (guest threads) read the snapshot,
// with scripted input (GRIDFALL_INPUT) laid over port 0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hostpad {

// Button bits of the console's PAD layout.
inline constexpr uint16_t kLeft = 0x0001;
inline constexpr uint16_t kRight = 0x0002;
inline constexpr uint16_t kDown = 0x0004;
inline constexpr uint16_t kUp = 0x0008;
inline constexpr uint16_t kZ = 0x0010;
inline constexpr uint16_t kR = 0x0020;
inline constexpr uint16_t kL = 0x0040;
inline constexpr uint16_t kA = 0x0100;
inline constexpr uint16_t kB = 0x0200;
inline constexpr uint16_t kX = 0x0400;
inline constexpr uint16_t kY = 0x0800;
inline constexpr uint16_t kStart = 0x1000;

// The console's controller record, in host byte order.
struct PadStatus {
    uint16_t buttons = 0;
    int8_t stickX = 0;
    int8_t stickY = 0;
    int8_t substickX = 0;
    int8_t substickY = 0;
    uint8_t triggerL = 0;
    uint8_t triggerR = 0;
    uint8_t analogA = 0;
    uint8_t analogB = 0;
    int8_t err = -1;  // 0 present, -1 no controller
    uint8_t pad = 0;
};
static_assert(sizeof(PadStatus) == 12);

struct MotorCommand {
    uint32_t command = 0;  // 0 stop, 1 rumble, 2 hard stop, as the game passed it
    uint8_t changed = 0;
};

// Main thread: the four ports of this frame (one copy under the snapshot mutex).
void storePads(const PadStatus pads[4]);
// Guest side: the snapshot, with scripted input over port 0.
void readPads(PadStatus pads[4]);
// Stores a differing command of ports 0-3 and marks it changed.
void setMotor(uint32_t port, uint32_t command);
// Hands out a changed command of the port (true) and clears the mark.
bool takeMotor(int32_t port, uint32_t& command);
// One input frame has passed (called once per VI retrace, on the guest CPU).
void advanceFrame();
// The input-frame counter that scripted input and frame shots read.
uint32_t inputFrame();
// The game set up a match played by the players (never cleared).
void notifyMatchStart();
bool playersMatch();
// A game screen was loaded now (game hooks; "Pause" for the pause menu).
void noteScreen(const std::string& name);

// ---- Scripted input ----------------------------------------------------------------------
struct ScriptStep {
    uint32_t start = 0;
    uint32_t duration = 6;
    uint16_t buttons = 0;
    int8_t stickX = 0;
    int8_t stickY = 0;
    bool afterMatch = false;
    uint32_t period = 0;
    std::string screen;
    uint32_t occurrence = 1;
    std::string untilScreen;
    uint32_t matchPeriod = 0;
};

// Everything the overlay reads: the steps, the screen loads (frames, oldest first) and the
// frame at which the players' match was first seen (0 while not yet).
struct ScriptState {
    std::vector<ScriptStep> steps;
    std::map<std::string, std::vector<uint32_t>> screens;
    uint32_t matchFrame = 0;
};

// Parses a GRIDFALL_INPUT text (null: unset, nothing logged).
std::vector<ScriptStep> parseScript(const char* text);
// Lays the active steps of input frame `frame` over port 0. `matchFlag` is the players'-match
// flag, `inMatch` whether a match runs now.
void applyScript(ScriptState& state, uint32_t frame, bool matchFlag, bool inMatch, PadStatus& port0);
// Parses GRIDFALL_INPUT into the process's script (first readPads, under the snapshot mutex).
void loadScript();

}  // namespace hostpad
