/*
 * Plays a timed script of button and trigger changes on a virtual SDL gamepad. attach() creates
 * the pad and parses the plan into press and release steps sorted by time. tick(), called
 * repeatedly, runs the steps that have come due; its first call starts the clock, so the time
 * spent between attaching and that call does not count. detach() removes the pad and clears the
 * plan. The pad, the plan and the position in it are file-level state without locks.
 */
#include "app/vpad.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "runtime/log.h"

namespace vpad {
namespace {

constexpr struct {
    const char* value;
    Kind kind;
} kKinds[] = {
    {"ps4", {"Test PS4 pad", 0x054C, 0x09CC}},         {"ps5", {"Test PS5 pad", 0x054C, 0x0CE6}},
    {"switch", {"Test Switch Pro pad", 0x057E, 0x2009}}, {"xbox360", {"Test Xbox 360 pad", 0x045E, 0x028E}},
    {"xboxone", {"Test Xbox One pad", 0x045E, 0x02EA}},
};
constexpr Kind kGeneric = {"Test generic pad", 0, 0};

// Buttons carry their SDL gamepad button number. The triggers are 100 plus the SDL axis number, 4
// and 5, which lets tick() tell the two groups apart by comparing with kAxisBase.
constexpr struct {
    const char* name;
    int32_t control;
} kControls[] = {
    {"south", 0}, {"east", 1},  {"west", 2},  {"north", 3}, {"back", 4},  {"start", 6},  {"ls", 7},   {"rs", 8},
    {"lb", 9},    {"rb", 10},   {"up", 11},   {"down", 12}, {"left", 13}, {"right", 14}, {"lt", 104}, {"rt", 105},
};

// Null unless attach() succeeded; tick() does nothing while it is null.
SDL_Joystick* joystick = nullptr;
std::vector<Step> plan;
// Index of the first step that has not run yet. Steps before it are done, and it only moves
// forward until attach() or detach() resets it.
size_t next = 0;
int64_t startNs = 0;
bool started = false;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void skipped(std::string_view item) {
    diag::log(diag::kWarn, "GRIDFALL_VPAD_PLAN: skipped item '%.*s'", int(item.size()), item.data());
}

void parseItem(std::string_view item, std::vector<Step>& out) {
    const size_t first = item.find(':');
    const size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
    if (second == std::string_view::npos) return skipped(item);
    const std::string time(item.substr(0, first));
    const std::string_view action = item.substr(first + 1, second - first - 1);
    const int32_t control = controlOf(item.substr(second + 1));
    const double t = std::strtod(time.c_str(), nullptr);
    // NaN has to be refused because it would break the ordering the sort in parsePlan() depends
    // on, and an infinite time would never arrive or would always be due. A time that is not a
    // number parses as 0 and is accepted.
    if (control < 0 || !std::isfinite(t)) return skipped(item);
    if (action == "tap") {
        out.push_back({t, 0, control});
        out.push_back({t + 0.15, 1, control});
    } else {
        // Only "up" releases; any other word except "tap" is a press.
        out.push_back({t, uint8_t(action == "up" ? 1 : 0), control});
    }
}

}  // namespace

Kind kindOf(std::string_view value) {
    for (const auto& k : kKinds) {
        if (value == k.value) return k.kind;
    }
    return kGeneric;
}

int32_t controlOf(std::string_view name) {
    for (const auto& c : kControls) {
        if (name == c.name) return c.control;
    }
    return -1;
}

std::vector<Step> parsePlan(std::string_view text) {
    std::vector<Step> steps;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty()) parseItem(item, steps);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // The sort is needed because tick() stops at the first step that is not due, and a tap's
    // release may belong after later items. Stability keeps steps with equal times in the order
    // they were written.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.time < b.time; });
    return steps;
}

void attach() {
    const char* value = std::getenv("GRIDFALL_VPAD");
    if (value == nullptr) return;
    const Kind kind = kindOf(value);
    SDL_VirtualJoystickDesc desc;
    // Zeroing leaves the optional fields, callbacks included, empty; only what is set below takes
    // effect.
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = kind.vendor;
    desc.product_id = kind.product;
    // One bit for each declared control: 15 bits for the buttons and, in the next mask, 6 for the
    // axes. The masks have to change together with the counts above.
    desc.button_mask = 0x7FFF;
    desc.axis_mask = 0x3F;
    desc.name = kind.name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    std::string result;
    uint32_t id = 0;
    // Attaching and opening can each fail. Either way joystick stays null if it was null before,
    // the SDL error goes into the log line, and the plan is still parsed but never played.
    if (index < 0) {
        result = SDL_GetError();
    } else if ((joystick = SDL_JoystickOpen(index)) != nullptr) {
        id = uint32_t(SDL_JoystickInstanceID(joystick));
        result = "ok";
    } else {
        result = SDL_GetError();
    }
    diag::log(diag::kInfo, "vpad: attached '%s' (id %u): %s", kind.name, id, result.c_str());
    if (const char* text = std::getenv("GRIDFALL_VPAD_PLAN")) plan = parsePlan(text);
    next = 0;
    started = false;
}

void tick() {
    if (joystick == nullptr) return;
    const int64_t now = steadyNs();
    if (!started) {
        started = true;
        startNs = now;
    }
    const double elapsed = double(now - startNs) / 1e9;
    // A control changes at most once a tick: a tap's release waits for the next one, so the
    // pads read between the two ticks see the press.
    std::vector<int32_t> changed;
    while (next < plan.size() && elapsed >= plan[next].time) {
        // Breaks instead of skipping, so the order of the plan holds: later steps wait as well,
        // even those for other controls. After a long pause that makes both halves of a tap due,
        // this tick presses and the next one releases.
        if (std::find(changed.begin(), changed.end(), plan[next].control) != changed.end()) break;
        const Step& s = plan[next++];
        changed.push_back(s.control);
        const bool down = s.release == 0;
        if (s.control >= kAxisBase) {
            // Released at the bottom of the raw range, which SDL reads as an untouched trigger.
            SDL_JoystickSetVirtualAxis(joystick, s.control - kAxisBase, down ? 32767 : -32768);
        } else {
            SDL_JoystickSetVirtualButton(joystick, s.control, down ? 1 : 0);
        }
        diag::log(diag::kInfo, "vpad: %s %d", down ? "down" : "up", int(s.control));
    }
}

void detach() {
    if (joystick != nullptr) {
        // The instance id is read while the joystick is still open, because it is needed after
        // closing. SDL detaches by device index, which can shift as devices come and go, so the
        // loop searches for the index that has this id now.
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    }
    plan.clear();
    next = 0;
    started = false;
}

}  // namespace vpad
