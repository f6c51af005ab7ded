#pragma once
// The texture-replacement registry: every registration (in-memory data, pack files, virtual
// files read through callbacks), the choice of the registration that serves a texture, the
// resident replacement textures within a byte budget, and the frame-end turn of finished
// loads into textures. The GX texture cache asks it by image address, then by runtime key.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/texture/image_data.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/pack_key.h"
#include "corvane/texture/texture.h"

namespace corvane::gx {
struct TexObj;
struct TlutObj;
}  // namespace corvane::gx

namespace corvane::texture {

struct ReplacementHandle {
  uint64_t id = 0;  // 0: refused
  ReplacementTarget target;
};

// Texel bytes in a GX format with all levels; kept by pointer while registered.
struct ReplacementData {
  const void* data = nullptr;
  uint64_t size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mip_count = 0;
  uint32_t format = 0;
  std::string_view label;
};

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

ReplacementHandle register_replacement(const ReplacementTarget& target,
                                       const ReplacementData& data, int32_t priority);
ReplacementHandle register_replacement_file(const ReplacementKey& key,
                                            const std::filesystem::path& path, int32_t priority);
// Refused without a read function or when the name's last "/" part is no pack file name.
ReplacementHandle register_virtual_replacement(std::string_view name,
                                               const VirtualReadCallbacks& reader,
                                               int32_t priority);
// Return once no read callback of the removed registrations runs.
void unregister_replacement(const ReplacementHandle& handle);
void unregister_replacements(const std::vector<ReplacementHandle>& handles);
void unregister_target(const ReplacementTarget& target);
void reload_texture_pack(const std::filesystem::path& folder,
                         std::vector<ReplacementHandle>& handles, int32_t priority);

// Never loads, reports or dumps. A null palette means the GX state's slot.
bool has_replacement(const gx::TexObj& object, const gx::TlutObj* palette);
ReplacementResult find_cached_replacement(const gx::TexObj& object);
ReplacementResult find_replacement(const gx::TexObj& object, const ReplacementKey& key);
// At least one key registration exists or texture dumping is on.
bool replacements_active();
// Once per frame, from the texture cache's frame end.
LoadStats process_completed_loads();
// Clears the registry and stops the workers.
void shutdown();

// The registered key that serves a runtime key: itself, then "$" palette, then "$" texture.
// The caller holds the registry lock (registry_mutex).
std::optional<ReplacementKey> match_registration(const ReplacementKey& key);

// For the loader workers: stores a preview into its registration while it exists.
bool store_preview(const ReplacementTarget& target, uint64_t entry_id, gfx::ImageData image,
                   bool complete);

namespace detail {
std::mutex& registry_mutex();
// The resident limit (4 GiB); tests lower it.
void set_resident_limit(uint64_t bytes);
uint64_t resident_bytes();
// Whether a preview is stored for the entry, and whether it is complete.
struct PreviewState {
  bool stored = false;
  bool complete = false;
  uint32_t width = 0;
  uint32_t mip_count = 0;
};
PreviewState preview_state(const ReplacementTarget& target, uint64_t entry_id);
// The file of a file registration; empty for others and when it is gone.
std::filesystem::path entry_path(const ReplacementHandle& handle);
}  // namespace detail

}  // namespace corvane::texture
