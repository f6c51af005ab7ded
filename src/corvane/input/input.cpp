/*
 * Routes input events to layers by priority and remembers which layers received each press.
 * dispatch runs update so that focus is current, applies the event to its source's state and hands
 * it to route, which walks the layers or goes straight to the receivers of a held input. Events
 * the router makes itself wait in pending until update delivers them, together with structure
 * changes that run_or_defer held back. All of this lives in one RouterState behind R(), whose
 * depth and updating fields keep callbacks from re-entering the routing.
 */
#include "corvane/input/input.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <absl/container/flat_hash_map.h>

#include "platform/sdl3.h"

namespace corvane::input {

namespace {

struct LayerRecord {
  uint64_t id = 0;
  std::string name;
  int32_t priority = 0;
  EventCallback on_event = nullptr;
  CapturePredicate wants_capture = nullptr;
  CursorCallback cursor = nullptr;
  void* user = nullptr;
  bool enabled = true;
  bool removed = false;
};

// A device known to the router. Disconnecting clears its state and focus but keeps the record, so
// source_name still answers for the id. A layer without a focus entry counts as not blocked.
struct Source {
  SourceHandle handle;
  std::string name;
  uint32_t gamepad_instance = 0;
  bool connected = true;
  binding::DeviceState state;
  uint32_t held_axes = 0;  // bit n: axis n deflected beyond 0.25
  absl::flat_hash_map<uint64_t, FocusEntry> focus;
};

// check_focus is set for axis replays, which lapse if the layer is blocked or disabled before
// delivery. Focus-loss and source-state events must arrive even then.
struct PendingEvent {
  uint64_t layer;
  Event event;
  bool check_focus;
};

constexpr float kHeldAxis = 0.25f;

struct RouterState {
  std::vector<LayerRecord> layers;  // high priority first, equal ones in insertion order
  // unique_ptr keeps each Source at a fixed address, so a reference held during routing survives a
  // callback that adds a source and grows the vector.
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<HeldInput> held;
  std::vector<PendingEvent> pending;
  std::vector<std::function<void()>> deferred;
  uint64_t next_layer = 1;
  uint64_t next_source = 1;
  int32_t depth = 0;
  bool updating = false;
  const SDL_Event* current = nullptr;
  uint64_t keyboard = 0;
  uint64_t mouse = 0;
  uint64_t touch = 0;

  Source& make_source(SourceKind kind, uint32_t is_virtual, std::string name) {
    auto s = std::make_unique<Source>();
    s->handle = {next_source++, kind, is_virtual};
    s->name = std::move(name);
    sources.push_back(std::move(s));
    return *sources.back();
  }

  // The counters are parameters so that reset can continue them. Starting at 1, the built-in
  // sources get ids 1, 2 and 3; starting at 7, they get 7, 8 and 9.
  RouterState(uint64_t layer_ids, uint64_t source_ids) : next_layer(layer_ids), next_source(source_ids) {
    keyboard = make_source(SourceKind::Keyboard, 0, "Keyboard").handle.id;
    mouse = make_source(SourceKind::Mouse, 0, "Mouse").handle.id;
    touch = make_source(SourceKind::Touch, 0, "Touch").handle.id;
  }
};

std::unique_ptr<RouterState> g_router = std::make_unique<RouterState>(1, 1);
RouterState& R() { return *g_router; }

LayerRecord* find_layer(uint64_t id) {
  for (LayerRecord& l : R().layers)
    if (l.id == id) return &l;
  return nullptr;
}

Source* find(uint64_t id) {
  if (id == 0 || id >= R().next_source) return nullptr;
  for (auto& s : R().sources)
    if (s->handle.id == id) return s.get();
  return nullptr;
}

bool blocked(const Source& s, uint64_t layer) {
  auto it = s.focus.find(layer);
  return it != s.focus.end() && it->second.blocked;
}

void queue(uint64_t layer, const Source& s, Payload payload, bool check_focus) {
  Event e;
  e.source = s.handle;
  e.timestamp = sdl::GetTicksNS();
  e.payload = std::move(payload);
  R().pending.push_back({layer, std::move(e), check_focus});
}

// Focus is not consulted, so a layer blocked from the source still learns that it came or went.
void queue_enabled(const Source& s, Payload payload) {
  for (const LayerRecord& l : R().layers)
    if (l.enabled && !l.removed) queue(l.id, s, payload, false);
}

HeldInput* find_held(uint64_t source, HeldKind kind, uint64_t code) {
  for (HeldInput& h : R().held)
    if (h.source == source && h.kind == kind && h.code == code) return &h;
  return nullptr;
}

// h must point into held. The erase invalidates it, which is why callers copy the receivers first.
void erase_held(const HeldInput* h) {
  R().held.erase(R().held.begin() + (h - R().held.data()));
}

// Takes the layer out of the source's held inputs; a held input left without receivers goes.
void drop_receiver(uint64_t source, uint64_t layer) {
  for (HeldInput& h : R().held)
    if (h.source == source) std::erase(h.receivers, layer);
  std::erase_if(R().held, [source](const HeldInput& h) { return h.source == source && h.receivers.empty(); });
}

void sort_receivers(std::vector<uint64_t>& receivers) {
  auto pos = [](uint64_t id) {
    for (size_t i = 0; i < R().layers.size(); ++i)
      if (R().layers[i].id == id) return i;
    return R().layers.size();
  };
  std::stable_sort(receivers.begin(), receivers.end(), [&](uint64_t a, uint64_t b) { return pos(a) < pos(b); });
}

// The raised depth makes run_or_defer hold back structure changes the callback asks for, so the
// layer vector does not move under l.
int call(const LayerRecord& l, const Event& e) {
  ++R().depth;
  const int consumed = l.on_event(e, l.user);
  --R().depth;
  return consumed;
}

void run_or_defer(std::function<void()> mutation) {
  if (R().depth > 0 || R().updating) {
    R().deferred.push_back(std::move(mutation));
    return;
  }
  mutation();
  Router::update();
}

// reset_source reads the focus table, so it must run before the table is cleared. Both events are
// queued without a focus check and still arrive after connected turns false.
void remove_connected(Source& s) {
  Router::reset_source(s.handle.id);
  queue_enabled(s, SourceStateEvent{1});
  s.connected = false;
  s.focus.clear();
}

// For each connected source, captured_above travels down the layers: if the middle one of three
// captures, the upper two stay open and the lowest is blocked. Events are queued only for changes
// against the stored entry, so a settled state queues nothing and update can finish.
void recompute_focus() {
  for (auto& sp : R().sources) {
    Source& s = *sp;
    if (!s.connected) continue;
    bool captured_above = false;
    for (LayerRecord& l : R().layers) {
      if (!l.enabled || l.removed) continue;
      const bool captures = l.wants_capture ? l.wants_capture(s.handle, l.user) : false;
      auto it = s.focus.find(l.id);
      // A layer's first entry is recorded as it stands, with no focus loss and no axis replay.
      if (it == s.focus.end()) {
        s.focus.emplace(l.id, FocusEntry{captured_above, captures});
        captured_above = captured_above || captures;
        continue;
      }
      FocusEntry& entry = it->second;
      // Newly blocked: the layer also stops being a receiver, so later releases do not reach it.
      if (captured_above && !entry.blocked) {
        queue(l.id, s, FocusLostEvent{}, false);
        drop_receiver(s.handle.id, l.id);
        entry.blocked = true;
      } else if (!captured_above && entry.blocked) {
        // Newly unblocked: stick axes 0 to 3 are replayed, so the layer learns of a deflection
        // that began while it was blocked. Buttons are not replayed.
        entry.blocked = false;
        for (int32_t axis = 0; axis < 4; ++axis) {
          const float v = s.state.axes[axis];
          if (v == 0.0f) continue;
          queue(l.id, s, PadAxisEvent{axis, v}, true);
          // An axis at 0.6 also makes the layer a receiver, so it will see the return to rest. At
          // 0.2 it gets the replay alone.
          if (!(s.held_axes >> axis & 1)) continue;
          HeldInput* h = find_held(s.handle.id, HeldKind::PadAxis, uint64_t(axis));
          if (h == nullptr) {
            R().held.push_back({s.handle.id, HeldKind::PadAxis, uint64_t(axis), {}, 0});
            h = &R().held.back();
          }
          if (std::find(h->receivers.begin(), h->receivers.end(), l.id) == h->receivers.end()) {
            h->receivers.push_back(l.id);
            sort_receivers(h->receivers);
          }
        }
      } else if (!captured_above && !entry.blocked && captures && !entry.captured) {
        // A layer that begins to capture while it is receiving held inputs must let go of them
        // too: it gets a focus loss and is not sent their releases.
        bool receiver = false;
        for (const HeldInput& h : R().held)
          if (h.source == s.handle.id && std::find(h.receivers.begin(), h.receivers.end(), l.id) != h.receivers.end())
            receiver = true;
        if (receiver) {
          queue(l.id, s, FocusLostEvent{}, false);
          drop_receiver(s.handle.id, l.id);
        }
      }
      captured_above = captured_above || captures;
      entry.captured = captures;
    }
  }
}

void deliver_pending() {
  // Swapped out first, so events queued by callbacks go to the next pass and do not grow the
  // vector being walked.
  std::vector<PendingEvent> events;
  events.swap(R().pending);
  for (const PendingEvent& p : events) {
    const LayerRecord* l = find_layer(p.layer);
    const Source* s = find(p.event.source.id);
    if (l == nullptr || l->removed || s == nullptr) continue;
    if (p.check_focus && (!l->enabled || !s->connected || blocked(*s, l->id))) continue;
    call(*l, p.event);
  }
}

// Through the layers from the top until one consumes; the layers that got it.
std::vector<uint64_t> deliver(const Event& e, const Source& s) {
  std::vector<uint64_t> receivers;
  for (size_t i = 0; i < R().layers.size(); ++i) {
    const LayerRecord& l = R().layers[i];
    if (!l.enabled || l.removed) continue;
    // The capture above that blocks this layer bars the ones below it as well, so the walk ends.
    if (blocked(s, l.id)) break;
    receivers.push_back(l.id);
    if (call(R().layers[i], e) == 1) break;
  }
  return receivers;
}

void to_receivers(const std::vector<uint64_t>& receivers, const Event& e) {
  for (uint64_t id : receivers) {
    const LayerRecord* l = find_layer(id);
    if (l != nullptr && l->enabled && !l->removed) call(*l, e);
  }
}

// A key press nobody received leaves no record, and its release is then dropped.
void track_press(uint64_t source, HeldKind kind, uint64_t code, std::vector<uint64_t> receivers, uint32_t mask) {
  if (receivers.empty()) return;
  R().held.push_back({source, kind, code, std::move(receivers), mask});
}

// Keys and pad buttons: a press goes through the layers and is held; its repeats and its
// release go to the layers that got it.
void route_press(const Event& e, const Source& s, HeldKind kind, uint64_t code, bool down, bool repeat) {
  if (HeldInput* h = find_held(s.handle.id, kind, code)) {
    const std::vector<uint64_t> receivers = h->receivers;
    if (!down) erase_held(h);
    to_receivers(receivers, e);
    return;
  }
  if (down && !repeat) track_press(s.handle.id, kind, code, deliver(e, s), 0);
}

// The case numbers follow the order of the Payload alternatives, so reordering that variant
// changes the routing here.
void route(const Event& e, Source& s) {
  const uint64_t sid = s.handle.id;
  switch (e.payload.index()) {
    case 0: {
      const auto& k = std::get<KeyEvent>(e.payload);
      if (k.scancode < 1 || k.scancode > 511) return;
      route_press(e, s, HeldKind::Key, uint64_t(k.scancode), k.down, k.repeat);
      return;
    }
    case 1: {
      const auto& b = std::get<PadButtonEvent>(e.payload);
      if (b.button < 0 || b.button > 25) return;
      route_press(e, s, HeldKind::PadButton, uint64_t(b.button), b.down, false);
      return;
    }
    case 2: {
      const auto& a = std::get<PadAxisEvent>(e.payload);
      if (a.axis < 0 || a.axis > 5) return;
      // Going from 0.1 to 0.6 walks the layers and starts a hold; 0.7 then goes only to those
      // receivers; 0.2 still goes to them but ends the hold. If the bit is set and no record is
      // left, as after a focus loss, values beyond 0.25 are dropped until the axis comes back.
      const bool held = std::fabs(a.value) > kHeldAxis;
      const uint32_t bit = 1u << a.axis;
      const bool was = (s.held_axes & bit) != 0;
      s.held_axes = held ? s.held_axes | bit : s.held_axes & ~bit;
      if (HeldInput* h = find_held(sid, HeldKind::PadAxis, uint64_t(a.axis))) {
        const std::vector<uint64_t> receivers = h->receivers;
        if (!held) erase_held(h);
        to_receivers(receivers, e);
      } else if (!held) {
        deliver(e, s);
      } else if (!was) {
        track_press(sid, HeldKind::PadAxis, uint64_t(a.axis), deliver(e, s), 0);
      }
      return;
    }
    case 3: {
      const auto& p = std::get<PointerEvent>(e.payload);
      const bool mouse = s.handle.kind == SourceKind::Mouse;
      // Mouse button 3 gives bit 2. Touch gives no bit, so its mask stays 0 and the first up event
      // ends the hold.
      const uint32_t bit = mouse && p.button >= 1 && p.button <= 32 ? 1u << (p.button - 1) : 0u;
      HeldInput* h = find_held(sid, HeldKind::Pointer, p.pointer_id);
      if (p.phase == 1) {
        if (h) {
          h->mouse_buttons |= bit;
          to_receivers(std::vector<uint64_t>(h->receivers), e);
        } else {
          track_press(sid, HeldKind::Pointer, p.pointer_id, deliver(e, s), bit);
        }
      } else if (p.phase == 0) {
        if (h)
          to_receivers(std::vector<uint64_t>(h->receivers), e);
        else if (mouse)
          deliver(e, s);
      } else if (h && p.phase == 2) {
        // With buttons 1 and 3 down the mask is 5. Releasing 1 leaves 4 and the hold goes on;
        // releasing 3 leaves 0 and ends it.
        h->mouse_buttons &= ~bit;
        const std::vector<uint64_t> receivers = h->receivers;
        if (h->mouse_buttons == 0) erase_held(h);
        to_receivers(receivers, e);
      } else if (h && p.phase == 3) {
        const std::vector<uint64_t> receivers = h->receivers;
        erase_held(h);
        to_receivers(receivers, e);
      }
      return;
    }
    case 4:
    case 5:
    case 6: deliver(e, s); return;
    default: return;
  }
}

}  // namespace

namespace Router {

uint64_t add_layer(const Layer& layer) {
  if (layer.on_event == nullptr) return 0;
  LayerRecord rec;
  rec.id = R().next_layer++;
  rec.name = layer.name ? layer.name : "";
  rec.priority = layer.priority;
  rec.on_event = layer.on_event;
  rec.wants_capture = layer.wants_capture;
  rec.cursor = layer.cursor;
  rec.user = layer.user_data;
  rec.enabled = layer.enabled;
  const uint64_t id = rec.id;
  run_or_defer([rec = std::move(rec)]() mutable {
    auto& layers = R().layers;
    // Inserting before the first lower priority keeps equal ones in order: a new 5 among 10, 5, 0
    // lands before the 0.
    auto at = std::find_if(layers.begin(), layers.end(), [&](const LayerRecord& l) { return l.priority < rec.priority; });
    layers.insert(at, std::move(rec));
  });
  return id;
}

void remove_layer(uint64_t id) {
  // Set at once, so the layer gets no further events even if the erase has to wait.
  if (LayerRecord* l = find_layer(id)) l->removed = true;
  run_or_defer([id] {
    for (auto& s : R().sources) {
      drop_receiver(s->handle.id, id);
      s->focus.erase(id);
    }
    std::erase_if(R().layers, [id](const LayerRecord& l) { return l.id == id; });
  });
}

void set_layer_enabled(uint64_t id, bool enabled) {
  run_or_defer([id, enabled] {
    LayerRecord* l = find_layer(id);
    if (l == nullptr || l->removed || l->enabled == enabled) return;
    if (enabled) {
      l->enabled = true;
      return;
    }
    for (auto& sp : R().sources) {
      Source& s = *sp;
      if (!s.connected || blocked(s, id)) continue;
      // This is delivered although the layer is disabled by then. Marking the entry blocked makes
      // a later enable take the unblocking path in recompute_focus, which replays deflected
      // sticks.
      queue(id, s, FocusLostEvent{}, false);
      drop_receiver(s.handle.id, id);
      s.focus[id].blocked = true;
    }
    l->enabled = false;
  });
}

// The source is created at once, even inside a callback, because the handle is returned; there,
// the added event waits for a later update.
SourceHandle add_source(SourceKind kind, const std::string& name) {
  Source& s = R().make_source(kind, 1, name);
  queue_enabled(s, SourceStateEvent{0});
  update();
  return s.handle;
}

void remove_source(uint64_t id) {
  run_or_defer([id] {
    Source* s = find(id);
    if (s != nullptr && s->connected && s->handle.virtual_source) remove_connected(*s);
  });
}

void inject_event(const Event& event) {
  const Source* s = find(event.source.id);
  if (s == nullptr || !s->handle.virtual_source) return;
  dispatch_copy(event, nullptr);
}

SourceHandle add_gamepad_source(uint32_t instance, const std::string& name, const binding::DeviceState& state) {
  if (Source* s = find(gamepad_source(instance))) return s->handle;
  Source& s = R().make_source(SourceKind::Gamepad, 0, name);
  s.gamepad_instance = instance;
  s.state = state;
  queue_enabled(s, SourceStateEvent{0});
  update();
  return s.handle;
}

void remove_gamepad_source(uint32_t instance) {
  const uint64_t id = gamepad_source(instance);
  if (id == 0) return;
  run_or_defer([id] {
    Source* s = find(id);
    if (s != nullptr && s->connected) remove_connected(*s);
  });
}

void remap_gamepad_source(uint32_t instance) {
  Source* s = find(gamepad_source(instance));
  if (s == nullptr) return;
  queue_enabled(*s, SourceStateEvent{2});
  update();
}

// Events sent from inside a callback or an update are dropped, as are focus-loss and source-state
// payloads, which the router makes itself. State is applied before routing, so callbacks that call
// source_button see the new value. The closing update delivers whatever the callbacks caused.
void dispatch(Event& event, const SDL_Event* sdl_event) {
  Source* s = find(event.source.id);
  if (s == nullptr || !s->connected || R().depth > 0 || R().updating) return;
  if (event.payload.index() == 7 || event.payload.index() == 8) return;
  event.source = s->handle;
  if (event.timestamp == 0) event.timestamp = sdl::GetTicksNS();
  update();
  s->state.apply(event);
  R().current = sdl_event;
  route(event, *s);
  R().current = nullptr;
  update();
}

void dispatch_copy(const Event& event, const SDL_Event* sdl_event) {
  Event copy = event;
  dispatch(copy, sdl_event);
}

// Each pass can cause more work, so passes repeat until nothing is queued. The limit of 32 stops
// callbacks that keep queuing; the remainder waits for the next update.
void update() {
  RouterState& r = R();
  if (r.depth > 0 || r.updating) return;
  r.updating = true;
  for (int pass = 0; pass < 32; ++pass) {
    std::vector<std::function<void()>> mutations;
    mutations.swap(r.deferred);
    for (auto& m : mutations) m();
    recompute_focus();
    if (r.pending.empty() && r.deferred.empty()) break;
    deliver_pending();
  }
  r.updating = false;
}

// Layers that have the source get a focus loss in place of the releases, since the held records
// are discarded.
void reset_source(uint64_t id) {
  Source* s = find(id);
  if (s == nullptr) return;
  for (const LayerRecord& l : R().layers)
    if (l.enabled && !l.removed && !blocked(*s, l.id)) queue(l.id, *s, FocusLostEvent{}, false);
  std::erase_if(R().held, [id](const HeldInput& h) { return h.source == id; });
  s->held_axes = 0;
  s->state = binding::DeviceState{};
}

// The topmost request wins. Reaching a layer blocked from the mouse means the layers above made no
// request, so the cursor is shown and lower requests are ignored.
int cursor_mode() {
  const Source* mouse = find(R().mouse);
  for (const LayerRecord& l : R().layers) {
    if (!l.enabled || l.removed) continue;
    if (mouse != nullptr && blocked(*mouse, l.id)) return 1;
    if (l.cursor != nullptr)
      if (const int mode = l.cursor(l.user); mode != 0) return mode;
  }
  return 1;
}

// Asks the predicates directly, so the answer does not depend on when update last ran. A layer of
// exactly the given priority does not count.
bool source_captured_above(uint64_t source, int32_t priority) {
  const Source* s = find(source);
  if (s == nullptr || !s->connected) return false;
  for (const LayerRecord& l : R().layers) {
    if (l.priority <= priority) break;
    if (l.enabled && !l.removed && l.wants_capture && l.wants_capture(s->handle, l.user)) return true;
  }
  return false;
}

std::optional<SourceHandle> find_source(uint64_t id) {
  const Source* s = find(id);
  if (s == nullptr || !s->connected) return std::nullopt;
  return s->handle;
}

std::string source_name(uint64_t id) {
  const Source* s = find(id);
  return s ? s->name : std::string();
}

std::vector<SourceHandle> connected_sources() {
  std::vector<SourceHandle> out;
  for (const auto& s : R().sources)
    if (s->connected) out.push_back(s->handle);
  return out;
}

// Records of unplugged pads stay in the list, so connected must be tested. find returns null for
// the result 0.
uint64_t gamepad_source(uint32_t instance) {
  for (const auto& s : R().sources)
    if (s->connected && !s->handle.virtual_source && s->handle.kind == SourceKind::Gamepad &&
        s->gamepad_instance == instance)
      return s->handle.id;
  return 0;
}

uint32_t gamepad_instance(uint64_t source) {
  const Source* s = find(source);
  return s && s->connected ? s->gamepad_instance : 0;
}

uint64_t keyboard_source() { return R().keyboard; }
uint64_t mouse_source() { return R().mouse; }
uint64_t touch_source() { return R().touch; }

uint32_t layer_count() {
  uint32_t n = 0;
  for (const LayerRecord& l : R().layers) n += l.removed ? 0 : 1;
  return n;
}

// The old counters are read before the router is replaced. Ids handed out earlier then match
// nothing, and the built-in sources get new ones.
void reset() { g_router = std::make_unique<RouterState>(R().next_layer, R().next_source); }

}  // namespace Router

void update() {
  if (R().depth > 0) return;
  Router::update();
}

const SDL_Event* current_sdl_event() { return R().current; }

bool source_button(uint64_t source, int32_t button) {
  const Source* s = find(source);
  return s != nullptr && button >= 0 && button < 26 && (s->state.pad_buttons >> button & 1) != 0;
}

float source_axis(uint64_t source, int32_t axis) {
  const Source* s = find(source);
  return s != nullptr && axis >= 0 && axis < 6 ? s->state.axes[axis] : 0.0f;
}

namespace detail {

// Gamepad sources keep their state. During delivery the reset waits, because it erases held
// inputs.
void focus_lost() {
  run_or_defer([] {
    Router::reset_source(R().keyboard);
    Router::reset_source(R().mouse);
    Router::reset_source(R().touch);
  });
}

}  // namespace detail

}  // namespace corvane::input
