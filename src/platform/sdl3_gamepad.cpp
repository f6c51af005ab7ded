// SDL3-style gamepad calls and the nanosecond clock over SDL2's game-controller API.
#include <chrono>
#include <cstdio>

#include "platform/sdl3.h"

namespace sdl {

// Pairs the steady clock's fine resolution with SDL's zero point. If the first call sees a clock
// of 5,000,000,000 ns at tick 2000, the origin is 3,000,000,000, and a call 1 ms later returns
// 2,001,000,000.
uint64_t GetTicksNS() {
  using Clock = std::chrono::steady_clock;
  auto ns = [] { return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()); };
  // The steady clock's reading at SDL's tick 0, taken once.
  static const uint64_t origin = ns() - SDL_GetTicks64() * 1000000u;
  return ns() - origin;
}

// Device indexes shift as devices come and go, while instance ids stay with a connected device, so
// callers hold ids and the index is looked up anew each time.
uint32_t GetJoystickIDForIndex(int device_index) {
  return JoystickIdFromInstance(SDL_JoystickGetDeviceInstanceID(device_index));
}

// SDL2 opens by device index, hence the search for the index that now carries this id. SDL2 counts
// repeated opens of one controller, so each successful call needs its own CloseGamepad.
Gamepad* OpenGamepad(uint32_t id) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i)
    if (GetJoystickIDForIndex(i) == id) return SDL_GameControllerOpen(i);
  SDL_SetError("Invalid joystick instance ID");
  return nullptr;
}

void CloseGamepad(Gamepad* pad) {
  if (pad != nullptr) SDL_GameControllerClose(pad);
}

Gamepad* GetGamepadFromID(uint32_t id) {
  // Ids are SDL2 instance ids plus one: id 3 looks up instance 2. Unlike OpenGamepad, this finds
  // only controllers that are already open.
  return id == 0 ? nullptr : SDL_GameControllerFromInstanceID(SDL_JoystickID(id - 1));
}

uint32_t GetGamepadID(Gamepad* pad) {
  return pad ? JoystickIdFromInstance(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))) : 0;
}

const char* GetGamepadName(Gamepad* pad) { return pad ? SDL_GameControllerName(pad) : nullptr; }

// Works on controllers that haven't been opened, by the same index search as OpenGamepad, but sets
// no SDL error when the id is not found.
const char* GetGamepadNameForID(uint32_t id) {
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i)
    if (GetJoystickIDForIndex(i) == id) return SDL_GameControllerNameForIndex(i);
  return nullptr;
}

uint16_t GetGamepadVendor(Gamepad* pad) { return pad ? SDL_GameControllerGetVendor(pad) : 0; }
uint16_t GetGamepadProduct(Gamepad* pad) { return pad ? SDL_GameControllerGetProduct(pad) : 0; }

int GamepadTypeFromSDL2(int t, uint16_t vendor, uint16_t product) {
  // Tested before the switch because SDL2's controller types have no GameCube value, so the type
  // alone could not give this result.
  if (vendor == 0x057E && product == 0x0337) return GAMEPAD_TYPE_GAMECUBE;
  switch (t) {
    case SDL_CONTROLLER_TYPE_XBOX360: return GAMEPAD_TYPE_XBOX360;
    case SDL_CONTROLLER_TYPE_XBOXONE: return GAMEPAD_TYPE_XBOXONE;
    // The results follow SDL3's order, not SDL2's, so `t` can't be passed straight through: PS5 is
    // 7 in SDL2 and 6 here.
    case SDL_CONTROLLER_TYPE_PS3: return 4;
    case SDL_CONTROLLER_TYPE_PS4: return 5;
    case SDL_CONTROLLER_TYPE_PS5: return 6;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return GAMEPAD_TYPE_NINTENDO_SWITCH_PRO;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return 8;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return 9;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 10;
    default: return GAMEPAD_TYPE_STANDARD;  // unknown, virtual, Luna, Stadia, Shield
  }
}

int GetGamepadType(Gamepad* pad) {
  // Null gives 0, which differs from an open pad of unknown type: that one becomes
  // GAMEPAD_TYPE_STANDARD.
  if (pad == nullptr) return 0;
  return GamepadTypeFromSDL2(SDL_GameControllerGetType(pad), GetGamepadVendor(pad), GetGamepadProduct(pad));
}

std::string GetGamepadGUIDString(Gamepad* pad) {
  if (pad == nullptr) return {};
  // A GUID is 16 bytes, so its text takes 32 hex digits and a terminator.
  char text[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)), text, sizeof(text));
  return text;
}

void GetJoystickGUIDInfo(const std::string& guid, uint16_t* vendor, uint16_t* product) {
  SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUIDFromString(guid.c_str()), vendor, product, nullptr, nullptr);
}

const char* GetGamepadSerial(Gamepad* pad) { return pad ? SDL_GameControllerGetSerial(pad) : nullptr; }
int GetGamepadPlayerIndex(Gamepad* pad) { return pad ? SDL_GameControllerGetPlayerIndex(pad) : -1; }

bool SetGamepadPlayerIndex(Gamepad* pad, int index) {
  if (pad == nullptr) return false;
  SDL_GameControllerSetPlayerIndex(pad, index);
  // SDL2's setter returns nothing, so true means only that there was a pad to set.
  return true;
}

bool RumbleGamepad(Gamepad* pad, uint16_t low, uint16_t high, uint32_t duration_ms) {
  return pad && SDL_GameControllerRumble(pad, low, high, duration_ms) == 0;
}

bool SetGamepadLED(Gamepad* pad, uint8_t r, uint8_t g, uint8_t b) {
  return pad && SDL_GameControllerSetLED(pad, r, g, b) == 0;
}

bool GamepadHasRumble(Gamepad* pad) { return pad && SDL_GameControllerHasRumble(pad); }
bool GamepadHasRGBLED(Gamepad* pad) { return pad && SDL_GameControllerHasLED(pad); }

bool GetGamepadButton(Gamepad* pad, int button) {
  // Checked as a plain int before the cast, so a value outside SDL2's button range reads as not
  // pressed and never reaches SDL.
  if (pad == nullptr || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
  return SDL_GameControllerGetButton(pad, SDL_GameControllerButton(button)) != 0;
}

int16_t GetGamepadAxis(Gamepad* pad, int axis) {
  // A missing pad or unknown axis gives 0, the same as a stick at rest, so callers can't tell the
  // two apart.
  if (pad == nullptr || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  return SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(axis));
}

const char* GetGamepadStringForButton(int button) {
  // Null marks a number outside SDL2's range; otherwise the string belongs to SDL and must not be
  // freed.
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
  return SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}

const char* GetGamepadStringForAxis(int axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
  return SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}

}  // namespace sdl
