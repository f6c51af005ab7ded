#pragma once
// SDL gamepads: subsystem start-up, opening and closing pads as they come and go, and this
// frame's mouse wheel.

#include <cstdint>

namespace corvane::gamepad {

inline constexpr uint32_t kOpenFailed = 0xFFFFFFFFu;

// Starts SDL's joystick, haptic, gamepad and sensor subsystems; failure is fatal.
void initialize();
// Stops rumble on every open pad that can rumble and closes them.
void shutdown();
// Opens the pad SDL announced (SDL2: its device index); its joystick id (SDL3's numbering,
// sdl::JoystickIdFromInstance), kOpenFailed when it cannot be opened, 0 when SDL gives no id.
uint32_t add_controller(uint32_t device);
void remove_controller(uint32_t instance_id);
void set_mouse_wheel(float x, float y);

struct Wheel {
  float x;
  float y;
};
Wheel mouse_wheel();
bool is_initialized();
uint32_t open_count();

}  // namespace corvane::gamepad
