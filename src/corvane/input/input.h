#pragma once
// The input router: layers by priority receive the window's input events in turn until one
// consumes them; deferred insertion and removal; release of held input when focus goes.

#include <cstdint>
#include <string>

#include <SDL.h>

namespace corvane::input {

enum class SourceKind : uint32_t {
  Keyboard = 0,
  Mouse = 1,
  Gamepad = 2,
  Touch = 3,
};

enum class PayloadKind : uint32_t {
  Key = 0,
  Text = 1,
  MouseMotion = 2,
  MouseButton = 3,
  MouseWheel = 4,
  GamepadAxis = 5,
  GamepadButton = 6,
  FocusLost = 7,  // the layer no longer has the source's focus
  Finger = 8,
  SourceState = 9,
};

struct Source {
  SourceKind kind;
  uint32_t id;  // gamepad: joystick instance id; else 0
};

struct Event {
  Source source;
  PayloadKind payload;
};

struct SourceQuery {
  Source source;
};

struct Layer {
  const char* name = nullptr;
  int32_t priority = 0;
  bool (*on_event)(const Event& event) = nullptr;
  bool (*wants_capture)(const SourceQuery& query) = nullptr;
  void (*on_focus)(bool focused, void* user_data) = nullptr;
  void* user_data = nullptr;
  bool enabled = true;
};

namespace Router {
// Queues the layer's insertion; its id, or 0 (nothing queued) without an event callback.
uint64_t add_layer(const Layer& layer);
void remove_layer(uint64_t id);
// Layers in force (after the last update), for tests.
uint32_t layer_count();
}  // namespace Router

// Applies deferred layer changes unless an event is being dispatched.
void update();
// The SDL event being dispatched, or null.
const SDL_Event* current_sdl_event();

namespace detail {
bool is_input_event(const SDL_Event& event);
void translate_sdl_event(const SDL_Event& event);
void focus_lost();
void on_gamepad_added(uint32_t instance_id);
void on_gamepad_removed(uint32_t instance_id);
void on_gamepad_remapped(uint32_t instance_id);
void update_cursor();
}  // namespace detail

}  // namespace corvane::input
