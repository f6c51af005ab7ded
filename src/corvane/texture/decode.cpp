#include "corvane/texture/decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode_kernels.h"
#include "corvane/texture/gx_format.h"

namespace corvane::gfx {
namespace {

using detail::Kernels;
using detail::TileRowFn;

constexpr corvane::LogModule Log{"corvane::gfx"};
constexpr uint32_t kMaxMipCount = 32;
constexpr uint32_t kMipCheckLevels = 10;

std::atomic<const Kernels*> g_kernels{nullptr};
std::atomic<DecodeIsa> g_isa{DecodeIsa::Plain};

const Kernels* kernels_for(DecodeIsa isa) {
  switch (isa) {
    case DecodeIsa::Plain: return &detail::plain_kernels();
    case DecodeIsa::Sse41:
      return __builtin_cpu_supports("sse4.1") ? detail::sse41_kernels() : nullptr;
    case DecodeIsa::Avx2:
      return __builtin_cpu_supports("avx2") ? detail::avx2_kernels() : nullptr;
  }
  return nullptr;
}

const Kernels& kernels() {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (k) return *k;
  for (DecodeIsa isa : {DecodeIsa::Avx2, DecodeIsa::Sse41, DecodeIsa::Plain}) {
    if ((k = kernels_for(isa))) {
      g_isa.store(isa, std::memory_order_relaxed);
      g_kernels.store(k, std::memory_order_release);
      return *k;
    }
  }
  return detail::plain_kernels();
}

struct Tiled {
  TileRowFn fn;
  uint32_t tw, th, tile_bytes, out_bpp;
};

uint32_t level_dim(uint32_t v, uint32_t level) {
  return level < 32 ? std::max<uint32_t>(1, v >> level) : 1;
}

uint64_t texel_count(uint32_t width, uint32_t height, uint32_t mip_count) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < mip_count; ++i)
    n += uint64_t{level_dim(width, i)} * level_dim(height, i);
  return n;
}

// One level of a tiled format; edge tiles are decoded whole into a scratch tile and only
// their texels inside the level are kept.
void decode_level(const Tiled& f, const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h) {
  const size_t tiles_x = (w + f.tw - 1) / f.tw, tiles_y = (h + f.th - 1) / f.th;
  const size_t full_x = w / f.tw;
  const size_t stride = size_t{w} * f.out_bpp;
  const size_t tile_stride = size_t{f.tw} * f.out_bpp;
  alignas(32) uint8_t scratch[8 * 8 * 4];
  for (size_t ty = 0; ty < tiles_y; ++ty) {
    const uint8_t* row_src = src + ty * tiles_x * f.tile_bytes;
    uint8_t* row_dst = dst + ty * f.th * stride;
    const size_t rows = std::min<size_t>(f.th, h - ty * f.th);
    size_t tx = 0;
    if (rows == f.th && full_x) {
      f.fn(row_src, row_dst, stride, full_x);
      tx = full_x;
    }
    for (; tx < tiles_x; ++tx) {
      f.fn(row_src + tx * f.tile_bytes, scratch, tile_stride, 1);
      const size_t cols = std::min<size_t>(f.tw, w - tx * f.tw);
      for (size_t r = 0; r < rows; ++r)
        std::memcpy(row_dst + r * stride + tx * tile_stride, scratch + r * tile_stride,
                    cols * f.out_bpp);
    }
  }
}

ImageData make_image(WGPUTextureFormat format, uint32_t w, uint32_t h, uint32_t mips,
                     uint64_t size) {
  ImageData img;
  img.format = format;
  img.width = w;
  img.height = h;
  img.mip_count = mips;
  img.size = size;
  if (size) img.data.reset(new uint8_t[size]);
  return img;
}

bool tiled_of(uint32_t format, Tiled& out) {
  const Kernels& k = kernels();
  switch (format) {
    case GX_TF_I4: out = {k.i4, 8, 8, 32, 4}; return true;
    case GX_TF_I8: out = {k.i8, 8, 4, 32, 4}; return true;
    case GX_TF_IA4: out = {k.ia4, 8, 4, 32, 4}; return true;
    case GX_TF_IA8: out = {k.ia8, 4, 4, 32, 4}; return true;
    case GX_TF_RGB565: out = {k.rgb565, 4, 4, 32, 4}; return true;
    case GX_TF_RGB5A3: out = {k.rgb5a3, 4, 4, 32, 4}; return true;
    case GX_TF_RGBA8: out = {k.rgba8, 4, 4, 64, 4}; return true;
    case GX_TF_CMPR: out = {k.cmpr, 8, 8, 32, 4}; return true;
    case GX_TF_C4: out = {k.c4, 8, 8, 32, 2}; return true;
    case GX_TF_C8: out = {k.c8, 8, 4, 32, 2}; return true;
    case GX_TF_C14X2: out = {k.c14x2, 4, 4, 32, 2}; return true;
    case GX_TF_BC1_PC: out = {k.bc1, 4, 4, 8, 4}; return true;
    default: return false;
  }
}

ImageData decode_tiled(const Tiled& f, WGPUTextureFormat out_format, uint32_t format,
                       uint32_t width, uint32_t height, uint32_t mips,
                       std::span<const uint8_t> data, uint64_t out_size) {
  ImageData img = make_image(out_format, width, height, mips, out_size);
  const uint8_t* src = data.data();
  uint8_t* dst = img.data.get();
  for (uint32_t i = 0; i < mips; ++i) {
    const uint32_t w = level_dim(width, i), h = level_dim(height, i);
    decode_level(f, src, dst, w, h);
    src += corvane::gx::texture_buffer_size(format, w, h, 1);
    dst += uint64_t{w} * h * f.out_bpp;
  }
  return img;
}

// Reduces an RGBA8 image to the next level's size with a 2 x 2 box filter; source
// coordinates clamp to the last row and column.
void box_reduce(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw,
                uint32_t dh) {
  const Kernels& k = kernels();
  const uint32_t pairs = std::min(dw, sw / 2);  // texels whose two columns both exist
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t y0 = std::min(sh - 1, 2 * y), y1 = std::min(sh - 1, y0 + 1);
    const uint8_t* r0 = src + size_t{y0} * sw * 4;
    const uint8_t* r1 = src + size_t{y1} * sw * 4;
    uint8_t* out = dst + size_t{y} * dw * 4;
    k.box_row(r0, r1, out, pairs);
    for (uint32_t x = pairs; x < dw; ++x) {
      const uint32_t x0 = std::min(sw - 1, 2 * x), x1 = std::min(sw - 1, x0 + 1);
      for (int c = 0; c < 4; ++c)
        out[x * 4 + c] = static_cast<uint8_t>(
            (r0[x0 * 4 + c] + r0[x1 * 4 + c] + r1[x0 * 4 + c] + r1[x1 * 4 + c] + 2) >> 2);
    }
  }
}

bool refuse_extent(const char* what, uint32_t width, uint32_t height, uint32_t mips) {
  if (width == 0 || height == 0 || mips == 0 || width > kMaxImageDimension ||
      height > kMaxImageDimension || mips > kMaxMipCount) {
    Log.warn("{}: refusing a texture of {}x{} with {} levels", what, width, height, mips);
    return true;
  }
  return false;
}

}  // namespace

std::optional<ImageData> convert_texture(uint32_t format, uint32_t width, uint32_t height,
                                         uint32_t mip_count, std::span<const uint8_t> data) {
  Tiled tiled{};
  const bool is_tiled = tiled_of(format, tiled);
  if (!is_tiled && format != GX_TF_R8_PC && format != GX_TF_RG8_PC && format != GX_TF_RGBA8_PC)
    Log.fatal("convert_texture: unknown texture format {}", format);
  if (refuse_extent("convert_texture", width, height, mip_count)) return std::nullopt;

  const uint64_t needed = corvane::gx::texture_buffer_size(format, width, height, mip_count);
  if (data.size() < needed) {
    Log.warn("convert_texture: {} {}x{} with {} levels needs {} bytes, got {}",
             tex_fmt_name(format), width, height, mip_count, needed, data.size());
    return std::nullopt;
  }
  const uint64_t texels = texel_count(width, height, mip_count);
  auto passthrough = [&](WGPUTextureFormat f) { return make_image(f, width, height, mip_count, 0); };
  auto sized = [&](uint64_t bytes) -> bool {
    if (bytes <= kMaxImageBytes) return true;
    Log.warn("convert_texture: {} bytes of output exceed the limit", bytes);
    return false;
  };

  switch (format) {
    case GX_TF_RGBA8_PC: return passthrough(WGPUTextureFormat_RGBA8Unorm);
    case GX_TF_R8_PC:
    case GX_TF_RG8_PC: {
      const bool r8 = format == GX_TF_R8_PC;
      if (corvane::gpu::g_has_texture_swizzle)
        return passthrough(r8 ? WGPUTextureFormat_R8Unorm : WGPUTextureFormat_RG8Unorm);
      if (!sized(texels * 4)) return std::nullopt;
      ImageData img = make_image(WGPUTextureFormat_RGBA8Unorm, width, height, mip_count, texels * 4);
      (r8 ? kernels().r8_to_rgba : kernels().rg8_to_rgba)(data.data(), img.data.get(), texels);
      return img;
    }
    case GX_TF_BC1_PC:
      if (corvane::gpu::g_has_bc_textures) return passthrough(WGPUTextureFormat_BC1RGBAUnorm);
      if (!sized(texels * 4)) return std::nullopt;
      return decode_tiled(tiled, WGPUTextureFormat_RGBA8Unorm, format, width, height, mip_count,
                          data, texels * 4);
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2:
      if (!sized(texels * 2)) return std::nullopt;
      return decode_tiled(tiled, WGPUTextureFormat_R16Sint, format, width, height, mip_count,
                          data, texels * 2);
    default: {
      if (!sized(texels * 4)) return std::nullopt;
      ImageData img = decode_tiled(tiled, WGPUTextureFormat_RGBA8Unorm, format, width, height,
                                   mip_count, data, texels * 4);
      if (mip_count >= 2) img.custom_mips = has_custom_mips(img.data.get(), width, height, mip_count);
      return img;
    }
  }
}

std::optional<ImageData> convert_tlut(uint32_t format, uint32_t entry_count,
                                      std::span<const uint8_t> data) {
  uint32_t (*entry)(const uint8_t*) = nullptr;
  switch (format) {
    case GX_TF_IA8: entry = [](const uint8_t* p) { return detail::ia8_to_rgba(p[0], p[1]); }; break;
    case GX_TF_RGB565: entry = [](const uint8_t* p) { return detail::rgb565_to_rgba(detail::be16(p)); }; break;
    case GX_TF_RGB5A3: entry = [](const uint8_t* p) { return detail::rgb5a3_to_rgba(detail::be16(p)); }; break;
    default: Log.fatal("convert_tlut: unsupported tlut format {}", format);
  }
  if (data.size() / 2 < entry_count) {
    Log.warn("convert_tlut: {} entries need {} bytes, got {}", entry_count,
             uint64_t{entry_count} * 2, data.size());
    return std::nullopt;
  }
  ImageData img = make_image(WGPUTextureFormat_RGBA8Unorm, entry_count, 1, 1, uint64_t{entry_count} * 4);
  for (uint32_t i = 0; i < entry_count; ++i) detail::put32(img.data.get() + i * 4, entry(data.data() + i * 2));
  return img;
}

uint32_t tlut_texture_format(uint32_t tlut_format) {
  switch (tlut_format) {
    case GX_TL_IA8: return GX_TF_IA8;
    case GX_TL_RGB565: return GX_TF_RGB565;
    case GX_TL_RGB5A3: return GX_TF_RGB5A3;
    default: Log.fatal("tlut_texture_format: unsupported tlut format {}", tlut_fmt_name(tlut_format));
  }
}

std::optional<ImageData> convert_texture_with_tlut(uint32_t format, uint32_t width,
                                                   uint32_t height, uint32_t mip_count,
                                                   std::span<const uint8_t> data,
                                                   uint32_t tlut_format, uint16_t entry_count,
                                                   std::span<const uint8_t> tlut) {
  std::optional<ImageData> indices = convert_texture(format, width, height, mip_count, data);
  if (!indices) return std::nullopt;
  auto empty = [] { return ImageData{}; };
  if (indices->size == 0) return empty();
  std::optional<ImageData> palette = convert_tlut(tlut_texture_format(tlut_format), entry_count, tlut);
  if (!palette) return std::nullopt;
  if (palette->size == 0) return empty();

  const uint64_t texels = indices->size / 2;
  if (texels * 4 > kMaxImageBytes) {
    Log.warn("convert_texture_with_tlut: {} bytes of output exceed the limit", texels * 4);
    return std::nullopt;
  }
  ImageData img = make_image(WGPUTextureFormat_RGBA8Unorm, width, height, mip_count, texels * 4);
  const uint8_t* idx = indices->data.get();
  const uint8_t* pal = palette->data.get();
  uint8_t* out = img.data.get();
  for (uint64_t i = 0; i < texels; ++i) {
    uint16_t v;
    std::memcpy(&v, idx + i * 2, 2);
    if (v < entry_count) std::memcpy(out + i * 4, pal + size_t{v} * 4, 4);
    else std::memset(out + i * 4, 0, 4);
  }
  if (mip_count >= 2) img.custom_mips = has_custom_mips(out, width, height, mip_count);
  return img;
}

bool has_custom_mips(const uint8_t* rgba8, uint32_t width, uint32_t height, uint32_t mip_count) {
  if (mip_count < 2 || width == 0 || height == 0) return false;
  const uint32_t levels = std::min(mip_count, kMipCheckLevels);
  double scores[kMipCheckLevels] = {};
  const uint32_t w1 = level_dim(width, 1), h1 = level_dim(height, 1);
  std::unique_ptr<uint8_t[]> ref(new uint8_t[size_t{w1} * h1 * 4]);
  std::unique_ptr<uint8_t[]> next(new uint8_t[size_t{w1} * h1 * 4]);
  box_reduce(rgba8, width, height, ref.get(), w1, h1);

  const uint8_t* stored = rgba8 + size_t{width} * height * 4;
  uint32_t w = w1, h = h1;
  for (uint32_t i = 1; i < levels; ++i) {
    const size_t n = size_t{w} * h * 4;
    const uint64_t sum = kernels().sq_diff(stored, ref.get(), n);
    scores[i] = std::sqrt(static_cast<double>(sum) / static_cast<double>(n)) / 2.56;
    stored += n;
    if (i + 1 < levels) {
      const uint32_t nw = level_dim(width, i + 1), nh = level_dim(height, i + 1);
      box_reduce(ref.get(), w, h, next.get(), nw, nh);
      std::swap(ref, next);
      w = nw;
      h = nh;
    }
  }
  double total = 0;
  for (uint32_t i = 1; i < levels; ++i) total += scores[i];
  return total / (levels - 1) > 15.0;
}

DecodeIsa decode_isa() {
  kernels();
  return g_isa.load(std::memory_order_relaxed);
}

bool set_decode_isa(DecodeIsa isa) {
  const Kernels* k = kernels_for(isa);
  if (!k) return false;
  g_isa.store(isa, std::memory_order_relaxed);
  g_kernels.store(k, std::memory_order_release);
  return true;
}

const char* decode_isa_name(DecodeIsa isa) {
  switch (isa) {
    case DecodeIsa::Plain: return "plain";
    case DecodeIsa::Sse41: return "sse4.1";
    case DecodeIsa::Avx2: return "avx2";
  }
  return "unknown";
}

}  // namespace corvane::gfx
