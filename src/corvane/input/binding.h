#pragma once
// The binding runtime: interned actions, the input state of one device, and the evaluator
// that turns a binding set and router events into action values and reports what changed.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace corvane::input {
struct Event;
}

namespace corvane::binding {

enum class ActionKind : int32_t { Digital = 0, Analog = 1 };

struct ActionDef {
  std::string name;
  ActionKind kind = ActionKind::Digital;
};

// Empty name: 0. A known name keeps its id when the kind matches, else 0.
uint64_t intern_action(const ActionDef& def);
uint64_t find_action(const std::string& name);
const ActionDef* action_def(uint64_t id);
// Analog for an id that names no action.
ActionKind action_kind(uint64_t id);

struct KeyInput {
  int32_t scancode;
};
struct MouseButtonInput {
  uint8_t button;  // 1-based
};
struct PadButtonInput {
  int32_t button;
};
struct PadAxisInput {
  int32_t axis;
  int32_t direction;  // 0 both, 1 positive half, 2 negative half
};
// The alternative's index is the input kind.
using Input = std::variant<KeyInput, MouseButtonInput, PadButtonInput, PadAxisInput>;

struct InputSource {
  uint64_t device = 0;  // router source id
  Input input{KeyInput{0}};
};

// code << 32 | (kind + 1).
uint64_t input_key(const Input& input);

struct Condition {
  InputSource source;
  float threshold = 0.0f;
};

struct Binding {
  InputSource primary;
  uint64_t action = 0;
  std::vector<Condition> conditions;
  float deadzone = 0.0f;
  float scale = 1.0f;
  float digital_threshold = 0.5f;
};

struct BindingSet {
  std::vector<Binding> bindings;
  // A binding whose primary or a condition names the device.
  bool uses_device(uint64_t device) const;
};

struct DeviceState {
  uint64_t keys[8] = {};
  uint32_t mouse_buttons = 0;
  uint32_t pad_buttons = 0;
  float axes[6] = {};

  void apply(const input::Event& event);
  void set_key(int32_t scancode, bool down);
  void set_mouse_button(int32_t button, bool down);
  void set_pad_button(int32_t button, bool down);
  void set_axis(int32_t axis, float value);
  bool key(int32_t scancode) const;
};

struct ActionChange {
  uint64_t action = 0;
  float previous = 0.0f;
  float value = 0.0f;
  bool forced = false;
};

struct EventResult {
  std::vector<uint64_t> bound_actions;
  std::vector<ActionChange> changes;
};

class Evaluator {
 public:
  void set_bindings(std::shared_ptr<const BindingSet> set);
  std::vector<ActionChange> replace_bindings(std::shared_ptr<const BindingSet> set);
  std::vector<ActionChange> reset();
  EventResult process_event(const input::Event& event);
  float action_value(uint64_t action) const;
  uint64_t add_layer();
  std::vector<ActionChange> set_layer_value(uint64_t layer, uint64_t action, float value);
  std::vector<ActionChange> clear_layer(uint64_t layer);
  std::vector<ActionChange> remove_layer(uint64_t layer);
  const BindingSet* bindings() const { return set_.get(); }

 private:
  float source_value(const InputSource& source) const;
  float compute_action_value(uint64_t action) const;
  void recompute(const std::vector<uint64_t>& actions, bool forced, std::vector<ActionChange>& out);

  std::shared_ptr<const BindingSet> set_;
  absl::flat_hash_map<uint64_t, DeviceState> devices_;
  std::vector<float> binding_values_;
  absl::flat_hash_map<uint64_t, float> action_values_;
  std::map<uint64_t, absl::flat_hash_map<uint64_t, float>> layers_;
  uint64_t next_layer_ = 1;
};

std::unique_ptr<Evaluator> make_evaluator(std::shared_ptr<const BindingSet> set);

}  // namespace corvane::binding
