// The input router: order, focus, held inputs, removal and deferred changes, with recording
// layers and with the two real layers ("corvane.imgui" and "corvane.pad").
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "corvane/core/imgui.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"

namespace in = corvane::input;
namespace pad = corvane::pad;

namespace {

// One delivery to one layer. The list order is the order in which the router called the layers.
struct Received {
  std::string layer;
  size_t kind;  // payload index
};
std::vector<Received> g_got;

// Settings of one recording layer. The layer keeps a pointer to this object, so a test can change
// consume or capture after adding it, and the object must outlive the layer's use.
struct Recorder {
  std::string name;
  int consume = 0;
  bool capture = false;
};

// A non-zero return consumes the event, which keeps it from the layers below.
int record(const in::Event& e, void* user) {
  auto* r = static_cast<Recorder*>(user);
  g_got.push_back({r->name, e.payload.index()});
  return r->consume;
}

bool captures(const in::SourceHandle&, void* user) { return static_cast<Recorder*>(user)->capture; }

uint64_t add(Recorder& r, int32_t priority) {
  in::Layer l;
  l.name = r.name.c_str();
  l.priority = priority;
  l.on_event = record;
  l.wants_capture = captures;
  l.user_data = &r;
  return in::Router::add_layer(l);
}

// Dispatches at once, without SDL's queue, so g_got is complete when the call returns.
void send(uint64_t source, in::Payload payload) {
  in::Event e;
  e.source.id = source;
  e.payload = std::move(payload);
  in::Router::dispatch(e, nullptr);
}

in::KeyEvent key(int32_t scancode, bool down) { return {scancode, 0, 0, down, false}; }
// Phase 1 is a press, 2 a release and 0 a motion.
in::PointerEvent mouse(int32_t phase, uint8_t button) { return {0, phase, 10, 10, 0, 0, button, 0, 0}; }

// Filters by payload index, so that other events, such as the one for an added gamepad, do not
// disturb a comparison.
std::vector<std::string> names(size_t kind) {
  std::vector<std::string> out;
  for (const Received& r : g_got)
    if (r.kind == kind) out.push_back(r.layer);
  return out;
}

// The router is shared by the whole process, so SetUp resets it to keep layers and held inputs of
// one test out of the next.
class Router : public ::testing::Test {
 protected:
  void SetUp() override {
    in::Router::reset();
    g_got.clear();
  }
  uint64_t kb() { return in::Router::keyboard_source(); }
  uint64_t ms() { return in::Router::mouse_source(); }
};

}  // namespace

TEST_F(Router, OrderByPriorityThenInsertion) {
  Recorder a{"a"}, b{"b"}, c{"c"};
  add(a, 0);
  add(b, 0);
  add(c, 5);
  send(kb(), key(4, true));
  // Priority 5 goes before priority 0, and equal priorities keep the order in which they were
  // added.
  EXPECT_EQ(names(0), (std::vector<std::string>{"c", "a", "b"}));
  g_got.clear();
  send(kb(), key(4, false));
  EXPECT_EQ(names(0), (std::vector<std::string>{"c", "a", "b"})) << "the release reaches the receivers";
}

TEST_F(Router, ConsumedPressesAndReleasesOfNobody) {
  Recorder top{"top", 1}, low{"low"};
  add(top, 10);
  add(low, 0);
  send(kb(), key(5, true));
  send(kb(), key(5, false));
  // The press is recorded as held by the layers that received it, and its release goes to those
  // alone. The lower layer sees neither event.
  EXPECT_EQ(names(0), (std::vector<std::string>{"top", "top"}));
  g_got.clear();
  send(kb(), key(6, false));  // never pressed
  // Key codes run from 1 to 511; 0 and 512 are dropped before they reach a layer.
  send(kb(), key(0, true));   // out of range
  send(kb(), key(512, true));
  EXPECT_TRUE(g_got.empty());
}

TEST_F(Router, EveryLayerBlockedLeavesNoHeldInput) {
  Recorder low{"low"};
  const uint64_t id = add(low, 0);
  // With its only layer disabled, the router has no receiver for the press and records nothing as
  // held. The release is therefore dropped, although the layer is enabled again by then.
  in::Router::set_layer_enabled(id, false);
  g_got.clear();
  send(kb(), key(7, true));
  in::Router::set_layer_enabled(id, true);
  in::update();
  send(kb(), key(7, false));
  EXPECT_TRUE(names(0).empty());
}

TEST_F(Router, ReenabledLayerGetsTheHeldStickAtOnce) {
  Recorder top{"top"}, low{"low"};
  add(top, 10);
  const uint64_t id = add(low, 0);
  const in::SourceHandle pad = in::Router::add_gamepad_source(42, "pad", {});
  send(pad.id, in::PadAxisEvent{0, 0.8f});
  in::Router::set_layer_enabled(id, false);
  g_got.clear();
  // A stick may rest off centre without sending events, so the layer is given the current value,
  // 0.8, as soon as it returns. It also rejoins the receivers: the next two motions reach both
  // layers.
  in::Router::set_layer_enabled(id, true);
  EXPECT_EQ(names(2), std::vector<std::string>{"low"}) << "the stick's current value";
  g_got.clear();
  send(pad.id, in::PadAxisEvent{0, 0.9f});
  send(pad.id, in::PadAxisEvent{0, 0.1f});
  EXPECT_EQ(names(2), (std::vector<std::string>{"top", "low", "top", "low"}));
}

TEST_F(Router, TwoMouseButtonsShareOneHeldPointer) {
  Recorder top{"top", 1}, low{"low"};
  add(top, 10);
  add(low, 0);
  // The first button fixes the receivers of the pointer: top consumed the press, so it is the only
  // one.
  send(ms(), mouse(1, 1));
  top.consume = 0;  // later deliveries go to the recorded receivers whatever the layers say
  send(ms(), mouse(1, 3));
  // Button 3 is still down, so the pointer stays held and the next motion still goes to top alone.
  // The hold ends with the release of button 3.
  send(ms(), mouse(2, 1));
  send(ms(), mouse(0, 0));
  send(ms(), mouse(2, 3));
  EXPECT_EQ(names(3), (std::vector<std::string>{"top", "top", "top", "top", "top"}));
  g_got.clear();
  send(ms(), mouse(0, 0));  // nothing held: through the layers
  EXPECT_EQ(names(3), (std::vector<std::string>{"top", "low"}));
  g_got.clear();
  send(in::Router::touch_source(), in::PointerEvent{5, 0, 1, 1, 0, 0, 0, 0, 0});
  EXPECT_TRUE(g_got.empty()) << "a touch motion without its finger-down";
}

TEST_F(Router, RemovedGamepadSendsFocusLostAndRemovedNeverARelease) {
  Recorder low{"low"};
  add(low, 0);
  const in::SourceHandle pad = in::Router::add_gamepad_source(43, "pad", {});
  EXPECT_EQ(names(8), std::vector<std::string>{"low"}) << "added";
  // Adding the same instance twice returns the existing source instead of making a second one.
  EXPECT_EQ(in::Router::add_gamepad_source(43, "again", {}).id, pad.id);
  send(pad.id, in::PadButtonEvent{0, true});
  g_got.clear();
  in::Router::remove_gamepad_source(43);
  ASSERT_EQ(g_got.size(), 2u);
  // Focus lost comes before the removal and stands in for the release of the held button, so a
  // layer must drop its held inputs on it.
  EXPECT_EQ(g_got[0].kind, 7u);
  EXPECT_EQ(g_got[1].kind, 8u);
  EXPECT_EQ(in::Router::gamepad_source(43), 0u);
  g_got.clear();
  send(pad.id, in::PadButtonEvent{0, false});
  EXPECT_TRUE(g_got.empty());
}

namespace {
Recorder g_late{"late"};
uint64_t g_late_id = 0;
int add_from_callback(const in::Event& e, void* user) {
  record(e, user);
  // Guarded by the id, because the callback runs for both keys and must add the layer once.
  // Priority 100 would put it first, yet it gets nothing from the pass that is already running.
  if (g_late_id == 0) g_late_id = add(g_late, 100);
  return 0;
}
}  // namespace

TEST_F(Router, LayersAddedByACallbackTakePartFromTheNextPass) {
  Recorder first{"first"};
  in::Layer l;
  l.name = "first";
  l.on_event = add_from_callback;
  l.user_data = &first;
  in::Router::add_layer(l);
  g_late_id = 0;
  send(kb(), key(8, true));
  EXPECT_NE(g_late_id, 0u) << "the id is valid at once";
  EXPECT_EQ(names(0), std::vector<std::string>{"first"});
  g_got.clear();
  send(kb(), key(9, true));
  EXPECT_EQ(names(0), (std::vector<std::string>{"late", "first"}));
  // A layer without a callback is refused with id 0, which is why 0 can mean "not added yet"
  // above.
  EXPECT_EQ(in::Router::add_layer(in::Layer{}), 0u) << "no callback";
}

// The ImGui layer above the pad layer: a key held when ImGui starts to capture the keyboard.
TEST(RouterRealLayers, CaptureMidPressReleasesToNobody) {
  in::Router::reset();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  corvane::imgui::register_input_layer();
  pad::reset_for_test();
  pad::KeyboardBindings kb = pad::default_keyboard(0);
  kb.buttons[0].code = 4;  // A on scancode 4
  kb.enabled = 1;
  // Must come after the pad layer's reset and before PADInit, since defaults are refused once
  // PADInit has run.
  ASSERT_TRUE(pad::set_default_keyboard_bindings(0, &kb));
  pad::PADInit();
  pad::set_keyboard_bindings_enabled(0, true);
  pad::PadStatus status[4];
  pad::PADRead(status);  // builds port 0's set

  send(in::Router::keyboard_source(), key(4, true));
  pad::PADRead(status);
  EXPECT_EQ(status[0].buttons, 0x0100);
  EXPECT_FALSE(pad::take_inputs_released(0));

  // Set by hand, so that finding it false after the update proves that the ImGui layer cleared it.
  io.KeysDown[4] = true;
  io.WantCaptureKeyboard = true;  // ImGui's predicate now holds
  // No event announces the capture; the update notices that the predicate has changed and takes
  // the held key away from both layers.
  in::update();
  EXPECT_FALSE(io.KeysDown[4]) << "the ImGui layer lost the keyboard";
  EXPECT_TRUE(pad::port_input_captured(0));
  pad::PADRead(status);
  EXPECT_EQ(status[0].buttons, 0) << "the pad layer lost it too";
  EXPECT_TRUE(pad::take_inputs_released(0));

  io.WantCaptureKeyboard = false;
  // The key was given up when the capture began, so its release has no receiver left. The button
  // stays up until a new press.
  send(in::Router::keyboard_source(), key(4, false));  // reaches nobody
  in::update();
  pad::PADRead(status);
  EXPECT_EQ(status[0].buttons, 0);
  EXPECT_FALSE(pad::port_input_captured(0));
  ImGui::DestroyContext();
}
