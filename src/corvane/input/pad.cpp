/*
 * Turns gamepad, keyboard and mouse input into the PAD status of four ports. The pad layer
 * receives router events and feeds them to the evaluator of each port that uses the device;
 * PADRead later reads the action values back and packs them into buttons, sticks and triggers.
 * port_state ties this together: on each call it compares the port's current controller and
 * bindings with those last used, and rebuilds the binding set when they differ. PADInit must run
 * before PADRead, and default keyboard bindings can be set only before PADInit.
 */
#include "corvane/input/pad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "corvane/core/log.h"
#include "platform/sdl3.h"

namespace corvane::pad {

namespace {

constexpr LogModule Log{"corvane::pad"};

using binding::ActionKind;
using binding::Binding;
using binding::InputSource;

// The position in this list is the action index used throughout: 0-11 are the buttons, 12-17 the
// analog sticks and triggers, 18-32 the extended buttons. The index constants and row tables must
// change with it.
constexpr const char* kActionNames[33] = {
    "corvane.pad.a",          "corvane.pad.b",          "corvane.pad.x",
    "corvane.pad.y",          "corvane.pad.z",          "corvane.pad.start",
    "corvane.pad.l",          "corvane.pad.r",          "corvane.pad.up",
    "corvane.pad.down",       "corvane.pad.left",       "corvane.pad.right",
    "corvane.pad.left_x",     "corvane.pad.left_y",     "corvane.pad.right_x",
    "corvane.pad.right_y",    "corvane.pad.trigger_l",  "corvane.pad.trigger_r",
    "corvane.pad.ext.back",   "corvane.pad.ext.guide",  "corvane.pad.ext.misc1",
    "corvane.pad.ext.misc2",  "corvane.pad.ext.misc3",  "corvane.pad.ext.misc4",
    "corvane.pad.ext.misc5",  "corvane.pad.ext.misc6",  "corvane.pad.ext.right_paddle1",
    "corvane.pad.ext.left_paddle1", "corvane.pad.ext.right_paddle2", "corvane.pad.ext.left_paddle2",
    "corvane.pad.ext.right_stick",  "corvane.pad.ext.left_stick",    "corvane.pad.ext.touchpad",
};
constexpr size_t kLeftX = 12, kLeftY = 13, kRightX = 14, kRightY = 15, kTriggerL = 16, kTriggerR = 17;
constexpr size_t kFirstExt = 18;

// PAD mask and the action's position, in action-table order for the 12 buttons.
struct MaskRow {
  uint16_t mask;
  size_t action;
};
constexpr MaskRow kButtonRows[12] = {{0x0100, 0}, {0x0200, 1}, {0x0400, 2}, {0x0800, 3},
                                     {0x0010, 4}, {0x1000, 5}, {0x0040, 6}, {0x0020, 7},
                                     {0x0008, 8}, {0x0004, 9}, {0x0001, 10}, {0x0002, 11}};

// SDL gamepad button and extended bit of actions 18-32.
struct ExtRow {
  int32_t button;
  uint32_t bit;
};
// Row i belongs to action 18 + i, so the order must match kActionNames: row 12, button 8, is
// action 30, the right stick.
constexpr ExtRow kExtRows[15] = {{4, 0x2000},     {5, 0x4000},     {15, 0x8000},     {21, 0x10000},
                                 {22, 0x20000},   {23, 0x40000},   {24, 0x80000},    {25, 0x100000},
                                 {16, 0x200000},  {17, 0x400000},  {18, 0x800000},   {19, 0x1000000},
                                 {8, 0x2000000},  {7, 0x4000000},  {20, 0x8000000}};

struct AxisTarget {
  size_t action;
  float scale;
  int deadzone;  // 0 none, 1 left stick, 2 right stick
};
// Indexed by axis target id. Opposite directions share one action and differ in scale, so target 1
// drives left X with -1.
constexpr AxisTarget kAxisTargets[10] = {{kLeftX, 1, 1},  {kLeftX, -1, 1},  {kLeftY, 1, 1},   {kLeftY, -1, 1},
                                         {kRightX, 1, 2}, {kRightX, -1, 2}, {kRightY, 1, 2},  {kRightY, -1, 2},
                                         {kTriggerL, 1, 0}, {kTriggerR, 1, 0}};

constexpr const char* kAxisNames[10] = {"Left X+",  "Left X-",  "Left Y+",  "Left Y-",  "Right X+",
                                        "Right X-", "Right Y+", "Right Y-", "Trigger L", "Trigger R"};
constexpr const char* kAxisDirections[10] = {"Right", "Left", "Up", "Down", "Right", "Left", "Up", "Down", "N/A", "N/A"};

struct ButtonName {
  uint16_t mask;
  const char* name;
};
constexpr ButtonName kButtonNames[12] = {{0x0001, "Left"}, {0x0002, "Right"}, {0x0004, "Down"}, {0x0008, "Up"},
                                         {0x0010, "Z"},    {0x0020, "R"},     {0x0040, "L"},    {0x0100, "A"},
                                         {0x0200, "B"},    {0x0400, "X"},     {0x0800, "Y"},    {0x1000, "Start"}};

// Code -1 lies outside both ranges keyboard_input_source accepts, so an unbound entry produces no
// binding.
KeyboardBindings unbound() {
  KeyboardBindings k;
  for (size_t i = 0; i < 12; ++i) k.buttons[i] = {-1, kCanonicalMasks[i], 0};
  for (uint16_t i = 0; i < 10; ++i) k.axes[i] = {-1, i, 0};
  k.enabled = 0;
  return k;
}

// defaults holds what set_default_keyboard_bindings stored; live is what the ports use, filled
// from defaults in PADInit and then edited. A layer_id of 0 means the pad layer is not registered.
struct State {
  KeyboardBindings defaults[4] = {unbound(), unbound(), unbound(), unbound()};
  KeyboardBindings live[4] = {unbound(), unbound(), unbound(), unbound()};
  bool initialized = false;
  bool keyboard_loaded = false;
  uint64_t layer_id = 0;
  bool blocked = false;
  PortState ports[4];
  State() {
    // An empty set gives each port a usable evaluator before port_state has built its first real
    // one.
    for (PortState& p : ports) p.evaluator = binding::make_evaluator(std::make_shared<binding::BindingSet>());
  }
};
State g_state;

bool any_forced(const std::vector<binding::ActionChange>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const binding::ActionChange& c) { return c.forced; });
}

uint64_t action(size_t index) { return action_table()[index]; }

// A valid axis wins over the button. port_state casts the axis to unsigned, so -1 becomes
// 4294967295, fails the test for 0-5 and leaves the choice to the button. With neither valid there
// is no source.
std::optional<InputSource> controller_input_source(uint64_t source, const ControllerAxis& a) {
  if (a.axis <= 5) return InputSource{source, binding::PadAxisInput{int32_t(a.axis), a.sign == -1 ? 2 : 1}};
  if (a.button <= 25) return InputSource{source, binding::PadButtonInput{int32_t(a.button)}};
  return std::nullopt;
}

// Codes -2 to -6 stand for mouse buttons 1 to 5, since ~(-2) is 1 and ~(-6) is 5. Code -1 falls
// between the ranges and means unbound.
std::optional<InputSource> keyboard_input_source(int32_t code) {
  if (code >= 0 && code <= 511) return InputSource{input::Router::keyboard_source(), binding::KeyInput{code}};
  if (code >= -6 && code <= -2)
    return InputSource{input::Router::mouse_source(), binding::MouseButtonInput{uint8_t(~code)}};
  return std::nullopt;
}

Binding make(InputSource source, uint64_t act, float deadzone, float scale, float threshold) {
  Binding b;
  b.primary = source;
  b.action = act;
  b.deadzone = deadzone;
  b.scale = scale;
  b.digital_threshold = threshold;
  return b;
}

// Binds the analog trigger to a digital action through a press threshold. The default 31150 gives
// 31151 / 32767, about 0.951; the clamp keeps the result above 0 and at most 1. Only the first
// axis entry with this target is tried, and if it has no source nothing is added.
void add_trigger_button_binding(const PortBindingInputs& in, binding::BindingSet& set, uint16_t target,
                                size_t act, uint16_t threshold) {
  for (const ControllerAxis& a : in.controller_axes) {
    if (a.target != target) continue;
    const auto source = controller_input_source(in.controller_source, a);
    if (!source) return;
    const float t = std::clamp((float(threshold) + 1.0f) / 32767.0f, 1.0f / 32767.0f, 1.0f);
    set.bindings.push_back(make(*source, action(act), 0.0f, 1.0f, t));
    return;
  }
}

PortState* checked(uint32_t port) { return port < 4 ? &port_state(port) : nullptr; }

}  // namespace

// ---- Pad actions ---------------------------------------------------------------------------

const std::vector<uint64_t>& action_table() {
  // Interned once, on first use, in kActionNames order, so an index into this table is also an
  // index into that list.
  static const std::vector<uint64_t> table = [] {
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < 33; ++i) {
      const bool analog = i >= kLeftX && i <= kTriggerR;
      ids.push_back(binding::intern_action({kActionNames[i], analog ? ActionKind::Analog : ActionKind::Digital}));
    }
    return ids;
  }();
  return table;
}

uint64_t action_for_button(uint16_t mask) {
  for (const MaskRow& r : kButtonRows)
    if (r.mask == mask) return action(r.action);
  return 0;
}

uint64_t action_for_ext_button(uint32_t bit) {
  for (size_t i = 0; i < 15; ++i)
    if (kExtRows[i].bit == bit) return action(kFirstExt + i);
  return 0;
}

// Halves round away from zero: 0.5 gives 64 here and 128 for a trigger. The stick range is
// symmetric, so -128 does not occur.
int8_t quantize_stick(float v) { return int8_t(std::clamp(std::lroundf(v * 127.0f), -127l, 127l)); }
uint8_t quantize_trigger(float v) { return uint8_t(std::clamp(std::lroundf(v * 255.0f), 0l, 255l)); }

std::shared_ptr<binding::BindingSet> build_binding_set(const PortBindingInputs& in, const std::vector<Binding>& extra) {
  auto set = std::make_shared<binding::BindingSet>();
  const uint64_t pad = in.controller_source;
  if (pad != 0) {
    bool had_l = false, had_r = false;
    for (const MaskBinding& b : in.controller_buttons) {
      const uint64_t act = action_for_button(b.mask);
      // The cast turns -1 into a huge value, so one test rejects both unbound and too large codes.
      if (uint32_t(b.code) >= 26 || act == 0) continue;
      set->bindings.push_back(make({pad, binding::PadButtonInput{b.code}}, act, 0.0f, 1.0f, 0.5f));
      // Buttons SDL2 lacks (misc2-misc6) are never pressed: they give no digital L or R.
      const bool exists = b.code < SDL_CONTROLLER_BUTTON_MAX;
      had_l = had_l || (b.mask == 0x0040 && exists);
      had_r = had_r || (b.mask == 0x0020 && exists);
    }
    // The default 8000 becomes about 0.244 of full deflection.
    const float left = in.useDeadZones ? float(in.leftDeadZone) / 32767.0f : 0.0f;
    const float right = in.useDeadZones ? float(in.rightDeadZone) / 32767.0f : 0.0f;
    for (const ControllerAxis& a : in.controller_axes) {
      if (a.target > 9) continue;
      const AxisTarget& t = kAxisTargets[a.target];
      const auto source = controller_input_source(pad, a);
      if (!source) continue;
      const bool axis = source->input.index() == 3;
      // A button used for a stick direction gets no dead zone, and neither do the trigger targets.
      const float dz = !axis ? 0.0f : t.deadzone == 1 ? left : t.deadzone == 2 ? right : 0.0f;
      set->bindings.push_back(make(*source, action(t.action), dz, t.scale, 0.5f));
    }
    if (in.analogTriggerButtons) {
      // Axis targets 8 and 9 supply the digital actions 6 and 7, L and R, but only where no usable
      // button already does.
      if (!had_l) add_trigger_button_binding(in, *set, 8, 6, in.leftTriggerThreshold);
      if (!had_r) add_trigger_button_binding(in, *set, 9, 7, in.rightTriggerThreshold);
    }
    // The extended buttons are wired directly to their SDL buttons; the controller's mapping does
    // not affect them.
    for (size_t i = 0; i < 15; ++i)
      set->bindings.push_back(make({pad, binding::PadButtonInput{kExtRows[i].button}}, action(kFirstExt + i), 0.0f,
                                   1.0f, 0.5f));
  }
  if (in.keyboard_enabled == 1) {
    for (const MaskBinding& b : in.keyboard_buttons) {
      const uint64_t act = action_for_button(b.mask);
      const auto source = keyboard_input_source(b.code);
      if (act != 0 && source) set->bindings.push_back(make(*source, act, 0.0f, 1.0f, 0.5f));
    }
    for (const MaskBinding& b : in.keyboard_axes) {
      // For keyboard axes the mask field carries the axis target id, as port_state fills it in.
      if (b.mask > 9) continue;
      const auto source = keyboard_input_source(b.code);
      if (source) set->bindings.push_back(make(*source, action(kAxisTargets[b.mask].action), 0.0f,
                                              kAxisTargets[b.mask].scale, 0.5f));
    }
  }
  // Gives an extra binding the port's own device: keys and mouse buttons need the keyboard
  // enabled, other inputs need a controller. A result of 0 means the device is absent and the
  // binding is left out.
  auto resolve = [&](InputSource& s) {
    switch (s.input.index()) {
      case 0: s.device = in.keyboard_enabled == 1 ? input::Router::keyboard_source() : 0; break;
      case 1: s.device = in.keyboard_enabled == 1 ? input::Router::mouse_source() : 0; break;
      default: s.device = pad; break;
    }
    return s.device != 0;
  };
  // Taken by value, so the stored extras stay unresolved and can be matched to another device at
  // the next rebuild.
  for (Binding b : extra) {
    bool ok = resolve(b.primary);
    for (binding::Condition& c : b.conditions) ok = resolve(c.source) && ok;
    if (ok) set->bindings.push_back(std::move(b));
  }
  return set;
}

// Polling in place of notification: a pad that moved to another port or an edited key shows up as
// a difference in the inputs on the next call. Extra bindings are represented only by their
// generation counter, so changing them must raise it. The port is not checked here and must be
// 0-3.
PortState& port_state(uint32_t port) {
  PortState& st = g_state.ports[port];
  PortBindingInputs in;
  in.extra_generation = st.extra_generation;
  if (gamepad::Controller* c = gamepad::controller_for_port(int32_t(port))) {
    load_mapping(*c);
    const gamepad::Mapping& m = c->mapping;
    in.controller_source = input::Router::gamepad_source(c->instance);
    for (size_t i = 0; i < 12; ++i) in.controller_buttons[i] = {m.buttons[i].code, m.buttons[i].mask};
    for (size_t i = 0; i < 10; ++i)
      in.controller_axes[i] = {uint32_t(m.axes[i].axis), m.axes[i].direction, uint32_t(m.axes[i].button), m.axes[i].id};
    in.analogTriggerButtons = m.analogTriggerButtons;
    in.useDeadZones = m.useDeadZones;
    in.leftDeadZone = m.leftDeadZone;
    in.rightDeadZone = m.rightDeadZone;
    in.leftTriggerThreshold = m.leftTriggerThreshold;
    in.rightTriggerThreshold = m.rightTriggerThreshold;
  }
  const KeyboardBindings& k = g_state.live[port];
  in.keyboard_enabled = k.enabled;
  // Bindings of a disabled keyboard are left out, so editing them does not cause a rebuild.
  if (k.enabled == 1) {
    for (size_t i = 0; i < 12; ++i) in.keyboard_buttons[i] = {k.buttons[i].code, k.buttons[i].mask};
    for (size_t i = 0; i < 10; ++i) in.keyboard_axes[i] = {k.axes[i].scancode, k.axes[i].id};
  }
  if (st.built && in == st.inputs) return st;
  st.inputs = in;
  st.built = 1;
  auto set = build_binding_set(in, st.extra_bindings);
  st.set = set;
  // Replacing bindings can force active actions to change; the flag keeps that until
  // take_inputs_released.
  if (any_forced(st.evaluator->replace_bindings(set))) st.inputs_released = 1;
  return st;
}

// Button bits are ORed into out, so the caller must pass a cleared status. An override is fed in
// as an evaluator layer and read back with everything else. False means that no controller,
// keyboard or override feeds the port.
bool read_port(uint32_t port, PadStatus& out) {
  if (port >= 4) return false;
  PortState& st = port_state(port);
  binding::Evaluator& ev = *st.evaluator;
  if (st.override_layer == 0) st.override_layer = ev.add_layer();
  if (!st.override_active) {
    ev.clear_layer(st.override_layer);
  } else if (g_state.blocked) {
    // Blocking also silences an active override, and the release is reported only if the layer
    // still held something.
    if (!ev.clear_layer(st.override_layer).empty()) st.inputs_released = 1;
  } else {
    const PadStatus& o = st.override_status;
    // Every action is written on each read, zeros included, so a button dropped from the override
    // is released.
    for (const MaskRow& r : kButtonRows)
      ev.set_layer_value(st.override_layer, action(r.action), (o.buttons & r.mask) ? 1.0f : 0.0f);
    for (size_t i = 0; i < 15; ++i)
      ev.set_layer_value(st.override_layer, action(kFirstExt + i), (o.extButtons & kExtRows[i].bit) ? 1.0f : 0.0f);
    ev.set_layer_value(st.override_layer, action(kLeftX), float(o.stickX) / 127.0f);
    ev.set_layer_value(st.override_layer, action(kLeftY), float(o.stickY) / 127.0f);
    ev.set_layer_value(st.override_layer, action(kRightX), float(o.substickX) / 127.0f);
    ev.set_layer_value(st.override_layer, action(kRightY), float(o.substickY) / 127.0f);
    ev.set_layer_value(st.override_layer, action(kTriggerL), float(o.triggerL) / 255.0f);
    ev.set_layer_value(st.override_layer, action(kTriggerR), float(o.triggerR) / 255.0f);
  }
  if (st.inputs.controller_source == 0 && st.inputs.keyboard_enabled == 0 && !st.override_active) return false;
  for (const MaskRow& r : kButtonRows)
    if (ev.action_value(action(r.action)) >= 0.5f) out.buttons |= r.mask;
  for (size_t i = 0; i < 15; ++i)
    if (ev.action_value(action(kFirstExt + i)) >= 0.5f) out.extButtons |= kExtRows[i].bit;
  out.stickX = quantize_stick(ev.action_value(action(kLeftX)));
  out.stickY = quantize_stick(ev.action_value(action(kLeftY)));
  out.substickX = quantize_stick(ev.action_value(action(kRightX)));
  out.substickY = quantize_stick(ev.action_value(action(kRightY)));
  out.triggerL = quantize_trigger(ev.action_value(action(kTriggerL)));
  out.triggerR = quantize_trigger(ev.action_value(action(kTriggerR)));
  // A digital L or R sets its trigger to 180 whatever the analog value, so a full pull of 255 also
  // reads 180.
  if (out.buttons & 0x0040) out.triggerL = 180;
  if (out.buttons & 0x0020) out.triggerR = 180;
  return true;
}

// No capture predicate is given, so this layer does not take devices from others.
// port_input_captured relies on its priority being 0.
void register_pad_layer() {
  if (g_state.layer_id != 0) return;
  input::Layer layer;
  layer.name = "corvane.pad";
  layer.priority = 0;
  layer.on_event = on_pad_layer_event;
  g_state.layer_id = input::Router::add_layer(layer);
}

// One device can feed several ports, so each port is offered the event, with port_state first
// bringing its bindings up to date. Returning 0 lets the event go on to lower layers.
int on_pad_layer_event(const input::Event& event, void*) {
  for (uint32_t port = 0; port < 4; ++port) {
    PortState& st = port_state(port);
    if (!st.set || !st.set->uses_device(event.source.id)) continue;
    const binding::EventResult result = st.evaluator->process_event(event);
    if (!st.inputs_released && any_forced(result.changes)) st.inputs_released = 1;
  }
  return 0;
}

// Only stores the request; read_port applies it on the next read.
void set_override_status(uint32_t port, const PadStatus* status) {
  if (port >= 4) return;
  PortState& st = g_state.ports[port];
  if (status != nullptr) {
    st.override_status = *status;
    st.override_active = 1;
  } else {
    st.override_active = 0;
  }
}

// Disabling the layer makes the router send it a focus loss for the sources it has; the flag makes
// read_port clear overrides as well.
void set_input_blocked(bool blocked) {
  g_state.blocked = blocked;
  input::Router::set_layer_enabled(g_state.layer_id, !blocked);
}

// The flag stays set until taken, so releases between two calls are reported once.
bool take_inputs_released(uint32_t port) {
  if (port >= 4) return false;
  const bool released = g_state.ports[port].inputs_released != 0;
  g_state.ports[port].inputs_released = 0;
  return released;
}

// A port counts as captured if even one of its connected devices is wanted by a layer above
// priority 0.
bool port_input_captured(uint32_t port) {
  if (port >= 4) return false;
  if (g_state.blocked) return true;
  const PortState& st = port_state(port);
  for (const input::SourceHandle& s : input::Router::connected_sources())
    if (st.set && st.set->uses_device(s.id) && input::Router::source_captured_above(s.id, 0)) return true;
  return false;
}

uint64_t port_controller_source(uint32_t port) {
  const PortState* st = checked(port);
  return st ? st->inputs.controller_source : 0;
}

// Returns the set last built, without refreshing it, and null before the first build. The shared
// pointer keeps that set alive after a rebuild.
std::shared_ptr<const binding::BindingSet> port_binding_set(uint32_t port) {
  return port < 4 ? g_state.ports[port].set : nullptr;
}

// The raised generation triggers the rebuild in port_state. The caller's vector ends up empty,
// even for an invalid port.
void set_extra_bindings(uint32_t port, std::vector<Binding>&& bindings) {
  if (port < 4) {
    PortState& st = g_state.ports[port];
    if (&st.extra_bindings != &bindings) st.extra_bindings = std::move(bindings);
    ++st.extra_generation;
  }
  bindings.clear();
}

// ---- The layer PAD API ---------------------------------------------------------------------

bool PADInit() {
  if (g_state.initialized) return true;
  g_state.initialized = true;
  // Copied before load_keyboard_bindings runs, so the defaults cannot overwrite what loading
  // changes.
  std::copy(std::begin(g_state.defaults), std::end(g_state.defaults), std::begin(g_state.live));
  if (!g_state.keyboard_loaded) {
    g_state.keyboard_loaded = true;
    load_keyboard_bindings();
  }
  register_pad_layer();
  return true;
}

uint32_t PADRead(PadStatus status[4]) {
  if (!g_state.initialized) Log.fatal("PADRead called before PADInit()!");
  // Brings focus and pending events up to date before the ports are read.
  input::update();
  uint32_t rumble = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    status[n] = PadStatus{};
    if (!read_port(n, status[n])) {
      status[n].err = -1;
      continue;
    }
    gamepad::Controller* c = gamepad::controller_for_port(int32_t(n));
    if (c == nullptr) continue;
    // Port 0 is the top bit: a rumble-capable pad on port 2 sets 0x20000000.
    if (c->canRumble) rumble |= 0x80000000u >> n;
    // The colour is sent once, until ledPending is set again.
    if (c->hasRgbLed && c->ledPending) {
      sdl::SetGamepadLED(c->gamepad, c->ledRed, c->ledGreen, c->ledBlue);
      c->ledPending = 0;
    }
  }
  return rumble;
}

// Adapters get the special encoding for all three commands, other pads only for command 2. Any
// other command value does nothing, as does a port without a controller.
void PADControlMotor(int32_t port, uint32_t command) {
  gamepad::Controller* c = gamepad::controller_for_port(port);
  if (c == nullptr) return;
  if (c->isAdapter || command == 2) {
    // The GameCube rumble-brake encoding: stop (0, 1), rumble (1, 1), hard stop (0, 0).
    if (command == 0) sdl::RumbleGamepad(c->gamepad, 0, 1, 0);
    if (command == 1) sdl::RumbleGamepad(c->gamepad, 1, 1, 0);
    if (command == 2) sdl::RumbleGamepad(c->gamepad, 0, 0, 0);
    return;
  }
  if (command == 1) {
    load_mapping(*c);
    sdl::RumbleGamepad(c->gamepad, c->rumbleLow, c->rumbleHigh, 0);
  } else if (command == 0) {
    sdl::RumbleGamepad(c->gamepad, 0, 0, 1);
  }
}

void PADControlAllMotors(const uint32_t commands[4]) {
  for (int32_t n = 0; n < 4; ++n) PADControlMotor(n, commands[n]);
}

uint32_t controller_count() { return gamepad::open_count(); }

// The index is a position in the controller table, not a port.
const char* controller_name(uint32_t index) {
  const std::vector<gamepad::Controller*> all = gamepad::controllers();
  return index < all.size() ? sdl::GetGamepadName(all[index]->gamepad) : nullptr;
}

// Points into the live bindings, so later edits show through it. For a disabled or invalid port,
// count is left untouched.
const ButtonBinding* keyboard_button_bindings(uint32_t port, uint32_t* count) {
  if (port > 3 || g_state.live[port].enabled != 1) return nullptr;
  if (count) *count = 12;
  return g_state.live[port].buttons;
}

const AxisKeyBinding* keyboard_axis_bindings(uint32_t port, uint32_t* count) {
  if (port > 3 || g_state.live[port].enabled != 1) return nullptr;
  if (count) *count = 10;
  return g_state.live[port].axes;
}

// Finds the entry by mask and changes only its code. The next port_state call notices the
// difference and rebuilds the port.
bool set_keyboard_button_binding(uint32_t port, const ButtonBinding& binding) {
  if (port > 3) return false;
  for (ButtonBinding& b : g_state.live[port].buttons)
    if (b.mask == binding.mask) {
      b.code = binding.code;
      return true;
    }
  return false;
}

bool set_keyboard_axis_binding(uint32_t port, const AxisKeyBinding& binding) {
  if (port > 3) return false;
  for (AxisKeyBinding& a : g_state.live[port].axes)
    if (a.id == binding.id) {
      a.scancode = binding.scancode;
      return true;
    }
  return false;
}

// Restores the codes but leaves the port's enabled flag as it is.
void reset_keyboard_bindings(uint32_t port) {
  if (!g_state.initialized || port > 3) return;
  std::copy(std::begin(g_state.defaults[port].buttons), std::end(g_state.defaults[port].buttons),
            g_state.live[port].buttons);
  std::copy(std::begin(g_state.defaults[port].axes), std::end(g_state.defaults[port].axes), g_state.live[port].axes);
}

void set_keyboard_bindings_enabled(uint32_t port, bool enabled) {
  if (port <= 3) g_state.live[port].enabled = enabled ? 1 : 0;
}

// Entries may come in any order and are stored in canonical order; of duplicates the first counts.
// A missing mask or axis id rejects the whole call and leaves the old defaults, because the work
// is done on a copy. The enabled flag is not taken from the argument.
bool set_default_keyboard_bindings(uint32_t port, const KeyboardBindings* bindings) {
  if (bindings == nullptr || port > 3 || g_state.initialized) return false;
  KeyboardBindings out = g_state.defaults[port];
  for (size_t i = 0; i < 12; ++i) {
    const auto* found = std::find_if(std::begin(bindings->buttons), std::end(bindings->buttons),
                                     [&](const ButtonBinding& b) { return b.mask == kCanonicalMasks[i]; });
    if (found == std::end(bindings->buttons)) return false;
    out.buttons[i] = *found;
  }
  for (uint16_t id = 0; id < 10; ++id) {
    const auto* found = std::find_if(std::begin(bindings->axes), std::end(bindings->axes),
                                     [&](const AxisKeyBinding& a) { return a.id == id; });
    if (found == std::end(bindings->axes)) return false;
    out.axes[id] = *found;
  }
  g_state.defaults[port] = out;
  return true;
}

// The pointer leads into the controller's own record and must not be used after that pad is
// removed.
const ButtonBinding* controller_button_bindings(uint32_t port, uint32_t* count) {
  gamepad::Controller* c = gamepad::controller_for_port(int32_t(port));
  if (c == nullptr) {
    if (count) *count = 0;
    return nullptr;
  }
  load_mapping(*c);
  if (count) *count = 12;
  return c->mapping.buttons.data();
}

const char* sdl_button_name(int32_t button) { return sdl::GetGamepadStringForButton(button); }

const char* button_name(uint16_t mask) {
  for (const ButtonName& n : kButtonNames)
    if (n.mask == mask) return n.name;
  return nullptr;
}

const char* axis_name(uint32_t id) { return id < 10 ? kAxisNames[id] : nullptr; }
const char* axis_direction_name(uint32_t id) { return id < 10 ? kAxisDirections[id] : nullptr; }

// A null status is ignored here; ending an override takes clear_override_port_status.
void set_override_port_status(uint32_t port, const PadStatus* status) {
  if (status != nullptr) set_override_status(port, status);
}
void clear_override_port_status(uint32_t port) { set_override_status(port, nullptr); }
void clear_override_port_status() {
  for (uint32_t n = 0; n < 4; ++n) set_override_status(n, nullptr);
}
bool take_port_released(uint32_t port) { return take_inputs_released(port); }

// Neither accessor checks the port, which must be 0-3.
KeyboardBindings& live_keyboard(uint32_t port) { return g_state.live[port]; }
const KeyboardBindings& default_keyboard(uint32_t port) { return g_state.defaults[port]; }

void reset_for_test() {
  // The layer must go first, since the new State forgets its id.
  if (g_state.layer_id != 0) input::Router::remove_layer(g_state.layer_id);
  g_state = State{};
}

}  // namespace corvane::pad
