#pragma once
// The draw path's pipeline key, kept from one fill to the next: the record, the decoded fields
// its attributes were converted from, and its hash's stripe shares, so that a new fill
// converts, and the hash reads, only the parts whose decoded state changed.

#include <cstdint>

#include "corvane/gx/state.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/config_hash.h"

namespace corvane::gx {

// The decoded fields the attributes were converted from, compared as bytes (the other parts
// are compared with what the record holds), and the entries in use at the last fill.
struct KeyInputs {
  uint32_t vtx_desc[21];
  VertexAttrFormat vtx_fmt[21];  // of the fill's vertex format
  uint8_t array_stride[21];
  uint8_t array_little_endian[21];
  uint32_t present;  // attributes with a type, a bit each
  uint32_t indexed;  // those of type 2 or 3
  // Entries at and above these counts hold their defaults.
  uint32_t stages;
  uint32_t gens;
  uint32_t ind;
};

struct PipelineKey {
  PipelineConfig config;
  uint64_t hash = 0;
  bool valid = false;  // false: never filled
  KeyInputs inputs{};
  ConfigHashState hash_state;
};

// Brings `key.config` to the bytes populate_pipeline_config writes for a draw of `primitive`
// with `vertex_format` and returns their gx_config_hash. Only the key parts set in `parts`
// (kKeyStage0 …, state.h) are read again; the others must be as at the last call. The first
// call reads everything.
uint64_t update_pipeline_key(PipelineKey& key, uint32_t primitive, uint32_t vertex_format,
                             uint64_t parts = kKeyAll);

// The parts a draw must read again: those the decoded state's writers marked, or every part
// when the pipeline dirty bit was set with no part marked (a writer that names no part), and
// what the primitive kind and the vertex format feed when they differ from the last fill's.
inline uint64_t draw_key_parts(const DecodedState& s, bool kind_changed, bool format_changed) {
  uint64_t parts = s.key_parts;
  if ((s.dirty & kDirtyPipeline) && parts == 0) parts = kKeyAll;
  if (kind_changed) parts |= kKeyHead | kKeyTail;
  if (format_changed) parts |= kKeyAttrs;
  return parts;
}

}  // namespace corvane::gx
