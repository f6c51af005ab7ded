// DDS headers, levels and the dump writer; PNG through libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "corvane/core/texture_format.h"
#include "corvane/texture/dds.h"
#include "corvane/texture/png.h"
#include "log_capture.h"

namespace {

using namespace corvane::gfx;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Stores v lowest byte first, the order DDS uses for its header fields. The vector must already
// reach off + 4, because operator[] neither grows nor checks it.
void put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// Packs four characters with the first in the lowest byte, so put32 writes them back in reading
// order: "DXT1" is 0x31545844. The array length of 5 is the four letters plus the terminator,
// which rejects longer or shorter literals at compile time.
constexpr uint32_t cc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Recipe for make_dds. The defaults describe a valid 4 x 4 DXT1 file with one level, 8 bytes of
// texels, so a test changes just the fields it is about.
struct DdsLayout {
  uint32_t width = 4, height = 4, mips = 1;
  uint32_t code = cc("DXT1");  // 0: uncompressed RGB
  bool bgra = false;
  uint32_t dxgi = 0, dimension = 3, array_size = 1;
  bool mip_flags = true;       // mip-map-count flag and both caps bits when mips >= 2
  uint32_t caps2 = 0;
  uint32_t header_size = 124, magic = 0x20534444, pf_size = 32, bits = 32;
  int64_t data_adjust = 0;     // bytes added to (or removed from) the texel data
};

// Picks the format used to size the texel data. Codes without a case of their own, such as DXT3,
// fall through to the last line and are sized as RGBA8, so files meant to be refused still get a
// payload.
WGPUTextureFormat format_of(const DdsLayout& s) {
  if (s.code == cc("DXT1")) return WGPUTextureFormat_BC1RGBAUnorm;
  if (s.code == cc("DXT5")) return WGPUTextureFormat_BC3RGBAUnorm;
  if (s.code == cc("ATI2")) return WGPUTextureFormat_BC5RGUnorm;
  if (s.code == cc("DX10")) {
    switch (s.dxgi) {
      case 28: return WGPUTextureFormat_RGBA8Unorm;
      case 98: return WGPUTextureFormat_BC7RGBAUnorm;
      case 71: return WGPUTextureFormat_BC1RGBAUnorm;
      // Takes in both 134, which the accepted table expects as ASTC, and 2, which the refusal test
      // uses as an unknown value.
      default: return WGPUTextureFormat_ASTC4x4Unorm;
    }
  }
  return s.bgra ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_RGBA8Unorm;
}

uint64_t data_size(const DdsLayout& s) {
  return corvane::gpu::mip_chain_size(format_of(s), s.width, s.height, s.mips);
}

// Texel bytes count up from 0 so that every level's position shows in its contents.
Bytes make_dds(const DdsLayout& s) {
  const bool dx10 = s.code == cc("DX10");
  // 4 bytes of magic and a 124-byte header make 128; a DX10 file has a 20-byte extension before
  // its texels.
  const size_t offset = dx10 ? 148 : 128;
  // The sum is signed so that data_adjust can shorten the file: 64 x 64 DXT1 with 7 levels takes
  // 2744 bytes, and an adjustment of -1 leaves 2743.
  Bytes b(offset + size_t(int64_t(data_size(s)) + s.data_adjust), 0);
  put32(b, 0, s.magic);
  put32(b, 4, s.header_size);
  put32(b, 8, 0x1007 | (s.mips >= 2 && s.mip_flags ? 0x20000 : 0));
  put32(b, 12, s.height);
  put32(b, 16, s.width);
  // The count is stored even when mip_flags is false; that mismatch is what the "mips without
  // caps" case relies on.
  put32(b, 28, s.mips);
  put32(b, 76, s.pf_size);
  // A nonzero code sets the four-character-code flag; otherwise the flags announce RGB with alpha,
  // and the layout is given by the bit count and four channel masks.
  if (s.code) {
    put32(b, 80, 0x4);
    put32(b, 84, s.code);
  } else {
    put32(b, 80, 0x41);
    put32(b, 88, s.bits);
    // The masks apply to a little-endian 32-bit texel, so red at 0x00FF0000 is the third byte in
    // memory, which gives B, G, R, A order.
    put32(b, 92, s.bgra ? 0x00FF0000 : 0x000000FF);
    put32(b, 96, 0x0000FF00);
    put32(b, 100, s.bgra ? 0x000000FF : 0x00FF0000);
    put32(b, 104, 0xFF000000);
  }
  put32(b, 108, 0x1000 | (s.mips >= 2 && s.mip_flags ? 0x400008 : 0));
  put32(b, 112, s.caps2);
  if (dx10) {
    put32(b, 128, s.dxgi);
    put32(b, 132, s.dimension);
    put32(b, 140, s.array_size);
  }
  for (size_t i = offset; i < b.size(); ++i) b[i] = uint8_t(i - offset);
  return b;
}

fs::path temp_dir() {
  // The static initialiser runs once, so later calls share the directory; the process id in its
  // name keeps test processes running side by side apart.
  static fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / ("gf-image-test-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

fs::path write_temp(const std::string& name, const Bytes& bytes) {
  const fs::path p = temp_dir() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // loader opens the path. Reusing a name truncates the old file, which lets a loop write
  // "bad.dds" again for the next case.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return p;
}

TEST(Dds, AcceptedPixelFormats) {
  struct Case { const char* what; DdsLayout layout; WGPUTextureFormat format; uint64_t offset; };
  DdsLayout dxt1, dxt5, ati2, rgba, bgra, bc7, dx10_rgba, astc;
  dxt5.code = cc("DXT5");
  ati2.code = cc("ATI2");
  rgba.code = 0;
  bgra.code = 0;
  bgra.bgra = true;
  bc7.code = cc("DX10");
  bc7.dxgi = 98;
  dx10_rgba.code = cc("DX10");
  dx10_rgba.dxgi = 28;
  astc.code = cc("DX10");
  astc.dxgi = 134;
  const Case cases[] = {
      {"DXT1", dxt1, WGPUTextureFormat_BC1RGBAUnorm, 128},
      {"DXT5", dxt5, WGPUTextureFormat_BC3RGBAUnorm, 128},
      {"ATI2", ati2, WGPUTextureFormat_BC5RGUnorm, 128},
      {"RGBA", rgba, WGPUTextureFormat_RGBA8Unorm, 128},
      {"BGRA", bgra, WGPUTextureFormat_BGRA8Unorm, 128},
      {"DX10 BC7", bc7, WGPUTextureFormat_BC7RGBAUnorm, 148},
      {"DX10 RGBA8", dx10_rgba, WGPUTextureFormat_RGBA8Unorm, 148},
      {"DX10 ASTC", astc, WGPUTextureFormat_ASTC4x4Unorm, 148},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = make_dds(c.layout);
    // Header parsing and full decoding are checked on the same bytes, so both must agree on the
    // format and on where the texels start.
    auto h = parse_dds_header(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, c.format);
    EXPECT_EQ(h->data_offset, c.offset);
    EXPECT_EQ(h->width, 4u);
    EXPECT_EQ(h->height, 4u);
    EXPECT_EQ(h->mip_count, 1u);
    auto img = decode_dds(file);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->format, c.format);
    // Has to stop the test on a mismatch, since the memcmp below reads img->size bytes from both
    // buffers.
    ASSERT_EQ(img->size, file.size() - c.offset);
    EXPECT_EQ(std::memcmp(img->data.get(), file.data() + c.offset, img->size), 0);
    EXPECT_FALSE(img->custom_mips);
  }
}

TEST(Dds, MipChains) {
  DdsLayout s;
  s.width = 256;
  s.height = 64;
  // 256 halves to 1 in eight steps, so a full chain has 9 levels. The height reaches 1 at level 6
  // and stays there while the width goes on shrinking.
  s.mips = 9;
  s.code = 0;
  const Bytes file = make_dds(s);
  auto img = decode_dds(file);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->mip_count, 9u);
  EXPECT_EQ(img->size, corvane::gpu::mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 256, 64, 9));

  DdsLayout bc = s;
  bc.code = cc("DXT1");
  bc.width = bc.height = 16;
  bc.mips = 5;
  auto img2 = decode_dds(make_dds(bc));
  ASSERT_TRUE(img2);
  // BC1 stores 8 bytes for a 4 x 4 block: 16 blocks, then 4, then one block for each of the 4 x 4,
  // 2 x 2 and 1 x 1 levels, 184 bytes in total.
  EXPECT_EQ(img2->size, 4u * 4 * 8 + 2 * 2 * 8 + 8 + 8 + 8);

  // A stored level count of 0 is read as one level.
  DdsLayout stored0 = s;
  stored0.mips = 0;
  auto h = parse_dds_header(make_dds(stored0));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->mip_count, 1u);
}

TEST(Dds, BadFilesAreRefusedSilently) {
  texture_test::LogCapture log;
  std::vector<std::pair<const char*, Bytes>> bad;
  const Bytes good = make_dds(DdsLayout{});
  // One byte less than the 128 that the magic and header take.
  bad.push_back({"127 bytes", Bytes(good.begin(), good.begin() + 127)});
  DdsLayout s;
  s.magic = 0x20534445;
  bad.push_back({"bad magic", make_dds(s)});
  s = {};
  s.header_size = 128;
  bad.push_back({"header size", make_dds(s)});
  s = {};
  s.caps2 = 0x200;
  bad.push_back({"cube map", make_dds(s)});
  s = {};
  s.caps2 = 0x200000;
  bad.push_back({"volume", make_dds(s)});
  s = {};
  s.pf_size = 24;
  bad.push_back({"pixel format size", make_dds(s)});
  s = {};
  s.code = cc("DXT3");
  bad.push_back({"unknown code", make_dds(s)});
  s = {};
  s.code = 0;
  s.bits = 24;
  bad.push_back({"24-bit RGB", make_dds(s)});
  s = {};
  s.width = 256;
  s.height = 256;
  s.mips = 5;
  // Five levels would be fine for 256 x 256, which allows nine; the refusal comes from the missing
  // flags.
  s.mip_flags = false;
  bad.push_back({"mips without caps", make_dds(s)});
  s = {};
  s.width = 8;
  s.height = 8;
  // 8 x 8 has four levels (8, 4, 2, 1), so five is one too many.
  s.mips = 5;
  bad.push_back({"more levels than the chain", make_dds(s)});
  s = {};
  s.code = cc("DX10");
  s.dxgi = 98;
  s.array_size = 6;
  bad.push_back({"DX10 array", make_dds(s)});
  // The DX10 cases reuse s without a full reset, so the previous fault is undone here before the
  // next is set; otherwise the case could be refused for the wrong reason.
  s.array_size = 1;
  s.dimension = 4;
  bad.push_back({"DX10 volume", make_dds(s)});
  s.dimension = 3;
  s.dxgi = 2;
  bad.push_back({"DX10 unknown DXGI", make_dds(s)});
  s.dxgi = 98;
  Bytes short_dx10 = make_dds(s);
  // 140 bytes cover the 128-byte header but end inside the DX10 extension, which runs to 148.
  short_dx10.resize(140);
  bad.push_back({"DX10 header cut", short_dx10});
  s = {};
  s.width = 0;
  bad.push_back({"zero width", make_dds(s)});
  s = {};
  // Four past 16384, a side the next test's header parse accepts, and still a whole number of
  // 4-texel blocks.
  s.width = 16388;
  bad.push_back({"over the device limit", make_dds(s)});
  s = {};
  s.width = 64;
  s.height = 64;
  s.mips = 7;
  s.data_adjust = -1;
  bad.push_back({"last level short by a byte", make_dds(s)});
  for (const auto& [what, bytes] : bad) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(decode_dds(bytes));
    EXPECT_FALSE(load_dds(bytes, 4096));
    EXPECT_FALSE(load_dds_file(write_temp("bad.dds", bytes), 4096));
  }
  // Checked after the loop, so a single log line from any case through any of the three entry
  // points fails the test.
  EXPECT_TRUE(log.lines().empty());
}

TEST(Dds, HugeClaimsAreRefusedBeforeAllocation) {
  // 16384 x 16384 RGBA8 with a full chain claims 1.4 GB but the file holds a few bytes.
  Bytes header = make_dds(DdsLayout{});
  // The header of a small file is patched because make_dds would have to allocate the whole
  // claimed chain. Flags and caps get the values make_dds writes for several levels, and 16384 is
  // 2 to the 14th, hence 15 levels.
  put32(header, 12, 16384);
  put32(header, 16, 16384);
  put32(header, 8, 0x21007);
  put32(header, 28, 15);
  put32(header, 108, 0x401008);
  put32(header, 80, 0x41);
  put32(header, 84, 0);
  put32(header, 88, 32);
  put32(header, 92, 0xFF);
  put32(header, 96, 0xFF00);
  put32(header, 100, 0xFF0000);
  put32(header, 104, 0xFF000000);
  // The header is valid on its own, so the refusals below come from the missing texels. Even the
  // levels within 64 would need 21844 bytes, and 8 are there.
  ASSERT_TRUE(parse_dds_header(header));
  EXPECT_FALSE(decode_dds(header));
  EXPECT_FALSE(load_dds(header, 64));
  EXPECT_FALSE(load_dds_file(write_temp("huge.dds", header), 64));
}

TEST(Dds, LevelsWithinAMaximumDimension) {
  DdsLayout s;
  s.code = 0;
  s.width = 256;
  s.height = 64;
  s.mips = 9;
  const Bytes file = make_dds(s);
  const fs::path path = write_temp("chain.dds", file);
  // Level 2, 64 x 16, is the first whose longer side fits in 64. The two levels before it take
  // 65536 + 16384 bytes, and the seven kept ones take 5468.
  const uint64_t skip = corvane::gpu::mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 256, 64, 2);
  const uint64_t keep = corvane::gpu::mip_chain_size(WGPUTextureFormat_RGBA8Unorm, 64, 16, 7);
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "span");
    auto part = from_file ? load_dds_file(path, 64) : load_dds(file, 64);
    ASSERT_TRUE(part);
    EXPECT_FALSE(part->complete);
    EXPECT_EQ(part->image.width, 64u);
    EXPECT_EQ(part->image.height, 16u);
    EXPECT_EQ(part->image.mip_count, 7u);
    ASSERT_EQ(part->image.size, keep);
    EXPECT_EQ(std::memcmp(part->image.data.get(), file.data() + 128 + skip, keep), 0);

    auto all = from_file ? load_dds_file(path, 256) : load_dds(file, 256);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->complete);
    EXPECT_EQ(all->image.mip_count, 9u);
    EXPECT_EQ(all->image.width, 256u);
    EXPECT_EQ(all->image.size, file.size() - 128);

    // Even the smallest level is 1 x 1, so a maximum of 0 leaves nothing to load.
    EXPECT_FALSE(from_file ? load_dds_file(path, 0) : load_dds(file, 0));
  }
  // Only level 8 (1 x 1) fits in 1; a single-level image above the maximum has none.
  auto last = load_dds(file, 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->image.width, 1u);
  EXPECT_EQ(last->image.mip_count, 1u);
  DdsLayout one;
  one.width = 128;
  one.height = 128;
  EXPECT_FALSE(load_dds(make_dds(one), 64));
  EXPECT_FALSE(load_dds_file(temp_dir() / "missing.dds", 64));
  EXPECT_FALSE(load_dds_file(write_temp("empty.dds", {}), 64));
}

TEST(Dds, DumpWriterRoundTrips) {
  const Bytes texels = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> dds = make_dds_rgba8(2, 1, texels);
  ASSERT_EQ(dds.size(), 136u);
  auto h = parse_dds_header(dds);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(h->width, 2u);
  EXPECT_EQ(h->height, 1u);
  EXPECT_EQ(dds[20], 8);  // pitch width x 4
  // Nothing has created "dumps" before this, so the writer has to make the parent directory
  // itself.
  const fs::path path = temp_dir() / "dumps" / "a.dds";
  ASSERT_TRUE(write_dds_rgba8(path, 2, 1, texels));
  auto img = read_dds_file(path);
  ASSERT_TRUE(img);
  EXPECT_EQ(Bytes(img->data.get(), img->data.get() + img->size), texels);
  EXPECT_FALSE(read_dds_file(temp_dir() / "missing.dds"));
}

// ---- PNG ----

struct PngOut {
  Bytes bytes;
};

void png_write_mem(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  // libpng hands over the file in pieces, so each call appends; the PngOut comes from the pointer
  // given to png_set_write_fn.
  out->bytes.insert(out->bytes.end(), data, data + len);
}

// Writes a PNG of the given colour type and depth; rows hold the raw file samples.
Bytes encode_png(uint32_t w, uint32_t h, int color_type, int depth, const std::vector<Bytes>& rows,
                 const std::vector<png_color>& palette = {}, const Bytes& trns = {}) {
  PngOut out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The caller then gets an empty vector instead of a
  // partial file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_write_mem, nullptr);
  png_set_IHDR(png, info, w, h, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(png, info);
  // rows must hold h entries of full length: png_write_row takes the row size from the IHDR values
  // and cannot see how long the vector is.
  for (const Bytes& r : rows) png_write_row(png, r.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

TEST(Png, PaletteWithTransparency) {
  const std::vector<png_color> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const Bytes trns = {0, 128};  // entry 2 stays opaque
  const Bytes file = encode_png(3, 2, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}, {2, 1, 0}}, pal, trns);
  auto img = png::load_png(file);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(img->width, 3u);
  EXPECT_EQ(img->height, 2u);
  EXPECT_EQ(img->mip_count, 1u);
  ASSERT_EQ(img->size, 24u);
  // Index 1 becomes 0, 255, 0 with alpha 128 from trns; index 2 lies past the end of trns and gets
  // 255. The second row is the first reversed.
  const Bytes want = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255,
                      0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0};
  EXPECT_EQ(Bytes(img->data.get(), img->data.get() + 24), want);
}

TEST(Png, SixteenBitGreyAndRgb) {
  const Bytes grey = encode_png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0x12, 0x34, 0xFF, 0xFF}});
  auto g = png::load_png(grey);
  ASSERT_TRUE(g);
  // PNG stores 16-bit samples high byte first, so 0x1234 comes out as 0x12, repeated for red,
  // green and blue with an opaque alpha.
  EXPECT_EQ(Bytes(g->data.get(), g->data.get() + g->size), (Bytes{0x12, 0x12, 0x12, 255, 255, 255, 255, 255}));
  const Bytes rgb = encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {{10, 20, 30}});
  auto c = png::load_png(rgb);
  ASSERT_TRUE(c);
  EXPECT_EQ(Bytes(c->data.get(), c->data.get() + c->size), (Bytes{10, 20, 30, 255}));
}

TEST(Png, TruncatedAndBadFilesAreRefusedWithAnError) {
  std::vector<Bytes> rows(64, Bytes(64 * 3));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < rows[r].size(); ++i) rows[r][i] = uint8_t(r * 7 + i * 13);
  const Bytes file = encode_png(64, 64, PNG_COLOR_TYPE_RGB, 8, rows);
  // The whole file must load first, so that the refusal below can be put down to the cut.
  ASSERT_TRUE(png::load_png(file));
  {
    // Kept in its own scope because the destructor clears the global callback: were it to outlive
    // the creation of the second capture, it would switch that one off.
    texture_test::LogCapture log;
    EXPECT_FALSE(png::load_png(Bytes(file.begin(), file.begin() + file.size() / 2)));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "libpng encountered an error");
    EXPECT_EQ(log.lines().back().module, "corvane::gfx::png");
    EXPECT_EQ(log.lines().back().level, corvane::LogLevel::Error);
  }
  texture_test::LogCapture log;
  EXPECT_FALSE(png::load_png(Bytes{}));
  EXPECT_FALSE(png::load_png(Bytes(100, 0x42)));
  EXPECT_FALSE(png::load_png_file(temp_dir() / "missing.png"));
  EXPECT_EQ(log.lines().back().text, "failed to open file: " + (temp_dir() / "missing.png").string());
  EXPECT_TRUE(png::load_png_file(write_temp("ok.png", file)));
}

TEST(Png, DimensionsOverTheLimitAreRefusedBeforeAllocation) {
  texture_test::LogCapture log;
  // A valid header claiming 20000 x 1 (and 16385 x 16385) with no image data behind it.
  const Bytes wide = encode_png(20000, 1, PNG_COLOR_TYPE_GRAY, 8, {Bytes(20000)});
  // encode_png returns an empty vector on failure, and the loader refusing that would prove
  // nothing about dimensions.
  ASSERT_FALSE(wide.empty());
  EXPECT_FALSE(png::load_png(wide));
  Bytes huge = encode_png(1, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3}});
  // Patch IHDR to 16385 x 16385 and fix its CRC.
  const uint32_t dim = 16385;
  // After the 8-byte signature and the chunk's length and type, the width sits at 16 and the
  // height at 20, high byte first: 16385 becomes 00 00 40 01.
  for (int i = 0; i < 4; ++i) {
    huge[16 + i] = uint8_t(dim >> (24 - 8 * i));
    huge[20 + i] = uint8_t(dim >> (24 - 8 * i));
  }
  // The CRC covers the 4-byte chunk type and 13 data bytes, from offset 12 up to the stored value
  // at 29. A stale one could get the file refused before its size matters.
  const uint32_t crc = uint32_t(::crc32(0, huge.data() + 12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
  EXPECT_FALSE(png::load_png(huge));
  EXPECT_GE(log.count(corvane::LogLevel::Error), 2u);
}

}  // namespace
