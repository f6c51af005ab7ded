#pragma once
// The layer's front door: start-up from the configuration record, the per-frame entry points,
// shutdown, and the small public setters and getters.

#include <cstdint>

#include <SDL.h>

#include "corvane/core/config.h"
#include "corvane/core/window.h"

namespace corvane {

struct InitInfo {
  Backend backend;
  const char* config_path;
  const char* cache_path;
  SDL_Window* window;
  window::WindowSize window_size;
};

InitInfo initialize(const InitConfig& config);
void shutdown();
const window::Event* update();
bool begin_frame();
void end_frame();
SDL_Window* get_sdl_window();
window::WindowSize get_window_size();
Backend get_backend();
// The default backend order (Vulkan, then Null on this platform); its length goes to `count`.
const Backend* get_available_backends(uint32_t* count);
void set_log_level(LogLevel level);
void set_pause_on_focus_lost(bool pause);
bool set_background_input(bool enabled);
void set_present_sampler_mode(uint32_t mode);
void set_time_scale(float scale);
float get_time_scale();

namespace detail {
// Applies the configuration's defaults in place (strings duplicated or defaulted).
void apply_defaults(InitConfig& config);
}

}  // namespace corvane
