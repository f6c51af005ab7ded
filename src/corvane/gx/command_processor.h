#pragma once
// Decoding of one published range of the layer FIFO into decoded state and draws.

#include <cstdint>
#include <vector>

#include "corvane/gfx/services.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/config_key.h"
#include "corvane/pipeline/services.h"

namespace corvane::gx {

// Low 32 bits: bytes consumed; bit 32: stopped right after a BP load of the draw-done register.
uint64_t command_processor(const uint8_t* data, uint32_t length);

void process_extension(CommandReader& reader);
void process_draw(uint8_t primitive, uint8_t format, uint16_t count, CommandReader& reader);
uint32_t vertex_size(uint32_t format);

// Growable u16 index buffer in host order; keeps its memory.
struct IndexBuilder {
  std::vector<uint16_t> indices;
  void clear() { indices.clear(); }
  uint32_t bytes() const { return static_cast<uint32_t>(indices.size() * 2); }
};
uint32_t convert_to_triangles(IndexBuilder& builder, uint8_t primitive, uint16_t base,
                              uint16_t count);

struct FogRangeKey {
  uint16_t k[10];
  float center_offset;
  float target_width;
  uint32_t columns;
};
bool operator==(const FogRangeKey& a, const FogRangeKey& b);
gfx::Range fog_range_table(const FogRangeKey& key);
std::vector<float> build_fog_range_table(const FogRangeKey& key);

struct DrawCache {
  uint64_t layout_hash;
  PipelineKey key;
  ShaderInfo shader;
  uint64_t pipeline;
  uint64_t bind_group;
  uint64_t generation_seen;
  uint32_t format;
  uint8_t kind;  // 0 triangles, 1 lines, 2 line strip, 3 points
  bool valid;
  gfx::Range uniform;
  gfx::Range fog_table;
  FogRangeKey fog_key;
  bool fog_key_valid;
  uint32_t last_draw_format;  // 8 none
};
extern DrawCache g_draw_cache;

// The per-frame fields (ranges into the frame's arenas); called by the FIFO's end of frame.
void reset_draw_cache_frame();
// Back to the state at start-up (tests).
void reset_draw_cache();
// The fog-range tables' keys, oldest first (tests).
std::vector<FogRangeKey> fog_range_cache_keys();

}  // namespace corvane::gx
