// The binding evaluator: the action registry, device state, evaluation and value layers.
#include <gtest/gtest.h>

#include "corvane/input/binding.h"
#include "corvane/input/input.h"

namespace b = corvane::binding;
namespace in = corvane::input;

namespace {

// Pad bindings here sit on device 7 and keyboard bindings on device 1, so losing one device can be
// told apart from losing the other.
constexpr uint64_t kDev = 7;

// The kind defaults to Gamepad, so keyboard and mouse events must pass theirs. The payload is
// taken by value and moved into the event.
in::Event event(uint64_t device, in::Payload payload, in::SourceKind kind = in::SourceKind::Gamepad) {
  in::Event e;
  e.source = {device, kind, 0};
  e.payload = std::move(payload);
  return e;
}

// An interned name keeps its first kind, and asking for it with the other kind gives 0. Each test
// therefore uses action names of its own.
uint64_t analog(const char* name) { return b::intern_action({name, b::ActionKind::Analog}); }
uint64_t digital(const char* name) { return b::intern_action({name, b::ActionKind::Digital}); }

// Direction 0 passes the axis value with its sign, and direction 2 takes the negative half and
// reports it as positive. The threshold matters only when the action is digital.
b::Binding axis(uint64_t action, int32_t index, int32_t direction, float deadzone, float threshold = 0.5f) {
  b::Binding x;
  x.primary = {kDev, b::PadAxisInput{index, direction}};
  x.action = action;
  x.deadzone = deadzone;
  x.digital_threshold = threshold;
  return x;
}

std::shared_ptr<b::BindingSet> set_of(std::vector<b::Binding> bindings) {
  auto s = std::make_shared<b::BindingSet>();
  s->bindings = std::move(bindings);
  return s;
}

}  // namespace

TEST(BindingRegistry, InterningByNameAndKind) {
  const uint64_t a = digital("test.intern.a");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(digital("test.intern.a"), a);
  // A kind that clashes with the registered one yields 0, not the existing id.
  EXPECT_EQ(analog("test.intern.a"), 0u);
  EXPECT_EQ(b::action_kind(a), b::ActionKind::Digital);
  EXPECT_EQ(b::intern_action({"", b::ActionKind::Digital}), 0u);
  EXPECT_EQ(b::find_action("test.intern.a"), a);
  EXPECT_EQ(b::find_action("test.intern.none"), 0u);
  EXPECT_EQ(b::action_def(0), nullptr);
  // An id that was never handed out reads as Analog instead of failing.
  EXPECT_EQ(b::action_kind(999999), b::ActionKind::Analog);
}

TEST(BindingDeviceState, KeysRepeatsAndRanges) {
  b::DeviceState d;
  d.apply(event(1, in::KeyEvent{4, 0, 0, true, false}, in::SourceKind::Keyboard));
  EXPECT_TRUE(d.key(4));
  // The repeat carries down = false, yet the key stays held: repeats must not touch the state.
  d.apply(event(1, in::KeyEvent{4, 0, 0, false, true}, in::SourceKind::Keyboard));  // a repeat
  EXPECT_TRUE(d.key(4));
  // Codes 0 and 512 both lie outside the accepted range. Comparing the whole key array with this
  // snapshot also catches a write that lands on some other key.
  const b::DeviceState before = d;
  d.set_key(0, true);
  d.set_key(512, true);
  EXPECT_EQ(std::memcmp(d.keys, before.keys, sizeof d.keys), 0);
  d.apply(event(1, in::PointerEvent{0, 0, 1, 2, 3, 4, 1, 0, 0}, in::SourceKind::Mouse));  // motion
  EXPECT_EQ(d.mouse_buttons, 0u);
  // Button 3 sets bit 2 of the mask, 1 << (3 - 1) = 4.
  d.apply(event(1, in::PointerEvent{0, 1, 1, 2, 0, 0, 3, 0, 0}, in::SourceKind::Mouse));
  EXPECT_EQ(d.mouse_buttons, 4u);
  // Focus loss clears the whole state whatever its source kind: this event comes from a mouse, yet
  // key 4 is released too.
  d.apply(event(1, in::FocusLostEvent{}, in::SourceKind::Mouse));
  EXPECT_EQ(d.mouse_buttons, 0u);
  EXPECT_FALSE(d.key(4));
}

TEST(BindingEvaluator, DirectionsDeadzonesThresholdsAndSums) {
  const uint64_t half = analog("test.eval.half");
  const uint64_t button = digital("test.eval.button");
  const uint64_t sum = analog("test.eval.sum");
  // Two bindings share the action sum, so their axis values are added before the result is
  // limited.
  auto set = set_of({axis(half, 1, 2, 0.2f), axis(button, 2, 0, 0.0f), axis(sum, 3, 0, 0.0f), axis(sum, 4, 0, 0.0f)});
  auto ev = b::make_evaluator(set);
  auto move = [&](int32_t a, float v) { return ev->process_event(event(kDev, in::PadAxisEvent{a, v})); };

  move(1, -0.5f);
  // The value is not rescaled past the deadzone: 0.5 with a deadzone of 0.2 stays 0.5, not (0.5 -
  // 0.2) / 0.8 = 0.375.
  EXPECT_FLOAT_EQ(ev->action_value(half), 0.5f);
  move(1, 0.5f);
  EXPECT_EQ(ev->action_value(half), 0.0f);
  move(1, -0.15f);  // within the deadzone
  EXPECT_EQ(ev->action_value(half), 0.0f);

  move(2, 0.5f);
  // The threshold is inclusive, so exactly 0.5 presses the button.
  EXPECT_EQ(ev->action_value(button), 1.0f);
  // With direction 0 the sign counts: -0.9 is below 0.5 and releases the button, where a test on
  // the magnitude would have kept it down.
  const b::EventResult r = move(2, -0.9f);
  EXPECT_EQ(ev->action_value(button), 0.0f);
  ASSERT_EQ(r.changes.size(), 1u);
  EXPECT_EQ(r.changes[0].previous, 1.0f);
  EXPECT_FALSE(r.changes[0].forced);
  // Only the action bound to the moved axis is listed, not the others in the set.
  EXPECT_EQ(r.bound_actions, std::vector<uint64_t>{button});

  move(3, 0.8f);
  move(4, 0.8f);
  // 0.8 + 0.8 = 1.6 is clamped to 1.
  EXPECT_EQ(ev->action_value(sum), 1.0f);
  EXPECT_TRUE(move(4, 0.8f).changes.empty()) << "an unchanged value reports nothing";
}

TEST(BindingEvaluator, ValueLayers) {
  const uint64_t d = digital("test.layer.digital");
  const uint64_t a = analog("test.layer.analog");
  auto ev = b::make_evaluator(set_of({axis(a, 0, 0, 0.0f)}));
  const uint64_t layer = ev->add_layer();
  // Layer ids start at 1, which leaves 0 free to mean no layer.
  EXPECT_EQ(layer, 1u);
  EXPECT_EQ(ev->add_layer(), 2u);
  // The digital threshold applies to layer values as well, even for an action without a binding:
  // 0.4 gives 0 and 0.5 gives 1.
  ev->set_layer_value(layer, d, 0.4f);
  EXPECT_EQ(ev->action_value(d), 0.0f);
  ev->set_layer_value(layer, d, 0.5f);
  EXPECT_EQ(ev->action_value(d), 1.0f);
  // Layer 0, action 0 and an unknown layer are all ignored and report no change.
  EXPECT_TRUE(ev->set_layer_value(0, d, 1.0f).empty());
  EXPECT_TRUE(ev->set_layer_value(layer, 0, 1.0f).empty());
  EXPECT_TRUE(ev->set_layer_value(99, d, 1.0f).empty());

  ev->process_event(event(kDev, in::PadAxisEvent{0, 0.5f}));
  ev->set_layer_value(layer, a, 0.3f);
  // A layer adds to the bound input, 0.5 from the axis + 0.3 from the layer.
  EXPECT_FLOAT_EQ(ev->action_value(a), 0.8f);
  const auto cleared = ev->clear_layer(layer);
  // Both actions held a value in this layer, so both change: the analog one falls back to its
  // axis, the digital one to 0.
  EXPECT_EQ(cleared.size(), 2u);
  EXPECT_FLOAT_EQ(ev->action_value(a), 0.5f);
  EXPECT_EQ(ev->action_value(d), 0.0f);
}

TEST(BindingEvaluator, RemovalAndFocusLossForceReleases) {
  const uint64_t pad = digital("test.reset.pad");
  const uint64_t key = digital("test.reset.key");
  b::Binding k;
  k.primary = {1, b::KeyInput{30}};
  k.action = key;
  b::Binding p;
  p.primary = {kDev, b::PadButtonInput{0}};
  p.action = pad;
  auto ev = b::make_evaluator(set_of({k, p}));
  EXPECT_TRUE(ev->bindings()->uses_device(kDev));
  EXPECT_FALSE(ev->bindings()->uses_device(99));

  ev->process_event(event(1, in::KeyEvent{30, 0, 0, true, false}, in::SourceKind::Keyboard));
  ev->process_event(event(kDev, in::PadButtonEvent{0, true}));
  EXPECT_EQ(ev->action_value(key), 1.0f);
  EXPECT_EQ(ev->action_value(pad), 1.0f);

  // A motion of the mouse changes nothing; a key of another scancode neither.
  EXPECT_TRUE(ev->process_event(event(1, in::PointerEvent{}, in::SourceKind::Mouse)).changes.empty());

  // Taking the pad away releases only what the pad held; the key on device 1 is still down and so
  // is missing from the changes.
  auto removed = ev->process_event(event(kDev, in::SourceStateEvent{1}));
  ASSERT_EQ(removed.changes.size(), 1u);
  EXPECT_EQ(removed.changes[0].action, pad);
  EXPECT_EQ(removed.changes[0].value, 0.0f);
  EXPECT_TRUE(removed.changes[0].forced);

  auto lost = ev->process_event(event(1, in::FocusLostEvent{}, in::SourceKind::Keyboard));
  ASSERT_EQ(lost.changes.size(), 1u);
  EXPECT_EQ(lost.changes[0].action, key);
  EXPECT_TRUE(lost.changes[0].forced);

  // Replacing the bindings reports what was still active as forced.
  ev->process_event(event(kDev, in::PadButtonEvent{0, true}));
  // The pad button was pressed again just before, so exactly one action is active when the empty
  // set takes over.
  auto replaced = ev->replace_bindings(set_of({}));
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced[0].forced);
  EXPECT_EQ(ev->action_value(pad), 0.0f);
}

TEST(BindingEvaluator, ConditionsMustHold) {
  const uint64_t act = digital("test.cond");
  b::Binding x;
  x.primary = {1, b::KeyInput{20}};
  x.action = act;
  // The condition is a second input, scancode 224, that must reach 1.0 for the binding to count.
  x.conditions.push_back({{1, b::KeyInput{224}}, 1.0f});
  auto ev = b::make_evaluator(set_of({x}));
  auto key = [&](int32_t s, bool down) {
    ev->process_event(event(1, in::KeyEvent{s, 0, 0, down, false}, in::SourceKind::Keyboard));
  };
  key(20, true);
  EXPECT_EQ(ev->action_value(act), 0.0f);
  // The condition is pressed after the key and the action still starts, so conditions are judged
  // on the current state at each event and not just when the primary key goes down.
  key(224, true);
  EXPECT_EQ(ev->action_value(act), 1.0f);
  // Key 20 is still held here; losing the condition alone ends the action.
  key(224, false);
  EXPECT_EQ(ev->action_value(act), 0.0f);
}
