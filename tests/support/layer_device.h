#pragma once
// The layer started on its Vulkan device (lavapipe) behind a 640x480 window on the test's X
// display, with its log lines captured; frames submitted without a surface. For the device
// tests of the frame and texture code.
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/core/log.h"

namespace testsupport::layer {

inline std::mutex g_log_mutex;
inline std::vector<std::string> g_log;  // "level: message"

inline void capture(corvane::LogLevel level, const char*, const char* message, uint32_t length) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(std::string(corvane::log_level_name(level)) + ": " +
                  std::string(message, length));
}

inline size_t count_lines(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return std::count_if(g_log.begin(), g_log.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

inline std::string last_line() {
  std::lock_guard lock(g_log_mutex);
  return g_log.empty() ? std::string() : g_log.back();
}

// Submits the frame's encoder and runs its callbacks, without a surface.
inline void submit(WGPUCommandEncoder& encoder, std::vector<std::function<void()>> callbacks) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(corvane::gpu::g_queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  for (auto& c : callbacks) c();
}

// Starts the layer with configuration and cache in a new folder /tmp/`tag`_XXXXXX; false
// when the folder cannot be made.
inline bool start(const char* app_name, const std::string& tag) {
  static std::vector<std::string> dirs;  // the configuration keeps the pointers
  std::string& dir = dirs.emplace_back("/tmp/" + tag + "_XXXXXX");
  if (mkdtemp(dir.data()) == nullptr) return false;
  corvane::InitConfig c;
  c.app_name = app_name;
  c.config_path = c.cache_path = dir.c_str();
  c.backend = corvane::Backend::Vulkan;
  c.allow_cpu_adapter = true;
  c.window_width = 640;
  c.window_height = 480;
  c.log_callback = capture;
  c.log_level = corvane::LogLevel::Debug;
  corvane::initialize(c);
  return true;
}

}  // namespace testsupport::layer
