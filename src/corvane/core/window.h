#pragma once
// The layer's one SDL window: SDL start-up with the layer's hints, creation, sizes (with the
// render scale and the aspect lock), the per-frame event pump into layer events, the paused
// state, and the setters the application reaches through the GX forwards.

#include <atomic>
#include <cstdint>
#include <vector>

#include <SDL.h>

#include "corvane/core/config.h"

namespace corvane::window {

struct WindowSize {
  uint32_t width;   // logical window size
  uint32_t height;
  uint32_t fb_width;  // the layer's framebuffer (render scale and aspect lock applied)
  uint32_t fb_height;
  uint32_t native_fb_width;  // window size in pixels
  uint32_t native_fb_height;
  float scale;  // display scale
  bool operator==(const WindowSize&) const = default;
};

enum class EventType : uint32_t {
  None = 0,
  Exit = 1,
  Sdl = 2,
  Moved = 3,
  Resized = 4,
  ControllerAdded = 5,
  ControllerRemoved = 6,
  Paused = 7,
  Unpaused = 8,
  DisplayScaleChanged = 9,
};

struct Event {
  EventType type;
  union Payload {
    SDL_Event sdl;
    struct {
      int32_t x;
      int32_t y;
    } moved;
    WindowSize size;
    uint32_t id;
  } payload;
};

// User event offsets from the base that start-up registered.
inline constexpr uint32_t kDeferredResize = 0;
inline constexpr uint32_t kSurfaceRefresh = 1;
extern uint32_t g_user_event_base;

bool initialize();
bool add_event_watch();
bool create_window(Backend backend);
void set_window_icon();
bool create_renderer();
void show_window();
void destroy_window();
void shutdown();
const Event* poll_events();
WindowSize get_window_size();
SDL_Window* get_sdl_window();
SDL_Renderer* get_sdl_renderer();
bool is_presentable();
bool is_paused();
void set_presentable(bool presentable);
void set_title(const char* title);
void set_fullscreen(bool fullscreen);
bool is_fullscreen();
void set_window_size(int32_t width, int32_t height);
void set_window_position(int32_t x, int32_t y);
void center_window();
void set_aspect_lock(bool lock);
void set_render_scale(float scale);
void request_resize();
bool push_user_event(uint32_t offset);
bool set_background_joystick_events(bool enabled);

// Internal steps, open for tests.
void translate_event(const SDL_Event& event);
void on_display_scale_changed();
void update_paused_state();
const std::vector<Event>& events();

// The size arithmetic of get_window_size: the framebuffer from the pixel size, the render
// scale, the EFB size and the aspect lock.
struct FramebufferSize {
  uint32_t width;
  uint32_t height;
};
FramebufferSize framebuffer_size(uint32_t native_width, uint32_t native_height, float render_scale,
                                 uint32_t efb_width, uint32_t efb_height, bool aspect_lock);
// The window size that create_window asks for.
FramebufferSize creation_size(int32_t width, int32_t height);

}  // namespace corvane::window
