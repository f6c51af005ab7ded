/*
 * Applies a name, a priority and optional CPU pinning to the calling thread. The first thread that
 * asks for pinning looks up, in sysfs, the highest-level cache of the CPU it runs on, and later
 * threads reuse that group instead of searching again. Pinning is best effort: when the search or
 * the affinity call fails, the thread carries on with its old affinity and nothing is reported.
 */
#include "corvane/core/thread.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <pthread.h>
#include <sched.h>

#include <SDL.h>

namespace corvane {

namespace {

// Held by pin_current_thread_to_cache_group during its search, so find_cache_group_processors must
// not lock it again.
std::mutex g_pin_mutex;
bool g_pin_computed = false;
std::optional<CacheGroup> g_pin_group;
std::string g_sysfs_root = "/sys/devices/system/cpu";

bool read_line(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return true;
}

// "0-3,8,10-11" into a CPU set; false on malformed text.
bool parse_cpu_list(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::stringstream ss(text);
  std::string part;
  bool any = false;
  while (std::getline(ss, part, ',')) {
    if (part.empty()) continue;
    size_t dash = part.find('-');
    try {
      unsigned long lo = std::stoul(part.substr(0, dash));
      unsigned long hi = dash == std::string::npos ? lo : std::stoul(part.substr(dash + 1));
      // "0-3,8" sets CPUs 0, 1, 2, 3 and 8; a reversed range such as "3-1" or a CPU that the set
      // cannot hold rejects the whole list.
      if (hi < lo || hi >= CPU_SETSIZE) return false;
      for (unsigned long c = lo; c <= hi; ++c) CPU_SET(c, &set);
      any = true;
    } catch (...) {
      return false;
    }
  }
  // Empty text names no CPU and counts as malformed.
  return any;
}

bool apply_group(const CacheGroup& group) {
  if (group.processors.empty()) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  uint16_t target = group.processors.front().group;
  for (const CacheProcessor& p : group.processors)
    if (p.group == target && p.number < CPU_SETSIZE) CPU_SET(p.number, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

}  // namespace

namespace detail {
void set_cpu_sysfs_root(const std::string& root) {
  std::lock_guard lock(g_pin_mutex);
  g_sysfs_root = root.empty() ? std::string("/sys/devices/system/cpu") : root;
}
void reset_cache_group_for_testing() {
  std::lock_guard lock(g_pin_mutex);
  g_pin_computed = false;
  g_pin_group.reset();
}
}  // namespace detail

// 3 and above become 1, so SDL's time-critical level is never requested.
uint32_t clamp_thread_priority(uint32_t priority) { return priority < 3 ? priority : 1; }

void set_current_thread_name(const std::string& name) {
  if (name.empty()) return;
  // The system keeps 15 bytes of a thread's name.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

void configure_current_thread(const ThreadOptions& options) {
  if (!options.name.empty()) set_current_thread_name(options.name);
  SDL_SetThreadPriority(static_cast<SDL_ThreadPriority>(clamp_thread_priority(options.priority)));
  if (options.affinity == 1) pin_current_thread_to_cache_group();
}

std::optional<CacheGroup> find_cache_group_processors() {
  int cpu = sched_getcpu();
  if (cpu < 0) return std::nullopt;
  std::string root;
  {
    // The root is only changed by tests before pinning starts.
    root = g_sysfs_root;
  }
  cpu_set_t thread_set;
  bool have_affinity =
      pthread_getaffinity_np(pthread_self(), sizeof(thread_set), &thread_set) == 0;

  std::optional<CacheGroup> best;
  int best_level = -1;
  std::string cache_dir = root + "/cpu" + std::to_string(cpu) + "/cache";
  for (int index = 0; index < 16; ++index) {
    std::string dir = cache_dir + "/index" + std::to_string(index);
    std::string type, level_text, shared;
    // Cache indexes run without gaps, so the first missing one ends the scan.
    if (!read_line(dir + "/type", type)) break;
    if (type != "Unified" && type != "Data") continue;
    if (!read_line(dir + "/level", level_text) || !read_line(dir + "/shared_cpu_list", shared))
      continue;
    int level = 0;
    try {
      level = std::stoi(level_text);
    } catch (...) {
      continue;
    }
    // The level must rise strictly, so the first of two equal levels wins; 255 is the most the
    // uint8_t field holds.
    if (level <= best_level || level > 255) continue;
    cpu_set_t mask;
    if (!parse_cpu_list(shared, mask) || !CPU_ISSET(cpu, &mask)) continue;
    // Stays within the CPUs the thread may already use, so pinning cannot widen its affinity; if
    // none remain, a lower-level group found before is kept.
    if (have_affinity) CPU_AND(&mask, &mask, &thread_set);
    CacheGroup group;
    group.level = static_cast<uint8_t>(level);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &mask)) group.processors.push_back({0, static_cast<uint32_t>(c)});
    if (group.processors.empty()) continue;
    best = std::move(group);
    best_level = level;
  }
  return best;
}

void pin_current_thread_to_cache_group() {
  std::lock_guard lock(g_pin_mutex);
  if (!g_pin_computed) {
    // Set before the search, so a failure is final: g_pin_group stays empty and later calls do
    // nothing.
    g_pin_computed = true;
    std::optional<CacheGroup> group = find_cache_group_processors();
    if (group && apply_group(*group)) g_pin_group = std::move(group);
    return;
  }
  if (g_pin_group) apply_group(*g_pin_group);
}

}  // namespace corvane
