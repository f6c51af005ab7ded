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

namespace detail {
// The two ways of hashing a changed stripe; gx_config_hash takes the AVX2 one when the CPU has
// it. `avx2` is null without AVX2.
using ConfigHashFn = uint64_t (*)(const PipelineConfig& config, uint64_t changed);
struct ConfigHashVariants {
  ConfigHashFn portable;
  ConfigHashFn avx2;
};
ConfigHashVariants config_hash_variants();
}  // namespace detail

}  // namespace corvane::gx
