// Scripted input: GRIDFALL_INPUT's timed steps, pressed on port 0.
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "hle/hostpad.h"
#include "runtime/log.h"

namespace hostpad {
namespace {

constexpr size_t npos = std::string_view::npos;

// Decimal digits after an optional sign, as far as they go; none read as 0.
uint32_t readInt(std::string_view text, size_t from) {
    if (from >= text.size()) return 0;
    size_t i = from;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint32_t(text[i] - '0');
    // A negative number wraps around, and adding it to a base frame wraps back: "-30" is
    // 0xFFFFFFE2, and 100 plus that is 70, which is 30 frames before the base.
    return negative ? 0u - value : value;
}

struct ButtonName {
    std::string_view name;
    uint16_t bits;
    int8_t stickX;
    int8_t stickY;
};
// A zero stick value means the axis is left alone, so STICKUP+STICKLEFT combine into a diagonal of
// -100, 100. Names match in upper case only.
constexpr ButtonName kNames[] = {
    {"A", kA, 0, 0},       {"B", kB, 0, 0},       {"X", kX, 0, 0},         {"Y", kY, 0, 0},
    {"Z", kZ, 0, 0},       {"L", kL, 0, 0},       {"R", kR, 0, 0},         {"UP", kUp, 0, 0},
    {"DOWN", kDown, 0, 0}, {"LEFT", kLeft, 0, 0}, {"RIGHT", kRight, 0, 0}, {"START", kStart, 0, 0},
    {"STICKUP", 0, 0, 100}, {"STICKDOWN", 0, 0, -100}, {"STICKLEFT", 0, -100, 0}, {"STICKRIGHT", 0, 100, 0},
};

void readButtons(std::string_view part, ScriptStep& step) {
    size_t begin = 0;
    // The bound is inclusive so that a part ending at the text's end still terminates: begin then
    // becomes size + 1. Empty names, as in "A++B", are skipped.
    while (begin <= part.size()) {
        size_t end = part.find('+', begin);
        if (end == npos) end = part.size();
        const std::string_view name = part.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty()) continue;
        bool known = false;
        for (const ButtonName& n : kNames) {
            if (n.name != name) continue;
            known = true;
            step.buttons |= n.bits;
            if (n.stickX != 0) step.stickX = n.stickX;
            if (n.stickY != 0) step.stickY = n.stickY;
        }
        if (!known) diag::log(diag::kWarn, "GRIDFALL_INPUT: unknown button '%.*s'", int(name.size()), name.data());
    }
}

// One item; false when it yields no step.
bool parseItem(std::string_view item, ScriptStep& step) {
    const size_t colon = item.find(':');
    if (item.empty() || colon == npos) return false;
    step.start = readInt(item, 0);
    const size_t plus = item.find('+');
    // A screen step, such as "Pause#2+30:A*4": 30 frames after the second load of Pause, hold A
    // for 4 frames. The plus must come before the colon, since in "120:A+B" it only joins buttons.
    if (item[0] >= 'A' && item[0] <= 'Z' && plus != npos && plus < colon) {
        const size_t hash = item.find('#');
        // npos is the largest value, so without a '#' the minimum is the plus.
        step.screen = std::string(item.substr(0, std::min(plus, hash)));
        if (hash != npos && hash < plus) {
            step.occurrence = readInt(item, hash + 1);
            if (step.occurrence == 0) {
                diag::log(diag::kWarn, "GRIDFALL_INPUT: bad occurrence in '%.*s'", int(item.size()), item.data());
                return false;
            }
        }
        step.start = readInt(item, plus + 1);
    } else if (item[0] == 'm') {
        step.afterMatch = true;
        // Reading starts past two characters, the 'm' and its sign: "m+90:A" starts 90 frames into
        // the match.
        step.start = readInt(item, 2);
        const size_t tilde = item.find('~');
        const size_t slash = item.find('/');
        // The repeating form, "m+60~Pause/20:A", presses every 20 frames from frame 60 of the
        // match until Pause has loaded.
        if (tilde != npos && slash != npos && tilde < slash && slash < colon) {
            step.untilScreen = std::string(item.substr(tilde + 1, slash - tilde - 1));
            step.matchPeriod = readInt(item, slash + 1);
        }
    } else if (item.size() >= 3) {
        // "120-m/30:START" presses every 30 frames from frame 120 until the match begins; the
        // start was already read above, stopping at the '-'.
        const size_t every = item.find("-m/");
        if (every != npos && every < colon) step.period = readInt(item, every + 3);
    }
    std::string_view buttons = item.substr(colon + 1);
    const size_t star = buttons.find('*');
    if (star != npos) {
        // Without a '*' the default duration stands. A duration of 0 makes a step that is never
        // active.
        step.duration = readInt(buttons, star + 1);
        buttons = buttons.substr(0, star);
    }
    readButtons(buttons, step);
    return true;
}

}  // namespace

std::vector<ScriptStep> parseScript(const char* text) {
    std::vector<ScriptStep> steps;
    if (text == nullptr) return steps;
    const std::string_view all(text);
    size_t begin = 0;
    while (begin <= all.size()) {
        size_t end = all.find(',', begin);
        if (end == npos) end = all.size();
        ScriptStep step;
        // Each item fills a fresh step, so nothing carries over from the one before; items without
        // a colon are dropped.
        if (parseItem(all.substr(begin, end - begin), step)) steps.push_back(std::move(step));
        begin = end + 1;
    }
    diag::log(diag::kInfo, "scripted input: %zu steps", steps.size());
    return steps;
}

void applyScript(ScriptState& state, uint32_t frame, bool matchFlag, bool inMatch, PadStatus& port0) {
    // Latched once: later matches do not move the base frame of the match steps.
    if (state.matchFrame == 0 && matchFlag && inMatch) {
        state.matchFrame = frame;
        diag::log(diag::kInfo, "scripted input: players' match from frame %u", frame);
    }
    // Port 0 counts as connected even with no controller plugged in, otherwise the game could
    // ignore the scripted presses.
    port0.err = 0;
    for (const ScriptStep& step : state.steps) {
        uint32_t s = 0;
        if (!step.screen.empty()) {
            auto it = state.screens.find(step.screen);
            if (it == state.screens.end() || it->second.size() < step.occurrence) continue;
            s = step.start + it->second[step.occurrence - 1];
        } else if (step.afterMatch) {
            if (state.matchFrame == 0) continue;
            s = state.matchFrame + step.start;
            if (step.matchPeriod != 0) {
                // One load of the screen at any time, even before the match, ends the repeats. The
                // frame test also keeps the subtraction below from wrapping.
                if (state.screens.count(step.untilScreen) != 0 || frame < s) continue;
                // Start of the current period: with s = 160, a period of 20 and frame 205, the
                // remainder is 5 and s becomes 200.
                s = frame - (frame - s) % step.matchPeriod;
            }
        } else {
            s = step.start;
            if (step.period != 0) {
                if (state.matchFrame != 0 || frame < s) continue;
                s = frame - (frame - s) % step.period;
            }
        }
        // Active from s up to but not including s + duration, so start 120 with duration 6 covers
        // frames 120 to 125. The 64-bit sum keeps a long duration from wrapping.
        if (frame < s || uint64_t(frame) >= uint64_t(s) + step.duration) continue;
        // Buttons add to what the real pad holds, while on a stick axis the last active step wins.
        port0.buttons |= step.buttons;
        if (step.stickX != 0) port0.stickX = step.stickX;
        if (step.stickY != 0) port0.stickY = step.stickY;
        if (step.buttons & kA) port0.analogA = 255;
        if (step.buttons & kB) port0.analogB = 255;
        if (step.buttons & kL) port0.triggerL = 255;
        if (step.buttons & kR) port0.triggerR = 255;
    }
}

}  // namespace hostpad
