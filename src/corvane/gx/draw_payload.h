#pragma once
// The GX draw record that the command processor records with a Draw command of the current
// pass, and may extend in place when it merges the next draw into it.

#include <cstdint>

namespace corvane::gx {

struct DrawPayload {
  uint64_t pipeline;
  uint64_t bind_group;
  uint32_t vertex_offset;
  uint32_t vertex_length;
  uint32_t index_offset;
  uint32_t index_length;  // 0 for a draw without indices
  uint32_t uniform_offset;
  uint32_t uniform_length;
  // 0 vertex offset; 1 position-matrix index; 2 fog-range table offset in f32 units; 3 zero;
  // 4-15 storage offsets of arrays 9-20 for attributes fetched by index.
  uint32_t immediates[16];
  uint32_t vertex_count;
  uint32_t index_count;
  uint32_t instance_count;
  int32_t dst_alpha;  // -1 off
};
static_assert(sizeof(DrawPayload) == 120);

}  // namespace corvane::gx
