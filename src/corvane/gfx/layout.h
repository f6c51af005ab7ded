#pragma once
// Render-target layouts (the attachments a pipeline is built for, with their hash) and the
// cache of offscreen colour and depth targets kept across frames.

#include <cstdint>
#include <functional>

#include "corvane/gfx/webgpu_ref.h"

namespace corvane::gfx {

inline constexpr uint8_t kAttachmentScene = 0;    // the scene colour target
inline constexpr uint8_t kAttachmentTexture = 1;  // an extra target backed by a texture
inline constexpr uint8_t kAttachmentNone = 2;

struct RenderTargetEntry {
  uint8_t kind = kAttachmentNone;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct RenderTargetLayout {
  uint64_t hash = 0;
  uint32_t color_count = 0;
  RenderTargetEntry colors[8]{};
  uint32_t depth_format = 0;
  uint32_t sample_count = 0;

  // Over the count, each counted entry's kind and format, depth format and sample count
  // (sizes left out, so targets of any size share pipelines).
  uint64_t compute_hash() const;
};
static_assert(sizeof(RenderTargetLayout) == 152);

// The EFB's layout: scene colour, the scene normals when kept, depth and samples.
RenderTargetLayout efb_render_target_layout();
// The current pass's layout (depth only when the pass uses depth or stencil).
RenderTargetLayout current_render_target_layout();

// ---- Offscreen target cache ----------------------------------------------------------------
struct OffscreenTarget {
  TextureHandle texture;
  TextureViewRef view;
  uint32_t width = 0, height = 0, depth_or_layers = 1;
  uint32_t format = 0;
};

struct OffscreenPair {
  OffscreenTarget color;
  OffscreenTarget depth;
};

struct OffscreenKey {
  uint32_t width, height, color_format, depth_format;
  bool operator==(const OffscreenKey&) const = default;
};

struct OffscreenCacheStats {
  uint64_t bytes;    // unpinned
  uint64_t entries;  // unpinned
};

inline constexpr uint64_t kOffscreenBudget = 0x4000000;  // 64 MiB
inline constexpr uint64_t kOffscreenMaxAge = 32;
inline constexpr uint64_t kOffscreenEvictionPeriod = 16;

// A 2D target of one mip and one sample with its default view (without a device: only its
// size and format).
OffscreenTarget create_offscreen_target(const char* label, uint32_t width, uint32_t height,
                                        uint32_t format, WGPUTextureUsage usage);
// Copies of the cached (or new) pair for a size in the EFB's formats.
OffscreenPair acquire_offscreen_target(uint32_t width, uint32_t height);
void offscreen_cache_insert(const OffscreenKey& key, OffscreenPair pair, uint64_t size);
bool offscreen_cache_contains(const OffscreenKey& key);
OffscreenCacheStats offscreen_cache_stats();
void prewarm_offscreen_target(uint32_t width, uint32_t height, uint32_t color_format,
                              uint32_t depth_format);
// One frame older; every 16 frames the entries unused for more than 32 are evicted.
void age_offscreen_targets();
// Evicts everything and zeroes the frame counter.
void reset_offscreen_cache();

}  // namespace corvane::gfx
