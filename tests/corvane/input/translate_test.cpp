// SDL events to router events on the layer's window (a real one on the private X display),
// and the cursor modes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/window.h"
#include "corvane/input/input.h"

namespace in = corvane::input;
namespace window = corvane::window;

namespace {

// Filled by record() and shared by the whole suite. SetUp() and one() clear it, so a count read
// after a translation covers that translation alone.
std::vector<in::Event> g_events;
// The layer's cursor callback returns whatever is here when it is called, so a test switches mode
// by writing this and then calling update_cursor().
int g_cursor_mode = 0;

int record(const in::Event& e, void*) {
  // Source state events are left out so that one() can insist on exactly one event per
  // translation.
  if (!std::holds_alternative<in::SourceStateEvent>(e.payload)) g_events.push_back(e);
  return 0;
}
int cursor(void*) { return g_cursor_mode; }

// Zeroing the whole union means a field the test leaves alone, such as `which` or a timestamp,
// reads as 0 instead of stack garbage.
SDL_Event sdl(uint32_t type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  return e;
}

class Translate : public ::testing::Test {
 protected:
  // Runs once for the suite: the configuration is filled in before the window is created, and the
  // one layer registered here receives the events of all the tests. FingersAreScaledToTheWindow
  // depends on the 1280 x 720 size.
  static void SetUpTestSuite() {
    corvane::InitConfig& c = corvane::mutable_config();
    c.app_name = "Input translation";
    c.window_width = 1280;
    c.window_height = 720;
    ASSERT_TRUE(window::initialize()) << SDL_GetError();
    ASSERT_TRUE(window::create_window(corvane::Backend::Vulkan)) << SDL_GetError();
    in::Layer layer;
    layer.name = "test";
    layer.on_event = record;
    layer.cursor = cursor;
    ASSERT_NE(in::Router::add_layer(layer), 0u);
  }
  void SetUp() override { g_events.clear(); }

  // The one event that translating `e` routed.
  in::Event one(const SDL_Event& e) {
    // EXPECT is used because ASSERT needs a function returning void. When nothing was routed a
    // default Event comes back, so back() is not called on an empty vector.
    g_events.clear();
    in::detail::translate_sdl_event(e);
    EXPECT_EQ(g_events.size(), 1u);
    return g_events.empty() ? in::Event{} : g_events.back();
  }
};

}  // namespace

TEST_F(Translate, KeyboardTextAndMouse) {
  SDL_Event key = sdl(SDL_KEYDOWN);
  key.key.keysym.scancode = SDL_SCANCODE_A;
  key.key.keysym.sym = SDLK_a;
  key.key.keysym.mod = KMOD_LSHIFT;
  key.key.timestamp = 5;
  EXPECT_FALSE(std::get<in::KeyEvent>(one(key).payload).repeat);
  key.key.repeat = 1;  // reaches the layer that got the press
  in::Event e = one(key);
  EXPECT_EQ(e.source.id, in::Router::keyboard_source());
  // SDL stamps events in milliseconds and the router uses nanoseconds: 5 * 1,000,000 = 5,000,000.
  EXPECT_EQ(e.timestamp, 5000000u);
  const auto& k = std::get<in::KeyEvent>(e.payload);
  EXPECT_EQ(k.scancode, SDL_SCANCODE_A);
  EXPECT_EQ(k.keycode, SDLK_a);
  EXPECT_EQ(k.modifiers, KMOD_LSHIFT);
  EXPECT_TRUE(k.down);
  EXPECT_TRUE(k.repeat);
  key.type = SDL_KEYUP;
  key.key.repeat = 0;
  EXPECT_FALSE(std::get<in::KeyEvent>(one(key).payload).down);

  SDL_Event text = sdl(SDL_TEXTINPUT);
  // The last two bytes are one UTF-8 character, so this checks that multi-byte text arrives
  // unchanged.
  std::strcpy(text.text.text, "h\xC3\xA9");
  EXPECT_EQ(std::get<in::TextEvent>(one(text).payload).text, "h\xC3\xA9");
  SDL_Event edit = sdl(SDL_TEXTEDITING);
  std::strcpy(edit.edit.text, "ka");
  edit.edit.start = 1;
  edit.edit.length = 2;
  const auto ed = std::get<in::EditingEvent>(one(edit).payload);
  EXPECT_EQ(ed.text, "ka");
  EXPECT_EQ(ed.start, 1);
  EXPECT_EQ(ed.length, 2);

  SDL_Event motion = sdl(SDL_MOUSEMOTION);
  motion.motion.x = 10;
  motion.motion.y = 20;
  motion.motion.xrel = -3;
  motion.motion.yrel = 4;
  const auto m = std::get<in::PointerEvent>(one(motion).payload);
  // Phase is 0 for motion, 1 for press and 2 for release; fingers use the same 1 and 2 further
  // down.
  EXPECT_EQ(m.phase, 0);
  EXPECT_EQ(m.x, 10.0f);
  EXPECT_EQ(m.dx, -3.0f);
  EXPECT_EQ(m.dy, 4.0f);

  SDL_Event button = sdl(SDL_MOUSEBUTTONDOWN);
  button.button.button = SDL_BUTTON_RIGHT;
  const auto b = std::get<in::PointerEvent>(one(button).payload);
  EXPECT_EQ(b.phase, 1);
  EXPECT_EQ(b.button, SDL_BUTTON_RIGHT);
  SDL_Event up = sdl(SDL_MOUSEBUTTONUP);
  up.button.button = SDL_BUTTON_RIGHT;
  EXPECT_EQ(std::get<in::PointerEvent>(one(up).payload).phase, 2);

  // Mouse events synthesised from touch are dropped.
  motion.motion.which = SDL_TOUCH_MOUSEID;
  // one() would fail here because it expects an event, so the translation is called directly on a
  // list known to be empty.
  g_events.clear();
  in::detail::translate_sdl_event(motion);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(Translate, WheelSignFollowsTheDirection) {
  SDL_Event wheel = sdl(SDL_MOUSEWHEEL);
  wheel.wheel.preciseX = 0.5f;
  wheel.wheel.preciseY = 1.0f;  // away from the user
  wheel.wheel.mouseX = 30;
  wheel.wheel.mouseY = 40;
  auto w = std::get<in::WheelEvent>(one(wheel).payload);
  // Only the vertical sign turns over in the normal direction: 1.0 becomes -1.0 while 0.5 stays
  // 0.5. The flipped direction negates both inputs first, which gives 1.0 and -0.5.
  EXPECT_EQ(w.dy, -1.0f);
  EXPECT_EQ(w.dx, 0.5f);
  EXPECT_EQ(w.x, 30.0f);
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  w = std::get<in::WheelEvent>(one(wheel).payload);
  EXPECT_EQ(w.dy, 1.0f);
  EXPECT_EQ(w.dx, -0.5f);
}

TEST_F(Translate, GamepadAxesAreNormalised) {
  const uint32_t id = 77;  // SDL2 instance 76
  const in::SourceHandle pad = in::Router::add_gamepad_source(id, "pad", {});
  struct Case {
    uint8_t axis;
    int16_t raw;
    float value;
  };
  // -32768 / 32767 is slightly below -1, so the first case also proves the clamp. Axes 4 and 5 are
  // SDL's triggers, which run from 0 to 1, hence the negative raw value on axis 5 yields 0.
  for (const Case& c : {Case{0, -32768, -1.0f}, Case{0, 32767, 1.0f}, Case{1, 0, 0.0f}, Case{3, 16384, 16384 / 32767.0f},
                        Case{4, 0, 0.0f}, Case{5, -32768, 0.0f}, Case{5, 32767, 1.0f}}) {
    // Packs axis and raw value into one number for the failure message: axis 3 with 16384 prints
    // 316384, and axis 5 with -32768 prints 467232.
    SCOPED_TRACE(int(c.axis) * 100000 + c.raw);
    SDL_Event a = sdl(SDL_CONTROLLERAXISMOTION);
    a.caxis.which = 76;
    a.caxis.axis = c.axis;
    a.caxis.value = c.raw;
    const in::Event e = one(a);
    EXPECT_EQ(e.source.id, pad.id);
    EXPECT_FLOAT_EQ(std::get<in::PadAxisEvent>(e.payload).value, c.value);
    // Back to rest so the next deflection is a new one.
    a.caxis.value = 0;
    in::detail::translate_sdl_event(a);
  }
  SDL_Event b = sdl(SDL_CONTROLLERBUTTONDOWN);
  b.cbutton.which = 76;
  b.cbutton.button = 3;
  EXPECT_EQ(std::get<in::PadButtonEvent>(one(b).payload).button, 3);
  // An instance without a source is dropped; a gamepad SDL has no name for is "Controller".
  b.cbutton.which = 200;
  g_events.clear();
  in::detail::translate_sdl_event(b);
  EXPECT_TRUE(g_events.empty());
  const in::SourceHandle unnamed = in::detail::on_gamepad_added(500);
  EXPECT_EQ(in::Router::source_name(unnamed.id), "Controller");
  // Sources live in the router, not in the fixture, so both are removed here to keep them out of
  // later tests.
  in::Router::remove_gamepad_source(id);
  in::Router::remove_gamepad_source(500);
}

TEST_F(Translate, FingersAreScaledToTheWindow) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window::get_sdl_window(), &w, &h);
  // The expected coordinates below are products with this size, so a window of another size stops
  // the test here.
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  SDL_Event down = sdl(SDL_FINGERDOWN);
  down.tfinger.fingerId = 9;
  down.tfinger.x = 0.5f;
  down.tfinger.y = 0.25f;
  down.tfinger.pressure = 0.7f;
  const in::Event e = one(down);
  EXPECT_EQ(e.source.id, in::Router::touch_source());
  const auto p = std::get<in::PointerEvent>(e.payload);
  EXPECT_EQ(p.pointer_id, 9u);
  EXPECT_EQ(p.phase, 1);
  // SDL gives finger positions as fractions of the window: 0.5 * 1280 = 640 and 0.25 * 720 = 180.
  // Movement scales the same way, 0.1 * 1280 = 128, compared with tolerance since 0.1 has no exact
  // float.
  EXPECT_EQ(p.x, 640.0f);
  EXPECT_EQ(p.y, 180.0f);
  EXPECT_FLOAT_EQ(p.pressure, 0.7f);
  SDL_Event motion = sdl(SDL_FINGERMOTION);
  motion.tfinger.fingerId = 9;
  motion.tfinger.dx = 0.1f;
  EXPECT_FLOAT_EQ(std::get<in::PointerEvent>(one(motion).payload).dx, 128.0f);
  SDL_Event up = sdl(SDL_FINGERUP);
  up.tfinger.fingerId = 9;
  EXPECT_EQ(std::get<in::PointerEvent>(one(up).payload).phase, 2);
}

TEST_F(Translate, CursorModes) {
  const bool shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
  EXPECT_TRUE(shown);
  // Mode 2: shown within 2 s of the last mouse event, at the event itself.
  g_cursor_mode = 2;
  in::detail::update_cursor();
  SDL_Event motion = sdl(SDL_MOUSEMOTION);
  motion.motion.timestamp = 100000;  // ms
  in::detail::translate_sdl_event(motion);
  EXPECT_TRUE(in::detail::cursor_visible());
  const uint64_t last = 100000ull * 1000000ull;
  // The visible span excludes its end: one nanosecond short of 2 s still shows the cursor, and
  // exactly 2 s hides it.
  in::detail::apply_cursor(last + 1999999999ull);
  EXPECT_TRUE(in::detail::cursor_visible());
  in::detail::apply_cursor(last + 2000000000ull);
  EXPECT_FALSE(in::detail::cursor_visible());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  motion.motion.timestamp = 102001;
  in::detail::translate_sdl_event(motion);  // shows again without waiting for the frame
  EXPECT_TRUE(in::detail::cursor_visible());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

  // A motion from touch is no mouse activity.
  in::detail::apply_cursor(102001ull * 1000000ull + 2000000000ull);
  EXPECT_FALSE(in::detail::cursor_visible());
  motion.motion.which = SDL_TOUCH_MOUSEID;
  motion.motion.timestamp = 105000;
  in::detail::translate_sdl_event(motion);
  EXPECT_FALSE(in::detail::cursor_visible());

  // Mode 4: hidden, relative; mode 1: shown.
  g_cursor_mode = 4;
  in::detail::update_cursor();
  EXPECT_EQ(in::detail::cursor_mode(), 4);
  EXPECT_FALSE(in::detail::cursor_visible());
  EXPECT_TRUE(in::detail::relative_mouse());
  // Leaving mode 4 has to undo both of its effects, so visibility and relative motion are each
  // checked again.
  g_cursor_mode = 1;
  in::detail::update_cursor();
  EXPECT_TRUE(in::detail::cursor_visible());
  EXPECT_FALSE(in::detail::relative_mouse());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}
