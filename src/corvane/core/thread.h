#pragma once
// Set-up of the calling thread: name, priority and optional pinning to the processors that
// share the highest-level cache with the processor the first pinned thread ran on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct ThreadOptions {
  std::string name;       // UTF-8; empty leaves the name alone (the system keeps 15 bytes)
  uint32_t priority = 1;  // 0 low, 1 normal, 2 high; anything else normal
  uint32_t affinity = 0;  // 0 leave alone, 1 pin to the current cache group
};

struct CacheProcessor {
  uint16_t group = 0;
  uint32_t number = 0;
};

struct CacheGroup {
  std::vector<CacheProcessor> processors;
  uint8_t level = 0;
};

void configure_current_thread(const ThreadOptions& options);
void set_current_thread_name(const std::string& name);
uint32_t clamp_thread_priority(uint32_t priority);
void pin_current_thread_to_cache_group();
std::optional<CacheGroup> find_cache_group_processors();

namespace detail {
// Test seam: where cache descriptions are read ("/sys/devices/system/cpu" by default) and
// a fresh start of the once-per-process pinning.
void set_cpu_sysfs_root(const std::string& root);
void reset_cache_group_for_testing();
}  // namespace detail

}  // namespace corvane
