// SDL events to router events, the router's gamepad sources, and the cursor mode.
#include <algorithm>

#include "corvane/core/imgui.h"
#include "corvane/core/window.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "platform/sdl3.h"

namespace corvane::input::detail {

namespace {

// Compared against nanosecond timestamps, so the value is two seconds.
constexpr uint64_t kCursorLinger = 2000000000;  // mode 2 shows the cursor this long after a mouse event

// visible and relative record what was last applied to SDL, which lets apply_cursor call SDL when
// a value changes and not on each update. mode is the copy of the router's mode taken by
// update_cursor.
struct CursorState {
  int mode = 1;
  bool visible = true;
  bool relative = false;
  uint64_t last_mouse = 0;
};
CursorState g_cursor;

// The event lives on this stack frame and dispatch gets the address of the caller's SDL event, so
// a receiver that wants either one later has to copy it.
void send(SourceHandle source, uint64_t timestamp, Payload payload, const SDL_Event& sdl_event) {
  Event e;
  e.source = source;
  e.timestamp = timestamp;
  e.payload = std::move(payload);
  Router::dispatch(e, &sdl_event);
}

SourceHandle source_of(uint64_t id, SourceKind kind) { return {id, kind, 0}; }

// The time is kept in the other modes too, so a switch to mode 2 counts its linger from the last
// real mouse event. In mode 2 the cursor is brought back here at once, before the event is
// dispatched, without waiting for update_cursor.
void mouse_activity(uint64_t timestamp) {
  g_cursor.last_mouse = timestamp;
  if (g_cursor.mode == 2) apply_cursor(timestamp);
}

// SDL reports fingers as fractions of the window; this scales them to window units in place, so x
// 0.25 in a window 1280 wide becomes 320. With no window the size stays 0 and the four values
// become 0.
void finger_to_window(float& x, float& y, float& dx, float& dy) {
  int w = 0;
  int h = 0;
  if (SDL_Window* window = window::get_sdl_window()) SDL_GetWindowSize(window, &w, &h);
  x *= float(w);
  dx *= float(w);
  y *= float(h);
  dy *= float(h);
}

}  // namespace

// The ranges are numeric event types: keyboard and text, mouse, gamepad axis and buttons, touch.
// Gamepad added, removed and remapped start at 0x653, just past the third range, and are handled
// by pump_event's switch.
bool is_input_event(const SDL_Event& event) {
  const uint32_t t = event.type;
  return (t >= 0x300 && t <= 0x303) || (t >= 0x400 && t <= 0x403) || (t >= 0x650 && t <= 0x652) ||
         (t >= 0x700 && t <= 0x703);
}

// Raw values are lopsided: -32768 / 32767 falls slightly below -1 and is clamped to it. Axes 4 and
// up are triggers, which rest at 0, so their lower bound is 0.
float normalize_gamepad_axis(int32_t axis, int16_t raw) {
  const float x = float(raw) / 32767.0f;
  if (x > 1.0f) return 1.0f;
  return std::max(x, axis >= 4 ? 0.0f : -1.0f);
}

// Uses the same phase numbers as the mouse cases of translate_sdl_event: 0 for motion, 1 for down,
// 2 for up.
int32_t finger_phase(uint32_t type) {
  switch (type) {
    case SDL_FINGERDOWN: return 1;
    case SDL_FINGERUP: return 2;
    case 0x703: return 3;  // SDL3's finger canceled; SDL2 has none
    default: return 0;
  }
}

void translate_sdl_event(const SDL_Event& ev) {
  const uint64_t ts = sdl::EventTimestampNS(ev);
  const SourceHandle keyboard = source_of(Router::keyboard_source(), SourceKind::Keyboard);
  const SourceHandle mouse = source_of(Router::mouse_source(), SourceKind::Mouse);
  // Pointer and wheel events take the modifiers as they stand at translation time; key events
  // carry the modifiers stored in the SDL event itself.
  const uint16_t mods = uint16_t(SDL_GetModState());
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      send(keyboard, ts,
           KeyEvent{int32_t(ev.key.keysym.scancode), int32_t(ev.key.keysym.sym), ev.key.keysym.mod,
                    ev.type == SDL_KEYDOWN, ev.key.repeat != 0},
           ev);
      return;
    case SDL_TEXTEDITING: send(keyboard, ts, EditingEvent{ev.edit.text, ev.edit.start, ev.edit.length}, ev); return;
    case SDL_TEXTINPUT: send(keyboard, ts, TextEvent{ev.text.text}, ev); return;
    case SDL_MOUSEMOTION:
      // SDL can synthesize mouse events from touches. They are dropped because the finger events
      // are sent on their own, and before mouse_activity so that a touch does not reveal the
      // cursor.
      if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
      mouse_activity(ts);
      send(mouse, ts,
           PointerEvent{0, 0, float(ev.motion.x), float(ev.motion.y), float(ev.motion.xrel), float(ev.motion.yrel), 0,
                        0.0f, mods},
           ev);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (ev.button.which == SDL_TOUCH_MOUSEID) return;
      mouse_activity(ts);
      send(mouse, ts,
           PointerEvent{0, ev.type == SDL_MOUSEBUTTONDOWN ? 1 : 2, float(ev.button.x), float(ev.button.y), 0.0f, 0.0f,
                        ev.button.button, 0.0f, mods},
           ev);
      return;
    case SDL_MOUSEWHEEL: {
      if (ev.wheel.which == SDL_TOUCH_MOUSEID) return;
      mouse_activity(ts);
      // The vertical sign is turned over: preciseY 1 is sent as -1, or as 1 when the direction is
      // flipped. The horizontal value keeps SDL's sign unless flipped.
      const float s = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      send(mouse, ts,
           WheelEvent{float(ev.wheel.mouseX), float(ev.wheel.mouseY), s * ev.wheel.preciseX, -s * ev.wheel.preciseY,
                      mods},
           ev);
      return;
    }
    case SDL_CONTROLLERAXISMOTION: {
      // The router's source is keyed by this joystick id, the same one pump_event hands to
      // on_gamepad_removed, so events and device changes reach the same source.
      const uint32_t id = sdl::JoystickIdFromInstance(ev.caxis.which);
      send(source_of(Router::gamepad_source(id), SourceKind::Gamepad), ts,
           PadAxisEvent{ev.caxis.axis, normalize_gamepad_axis(ev.caxis.axis, ev.caxis.value)}, ev);
      return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const uint32_t id = sdl::JoystickIdFromInstance(ev.cbutton.which);
      send(source_of(Router::gamepad_source(id), SourceKind::Gamepad), ts,
           PadButtonEvent{ev.cbutton.button, ev.type == SDL_CONTROLLERBUTTONDOWN}, ev);
      return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      float x = ev.tfinger.x, y = ev.tfinger.y, dx = ev.tfinger.dx, dy = ev.tfinger.dy;
      finger_to_window(x, y, dx, dy);
      send(source_of(Router::touch_source(), SourceKind::Touch), ts,
           PointerEvent{uint64_t(ev.tfinger.fingerId), finger_phase(ev.type), x, y, dx, dy, 0, ev.tfinger.pressure, 0},
           ev);
      return;
    }
    default: return;
  }
}

// Reads the pad's present state instead of waiting for events. A pad that cannot be found gives
// the default state.
binding::DeviceState gamepad_snapshot(uint32_t instance_id) {
  binding::DeviceState state;
  sdl::Gamepad* pad = sdl::GetGamepadFromID(instance_id);
  if (pad == nullptr) return state;
  // Uses the same normalization as the axis events, so the snapshot and later events are on one
  // scale.
  for (int32_t axis = 0; axis < 6; ++axis) state.set_axis(axis, normalize_gamepad_axis(axis, sdl::GetGamepadAxis(pad, axis)));
  for (int32_t b = 0; b < 26; ++b) state.set_pad_button(b, sdl::GetGamepadButton(pad, b));
  return state;
}

// The snapshot gives the new source the buttons and axes already held when it is added, for which
// no change event need follow.
SourceHandle on_gamepad_added(uint32_t instance_id) {
  const char* name = sdl::GetGamepadNameForID(instance_id);
  return Router::add_gamepad_source(instance_id, name ? name : "Controller", gamepad_snapshot(instance_id));
}

void on_gamepad_removed(uint32_t instance_id) { Router::remove_gamepad_source(instance_id); }
void on_gamepad_remapped(uint32_t instance_id) { Router::remap_gamepad_source(instance_id); }

// Has to be called repeatedly in mode 2: mouse_activity runs on mouse events, so it can show the
// cursor but cannot notice that the linger has run out.
void update_cursor() {
  const uint64_t now = sdl::GetTicksNS();
  g_cursor.mode = Router::cursor_mode();
  apply_cursor(now);
}

void apply_cursor(uint64_t now) {
  // Leaves the recorded state alone when there is no window, so a pending change is still seen as
  // one on a later call.
  if (window::get_sdl_window() == nullptr) return;
  const int mode = g_cursor.mode;
  // With the last mouse event at 5 s, mode 2 shows the cursor until just before 7 s. Modes other
  // than 1 and 2 hide it.
  const bool visible = mode == 1 || (mode == 2 && now < g_cursor.last_mouse + kCursorLinger);
  const bool relative = mode == 4;
  if (relative != g_cursor.relative) {
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);  // global in SDL2
    g_cursor.relative = relative;
  }
  if (visible != g_cursor.visible) {
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    g_cursor.visible = visible;
    // While the cursor is hidden, ImGui is told to leave it alone; otherwise its own cursor
    // updates could show it again.
    imgui::set_no_mouse_cursor_change(!visible);
  }
}

int cursor_mode() { return g_cursor.mode; }
bool cursor_visible() { return g_cursor.visible; }
bool relative_mouse() { return g_cursor.relative; }

}  // namespace corvane::input::detail

namespace corvane::input::detail {

// pump_event sets the wheel when a wheel event arrives, so without this reset a poll with no wheel
// event would still see the previous amount.
void begin_poll() { gamepad::set_mouse_wheel(0.0f, 0.0f); }

// own gates focus loss, the polled wheel and translation; gamepad changes are handled either way.
// Returns the joystick id for an added or removed gamepad and 0 for other events, remapping
// included.
uint32_t pump_event(const SDL_Event& ev, bool own) {
  uint32_t id = 0;
  switch (sdl::GetEventKind(ev)) {
    case sdl::EventKind::WindowFocusLost:
      if (own) focus_lost();
      break;
    case sdl::EventKind::MouseWheel:
      if (own) gamepad::set_mouse_wheel(ev.wheel.preciseX, ev.wheel.preciseY);
      break;
    case sdl::EventKind::GamepadAdded:
      // SDL2's added event carries a device index; the joystick id is used from here on.
      id = gamepad::add_controller(sdl::GetJoystickIDForIndex(ev.cdevice.which));
      // A source is made for a controller that opened. The id is returned in either case, so the
      // caller can still see kOpenFailed.
      if (id != 0 && id != gamepad::kOpenFailed) on_gamepad_added(id);
      break;
    case sdl::EventKind::GamepadRemoved:
      id = sdl::JoystickIdFromInstance(ev.cdevice.which);
      // Undoes adding in reverse: the router's source goes first, then the controller behind it.
      on_gamepad_removed(id);
      gamepad::remove_controller(id);
      break;
    case sdl::EventKind::GamepadRemapped: on_gamepad_remapped(sdl::JoystickIdFromInstance(ev.cdevice.which)); break;
    default: break;
  }
  // A wheel event takes both routes: the polled value above and a router event here.
  if (own && is_input_event(ev)) translate_sdl_event(ev);
  return id;
}

}  // namespace corvane::input::detail
