// SDL virtual gamepads for input tests and the headless driver: the test pad kinds (name and
// USB ids), attaching one with 6 axes and 15 buttons, and what its rumble and LED were told.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace testsupport {

struct PadKind {
  const char* kind;
  const char* name;
  uint16_t vendor;
  uint16_t product;
};

inline constexpr PadKind kPadKinds[] = {
    {"ps4", "Test PS4 pad", 0x054C, 0x09CC},         {"ps5", "Test PS5 pad", 0x054C, 0x0CE6},
    {"switch", "Test Switch Pro pad", 0x057E, 0x2009}, {"xbox360", "Test Xbox 360 pad", 0x045E, 0x028E},
    {"xboxone", "Test Xbox One pad", 0x045E, 0x02EA},
};
inline constexpr PadKind kGenericPad = {"", "Test generic pad", 0, 0};

inline PadKind pad_kind(const std::string& kind) {
  for (const PadKind& k : kPadKinds)
    if (kind == k.kind) return k;
  return kGenericPad;
}

// What the device was told (written by SDL on the thread that updates joysticks).
struct PadFeedback {
  int rumble_calls = 0;
  uint16_t low = 0;
  uint16_t high = 0;
  int led_calls = 0;
  uint8_t led[3] = {};
};

// An attached virtual pad; detached when it goes.
class VirtualPad {
 public:
  // A null name keeps the kind's own.
  VirtualPad(const PadKind& kind, const char* name = nullptr, bool feedback = true)
      : feedback_(std::make_unique<PadFeedback>()), name_(name ? name : kind.name) {
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = kind.vendor;
    desc.product_id = kind.product;
    desc.button_mask = 0x7FFF;
    desc.axis_mask = 0x3F;
    desc.name = name_.c_str();
    desc.userdata = feedback_.get();
    if (feedback) {
      desc.Rumble = [](void* user, Uint16 low, Uint16 high) {
        auto* f = static_cast<PadFeedback*>(user);
        ++f->rumble_calls;
        f->low = low;
        f->high = high;
        return 0;
      };
      desc.SetLED = [](void* user, Uint8 r, Uint8 g, Uint8 b) {
        auto* f = static_cast<PadFeedback*>(user);
        ++f->led_calls;
        f->led[0] = r;
        f->led[1] = g;
        f->led[2] = b;
        return 0;
      };
    }
    device_index_ = SDL_JoystickAttachVirtualEx(&desc);
    if (device_index_ >= 0) instance_ = SDL_JoystickGetDeviceInstanceID(device_index_);
    // SDL2 lets a virtual device be driven only while a joystick handle of it is open.
    if (device_index_ >= 0) joystick_ = SDL_JoystickOpen(device_index_);
    if (joystick_ != nullptr && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) controller_ = SDL_GameControllerOpen(device_index_);
  }
  ~VirtualPad() { detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool ok() const { return joystick_ != nullptr; }
  // SDL2's instance id (the layer's joystick id is this + 1).
  SDL_JoystickID instance() const { return instance_; }
  const PadFeedback& feedback() const { return *feedback_; }
  // Gamepad buttons and axes, through SDL's mapping of this device (its database may map the
  // device's own buttons differently from the virtual default).
  bool button(int b, bool down) {
    const SDL_GameControllerButtonBind bind =
        SDL_GameControllerGetBindForButton(controller_, SDL_GameControllerButton(b));
    if (bind.bindType != SDL_CONTROLLER_BINDTYPE_BUTTON) return false;
    return SDL_JoystickSetVirtualButton(joystick_, bind.value.button, down ? 1 : 0) == 0;
  }
  bool axis(int a, int16_t value) {
    const SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForAxis(controller_, SDL_GameControllerAxis(a));
    if (bind.bindType != SDL_CONTROLLER_BINDTYPE_AXIS) return false;
    return SDL_JoystickSetVirtualAxis(joystick_, bind.value.axis, value) == 0;
  }
  // SDL2 maps a virtual trigger's whole raw range onto 0..32767: raw 2v - 32768 reads v.
  bool trigger(int a, int value) { return axis(a, int16_t(2 * value - 32768)); }
  // The device's own button, past SDL's mapping.
  bool raw_button(int b, bool down) { return SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0) == 0; }
  void detach() {
    if (joystick_ == nullptr) return;
    if (controller_ != nullptr) SDL_GameControllerClose(controller_);
    controller_ = nullptr;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance_) SDL_JoystickDetachVirtual(i);
  }

 private:
  std::unique_ptr<PadFeedback> feedback_;
  std::string name_;
  int device_index_ = -1;
  SDL_JoystickID instance_ = -1;
  SDL_Joystick* joystick_ = nullptr;
  SDL_GameController* controller_ = nullptr;
};

}  // namespace testsupport
