#include "corvane/texture/pack_key.h"

#include <xxhash.h>

namespace corvane::texture {

size_t hash_value(const ReplacementKey& key) noexcept {
  struct Packed {
    uint64_t tex, tlut;
    uint32_t width, height, format, has_tlut;
  } packed{key.texHash, key.tlutHash, key.width, key.height, key.format, key.hasTlut ? 1u : 0u};
  return static_cast<size_t>(XXH3_64bits(&packed, sizeof packed));
}

}  // namespace corvane::texture
