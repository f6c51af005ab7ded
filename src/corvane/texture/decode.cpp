#include "corvane/texture/decode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode_kernels.h"
#include "corvane/texture/gx_format.h"

namespace corvane::gfx {
namespace {

using detail::Kernels;
using detail::BoxRowFn;
using detail::PlaneTileFn;
using detail::TileRowFn;

constexpr corvane::LogModule Log{"corvane::gfx"};
constexpr uint32_t kMaxMipCount = 32;
constexpr uint32_t kMipCheckLevels = 10;
constexpr uint32_t kPlaneRows = 8;  // the tallest tile of the intensity formats

std::atomic<const Kernels*> g_kernels{nullptr};
std::atomic<DecodeIsa> g_isa{DecodeIsa::Plain};

const Kernels* kernels_for(DecodeIsa isa) {
  switch (isa) {
    case DecodeIsa::Plain: return &detail::plain_kernels();
    case DecodeIsa::Sse41:
      return __builtin_cpu_supports("sse4.1") ? detail::sse41_kernels() : nullptr;
    case DecodeIsa::Avx2:
      return __builtin_cpu_supports("avx2") ? detail::avx2_kernels() : nullptr;
    case DecodeIsa::Avx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                     __builtin_cpu_supports("avx512bw")
                 ? detail::avx512_kernels()
                 : nullptr;
  }
  return nullptr;
}

const Kernels& kernels() {
  const Kernels* k = g_kernels.load(std::memory_order_acquire);
  if (k) return *k;
  for (DecodeIsa isa : {DecodeIsa::Avx512, DecodeIsa::Avx2, DecodeIsa::Sse41, DecodeIsa::Plain}) {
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
  PlaneTileFn planes = nullptr;  // intensity formats: the planes the check reads from the tiles
  bool alpha = false;            // IA4, IA8: an alpha plane besides the intensity one
  PlaneTileFn box = nullptr;     // level 0's tiles straight into the reference planes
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
// their texels inside the level are kept. `rows_done(from, to)` follows each row of tiles
// with the level rows it completed.
template <typename RowsDone>
void decode_level(const Tiled& f, const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                  RowsDone rows_done) {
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
    rows_done(uint32_t(ty * f.th), uint32_t(ty * f.th + rows));
  }
}

// Rows [y_from, y_to) of an image of `bpp` bytes a texel (4: RGBA8, 1: one plane) reduced to
// the next level's size with a 2 x 2 box filter; source coordinates clamp to the last row and
// column. `src` points at source row `src_from`, the first row the output rows read.
void box_reduce_rows(const uint8_t* src, uint32_t src_from, uint32_t sw, uint32_t sh, uint8_t* dst,
                     uint32_t dw, uint32_t y_from, uint32_t y_to, uint32_t bpp) {
  const Kernels& k = kernels();
  const BoxRowFn row_fn = bpp == 4 ? k.box_row : k.box_row_plane;
  const uint32_t pairs = std::min(dw, sw / 2);  // texels whose two columns both exist
  const size_t stride = size_t{sw} * bpp;
  for (uint32_t y = y_from; y < y_to; ++y) {
    const uint32_t y0 = std::min(sh - 1, 2 * y), y1 = std::min(sh - 1, y0 + 1);
    const uint8_t* r0 = src + (y0 - src_from) * stride;
    const uint8_t* r1 = src + (y1 - src_from) * stride;
    uint8_t* out = dst + size_t{y} * dw * bpp;
    row_fn(r0, r1, out, pairs);
    for (uint32_t x = pairs; x < dw; ++x) {
      const uint32_t x0 = std::min(sw - 1, 2 * x), x1 = std::min(sw - 1, x0 + 1);
      for (uint32_t c = 0; c < bpp; ++c)
        out[x * bpp + c] = static_cast<uint8_t>(
            (r0[x0 * bpp + c] + r0[x1 * bpp + c] + r1[x0 * bpp + c] + r1[x1 * bpp + c] + 2) >> 2);
    }
  }
}

// How the check sees a level: its RGBA8 texels, or for the intensity formats the intensity
// plane (R = G = B, and for I4/I8 also A) and the alpha plane. The filter works per channel,
// so the references keep R = G = B, and a plane byte's squared difference counts `weight`
// times in the RGBA8 sum: the same integers as on the texels.
struct CheckLayout {
  uint32_t planes, bpp;
  uint32_t weight[2];
};
constexpr CheckLayout kRgbaLayout{1, 4, {1, 0}};
constexpr CheckLayout kIntensityLayout{1, 1, {4, 0}};
constexpr CheckLayout kIntensityAlphaLayout{2, 1, {3, 1}};

// The custom-mips check, fed level by level as the levels become available (a row range at a
// time): level 0's rows are reduced into the reference of level 1, each further level's rows
// are compared with its reference, and each reference is reduced into the next one when its
// level is done. The references live in per-thread buffers that only grow.
//
// The answer is final as soon as the scores so far pass the threshold: scores are never
// negative, and IEEE addition, division and square root are monotone, so the scores of the
// completed levels (summed in the final order) plus the current level's score over the rows
// compared so far bound the final sum from below. The rest of the chain is then not checked.
class MipCheck {
 public:
  MipCheck(uint32_t width, uint32_t height, uint32_t mip_count, const CheckLayout& layout = kRgbaLayout)
      : width_(width), height_(height), levels_(std::min(mip_count, kMipCheckLevels)), layout_(layout) {
    if (levels_ < 2) return;
    const size_t w1 = level_dim(width, 1), h1 = level_dim(height, 1);
    const size_t w2 = level_dim(width, 2), h2 = level_dim(height, 2);
    // Sized alike for every layout (two planes take half of what RGBA8 does), so that one
    // chain of a size warms them for every format.
    thread_local std::vector<uint8_t> a, b, rows;
    if (a.size() < w1 * h1 * 4) a.resize(w1 * h1 * 4);
    if (b.size() < w2 * h2 * 4) b.resize(w2 * h2 * 4);
    if (rows.size() < size_t{kPlaneRows} * 2 * width) rows.resize(size_t{kPlaneRows} * 2 * width);
    for (uint32_t p = 0; p < layout.planes; ++p) {
      ref_[p] = a.data() + p * w1 * h1 * layout.bpp;
      next_[p] = b.data() + p * w2 * h2 * layout.bpp;
    }
    plane_rows_ = rows.data();
  }

  // Room for the planes of one row of tiles (at most kPlaneRows rows of level 0, two planes).
  uint8_t* plane_rows() const { return plane_rows_; }
  // Where the reference of level 1 takes the reduction of level 0's rows from `from` on, for
  // a caller that reduces whole rows of tiles of a level of even size itself.
  uint8_t* reference_rows(uint32_t plane, uint32_t from) const {
    return ref_[plane] + size_t{from / 2} * level_dim(width_, 1) * layout_.bpp;
  }

  bool active(uint32_t level) const { return !decided_ && level < levels_ && levels_ >= 2; }

  // Rows [from, to) of `level` are final; rows[p] points at row `from` of plane p.
  void rows(uint32_t level, const uint8_t* const* rows, uint32_t from, uint32_t to) {
    if (!active(level)) return;
    const uint32_t w = level_dim(width_, level), h = level_dim(height_, level);
    if (level == 0) {
      const uint32_t w1 = level_dim(width_, 1), h1 = level_dim(height_, 1);
      for (uint32_t p = 0; p < layout_.planes; ++p)
        box_reduce_rows(rows[p], from, w, h, ref_[p], w1, (from + 1) / 2, std::min(h1, (to + 1) / 2),
                        layout_.bpp);
      return;
    }
    const size_t row = size_t{w} * layout_.bpp;
    for (uint32_t p = 0; p < layout_.planes; ++p)
      sums_[level] += layout_.weight[p] * kernels().sq_diff(rows[p], ref_[p] + from * row, (to - from) * row);
    if (level != floor_level_) {
      floor_level_ = level;
      floor_ = sum_floor(level);
    }
    if (sums_[level] >= floor_ && (completed_ + score(level)) / (levels_ - 1) > 15.0) decided_ = true;
  }

  void level_done(uint32_t level) {
    if (level == 0 || !active(level)) return;
    completed_ += score(level);
    if (level + 1 >= levels_) return;
    const uint32_t w = level_dim(width_, level), h = level_dim(height_, level);
    const uint32_t nw = level_dim(width_, level + 1), nh = level_dim(height_, level + 1);
    for (uint32_t p = 0; p < layout_.planes; ++p) {
      box_reduce_rows(ref_[p], 0, w, h, next_[p], nw, 0, nh, layout_.bpp);
      std::swap(ref_[p], next_[p]);
    }
  }

  bool custom() const {
    if (levels_ < 2) return false;
    if (decided_) return true;
    double total = 0;
    for (uint32_t i = 1; i < levels_; ++i) total += score(i);
    return total / (levels_ - 1) > 15.0;
  }

 private:
  double score(uint32_t level) const {
    const double n = double(level_dim(width_, level)) * level_dim(height_, level) * 4;
    return std::sqrt(static_cast<double>(sums_[level]) / n) / 2.56;
  }

  // A sum of `level` below which its score cannot carry the total past the threshold: the
  // exact test is made only from there on. Set a millionth low, far beyond rounding.
  uint64_t sum_floor(uint32_t level) const {
    const double missing = 15.0 * (levels_ - 1) - completed_;
    if (missing <= 0) return 0;
    const double n = double(level_dim(width_, level)) * level_dim(height_, level) * 4;
    const double floor = (missing * 2.56) * (missing * 2.56) * n * (1 - 1e-6);
    return floor >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(floor);
  }

  uint32_t width_, height_, levels_;
  CheckLayout layout_;
  uint8_t* ref_[2] = {};
  uint8_t* next_[2] = {};
  uint8_t* plane_rows_ = nullptr;
  uint64_t sums_[kMipCheckLevels] = {};
  double completed_ = 0;  // scores of the completed levels, summed as custom() sums them
  bool decided_ = false;
  uint32_t floor_level_ = 0;  // the level whose sum_floor is floor_ (0: none yet)
  uint64_t floor_ = 0;
};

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
    case GX_TF_I4: out = {k.i4, 8, 8, 32, 4, k.i4_planes, false, k.i4_box}; return true;
    case GX_TF_I8: out = {k.i8, 8, 4, 32, 4, k.i8_planes, false, k.i8_box}; return true;
    case GX_TF_IA4: out = {k.ia4, 8, 4, 32, 4, k.ia4_planes, true, k.ia4_box}; return true;
    case GX_TF_IA8: out = {k.ia8, 4, 4, 32, 4, k.ia8_planes, true, k.ia8_box}; return true;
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

// The planes of a row of tiles of an intensity format: `rows` level rows of width w into
// `intensity` and `alpha` (w bytes a row); edge tiles through a scratch tile.
void planes_of_tile_row(const Tiled& f, const uint8_t* src, uint32_t w, size_t tiles_x, size_t full_x,
                        uint32_t rows, uint8_t* intensity, uint8_t* alpha) {
  size_t tx = 0;
  if (rows == f.th && full_x) {
    f.planes(src, intensity, alpha, w, full_x);
    tx = full_x;
  }
  alignas(32) uint8_t si[8 * 8], sa[8 * 8];
  for (; tx < tiles_x; ++tx) {
    f.planes(src + tx * f.tile_bytes, si, alpha ? sa : nullptr, f.tw, 1);
    const size_t cols = std::min<size_t>(f.tw, w - tx * f.tw);
    for (size_t r = 0; r < rows; ++r) {
      std::memcpy(intensity + r * w + tx * f.tw, si + r * f.tw, cols);
      if (alpha) std::memcpy(alpha + r * w + tx * f.tw, sa + r * f.tw, cols);
    }
  }
}

// Decodes every level into `dst`; with `check`, the custom-mips check runs on each row of
// tiles while it is still in the cache, and its answer is returned. The intensity formats
// feed it their planes, read from the tiles, instead of the RGBA8 texels.
bool decode_tiled(const Tiled& f, uint32_t format, uint32_t width, uint32_t height, uint32_t mips,
                  std::span<const uint8_t> data, uint8_t* dst, bool check) {
  const bool planes = check && f.planes && kernels().box_row_plane;
  MipCheck mip_check(width, height, check ? mips : 1,
                     !planes ? kRgbaLayout : f.alpha ? kIntensityAlphaLayout : kIntensityLayout);
  const uint8_t* src = data.data();
  for (uint32_t i = 0; i < mips; ++i) {
    const uint32_t w = level_dim(width, i), h = level_dim(height, i);
    if (mip_check.active(i) && planes) {
      const size_t tiles_x = (w + f.tw - 1) / f.tw, full_x = w / f.tw;
      uint8_t* intensity = mip_check.plane_rows();
      uint8_t* alpha = f.alpha ? intensity + size_t{f.th} * w : nullptr;
      const uint8_t* tile_row = src;
      decode_level(f, src, dst, w, h, [&](uint32_t from, uint32_t to) {
        if (i == 0 && f.box && full_x == tiles_x && to - from == f.th) {
          f.box(tile_row, mip_check.reference_rows(0, from), f.alpha ? mip_check.reference_rows(1, from) : nullptr,
                level_dim(width, 1), full_x);
        } else if (mip_check.active(i)) {
          planes_of_tile_row(f, tile_row, w, tiles_x, full_x, to - from, intensity, alpha);
          const uint8_t* rows[2] = {intensity, alpha};
          mip_check.rows(i, rows, from, to);
        }
        tile_row += tiles_x * f.tile_bytes;
      });
      mip_check.level_done(i);
    } else if (mip_check.active(i)) {
      decode_level(f, src, dst, w, h, [&](uint32_t from, uint32_t to) {
        const uint8_t* rows[1] = {dst + size_t{from} * w * f.out_bpp};
        mip_check.rows(i, rows, from, to);
      });
      mip_check.level_done(i);
    } else {
      decode_level(f, src, dst, w, h, [](uint32_t, uint32_t) {});
    }
    src += corvane::gx::texture_buffer_size(format, w, h, 1);
    dst += uint64_t{w} * h * f.out_bpp;
  }
  return check && mip_check.custom();
}

bool refuse_extent(const char* what, uint32_t width, uint32_t height, uint32_t mips) {
  if (width == 0 || height == 0 || mips == 0 || width > kMaxImageDimension ||
      height > kMaxImageDimension || mips > kMaxMipCount) {
    Log.warn("{}: refusing a texture of {}x{} with {} levels", what, width, height, mips);
    return true;
  }
  return false;
}

// The conversion itself: checks the request, asks `output` for the bytes of the result (null
// refuses) and fills them. A result of size 0 is a passthrough.
template <typename Output>
std::optional<ConvertedTexture> convert(const char* what, uint32_t format, uint32_t width,
                                        uint32_t height, uint32_t mip_count,
                                        std::span<const uint8_t> data, Output output) {
  Tiled tiled{};
  const bool is_tiled = tiled_of(format, tiled);
  if (!is_tiled && format != GX_TF_R8_PC && format != GX_TF_RG8_PC && format != GX_TF_RGBA8_PC)
    Log.fatal("convert_texture: unknown texture format {}", format);
  if (refuse_extent(what, width, height, mip_count)) return std::nullopt;

  const uint64_t needed = corvane::gx::texture_buffer_size(format, width, height, mip_count);
  if (data.size() < needed) {
    Log.warn("{}: {} {}x{} with {} levels needs {} bytes, got {}", what, tex_fmt_name(format),
             width, height, mip_count, needed, data.size());
    return std::nullopt;
  }
  const uint64_t texels = texel_count(width, height, mip_count);
  auto passthrough = [](WGPUTextureFormat f) { return ConvertedTexture{f, 0, false}; };
  auto sized = [&](uint64_t bytes) -> uint8_t* {
    if (bytes > kMaxImageBytes) {
      Log.warn("{}: {} bytes of output exceed the limit", what, bytes);
      return nullptr;
    }
    return output(bytes);
  };

  switch (format) {
    case GX_TF_RGBA8_PC: return passthrough(WGPUTextureFormat_RGBA8Unorm);
    case GX_TF_R8_PC:
    case GX_TF_RG8_PC: {
      const bool r8 = format == GX_TF_R8_PC;
      if (corvane::gpu::g_has_texture_swizzle)
        return passthrough(r8 ? WGPUTextureFormat_R8Unorm : WGPUTextureFormat_RG8Unorm);
      uint8_t* out = sized(texels * 4);
      if (!out) return std::nullopt;
      (r8 ? kernels().r8_to_rgba : kernels().rg8_to_rgba)(data.data(), out, texels);
      return ConvertedTexture{WGPUTextureFormat_RGBA8Unorm, texels * 4, false};
    }
    case GX_TF_BC1_PC: {
      if (corvane::gpu::g_has_bc_textures) return passthrough(WGPUTextureFormat_BC1RGBAUnorm);
      uint8_t* out = sized(texels * 4);
      if (!out) return std::nullopt;
      decode_tiled(tiled, format, width, height, mip_count, data, out, false);
      return ConvertedTexture{WGPUTextureFormat_RGBA8Unorm, texels * 4, false};
    }
    case GX_TF_C4:
    case GX_TF_C8:
    case GX_TF_C14X2: {
      uint8_t* out = sized(texels * 2);
      if (!out) return std::nullopt;
      decode_tiled(tiled, format, width, height, mip_count, data, out, false);
      return ConvertedTexture{WGPUTextureFormat_R16Sint, texels * 2, false};
    }
    default: {
      uint8_t* out = sized(texels * 4);
      if (!out) return std::nullopt;
      const bool custom = decode_tiled(tiled, format, width, height, mip_count, data, out, mip_count >= 2);
      return ConvertedTexture{WGPUTextureFormat_RGBA8Unorm, texels * 4, custom};
    }
  }
}

}  // namespace

std::optional<ImageData> convert_texture(uint32_t format, uint32_t width, uint32_t height,
                                         uint32_t mip_count, std::span<const uint8_t> data) {
  std::unique_ptr<uint8_t[]> bytes;
  auto result = convert("convert_texture", format, width, height, mip_count, data, [&](uint64_t size) {
    bytes.reset(new uint8_t[size]);
    return bytes.get();
  });
  if (!result) return std::nullopt;
  ImageData img = make_image(result->format, width, height, mip_count, 0);
  img.size = result->size;
  img.data = std::move(bytes);
  img.custom_mips = result->custom_mips;
  return img;
}

std::optional<ConvertedTexture> convert_texture_into(uint32_t format, uint32_t width,
                                                     uint32_t height, uint32_t mip_count,
                                                     std::span<const uint8_t> data,
                                                     std::span<uint8_t> out) {
  return convert("convert_texture_into", format, width, height, mip_count, data, [&](uint64_t size) -> uint8_t* {
    if (out.size() < size) {
      Log.warn("convert_texture_into: {} bytes of output do not fit in {}", size, out.size());
      return nullptr;
    }
    return out.data();
  });
}

uint64_t converted_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mip_count) {
  const uint64_t texels = texel_count(width, height, mip_count);
  switch (format) {
    case GX_TF_RGBA8_PC: return 0;
    case GX_TF_R8_PC:
    case GX_TF_RG8_PC: return corvane::gpu::g_has_texture_swizzle ? 0 : texels * 4;
    case GX_TF_BC1_PC: return corvane::gpu::g_has_bc_textures ? 0 : texels * 4;
    default: return texels * (is_index_format(format) ? 2 : 4);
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
  MipCheck check(width, height, mip_count);
  const uint8_t* level = rgba8;
  for (uint32_t i = 0; i < mip_count && check.active(i); ++i) {
    const uint32_t w = level_dim(width, i), h = level_dim(height, i);
    check.rows(i, &level, 0, h);
    check.level_done(i);
    level += size_t{w} * h * 4;
  }
  return check.custom();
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
    case DecodeIsa::Avx512: return "avx512";
  }
  return "unknown";
}

}  // namespace corvane::gfx
