#pragma once
// SDL gamepads: the table of open pads by joystick id, their mapping records, port assignment
// (a pad's port is its SDL player index, moved to honour controller_ports.dat), rumble, and
// this frame's mouse wheel. Main thread only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sdl3.h"

namespace corvane::gamepad {

inline constexpr uint32_t kOpenFailed = 0xFFFFFFFFu;

struct ButtonBinding {
  int32_t code = 0;    // SDL gamepad button (keyboard bindings: SDL scancode); -1 none
  uint16_t mask = 0;   // PAD button mask
  uint16_t reserved = 0;
  bool operator==(const ButtonBinding&) const = default;
};
static_assert(sizeof(ButtonBinding) == 8);

struct AxisBinding {
  int32_t axis = 0;       // SDL gamepad axis 0-5; anything else: use the button
  int32_t direction = 0;  // +1 or -1
  int32_t button = 0;     // SDL gamepad button
  uint16_t id = 0;        // axis target 0-9
  uint16_t reserved = 0;
};
static_assert(sizeof(AxisBinding) == 16);

// The 266-byte mapping record of a .controller file.
struct Mapping {
  uint8_t analogTriggerButtons = 1;
  uint8_t useDeadZones = 1;
  uint16_t leftDeadZone = 8000;
  uint16_t rightDeadZone = 8000;
  uint16_t leftTriggerThreshold = 31150;
  uint16_t rightTriggerThreshold = 31150;
  std::array<ButtonBinding, 12> buttons{};
  std::array<AxisBinding, 10> axes{};
};
inline constexpr size_t kMappingSize = 266;
// Little-endian bytes of a mapping record and back.
void write_mapping(const Mapping& m, uint8_t out[kMappingSize]);
Mapping read_mapping(const uint8_t in[kMappingSize]);

struct Controller {
  sdl::Gamepad* gamepad = nullptr;
  uint8_t isAdapter = 0;
  uint8_t canRumble = 0;
  Mapping mapping;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t rumbleLow = 0x7FFF;
  uint16_t rumbleHigh = 0x7FFF;
  uint8_t storedFlag = 0;
  uint8_t mappingLoaded = 0;
  uint8_t ledRed = 255;
  uint8_t ledGreen = 255;
  uint8_t ledBlue = 255;
  uint8_t ledPending = 1;
  uint8_t hasRgbLed = 0;
  uint32_t instance = 0;
  int type = 0;  // SDL3 gamepad type
};

struct PortPreference {
  uint8_t kind = 0;  // 0 none, 1 keep empty, 2 this controller
  std::string guid;
  std::string serial;
};

struct ControllerIdentity {
  std::string guid;
  std::string serial;  // without ':' and '-', lower case
};

// Starts SDL's joystick, haptic, gamepad and sensor subsystems; failure is fatal.
void initialize();
// Stops rumble on every pad that can rumble.
void shutdown();
// Opens the pad with that joystick id; the id, or kOpenFailed.
uint32_t add_controller(uint32_t instance_id);
void remove_controller(uint32_t instance_id);
Controller* controller_for_port(int32_t port);
Controller* find_controller(uint32_t instance_id);
uint32_t instance_for_port(int32_t port);
int32_t port_of(uint32_t instance_id);
std::string controller_name(uint32_t instance_id);
void rumble(uint32_t instance_id, uint16_t low, uint16_t high, uint16_t duration_ms);
// The table in its iteration order.
std::vector<Controller*> controllers();

ControllerIdentity identity(sdl::Gamepad* pad);
std::string normalize_serial(const std::string& serial);
// 0 no match, 1 the same model by serial through another driver, 2 this controller.
int match_preference(const PortPreference& pref, const ControllerIdentity& id);
void assign_ports();
void set_port_preference(int32_t port, const Controller* controller);
const PortPreference& port_preference(int32_t port);
void load_port_preferences();
void save_port_preferences();
// Parses controller_ports.dat's bytes; false (nothing taken) for a bad file.
bool parse_port_preferences(std::span<const uint8_t> bytes, std::array<PortPreference, 4>& prefs,
                            uint16_t rumble[2]);
std::array<uint16_t, 2> default_rumble();
void set_default_rumble(uint16_t low, uint16_t high);
// Forgets preferences and that they were loaded (tests: a new configuration folder).
void reset_port_preferences();

void set_mouse_wheel(float x, float y);
struct Wheel {
  float x;
  float y;
};
Wheel mouse_wheel();
bool is_initialized();
uint32_t open_count();

}  // namespace corvane::gamepad
