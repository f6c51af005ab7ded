#include "corvane/input/gamepad.h"

#include <map>

#include <SDL.h>

#include "corvane/core/log.h"
#include "platform/sdl3.h"

namespace corvane::gamepad {

namespace {

constexpr LogModule Log{"corvane::gamepad"};

struct State {
  bool initialized = false;
  std::map<uint32_t, SDL_GameController*> pads;
  Wheel wheel{0.0f, 0.0f};
};
State g_state;

}  // namespace

void initialize() {
  // Joystick, haptic, gamepad and sensor subsystems (0xB200).
  constexpr uint32_t kFlags =
      SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;
  static_assert(kFlags == 0xB200);
  if (SDL_InitSubSystem(kFlags) != 0) Log.fatal("Failed to initialize SDL subsystems: {}", SDL_GetError());
  g_state.initialized = true;
}

void shutdown() {
  for (auto& [id, pad] : g_state.pads) {
    if (SDL_GameControllerHasRumble(pad)) SDL_GameControllerRumble(pad, 0, 0, 0);
    SDL_GameControllerClose(pad);
  }
  g_state.pads.clear();
}

uint32_t add_controller(uint32_t device) {
  SDL_GameController* pad = SDL_GameControllerOpen(static_cast<int>(device));
  if (pad == nullptr) {
    Log.warn("Failed to open gamepad {}: {}", device, SDL_GetError());
    return kOpenFailed;
  }
  const uint32_t id =
      sdl::JoystickIdFromInstance(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)));
  if (id == 0) {
    SDL_GameControllerClose(pad);
    return 0;
  }
  auto [it, inserted] = g_state.pads.emplace(id, pad);
  if (!inserted) SDL_GameControllerClose(pad);  // SDL counts opens; keep one reference
  return id;
}

void remove_controller(uint32_t instance_id) {
  auto it = g_state.pads.find(instance_id);
  if (it == g_state.pads.end()) return;
  SDL_GameControllerClose(it->second);
  g_state.pads.erase(it);
}

void set_mouse_wheel(float x, float y) { g_state.wheel = {x, y}; }
Wheel mouse_wheel() { return g_state.wheel; }
bool is_initialized() { return g_state.initialized; }
uint32_t open_count() { return static_cast<uint32_t>(g_state.pads.size()); }

}  // namespace corvane::gamepad
