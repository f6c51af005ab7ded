#pragma once
// The texture-replacement registry as the GX texture cache sees it: lookups by image address
// and by runtime key, whether keys need computing at all, and the frame-end turn of finished
// loads into textures.

#include <cstdint>
#include <memory>

#include "corvane/texture/pack_key.h"
#include "corvane/texture/texture.h"

namespace corvane::gx {
struct TexObj;
}

namespace corvane::texture {

// Found with an empty texture: a replacement exists but has no image yet (or failed).
struct ReplacementResult {
  std::shared_ptr<gfx::TextureRef> texture;
  uint64_t entry_id = 0;
  bool found = false;
};

struct LoadStats {
  uint64_t pending = 0;  // full loads queued, running or waiting for upload
  uint64_t uploads = 0;
  uint64_t upload_bytes = 0;
};

ReplacementResult find_cached_replacement(const gx::TexObj& object);
ReplacementResult find_replacement(const gx::TexObj& object, const ReplacementKey& key);
// At least one key registration exists or texture dumping is on.
bool replacements_active();
// Once per frame, from the texture cache's frame end.
LoadStats process_completed_loads();

}  // namespace corvane::texture
