/*
 * Redirects the global log callback into one shared vector while a LogCapture lives, so captures
 * must not overlap: a new one clears the lines, and destroying one removes the callback.
 */
#pragma once
// Captures the layer's log lines during a test.

#include <string>
#include <vector>

#include "corvane/core/log.h"

namespace texture_test {

struct Line {
  corvane::LogLevel level;
  std::string module;
  std::string text;
};

inline std::vector<Line>& captured() {
  static std::vector<Line> lines;
  return lines;
}

class LogCapture {
 public:
  LogCapture() {
    captured().clear();
    corvane::detail::g_log_callback = [](corvane::LogLevel level, const char* module,
                                         const char* message, uint32_t length) {
      // A null module becomes an empty string, and the text is taken by length, without relying on
      // a terminator.
      captured().push_back({level, module ? module : "", std::string(message, length)});
    };
  }
  ~LogCapture() { corvane::detail::g_log_callback = nullptr; }
  const std::vector<Line>& lines() const { return captured(); }
  size_t count(corvane::LogLevel level) const {
    size_t n = 0;
    for (const Line& l : captured()) n += l.level == level;
    return n;
  }
};

}  // namespace texture_test
