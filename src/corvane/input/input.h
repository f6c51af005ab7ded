#pragma once
// The input router: every input device as a source, layers by priority that receive each
// event in turn until one consumes it, focus per source (a capturing layer takes the source
// from the layers below it), held inputs whose release reaches exactly the layers that got
// the press, and structure changes deferred while events are delivered. SDL events become
// router events in translate_sdl_event. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <SDL.h>

#include "corvane/input/binding.h"

namespace corvane::input {

enum class SourceKind : uint32_t {
  Keyboard = 0,
  Mouse = 1,
  Gamepad = 2,
  Touch = 3,
};

struct SourceHandle {
  uint64_t id = 0;
  SourceKind kind = SourceKind::Keyboard;
  uint32_t virtual_source = 0;
};
static_assert(sizeof(SourceHandle) == 16);

struct KeyEvent {
  int32_t scancode = 0;
  int32_t keycode = 0;
  uint16_t modifiers = 0;
  bool down = false;
  bool repeat = false;
};
struct PadButtonEvent {
  int32_t button = 0;
  bool down = false;
};
struct PadAxisEvent {
  int32_t axis = 0;
  float value = 0.0f;
};
struct PointerEvent {
  uint64_t pointer_id = 0;  // 0 for the mouse, the finger id for touch
  int32_t phase = 0;        // 0 motion, 1 down, 2 up, 3 cancel
  float x = 0.0f;
  float y = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  uint8_t button = 0;
  float pressure = 0.0f;
  uint16_t modifiers = 0;
};
struct WheelEvent {
  float x = 0.0f;
  float y = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  uint16_t modifiers = 0;
};
struct TextEvent {
  std::string text;
};
struct EditingEvent {
  std::string text;
  int32_t start = 0;
  int32_t length = 0;
};
struct FocusLostEvent {};
struct SourceStateEvent {
  int32_t change = 0;  // 0 added, 1 removed, 2 remapped
};

using Payload = std::variant<KeyEvent, PadButtonEvent, PadAxisEvent, PointerEvent, WheelEvent,
                             TextEvent, EditingEvent, FocusLostEvent, SourceStateEvent>;

struct Event {
  SourceHandle source;
  uint64_t timestamp = 0;  // ns; 0 becomes now on dispatch
  Payload payload;
};

// 1 consumed; anything else lets the event go on.
using EventCallback = int (*)(const Event& event, void* user);
// True while the layer wants the source for itself.
using CapturePredicate = bool (*)(const SourceHandle& source, void* user);
// A cursor mode request (1 shown, 2 shown while the mouse moves, 4 relative), 0 for none.
using CursorCallback = int (*)(void* user);

struct Layer {
  const char* name = nullptr;
  int32_t priority = 0;
  EventCallback on_event = nullptr;
  CapturePredicate wants_capture = nullptr;
  CursorCallback cursor = nullptr;
  void* user_data = nullptr;
  bool enabled = true;
};

struct FocusEntry {
  bool blocked = false;
  bool captured = false;
};

enum class HeldKind : uint8_t { Key = 0, PadButton = 1, PadAxis = 2, Pointer = 3 };

struct HeldInput {
  uint64_t source = 0;
  HeldKind kind = HeldKind::Key;
  uint64_t code = 0;
  std::vector<uint64_t> receivers;  // in layer order
  uint32_t mouse_buttons = 0;       // bit b-1 for button b
};

namespace Router {
// 0 without an event callback; the id is valid at once, the layer takes part from the next
// mutation run.
uint64_t add_layer(const Layer& layer);
void remove_layer(uint64_t id);
void set_layer_enabled(uint64_t id, bool enabled);
SourceHandle add_source(SourceKind kind, const std::string& name);
void remove_source(uint64_t id);
void inject_event(const Event& event);
SourceHandle add_gamepad_source(uint32_t instance, const std::string& name,
                                const binding::DeviceState& state);
void remove_gamepad_source(uint32_t instance);
void remap_gamepad_source(uint32_t instance);
void dispatch(Event& event, const SDL_Event* sdl_event);
void dispatch_copy(const Event& event, const SDL_Event* sdl_event);
void update();
void reset_source(uint64_t id);
int cursor_mode();
bool source_captured_above(uint64_t source, int32_t priority);
std::optional<SourceHandle> find_source(uint64_t id);
std::string source_name(uint64_t id);
std::vector<SourceHandle> connected_sources();
uint64_t gamepad_source(uint32_t instance);
uint32_t gamepad_instance(uint64_t source);
uint64_t keyboard_source();
uint64_t mouse_source();
uint64_t touch_source();
// Layers present (not removed), for tests and tools.
uint32_t layer_count();
// A fresh router that continues both id counters.
void reset();
}  // namespace Router

// Router::update unless an event is being delivered.
void update();
// The SDL event being dispatched, or null.
const SDL_Event* current_sdl_event();
bool source_button(uint64_t source, int32_t button);
float source_axis(uint64_t source, int32_t axis);

namespace detail {
bool is_input_event(const SDL_Event& event);
void translate_sdl_event(const SDL_Event& event);
// The window lost focus: the keyboard, mouse and touch sources are reset.
void focus_lost();
SourceHandle on_gamepad_added(uint32_t instance_id);
void on_gamepad_removed(uint32_t instance_id);
void on_gamepad_remapped(uint32_t instance_id);
// The input part of the window pump for one SDL event (`own`: of the layer's window or of
// none): focus loss, gamepad arrival, removal and remapping, then translation of input
// events. For a gamepad added or removed, the joystick id (kOpenFailed: not opened).
uint32_t pump_event(const SDL_Event& event, bool own);
// Before each poll: this frame's mouse wheel back to 0.
void begin_poll();
void update_cursor();
void apply_cursor(uint64_t now);
float normalize_gamepad_axis(int32_t axis, int16_t raw);
binding::DeviceState gamepad_snapshot(uint32_t instance_id);
int32_t finger_phase(uint32_t sdl_type);
// Cursor state, for tests.
int cursor_mode();
bool cursor_visible();
bool relative_mouse();
}  // namespace detail

}  // namespace corvane::input
