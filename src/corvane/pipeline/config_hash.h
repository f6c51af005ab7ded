#pragma once
// XXH3-64 of a pipeline key that skips the parts a fresh record holds: the key is cut into
// 64-byte stripes (bit k of a stripe set: bytes 64k..64k+63) and the fresh record's share of
// the hash for every stripe is kept in a table built once, so only changed stripes are read.
// The result is the library's XXH3_64bits_withSeed of the bytes, whatever the stripes hold.

#include <cstdint>

#include "corvane/pipeline/config.h"

namespace corvane::gx {

// The pipeline cache's seed for GX keys (gfx::ShaderType::GX).
inline constexpr uint64_t kGxConfigSeed = 1;

// Every stripe of the record: the hash of any bytes.
inline constexpr uint64_t kAllStripes = ~uint64_t{0};

// XXH3-64 of the record's bytes seeded with kGxConfigSeed. Stripes whose bit is clear in
// `changed` must hold a fresh record's bytes (populate_pipeline_config says which may not).
uint64_t gx_config_hash(const PipelineConfig& config, uint64_t changed = kAllStripes);

// The hash shares of a record's stripes kept from one call to the next, so that only the
// stripes written since are read again. A fresh state holds a fresh record's shares.
struct ConfigHashState {
  alignas(32) uint64_t stripe[43][8];  // the block stripes (the last 64 bytes apart)
  alignas(32) uint64_t block[3][8];    // per block, its stripes' shares summed
  alignas(32) uint64_t last[8];
};
const ConfigHashState& fresh_config_hash_state();

// gx_config_hash of `config`, whose stripes outside `changed` hold the bytes they held at the
// previous call on `state` (a fresh record's for a fresh state). `state` takes the new shares.
uint64_t update_config_hash(ConfigHashState& state, const PipelineConfig& config,
                            uint64_t changed);

namespace detail {
// The two ways of hashing a changed stripe; gx_config_hash takes the AVX2 one when the CPU has
// it. `avx2` is null without AVX2.
using ConfigHashFn = uint64_t (*)(const PipelineConfig& config, uint64_t changed);
using ConfigHashUpdateFn = uint64_t (*)(ConfigHashState& state, const PipelineConfig& config,
                                         uint64_t changed);
struct ConfigHashVariants {
  ConfigHashFn portable;
  ConfigHashFn avx2;
  ConfigHashUpdateFn update_portable;
  ConfigHashUpdateFn update_avx2;
};
ConfigHashVariants config_hash_variants();
}  // namespace detail

}  // namespace corvane::gx
