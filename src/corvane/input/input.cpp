#include "corvane/input/input.h"

#include <algorithm>
#include <vector>

#include "platform/sdl3.h"

namespace corvane::input {

namespace {

struct Entry {
  uint64_t id;
  std::string name;
  Layer layer;
  bool removed;
};

struct RouterState {
  std::vector<Entry> layers;   // in force, highest priority first
  std::vector<Entry> pending;  // queued insertions
  std::vector<uint64_t> erase;
  uint64_t next_id = 1;
  const SDL_Event* current = nullptr;
  std::vector<uint32_t> gamepads;
};
RouterState g_router;

void dispatch(const Event& event) {
  for (Entry& e : g_router.layers) {
    if (e.removed || !e.layer.enabled || e.layer.on_event == nullptr) continue;
    if (e.layer.on_event(event)) break;
  }
}

bool classify(const SDL_Event& ev, Event& out) {
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: out = {{SourceKind::Keyboard, 0}, PayloadKind::Key}; return true;
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING: out = {{SourceKind::Keyboard, 0}, PayloadKind::Text}; return true;
    case SDL_MOUSEMOTION: out = {{SourceKind::Mouse, 0}, PayloadKind::MouseMotion}; return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: out = {{SourceKind::Mouse, 0}, PayloadKind::MouseButton}; return true;
    case SDL_MOUSEWHEEL: out = {{SourceKind::Mouse, 0}, PayloadKind::MouseWheel}; return true;
    case SDL_CONTROLLERAXISMOTION:
      out = {{SourceKind::Gamepad, sdl::JoystickIdFromInstance(ev.caxis.which)}, PayloadKind::GamepadAxis};
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      out = {{SourceKind::Gamepad, sdl::JoystickIdFromInstance(ev.cbutton.which)},
             PayloadKind::GamepadButton};
      return true;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: out = {{SourceKind::Touch, 0}, PayloadKind::Finger}; return true;
    default: return false;
  }
}

}  // namespace

namespace Router {

uint64_t add_layer(const Layer& layer) {
  if (layer.on_event == nullptr) return 0;
  Entry e{g_router.next_id++, layer.name ? layer.name : "", layer, false};
  g_router.pending.push_back(std::move(e));
  Entry& added = g_router.pending.back();
  added.layer.name = added.name.c_str();
  return added.id;
}

void remove_layer(uint64_t id) {
  for (Entry& e : g_router.layers)
    if (e.id == id) e.removed = true;
  g_router.erase.push_back(id);
}

uint32_t layer_count() { return static_cast<uint32_t>(g_router.layers.size()); }

}  // namespace Router

void update() {
  if (g_router.current != nullptr) return;
  for (uint64_t id : g_router.erase) {
    std::erase_if(g_router.layers, [id](const Entry& e) { return e.id == id; });
    std::erase_if(g_router.pending, [id](const Entry& e) { return e.id == id; });
  }
  g_router.erase.clear();
  for (Entry& e : g_router.pending) {
    g_router.layers.push_back(std::move(e));
    Entry& in = g_router.layers.back();
    in.layer.name = in.name.c_str();
  }
  g_router.pending.clear();
  std::stable_sort(g_router.layers.begin(), g_router.layers.end(),
                   [](const Entry& a, const Entry& b) { return a.layer.priority > b.layer.priority; });
  for (Entry& e : g_router.layers) e.layer.name = e.name.c_str();
}

const SDL_Event* current_sdl_event() { return g_router.current; }

namespace detail {

bool is_input_event(const SDL_Event& event) {
  Event e{};
  return classify(event, e);
}

void translate_sdl_event(const SDL_Event& event) {
  Event e{};
  if (!classify(event, e)) return;
  g_router.current = &event;
  dispatch(e);
  g_router.current = nullptr;
}

void focus_lost() {
  for (SourceKind kind : {SourceKind::Keyboard, SourceKind::Mouse})
    dispatch({{kind, 0}, PayloadKind::FocusLost});
}

void on_gamepad_added(uint32_t instance_id) {
  if (std::find(g_router.gamepads.begin(), g_router.gamepads.end(), instance_id) ==
      g_router.gamepads.end())
    g_router.gamepads.push_back(instance_id);
}

void on_gamepad_removed(uint32_t instance_id) { std::erase(g_router.gamepads, instance_id); }

void on_gamepad_remapped(uint32_t instance_id) {
  dispatch({{SourceKind::Gamepad, instance_id}, PayloadKind::SourceState});
}

void update_cursor() {}

}  // namespace detail

}  // namespace corvane::input
