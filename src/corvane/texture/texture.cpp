/*
 * Makes WebGPU textures from GX or GPU-ready image bytes and builds the sampler descriptors they
 * are read through. The creation functions all end in make_texture, which lets create_objects make
 * the texture and its view under an error scope. Filling is a separate path: convert_for checks
 * the span and settles which bytes to use, then stage_levels queues an upload per level. The
 * TextureRef ties these together, since its size, format and level count drive the conversion and
 * its custom_mips and own_mips flags steer sampler_descriptor.
 */
#include "corvane/texture/texture.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/gfx/recorder.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"

namespace corvane::gfx {
namespace {

constexpr corvane::LogModule Log{"corvane::gfx"};
// A span of exactly this length silences warn_long_span; the short-span check in convert_for still
// applies to it.
constexpr uint64_t kUnknownSize = 0xFFFFFFFF;

// Creates the texture and its sampling view inside a validation error scope; a refusal gives
// an empty texture and an error line.
bool create_objects(TextureRef& t, const WGPUTextureDescriptor& desc, std::string_view label) {
  WGPUDevice device = gpu::g_device;
  if (device == nullptr) return false;  // no device (stream tests and tools): no texture
  // Pushed before both create calls so that their validation errors land in this scope. No path
  // between here and the pop returns early, which keeps the device's scope stack balanced.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  TextureHandle texture = TextureHandle::adopt(wgpuDeviceCreateTexture(device, &desc));
  // A WGPUStringView is only a pointer and a length, so the formatted label needs a named string
  // that outlives the create call.
  const std::string view_label = fmt::format("{} view", label);
  WGPUTextureViewDescriptor vd{};
  vd.label = gpu::string_view(view_label);
  vd.format = desc.format;
  vd.dimension = WGPUTextureViewDimension_2D;
  vd.baseMipLevel = 0;
  // Takes the descriptor's count, which make_texture has already clamped, and not the data's level
  // count.
  vd.mipLevelCount = desc.mipLevelCount;
  vd.baseArrayLayer = 0;
  vd.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  vd.aspect = WGPUTextureAspect_All;
  TextureViewRef view;
  if (texture) view = TextureViewRef::adopt(wgpuTextureCreateView(texture.get(), &vd));

  struct Scope {
    bool done = false;
    WGPUErrorType type = WGPUErrorType_NoError;
    std::string message;
  } scope;
  WGPUPopErrorScopeCallbackInfo cb{};
  // In this mode the callback runs only inside wgpuInstanceWaitAny, so it may write to the Scope
  // on this stack frame through a plain pointer.
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                   void* u1, void*) {
    auto* s = static_cast<Scope*>(u1);
    s->done = true;
    // A pop that itself fails is turned into an Unknown error, so it cannot pass the NoError test
    // below.
    s->type = status == WGPUPopErrorScopeStatus_Success ? type : WGPUErrorType_Unknown;
    // The message view is valid only during the callback, hence the copy.
    s->message = std::string(gpu::to_string_view(message));
  };
  cb.userdata1 = &scope;
  WGPUFutureWaitInfo wait{wgpuDevicePopErrorScope(device, cb), 0};
  wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, UINT64_MAX);
  // `done` stays false if the wait ended without running the callback; that counts as a failure
  // too, because the validation result is then not known.
  if (!texture || !view || !scope.done || scope.type != WGPUErrorType_NoError) {
    Log.error("Failed to create texture {} ({}x{}, {} levels, {}): {}", label, desc.size.width,
              desc.size.height, desc.mipLevelCount, gpu::format_name(desc.format),
              scope.message);
    return false;
  }
  // The caller's TextureRef is written only after all checks pass, so a refusal leaves it as it
  // was.
  t.texture = std::move(texture);
  t.view = std::move(view);
  t.size = {desc.size.width, desc.size.height, 1};
  t.format = desc.format;
  return true;
}

std::shared_ptr<TextureRef> make_texture(uint32_t width, uint32_t height, uint32_t mip_count,
                                         WGPUTextureFormat format, WGPUTextureUsage usage,
                                         uint32_t gx_format, std::string_view label,
                                         bool attachment) {
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view(label);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {width, height, 1};
  d.format = format;
  // WebGPU allows no more levels than halvings of the larger side (a 1x1 texture has one);
  // `mip_count` stays the data's level count.
  d.mipLevelCount = std::min(mip_count, uint32_t(std::bit_width(std::max(width, height))));
  d.sampleCount = 1;
  auto t = std::make_shared<TextureRef>();
  if (!create_objects(*t, d, label)) return nullptr;
  // Kept unclamped because convert_for works out the size of the source data from it, while
  // stage_levels asks the texture for its real count.
  t->mip_count = mip_count;
  t->gx_format = gx_format;
  // A second reference to the sampling view, not a new view. That suits an attachment, which must
  // cover a single level: the callers that ask for one pass a mip count of 1.
  if (attachment) t->attachment_view = TextureViewRef::retain(t->view.get());
  return t;
}

// Stages the texture's levels of tightly packed `bytes` in its format.
void stage_levels(const TextureRef& t, const uint8_t* bytes) {
  const uint32_t info = gpu::format_block_info(t.format);
  const uint32_t bw = gpu::block_width(info), bh = gpu::block_height(info);
  const uint32_t bb = gpu::block_bytes(info);
  // May be lower than mip_count; data for levels past this count is not uploaded.
  const uint32_t levels = wgpuTextureGetMipLevelCount(t.texture.get());
  uint64_t offset = 0;
  for (uint32_t i = 0; i < levels; ++i) {
    uint32_t w = std::max<uint32_t>(1, t.size.width >> i);
    uint32_t h = std::max<uint32_t>(1, t.size.height >> i);
    // Sizes are rounded up to whole blocks. With the 4x4 blocks of 8 bytes of BC1, a 10x6 level
    // becomes 12x8, giving 24 bytes a row, 2 rows and 48 bytes in all; a 1x1 level still takes one
    // full block. Formats with 1x1 blocks are unchanged.
    w = (w + bw - 1) / bw * bw;
    h = (h + bh - 1) / bh * bh;
    const uint32_t row_bytes = w / bw * bb;
    const uint32_t rows = h / bh;
    TexelCopyInfo dst;
    // Each queued upload gets its own reference to the texture, as `dst` is moved away.
    dst.texture = TextureHandle::retain(t.texture.get());
    dst.mip_level = i;
    push_texture_upload(bytes + offset, row_bytes, rows, std::move(dst), w, h,
                        t.size.depth_or_layers);
    // Widened before multiplying so the product is made in 64 bits. Levels follow each other
    // without padding, so this sum is also where the next one starts.
    offset += uint64_t{row_bytes} * rows * t.size.depth_or_layers;
  }
}

// `bytes` points into the caller's span, into `owned`, or into the thread's scratch buffer. It
// must therefore be staged before the span goes away and before convert_for runs again on the same
// thread.
struct Converted {
  const uint8_t* bytes;
  uint64_t used;  // bytes of the caller's span the data takes (all its levels)
  bool custom_mips;
  std::optional<ImageData> owned;
};

// The bytes to stage for `data`, or nothing (after a warning) when they cannot be made.
// `who` is the warning's prefix.
std::optional<Converted> convert_for(const TextureRef& t, std::span<const uint8_t> data,
                                     bool palette, const std::string& who) {
  // The size needed depends on the kind of data, and GPU-ready data is tested first, so the
  // palette flag has no effect on it. A TLUT takes 2 bytes per entry, 512 for a width of 256, with
  // height and levels ignored.
  const uint32_t w = t.size.width, h = t.size.height;
  uint64_t needed;
  if (t.gx_format == kGpuReadyFormat)
    needed = gpu::mip_chain_size(t.format, w, h, t.mip_count);
  else if (palette)
    needed = uint64_t{2} * w;
  else
    needed = gx::texture_buffer_size(t.gx_format, w, h, t.mip_count);
  if (data.size() < needed) {
    Log.warn("{}: texture needs {} bytes, but given {} bytes", who, needed, data.size());
    return std::nullopt;
  }
  // Starts out pointing at the caller's bytes; the paths below replace the pointer only if a
  // conversion produced something.
  Converted c{data.data(), needed, false, std::nullopt};
  if (t.gx_format == kGpuReadyFormat) return c;
  if (palette) {
    c.owned = convert_tlut(t.gx_format, w, data);
    if (!c.owned) return std::nullopt;
    c.bytes = c.owned->data.get();
    return c;
  }
  const uint64_t out_size = converted_size(t.gx_format, w, h, t.mip_count);
  // A size of 0 means no output buffer is wanted, and the caller's bytes are staged as they are.
  if (out_size == 0) return c;
  // Reused between calls and only ever grown, so repeated conversions on a thread need no new
  // allocation. The next conversion overwrites it.
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < out_size) scratch.resize(out_size);
  const std::optional<ConvertedTexture> r =
      convert_texture_into(t.gx_format, w, h, t.mip_count, data, scratch);
  if (!r) return std::nullopt;
  // The converter can also report an empty result, which again keeps the caller's bytes; its
  // custom_mips answer is taken either way.
  if (r->size != 0) c.bytes = scratch.data();
  c.custom_mips = r->custom_mips;
  return c;
}

void warn_long_span(const std::string& who, uint64_t used, uint64_t given) {
  if (given != kUnknownSize && given > used)
    Log.warn("{}: texture used {} bytes, but given {} bytes", who, used, given);
}

}  // namespace

WGPUTextureFormat gpu_format_for(uint32_t gx_format) {
  // The answer also fixes the layout of the converted bytes, since stage_levels takes its block
  // size from it. Colour-index formats keep the index itself in a signed 16-bit texel, which has
  // room for the 14 bits of C14X2.
  switch (gx_format) {
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2: return WGPUTextureFormat_R16Sint;
    // This Dawn has no swizzled views, so the flag stays false and these expand to RGBA8.
    case GX_TF_R8_PC:
      return gpu::g_has_texture_swizzle ? WGPUTextureFormat_R8Unorm : WGPUTextureFormat_RGBA8Unorm;
    case GX_TF_RG8_PC:
      return gpu::g_has_texture_swizzle ? WGPUTextureFormat_RG8Unorm : WGPUTextureFormat_RGBA8Unorm;
    case GX_TF_BC1_PC:
      return gpu::g_has_bc_textures ? WGPUTextureFormat_BC1RGBAUnorm : WGPUTextureFormat_RGBA8Unorm;
    default: return WGPUTextureFormat_RGBA8Unorm;
  }
}

std::shared_ptr<TextureRef> create_texture_2d(uint32_t width, uint32_t height,
                                              uint32_t mip_count, uint32_t gx_format,
                                              std::string_view label) {
  return make_texture(width, height, mip_count, gpu_format_for(gx_format),
                      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, gx_format,
                      label, false);
}

std::shared_ptr<TextureRef> create_texture_2d_in(uint32_t width, uint32_t height,
                                                 uint32_t mip_count, WGPUTextureFormat format,
                                                 std::string_view label) {
  return make_texture(width, height, mip_count, format,
                      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding, kGpuReadyFormat,
                      label, false);
}

std::shared_ptr<TextureRef> new_static_texture_2d(uint32_t width, uint32_t height,
                                                  uint32_t mip_count, uint32_t gx_format,
                                                  std::span<const uint8_t> data, bool palette,
                                                  std::string_view label) {
  // The span is checked before the texture is made, on a record of what it would be.
  TextureRef probe;
  // Holds no GPU objects: convert_for reads only the size, format, level count and GX format, so
  // those four must be filled in.
  probe.size = {width, height, 1};
  probe.mip_count = mip_count;
  probe.gx_format = gx_format;
  probe.format = gpu_format_for(gx_format);
  const std::string who = fmt::format("new_static_texture_2d[{}]", label);
  std::optional<Converted> c = convert_for(probe, data, palette, who);
  if (!c) return nullptr;
  // `c` may point into the scratch buffer, which stays intact here because creating a texture
  // converts nothing.
  std::shared_ptr<TextureRef> t = create_texture_2d(width, height, mip_count, gx_format, label);
  if (!t) return nullptr;
  t->custom_mips = c->custom_mips;
  stage_levels(*t, c->bytes);
  warn_long_span(who, c->used, data.size());
  return t;
}

// Repeats the convert and stage steps on the existing GPU objects, so the new data must fit the
// size, format and level count set at creation. On a refusal nothing is staged and custom_mips
// keeps its old value.
bool write_texture(TextureRef& texture, std::span<const uint8_t> data) {
  const std::string who = "write_texture";
  std::optional<Converted> c = convert_for(texture, data, false, who);
  if (!c) return false;
  texture.custom_mips = c->custom_mips;
  stage_levels(texture, c->bytes);
  warn_long_span(who, c->used, data.size());
  return true;
}

std::shared_ptr<TextureRef> new_dynamic_texture_2d(uint32_t width, uint32_t height,
                                                   uint32_t gx_format, std::string_view label) {
  // The GPU format comes from the surface configuration; gx_format is only recorded on the
  // texture.
  return make_texture(width, height, 1, gpu::g_graphics_config.surface.format,
                      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                          WGPUTextureUsage_RenderAttachment,
                      gx_format, label, true);
}

std::shared_ptr<TextureRef> new_render_texture(uint32_t width, uint32_t height,
                                               uint32_t gx_format, std::string_view label) {
  // Without CopyDst this texture cannot take staged uploads; its contents come from render passes.
  return make_texture(width, height, 1, gpu_format_for(gx_format),
                      WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                      gx_format, label, true);
}

// ---- Samplers ------------------------------------------------------------------------------

uint32_t gx_min_filter(uint32_t code) {
  // Bit 2 of the code picks linear filtering within a level and the low two bits the mip mode, so
  // code 6 gives filter 5. The codes 3 and 7 have no filter and fall back to 0, which keeps a
  // 3-bit field clear of the fatal case in min_filter_modes.
  static constexpr uint32_t kFilters[8] = {0, 1, 2, 0, 3, 4, 5, 0};
  return kFilters[code & 7];
}

MinFilter min_filter_modes(uint32_t gx_filter) {
  switch (gx_filter) {
    case 0: return {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Undefined};
    case 1: return {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Nearest};
    case 2: return {WGPUFilterMode_Nearest, WGPUMipmapFilterMode_Linear};
    case 3: return {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Undefined};
    case 4: return {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Nearest};
    case 5: return {WGPUFilterMode_Linear, WGPUMipmapFilterMode_Linear};
    default: Log.fatal("invalid filter mode {}", gx_filter);
  }
}

WGPUAddressMode address_mode(uint32_t wrap) {
  switch (wrap) {
    case 0: return WGPUAddressMode_ClampToEdge;
    case 1: return WGPUAddressMode_Repeat;
    case 2: return WGPUAddressMode_MirrorRepeat;
    default: Log.fatal("invalid wrap mode {}", wrap);
  }
}

WGPUSamplerDescriptor sampler_descriptor(uint32_t mode0, uint32_t mode1,
                                         const TextureRef* texture) {
  static constexpr std::string_view kLabel = "Generated Filtering Sampler";
  WGPUSamplerDescriptor d{};
  d.label = gpu::string_view(kLabel);
  // In mode0, bits 0-1 and 2-3 are the wraps, bit 4 the magnification filter, bits 5-7 the
  // minification code and bits 19-20 the anisotropy. For example 0xD5 repeats on both axes,
  // magnifies linearly and has code 6, linear with linear mipmapping.
  d.addressModeU = address_mode(mode0 & 3);
  d.addressModeV = address_mode((mode0 >> 2) & 3);
  d.addressModeW = WGPUAddressMode_Repeat;
  d.magFilter = (mode0 >> 4) & 1 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
  const MinFilter f = min_filter_modes(gx_min_filter((mode0 >> 5) & 7));
  d.minFilter = f.min;
  d.mipmapFilter = f.mipmap;
  d.compare = WGPUCompareFunction_Undefined;
  // The limits are 8-bit counts of sixteenths of a level: 0x28 is 40, or 2.5 levels.
  const float lod_min = static_cast<float>(mode1 & 0xFF) * 0.0625f;
  // WebGPU refuses a maximum below the minimum.
  const float lod_max = std::max(lod_min, static_cast<float>((mode1 >> 8) & 0xFF) * 0.0625f);
  const uint32_t max_aniso = gpu::g_graphics_config.texture_anisotropy;
  uint16_t aniso = 1;
  switch ((mode0 >> 19) & 3) {
    // With a configured anisotropy of 16 this gives 8 and the next case 16. The floor of 1 covers
    // a setting of 0 or 1, and a result of 1 fails the test for 2 or more further down.
    case 1: aniso = static_cast<uint16_t>(std::max(1u, max_aniso >> 1)); break;
    case 2: aniso = static_cast<uint16_t>(max_aniso == 0 ? 1 : max_aniso); break;
    default: break;
  }
  const bool mipmapped = f.mipmap != WGPUMipmapFilterMode_Undefined;
  const bool own_mips = texture != nullptr && texture->own_mips;
  const bool custom_mips = texture != nullptr && texture->custom_mips;
  d.maxAnisotropy = 1;
  if (!mipmapped) {
    d.lodMinClamp = 0;
    // A range of 0 to 0 pins sampling to level 0. A texture with its own chain is opened up to all
    // its levels instead, even though the mode word asks for no mipmapping, and then needs a real
    // mipmap filter.
    d.lodMaxClamp = own_mips ? 1000.0f : 0.0f;
    if (own_mips) d.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    return d;
  }
  // The mode word's range is ignored for a texture that brings its own chain.
  d.lodMinClamp = own_mips ? 0.0f : lod_min;
  d.lodMaxClamp = own_mips ? 1000.0f : lod_max;
  // WebGPU accepts a maxAnisotropy above 1 only when all three filters are linear, so the
  // requested ones are overridden. Textures whose stored levels are not plain reductions of level
  // 0 keep the filters asked for.
  if (!custom_mips && aniso >= 2) {
    d.minFilter = d.magFilter = WGPUFilterMode_Linear;
    d.mipmapFilter = WGPUMipmapFilterMode_Linear;
    d.maxAnisotropy = aniso;
  }
  return d;
}

}  // namespace corvane::gfx
