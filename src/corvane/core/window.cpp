/*
 * Owns the SDL window and turns SDL's event queue into the layer's own event list. The code
 * expects initialize first, then create_window and, where wanted, create_renderer, with
 * show_window making the hidden window visible. Each poll_events call empties the list, passes the
 * waiting SDL events through translate_event and returns the list closed by a None entry. Size
 * changes meet in on_display_scale_changed, which resizes the GPU side; set_aspect_lock and
 * set_render_scale only queue a user event, so their resize happens while events are polled. The
 * state is shared without a lock, apart from the atomic presentable flag.
 */
#include "corvane/core/window.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "corvane/core/clock.h"
#include "corvane/core/gpu.h"
#include "corvane/core/imgui.h"
#include "corvane/core/log.h"
#include "corvane/gx/efb.h"
#include "corvane/input/input.h"
#include "platform/sdl3.h"

namespace corvane::window {

// While this is 0, translate_event takes no user event for one of the layer's own.
uint32_t g_user_event_base = 0;

namespace {

constexpr LogModule Log{"corvane::window"};

struct State {
  // Backs the text pointers in drop events. A deque does not move its elements when it grows at
  // the end, so pointers handed out earlier in the same poll stay valid.
  std::deque<std::string> drop_strings;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // 0 makes the framebuffer follow the window's pixel size.
  float render_scale = 0.0f;
  bool aspect_lock = false;
  // Until the window has had focus once, lack of focus does not count as paused.
  bool focused_once = false;
  // The size last passed to gpu::resize; its scale of 0 marks that there has been none yet.
  WindowSize last_size{};
  bool paused = false;
  std::vector<Event> events;
};
State g_state;
std::atomic<bool> g_presentable{true};

int SDLCALL event_watch(void*, SDL_Event*) { return 1; }

bool hint(const char* name, const char* value) {
  if (sdl::SetHint(name, value)) return true;
  Log.error("Failed to set {}: {}", name, SDL_GetError());
  return false;
}

// The memset clears the whole union, so payload bytes that an event type does not use read as
// zero.
void append(EventType type) {
  Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = type;
  g_state.events.push_back(e);
}

void append_size(EventType type, const WindowSize& size) {
  Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = type;
  e.payload.size = size;
  g_state.events.push_back(e);
}

void append_id(EventType type, uint32_t id) {
  Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = type;
  e.payload.id = id;
  g_state.events.push_back(e);
}

// Rounding can give 0, as for 0.4, and a framebuffer side must be at least 1.
uint32_t clamp_positive(long v) { return v < 1 ? 1u : static_cast<uint32_t>(v); }

}  // namespace

// Picks a size with the window's shape at a multiple of the EFB size, then trims it to the EFB's
// shape if locked. A 1920x1080 window with a 640x448 EFB at scale 2 gives height 896 and width 896
// * 1.778 = 1593; the lock then cuts the width to 896 * 1.4286 = 1280.
FramebufferSize framebuffer_size(uint32_t native_width, uint32_t native_height, float render_scale,
                                 uint32_t efb_width, uint32_t efb_height, bool aspect_lock) {
  uint32_t w = native_width;
  uint32_t h = native_height;
  const uint32_t vw = efb_width;
  const uint32_t vh = efb_height;
  // A scale of 0 or NaN fails this test and keeps the native size.
  if (render_scale > 0.0f) {
    const float a = native_height == 0 ? 0.0f
                                       : static_cast<float>(native_width) /
                                             static_cast<float>(native_height);
    // Without a usable window ratio, for example at native height 0, the unscaled EFB size is
    // used, with empty sides raised to 1.
    if (vw < 1 || vh < 1 || !(a > 0.0f)) {
      w = vw < 1 ? 1 : vw;
      h = vh < 1 ? 1 : vh;
    } else {
      const long W = std::lroundf(static_cast<float>(vw) * render_scale);
      const long H = std::lroundf(static_cast<float>(vh) * render_scale);
      // The window's shorter side, relative to the EFB, gets the scaled EFB size and the other
      // side grows. An 800x800 window with a 640x448 EFB at scale 1 is narrower than the EFB, so
      // width is 640 and height becomes 640 too.
      if (a >= static_cast<float>(vw) / static_cast<float>(vh)) {
        h = clamp_positive(H);
        w = clamp_positive(std::lroundf(static_cast<float>(h) * a));
      } else {
        w = clamp_positive(W);
        h = clamp_positive(std::lroundf(static_cast<float>(w) / a));
      }
    }
  }
  // The lock only shrinks: a frame that is too wide loses width, otherwise height is cut. 800x800
  // against 640x448 becomes 800x560.
  if (aspect_lock && vw != 0 && vh != 0) {
    const float x = static_cast<float>(vw) / static_cast<float>(vh);
    if (w < 1 || h < 1 || !(x > 0.0f)) {
      w = w < 1 ? 1 : w;
      h = h < 1 ? 1 : h;
    } else if (x < static_cast<float>(w) / static_cast<float>(h)) {
      w = clamp_positive(std::lroundf(static_cast<float>(h) * x));
    } else {
      h = clamp_positive(std::lroundf(static_cast<float>(w) / x));
    }
  }
  return {w, h};
}

// One zero side discards the other as well: 1920x0 gives 1280x960. Otherwise each side is raised
// to its minimum on its own, so 320x900 gives 640x900, and negative values end at the minimum too.
FramebufferSize creation_size(int32_t width, int32_t height) {
  if (width != 0 && height != 0)
    return {static_cast<uint32_t>(width < 640 ? 640 : width),
            static_cast<uint32_t>(height < 480 ? 480 : height)};
  return {1280, 960};
}

bool initialize() {
  // A hint that fails is only logged; the subsystem and screensaver calls below stop start-up.
  hint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");
  if (!sdl::InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
    Log.error("Error initializing SDL: {}", SDL_GetError());
    return false;
  }
  // The flag may have been changed before start-up, so the clock is given its current value.
  clock::set_pause_reason(clock::kPauseNotPresentable, !g_presentable.load());
  const char* name = config().app_name ? config().app_name : "Corvane";
  hint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME, name);
  hint("SDL_JOYSTICK_GAMECUBE_RUMBLE_BRAKE", "1");
  // These two stop SDL from making mouse events out of touches and touches out of mouse events, so
  // one action is not delivered twice.
  hint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  hint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  if (!sdl::DisableScreenSaver()) {
    Log.error("Error disabling screensaver: {}", SDL_GetError());
    return false;
  }
  if (config().background_input) hint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  return true;
}

bool add_event_watch() {
  if (!sdl::AddEventWatch(event_watch, nullptr)) {
    Log.error("Error adding SDL event watch: {}", SDL_GetError());
    return false;
  }
  return true;
}

bool create_window(Backend backend) {
  const InitConfig& c = config();
  const sdl::PropertiesID props = sdl::CreateProperties();
  if (props == 0) {
    Log.error("Failed to create window: {}", SDL_GetError());
    return false;
  }
  // Each early exit after this point goes through here, so the property set is destroyed on
  // failure as well.
  auto fail = [&](const char* name) {
    Log.error("Failed to set {}: {}", name, SDL_GetError());
    sdl::DestroyProperties(props);
    return false;
  };
  if (!sdl::SetStringProperty(props, sdl::PROP_WINDOW_CREATE_TITLE_STRING,
                              c.app_name ? c.app_name : "Corvane"))
    return fail(sdl::PROP_WINDOW_CREATE_TITLE_STRING);
  int64_t x = c.window_x, y = c.window_y;
  // One negative coordinate gives up both: 100, -1 leaves the whole placement to the system.
  if (x < 0 || y < 0) x = y = sdl::WINDOWPOS_UNDEFINED;
  if (!sdl::SetNumberProperty(props, sdl::PROP_WINDOW_CREATE_X_NUMBER, x))
    return fail(sdl::PROP_WINDOW_CREATE_X_NUMBER);
  if (!sdl::SetNumberProperty(props, sdl::PROP_WINDOW_CREATE_Y_NUMBER, y))
    return fail(sdl::PROP_WINDOW_CREATE_Y_NUMBER);
  const FramebufferSize size = creation_size(c.window_width, c.window_height);
  if (!sdl::SetNumberProperty(props, sdl::PROP_WINDOW_CREATE_WIDTH_NUMBER, size.width))
    return fail(sdl::PROP_WINDOW_CREATE_WIDTH_NUMBER);
  if (!sdl::SetNumberProperty(props, sdl::PROP_WINDOW_CREATE_HEIGHT_NUMBER, size.height))
    return fail(sdl::PROP_WINDOW_CREATE_HEIGHT_NUMBER);
  // Created hidden, so nothing appears before show_window; is_paused reports true until then.
  uint64_t flags = sdl::WINDOW_HIDDEN | sdl::WINDOW_RESIZABLE | sdl::WINDOW_HIGH_PIXEL_DENSITY;
  if (c.fullscreen) flags |= sdl::WINDOW_FULLSCREEN;
  if (!sdl::SetNumberProperty(props, sdl::PROP_WINDOW_CREATE_FLAGS_NUMBER,
                              static_cast<int64_t>(flags)))
    return fail(sdl::PROP_WINDOW_CREATE_FLAGS_NUMBER);
  // Tells SDL that the graphics context is managed outside it, which holds for each backend but
  // Null.
  if (!sdl::SetBooleanProperty(props, sdl::PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN,
                               backend != Backend::Null))
    return fail(sdl::PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN);
  g_state.window = sdl::CreateWindowWithProperties(props);
  // The properties are needed only during creation and go before the result is checked, which
  // covers both outcomes.
  sdl::DestroyProperties(props);
  if (g_state.window == nullptr) {
    Log.error("Failed to create window: {}", SDL_GetError());
    return false;
  }
  // Matches the lower bounds in creation_size, so the user cannot drag the window below what
  // start-up would ask for.
  sdl::SetWindowMinimumSize(g_state.window, 640, 480);
  set_window_icon();
  return true;
}

void set_window_icon() {
  const InitConfig& c = config();
  if (c.icon_pixels == nullptr || g_state.window == nullptr) return;
  // Red sits in the lowest byte, so on a little-endian machine the icon bytes run R, G, B, A, four
  // to a pixel, with no gap between rows.
  const uint32_t format =
      sdl::GetPixelFormatForMasks(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
  SDL_Surface* icon = sdl::CreateSurfaceFrom(
      static_cast<int>(c.icon_width), static_cast<int>(c.icon_height), format,
      const_cast<uint8_t*>(c.icon_pixels), static_cast<int>(c.icon_width * 4));
  if (icon == nullptr) Log.fatal("Failed to create icon surface: {}", SDL_GetError());
  if (!sdl::SetWindowIcon(g_state.window, icon))
    Log.warn("Failed to set window icon: {}", SDL_GetError());
  // Frees only the surface; the pixels stay with the configuration, because SDL does not take over
  // memory wrapped this way.
  SDL_FreeSurface(icon);
}

bool create_renderer() {
  if (g_state.window == nullptr) return false;
  const sdl::PropertiesID props = sdl::CreateProperties();
  if (props == 0) {
    Log.error("Failed to create renderer: {}", SDL_GetError());
    return false;
  }
  if (!sdl::SetPointerProperty(props, sdl::PROP_RENDERER_CREATE_WINDOW_POINTER, g_state.window)) {
    Log.error("Failed to set {}: {}", sdl::PROP_RENDERER_CREATE_WINDOW_POINTER, SDL_GetError());
    sdl::DestroyProperties(props);
    return false;
  }
  if (!sdl::SetNumberProperty(props, sdl::PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, -1)) {
    Log.error("Failed to set {}: {}", sdl::PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER,
              SDL_GetError());
    sdl::DestroyProperties(props);
    return false;
  }
  g_state.renderer = sdl::CreateRendererWithProperties(props);
  sdl::DestroyProperties(props);
  if (g_state.renderer == nullptr) {
    Log.error("Failed to create renderer: {}", SDL_GetError());
    return false;
  }
  return true;
}

void show_window() {
  if (!sdl::ShowWindow(g_state.window)) Log.warn("Failed to show window: {}", SDL_GetError());
}

void destroy_window() {
  // The renderer draws to the window, so it goes first. Clearing both pointers makes a second call
  // do nothing and turns is_presentable false.
  if (g_state.renderer != nullptr) SDL_DestroyRenderer(g_state.renderer);
  g_state.renderer = nullptr;
  if (g_state.window != nullptr) SDL_DestroyWindow(g_state.window);
  g_state.window = nullptr;
}

// The watch and the window must go while SDL is still running, so SDL_Quit comes last.
void shutdown() {
  sdl::RemoveEventWatch(event_watch, nullptr);
  destroy_window();
  if (!sdl::EnableScreenSaver()) Log.warn("Error enabling screensaver: {}", SDL_GetError());
  SDL_Quit();
}

WindowSize get_window_size() {
  int w = 0, h = 0, pw = 0, ph = 0;
  if (!sdl::GetWindowSize(g_state.window, &w, &h))
    Log.fatal("Failed to get window size: {}", SDL_GetError());
  if (!sdl::GetWindowSizeInPixels(g_state.window, &pw, &ph))
    Log.fatal("Failed to get window size in pixels: {}", SDL_GetError());
  const gfx::Extent efb = gx::efb_size();
  // The framebuffer comes from the pixel size, not the logical size; the two differ on
  // high-density displays.
  const FramebufferSize fb =
      framebuffer_size(static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), g_state.render_scale,
                       efb.width, efb.height, g_state.aspect_lock);
  return {static_cast<uint32_t>(w),  static_cast<uint32_t>(h),  fb.width, fb.height,
          static_cast<uint32_t>(pw), static_cast<uint32_t>(ph),
          sdl::GetWindowDisplayScale(g_state.window)};
}

// Handles size changes of each kind, not just the scale: moving the window to another display,
// dragging its edge or a new render scale. An unchanged size returns early, so repeated events do
// not resize the GPU side again.
void on_display_scale_changed() {
  const WindowSize size = get_window_size();
  if (size == g_state.last_size) return;
  // The first measured size is no change, so it is not logged.
  if (size.scale != g_state.last_size.scale && g_state.last_size.scale > 0.0f)
    Log.info("Display scale changed to {}", size.scale);
  g_state.last_size = size;
  if (g_state.renderer != nullptr) {
    sdl::SetRenderLogicalPresentation(g_state.renderer, static_cast<int>(size.native_fb_width),
                                      static_cast<int>(size.native_fb_height),
                                      sdl::LogicalPresentation::Disabled);
    sdl::SetRenderScale(g_state.renderer, size.scale, size.scale);
  }
  gpu::resize(size.fb_width, size.fb_height, size.native_fb_width, size.native_fb_height, false);
}

bool is_paused() {
  // Also true without a window, so the flag queries below have one to ask.
  if (!is_presentable()) return true;
  const uint64_t flags = sdl::GetWindowFlags(g_state.window);
  if (flags & sdl::WINDOW_HIDDEN) return true;
  // The call that first sees focus, and those before it, report running, so a window that opens in
  // the background is not stopped before it was ever used.
  if (!g_state.focused_once) {
    g_state.focused_once = (flags & sdl::WINDOW_INPUT_FOCUS) != 0;
    return false;
  }
  if (!config().pause_on_focus_lost) return false;
  return (flags & sdl::WINDOW_MINIMIZED) || !(flags & sdl::WINDOW_INPUT_FOCUS);
}

// Acts on changes only, so Paused and Unpaused alternate in the event list instead of repeating.
void update_paused_state() {
  const bool paused = is_paused();
  if (paused == g_state.paused) return;
  g_state.paused = paused;
  clock::set_pause_reason(clock::kPauseWindowPaused, paused);
  append(paused ? EventType::Paused : EventType::Unpaused);
}

// Adds the layer's events for one SDL event, then any pause change, and last the SDL event itself,
// so a reader meets the translated form first.
void translate_event(const SDL_Event& in) {
  SDL_Event ev = in;
  SDL_Window* from = sdl::GetWindowFromEvent(ev);
  // Events tied to no window, such as those of gamepads, count as the layer's own.
  const bool own = from == nullptr || from == g_state.window;
  if (own && !input::detail::is_input_event(ev)) imgui::process_event(ev);
  const bool user = g_user_event_base != 0;
  // Must run before the switch, since the gamepad cases report the id it returns.
  const uint32_t pad_id = input::detail::pump_event(ev, own);
  switch (sdl::GetEventKind(ev)) {
    case sdl::EventKind::Quit: append(EventType::Exit); break;
    case sdl::EventKind::WindowCloseRequested:
      // SDL follows the closing of the last window with a Quit, so one poll may hold two Exit
      // events.
      if (own) append(EventType::Exit);
      break;
    case sdl::EventKind::WindowMoved:
      if (own) {
        Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = EventType::Moved;
        e.payload.moved.x = ev.window.data1;
        e.payload.moved.y = ev.window.data2;
        g_state.events.push_back(e);
      }
      break;
    case sdl::EventKind::WindowPixelSizeChanged:
      if (own) {
        // The GPU side is resized before the event is added, so it already fits when the
        // application reads the new size.
        on_display_scale_changed();
        append_size(EventType::Resized, get_window_size());
      }
      break;
    case sdl::EventKind::WindowDisplayScaleChanged:
      if (own) {
        on_display_scale_changed();
        append_size(EventType::DisplayScaleChanged, get_window_size());
      }
      break;
    case sdl::EventKind::GamepadAdded: append_id(EventType::ControllerAdded, pad_id); break;
    case sdl::EventKind::GamepadRemoved: append_id(EventType::ControllerRemoved, pad_id); break;
    case sdl::EventKind::User:
      if (user && ev.type == g_user_event_base + kDeferredResize) {
        on_display_scale_changed();
        append_size(EventType::Resized, get_window_size());
      } else if (user && ev.type == g_user_event_base + kSurfaceRefresh) {
        gpu::refresh_surface(false);
      }
      break;
    default: break;
  }
  // Runs after the switch, so a pause caused by this event follows its translated form.
  if (own) update_paused_state();
  if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) {
    if (ev.drop.file != nullptr) {
      g_state.drop_strings.emplace_back(ev.drop.file);
      // The copy in `in` is the caller's; SDL2 hands each drop text over to be freed once.
      SDL_free(ev.drop.file);
      // Redirects the copied event to the layer's string, which lasts until the next poll_events.
      ev.drop.file = g_state.drop_strings.back().data();
    }
  }
  Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = EventType::Sdl;
  e.payload.sdl = ev;
  g_state.events.push_back(e);
}

// The returned array ends at the first None entry. It belongs to the layer and is overwritten by
// the next call, so events must be read or copied before then.
const Event* poll_events() {
  g_state.events.clear();
  g_state.drop_strings.clear();
  input::detail::begin_poll();
  SDL_Event ev;
  // While paused, blocks until one event arrives instead of spinning; the loop below then drains
  // the rest.
  if (is_paused()) {
    if (sdl::WaitEvent(&ev))
      translate_event(ev);
    else
      Log.warn("SDL_WaitEvent failed: {}", SDL_GetError());
  }
  while (SDL_PollEvent(&ev) == 1) translate_event(ev);
  // Comes after the queue is empty, so input sees the events of this poll.
  input::update();
  input::detail::update_cursor();
  // The end mark also keeps the list from being empty, so the returned pointer can be read.
  append(EventType::None);
  return g_state.events.data();
}

const std::vector<Event>& events() { return g_state.events; }

SDL_Window* get_sdl_window() { return g_state.window; }
SDL_Renderer* get_sdl_renderer() { return g_state.renderer; }
bool is_presentable() { return g_state.window != nullptr && g_presentable.load(); }

void set_presentable(bool presentable) {
  g_presentable.store(presentable);
  clock::set_pause_reason(clock::kPauseNotPresentable, !presentable);
}

void set_title(const char* title) {
  if (!sdl::SetWindowTitle(g_state.window, title))
    Log.warn("Failed to set window title: {}", SDL_GetError());
}

void set_fullscreen(bool fullscreen) {
  if (!sdl::SetWindowFullscreen(g_state.window, fullscreen))
    Log.warn("Failed to set window fullscreen: {}", SDL_GetError());
}

bool is_fullscreen() {
  return g_state.window != nullptr &&
         (sdl::GetWindowFlags(g_state.window) & sdl::WINDOW_FULLSCREEN) != 0;
}

void set_window_size(int32_t width, int32_t height) {
  // Restored first so that the size applies to a normal window rather than a maximized one.
  if (!sdl::RestoreWindow(g_state.window))
    Log.warn("Failed to un-maximize window: {}", SDL_GetError());
  if (!sdl::SetWindowSize(g_state.window, width, height))
    Log.warn("Failed to set window size: {}", SDL_GetError());
}

void set_window_position(int32_t x, int32_t y) {
  if (!sdl::SetWindowPosition(g_state.window, x, y))
    Log.warn("Failed to set window position: {}", SDL_GetError());
}

void center_window() {
  if (!sdl::SetWindowPosition(g_state.window, sdl::WINDOWPOS_CENTERED, sdl::WINDOWPOS_CENTERED))
    Log.warn("Failed to center window: {}", SDL_GetError());
}

void set_aspect_lock(bool lock) {
  if (lock == g_state.aspect_lock) return;
  g_state.aspect_lock = lock;
  request_resize();
}

void set_render_scale(float scale) {
  // Negative scales become 0, which means native size.
  const float v = scale < 0.0f ? 0.0f : scale;  // a NaN stays NaN and always differs
  if (v == g_state.render_scale) return;
  g_state.render_scale = v;
  request_resize();
}

// Queues the resize so that it runs in translate_event, where the Resized event joins the list of
// that poll. Without a window nothing is queued; the changed settings are picked up the next time
// the size is read.
void request_resize() {
  if (g_state.window == nullptr) return;
  if (!push_user_event(kDeferredResize))
    Log.warn("Failed to push SDL event for future resize: {}", SDL_GetError());
}

bool push_user_event(uint32_t offset) {
  SDL_Event e;
  std::memset(&e, 0, sizeof(e));
  // translate_event recognizes this type only with the same non-zero base, so start-up must have
  // set it.
  e.type = g_user_event_base + offset;
  return sdl::PushEvent(&e);
}

// Sets the same hint as background_input in initialize, and so replaces that choice at run time.
bool set_background_joystick_events(bool enabled) {
  return hint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, enabled ? "1" : "0");
}

}  // namespace corvane::window
