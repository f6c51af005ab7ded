/*
 * Answers the command stream's texture requests with minimal work and logs many of them in
 * g_texture_requests. Bindings are rebuilt from g_decoded, and releases flag the matching slots
 * there. Copy textures live in g_copy_textures, one per address, until they are released or a
 * request differs in size or format. Invalidations only raise an atomic counter, which the next
 * generation query folds into the generation.
 */
#include "corvane/texture/services.h"

#include <atomic>

#include "corvane/texture/texture.h"

namespace corvane::gx {

std::unordered_map<uint64_t, CopyEntry> g_copy_map;
TextureRequests g_texture_requests;

namespace {
std::atomic<uint64_t> g_pending_invalidations{0};
uint64_t g_generation = 1;
struct CopyTexture {
  CopyTextureKey key;
  std::shared_ptr<gfx::TextureRef> texture;
};
std::unordered_map<uint64_t, CopyTexture> g_copy_textures;
}  // namespace

void reset_texture_services() {
  g_texture_requests = {};
  g_copy_map.clear();
  g_copy_textures.clear();
  g_pending_invalidations = 0;
  g_generation = 1;
}

void texture_cache_end_frame() {}

void update_texture_bindings(const ShaderInfo& info) {
  ++g_texture_requests.binding_updates;
  for (uint32_t i = 0; i < 8; ++i) {
    TextureBinding& b = g_decoded.bindings[i];
    const TextureSlot& slot = g_decoded.textures[i];
    if (((info.texMapsUsed | info.indTexMapsUsed) >> i) & 1) {
      // Changing the pointer, id or version alone changes this value.
      b.texture = slot.pointer ^ (uint64_t{slot.id} << 32) ^ slot.version;
      b.width = slot.width;
      b.height = slot.height;
      b.format = slot.format;
      b.flags = slot.flags;
    } else {
      b = {};
    }
  }
}

uint64_t texture_binding_generation() {
  // The exchange reads and clears the count in one step, so a concurrent invalidation is counted
  // now or by the next call, not lost.
  uint64_t pending = g_pending_invalidations.exchange(0);
  g_generation += pending;
  // 0 is never returned, even after wraparound.
  if (g_generation == 0) g_generation = 1;
  return g_generation;
}

void invalidate_texture_bindings() {
  ++g_texture_requests.invalidations;
  g_pending_invalidations.fetch_add(1);
}

void release_texture_object(uint32_t id) {
  g_texture_requests.released_textures.push_back(id);
  for (TextureSlot& s : g_decoded.textures)
    if (s.id == id) s.flags |= kSlotReleased;
}

void release_tlut_object(uint32_t id) {
  g_texture_requests.released_tluts.push_back(id);
  for (TlutRecord& t : g_decoded.tluts)
    if (t.id == id) t.flags |= kSlotReleased;
}

void release_copy_texture(uint64_t address) {
  g_texture_requests.released_copies.push_back(address);
  g_copy_textures.erase(address);
}

std::shared_ptr<gfx::TextureRef> acquire_copy_texture(const CopyTextureKey& key) {
  g_texture_requests.acquired.push_back(key);
  // A new address gets an empty slot here, filled below. On a mismatch the slot takes a new
  // texture, while earlier holders keep the old one alive.
  CopyTexture& slot = g_copy_textures[key.address];
  if (!slot.texture || slot.key.width != key.width || slot.key.height != key.height ||
      slot.key.format != key.format) {
    slot.key = key;
    slot.texture = std::make_shared<gfx::TextureRef>();
    slot.texture->size = {key.width, key.height, 1};
    slot.texture->gx_format = key.format;
  }
  return slot.texture;
}

CopyTextureKey copy_texture_key(const gfx::TextureRef& texture) {
  // Matches by object identity, so a replaced or released texture yields an all-zero key.
  for (const auto& [address, copy] : g_copy_textures)
    if (copy.texture.get() == &texture) return copy.key;
  return {};
}

}  // namespace corvane::gx
