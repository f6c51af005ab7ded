#pragma once
// Host memory the texture cache may read through the host pointers of the command stream:
// the bridge registers guest main memory and its frame-arena blocks, tools their buffers.
// A read is allowed only when it lies wholly inside one registered range. Header-only, so
// that registering needs no link to the layer.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane::gx {

namespace detail {
struct ReadableRange {
  uint64_t begin;
  uint64_t end;  // one past the last byte
};
inline std::mutex g_readable_mutex;
inline std::vector<ReadableRange> g_readable;  // sorted by begin
}  // namespace detail

inline void register_readable_range(const void* data, uint64_t size) {
  const uint64_t begin = reinterpret_cast<uintptr_t>(data);
  if (size == 0 || begin + size < begin) return;
  std::lock_guard lock(detail::g_readable_mutex);
  auto& v = detail::g_readable;
  auto at = std::lower_bound(v.begin(), v.end(), begin,
                             [](const detail::ReadableRange& r, uint64_t b) { return r.begin < b; });
  if (at != v.end() && at->begin == begin) {
    at->end = std::max(at->end, begin + size);
    return;
  }
  v.insert(at, {begin, begin + size});
}

inline void unregister_readable_range(const void* data) {
  const uint64_t begin = reinterpret_cast<uintptr_t>(data);
  std::lock_guard lock(detail::g_readable_mutex);
  auto& v = detail::g_readable;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const detail::ReadableRange& r) { return r.begin == begin; }),
          v.end());
}

// Whether [address, address + size) lies inside one registered range; a sum that wraps
// past 2^64 never does.
inline bool is_readable(uint64_t address, uint64_t size) {
  if (address + size < address) return false;
  std::lock_guard lock(detail::g_readable_mutex);
  const auto& v = detail::g_readable;
  auto after = std::upper_bound(
      v.begin(), v.end(), address,
      [](uint64_t a, const detail::ReadableRange& r) { return a < r.begin; });
  if (after == v.begin()) return false;
  const detail::ReadableRange& r = *(after - 1);
  return address + size <= r.end;
}

}  // namespace corvane::gx
