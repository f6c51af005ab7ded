#pragma once
// Replacement keys: what a pack file names in its file name and what a texture yields at run
// time from its texel data and palette.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane::texture {

inline constexpr uint64_t kAnyTexture = 0xFFFFFFFFFFFFFFFFull;  // "$" for the texture hash
inline constexpr uint64_t kAnyTlut = 0xFFFFFFFFFFFFFFFEull;     // "$" for the palette hash

struct ReplacementKey {
  uint64_t texHash = 0;
  uint64_t tlutHash = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  bool hasTlut = false;

  friend bool operator==(const ReplacementKey&, const ReplacementKey&) = default;
};

size_t hash_value(const ReplacementKey& key) noexcept;

struct ReplacementKeyHash {
  size_t operator()(const ReplacementKey& key) const noexcept { return hash_value(key); }
};

}  // namespace corvane::texture
