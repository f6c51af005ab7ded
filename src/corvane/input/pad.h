#pragma once
// The layer's controller API, shaped after the console SDK's PAD calls: four ports read once
// per frame into 16-byte records through each port's bindings (controller mapping, keyboard
// bindings, extra bindings) and its evaluator; motor commands; keyboard bindings and the
// binding files. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/input/binding.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"

namespace corvane::pad {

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
  int8_t err = 0;
  uint8_t pad = 0;
  uint32_t extButtons = 0;  // bits 13-27: back, guide, misc1-6, paddles, stick presses, touchpad
};
static_assert(sizeof(PadStatus) == 16);

using ButtonBinding = gamepad::ButtonBinding;  // {scancode or SDL button, PAD mask}
struct AxisKeyBinding {
  int32_t scancode = -1;
  uint16_t id = 0;
  uint16_t reserved = 0;
};
static_assert(sizeof(AxisKeyBinding) == 8);

struct KeyboardBindings {
  ButtonBinding buttons[12];
  AxisKeyBinding axes[10];
  uint8_t enabled = 0;
};

// The canonical button order of every binding table.
inline constexpr uint16_t kCanonicalMasks[12] = {0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x0010,
                                                 0x0040, 0x0020, 0x0008, 0x0004, 0x0001, 0x0002};

// ---- What the program calls ----------------------------------------------------------------
bool PADInit();
uint32_t PADRead(PadStatus status[4]);
void PADControlMotor(int32_t port, uint32_t command);
void PADControlAllMotors(const uint32_t commands[4]);

uint32_t controller_count();
const char* controller_name(uint32_t index);
const ButtonBinding* keyboard_button_bindings(uint32_t port, uint32_t* count);
const AxisKeyBinding* keyboard_axis_bindings(uint32_t port, uint32_t* count);
bool set_keyboard_button_binding(uint32_t port, const ButtonBinding& binding);
bool set_keyboard_axis_binding(uint32_t port, const AxisKeyBinding& binding);
void reset_keyboard_bindings(uint32_t port);
void set_keyboard_bindings_enabled(uint32_t port, bool enabled);
// Before PADInit: 12 button and 10 axis bindings in any order become the port's default.
bool set_default_keyboard_bindings(uint32_t port, const KeyboardBindings* bindings);
void save_controller_bindings();
const ButtonBinding* controller_button_bindings(uint32_t port, uint32_t* count);
const char* sdl_button_name(int32_t button);
const char* button_name(uint16_t mask);
const char* axis_name(uint32_t id);
const char* axis_direction_name(uint32_t id);
void set_override_port_status(uint32_t port, const PadStatus* status);
void clear_override_port_status(uint32_t port);
void clear_override_port_status();
bool take_port_released(uint32_t port);

// ---- Pad actions and port binding state ---------------------------------------------------
struct ControllerAxis {
  uint32_t axis = 0;
  int32_t sign = 0;
  uint32_t button = 0;
  uint16_t target = 0;
  bool operator==(const ControllerAxis&) const = default;
};
struct MaskBinding {
  int32_t code = 0;
  uint16_t mask = 0;
  bool operator==(const MaskBinding&) const = default;
};

struct PortBindingInputs {
  uint64_t controller_source = 0;
  uint8_t keyboard_enabled = 0;
  MaskBinding controller_buttons[12] = {};
  ControllerAxis controller_axes[10] = {};
  uint8_t analogTriggerButtons = 0;
  uint8_t useDeadZones = 0;
  uint16_t leftDeadZone = 0;
  uint16_t rightDeadZone = 0;
  uint16_t leftTriggerThreshold = 0;
  uint16_t rightTriggerThreshold = 0;
  MaskBinding keyboard_buttons[12] = {};
  MaskBinding keyboard_axes[10] = {};  // {code, axis target}
  uint64_t extra_generation = 0;
  bool operator==(const PortBindingInputs&) const = default;
};

struct PortState {
  PortBindingInputs inputs;
  uint8_t built = 0;
  std::shared_ptr<const binding::BindingSet> set;
  std::unique_ptr<binding::Evaluator> evaluator;
  std::vector<binding::Binding> extra_bindings;
  uint64_t extra_generation = 0;  // counts replacements of extra_bindings
  uint64_t override_layer = 0;
  PadStatus override_status;
  uint8_t override_active = 0;
  uint8_t inputs_released = 0;
};

const std::vector<uint64_t>& action_table();
uint64_t action_for_button(uint16_t mask);
uint64_t action_for_ext_button(uint32_t bit);
PortState& port_state(uint32_t port);
std::shared_ptr<binding::BindingSet> build_binding_set(const PortBindingInputs& inputs,
                                                       const std::vector<binding::Binding>& extra);
bool read_port(uint32_t port, PadStatus& out);
void register_pad_layer();
int on_pad_layer_event(const input::Event& event, void* user);
void set_override_status(uint32_t port, const PadStatus* status);
void set_input_blocked(bool blocked);
bool take_inputs_released(uint32_t port);
bool port_input_captured(uint32_t port);
uint64_t port_controller_source(uint32_t port);
std::shared_ptr<const binding::BindingSet> port_binding_set(uint32_t port);
void set_extra_bindings(uint32_t port, std::vector<binding::Binding>&& bindings);
int8_t quantize_stick(float v);
uint8_t quantize_trigger(float v);

// ---- Binding files ------------------------------------------------------------------------
// Default button mapping of an SDL3 gamepad type (12: the GameCube-style Switch controller).
const std::array<ButtonBinding, 12>& default_buttons(int type);
const std::array<gamepad::AxisBinding, 10>& default_axes();
void load_keyboard_bindings();
bool save_keyboard_bindings();
// The live table from keyboard_bindings.dat's bytes (what load does after reading them).
void load_keyboard_bindings_from(const uint8_t* bytes, size_t size);
void load_mapping(gamepad::Controller& controller);
// A controller file's bytes into the controller; `port` picks an adapter's record.
void load_mapping_from(gamepad::Controller& controller, int32_t port, const uint8_t* bytes, size_t size,
                       const char* path);
// "{}_{:04X}_{:04X}.controller" with the name made safe as a file name.
std::string controller_file_name(const std::string& name, uint16_t vendor, uint16_t product);

// The live and built-in default keyboard tables of ports 0-3.
KeyboardBindings& live_keyboard(uint32_t port);
const KeyboardBindings& default_keyboard(uint32_t port);

// Tests: PADInit runs again from scratch (live and default tables, router layer, ports).
void reset_for_test();

}  // namespace corvane::pad
