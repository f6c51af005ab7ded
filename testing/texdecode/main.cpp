// texdecode FORMAT WIDTH HEIGHT IN.bin OUT.rgba [--levels N] [--tlut TLUT.bin TLUTFORMAT]
//
// Decodes a raw GX texture (FORMAT and TLUTFORMAT as GX numbers) with the layer's decoders
// and writes its RGBA8 texels, level after level. Index formats go through the palette when
// one is given (entries past its end decode as (0, 0, 0, 0)); without one they write their
// 16-bit indices (native byte order), as the GPU path uploads them. The layer's own formats
// decode as on a device without the optional texture features.
// Exit status: 0 written, 1 the input was refused or a file failed, 2 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <algorithm>

#include "corvane/core/file.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"

namespace {

using namespace corvane::gfx;

int usage(const char* why) {
  std::fprintf(stderr,
               "texdecode: %s\n"
               "usage: texdecode FORMAT WIDTH HEIGHT IN.bin OUT.rgba [--levels N] "
               "[--tlut TLUT.bin TLUTFORMAT]\n",
               why);
  return 2;
}

bool parse_u32(const char* text, uint32_t& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage("missing arguments");
  uint32_t format = 0, width = 0, height = 0, levels = 1, tlut_format = 0;
  if (!parse_u32(argv[1], format)) return usage("bad FORMAT");
  if (!parse_u32(argv[2], width) || width == 0) return usage("bad WIDTH");
  if (!parse_u32(argv[3], height) || height == 0) return usage("bad HEIGHT");
  const char* in_path = argv[4];
  const char* out_path = argv[5];
  const char* tlut_path = nullptr;
  for (int i = 6; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--levels") && i + 1 < argc) {
      if (!parse_u32(argv[++i], levels) || levels == 0) return usage("bad --levels");
    } else if (!std::strcmp(argv[i], "--tlut") && i + 2 < argc) {
      tlut_path = argv[++i];
      if (!parse_u32(argv[++i], tlut_format) || tlut_format > GX_TL_RGB5A3)
        return usage("bad TLUTFORMAT");
    } else {
      return usage("unknown option");
    }
  }
  if (corvane::gx::texture_buffer_size(format, 1, 1, 1) == 0) return usage("unknown FORMAT");

  const corvane::file::FileResult in = corvane::file::read_file(in_path);
  if (!in.ok) return 1;
  std::optional<ImageData> img;
  if (tlut_path) {
    if (!is_index_format(format)) return usage("--tlut is for index formats");
    const corvane::file::FileResult tlut = corvane::file::read_file(tlut_path);
    if (!tlut.ok) return 1;
    const uint16_t entries = static_cast<uint16_t>(std::min<size_t>(tlut.bytes.size() / 2, 0xFFFF));
    img = convert_texture_with_tlut(format, width, height, levels, in.bytes, tlut_format, entries,
                                    tlut.bytes);
  } else {
    img = convert_texture(format, width, height, levels, in.bytes);
  }
  if (!img) {
    std::fprintf(stderr, "texdecode: %s %ux%u with %u levels refused\n", tex_fmt_name(format).c_str(),
                 width, height, levels);
    return 1;
  }
  std::span<const uint8_t> out = img->bytes();
  std::vector<uint8_t> zeros;
  if (img->size == 0 && format == GX_TF_RGBA8_PC) {  // linear RGBA8 already
    out = std::span<const uint8_t>(in.bytes).first(
        static_cast<size_t>(corvane::gx::texture_buffer_size(format, width, height, levels)));
  } else if (img->size == 0 && tlut_path) {  // an empty palette: every index is past its end
    uint64_t texels = 0;
    for (uint32_t i = 0; i < levels; ++i)
      texels += uint64_t{std::max(1u, i < 32 ? width >> i : 0)} * std::max(1u, i < 32 ? height >> i : 0);
    zeros.assign(static_cast<size_t>(texels * 4), 0);
    out = zeros;
  }
  if (!corvane::file::write_file(out_path, out)) return 1;
  return 0;
}
