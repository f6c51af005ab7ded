#pragma once
// What the GX command stream asks of the texture layer: bindings of the decoded texture slots,
// the binding generation, releases, and EFB-copy textures with their address map. Until the
// texture caches exist these are small versions that record what they are asked.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "corvane/gfx/services.h"
#include "corvane/pipeline/services.h"

namespace corvane::gx {

struct CopyTextureKey {
  uint64_t address;
  uint32_t width;
  uint32_t height;
  uint32_t format;
};

struct CopyEntry {
  uint32_t width;  // logical destination size
  uint32_t height;
  uint32_t pixel_format;
  std::shared_ptr<gfx::TextureRef> texture;
};

extern std::unordered_map<uint64_t, CopyEntry> g_copy_map;

void texture_cache_end_frame();
void update_texture_bindings(const ShaderInfo& info);
uint64_t texture_binding_generation();
void invalidate_texture_bindings();
void release_texture_object(uint32_t id);
void release_tlut_object(uint32_t id);
void release_copy_texture(uint64_t address);
std::shared_ptr<gfx::TextureRef> acquire_copy_texture(const CopyTextureKey& key);

// The key a copy texture was made for.
CopyTextureKey copy_texture_key(const gfx::TextureRef& texture);

// What the small versions above were asked, for tests.
struct TextureRequests {
  uint32_t binding_updates;
  uint32_t invalidations;
  std::vector<uint32_t> released_textures;
  std::vector<uint32_t> released_tluts;
  std::vector<uint64_t> released_copies;
  std::vector<CopyTextureKey> acquired;
};
extern TextureRequests g_texture_requests;
void reset_texture_services();

}  // namespace corvane::gx
