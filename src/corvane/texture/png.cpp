/*
 * Decodes a PNG held in memory into one contiguous RGBA8 image with a single mip level. load_png
 * creates the libpng structures inside a Decode and calls run, which reads the header, sets up the
 * conversion to four bytes per pixel, checks the size and reads the rows. A libpng error jumps
 * back into run, so whatever must be released belongs to the Decode in load_png's frame.
 * load_png_file only reads the file and passes its bytes on.
 */
#include "corvane/texture/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "corvane/core/file.h"
#include "corvane/core/log.h"

namespace corvane::gfx::png {
namespace {

constexpr corvane::LogModule Log{"corvane::gfx::png"};

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t position;
};

void read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing the remainder avoids a sum that could overflow; position never passes size, so the
  // subtraction cannot wrap. With size 100 and position 96, a read of 8 fails because only 4 are
  // left. png_error does not return: it jumps to the setjmp in run.
  if (r->size - r->position < length) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data + r->position, length);
  r->position += length;
}

// Everything the decode owns, outside the frame that libpng jumps back into.
struct Decode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  MemoryReader reader{};
  std::unique_ptr<uint8_t[]> pixels;
  std::unique_ptr<png_bytep[]> rows;
  png_uint_32 width = 0, height = 0;
  size_t row_bytes = 0;
  // Points to a string literal; load_png compares its text to choose the log message.
  const char* failure = nullptr;

  ~Decode() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Runs libpng; answers false after a libpng error or a refused size (failure set).
// No object with a destructor lives in this frame: libpng may jump back to it.
bool run(Decode& d) {
  // Must come before the calls below, since their errors land here.
  if (setjmp(png_jmpbuf(d.png))) {
    d.failure = "libpng encountered an error";
    return false;
  }
  png_set_user_limits(d.png, kMaxImageDimension, kMaxImageDimension);
  png_set_read_fn(d.png, &d.reader, read_memory);
  png_read_info(d.png, d.info);
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  if (!png_get_IHDR(d.png, d.info, &d.width, &d.height, &bit_depth, &color_type, &interlace,
                    &compression, &filter)) {
    d.failure = "libpng unable to read IHDR";
    return false;
  }
  // Together these bring every colour type to 8-bit RGBA: grey and palette become RGB, 16 bits
  // become 8, and images without alpha get 0xFF.
  png_set_gray_to_rgb(d.png);
  png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
  png_set_expand(d.png);
  png_set_strip_16(d.png);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(d.png);
  // Applies the transformations to the info, so the row size read next is the converted one: 400
  // bytes for a width of 100.
  png_read_update_info(d.png, d.info);
  d.row_bytes = png_get_rowbytes(d.png, d.info);

  const uint64_t total = uint64_t{d.row_bytes} * d.height;
  if (d.width == 0 || d.height == 0 || d.width > kMaxImageDimension ||
      d.height > kMaxImageDimension || d.row_bytes != size_t{d.width} * 4 || total > kMaxImageBytes) {
    d.failure = "PNG size refused";
    return false;
  }
  d.pixels.reset(new uint8_t[total]());
  d.rows.reset(new png_bytep[d.height]);
  // Rows point into the one pixel buffer, so an interlaced image can be filled over several
  // passes.
  for (png_uint_32 r = 0; r < d.height; ++r) d.rows[r] = d.pixels.get() + size_t{r} * d.row_bytes;
  png_read_image(d.png, d.rows.get());
  png_read_end(d.png, nullptr);
  return true;
}

}  // namespace

std::optional<ImageData> load_png(std::span<const uint8_t> bytes) {
  Decode d;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!d.png) {
    Log.error("png_create_read_struct failed");
    return std::nullopt;
  }
  d.info = png_create_info_struct(d.png);
  if (!d.info) {
    Log.error("png_create_info_struct failed");
    return std::nullopt;
  }
  d.reader = MemoryReader{bytes.data(), bytes.size(), 0};
  if (!run(d)) {
    if (d.failure == std::string_view("PNG size refused"))
      Log.error("PNG of {}x{} exceeds the size limit", d.width, d.height);
    else
      Log.error("{}", d.failure);
    return std::nullopt;
  }
  ImageData img;
  img.format = WGPUTextureFormat_RGBA8Unorm;
  img.width = d.width;
  img.height = d.height;
  img.mip_count = 1;
  img.size = uint64_t{d.row_bytes} * d.height;
  img.data = std::move(d.pixels);
  return img;
}

std::optional<ImageData> load_png_file(const std::filesystem::path& path) {
  corvane::file::FileResult r = corvane::file::read_file(path);
  if (!r.ok) {
    Log.error("failed to open file: {}", corvane::file::to_utf8(path));
    return std::nullopt;
  }
  return load_png(r.bytes);
}

}  // namespace corvane::gfx::png
