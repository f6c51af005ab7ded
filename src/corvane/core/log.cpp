/*
 * Turns a formatted report into one line for the installed callback or, without one, for standard
 * error.
 */
#include "corvane/core/log.h"

#include <cstdio>

namespace corvane {

namespace detail {
LogCallback g_log_callback = nullptr;
int32_t g_log_min_level = 0;

// Being noexcept, it ends the process if formatting throws, for example when memory runs out.
void vreport(const char* module, LogLevel level, fmt::string_view format,
             fmt::format_args args) noexcept {
  // Stack buffer; spills to the heap only for long messages.
  fmt::memory_buffer buf;
  fmt::vformat_to(std::back_inserter(buf), format, args);
  log_message(level, module, buf.data(), static_cast<uint32_t>(buf.size()));
}
}  // namespace detail

const char* log_level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Fatal: return "fatal";
  }
  return "unknown";
}

// The minimum level is tested in LogModule::report, not here, so a direct call is always
// delivered.
void log_message(LogLevel level, const char* module, const char* message,
                 uint32_t length) noexcept {
  if (module == nullptr) module = "";
  // The pointer is read once, so the test and the call use the same callback.
  if (LogCallback cb = detail::g_log_callback) {
    cb(level, module, message, length);
    return;
  }
  // One write per line so lines of different threads never interleave.
  fmt::memory_buffer line;
  // A null message prints as empty text, whatever length was passed.
  fmt::format_to(std::back_inserter(line), "[{}] [{}] {}\n", level, module,
                 fmt::string_view(message ? message : "", message ? length : 0));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace corvane
