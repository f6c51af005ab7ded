// Pack file names through the name parser; every accepted name's key gives a dump name that
// parses back to it, and its text form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/core/log.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/pack_key.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tex = corvane::texture;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::optional<tex::ReplacementKey> key = tex::parse_file_name(name);
  if (!key) return 0;
  (void)tex::format_key(*key);
  if (tex::parse_file_name(tex::dump_file_name(*key)) != *key) __builtin_trap();
  return 0;
}
