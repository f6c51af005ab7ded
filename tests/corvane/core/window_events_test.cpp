// The window's event translation on SDL's dummy video driver: the order of the layer events
// for one SDL event, own and foreign windows, the paused state, gamepads that fail to open,
// drop texts, deferred resizes, and the window size with render scale and aspect lock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <SDL.h>

#include "corvane/core/config.h"
#include "corvane/core/window.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"

namespace window = corvane::window;
using window::EventType;

namespace {

std::vector<corvane::input::Event> g_routed;

int record_routed(const corvane::input::Event& e, void*) {
  if (!std::holds_alternative<corvane::input::SourceStateEvent>(e.payload)) g_routed.push_back(e);
  return 0;
}

class WindowEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corvane::InitConfig& c = corvane::mutable_config();
    c.app_name = "Window events";
    c.window_width = 1280;
    c.window_height = 720;
    c.pause_on_focus_lost = true;
    ASSERT_TRUE(window::initialize()) << SDL_GetError();
    window::g_user_event_base = SDL_RegisterEvents(2);
    ASSERT_NE(window::g_user_event_base, static_cast<uint32_t>(-1));
    ASSERT_TRUE(window::create_window(corvane::Backend::Vulkan));
    other_ = SDL_CreateWindow("other", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(other_, nullptr);
    corvane::input::Layer layer;
    layer.name = "test";
    layer.on_event = record_routed;
    ASSERT_NE(corvane::input::Router::add_layer(layer), 0u);
    corvane::input::update();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  static uint32_t id_of(SDL_Window* w) { return SDL_GetWindowID(w); }

  // The layer events that translating `e` appends.
  std::vector<window::Event> translate(const SDL_Event& e) {
    const size_t before = window::events().size();
    window::translate_event(e);
    return {window::events().begin() + static_cast<std::ptrdiff_t>(before),
            window::events().end()};
  }

  static std::vector<EventType> types(const std::vector<window::Event>& events) {
    std::vector<EventType> out;
    for (const window::Event& e : events) out.push_back(e.type);
    return out;
  }

  static SDL_Event window_event(SDL_Window* w, uint8_t kind, int32_t a = 0, int32_t b = 0) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id_of(w);
    e.window.event = kind;
    e.window.data1 = a;
    e.window.data2 = b;
    return e;
  }

  static int pending_resizes() {
    SDL_PumpEvents();
    SDL_Event e[16];
    const Uint32 t = window::g_user_event_base + window::kDeferredResize;
    return SDL_PeepEvents(e, 16, SDL_GETEVENT, t, t);
  }

  static inline SDL_Window* other_ = nullptr;
};

// One test: the paused state carries from step to step.
TEST_F(WindowEvents, TranslationOrderAndPausedState) {
  SDL_Window* own = window::get_sdl_window();
  // Hidden: paused. Type-specific event, then the paused change, then the SDL event itself.
  auto ev = translate(window_event(own, SDL_WINDOWEVENT_MOVED, 10, 20));
  ASSERT_EQ(types(ev), (std::vector{EventType::Moved, EventType::Paused, EventType::Sdl}));
  EXPECT_EQ(ev[0].payload.moved.x, 10);
  EXPECT_EQ(ev[0].payload.moved.y, 20);
  EXPECT_EQ(ev[2].payload.sdl.window.event, SDL_WINDOWEVENT_MOVED);
  // Unchanged state: no second paused event.
  EXPECT_EQ(types(translate(window_event(own, SDL_WINDOWEVENT_MOVED, 11, 21))),
            (std::vector{EventType::Moved, EventType::Sdl}));

  // Shown but never focused: not paused, even with pause-on-focus-lost set.
  window::show_window();
  SDL_Event resize;
  std::memset(&resize, 0, sizeof resize);
  resize.type = window::g_user_event_base + window::kDeferredResize;
  ev = translate(resize);
  ASSERT_EQ(types(ev), (std::vector{EventType::Resized, EventType::Unpaused, EventType::Sdl}));
  EXPECT_EQ(ev[0].payload.size, window::get_window_size());
  EXPECT_FALSE(window::is_paused());

  // A foreign window's close request is passed on only; the layer's own one exits.
  EXPECT_EQ(types(translate(window_event(other_, SDL_WINDOWEVENT_CLOSE))),
            (std::vector{EventType::Sdl}));
  EXPECT_EQ(types(translate(window_event(own, SDL_WINDOWEVENT_CLOSE))),
            (std::vector{EventType::Exit, EventType::Sdl}));
  SDL_Event quit;
  std::memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  EXPECT_EQ(types(translate(quit)), (std::vector{EventType::Exit, EventType::Sdl}));

  // The display scale event resizes and reports the size.
  ev = translate(window_event(own, SDL_WINDOWEVENT_DISPLAY_CHANGED));
  ASSERT_EQ(types(ev), (std::vector{EventType::DisplayScaleChanged, EventType::Sdl}));
  EXPECT_EQ(ev[0].payload.size, window::get_window_size());
}

TEST_F(WindowEvents, InputOfTheOwnWindowGoesThroughTheRouter) {
  SDL_Event key;
  std::memset(&key, 0, sizeof key);
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_A;
  key.key.windowID = id_of(other_);
  g_routed.clear();
  EXPECT_EQ(types(translate(key)), (std::vector{EventType::Sdl}));
  EXPECT_TRUE(g_routed.empty());
  key.key.windowID = id_of(window::get_sdl_window());
  EXPECT_EQ(types(translate(key)), (std::vector{EventType::Sdl}));
  ASSERT_EQ(g_routed.size(), 1u);
  EXPECT_EQ(g_routed[0].source.kind, corvane::input::SourceKind::Keyboard);

  SDL_Event wheel;
  std::memset(&wheel, 0, sizeof wheel);
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = id_of(window::get_sdl_window());
  wheel.wheel.preciseX = 0.5f;
  wheel.wheel.preciseY = -2.0f;
  translate(wheel);
  EXPECT_EQ(corvane::gamepad::mouse_wheel().x, 0.5f);
  EXPECT_EQ(corvane::gamepad::mouse_wheel().y, -2.0f);
}

TEST_F(WindowEvents, GamepadThatFailsToOpenStillYieldsTheAddedEvent) {
  SDL_Event added;
  std::memset(&added, 0, sizeof added);
  added.type = SDL_CONTROLLERDEVICEADDED;
  added.cdevice.which = 57;  // no such device
  const auto ev = translate(added);
  ASSERT_EQ(types(ev), (std::vector{EventType::ControllerAdded, EventType::Sdl}));
  EXPECT_EQ(ev[0].payload.id, corvane::gamepad::kOpenFailed);
  EXPECT_EQ(corvane::gamepad::open_count(), 0u);

  SDL_Event removed;
  std::memset(&removed, 0, sizeof removed);
  removed.type = SDL_CONTROLLERDEVICEREMOVED;
  removed.cdevice.which = 0;  // SDL2's first instance id is SDL3's id 1
  const auto gone = translate(removed);
  ASSERT_EQ(types(gone), (std::vector{EventType::ControllerRemoved, EventType::Sdl}));
  EXPECT_EQ(gone[0].payload.id, 1u);
}

TEST_F(WindowEvents, DropTextIsCopiedAndFreed) {
  SDL_Event drop;
  std::memset(&drop, 0, sizeof drop);
  drop.type = SDL_DROPFILE;
  drop.drop.windowID = id_of(window::get_sdl_window());
  drop.drop.file = SDL_strdup("/discs/game.iso");
  const auto ev = translate(drop);  // frees the SDL copy
  ASSERT_EQ(types(ev), (std::vector{EventType::Sdl}));
  ASSERT_NE(ev[0].payload.sdl.drop.file, nullptr);
  EXPECT_STREQ(ev[0].payload.sdl.drop.file, "/discs/game.iso");
}

TEST_F(WindowEvents, SameAspectLockOrRenderScaleTwicePushesOneResize) {
  pending_resizes();
  window::set_render_scale(2.0f);
  window::set_render_scale(2.0f);
  EXPECT_EQ(pending_resizes(), 1);
  window::set_aspect_lock(true);
  window::set_aspect_lock(true);
  EXPECT_EQ(pending_resizes(), 1);
  window::set_render_scale(-3.0f);  // becomes 0
  window::set_render_scale(0.0f);
  EXPECT_EQ(pending_resizes(), 1);
  window::set_render_scale(std::numeric_limits<float>::quiet_NaN());
  window::set_render_scale(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(pending_resizes(), 2);  // a NaN always differs
  window::set_render_scale(0.0f);
  window::set_aspect_lock(false);
  pending_resizes();
}

// The window's sizes with the dummy driver's 1280x720 window and the default 640x480 EFB.
TEST_F(WindowEvents, WindowSizeFollowsRenderScaleAndAspectLock) {
  window::WindowSize s = window::get_window_size();
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.native_fb_width, 1280u);
  EXPECT_EQ(s.native_fb_height, 720u);
  EXPECT_EQ(s.fb_width, 1280u);
  EXPECT_EQ(s.fb_height, 720u);
  EXPECT_EQ(s.scale, 1.0f);
  window::set_aspect_lock(true);
  s = window::get_window_size();
  EXPECT_EQ(s.fb_width, 960u);
  EXPECT_EQ(s.fb_height, 720u);
  window::set_render_scale(1.0f);
  s = window::get_window_size();
  EXPECT_EQ(s.fb_width, 640u);
  EXPECT_EQ(s.fb_height, 480u);
  window::set_aspect_lock(false);
  s = window::get_window_size();
  EXPECT_EQ(s.fb_width, 853u);
  EXPECT_EQ(s.fb_height, 480u);
  window::set_render_scale(0.0f);
  pending_resizes();
}

// While paused the poll waits for one event, then drains the queue; the list ends with type 0
// and this frame's wheel starts at zero.
TEST_F(WindowEvents, PausedPollWaitsThenDrains) {
  SDL_HideWindow(window::get_sdl_window());
  window::update_paused_state();
  ASSERT_TRUE(window::is_paused());
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  corvane::gamepad::set_mouse_wheel(3.0f, 4.0f);
  const Uint32 type = window::g_user_event_base + 1 + 0x100;  // an event of no one's
  for (int i = 0; i < 3; ++i) {
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    e.user.code = i;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  const window::Event* list = window::poll_events();
  std::vector<int> codes;
  size_t n = 0;
  for (; list[n].type != EventType::None; ++n)
    if (list[n].type == EventType::Sdl && list[n].payload.sdl.type == type)
      codes.push_back(list[n].payload.sdl.user.code);
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list[n].type, EventType::None);
  EXPECT_EQ(corvane::gamepad::mouse_wheel().x, 0.0f);
  EXPECT_EQ(corvane::gamepad::mouse_wheel().y, 0.0f);
}

}  // namespace
