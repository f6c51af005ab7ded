// The layer PAD API through real SDL virtual gamepads: records, bindings, overrides, rumble,
// LEDs, hot-plug and port order, port preferences and the controller files.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>
#include <string>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_pad.h"

namespace pad = corvane::pad;
namespace gp = corvane::gamepad;
namespace in = corvane::input;
using testsupport::VirtualPad;

namespace {

std::vector<std::string> g_log;
// The text is copied by pointer and length, so it needs no terminating NUL and outlives the log
// call. The list is shared by the whole suite; SetUp empties it as its last step, so messages from
// initialization do not count in a test.
void capture(corvane::LogLevel, const char*, const char* message, uint32_t length) {
  g_log.emplace_back(message, length);
}
// A substring match, so a test can name just the part of a message it depends on.
bool logged(const std::string& text) {
  for (const std::string& l : g_log)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// The window pump's input part for every queued SDL event.
void pump() {
  SDL_PumpEvents();
  SDL_Event ev;
  while (SDL_PollEvent(&ev) == 1) in::detail::pump_event(ev, true);
  // Runs once the queue is drained, so the router's update works on the state left by the last
  // queued event.
  in::update();
}

// Keeps PADRead's return value beside the four port records it filled, so one call can be checked
// for both.
struct Read {
  uint32_t rumble;
  pad::PadStatus s[4];
};
// Pumps before reading, so a change made on a virtual pad just before the call already shows in
// the records.
Read read() {
  pump();
  Read r{};
  r.rumble = pad::PADRead(r.s);
  return r;
}

// The log callback and the gamepad module are set up once for the suite, while the router, the pad
// layer, the port preferences and the config directory start afresh in SetUp. A test therefore
// writes its files into dir_ and attaches its pads itself.
class Pads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvane::detail::g_log_callback = capture;
    corvane::detail::g_log_min_level = 0;
    gp::initialize();
  }
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>();
    // Set before the preferences are reset and PADInit runs, so files looked up from here on come
    // from this test's own directory.
    corvane::mutable_config().config_path = dir_->path().c_str();
    gp::reset_port_preferences();
    // The resets must come before PADInit, which registers the pad layer with the router:
    // resetting the router afterwards would leave the test without that layer.
    in::Router::reset();
    pad::reset_for_test();
    pad::PADInit();
    g_log.clear();
  }
  void TearDown() override {
    // Destroying the pads leaves their removal events in SDL's queue. Pumping them here keeps them
    // from reaching the next test.
    pads_.clear();
    pump();
    // dir_ is destroyed with the fixture object, after TearDown, so the pointer is dropped while
    // the directory still exists.
    corvane::mutable_config().config_path = nullptr;
  }
  VirtualPad& attach(const char* kind, const char* name = nullptr) {
    pads_.push_back(std::make_unique<VirtualPad>(testsupport::pad_kind(kind), name));
    EXPECT_TRUE(pads_.back()->ok()) << SDL_GetError();
    // Axes 4 and 5 are SDL's left and right triggers. They are put at rest before the pump, so the
    // first read does not see a half-pulled trigger.
    pads_.back()->trigger(4, 0);
    pads_.back()->trigger(5, 0);
    pump();
    return *pads_.back();
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_->file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::unique_ptr<testsupport::TempDir> dir_;
  // Held by pointer so that the reference returned by attach() stays valid when a later attach()
  // grows the vector. Detached pads stay in the list, so indexes follow the order of attaching,
  // not the ports.
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

}  // namespace

TEST_F(Pads, NothingConnected) {
  const Read r = read();
  EXPECT_EQ(r.rumble, 0u);
  for (const pad::PadStatus& s : r.s) {
    // An err of -1 marks a port with no input source; its button fields must still be written as
    // zero.
    EXPECT_EQ(s.err, -1);
    EXPECT_EQ(s.buttons, 0);
    EXPECT_EQ(s.extButtons, 0u);
  }
  pad::PADInit();  // a second call registers no second layer
  EXPECT_EQ(in::Router::layer_count(), 1u);
}

TEST_F(Pads, XboxPadGivesTheRecordOfItsDefaultMapping) {
  VirtualPad& p = attach("xbox360");
  EXPECT_EQ(gp::controllers()[0]->type, sdl::GAMEPAD_TYPE_XBOX360);
  Read r = read();
  EXPECT_EQ(r.s[0].err, 0);
  // Port 0 is reported in the top bit of the mask, and the empty ports add no bits.
  EXPECT_EQ(r.rumble, 0x80000000u);
  EXPECT_EQ(r.s[1].err, -1);

  p.button(SDL_CONTROLLER_BUTTON_A, true);  // south
  EXPECT_EQ(read().s[0].buttons, 0x0100);
  p.button(SDL_CONTROLLER_BUTTON_A, false);
  p.button(SDL_CONTROLLER_BUTTON_B, true);  // east
  EXPECT_EQ(read().s[0].buttons, 0x0400);
  p.button(SDL_CONTROLLER_BUTTON_B, false);

  p.axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
  p.axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);  // SDL's up
  r = read();
  // The 16-bit axis is divided by 256: -20000 / 256 gives -78. Y changes sign as well, because SDL
  // counts down as positive and the record counts up as positive.
  EXPECT_EQ(r.s[0].stickX, -78);
  EXPECT_EQ(r.s[0].stickY, 78);
  p.axis(SDL_CONTROLLER_AXIS_LEFTX, 5000);  // inside the dead zone
  EXPECT_EQ(read().s[0].stickX, 0);

  p.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
  r = read();
  // The analog value and the digital bit are separate: 20000 / 128 gives 156 in triggerR, yet the
  // pull is still below the threshold for 0x0020.
  EXPECT_EQ(r.s[0].buttons & 0x0020, 0);
  EXPECT_EQ(r.s[0].triggerR, 156);
  p.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 31200);  // past the threshold 31150
  r = read();
  EXPECT_EQ(r.s[0].buttons & 0x0020, 0x0020);
  // The same division would give 243 for 31200, so 180 shows the upper limit of the analog value.
  EXPECT_EQ(r.s[0].triggerR, 180);

  // Extended buttons are always bound.
  p.button(SDL_CONTROLLER_BUTTON_BACK, true);
  p.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
  EXPECT_EQ(read().s[0].extButtons, 0x2000u | 0x4000000u);
}

TEST_F(Pads, OverridesAndBlocking) {
  pad::PadStatus a{};
  a.buttons = 0x0100;
  // Port 2 has no controller, so the good err value and the button in the next read can come from
  // the override alone.
  pad::set_override_port_status(2, &a);
  Read r = read();
  EXPECT_EQ(r.s[2].err, 0);
  EXPECT_EQ(r.s[2].buttons, 0x0100) << "with neither controller nor keyboard";
  pad::set_input_blocked(true);
  EXPECT_TRUE(pad::port_input_captured(2));
  r = read();
  EXPECT_EQ(r.s[2].buttons, 0);
  // Blocking took away a held button, which raises the port's released flag. Taking the flag also
  // clears it, hence the false on the second call.
  EXPECT_TRUE(pad::take_port_released(2));
  EXPECT_FALSE(pad::take_port_released(2));
  pad::set_input_blocked(false);
  // The override is kept while input is blocked and applies again without being set anew.
  EXPECT_EQ(read().s[2].buttons, 0x0100);
  pad::clear_override_port_status(2);
  r = read();
  EXPECT_EQ(r.s[2].buttons, 0);
  EXPECT_EQ(r.s[2].err, -1);
}

TEST_F(Pads, KeyboardBindingsPressButtonsAndMoveTheStick) {
  pad::ButtonBinding a{SDL_SCANCODE_J, 0x0100, 0};
  EXPECT_TRUE(pad::set_keyboard_button_binding(0, a));
  // 0x0080 is not accepted as a button to bind, and the refusal leaves the binding of J made above
  // in place.
  EXPECT_FALSE(pad::set_keyboard_button_binding(0, {SDL_SCANCODE_K, 0x0080, 0}));
  EXPECT_TRUE(pad::set_keyboard_axis_binding(0, {SDL_SCANCODE_D, 0, 0}));
  // Bindings can be edited while the keyboard is disabled for the port, but the list reads as null
  // until it is enabled.
  EXPECT_EQ(pad::keyboard_button_bindings(0, nullptr), nullptr) << "disabled";
  pad::set_keyboard_bindings_enabled(0, true);
  uint32_t count = 0;
  ASSERT_NE(pad::keyboard_button_bindings(0, &count), nullptr);
  EXPECT_EQ(count, 12u);
  // Lets the layer build the port's binding set before the first key arrives.
  read();
  auto key = [](SDL_Scancode s, bool down) {
    // Goes straight to the router instead of through SDL's queue, so the key takes effect before
    // the next read() pumps.
    in::Event e;
    e.source.id = in::Router::keyboard_source();
    e.payload = in::KeyEvent{s, 0, 0, down, false};
    in::Router::dispatch(e, nullptr);
  };
  key(SDL_SCANCODE_J, true);
  key(SDL_SCANCODE_D, true);
  Read r = read();
  EXPECT_EQ(r.s[0].buttons, 0x0100);
  // A key has no travel, so it moves the stick to its full positive value.
  EXPECT_EQ(r.s[0].stickX, 127);
  key(SDL_SCANCODE_J, false);
  EXPECT_EQ(read().s[0].buttons, 0);
  // Defaults can be replaced only before PADInit, which SetUp has already called.
  EXPECT_FALSE(pad::set_default_keyboard_bindings(0, &pad::default_keyboard(0))) << "after PADInit";
}

TEST_F(Pads, ExtraBindingsAndRebuildsWhileHeld) {
  VirtualPad& p = attach("xbox360");
  read();
  // An extra binding: the pad's north button also presses Z.
  corvane::binding::Binding z;
  z.primary.input = corvane::binding::PadButtonInput{SDL_CONTROLLER_BUTTON_Y};
  z.action = pad::action_for_button(0x0010);
  std::vector<corvane::binding::Binding> extra{z};
  pad::set_extra_bindings(0, std::move(extra));
  // The list is taken over by the call, so the caller's vector is left empty.
  EXPECT_TRUE(extra.empty());
  p.button(SDL_CONTROLLER_BUTTON_Y, true);
  // The extra binding adds to the default one instead of replacing it: one press of north sets
  // both 0x0800 and 0x0010.
  EXPECT_EQ(read().s[0].buttons, 0x0800 | 0x0010);
  EXPECT_FALSE(pad::take_port_released(0));

  // An equal list is a new generation: the set is rebuilt, which releases what was held.
  const auto before = pad::port_binding_set(0);
  std::vector<corvane::binding::Binding> same{z};
  pad::set_extra_bindings(0, std::move(same));
  EXPECT_EQ(read().s[0].buttons, 0) << "released by the rebuild until the next press";
  EXPECT_NE(pad::port_binding_set(0), before);
  EXPECT_TRUE(pad::take_port_released(0));
  // The test never set a device on this binding. When the set is built, extra bindings go at the
  // end and a pad input is tied to the controller source of its port.
  EXPECT_EQ(pad::port_binding_set(0)->bindings.back().primary.device, pad::port_controller_source(0));
  // An extra key binding resolves only while the keyboard is enabled.
  corvane::binding::Binding key;
  key.primary.input = corvane::binding::KeyInput{SDL_SCANCODE_Q};
  key.action = pad::action_for_button(0x0100);
  pad::set_extra_bindings(0, {key});
  // Taken with the keyboard off, so the Q binding is left out. Enabling the keyboard then adds
  // exactly that one entry, and port_state() shows it without a PADRead in between.
  const size_t without = pad::port_state(0).set->bindings.size();
  pad::set_keyboard_bindings_enabled(0, true);
  EXPECT_EQ(pad::port_state(0).set->bindings.size(), without + 1);
}

TEST_F(Pads, RumbleEncodingsReachTheDevice) {
  // The pad's file sets its strengths.
  std::vector<uint8_t> file = {'C', 'T', 'R', 'L', 4, 0, 0, 0};
  file.resize(32, 0);
  uint8_t record[gp::kMappingSize];
  gp::Mapping m;
  m.buttons = pad::default_buttons(sdl::GAMEPAD_TYPE_XBOX360);
  m.axes = pad::default_axes();
  gp::write_mapping(m, record);
  file.insert(file.end(), record, record + sizeof record);
  file.insert(file.end(), {0x34, 0x12, 0x78, 0x56, 1});
  // The name joins the pad's name with its vendor and product ids in hex. The file must exist
  // before the pad is attached, so that its settings are there to be found.
  write_file("Test Xbox One pad_045E_02EA.controller", file);
  VirtualPad& p = attach("xboxone");
  read();
  pad::PADControlMotor(0, 1);
  EXPECT_EQ(p.feedback().low, 0x1234);
  EXPECT_EQ(p.feedback().high, 0x5678);
  pad::PADControlMotor(0, 0);
  EXPECT_EQ(p.feedback().low, 0);
  EXPECT_EQ(p.feedback().high, 0);
  // An unknown command and a port without a pad must not reach the device at all, so the number of
  // calls is compared, not the strengths.
  const int calls = p.feedback().rumble_calls;
  pad::PADControlMotor(0, 7);
  pad::PADControlMotor(1, 1);  // no pad there
  EXPECT_EQ(p.feedback().rumble_calls, calls);
  EXPECT_EQ(gp::controllers()[0]->storedFlag, 1);
}

TEST_F(Pads, LedTurnsWhiteAtTheFirstRead) {
  VirtualPad& p = attach("ps5");
  ASSERT_TRUE(gp::controllers()[0]->hasRgbLed);
  read();
  // attach() only pumps, so the single LED call comes from this PADRead. The second read must not
  // repeat it.
  EXPECT_EQ(p.feedback().led_calls, 1);
  EXPECT_EQ(p.feedback().led[0], 255);
  EXPECT_EQ(p.feedback().led[2], 255);
  read();
  EXPECT_EQ(p.feedback().led_calls, 1);
}

TEST_F(Pads, HotPlugAndPortOrder) {
  attach("xbox360");
  VirtualPad& second = attach("ps4");
  EXPECT_EQ(read().s[1].err, 0);
  EXPECT_EQ(pad::controller_count(), 2u);
  pads_.front()->detach();
  Read r = read();
  EXPECT_EQ(r.s[0].err, -1);
  // Unplugging the pad on port 0 does not move the others up: the second pad keeps port 1 and its
  // input.
  EXPECT_EQ(r.s[1].err, 0);
  second.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(read().s[1].buttons, 0x0100);
  attach("switch");
  r = read();
  EXPECT_EQ(r.s[0].err, 0) << "a new pad takes the free port";
  EXPECT_EQ(gp::port_of(sdl::JoystickIdFromInstance(pads_.back()->instance())), 0);
  EXPECT_TRUE(logged("Added controller 'Test Switch Pro pad'"));
  EXPECT_TRUE(logged("Removed controller 'Test Xbox 360 pad'"));
}

namespace {

// Builds a preference file: tag, little-endian version, then per port a kind byte and two strings
// with 32-bit lengths, GUID before serial. Version 3 ends with two 16-bit rumble strengths, here 1
// and 2. A non-zero bad_length replaces the stated GUID lengths but not the bytes that follow.
std::vector<uint8_t> ports_file(uint32_t version, std::vector<std::tuple<uint8_t, std::string, std::string>> prefs,
                                uint32_t bad_length = 0) {
  std::vector<uint8_t> f = {'C', 'P', 'R', 'T', uint8_t(version), 0, 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  for (auto& [kind, guid, serial] : prefs) {
    f.push_back(kind);
    put32(bad_length ? bad_length : uint32_t(guid.size()));
    f.insert(f.end(), guid.begin(), guid.end());
    put32(uint32_t(serial.size()));
    f.insert(f.end(), serial.begin(), serial.end());
  }
  if (version == 3) f.insert(f.end(), {1, 0, 2, 0});
  return f;
}

}  // namespace

TEST_F(Pads, PortPreferences) {
  // Learn the GUID of the pad kind, then prefer it on port 2 and keep port 0 empty.
  std::string guid;
  {
    VirtualPad probe(testsupport::pad_kind("ps4"));
    guid = sdl::GetGamepadGUIDString(SDL_GameControllerFromInstanceID(probe.instance()));
  }
  // Handles the probe's arrival and removal now, so that it cannot take a port from the pads
  // attached below.
  pump();
  // Kind 0 states no preference, 1 keeps the port empty and 2 asks for the pad with the given
  // GUID.
  write_file("controller_ports.dat", ports_file(3, {{1, "", ""}, {0, "", ""}, {2, guid, ""}, {0, "", ""}}));
  // Drops the preferences held so far, so that the file just written is used.
  gp::reset_port_preferences();
  attach("xbox360");
  attach("ps4");
  Read r = read();
  EXPECT_EQ(r.s[0].err, -1) << "kept empty";
  EXPECT_EQ(r.s[2].err, 0) << "the preferred pad";
  EXPECT_EQ(gp::port_of(sdl::JoystickIdFromInstance(pads_[1]->instance())), 2);
  EXPECT_NE(gp::port_of(sdl::JoystickIdFromInstance(pads_[0]->instance())), 0);
  EXPECT_EQ(gp::default_rumble(), (std::array<uint16_t, 2>{1, 2}));
}

TEST_F(Pads, BadPortPreferenceFilesAreIgnoredWhole) {
  // One defect per file: a string length of 257, an unknown version, an unknown kind and a missing
  // last byte. The last one shows that valid port entries are discarded too when the end of the
  // file is cut off.
  const std::vector<uint8_t> long_string = ports_file(3, {{2, "x", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}}, 257);
  const std::vector<uint8_t> v4 = ports_file(4, {{2, "x", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}});
  const std::vector<uint8_t> kind3 = ports_file(3, {{3, "x", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}});
  std::vector<uint8_t> short_file = ports_file(3, {{2, "x", ""}, {0, "", ""}, {0, "", ""}, {0, "", ""}});
  short_file.pop_back();
  for (const std::vector<uint8_t>* bytes : std::initializer_list<const std::vector<uint8_t>*>{&long_string, &v4, &kind3, &short_file}) {
    write_file("controller_ports.dat", *bytes);
    gp::reset_port_preferences();
    // Cleared after the reset on purpose: the file is read by the first query that follows, so the
    // message expected below is logged by default_rumble().
    g_log.clear();
    EXPECT_EQ(gp::default_rumble(), (std::array<uint16_t, 2>{0x8000, 0x8000}));
    EXPECT_EQ(gp::port_preference(0).kind, 0);
    EXPECT_TRUE(logged("Ignoring invalid controller port preference file '" + dir_->file("controller_ports.dat") + "'"));
  }
  // Version 2 has no rumble strengths.
  write_file("controller_ports.dat", ports_file(2, {{2, "x", "AB:cd-EF"}, {0, "", ""}, {0, "", ""}, {1, "", ""}}));
  gp::reset_port_preferences();
  EXPECT_EQ(gp::default_rumble(), (std::array<uint16_t, 2>{0x8000, 0x8000}));
  EXPECT_EQ(gp::port_preference(0).kind, 2);
  EXPECT_EQ(gp::port_preference(3).kind, 1);
}

TEST(PortMatching, SerialsAcrossDrivers) {
  // GUIDs of bus 3 (USB) with vendor 054C product 09CC, and of another driver (bus 5).
  const std::string usb = "03000000" "4c05" "0000" "cc09" "0000" "00000000";
  const std::string bt = "05000000" "4c05" "0000" "cc09" "0000" "00000000";
  const std::string other = "03000000" "5e04" "0000" "8e02" "0000" "00000000";
  const gp::ControllerIdentity pad_bt{bt, "abcdef"};
  // The result ranks the match: 2 for the same GUID with no conflicting serial, 1 for the same
  // serial and model under another GUID, 0 for no match.
  EXPECT_EQ(gp::match_preference({2, bt, ""}, pad_bt), 2);
  EXPECT_EQ(gp::match_preference({2, bt, "AB:CD-EF"}, pad_bt), 2);
  EXPECT_EQ(gp::match_preference({2, bt, "aa"}, pad_bt), 0) << "same GUID, another serial";
  EXPECT_EQ(gp::match_preference({2, usb, "AB:CD-EF"}, pad_bt), 1) << "same unit through another driver";
  EXPECT_EQ(gp::match_preference({2, usb, ""}, pad_bt), 0) << "no serial: another unit of the model";
  EXPECT_EQ(gp::match_preference({2, other, "abcdef"}, pad_bt), 0) << "another model";
  EXPECT_EQ(gp::match_preference({2, "", ""}, pad_bt), 0);
  EXPECT_EQ(gp::normalize_serial("AB:CD-EF"), "abcdef");
}

TEST_F(Pads, ControllerFileNameOfAHostileName) {
  attach("xbox360", "../x");
  read();
  pad::save_controller_bindings();
  // The slash becomes an underscore, so the file stays inside the config directory. The dots may
  // stay, because ".._x" is an ordinary file name.
  EXPECT_TRUE(std::filesystem::exists(dir_->file(".._x_045E_028E.controller")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_->path()).parent_path() / "x_045E_028E.controller"));
  EXPECT_TRUE(std::filesystem::exists(dir_->file("keyboard_bindings.dat")));
  // A name that is nothing but two dots has them replaced as well.
  EXPECT_EQ(pad::controller_file_name("..", 1, 2), "__0001_0002.controller");
  // The explicit length of 7 keeps the embedded NUL and what follows it; without it the string
  // would end after "a".
  EXPECT_EQ(pad::controller_file_name(std::string("a\0b\nc\\d", 7), 0xAB, 0xCDEF), "a_b_c_d_00AB_CDEF.controller");
  // The name part is cut to 200 characters before the ids are added, so the ids and the extension
  // survive.
  EXPECT_EQ(pad::controller_file_name(std::string(300, 'n'), 0, 0), std::string(200, 'n') + "_0000_0000.controller");
}
