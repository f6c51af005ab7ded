#pragma once
// Small image files for replacement-pack tests: DDS files (RGBA8 or BC1, with or without
// mips) and RGBA8 PNG files, written into folders the tests build.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/core/texture_format.h"
#include "corvane/gx/api.h"

namespace pack_test {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline void put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// A DDS of `mips` levels; RGBA8 (texels from `seed` upward) or BC1 ("DXT1").
inline Bytes make_dds(uint32_t w, uint32_t h, uint32_t mips, bool bc1 = false, uint8_t seed = 0) {
  const WGPUTextureFormat f = bc1 ? WGPUTextureFormat_BC1RGBAUnorm : WGPUTextureFormat_RGBA8Unorm;
  const uint64_t size = corvane::gpu::mip_chain_size(f, w, h, mips);
  Bytes b(128 + size, 0);
  put32(b, 0, 0x20534444);
  put32(b, 4, 124);
  put32(b, 8, 0x1007 | (mips >= 2 ? 0x20000 : 0));
  put32(b, 12, h);
  put32(b, 16, w);
  put32(b, 28, mips);
  put32(b, 76, 32);
  if (bc1) {
    put32(b, 80, 0x4);
    put32(b, 84, 0x31545844);  // "DXT1"
  } else {
    put32(b, 80, 0x41);
    put32(b, 88, 32);
    put32(b, 92, 0x000000FF);
    put32(b, 96, 0x0000FF00);
    put32(b, 100, 0x00FF0000);
    put32(b, 104, 0xFF000000);
  }
  put32(b, 108, 0x1000 | (mips >= 2 ? 0x400008 : 0));
  for (size_t i = 128; i < b.size(); ++i) b[i] = uint8_t(seed + i);
  return b;
}

// Header fields of a DDS set to any size, with a little data.
inline Bytes dds_claiming(uint32_t w, uint32_t h) {
  Bytes b = make_dds(4, 4, 1);
  put32(b, 12, h);
  put32(b, 16, w);
  return b;
}

inline Bytes make_png(uint32_t w, uint32_t h, uint8_t seed = 0) {
  struct Out {
    Bytes bytes;
  } out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Out*>(png_get_io_ptr(p));
        o->bytes.insert(o->bytes.end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  Bytes row(size_t{4} * w);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(seed + y + i);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// A PNG header that claims any size (the data is cut off).
inline Bytes png_claiming(uint32_t w, uint32_t h) {
  Bytes b = make_png(4, 4);
  auto be = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (24 - 8 * i));
  };
  be(16, w);
  be(20, h);
  be(29, uint32_t(crc32(0, b.data() + 12, 17)));  // the header chunk stays valid
  b.resize(64);
  return b;
}

// A texture object over `data` (host memory, above 0xFFFF) with explicit size and format.
inline corvane::gx::TexObj texture_object(const Bytes& data, uint32_t w, uint32_t h,
                                          uint32_t format) {
  corvane::gx::TexObj o{};
  o.image0 = 0xFFFFFFFF;
  o.image = data.data();
  o.width = w;
  o.height = h;
  o.format = format;
  return o;
}

inline void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace pack_test
