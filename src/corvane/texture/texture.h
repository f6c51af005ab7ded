#pragma once
// The layer's GPU texture handle and the textures made for GX data: static textures filled
// from converted GX data, dynamic textures that EFB copies resolve into, render textures that
// conversion passes draw into; and the sampler a GX texture object asks for.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "corvane/gfx/webgpu_ref.h"

namespace corvane::gfx {

inline constexpr uint32_t kGpuReadyFormat = 0xFFFFFFFF;  // data needs no GX conversion

struct TextureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth_or_layers = 1;
};

// Always made by std::make_shared and held through std::shared_ptr. Members are released in
// reverse order: attachment_view, view, texture.
struct TextureRef {
  TextureHandle texture;
  TextureViewRef view;             // for sampling, all mip levels
  TextureViewRef attachment_view;  // render attachment or copy target; empty for static ones
  TextureSize size;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint32_t mip_count = 1;
  uint32_t gx_format = kGpuReadyFormat;
  bool custom_mips = false;  // stored levels differ from a box filter of level 0
  bool own_mips = false;     // brings its own full chain (replacements)
};

// The GPU format that textures of a GX format are made in, under the device's features.
WGPUTextureFormat gpu_format_for(uint32_t gx_format);

// Usage CopyDst | TextureBinding; no attachment view. Null (after an error line) when the
// device refuses it.
std::shared_ptr<TextureRef> create_texture_2d(uint32_t width, uint32_t height,
                                              uint32_t mip_count, uint32_t gx_format,
                                              std::string_view label);
// The same in a given GPU format, for data that needs no GX conversion (GX format unset).
std::shared_ptr<TextureRef> create_texture_2d_in(uint32_t width, uint32_t height,
                                                 uint32_t mip_count, WGPUTextureFormat format,
                                                 std::string_view label);
// create_texture_2d, then the data converted (the palette flag: `data` is a TLUT of
// `width` entries in GX texture format `gx_format`) and staged into the current frame's
// uploads. Null when the span is shorter than the texture needs, with a warning.
std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height,
                                                  uint32_t mip_count, uint32_t gx_format,
                                                  std::span<const uint8_t> data, bool palette,
                                                  std::string_view label);
// New contents for a texture made by new_static_texture_2d; false when refused.
bool write_texture(TextureRef& texture, std::span<const uint8_t> data);
// In the surface's format, usage CopyDst | TextureBinding | RenderAttachment, one mip.
std::shared_ptr<TextureRef> new_dynamic_texture_2d(uint32_t width, uint32_t height,
                                                   uint32_t gx_format, std::string_view label);
// In the GX format's GPU format, usage TextureBinding | RenderAttachment, one mip.
std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height,
                                               uint32_t gx_format, std::string_view label);

// ---- Samplers ------------------------------------------------------------------------------
struct MinFilter {
  WGPUFilterMode min;
  WGPUMipmapFilterMode mipmap;  // Undefined: no mipmapping
};
// GX filter number (GX_NEAR 0 .. GX_LIN_MIP_LIN 5) of a 3-bit minification code.
uint32_t gx_min_filter(uint32_t code);
// A GX filter number above 5 is fatal ("invalid filter mode {}").
MinFilter min_filter_modes(uint32_t gx_filter);
// Wrap 0-2; 3 is fatal ("invalid wrap mode {}").
WGPUAddressMode address_mode(uint32_t wrap);

// The sampler of a GX texture object's mode words over the bound texture (null: none).
// The label is a static string.
WGPUSamplerDescriptor sampler_descriptor(uint32_t mode0, uint32_t mode1,
                                         const TextureRef* texture);

}  // namespace corvane::gfx
