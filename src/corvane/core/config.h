#pragma once
// The configuration record the application fills for the layer's start-up, and the layer's
// own copy of it that every module reads.

#include <cstdint>

#include "corvane/core/log.h"

namespace corvane {

enum class Backend : uint32_t {
  Auto = 0,
  D3D11 = 1,
  D3D12 = 2,
  Metal = 3,
  Vulkan = 4,
  OpenGL = 5,
  OpenGLES = 6,
  WebGPU = 7,
  Null = 8,
};

namespace window {
struct WindowSize;
}

struct InitConfig {
  const char* app_name = nullptr;        // null: "Corvane"
  const char* config_path = nullptr;     // null: the SDL pref path of the app name
  const char* cache_path = nullptr;      // null: the SDL pref path of the app name
  const char* resources_path = nullptr;  // null: the SDL base path
  Backend backend = Backend::Auto;
  uint32_t msaa = 0;             // 0: 1
  uint16_t max_anisotropy = 0;   // 0: 16
  bool vsync = false;
  bool fullscreen = false;
  bool background_input = false;
  bool pause_on_focus_lost = false;
  bool dump_textures = false;
  bool allow_cpu_adapter = false;
  int32_t window_x = 0;  // negative: the system places the window
  int32_t window_y = 0;
  int32_t window_width = 0;  // 0 in either: 1280 x 960
  int32_t window_height = 0;
  const uint8_t* icon_pixels = nullptr;  // RGBA8, owned by the caller
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
  LogCallback log_callback = nullptr;
  LogLevel log_level = LogLevel::Debug;
  void (*window_created)(const window::WindowSize* size) = nullptr;
};

// The layer's copy (strings duplicated or defaulted at start-up).
const InitConfig& config();
InitConfig& mutable_config();

}  // namespace corvane
