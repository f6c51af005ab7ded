#pragma once
// Module logging of the layer: a static record per source file names the module; a report
// carries a level and a {fmt} message; one sink hands the line to the installed callback or
// prints "[level] [module] message" to standard error. A fatal report aborts.

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace corvane {

enum class LogLevel : uint32_t {
  Debug = 0,
  Info = 1,
  Warning = 2,
  Error = 3,
  Fatal = 4,
};

// The message is not null-terminated; only `length` bytes are valid.
using LogCallback = void (*)(LogLevel level, const char* module, const char* message,
                             uint32_t length);

// "debug", "info", "warning", "error", "fatal"; any other value "unknown".
const char* log_level_name(LogLevel level) noexcept;

namespace detail {
// Process-wide sink state; written on the main thread at start-up (and by tests).
// A null callback means standard error. Reports below the minimum level are dropped.
extern LogCallback g_log_callback;
extern int32_t g_log_min_level;

inline bool log_passes(LogLevel level) noexcept {
  return static_cast<int64_t>(static_cast<uint32_t>(level)) >=
         static_cast<int64_t>(g_log_min_level);
}
void vreport(const char* module, LogLevel level, fmt::string_view format,
             fmt::format_args args) noexcept;
}  // namespace detail

// The sink. A null module name prints as the empty string.
void log_message(LogLevel level, const char* module, const char* message,
                 uint32_t length) noexcept;

struct LogModule {
  const char* name;

  template <typename... Args>
  void report(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const noexcept {
    if (!detail::log_passes(level)) return;
    detail::vreport(name, level, format, fmt::make_format_args(args...));
  }

  template <typename... Args>
  [[noreturn]] void fatal(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(LogLevel::Fatal, format, std::forward<Args>(args)...);
    std::abort();
  }

  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(LogLevel::Debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(LogLevel::Info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(LogLevel::Warning, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const noexcept {
    report(LogLevel::Error, format, std::forward<Args>(args)...);
  }
};

}  // namespace corvane

template <>
struct fmt::formatter<corvane::LogLevel> : fmt::formatter<fmt::string_view> {
  template <typename FormatContext>
  auto format(corvane::LogLevel level, FormatContext& ctx) const -> decltype(ctx.out()) {
    return fmt::formatter<fmt::string_view>::format(corvane::log_level_name(level), ctx);
  }
};
