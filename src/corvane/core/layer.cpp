/*
 * Brings the window, GPU, graphics, FIFO, ImGui and gamepad modules up and down in a fixed order
 * and brackets the work of a frame. A caller runs initialize first, then update for events and
 * begin_frame; end_frame belongs only after a begin_frame that returned true. end_frame closes the
 * frame in the other modules and hands gfx a callback carrying the present rectangle and the ImGui
 * snapshot. The record behind mutable_config is shared state: initialize fills it, and several
 * setters change it later.
 */
#include "corvane/core/layer.h"

#include <cstring>

#include "corvane/core/clock.h"
#include "corvane/core/gpu.h"
#include "corvane/core/imgui.h"
#include "corvane/core/log.h"
#include "corvane/core/present.h"
#include "corvane/core/system_report.h"
#include "corvane/core/thread.h"
#include "corvane/gfx/frame.h"
#include "corvane/gx/fifo.h"
#include "corvane/input/gamepad.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"
#include "platform/sdl3.h"

namespace corvane {

namespace {

constexpr LogModule Log{"corvane"};

// No Direct3D here: Vulkan, then Null.
constexpr Backend kDefaultBackends[] = {Backend::Vulkan, Backend::Null};

// Holds the backend that came up, which can differ from the configured one; it stays Null until
// initialize is about to return.
Backend g_backend = Backend::Null;
bool g_first_update = false;

char* duplicate(const char* s) { return s == nullptr ? nullptr : strdup(s); }

// The window is created for a given backend, so it comes first; if the GPU then fails, the window
// is destroyed so that the next candidate starts without it.
bool try_backend(Backend backend) {
  if (!window::create_window(backend)) return false;
  if (gpu::initialize(backend, config().allow_cpu_adapter)) return true;
  window::destroy_window();
  return false;
}

}  // namespace

namespace detail {

// app_name is settled before the paths because GetPrefPath derives the default directories from
// it. Strings supplied by the caller are duplicated, so the record doesn't depend on the caller's
// memory afterwards. Zero means unset for the two numbers: msaa 0 becomes 1 and max_anisotropy 0
// becomes 16.
void apply_defaults(InitConfig& c) {
  c.app_name = c.app_name ? duplicate(c.app_name) : duplicate("Corvane");
  c.config_path = c.config_path ? duplicate(c.config_path) : sdl::GetPrefPath(nullptr, c.app_name);
  c.cache_path = c.cache_path ? duplicate(c.cache_path) : sdl::GetPrefPath(nullptr, c.app_name);
  c.resources_path = c.resources_path ? duplicate(c.resources_path) : sdl::GetBasePath();
  if (c.msaa == 0) c.msaa = 1;
  if (c.max_anisotropy == 0) c.max_anisotropy = 16;
}

}  // namespace detail

InitInfo initialize(const InitConfig& in) {
  InitConfig& c = mutable_config();
  // The callback and minimum level are taken from this copy before the first message, so start-up
  // reports already obey them.
  c = in;
  ::corvane::detail::g_log_callback = c.log_callback;
  ::corvane::detail::g_log_min_level = static_cast<int32_t>(c.log_level);
  Log.info("Corvane initializing");
  system_info::log_system_info();
  detail::apply_defaults(c);

  if (!window::initialize()) Log.fatal("Error initializing window");
  const uint32_t base = sdl::RegisterEvents(2);
  if (base == 0) Log.fatal("Failed to allocate user events: {}", SDL_GetError());
  window::g_user_event_base = base;
  if (!window::add_event_watch()) Log.fatal("Error initializing SDL event watch");

  bool chosen = false;
  Backend backend = c.backend;
  // An explicit backend gets the first try. If it fails, the loop still walks the default list, so
  // a failed Vulkan request can end on Null; Auto goes straight to the list.
  if (backend != Backend::Auto) chosen = try_backend(backend);
  for (size_t i = 0; !chosen && i < std::size(kDefaultBackends); ++i) {
    backend = kDefaultBackends[i];
    chosen = try_backend(backend);
  }
  if (!chosen) Log.fatal("Error creating window: {}", SDL_GetError());

  if (gpu::g_backend_type == WGPUBackendType_Null && !window::create_renderer())
    Log.fatal("Failed to initialize SDL renderer: {}", SDL_GetError());
  window::show_window();
  configure_current_thread({"Main thread", 1, 1});
  gfx::initialize();
  gx::fifo::init();
  imgui::initialize();
  const window::WindowSize size = window::get_window_size();
  Log.info("Using framebuffer size {}x{} scale {}", size.fb_width, size.fb_height, size.scale);
  // The pointer refers to a local, so the callback may use it only during the call.
  if (c.window_created != nullptr) c.window_created(&size);
  imgui::initialize_backend();
  g_first_update = true;
  g_backend = backend;
  return {backend, c.config_path, c.cache_path, window::get_sdl_window(), size};
}

const window::Event* update() {
  if (g_first_update) {
    g_first_update = false;
    gamepad::initialize();
  }
  gx::apply_pending_scale_mode();
  return window::poll_events();
}

bool begin_frame() {
  if (!window::is_presentable()) {
    gpu::release_surface();
    return false;
  }
  // A pause skips the frame but keeps the surface, unlike the case above.
  if (window::is_paused()) return false;
  // The pointer is tested again because a successful refresh alone isn't taken as proof that a
  // surface exists.
  if (gpu::g_surface == nullptr && (!gpu::refresh_surface(true) || gpu::g_surface == nullptr))
    return false;
  imgui::new_frame(window::get_window_size());
  if (!gfx::begin_frame()) return false;
  gx::fifo::begin_frame();
  return true;
}

void end_frame() {
  // Queued FIFO work is drained before the FIFO and texture cache close their frame.
  gx::fifo::drain();
  gx::fifo::end_frame();
  gx::texture_cache_end_frame();
  gfx::finish();
  std::shared_ptr<imgui::DrawData> draw_data = imgui::render();
  const gpu::TextureWithSampler& efb = gpu::efb_color_target();
  const gpu::Viewport rect =
      gpu::fit_aspect(gpu::g_graphics_config.surface.width, gpu::g_graphics_config.surface.height,
                      efb.size.width, efb.size.height);
  // Rectangle and snapshot travel with the callback, so the render worker doesn't read them from
  // state that the next frame changes.
  gfx::end_frame(make_present_callback(rect, std::move(draw_data)));
}

void shutdown() {
  gx::fifo::shutdown();
  // The worker must be idle before the objects its present callbacks use are torn down below.
  gfx::render_worker::sync();
  imgui::shutdown();
  gfx::shutdown();
  gpu::shutdown();
  gamepad::shutdown();
  window::shutdown();
}

SDL_Window* get_sdl_window() { return window::get_sdl_window(); }

window::WindowSize get_window_size() {
  if (window::get_sdl_window() == nullptr) return {};
  return window::get_window_size();
}

Backend get_backend() { return g_backend; }

const Backend* get_available_backends(uint32_t* count) {
  if (count != nullptr) *count = static_cast<uint32_t>(std::size(kDefaultBackends));
  return kDefaultBackends;
}

// Updates both the record and the threshold that reports are actually tested against.
void set_log_level(LogLevel level) {
  mutable_config().log_level = level;
  ::corvane::detail::g_log_min_level = static_cast<int32_t>(level);
}

void set_pause_on_focus_lost(bool pause) { mutable_config().pause_on_focus_lost = pause; }

bool set_background_input(bool enabled) {
  mutable_config().background_input = enabled;
  return window::set_background_joystick_events(enabled);
}

void set_present_sampler_mode(uint32_t mode) { gpu::set_present_sampler_mode(mode); }
void set_time_scale(float scale) { clock::set_scale(scale); }
float get_time_scale() { return clock::get_scale(); }

}  // namespace corvane
