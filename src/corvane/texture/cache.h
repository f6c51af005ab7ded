#pragma once
// The GX texture cache: the eight texture-map slots and twenty TLUT slots of the decoded state
// turned into GPU textures for drawing, kept across draws and frames by texture object id,
// by content (XXH3-128 of the guest bytes) and, for EFB copies, by copy key and address.
// Everything but the two pending counts runs on the thread that decodes the stream (or ends
// the frame while it is idle): no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "corvane/gx/state.h"
#include "corvane/texture/pack_key.h"
#include "platform/webgpu.h"

namespace corvane::gfx {
struct TextureRef;
}

namespace corvane::gx {

// One texture-map slot resolved for drawing.
struct TextureBinding {
  std::shared_ptr<gfx::TextureRef> texture;  // empty: nothing could be bound
  TextureSlot tex_obj{};                     // the slot's object, format = the binding format
  uint64_t generation = 0;                   // binding generation when filled

  WGPUSamplerDescriptor sampler_descriptor() const;
};

struct CopyTextureKey {
  uint64_t address = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  bool operator==(const CopyTextureKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const CopyTextureKey& k) {
    return H::combine(std::move(h), k.address, k.width, k.height, k.format);
  }
};

// The destination texture of an EFB copy; copy_width, copy_height and pixel_format are the
// unscaled copy size and EFB pixel format that the copy handler writes into the address map.
struct CopyTexture {
  std::shared_ptr<gfx::TextureRef> texture;
  uint32_t acquire_count = 0;
  CopyTextureKey key;
  uint32_t copy_width = 0;
  uint32_t copy_height = 0;
  uint32_t pixel_format = 0;
};

struct TextureCacheStats {
  uint64_t created_bytes;
  uint64_t hashed_bytes;
  uint64_t id_hits;
  uint64_t content_hits;
  uint64_t replacement_hits;
  uint64_t decodes;
  uint64_t content_evictions;
  uint64_t content_unpinned_bytes;
  uint64_t content_unpinned_entries;
  uint64_t copy_unpinned_bytes;
  uint64_t copy_unpinned_entries;
  uint64_t copy_hits;
  uint64_t copies_created;
  uint64_t copy_evictions;
  uint64_t copy_pinned_bytes;
  uint64_t pending;
  uint64_t uploads;
  uint64_t upload_bytes;
};

struct Hash128 {
  uint64_t low = 0, high = 0;
  bool operator==(const Hash128&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const Hash128& v) {
    return H::combine(std::move(h), v.low, v.high);
  }
};

// The first eight fields of the content key: what the content cache compares.
struct ContentId {
  Hash128 data;  // XXH3-128 of every level's bytes
  uint32_t width = 0, height = 0, format = 0, mip_count = 0;
  Hash128 tlut;  // XXH3-128 of the palette's bytes; 0 without one
  uint32_t tlut_format = 0;
  uint16_t tlut_entries = 0;
  bool operator==(const ContentId&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const ContentId& k) {
    return H::combine(std::move(h), k.data, k.width, k.height, k.format, k.mip_count, k.tlut,
                      k.tlut_format, k.tlut_entries);
  }
};

struct ContentKey {
  ContentId id;
  texture::ReplacementKey replacement{};
  bool replacement_valid = false;
};

// The content key of a slot's data (and palette); with `want_replacement` also the runtime
// replacement key, through the memo of level-0 index ranges. The bytes must be readable.
ContentKey hash_texture_data(const TextureSlot& obj, const TlutRecord* tlut,
                             bool want_replacement);

// Draw path: resolves every slot whose bit is set in `mask`.
void update_texture_bindings(uint32_t mask);
const TextureBinding& texture_binding(uint32_t slot);
uint64_t texture_binding_generation();
void invalidate_texture_bindings();
void request_texture_purge();
// 6 for no texture, 70 for GPU-ready data, else the texture's GX format.
uint32_t binding_texture_format(const gfx::TextureRef* texture);

// EFB copies.
CopyTexture acquire_copy_texture(const CopyTextureKey& key);
const CopyTexture* find_copy_texture(uint64_t address);
// The address map's entry (made empty when absent), for the copy handler to fill in after its
// acquire; tests put copies of their own there.
CopyTexture& copy_texture_entry(uint64_t address);

// Releases from the command stream and the replacement side.
void release_texture_object(uint32_t id);
void release_tlut_object(uint32_t id);
void release_copy_texture(uint64_t address);
void invalidate_replacement(uint64_t entry_id);

void texture_cache_end_frame();
void reset_texture_caches();
// Drops the eight bindings' textures (renderer shutdown, before the reset).
void clear_texture_bindings();
void set_static_cache_budget(uint64_t bytes);
void set_copy_cache_budget(uint64_t bytes);
const TextureCacheStats* texture_cache_stats();

// Size of a GPU texture's whole mip chain (0 for null).
uint64_t texture_byte_size(const gfx::TextureRef* texture);

// Entry counts, for tests and tools.
struct TextureCacheCounts {
  uint64_t id_entries;
  uint64_t tlut_records;
  uint64_t content_entries;
  uint64_t copy_entries;
  uint64_t memo_entries;
  uint64_t frame;
  uint64_t content_budget;
  uint64_t copy_budget;
};
TextureCacheCounts texture_cache_counts();
// Sets the binding generation (tests of its wrap-around).
void set_texture_binding_generation(uint64_t generation);

}  // namespace corvane::gx
