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
// with `vertex_format` and returns their gx_config_hash.
uint64_t update_pipeline_key(PipelineKey& key, uint32_t primitive, uint32_t vertex_format);

}  // namespace corvane::gx
