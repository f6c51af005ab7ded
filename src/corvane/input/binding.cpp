/*
 * Turns input events into action values and reports the differences. An event first updates the
 * stored state of its device; the bindings that read the changed input are then evaluated again,
 * and the actions behind any changed binding are recomputed from all bindings and layers. Action
 * ids come from one process-wide registry, and an action's kind decides how its contributions
 * combine. Cached binding values are matched to bindings by index, so the set and the cache have
 * to be replaced together.
 */
#include "corvane/input/binding.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "corvane/input/input.h"

namespace corvane::binding {

namespace {

struct ActionRegistry {
  std::vector<ActionDef> defs;
  absl::flat_hash_map<std::string, uint64_t> ids;
};

// A function-local static is built on first use, so actions can be interned even during static
// initialization of other files.
ActionRegistry& registry() {
  static ActionRegistry r;
  return r;
}

// Packs an event in the same form as input_key, so an event and a binding compare as one integer:
// scancode 4 gives 0x400000001. The variant orders differ, which is why pad buttons are index 1
// here but carry tag 3. A result of 0 means the event has no bindable input. Axis direction is
// left out, so one axis event reaches the bindings of both halves.
uint64_t event_key(const input::Event& event) {
  switch (event.payload.index()) {
    case 0: return uint64_t(uint32_t(std::get<input::KeyEvent>(event.payload).scancode)) << 32 | 1;
    case 1: return uint64_t(uint32_t(std::get<input::PadButtonEvent>(event.payload).button)) << 32 | 3;
    case 2: return uint64_t(uint32_t(std::get<input::PadAxisEvent>(event.payload).axis)) << 32 | 4;
    case 3: {
      const auto& p = std::get<input::PointerEvent>(event.payload);
      if (event.source.kind == input::SourceKind::Mouse && (p.phase == 1 || p.phase == 2) && p.button != 0)
        return uint64_t(p.button) << 32 | 2;
      return 0;
    }
    default: return 0;
  }
}

// Key 0 acts as a wildcard for every input of the device; resets and uses_device rely on it.
bool matches(const InputSource& source, uint64_t device, uint64_t key) {
  return source.device == device && (key == 0 || key == input_key(source.input));
}

// Conditions count as well as the primary, because a change in a modifier can switch the binding
// on or off while the primary stays still.
bool binding_matches(const Binding& b, uint64_t device, uint64_t key) {
  if (matches(b.primary, device, key)) return true;
  for (const Condition& c : b.conditions)
    if (matches(c.source, device, key)) return true;
  return false;
}

}  // namespace

// An id is the index in defs plus one, which leaves 0 free to mean no action. Entries are only
// appended, so an id stays valid once given out.
uint64_t intern_action(const ActionDef& def) {
  if (def.name.empty()) return 0;
  ActionRegistry& r = registry();
  auto it = r.ids.find(def.name);
  if (it != r.ids.end()) return r.defs[it->second - 1].kind == def.kind ? it->second : 0;
  r.defs.push_back(def);
  const uint64_t id = r.defs.size();
  r.ids.emplace(def.name, id);
  return id;
}

uint64_t find_action(const std::string& name) {
  auto it = registry().ids.find(name);
  return it == registry().ids.end() ? 0 : it->second;
}

// The pointer leads into a vector, so it holds only until intern_action adds another action.
const ActionDef* action_def(uint64_t id) {
  const ActionRegistry& r = registry();
  return id >= 1 && id <= r.defs.size() ? &r.defs[id - 1] : nullptr;
}

ActionKind action_kind(uint64_t id) {
  const ActionDef* def = action_def(id);
  return def ? def->kind : ActionKind::Analog;
}

uint64_t input_key(const Input& input) {
  switch (input.index()) {
    case 0: return uint64_t(uint32_t(std::get<KeyInput>(input).scancode)) << 32 | 1;
    case 1: return uint64_t(std::get<MouseButtonInput>(input).button) << 32 | 2;
    case 2: return uint64_t(uint32_t(std::get<PadButtonInput>(input).button)) << 32 | 3;
    default: return uint64_t(uint32_t(std::get<PadAxisInput>(input).axis)) << 32 | 4;
  }
}

bool BindingSet::uses_device(uint64_t device) const {
  for (const Binding& b : bindings)
    if (binding_matches(b, device, 0)) return true;
  return false;
}

// ---- DeviceState ---------------------------------------------------------------------------

void DeviceState::apply(const input::Event& event) {
  switch (event.payload.index()) {
    case 0: {
      const auto& k = std::get<input::KeyEvent>(event.payload);
      if (!k.repeat) set_key(k.scancode, k.down);
      break;
    }
    case 1: {
      const auto& b = std::get<input::PadButtonEvent>(event.payload);
      set_pad_button(b.button, b.down);
      break;
    }
    case 2: {
      const auto& a = std::get<input::PadAxisEvent>(event.payload);
      set_axis(a.axis, a.value);
      break;
    }
    case 3: {
      const auto& p = std::get<input::PointerEvent>(event.payload);
      if (event.source.kind == input::SourceKind::Mouse && (p.phase == 1 || p.phase == 2))
        set_mouse_button(p.button, p.phase == 1);
      break;
    }
    // Payload 7 forgets everything held on the device, so keys, buttons and axes all read as idle
    // afterwards.
    case 7: *this = DeviceState{}; break;
    default: break;
  }
}

// Key s lives in word s / 64 at bit s % 64, so scancode 70 is bit 6 of word 1. The range check
// keeps the index inside the eight words.
void DeviceState::set_key(int32_t s, bool down) {
  if (s < 1 || s > 511) return;
  const uint64_t bit = uint64_t(1) << (s & 63);
  if (down)
    keys[s >> 6] |= bit;
  else
    keys[s >> 6] &= ~bit;
}

bool DeviceState::key(int32_t s) const { return s >= 1 && s <= 511 && (keys[s >> 6] >> (s & 63) & 1) != 0; }

// Buttons count from 1, so button 1 is bit 0 and button 32 is the top bit.
void DeviceState::set_mouse_button(int32_t b, bool down) {
  if (b < 1 || b > 32) return;
  const uint32_t bit = 1u << (b - 1);
  mouse_buttons = down ? mouse_buttons | bit : mouse_buttons & ~bit;
}

void DeviceState::set_pad_button(int32_t n, bool down) {
  if (n < 0 || n > 25) return;
  const uint32_t bit = 1u << n;
  pad_buttons = down ? pad_buttons | bit : pad_buttons & ~bit;
}

void DeviceState::set_axis(int32_t a, float v) {
  if (a >= 0 && a <= 5) axes[a] = v;
}

// ---- Evaluator -----------------------------------------------------------------------------

std::unique_ptr<Evaluator> make_evaluator(std::shared_ptr<const BindingSet> set) {
  auto e = std::make_unique<Evaluator>();
  e->set_bindings(std::move(set));
  return e;
}

// Restarts every cached value at 0, one slot per binding. It leaves action_values_ alone, so an
// evaluator already in use should go through replace_bindings, which first clears those values and
// reports the drops.
void Evaluator::set_bindings(std::shared_ptr<const BindingSet> set) {
  set_ = std::move(set);
  binding_values_.assign(set_ ? set_->bindings.size() : 0, 0.0f);
}

std::vector<ActionChange> Evaluator::replace_bindings(std::shared_ptr<const BindingSet> set) {
  std::vector<ActionChange> changes = reset();
  set_bindings(std::move(set));
  return changes;
}

// Every entry in action_values_ is non-zero, so each one yields a forced change to 0. Layers lose
// their values but keep their ids. Device state is dropped too, so a key still held reads as up
// until its next event.
std::vector<ActionChange> Evaluator::reset() {
  devices_.clear();
  std::fill(binding_values_.begin(), binding_values_.end(), 0.0f);
  for (auto& [id, values] : layers_) values.clear();
  std::vector<ActionChange> changes;
  changes.reserve(action_values_.size());
  for (const auto& [action, value] : action_values_) changes.push_back({action, value, 0.0f, true});
  action_values_.clear();
  return changes;
}

// Buttons and keys read as 0 or 1, and a device without stored state reads as 0. Half axes give a
// magnitude: at -0.6, direction 2 yields 0.6, direction 1 yields 0 and direction 0 yields -0.6.
float Evaluator::source_value(const InputSource& source) const {
  auto it = devices_.find(source.device);
  if (it == devices_.end()) return 0.0f;
  const DeviceState& d = it->second;
  switch (source.input.index()) {
    case 0: return d.key(std::get<KeyInput>(source.input).scancode) ? 1.0f : 0.0f;
    case 1: {
      const int32_t b = std::get<MouseButtonInput>(source.input).button;
      return b >= 1 && b <= 32 && (d.mouse_buttons >> (b - 1) & 1) ? 1.0f : 0.0f;
    }
    case 2: {
      const int32_t n = std::get<PadButtonInput>(source.input).button;
      return n >= 0 && n < 26 && (d.pad_buttons >> n & 1) ? 1.0f : 0.0f;
    }
    default: {
      const auto& a = std::get<PadAxisInput>(source.input);
      const float v = a.axis >= 0 && a.axis <= 5 ? d.axes[a.axis] : 0.0f;
      if (a.direction == 1) return std::max(v, 0.0f);
      if (a.direction == 2) return std::max(-v, 0.0f);
      return v;
    }
  }
}

EventResult Evaluator::process_event(const input::Event& event) {
  EventResult result;
  const bool removed = event.payload.index() == 8 && std::get<input::SourceStateEvent>(event.payload).change == 1;
  const bool reset = removed || event.payload.index() == 7;
  const uint64_t device = event.source.id;
  // A reset uses key 0, so every binding that touches the device is evaluated again.
  uint64_t key = reset ? 0 : event_key(event);
  // Events without a bindable input stop here, before they can create a device entry.
  if (!reset && (key & 0xFFFFFFFFu) == 0) return result;
  const std::vector<Binding>* bindings = set_ ? &set_->bindings : nullptr;
  if (!reset && bindings) {
    // Lists each action bound to this input once, in binding order, even if its value does not
    // change. Resets leave the list empty.
    for (const Binding& b : *bindings) {
      if (b.action == 0 || !binding_matches(b, device, key)) continue;
      if (std::find(result.bound_actions.begin(), result.bound_actions.end(), b.action) == result.bound_actions.end())
        result.bound_actions.push_back(b.action);
    }
  }
  // The state has to change before the loop below, because source_value reads it. It is tracked
  // even without a binding set.
  if (removed)
    devices_.erase(device);
  else
    devices_[device].apply(event);
  if (!bindings) return result;
  std::vector<uint64_t> touched;
  for (size_t i = 0; i < bindings->size(); ++i) {
    const Binding& b = (*bindings)[i];
    if (!binding_matches(b, device, key)) continue;
    float value = 0.0f;
    if (b.action != 0) {
      bool ok = true;
      // All conditions must hold at once. A threshold of 0 is already met by a released button,
      // which reads 0.
      for (const Condition& c : b.conditions)
        if (source_value(c.source) < c.threshold) ok = false;
      if (ok) {
        const float raw = source_value(b.primary);
        // The deadzone cuts without rescaling: with deadzone 0.2, raw 0.15 becomes 0 and raw 0.25
        // stays 0.25. Scale applies to analog actions only; digital ones compare the unscaled
        // value, and the non-zero test keeps an idle input from firing at threshold 0.
        const float m = std::fabs(raw) > b.deadzone ? raw : 0.0f;
        if (action_kind(b.action) != ActionKind::Digital)
          value = std::clamp(m * b.scale, -1.0f, 1.0f);
        else
          value = m != 0.0f && m >= b.digital_threshold ? 1.0f : 0.0f;
      }
    }
    // An action may be queued twice when two of its bindings change; the second pass in recompute
    // then finds no difference and reports nothing. Bindings with action 0 stay at 0 and are never
    // queued.
    if (value != binding_values_[i]) {
      binding_values_[i] = value;
      touched.push_back(b.action);
    }
  }
  recompute(touched, reset, result.changes);
  return result;
}

// Analog contributions are summed and clamped once at the end, so 0.7 and 0.6 give 1, while 1 and
// -1 cancel out. A digital action is on as soon as one binding is non-zero or one layer holds at
// least 0.5.
float Evaluator::compute_action_value(uint64_t action) const {
  const std::vector<Binding>* bindings = set_ ? &set_->bindings : nullptr;
  if (action_kind(action) != ActionKind::Digital) {
    float sum = 0.0f;
    if (bindings)
      for (size_t i = 0; i < bindings->size(); ++i)
        if ((*bindings)[i].action == action) sum += binding_values_[i];
    for (const auto& [id, values] : layers_) {
      auto it = values.find(action);
      if (it != values.end()) sum += it->second;
    }
    return std::clamp(sum, -1.0f, 1.0f);
  }
  if (bindings)
    for (size_t i = 0; i < bindings->size(); ++i)
      if ((*bindings)[i].action == action && binding_values_[i] != 0.0f) return 1.0f;
  for (const auto& [id, values] : layers_) {
    auto it = values.find(action);
    if (it != values.end() && it->second >= 0.5f) return 1.0f;
  }
  return 0.0f;
}

// Callers update bindings or layers first, since the new value is computed from them here. Zero is
// stored as a missing entry, which reset depends on.
void Evaluator::recompute(const std::vector<uint64_t>& actions, bool forced, std::vector<ActionChange>& out) {
  for (uint64_t action : actions) {
    auto it = action_values_.find(action);
    const float previous = it == action_values_.end() ? 0.0f : it->second;
    const float value = compute_action_value(action);
    if (value == previous) continue;
    if (value != 0.0f)
      action_values_[action] = value;
    else
      action_values_.erase(action);
    out.push_back({action, previous, value, forced});
  }
}

float Evaluator::action_value(uint64_t action) const {
  auto it = action_values_.find(action);
  return it == action_values_.end() ? 0.0f : it->second;
}

// Ids start at 1 and are not reused after a layer is removed.
uint64_t Evaluator::add_layer() {
  const uint64_t id = next_layer_++;
  layers_[id];
  return id;
}

// Setting 0 removes the entry instead of storing it. An unknown layer or action 0 changes nothing
// and returns an empty list.
std::vector<ActionChange> Evaluator::set_layer_value(uint64_t layer, uint64_t action, float value) {
  std::vector<ActionChange> changes;
  auto it = layers_.find(layer);
  if (it == layers_.end() || action == 0) return changes;
  if (value != 0.0f)
    it->second[action] = value;
  else
    it->second.erase(action);
  recompute({action}, false, changes);
  return changes;
}

std::vector<ActionChange> Evaluator::clear_layer(uint64_t layer) {
  std::vector<ActionChange> changes;
  auto it = layers_.find(layer);
  if (it == layers_.end()) return changes;
  // The action ids are copied out first, because recompute has to run after the layer is emptied
  // and still needs to know which actions it held.
  std::vector<uint64_t> former;
  for (const auto& [action, value] : it->second) former.push_back(action);
  it->second.clear();
  recompute(former, false, changes);
  return changes;
}

// Works like clear_layer, but the id stops being valid and the changes are marked as forced.
std::vector<ActionChange> Evaluator::remove_layer(uint64_t layer) {
  std::vector<ActionChange> changes;
  auto it = layers_.find(layer);
  if (it == layers_.end()) return changes;
  std::vector<uint64_t> former;
  for (const auto& [action, value] : it->second) former.push_back(action);
  layers_.erase(it);
  recompute(former, true, changes);
  return changes;
}

}  // namespace corvane::binding
