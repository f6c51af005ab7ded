/*
 * Turns DDS bytes into ImageData in three steps: validate the header, work out which bytes the
 * wanted levels occupy, then copy those bytes. Every reader passes through parse_dds_header, so
 * later steps can rely on a known format, non-zero sides and at least one level. The two
 * size-limited loaders share kept_levels and make_load; one takes its bytes from memory, the other
 * seeks in a file. The writer builds a header that the same parser accepts as RGBA8.
 */
#include "corvane/texture/dds.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "corvane/core/file.h"
#include "corvane/core/texture_format.h"

namespace corvane::gfx {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderSize = 124;
// The 4-byte magic plus the 124-byte header give 128; the DX10 extension adds five 32-bit fields,
// giving 148.
constexpr uint64_t kLegacyDataOffset = 128;
constexpr uint64_t kDx10DataOffset = 148;

constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPfFourCC = 0x4;
constexpr uint32_t kPfRgb = 0x40;
constexpr uint32_t kCapsComplex = 0x8;
constexpr uint32_t kCapsMipMap = 0x400000;
constexpr uint32_t kCaps2CubeMap = 0x200;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint32_t kDimension2D = 3;

// Packs the first character into the lowest byte, as rd32 does, so the two compare directly:
// "DXT1" becomes 0x31545844.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Builds the value byte by byte, so neither host byte order nor alignment matters. It does not
// check bounds: the caller must know that off + 4 bytes exist.
uint32_t rd32(std::span<const uint8_t> b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The case labels are DXGI_FORMAT values from the DX10 header. Undefined makes the parser refuse
// the file. The sRGB variants are mapped for ASTC only; those of RGBA8, BC1, BC3 and BC7 (29, 72,
// 78, 99) end in the default.
WGPUTextureFormat dxgi_format(uint32_t dxgi) {
  switch (dxgi) {
    case 28: return WGPUTextureFormat_RGBA8Unorm;
    case 71: return WGPUTextureFormat_BC1RGBAUnorm;
    case 77: return WGPUTextureFormat_BC3RGBAUnorm;
    case 83: return WGPUTextureFormat_BC5RGUnorm;
    case 87: return WGPUTextureFormat_BGRA8Unorm;
    case 98: return WGPUTextureFormat_BC7RGBAUnorm;
    case 134: return WGPUTextureFormat_ASTC4x4Unorm;
    case 135: return WGPUTextureFormat_ASTC4x4UnormSrgb;
    case 138: return WGPUTextureFormat_ASTC5x4Unorm;
    case 139: return WGPUTextureFormat_ASTC5x4UnormSrgb;
    case 142: return WGPUTextureFormat_ASTC5x5Unorm;
    case 143: return WGPUTextureFormat_ASTC5x5UnormSrgb;
    case 146: return WGPUTextureFormat_ASTC6x5Unorm;
    case 147: return WGPUTextureFormat_ASTC6x5UnormSrgb;
    case 150: return WGPUTextureFormat_ASTC6x6Unorm;
    case 151: return WGPUTextureFormat_ASTC6x6UnormSrgb;
    case 154: return WGPUTextureFormat_ASTC8x5Unorm;
    case 155: return WGPUTextureFormat_ASTC8x5UnormSrgb;
    case 158: return WGPUTextureFormat_ASTC8x6Unorm;
    case 159: return WGPUTextureFormat_ASTC8x6UnormSrgb;
    case 162: return WGPUTextureFormat_ASTC8x8Unorm;
    case 163: return WGPUTextureFormat_ASTC8x8UnormSrgb;
    case 166: return WGPUTextureFormat_ASTC10x5Unorm;
    case 167: return WGPUTextureFormat_ASTC10x5UnormSrgb;
    case 170: return WGPUTextureFormat_ASTC10x6Unorm;
    case 171: return WGPUTextureFormat_ASTC10x6UnormSrgb;
    case 174: return WGPUTextureFormat_ASTC10x8Unorm;
    case 175: return WGPUTextureFormat_ASTC10x8UnormSrgb;
    case 178: return WGPUTextureFormat_ASTC10x10Unorm;
    case 179: return WGPUTextureFormat_ASTC10x10UnormSrgb;
    case 182: return WGPUTextureFormat_ASTC12x10Unorm;
    case 183: return WGPUTextureFormat_ASTC12x10UnormSrgb;
    case 186: return WGPUTextureFormat_ASTC12x12Unorm;
    case 187: return WGPUTextureFormat_ASTC12x12UnormSrgb;
    default: return WGPUTextureFormat_Undefined;
  }
}

// The longer side decides: 256x64 gives bit_width(256) = 9 levels, from 256x64 down to 1x1.
uint32_t full_chain_length(uint32_t w, uint32_t h) {
  return static_cast<uint32_t>(std::bit_width(std::max(w, h)));  // floor(log2) + 1
}

// Sides round down but never below 1: 100x20 at level 5 is 3x1. The test on level avoids a shift
// by 32 or more, which is undefined for a 32-bit value.
uint32_t level_dim(uint32_t v, uint32_t level) {
  return level < 32 ? std::max<uint32_t>(1, v >> level) : 1;
}

// Plain new[] leaves the buffer uninitialised, as the copy overwrites all of it at once.
std::unique_ptr<uint8_t[]> copy_bytes(const uint8_t* src, uint64_t size) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
  std::memcpy(out.get(), src, size);
  return out;
}

// The kept levels: the first level within the maximum, their offset and size.
struct Kept {
  uint32_t first = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Finds the part of the file to keep by skipping levels from the largest down until both sides
// fit. A 1024x512 image with a limit of 256 starts at level 2, which is 256x128. It answers
// nothing when even the smallest stored level is too large, so a one-level 1024x1024 image is
// refused at a limit of 512.
std::optional<Kept> kept_levels(const DdsHeader& h, uint32_t max_dimension) {
  if (max_dimension == 0) return std::nullopt;
  Kept k;
  uint32_t i = 0;
  while (i < h.mip_count &&
         (level_dim(h.width, i) > max_dimension || level_dim(h.height, i) > max_dimension))
    ++i;
  if (i == h.mip_count) return std::nullopt;
  k.first = i;
  // Levels are stored largest first without gaps, so the size of the i skipped levels is the
  // distance from the start of the data.
  k.offset = h.data_offset + corvane::gpu::mip_chain_size(h.format, h.width, h.height, i);
  k.size = corvane::gpu::mip_chain_size(h.format, level_dim(h.width, i), level_dim(h.height, i),
                                        h.mip_count - i);
  // The byte limit applies to the kept levels, so an image over it as a whole can still load with
  // a smaller max_dimension.
  if (k.size == 0 || k.size > kMaxImageBytes) return std::nullopt;
  return k;
}

// The first kept level becomes level 0 of the result, so size and level count are restated
// relative to it. `bytes` must hold exactly the k.size bytes that `k` describes.
DdsLoad make_load(const DdsHeader& h, const Kept& k, std::unique_ptr<uint8_t[]> bytes) {
  DdsLoad out;
  out.image.format = h.format;
  out.image.width = level_dim(h.width, k.first);
  out.image.height = level_dim(h.height, k.first);
  out.image.mip_count = h.mip_count - k.first;
  out.image.data = std::move(bytes);
  out.image.size = k.size;
  out.complete = k.first == 0;
  return out;
}

// Lets unique_ptr close the file on every early return; a null handle never reaches the deleter.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::optional<DdsHeader> parse_dds_header(std::span<const uint8_t> b) {
  // Covers every fixed-offset read below, the last of which ends at byte 116. The DX10 fields need
  // their own check.
  if (b.size() < kLegacyDataOffset) return std::nullopt;
  if (rd32(b, 0) != kMagic || rd32(b, 4) != kHeaderSize) return std::nullopt;
  const uint32_t flags = rd32(b, 8);
  const uint32_t height = rd32(b, 12), width = rd32(b, 16);
  const uint32_t stored_mips = rd32(b, 28);
  const uint32_t pf_size = rd32(b, 76), pf_flags = rd32(b, 80), code = rd32(b, 84);
  const uint32_t bits = rd32(b, 88);
  const uint32_t rmask = rd32(b, 92), gmask = rd32(b, 96), bmask = rd32(b, 100), amask = rd32(b, 104);
  const uint32_t caps = rd32(b, 108), caps2 = rd32(b, 112);
  if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension)
    return std::nullopt;
  if (pf_size != 32) return std::nullopt;
  // Cube maps and volumes hold several faces or slices, which the single-chain size calculation
  // does not cover.
  if (caps2 & (kCaps2CubeMap | kCaps2Volume)) return std::nullopt;

  DdsHeader h;
  h.width = width;
  h.height = height;
  h.data_offset = kLegacyDataOffset;
  if (pf_flags & kPfFourCC) {
    if (code == fourcc("DXT1")) {
      h.format = WGPUTextureFormat_BC1RGBAUnorm;
    } else if (code == fourcc("DXT5")) {
      h.format = WGPUTextureFormat_BC3RGBAUnorm;
    } else if (code == fourcc("ATI2")) {
      h.format = WGPUTextureFormat_BC5RGUnorm;
    } else if (code == fourcc("DX10")) {
      // The extension starts at byte 128, so these 20 bytes must exist before they are read and
      // the texels begin after them.
      if (b.size() < kDx10DataOffset) return std::nullopt;
      h.format = dxgi_format(rd32(b, 128));
      if (h.format == WGPUTextureFormat_Undefined) return std::nullopt;
      // Only a plain 2D texture with one array element passes, since ImageData is filled with a
      // single mip chain.
      if (rd32(b, 132) != kDimension2D || rd32(b, 140) != 1) return std::nullopt;
      h.data_offset = kDx10DataOffset;
    } else {
      return std::nullopt;
    }
  } else if (pf_flags & kPfRgb) {
    // The masks apply to a little-endian 32-bit texel, so red in 0x000000FF means the byte order
    // R, G, B, A, and red in 0x00FF0000 means B, G, R, A. An alpha mask is required, so files with
    // an unused fourth byte are refused.
    if (bits != 32 || amask != 0xFF000000u || gmask != 0x0000FF00u) return std::nullopt;
    if (rmask == 0x000000FFu && bmask == 0x00FF0000u) h.format = WGPUTextureFormat_RGBA8Unorm;
    else if (rmask == 0x00FF0000u && bmask == 0x000000FFu) h.format = WGPUTextureFormat_BGRA8Unorm;
    else return std::nullopt;
  } else {
    return std::nullopt;
  }

  // Counts of 0 and 1 both mean a single level, and the mip flags are then ignored. From 2 on, the
  // flag and both caps bits must agree with the count.
  if (stored_mips < 2) {
    h.mip_count = 1;
  } else {
    if (!(flags & kFlagMipCount) || !(caps & kCapsComplex) || !(caps & kCapsMipMap)) return std::nullopt;
    // A chain cannot go on after 1x1. This also keeps the level count small for the loops and size
    // sums that use it.
    if (stored_mips > full_chain_length(width, height)) return std::nullopt;
    h.mip_count = stored_mips;
  }
  return h;
}

std::optional<ImageData> decode_dds(std::span<const uint8_t> bytes) {
  const std::optional<DdsHeader> h = parse_dds_header(bytes);
  if (!h) return std::nullopt;
  const uint64_t size = corvane::gpu::mip_chain_size(h->format, h->width, h->height, h->mip_count);
  // The size is compared by subtraction after the offset has been checked, so the unsigned
  // arithmetic cannot wrap. Extra bytes after the last level are allowed.
  if (size == 0 || size > kMaxImageBytes || bytes.size() < h->data_offset ||
      bytes.size() - h->data_offset < size)
    return std::nullopt;
  ImageData img;
  img.format = h->format;
  img.width = h->width;
  img.height = h->height;
  img.mip_count = h->mip_count;
  img.data = copy_bytes(bytes.data() + h->data_offset, size);
  img.size = size;
  return img;
}

std::optional<ImageData> read_dds_file(const std::filesystem::path& path) {
  corvane::file::FileResult r = corvane::file::read_file(path);
  if (!r.ok) return std::nullopt;
  return decode_dds(r.bytes);
}

std::optional<DdsLoad> load_dds(std::span<const uint8_t> bytes, uint32_t max_dimension) {
  const std::optional<DdsHeader> h = parse_dds_header(bytes);
  if (!h) return std::nullopt;
  const std::optional<Kept> k = kept_levels(*h, max_dimension);
  // Bytes past the kept range are not needed, but the range itself must lie wholly inside the
  // input.
  if (!k || bytes.size() < k->offset || bytes.size() - k->offset < k->size) return std::nullopt;
  return make_load(*h, *k, copy_bytes(bytes.data() + k->offset, k->size));
}

std::optional<DdsLoad> load_dds_file(const std::filesystem::path& path, uint32_t max_dimension) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(f.get());
  // A negative position is a failed ftell and zero is an empty file; both end here, before the
  // cast to unsigned.
  if (end <= 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(end);

  uint8_t head[kDx10DataOffset] = {};
  // A valid file can be shorter than the longest header: a 4x4 BC1 image takes 128 + 8 = 136
  // bytes. Asking for 148 would make the read fail, so the request is cut to the file size and the
  // parser checks whether that is enough.
  const size_t head_size = static_cast<size_t>(std::min<uint64_t>(file_size, kDx10DataOffset));
  if (std::fread(head, 1, head_size, f.get()) != head_size) return std::nullopt;
  const std::optional<DdsHeader> h = parse_dds_header(std::span<const uint8_t>(head, head_size));
  if (!h) return std::nullopt;
  const std::optional<Kept> k = kept_levels(*h, max_dimension);
  // Checked before the allocation below, so a header claiming more data than the file has cannot
  // cause a large allocation.
  if (!k || file_size < k->offset || file_size - k->offset < k->size) return std::nullopt;

  std::unique_ptr<uint8_t[]> data(new uint8_t[k->size]);
  if (fseeko(f.get(), static_cast<off_t>(k->offset), SEEK_SET) != 0 ||
      std::fread(data.get(), 1, k->size, f.get()) != k->size)
    return std::nullopt;
  return make_load(*h, *k, std::move(data));
}

// Unset fields stay zero from the vector's fill. Readers accept the result only if rgba8 holds at
// least width * height * 4 bytes and both sides are within their limits.
std::vector<uint8_t> make_dds_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> rgba8) {
  std::vector<uint8_t> out(kLegacyDataOffset + rgba8.size(), 0);
  uint8_t* p = out.data();
  wr32(p + 0, kMagic);
  wr32(p + 4, kHeaderSize);
  // Marks caps, height, width, pitch and pixel format as present (0x1 + 0x2 + 0x4 + 0x8 + 0x1000).
  // The mip count flag is left out, which suits the single level.
  wr32(p + 8, 0x100F);
  wr32(p + 12, height);
  wr32(p + 16, width);
  // The pitch is the bytes in one row of texels, so a width of 64 gives 256.
  wr32(p + 20, width * 4);
  wr32(p + 28, 1);
  wr32(p + 76, 32);
  // kPfRgb (0x40) plus the flag for alpha data (0x1); together with the four masks this is the R,
  // G, B, A layout the parser recognises.
  wr32(p + 80, 0x41);
  wr32(p + 88, 32);
  wr32(p + 92, 0x000000FF);
  wr32(p + 96, 0x0000FF00);
  wr32(p + 100, 0x00FF0000);
  wr32(p + 104, 0xFF000000);
  wr32(p + 108, 0x1000);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!rgba8.empty()) std::memcpy(p + kLegacyDataOffset, rgba8.data(), rgba8.size());
  return out;
}

bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> rgba8) {
  const std::vector<uint8_t> bytes = make_dds_rgba8(width, height, rgba8);
  return corvane::file::write_file(path, bytes);
}

}  // namespace corvane::gfx
