/*
 * Turns command-line flags into a timed input plan and plays it into SDL while the frame loop
 * runs. takeFlag fills one file-wide State, start connects logging, configuration and the first
 * pads, and each pass applies the steps that are due, pumps SDL's events, reads the four ports and
 * stores them for the host side. Flags therefore have to be parsed before start, and start has to
 * run before the first pass. The log printer at the end works from records in guest memory, not
 * from the plan.
 */
#include "input_driver.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "hle/hostpad.h"
#include "platform/sdl3.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "testing/game_module/pad_ring.h"
#include "tests/support/virtual_pad.h"

namespace headless_input {

namespace {

using Clock = std::chrono::steady_clock;

// One plan item: at `ms`, set a control of pad `pad`, detach it, attach a new pad, or push a key.
struct Step {
  // Counted from the first pass, not from start().
  long ms = 0;
  enum class Kind { Button, Axis, Trigger, Detach, Attach, Key } kind = Kind::Button;
  // Index into State::pads: the --vpad pads come first, then attached ones in the order their
  // steps run. Detaching keeps the slot, so later indices do not shift.
  int pad = 0;
  int control = 0;  // SDL gamepad button or axis, or a scancode
  // 0 or 1 for a button or key, -32768 to 32767 for an axis, 0 to 32767 for a trigger. parseItem
  // has checked the range, so apply can narrow it without loss.
  long value = 0;
  std::string padKind;
};

struct State {
  std::string configDir;
  std::vector<std::string> initialPads;
  std::vector<Step> plan;
  // First step not yet applied; it only grows, so no step runs twice.
  size_t next = 0;
  bool padLog = false;
  bool started = false;
  // Holds a real time only once `started` is true.
  Clock::time_point first;
  std::vector<std::unique_ptr<testsupport::VirtualPad>> pads;
};
State g;

// Maps a name in the plan to the step kind and the SDL id it sets; the kind also selects the range
// allowed for the value.
struct Control {
  const char* name;
  Step::Kind kind;
  int id;
};
constexpr Control kControls[] = {
    {"south", Step::Kind::Button, SDL_CONTROLLER_BUTTON_A},
    {"east", Step::Kind::Button, SDL_CONTROLLER_BUTTON_B},
    {"west", Step::Kind::Button, SDL_CONTROLLER_BUTTON_X},
    {"north", Step::Kind::Button, SDL_CONTROLLER_BUTTON_Y},
    {"back", Step::Kind::Button, SDL_CONTROLLER_BUTTON_BACK},
    {"guide", Step::Kind::Button, SDL_CONTROLLER_BUTTON_GUIDE},
    {"start", Step::Kind::Button, SDL_CONTROLLER_BUTTON_START},
    {"ls", Step::Kind::Button, SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {"rs", Step::Kind::Button, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {"lb", Step::Kind::Button, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {"rb", Step::Kind::Button, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {"up", Step::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {"down", Step::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {"left", Step::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {"right", Step::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    {"leftx", Step::Kind::Axis, SDL_CONTROLLER_AXIS_LEFTX},
    {"lefty", Step::Kind::Axis, SDL_CONTROLLER_AXIS_LEFTY},
    {"rightx", Step::Kind::Axis, SDL_CONTROLLER_AXIS_RIGHTX},
    {"righty", Step::Kind::Axis, SDL_CONTROLLER_AXIS_RIGHTY},
    {"lt", Step::Kind::Trigger, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {"rt", Step::Kind::Trigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
};

// _Exit runs no destructors and does not flush stdio, hence the explicit flush.
[[noreturn]] void badItem(const std::string& item) {
  std::fprintf(stderr, "input plan: bad item '%s'\n", item.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and fails. Empty
// text is refused first, because strtol would stop at the terminator and let it pass as 0.
bool number(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

// Forms: MS:attach=KIND, MS:key:SCANCODE=0|1, MS:PAD:detach and MS:PAD:CONTROL=VALUE.
// "500:0:south=1" gives ms 500, pad 0, kind Button, value 1. Whatever fits none of them ends the
// program through badItem, so a returned step is complete.
Step parseItem(const std::string& item) {
  Step s;
  const size_t c1 = item.find(':');
  if (c1 == std::string::npos || !number(item.substr(0, c1), s.ms) || s.ms < 0) badItem(item);
  const std::string rest = item.substr(c1 + 1);
  // Tested before the second colon is looked for, since an attach item has none.
  if (rest.rfind("attach=", 0) == 0) {
    s.kind = Step::Kind::Attach;
    s.padKind = rest.substr(7);
    return s;
  }
  const size_t c2 = rest.find(':');
  if (c2 == std::string::npos) badItem(item);
  const std::string who = rest.substr(0, c2);
  const std::string what = rest.substr(c2 + 1);
  // May be npos, as in "detach", so each branch that needs a value tests it before using eq + 1.
  const size_t eq = what.find('=');
  if (who == "key") {
    long code = 0, down = 0;
    if (eq == std::string::npos || !number(what.substr(0, eq), code) || !number(what.substr(eq + 1), down) ||
        code < 0 || code >= SDL_NUM_SCANCODES || (down != 0 && down != 1))
      badItem(item);
    s.kind = Step::Kind::Key;
    s.control = int(code);
    s.value = down;
    return s;
  }
  long pad = 0;
  if (!number(who, pad) || pad < 0) badItem(item);
  s.pad = int(pad);
  if (what == "detach") {
    s.kind = Step::Kind::Detach;
    return s;
  }
  if (eq == std::string::npos || !number(what.substr(eq + 1), s.value)) badItem(item);
  const std::string name = what.substr(0, eq);
  const Control* control = nullptr;
  for (const Control& c : kControls)
    if (name == c.name) control = &c;
  if (control == nullptr) badItem(item);
  s.kind = control->kind;
  s.control = control->id;
  // The range follows the kind: "leftx=-32768" passes, while "lt=-1" and "south=2" are refused.
  const bool ok = s.kind == Step::Kind::Button    ? (s.value == 0 || s.value == 1)
                  : s.kind == Step::Kind::Axis    ? (s.value >= -32768 && s.value <= 32767)
                                                  : (s.value >= 0 && s.value <= 32767);
  if (!ok) badItem(item);
  return s;
}

// The pad is stored even when attaching failed, so the indices used by later plan items still
// match.
void attach(const std::string& kind) {
  auto pad = std::make_unique<testsupport::VirtualPad>(testsupport::pad_kind(kind));
  if (!pad->ok()) diag::log(diag::kError, "headless: virtual pad '%s' not attached: %s", kind.c_str(), SDL_GetError());
  pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);  // triggers at rest
  pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  g.pads.push_back(std::move(pad));
}

void apply(const Step& s) {
  // Null for an index beyond the pads attached so far. Attach and Key steps return before it
  // matters.
  testsupport::VirtualPad* pad = size_t(s.pad) < g.pads.size() ? g.pads[size_t(s.pad)].get() : nullptr;
  switch (s.kind) {
    case Step::Kind::Attach: attach(s.padKind); return;
    case Step::Kind::Key: {
      SDL_Event ev;
      // Zeroing leaves the window ID at 0, which no SDL window has.
      std::memset(&ev, 0, sizeof ev);
      ev.type = s.value ? SDL_KEYDOWN : SDL_KEYUP;
      ev.key.state = s.value ? SDL_PRESSED : SDL_RELEASED;
      ev.key.keysym.scancode = SDL_Scancode(s.control);
      ev.key.timestamp = SDL_GetTicks();
      // Only queued here; pass() applies steps before it drains the queue, so the key is handled
      // in the same pass.
      sdl::PushEvent(&ev);
      return;
    }
    default: break;
  }
  if (pad == nullptr) {
    diag::log(diag::kWarn, "headless: no virtual pad %d", s.pad);
    return;
  }
  if (s.kind == Step::Kind::Detach) pad->detach();
  if (s.kind == Step::Kind::Button) pad->button(s.control, s.value != 0);
  if (s.kind == Step::Kind::Axis) pad->axis(s.control, int16_t(s.value));
  if (s.kind == Step::Kind::Trigger) pad->trigger(s.control, int(s.value));
}

void forwardLayerLog(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  const int32_t levels[] = {diag::kDebug, diag::kInfo, diag::kWarn, diag::kError, diag::kFatal};
  // The level indexes the table directly; a value above 4 becomes 4, the kFatal entry, instead of
  // reading past the end.
  const uint32_t l = std::min<uint32_t>(uint32_t(level), 4);
  diag::log(levels[l], "[corvane:%s] %.*s", module ? module : "", int(length), message);
  if (level == corvane::LogLevel::Fatal) {
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

// Moves i onto the value it consumed, so the caller's own increment goes to the next flag. A flag
// that needs a value but stands last on the command line returns false.
bool takeFlag(int argc, char** argv, int& i) {
  const char* flag = argv[i];
  const bool value = i + 1 < argc;
  if (std::strcmp(flag, "--pad-log") == 0) {
    g.padLog = true;
  } else if (std::strcmp(flag, "--config-dir") == 0 && value) {
    g.configDir = argv[++i];
  } else if (std::strcmp(flag, "--vpad") == 0 && value) {
    g.initialPads.push_back(argv[++i]);
  } else if (std::strcmp(flag, "--input-plan") == 0 && value) {
    const std::string plan = argv[++i];
    size_t begin = 0;
    // The test is <= so that an empty last piece is parsed too: "5:0:detach," has size 11, begin
    // becomes 11, and the empty item ends the program. An empty plan does the same.
    while (begin <= plan.size()) {
      size_t end = plan.find(',', begin);
      if (end == std::string::npos) end = plan.size();
      g.plan.push_back(parseItem(plan.substr(begin, end - begin)));
      begin = end + 1;
    }
    // Sorting is needed because pass() stops at the first step not yet due. The sort is stable, so
    // steps with equal times keep their written order, also across repeated --input-plan flags.
    std::stable_sort(g.plan.begin(), g.plan.end(), [](const Step& a, const Step& b) { return a.ms < b.ms; });
  } else {
    return false;
  }
  return true;
}

// The log callback is set first, so messages from the calls below go through it, and the
// configuration path is in place before the gamepad layer starts.
void start() {
  corvane::detail::g_log_callback = forwardLayerLog;
  corvane::detail::g_log_min_level = int32_t(diag::logEnabled(diag::kDebug) ? corvane::LogLevel::Debug : corvane::LogLevel::Info);
  // The string belongs to the static State, so the pointer stays valid while configDir is left
  // alone.
  if (!g.configDir.empty()) corvane::mutable_config().config_path = g.configDir.c_str();
  corvane::gamepad::initialize();
  for (const std::string& kind : g.initialPads) attach(kind);
  corvane::pad::PADInit();
}

// The clock starts on the first call, so boot time does not use up the plan and a step at 0 runs
// in the first pass.
void pass() {
  const Clock::time_point now = Clock::now();
  if (!g.started) {
    g.started = true;
    g.first = now;
  }
  // After a slow frame several steps can be due: with steps at 100 and 116 and a pass at 120, both
  // run in order before this pass's PADRead.
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - g.first).count());
  while (g.next < g.plan.size() && g.plan[g.next].ms <= ms) apply(g.plan[g.next++]);

  // The window pump's input part: events of no window are the layer's own.
  corvane::input::detail::begin_poll();
  SDL_Event ev;
  while (SDL_PollEvent(&ev) == 1) corvane::input::detail::pump_event(ev, sdl::GetWindowFromEvent(ev) == nullptr);
  // Comes after the queue is empty and before the pads are read, so events from the steps above
  // are already pumped by then.
  corvane::input::update();

  corvane::pad::PadStatus layer[4];
  corvane::pad::PADRead(layer);
  hostpad::PadStatus pads[4];
  for (int32_t port = 0; port < 4; ++port) {
    uint32_t command = 0;
    // Motor commands travel the other way, from the host pad side to the layer, and only when
    // takeMotor reports one.
    if (hostpad::takeMotor(port, command)) corvane::pad::PADControlMotor(port, command);
    const corvane::pad::PadStatus& l = layer[port];
    // Filled by position, so the order here must follow the fields of hostpad::PadStatus; the last
    // one is 0 for every port.
    pads[port] = {l.buttons, l.stickX, l.stickY, l.substickX, l.substickY, l.triggerL, l.triggerR,
                  l.analogA, l.analogB, l.err, 0};
  }
  hostpad::storePads(pads);
}

void printPadLog() {
  if (!g.padLog) return;
  // The count comes from guest memory and is capped, so the loop covers at most kMaxReads entries.
  const uint32_t reads = std::min(guest::read32(padring::kBase), padring::kMaxReads);
  for (uint32_t n = 0; n < reads; ++n) {
    const uint32_t e = padring::entry(n);
    const uint32_t frame = guest::read32(e);
    std::printf("padmask %u %08x\n", frame, guest::read32(e + 4));
    for (int port = 0; port < 4; ++port) {
      // An entry is a frame word and a mask word, then 12 bytes per port: port 2 starts at e + 8 +
      // 24 = e + 32, and port 3 ends at e + 56.
      const uint32_t r = e + 8 + 12 * uint32_t(port);
      auto s8 = [&](uint32_t at) { return int(int8_t(guest::read8(r + at))); };
      auto u8 = [&](uint32_t at) { return unsigned(guest::read8(r + at)); };
      std::printf("pad %u %d %04x %d %d %d %d %u %u %u %u %d\n", frame, port, unsigned(guest::read16(r)), s8(2), s8(3),
                  s8(4), s8(5), u8(6), u8(7), u8(8), u8(9), s8(10));
    }
  }
}

}  // namespace headless_input
