/*
 * Turns the decoded texture slots into host textures for the eight bindings and keeps those
 * textures for reuse. update_texture_bindings() keeps a binding whose object id, version and
 * generation still match; otherwise resolve() picks an EFB copy, a copy converted through a
 * palette, or a static texture found by id, replacement or content hash and decoded last. Id
 * entries, TLUT records and replacement sets refer to one another by id, so removing one has to
 * update the others. Invalidations are only counted when requested and reach the bindings through
 * g_generation, while texture_cache_end_frame() advances the clock used for ageing.
 */
#include "corvane/texture/cache.h"

#include <atomic>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <xxhash.h>

#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/gfx/recorder.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache_lru.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/gx/api.h"
#include "corvane/texture/replacement.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gx"};
constexpr uint64_t kNoData = 0x10000;  // data addresses below this are absent
constexpr uint64_t kContentBudget = 0x8000000;
constexpr uint64_t kCopyBudget = 0x4000000;
// Counted in frames: id entries and TLUT records not used for longer than this become candidates
// for removal.
constexpr uint64_t kIdAge = 600;
constexpr size_t kMemoLimit = 16384;
constexpr uint32_t kMaxTlutEntries = 16384;  // the device's 2D limit requested at start

using TexRef = std::shared_ptr<gfx::TextureRef>;
using TlutSlot = gx::TlutRecord;  // a palette slot of the decoded state

// The replacement side takes the GX API's record, whose layout the slot shares.
TexObj tex_obj(const TextureSlot& s) {
  TexObj o{};
  o.mode0 = s.mode0;
  o.mode1 = s.mode1;
  o.image0 = s.image0;
  o.image3 = s.image3;
  o.image = reinterpret_cast<const void*>(static_cast<uintptr_t>(s.pointer));
  o.width = s.width;
  o.height = s.height;
  o.format = s.format;
  o.tlut_name = s.tlut;
  o.id = s.id;
  o.version = s.version;
  o.flags = s.flags;
  return o;
}

// Reads straight through the address, so the range must have passed is_readable() beforehand; the
// same holds for hash64().
Hash128 hash128(uint64_t address, uint64_t size) {
  const XXH128_hash_t h =
      XXH3_128bits(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
  return {h.low64, h.high64};
}

uint64_t hash64(uint64_t address, uint64_t size) {
  return XXH64(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size, 0);
}

// Borrows guest memory without copying it, so the span is good only while that memory stays mapped
// and unchanged.
std::span<const uint8_t> guest_span(uint64_t address, uint64_t size) {
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)),
          static_cast<size_t>(size)};
}

// The texture last resolved for an object id. It is reused only while the object's version and,
// for index formats, the palette's id and version equal the ones recorded here.
struct IdEntry {
  TexRef texture;
  uint32_t version = 0;
  uint32_t tlut_id = 0;
  uint32_t tlut_version = 0;
  // 0 means that no replacement entry is involved; otherwise the id is also listed in
  // g_replacements.
  uint64_t replacement_id = 0;
  uint64_t last_use = 0;
};

struct PaletteKey {
  // Compared by address and not owned, so a key must not outlive the copy it points to.
  const gfx::TextureRef* source = nullptr;
  uint32_t width = 0, height = 0, format = 0;
  bool operator==(const PaletteKey&) const = default;
  template <typename H>
  friend H AbslHashValue(H h, const PaletteKey& k) {
    return H::combine(std::move(h), k.source, k.width, k.height, k.format);
  }
};

// copy_acquire_count and tlut_version tell which copy contents and which palette the texture was
// last converted from.
struct PaletteEntry {
  TexRef texture;
  uint32_t copy_acquire_count = 0;
  uint32_t tlut_version = 0;
  uint64_t last_use = 0;
};

// What the cache keeps per TLUT id (not the slot record of the decoded state).
struct TlutRecord {
  TexRef tlut_texture;
  uint32_t tlut_version = 0;
  absl::flat_hash_map<PaletteKey, PaletteEntry> palette_textures;
  // Object ids whose static texture was decoded with this palette, the reverse of
  // IdEntry::tlut_id. A palette change uses it to find the entries to drop.
  absl::flat_hash_set<uint32_t> dependents;
  uint64_t last_use = 0;
};

// The replacement key of some texture data with the lowest and highest palette index its level 0
// uses. Direct formats keep smallest above largest, which marks the range as empty.
struct MemoEntry {
  texture::ReplacementKey key;
  uint32_t smallest;
  uint32_t largest;
};

TextureCacheStats g_stats{};
TextureBinding g_bindings[8];
// The touch epoch in which each binding last marked its entries used; the epoch moves at every
// frame end and reset, so a binding touches its entries once per frame.
uint64_t g_touch_epoch = 1;
uint64_t g_touched[8] = {};
absl::flat_hash_map<uint32_t, IdEntry> g_ids;
absl::flat_hash_map<uint32_t, TlutRecord> g_tluts;
// Replacement entry id to the object ids showing it, so invalidate_replacement() needs no scan of
// g_ids.
absl::flat_hash_map<uint64_t, absl::flat_hash_set<uint32_t>> g_replacements;
absl::flat_hash_map<Hash128, MemoEntry> g_memo;
// The current copy at each guest address. g_copies can hold more copies of the same address under
// keys with another extent or format.
absl::flat_hash_map<uint64_t, CopyTexture> g_copy_map;
absl::flat_hash_set<uint64_t> g_warned_addresses;
absl::flat_hash_set<uint32_t> g_warned_formats;
uint64_t g_frame = 0;
uint64_t g_generation = 1;
// Requests only add to these counters; the caches and the generation change later, in
// sync_texture_generation().
std::atomic<uint64_t> g_pending_invalidations{0};
std::atomic<uint64_t> g_pending_purges{0};

void on_static_texture_evicted(const TexRef&) { ++g_stats.content_evictions; }

void on_copy_texture_evicted(const CopyTexture& copy) {
  const gfx::TextureRef* source = copy.texture.get();
  // Palette textures are keyed by the copy's raw pointer. Left in place, they could match a later
  // texture allocated at the same address.
  for (auto& [id, record] : g_tluts)
    absl::erase_if(record.palette_textures,
                   [&](const auto& entry) { return entry.first.source == source; });
  ++g_stats.copy_evictions;
}

LruCache<ContentId, TexRef> g_content({kContentBudget, false, 0, 1, true},
                                      on_static_texture_evicted);
LruCache<CopyTextureKey, CopyTexture> g_copies({kCopyBudget, true, 32, 16, false},
                                               on_copy_texture_evicted);

// ---- Resolved geometry ---------------------------------------------------------------------

struct Geometry {
  uint32_t width, height, format, mip_count;
};

// Explicit slot fields win, and unset ones come from image0: width - 1 in bits 0 to 9, height - 1
// in bits 10 to 19, format in bits 20 to 23. An image0 of 0x7C3F gives 64 x 32 in format 0.
Geometry geometry(const TextureSlot& t) {
  const bool set = t.image0 != 0xFFFFFFFF;
  Geometry g;
  g.width = t.width != 0 ? t.width : set ? (t.image0 & 0x3FF) + 1 : 0;
  g.height = t.height != 0 ? t.height : set ? ((t.image0 >> 10) & 0x3FF) + 1 : 0;
  g.format = t.format != 0xFFFFFFFF ? t.format : (t.image0 >> 20) & 0xF;
  g.mip_count = 1;
  if (t.flags & kSlotMipmapped) {
    const uint32_t max_lod = (t.mode1 >> 8) & 0xFF;
    // max_lod counts sixteenths of a level and the cast truncates: 0x48 is 4.5, so the chain has 4
    // + 1 = 5 levels.
    g.mip_count = static_cast<uint32_t>(static_cast<float>(max_lod) * 0.0625f) + 1;
  }
  return g;
}

// These formats store palette indices of 4, 8 and 14 bits, in that order, as hash_texture_data()
// unpacks them.
bool is_index(uint32_t format) { return format == 8 || format == 9 || format == 10; }

// The gauges are a snapshot from the last call; inserting a decoded texture does not update them.
void refresh_gauges() {
  g_stats.content_unpinned_bytes = g_content.total_bytes() - g_content.pinned_bytes();
  g_stats.content_unpinned_entries = g_content.size() - g_content.pinned_count();
  g_stats.copy_unpinned_bytes = g_copies.total_bytes() - g_copies.pinned_bytes();
  g_stats.copy_unpinned_entries = g_copies.size() - g_copies.pinned_count();
  g_stats.copy_pinned_bytes = g_copies.pinned_bytes();
}

// ---- Guest reads ---------------------------------------------------------------------------

// Whether `size` bytes at the object's address may be read; warns once per address.
bool readable_or_warn(uint64_t address, uint64_t size) {
  if (is_readable(address, size)) return true;
  if (g_warned_addresses.insert(address).second)
    Log.warn("texture at {:#x} needs {} bytes outside guest memory; not bound", address, size);
  return false;
}

// The texture's bytes (all levels) and, for an index format, its palette are readable.
bool guest_data_readable(const TextureSlot& obj, const Geometry& g, const TlutSlot* tlut) {
  const uint64_t size = texture_buffer_size(g.format, g.width, g.height, g.mip_count);
  // mip_count is at least 1 here, so size 0 with a nonzero extent means an unknown format. Slots
  // with a zero extent are turned down without a warning.
  if (size == 0) {
    if (g.width != 0 && g.height != 0 && g_warned_formats.insert(g.format).second)
      Log.warn("texture at {:#x} has unknown format {}; not bound", obj.pointer, g.format);
    return false;
  }
  if (!readable_or_warn(obj.pointer, size)) return false;
  return tlut == nullptr || readable_or_warn(tlut->pointer, tlut_buffer_size(tlut->entries));
}

// ---- Id cache ------------------------------------------------------------------------------

void forget_texture_object(uint32_t id, uint32_t tlut_id, uint64_t entry_id) {
  if (id == 0) return;
  if (tlut_id != 0) {
    if (auto it = g_tluts.find(tlut_id); it != g_tluts.end()) {
      TlutRecord& r = it->second;
      r.dependents.erase(id);
      // A loaded palette or a converted copy keeps the record alive after its last dependent has
      // gone.
      if (!r.tlut_texture && r.palette_textures.empty() && r.dependents.empty()) g_tluts.erase(it);
    }
  }
  if (entry_id != 0) {
    if (auto it = g_replacements.find(entry_id); it != g_replacements.end()) {
      it->second.erase(id);
      if (it->second.empty()) g_replacements.erase(it);
    }
  }
}

// Drops the id-cache entry of `id` (when present) and forgets it, with the entry's TLUT id
// or the one given.
void drop_id_entry(uint32_t id, bool with_tlut) {
  auto it = g_ids.find(id);
  if (it == g_ids.end()) return;
  // Callers that walk a palette's dependents pass false: they have emptied the set already, and
  // g_tluts then stays untouched, so a TlutRecord reference they hold remains valid. Both links
  // are copied out because the erase below destroys the entry.
  const uint32_t tlut_id = with_tlut ? it->second.tlut_id : 0;
  const uint64_t entry_id = it->second.replacement_id;
  g_ids.erase(it);
  forget_texture_object(id, tlut_id, entry_id);
}

// Creates the record when it is absent. An insertion of another id can rehash the map and
// invalidate the returned reference.
TlutRecord& tlut_record(uint32_t tlut_id) { return g_tluts[tlut_id]; }

void record_static_texture(const TextureSlot& obj, const TexRef& texture, uint32_t tlut_id,
                           uint32_t tlut_version, uint64_t entry_id) {
  if (obj.id == 0) return;
  auto [it, inserted] = g_ids.try_emplace(obj.id);
  IdEntry& e = it->second;
  // An object that moved to another palette or replacement must leave the old sets; otherwise a
  // later change to the old one would drop this entry.
  if (!inserted && (e.tlut_id != tlut_id || e.replacement_id != entry_id))
    forget_texture_object(obj.id, e.tlut_id, e.replacement_id);
  e.texture = texture;
  e.version = obj.version;
  e.tlut_id = tlut_id;
  e.tlut_version = tlut_version;
  e.replacement_id = entry_id;
  e.last_use = g_frame;
  if (tlut_id != 0) {
    TlutRecord& r = tlut_record(tlut_id);
    r.dependents.insert(obj.id);
    r.last_use = g_frame;
  }
  if (entry_id != 0) g_replacements[entry_id].insert(obj.id);
}

// ---- Content key ---------------------------------------------------------------------------

}  // namespace

// The content id covers the bytes of all levels and the whole palette, while the replacement key
// covers level 0 and only the palette range in use. Both ranges must be readable before the call.
ContentKey hash_texture_data(const TextureSlot& obj, const gx::TlutRecord* tlut,
                             bool want_replacement) {
  const Geometry g = geometry(obj);
  ContentKey k;
  const uint64_t size = texture_buffer_size(g.format, g.width, g.height, g.mip_count);
  k.id.data = hash128(obj.pointer, size);
  g_stats.hashed_bytes += size;
  k.id.width = g.width;
  k.id.height = g.height;
  k.id.format = g.format;
  k.id.mip_count = g.mip_count;
  uint32_t smallest = 0xFFFFFFFF, largest = 0;
  if (want_replacement) {
    // Finding the index range takes a pass over level 0, so the result is remembered by data hash.
    // The remembered key has tlutHash 0, because the same indices can come with another palette;
    // the hash is filled in below for each call.
    if (auto it = g_memo.find(k.id.data); it != g_memo.end()) {
      k.replacement = it->second.key;
      smallest = it->second.smallest;
      largest = it->second.largest;
    } else {
      const uint64_t level0 = texture_buffer_size(g.format, g.width, g.height, 1);
      k.replacement = {};
      k.replacement.texHash = hash64(obj.pointer, level0);
      k.replacement.tlutHash = 0;
      k.replacement.width = g.width;
      k.replacement.height = g.height;
      k.replacement.format = g.format;
      k.replacement.hasTlut = is_index(g.format);
      const std::span<const uint8_t> bytes = guest_span(obj.pointer, level0);
      auto take = [&](uint32_t index) {
        smallest = std::min(smallest, index);
        largest = std::max(largest, index);
      };
      if (g.format == 8) {
        // Each byte holds two 4-bit indices; their order does not matter for a minimum and
        // maximum.
        for (uint8_t b : bytes) {
          take(b & 0xF);
          take(b >> 4);
        }
      } else if (g.format == 9) {
        for (uint8_t b : bytes) take(b);
      } else if (g.format == 10) {
        // Entries are big-endian 16-bit words with the index in the low 14 bits: bytes C1 02 give
        // 0xC102 & 0x3FFF = 0x102. An odd last byte is ignored.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
          take(((uint32_t{bytes[i]} << 8) | bytes[i + 1]) & 0x3FFF);
      }
      // The memo only saves work, so emptying it costs repeated scans and nothing else. The bounds
      // are already in locals.
      if (g_memo.size() >= kMemoLimit) g_memo.clear();
      g_memo.emplace(k.id.data, MemoEntry{k.replacement, smallest, largest});
    }
    k.replacement_valid = true;
  }
  if (tlut != nullptr) {
    const uint64_t p = tlut_buffer_size(tlut->entries);
    k.id.tlut = hash128(tlut->pointer, p);
    k.id.tlut_format = tlut->format;
    k.id.tlut_entries = tlut->entries;
    g_stats.hashed_bytes += p;
    // Hashing only the used entries keeps the key stable when other palette entries change:
    // indices 3 to 10 hash 16 bytes from offset 6. With no index seen, or with indices past the
    // palette's end, tlutHash stays 0.
    if (want_replacement && smallest <= largest && uint64_t{2} * largest + 2 <= p)
      k.replacement.tlutHash =
          hash64(tlut->pointer + uint64_t{2} * smallest, uint64_t{2} * (largest - smallest) + 2);
  }
  return k;
}

namespace {

// ---- Static textures -----------------------------------------------------------------------

struct Lookup {
  TexRef texture;
  uint64_t entry_id = 0;
  bool found = false;
};

void take_replacement(Lookup& l, texture::ReplacementResult r) {
  if (!r.found) return;
  l.found = true;
  l.entry_id = r.entry_id;
  l.texture = std::move(r.texture);
  if (l.texture) ++g_stats.replacement_hits;
}

// Steps shared by both static paths: replacement by address, then by key, then content.
Lookup find_existing(const TextureSlot& obj, const TlutSlot* tlut, ContentKey& key) {
  Lookup l;
  // The lookup by address comes first because a hit saves hashing the guest data.
  take_replacement(l, texture::find_cached_replacement(tex_obj(obj)));
  bool hashed = false;
  if (!l.found) {
    key = hash_texture_data(obj, tlut, texture::replacements_active());
    hashed = true;
    if (key.replacement_valid) take_replacement(l, texture::find_replacement(tex_obj(obj), key.replacement));
  }
  if (!l.texture) {
    // A replacement found by address but without a texture skipped the hashing, yet the content
    // lookup and the caller's keep_decoded() need the key.
    if (!hashed) key = hash_texture_data(obj, tlut, false);
    if (auto* node = g_content.find(key.id)) {
      l.texture = node->value;
      ++g_stats.content_hits;
    }
  }
  return l;
}

// Runs only after find_existing() returned no texture, a path on which the key has been filled in.
void keep_decoded(const TexRef& texture, const ContentKey& key) {
  ++g_stats.decodes;
  const uint64_t bytes = texture_byte_size(texture.get());
  g_stats.created_bytes += bytes;
  g_content.insert(key.id, texture, bytes, false);
}

TexRef get_static_texture(const TextureSlot& obj) {
  if (obj.id != 0) {
    if (auto it = g_ids.find(obj.id); it != g_ids.end()) {
      IdEntry& e = it->second;
      // An entry with a palette id holds colours from that palette, so it cannot serve the object
      // once its format is direct.
      if (e.texture && e.version == obj.version && e.tlut_id == 0) {
        e.last_use = g_frame;
        ++g_stats.id_hits;
        return e.texture;
      }
    }
  }
  ContentKey key;
  Lookup l = find_existing(obj, nullptr, key);
  if (!l.texture) {
    const Geometry g = geometry(obj);
    const uint64_t size = texture_buffer_size(g.format, g.width, g.height, g.mip_count);
    l.texture = gfx::new_static_texture_2d(g.width, g.height, g.mip_count, g.format,
                                           guest_span(obj.pointer, size), false,
                                           "GX Static Texture");
    if (l.texture) keep_decoded(l.texture, key);
  }
  // A slot can outlive its object. Recording a released id would bring back the entry that
  // release_texture_object() dropped, so the texture is returned without being recorded.
  if (!(obj.flags & kSlotReleased) && l.texture)
    record_static_texture(obj, l.texture, 0, 0, l.entry_id);
  return l.texture;
}

TexRef get_static_palette_texture(const TextureSlot& obj, const TlutSlot& tlut) {
  if (obj.id != 0) {
    if (auto it = g_ids.find(obj.id); it != g_ids.end()) {
      IdEntry& e = it->second;
      // The colours are baked in when decoding, so the palette's id and version must match as well
      // as the object's.
      if (e.texture && e.version == obj.version && e.tlut_id == tlut.id &&
          e.tlut_version == tlut.version) {
        e.last_use = g_frame;
        if (auto r = g_tluts.find(tlut.id); r != g_tluts.end()) r->second.last_use = g_frame;
        ++g_stats.id_hits;
        return e.texture;
      }
    }
  }
  ContentKey key;
  Lookup l = find_existing(obj, &tlut, key);
  if (!l.texture) {
    const Geometry g = geometry(obj);
    const uint64_t size = texture_buffer_size(g.format, g.width, g.height, g.mip_count);
    std::optional<gfx::ImageData> rgba = gfx::convert_texture_with_tlut(
        g.format, g.width, g.height, g.mip_count, guest_span(obj.pointer, size), tlut.format,
        tlut.entries, guest_span(tlut.pointer, tlut_buffer_size(tlut.entries)));
    if (!rgba || rgba->size == 0) return nullptr;
    // The palette has been applied by now, so the texture is created as RGBA8, while key still
    // carries the guest's index format and palette hash.
    l.texture = gfx::new_static_texture_2d(g.width, g.height, g.mip_count, gfx::GX_TF_RGBA8_PC,
                                           rgba->bytes(), false, "GX Static Palette Texture");
    if (!l.texture) return nullptr;
    l.texture->custom_mips = rgba->custom_mips;
    keep_decoded(l.texture, key);
  }
  // Recording would also create a TLUT record again for a released palette, so either release flag
  // prevents it.
  if (!(obj.flags & kSlotReleased) && !(tlut.flags & kSlotReleased) && l.texture)
    record_static_texture(obj, l.texture, tlut.id, tlut.version, l.entry_id);
  return l.texture;
}

// ---- Palettes of EFB copies ----------------------------------------------------------------

TexRef build_tlut_texture(const TlutSlot& tlut) {
  const uint32_t entries = std::min<uint32_t>(tlut.entries, kMaxTlutEntries);
  return gfx::new_static_texture_2d(entries, 1, 1, gfx::tlut_texture_format(tlut.format),
                                    guest_span(tlut.pointer, tlut_buffer_size(tlut.entries)),
                                    true, "Loaded TLUT");
}

TexRef load_tlut(const TlutSlot& tlut) {
  // Without an id there is no record in which to keep the texture and its version, so it is built
  // on each call.
  if (tlut.id == 0) return build_tlut_texture(tlut);
  TlutRecord& r = tlut_record(tlut.id);
  r.last_use = g_frame;
  if (r.tlut_texture && r.tlut_version == tlut.version) return r.tlut_texture;
  r.palette_textures.clear();
  const absl::flat_hash_set<uint32_t> dependents = std::move(r.dependents);
  r.dependents.clear();
  // Entries decoded with the old palette version must go before the new version is stored. Passing
  // false keeps g_tluts unchanged, and with it the reference r.
  for (uint32_t id : dependents) drop_id_entry(id, false);
  r.tlut_texture = build_tlut_texture(tlut);
  r.tlut_version = tlut.version;
  r.last_use = g_frame;
  return r.tlut_texture;
}

TexRef get_dynamic_palette_texture(const TextureSlot& obj, const CopyTexture& copy,
                                   const TlutSlot& tlut) {
  // Loading comes first: it may clear palette_textures on a new palette version, which would
  // destroy an entry looked up earlier.
  TexRef palette = load_tlut(tlut);
  TlutRecord& r = tlut_record(tlut.id);
  r.last_use = g_frame;
  const Geometry g = geometry(obj);
  PaletteEntry& e = r.palette_textures[PaletteKey{copy.texture.get(), g.width, g.height, g.format}];
  e.last_use = g_frame;
  if (!copy.texture) return nullptr;
  // The target takes the copy's own extent, which can differ from the guest extent in the key.
  if (!e.texture)
    e.texture = gfx::new_render_texture(copy.texture->size.width, copy.texture->size.height,
                                        gfx::GX_TF_RGBA8, "GX Dynamic Palette Texture");
  // The conversion is queued again only when the copy was acquired anew or the palette version
  // changed; otherwise the earlier result is reused.
  if (e.texture && palette &&
      (e.copy_acquire_count != copy.acquire_count || e.tlut_version != tlut.version)) {
    gfx::PaletteConversion c;
    c.variant = g.format == gfx::GX_TF_C4 ? 2u : 1u;
    c.source = copy.texture;
    c.target = e.texture;
    c.palette = palette;
    gfx::push_palette_conversion(std::move(c));
    e.copy_acquire_count = copy.acquire_count;
    e.tlut_version = tlut.version;
  }
  return e.texture;
}

// ---- Bindings ------------------------------------------------------------------------------

void sync_texture_generation() {
  // Nothing pending (the usual case): no read-modify-write.
  if (g_pending_purges.load(std::memory_order_acquire) == 0 &&
      g_pending_invalidations.load(std::memory_order_acquire) == 0)
    return;
  // exchange reads and zeroes in one step, so a request that arrives meanwhile is kept for the
  // next sync.
  const uint64_t purges = g_pending_purges.exchange(0);
  const uint64_t invalidations = g_pending_invalidations.exchange(0);
  if (purges != 0) {
    // A purge forgets which object had which texture but keeps the content and copy caches, so
    // unchanged data can be found again by its hash.
    g_ids.clear();
    g_replacements.clear();
    for (auto& [id, record] : g_tluts) record.dependents.clear();
  }
  // Bindings compare this value for equality, so any pending request makes them resolve again.
  g_generation += purges + invalidations;
  if (g_generation == 0) g_generation = 1;
}

// A kept binding bypasses the lookups that renew last_use. Without this, the entries behind a
// texture bound for many frames would age out while in use.
void touch_texture_binding(const TextureSlot& obj) {
  if (auto it = g_ids.find(obj.id); it != g_ids.end()) {
    it->second.last_use = g_frame;
    if (it->second.tlut_id != 0)
      if (auto r = g_tluts.find(it->second.tlut_id); r != g_tluts.end())
        r->second.last_use = g_frame;
  }
  const Geometry g = geometry(obj);
  if (!is_index(g.format) || obj.tlut > 19) return;
  auto copy = g_copy_map.find(obj.pointer);
  if (copy == g_copy_map.end()) return;
  const uint32_t tlut_id = g_decoded.tluts[obj.tlut].id;
  auto r = g_tluts.find(tlut_id);
  if (r == g_tluts.end()) return;
  r->second.last_use = g_frame;
  auto p = r->second.palette_textures.find(
      PaletteKey{copy->second.texture.get(), g.width, g.height, g.format});
  if (p != r->second.palette_textures.end()) p->second.last_use = g_frame;
}

// A copy at the slot's address takes precedence over guest memory. A null result leaves the
// binding without a texture, and the bind group then uses the empty one.
TexRef resolve(const TextureSlot& obj) {
  const Geometry g = geometry(obj);
  auto copy = g_copy_map.find(obj.pointer);
  const bool has_copy = copy != g_copy_map.end();
  if (!is_index(g.format)) {
    if (has_copy) return copy->second.texture;
    if (obj.pointer < kNoData || !guest_data_readable(obj, g, nullptr)) return nullptr;
    return get_static_texture(obj);
  }
  if (obj.tlut > 19) return nullptr;
  const TlutSlot& tlut = g_decoded.tluts[obj.tlut];
  if (tlut.pointer == 0) return nullptr;
  if (has_copy) {
    // The texels come from the copy, so only the palette has to be readable in guest memory.
    if (!readable_or_warn(tlut.pointer, tlut_buffer_size(tlut.entries))) return nullptr;
    return get_dynamic_palette_texture(obj, copy->second, tlut);
  }
  if (obj.pointer < kNoData || !guest_data_readable(obj, g, &tlut)) return nullptr;
  return get_static_palette_texture(obj, tlut);
}

}  // namespace

WGPUSamplerDescriptor TextureBinding::sampler_descriptor() const {
  return gfx::sampler_descriptor(tex_obj.mode0, tex_obj.mode1, texture.get());
}

uint32_t binding_texture_format(const gfx::TextureRef* texture) {
  if (texture == nullptr) return gfx::GX_TF_RGBA8;
  if (texture->gx_format == gfx::kGpuReadyFormat) return gfx::GX_TF_RGBA8_PC;
  return texture->gx_format;
}

void update_texture_bindings(uint32_t mask) {
  sync_texture_generation();
  for (uint32_t i = 0; i < 8; ++i) {
    if (!((mask >> i) & 1)) continue;
    const TextureSlot obj = g_decoded.textures[i];
    TextureBinding& b = g_bindings[i];
    // Id 0 gives nothing to compare, so such a slot is resolved on each update.
    if (b.generation == g_generation && obj.id != 0 && obj.id == b.tex_obj.id &&
        obj.version == b.tex_obj.version) {
      // The pointer and the palette slot choose which copy and TLUT record to mark, so a
      // difference in either calls for another touch within the epoch.
      if (g_touched[i] != g_touch_epoch || obj.pointer != b.tex_obj.pointer ||
          obj.tlut != b.tex_obj.tlut) {
        touch_texture_binding(obj);
        g_touched[i] = g_touch_epoch;
      }
      // Sampler words may change without a new object.
      b.tex_obj.mode0 = obj.mode0;
      b.tex_obj.mode1 = obj.mode1;
      continue;
    }
    b.texture = resolve(obj);
    // The epoch starts at 1 and only moves up, so 0 makes the next update that keeps this binding
    // touch its entries.
    g_touched[i] = 0;
    b.tex_obj = obj;
    // From here the format describes the bound texture and no longer the guest data, which is why
    // obj and not b.tex_obj is passed to the touch.
    b.tex_obj.format = binding_texture_format(b.texture.get());
    b.generation = g_generation;
  }
}

const TextureBinding& texture_binding(uint32_t slot) { return g_bindings[slot & 7]; }

// Syncs first, so a caller comparing generations also sees requests that were still pending.
uint64_t texture_binding_generation() {
  sync_texture_generation();
  return g_generation;
}

void invalidate_texture_bindings() { g_pending_invalidations.fetch_add(1); }
void request_texture_purge() { g_pending_purges.fetch_add(1); }

// ---- Copies --------------------------------------------------------------------------------

CopyTexture acquire_copy_texture(const CopyTextureKey& key) {
  auto* node = g_copies.find(key);
  // Pinned before the address's previous copy is unpinned, so the copy being acquired is already
  // held at that point.
  if (node != nullptr) g_copies.pin(*node);
  CopyTexture& current = g_copy_map[key.address];
  // An address has one current copy. Acquiring the same key again must not unpin it.
  if (current.texture && !(current.key == key)) g_copies.unpin(current.key);
  if (node != nullptr) {
    ++g_stats.copy_hits;
  } else {
    CopyTexture fresh;
    fresh.key = key;
    // Formats with a conversion are drawn into a render texture of that format; the others use a
    // plain RGBA8 texture.
    fresh.texture = gfx::tex_copy_conv::has_conversion(key.format)
                        ? gfx::new_render_texture(key.width, key.height, key.format,
                                                  "Copy Conv Texture")
                        : gfx::new_dynamic_texture_2d(key.width, key.height, gfx::GX_TF_RGBA8,
                                                      "Resolved Texture");
    const uint64_t bytes = texture_byte_size(fresh.texture.get());
    g_copies.insert(key, std::move(fresh), bytes, true);
    node = g_copies.peek(key);
    ++g_stats.copies_created;
  }
  // The texture object may be the same as before, so the higher count is what tells
  // get_dynamic_palette_texture() to convert again. It must rise before the value is copied into
  // g_copy_map, which resolve() reads.
  ++node->value.acquire_count;
  g_copy_map[key.address] = node->value;
  refresh_gauges();
  // A binding whose id and version still match would otherwise keep what it resolved before this
  // copy was made.
  invalidate_texture_bindings();
  return node->value;
}

// The pointer leads into the map itself and does not survive a later insertion or erase there.
const CopyTexture* find_copy_texture(uint64_t address) {
  auto it = g_copy_map.find(address);
  return it == g_copy_map.end() ? nullptr : &it->second;
}

// Inserts an empty entry when the address has none, which resolve() then treats as a copy with a
// null texture.
CopyTexture& copy_texture_entry(uint64_t address) { return g_copy_map[address]; }

// ---- Releases ------------------------------------------------------------------------------

void release_texture_object(uint32_t id) {
  drop_id_entry(id, true);
  // Slots still holding the object stay usable, but the flag stops its id from being recorded
  // again.
  for (TextureSlot& s : g_decoded.textures)
    if (s.id == id) s.flags |= kSlotReleased;
}

void release_tlut_object(uint32_t id) {
  if (auto it = g_tluts.find(id); it != g_tluts.end()) {
    const absl::flat_hash_set<uint32_t> dependents = std::move(it->second.dependents);
    it->second.dependents.clear();
    for (uint32_t d : dependents) drop_id_entry(d, false);
    g_tluts.erase(id);
  }
  for (TlutSlot& t : g_decoded.tluts)
    if (t.id == id) t.flags |= kSlotReleased;
  // Bindings compare the texture object's id and version, not the palette's, so a palette release
  // has to go through the generation.
  invalidate_texture_bindings();
}

void release_copy_texture(uint64_t address) {
  g_copy_map.erase(address);
  // Several keys can share one address, so the cache is searched by address and not by a single
  // key.
  g_copies.evict_if([&](const auto& node) { return node.key.address == address; });
  refresh_gauges();
  invalidate_texture_bindings();
}

void invalidate_replacement(uint64_t entry_id) {
  auto it = g_replacements.find(entry_id);
  if (it == g_replacements.end()) return;
  // The set is moved out and its map entry erased first, because drop_id_entry() would otherwise
  // remove ids from the set being walked.
  const absl::flat_hash_set<uint32_t> ids = std::move(it->second);
  g_replacements.erase(it);
  for (uint32_t id : ids) drop_id_entry(id, true);
}

// ---- Frame end and reset -------------------------------------------------------------------

namespace {

// The first test keeps the unsigned subtraction from wrapping. At frame 700 a last use of 99 is
// aged (601 frames) and one of 100 is not.
bool aged(uint64_t last_use) { return last_use < g_frame && g_frame - last_use > kIdAge; }

void age_static_textures() {
  for (auto it = g_ids.begin(); it != g_ids.end();) {
    if (!aged(it->second.last_use)) {
      ++it;
      continue;
    }
    const uint32_t id = it->first, tlut_id = it->second.tlut_id;
    const uint64_t entry_id = it->second.replacement_id;
    // erase() on an absl map returns no iterator, so it is advanced before the element goes. The
    // call below changes g_tluts and g_replacements but not g_ids, so the iterator stays valid.
    g_ids.erase(it++);
    forget_texture_object(id, tlut_id, entry_id);
  }
  // Runs after the ids, so a record that has just lost its last dependent can go in the same pass.
  // Unlike in forget_texture_object(), a loaded palette alone does not keep an aged record.
  for (auto it = g_tluts.begin(); it != g_tluts.end();) {
    TlutRecord& r = it->second;
    absl::erase_if(r.palette_textures, [](const auto& e) { return aged(e.second.last_use); });
    if (aged(r.last_use) && r.palette_textures.empty() && r.dependents.empty())
      g_tluts.erase(it++);
    else
      ++it;
  }
}

}  // namespace

void texture_cache_end_frame() {
  const texture::LoadStats loads = texture::process_completed_loads();
  // The counters cover one frame and are zeroed in place, so a reader holding the pointer from
  // texture_cache_stats() must read them before this call.
  g_stats = {};
  g_stats.pending = loads.pending;
  g_stats.uploads = loads.uploads;
  g_stats.upload_bytes = loads.upload_bytes;
  ++g_frame;
  ++g_touch_epoch;
  sync_texture_generation();
  age_static_textures();
  g_copies.age();
  g_content.age();
  // Comes last, since the gauges were zeroed above and ageing can change both caches.
  refresh_gauges();
}

void clear_texture_bindings() {
  for (TextureBinding& b : g_bindings) b = {};
}

void reset_texture_caches() {
  g_copy_map.clear();
  g_copies.clear();
  // Budgets changed at run time return to their defaults here.
  g_copies.set_budget(kCopyBudget);
  g_ids.clear();
  g_tluts.clear();
  g_replacements.clear();
  g_content.clear();
  g_memo.clear();
  g_content.set_budget(kContentBudget);
  g_warned_addresses.clear();
  g_warned_formats.clear();
  g_frame = 0;
  // Moved on and not restarted: g_touched is not cleared, and an old mark could match a repeated
  // epoch.
  ++g_touch_epoch;
  // The bindings are not cleared here, and one from an earlier generation 1 would match again.
  // release_texture_bind_state() therefore clears them before it calls this.
  g_generation = 1;
  g_pending_invalidations = 0;
  g_pending_purges = 0;
  g_stats = {};
}

void set_static_cache_budget(uint64_t bytes) { g_content.set_budget(bytes); }
void set_copy_cache_budget(uint64_t bytes) { g_copies.set_budget(bytes); }
const TextureCacheStats* texture_cache_stats() { return &g_stats; }

uint64_t texture_byte_size(const gfx::TextureRef* texture) {
  // A failed creation counts as 0 bytes. Otherwise the size follows the host format and level
  // count, not the guest data.
  if (texture == nullptr) return 0;
  return gpu::mip_chain_size(texture->format, texture->size.width, texture->size.height,
                             texture->mip_count);
}

TextureCacheCounts texture_cache_counts() {
  return {g_ids.size(),   g_tluts.size(), g_content.size(),  g_copies.size(),
          g_memo.size(),  g_frame,        g_content.budget(), g_copies.budget()};
}

// Bindings made under another value resolve again at their next update.
void set_texture_binding_generation(uint64_t generation) { g_generation = generation; }

}  // namespace corvane::gx
