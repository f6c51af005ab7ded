/*
 * Builds render-target layouts and keeps a least-recently-used cache of offscreen colour and depth
 * pairs. Both layout builders fill the fields first and hash last, so the hash matches what a
 * pipeline sees. The cache lives in g_cache, where insertion and evict keep the list, the index
 * and the byte totals in step. A request looks in the index, and on a miss creates a pair and
 * inserts it. Insertion trims by budget, the per-frame call trims by age. No lock guards this
 * state, so calls must not overlap.
 */
#include "corvane/gfx/layout.h"

#include <list>

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include "corvane/core/gpu.h"
#include "corvane/core/texture_format.h"
#include "corvane/gfx/recorder.h"

namespace corvane::gfx {

namespace {

// Hashes the raw bytes of the key, which works only while the key has no padding: four uint32_t
// fields, 16 bytes. With padding, equal keys could hash differently.
struct KeyHash {
  size_t operator()(const OffscreenKey& k) const {
    return XXH3_64bits(&k, sizeof k);
  }
};

struct Entry {
  OffscreenKey key;
  OffscreenPair pair;
  uint64_t size = 0;
  uint64_t last_used = 0;
  bool pinned = false;
};

// The index holds list iterators, which stay valid while other entries are spliced or erased.
// total_bytes includes the pinned bytes, so the share held to the budget is total_bytes -
// pinned_bytes.
struct Cache {
  std::list<Entry> entries;  // most recently used first
  absl::flat_hash_map<OffscreenKey, std::list<Entry>::iterator, KeyHash> index;
  uint64_t frame = 0;
  uint64_t total_bytes = 0;
  uint64_t pinned_bytes = 0;
  uint64_t pinned_entries = 0;
};
Cache g_cache;

// Reads size and key before the entry is erased. It removes pinned entries too, so the trimming
// loops test for them first. Textures already handed out live on through their own references.
void evict(std::list<Entry>::iterator it) {
  g_cache.total_bytes -= it->size;
  if (it->pinned) {
    g_cache.pinned_bytes -= it->size;
    --g_cache.pinned_entries;
  }
  g_cache.index.erase(it->key);
  g_cache.entries.erase(it);
}

OffscreenTarget copy_of(const OffscreenTarget& t) {
  OffscreenTarget c;
  c.texture = TextureHandle::retain(t.texture.get());
  c.view = TextureViewRef::retain(t.view.get());
  c.width = t.width;
  c.height = t.height;
  c.depth_or_layers = t.depth_or_layers;
  c.format = t.format;
  return c;
}

OffscreenPair copy_of(const OffscreenPair& p) { return {copy_of(p.color), copy_of(p.depth)}; }

OffscreenPair create_pair(const OffscreenKey& key, uint64_t& size) {
  OffscreenPair p;
  p.color = create_offscreen_target("Offscreen Color", key.width, key.height, key.color_format,
                          WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                              WGPUTextureUsage_TextureBinding |
                              WGPUTextureUsage_RenderAttachment);
  p.depth = create_offscreen_target("Offscreen Depth", key.width, key.height, key.depth_format,
                          WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
  // A pair without textures adds 0 to the cache's byte total.
  if (!p.color.texture) {  // recording without a device
    size = 0;
    return p;
  }
  size = gpu::mip_chain_size(static_cast<WGPUTextureFormat>(key.color_format), key.width,
                             key.height, 1) +
         gpu::mip_chain_size(static_cast<WGPUTextureFormat>(key.depth_format), key.width,
                             key.height, 1);
  return p;
}

}  // namespace

OffscreenTarget create_offscreen_target(const char* label, uint32_t w, uint32_t h,
                                        uint32_t format, WGPUTextureUsage usage) {
  OffscreenTarget t;
  t.width = w;
  t.height = h;
  t.format = format;
  if (gpu::g_device == nullptr) return t;  // recording without a device
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view(label);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = static_cast<WGPUTextureFormat>(format);
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  t.texture = TextureHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &d));
  t.view = TextureViewRef::adopt(wgpuTextureCreateView(t.texture.get(), nullptr));
  return t;
}

// Packs the fields byte by byte, low byte first, so struct padding never reaches the hash. Two
// colour targets give 4 + 2 * 5 + 8 = 22 bytes; the buffer's 52 hold the maximum of eight.
uint64_t RenderTargetLayout::compute_hash() const {
  uint8_t bytes[4 + 8 * 5 + 8];
  size_t n = 0;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint32_t count = color_count > 8 ? 8 : color_count;
  put32(color_count);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[n++] = colors[i].kind;
    put32(colors[i].format);
  }
  put32(depth_format);
  put32(sample_count);
  return XXH3_64bits(bytes, n);
}

RenderTargetLayout efb_render_target_layout() {
  RenderTargetLayout l;
  const gpu::TextureWithSampler& color = gpu::g_frame_buffer;
  l.color_count = 1;
  l.colors[0] = {kAttachmentScene, static_cast<uint32_t>(color.format), color.size.width,
                 color.size.height};
  const gpu::TextureWithSampler& normals = gpu::g_normals_buffer;
  if (normals.texture != nullptr) {
    l.color_count = 2;
    l.colors[1] = {kAttachmentTexture, static_cast<uint32_t>(normals.format),
                   normals.size.width, normals.size.height};
  }
  l.depth_format = gpu::g_depth_buffer.view != nullptr
                       ? static_cast<uint32_t>(gpu::g_graphics_config.depth_format)
                       : 0;
  l.sample_count = gpu::g_graphics_config.msaa_samples;
  l.hash = l.compute_hash();
  return l;
}

RenderTargetLayout current_render_target_layout() {
  RenderTargetLayout l;
  const detail::FramePacket* packet = current_packet();
  const PassInfo info = current_pass_info();
  if (packet == nullptr || !info.active) {
    l.hash = l.compute_hash();
    return l;
  }
  const RenderPass& p = packet->passes.back();
  l.color_count = p.color_count;
  for (uint32_t i = 0; i < p.color_count && i < 8; ++i)
    l.colors[i] = {p.colors[i].kind, p.colors[i].format, p.colors[i].width, p.colors[i].height};
  l.depth_format = p.depth_enabled || p.stencil_enabled ? p.depth_format : 0;
  l.sample_count = p.sample_count;
  l.hash = l.compute_hash();
  return l;
}

OffscreenPair acquire_offscreen_target(uint32_t width, uint32_t height) {
  const OffscreenKey key{width, height, static_cast<uint32_t>(gpu::g_frame_buffer.format),
                         static_cast<uint32_t>(gpu::g_graphics_config.depth_format)};
  if (auto hit = g_cache.index.find(key); hit != g_cache.index.end()) {
    auto it = hit->second;
    it->last_used = g_cache.frame;
    g_cache.entries.splice(g_cache.entries.begin(), g_cache.entries, it);
    return copy_of(it->pair);
  }
  uint64_t size = 0;
  OffscreenPair pair = create_pair(key, size);
  // The caller's references are taken before the pair moves into the cache, because insertion
  // evicts a pair that alone exceeds the budget. The caller's copy still works then.
  OffscreenPair out = copy_of(pair);
  offscreen_cache_insert(key, std::move(pair), size);
  return out;
}

// Replaces an entry with the same key, then trims from the least recently used end. With eight
// unpinned 8 MiB pairs held, a ninth makes 72 MiB and one is evicted, back to 64. The new entry
// fits the budget by itself, so the loop stops before reaching it.
void offscreen_cache_insert(const OffscreenKey& key, OffscreenPair pair, uint64_t size) {
  if (auto old = g_cache.index.find(key); old != g_cache.index.end()) evict(old->second);
  g_cache.entries.push_front({key, std::move(pair), size, g_cache.frame, false});
  g_cache.index[key] = g_cache.entries.begin();
  g_cache.total_bytes += size;
  if (size > kOffscreenBudget) {
    evict(g_cache.entries.begin());
    return;
  }
  auto it = g_cache.entries.end();
  while (g_cache.total_bytes - g_cache.pinned_bytes > kOffscreenBudget &&
         it != g_cache.entries.begin()) {
    --it;
    if (!it->pinned) {
      auto victim = it;
      // Step off the victim first, since erasing it invalidates its iterator.
      ++it;
      evict(victim);
    }
  }
}

bool offscreen_cache_contains(const OffscreenKey& key) { return g_cache.index.contains(key); }

OffscreenCacheStats offscreen_cache_stats() {
  return {g_cache.total_bytes - g_cache.pinned_bytes,
          g_cache.entries.size() - g_cache.pinned_entries};
}

void prewarm_offscreen_target(uint32_t width, uint32_t height, uint32_t color_format,
                              uint32_t depth_format) {
  const OffscreenKey key{width, height, color_format, depth_format};
  if (offscreen_cache_contains(key)) return;
  uint64_t size = 0;
  OffscreenPair pair = create_pair(key, size);
  offscreen_cache_insert(key, std::move(pair), size);
}

// An entry last used in frame 16 has age 32 at frame 48 and stays, then goes at the next sweep,
// frame 64. The list is in order of last use, so the walk from the back can stop at the first
// entry young enough.
void age_offscreen_targets() {
  ++g_cache.frame;
  if (g_cache.frame % kOffscreenEvictionPeriod != 0) return;
  auto it = g_cache.entries.end();
  while (it != g_cache.entries.begin()) {
    --it;
    if (g_cache.frame - it->last_used <= kOffscreenMaxAge) break;
    if (!it->pinned) {
      auto victim = it;
      ++it;
      evict(victim);
    }
  }
}

void reset_offscreen_cache() {
  while (!g_cache.entries.empty()) evict(g_cache.entries.begin());
  g_cache.frame = 0;
}

}  // namespace corvane::gfx
