/*
 * Computes a texture's byte size by rounding each level up to whole tiles and, for mipmapped
 * textures, summing a chain of levels that halve down to 1 x 1.
 */
#include "corvane/gx/tex_buffer_size.h"

#include <algorithm>
#include <array>

namespace corvane::gx {
namespace {

struct TileShift {
  uint8_t w, h;
};

// Tile shifts of the console texture, Z and copy formats 0-60; unlisted formats use 1 x 1.
constexpr std::array<TileShift, 61> kTileShifts = [] {
  std::array<TileShift, 61> t{};
  for (int f : {0, 8, 14, 32, 48}) t[f] = {3, 3};
  for (int f : {1, 2, 9, 17, 34, 39, 40, 41, 42, 57, 58}) t[f] = {3, 2};
  for (int f : {3, 4, 5, 6, 10, 19, 22, 35, 43, 44, 60}) t[f] = {2, 2};
  return t;
}();

// Both sides round up to whole tiles: a 10 x 5 level in 4 x 4 tiles of 32 bytes takes 3 * 32 * 2 =
// 192 bytes.
uint32_t level_size(uint32_t w, uint32_t h, TileShift s, uint32_t tile_bytes) {
  const uint32_t tw = 1u << s.w, th = 1u << s.h;
  return (w + tw - 1) / tw * tile_bytes * ((h + th - 1) / th);
}

}  // namespace

uint32_t get_tex_buffer_size(uint16_t width, uint16_t height, uint32_t format, bool mipmapped,
                             uint8_t levels) {
  const TileShift shift = format < kTileShifts.size() ? kTileShifts[format] : TileShift{0, 0};
  const uint32_t tile_bytes = (format == 6 || format == 22) ? 64 : 32;
  uint32_t w = width, h = height;
  if (!mipmapped) return level_size(w, h, shift, tile_bytes);
  uint32_t total = 0;
  for (uint32_t level = 0; level < levels; ++level) {
    total += level_size(w, h, shift, tile_bytes);
    if (w == 1 && h == 1) break;
    // The floor of 1 keeps a non-square chain going: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
    w = std::max<uint32_t>(w / 2, 1);
    h = std::max<uint32_t>(h / 2, 1);
  }
  return total;
}

}  // namespace corvane::gx
