#pragma once
// The layer started once for the device benchmarks: Vulkan (the CPU adapter allowed), a
// 640x480 window, warnings only, its folders in a new temporary folder.

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "corvane/core/layer.h"

namespace benchsupport {

// False without a display. `fresh_resources` puts the resources folder there too, so no
// bundled pipeline cache is found.
inline bool start_layer(const char* app_name, bool fresh_resources = false) {
  static bool started = false;
  if (started) return true;
  if (std::getenv("DISPLAY") == nullptr) return false;
  static std::string folder = [] {
    char dir[] = "/tmp/gridfall_bench_XXXXXX";
    return std::string(mkdtemp(dir) != nullptr ? dir : "/tmp");
  }();
  corvane::InitConfig c;
  c.app_name = app_name;
  c.config_path = c.cache_path = folder.c_str();
  if (fresh_resources) c.resources_path = folder.c_str();
  c.backend = corvane::Backend::Vulkan;
  c.allow_cpu_adapter = true;
  c.window_width = 640;
  c.window_height = 480;
  c.log_level = corvane::LogLevel::Warning;
  corvane::initialize(c);
  started = true;
  return true;
}

}  // namespace benchsupport
