/*
 * Holds the pad state that the host's frame loop and the guest's PAD handlers share. Snapshots and
 * motor commands cross between the two under one mutex, while the frame counter and the match flag
 * are atomics and can be read without it. The input script is parsed on the first pad read, and
 * from then on its steps are overlaid on a copy of the snapshot, so the stored ports stay as the
 * host left them.
 */
#include "hle/hostpad.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "game/gamestate.h"
#include "runtime/log.h"

namespace hostpad {
namespace {

std::mutex g_mutex;  // the snapshot, the motor table, the first parse, the screen loads
PadStatus g_snapshot[4];
MotorCommand g_motors[4];
std::atomic<uint32_t> g_frame{0};
std::atomic<uint8_t> g_match{0};
bool g_parsed = false;
ScriptState g_script;

}  // namespace

void storePads(const PadStatus pads[4]) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::memcpy(g_snapshot, pads, sizeof(g_snapshot));
}

void readPads(PadStatus pads[4]) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Must run under the lock already held here: loadScript takes none itself, and the mutex
        // is not recursive.
        if (!g_parsed) loadScript();
        std::memcpy(pads, g_snapshot, sizeof(g_snapshot));
    }
    // Steps are fixed after the parse; the rest is touched on guest threads only.
    if (!g_script.steps.empty()) applyScript(g_script, inputFrame(), playersMatch(), gamestate::inMatch(), pads[0]);
}

void setMotor(uint32_t port, uint32_t command) {
    if (port >= 4) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Repeats are dropped, so a game that sends the same command each frame leaves no new mark.
    // Only the latest command is kept: rumble then stop before a take hands out just the stop.
    if (g_motors[port].command == command) return;
    g_motors[port].command = command;
    g_motors[port].changed = 1;
}

bool takeMotor(int32_t port, uint32_t& command) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The port indexes the table directly, so callers pass 0 to 3.
    MotorCommand& m = g_motors[port];
    const bool changed = m.changed != 0;
    if (changed) {
        m.changed = 0;
        command = m.command;
    }
    return changed;
}

void advanceFrame() { g_frame.fetch_add(1, std::memory_order_relaxed); }
uint32_t inputFrame() { return g_frame.load(std::memory_order_relaxed); }
void notifyMatchStart() { g_match.exchange(1); }
bool playersMatch() { return g_match.load() != 0; }

void noteScreen(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint32_t frame = inputFrame();
    // Appending keeps the frames oldest first, which lets the script find occurrence N at index N
    // - 1.
    g_script.screens[name].push_back(frame);
    if (!g_script.steps.empty())
        diag::log(diag::kInfo, "scripted input: screen %s loaded at frame %u", name.c_str(), frame);
}

void loadScript() {
    g_parsed = true;
    g_script.steps = parseScript(std::getenv("GRIDFALL_INPUT"));
}

}  // namespace hostpad
