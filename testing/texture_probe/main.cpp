// texture_probe --format F --width W --height H --in IN.bin --out OUT.rgba
//               [--levels N] [--tlut TLUT.bin --tlut-format T] [--gpu] [--no-bc]
//
// Decodes a raw GX texture (F a GXTexFmt number, T a GXTlutFmt 0-2; the palette has the TLUT
// file's size / 2 entries) and writes every level's RGBA8 texels, level after level. Without
// --gpu: the CPU decode with BC and swizzle off; index formats without a palette write their
// 16-bit indices. With --gpu: IN's bytes become a guest range of exactly their size, go
// through the texture cache on a headless device (the CPU adapter), each level is sampled by
// a draw and read back; --no-bc turns BC off first.
// Success prints one line and exits 0; 1 input refused, 2 bad arguments, 3 no GPU device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/file.h"
#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/services.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"
#include "headless_device.h"

namespace {

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace gx = corvane::gx;

struct Args {
  uint32_t format = 0, width = 0, height = 0, levels = 1, tlut_format = 0;
  const char* in = nullptr;
  const char* out = nullptr;
  const char* tlut = nullptr;
  bool has_format = false, has_tlut_format = false, gpu = false, no_bc = false;
};

int usage(const std::string& why) {
  std::fprintf(stderr,
               "texture_probe: %s\n"
               "usage: texture_probe --format F --width W --height H --in IN.bin --out OUT.rgba "
               "[--levels N] [--tlut TLUT.bin --tlut-format T] [--gpu] [--no-bc]\n",
               why.c_str());
  return 2;
}

int refused(const std::string& why) {
  std::fprintf(stderr, "texture_probe: %s\n", why.c_str());
  return 1;
}

bool parse_u32(const char* text, uint32_t& out) {
  if (!text || !*text || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The layer's last warning or error, for the one stderr line of a refusal.
std::string g_last_problem;
void capture(corvane::LogLevel level, const char*, const char* message, uint32_t length) {
  if (level >= corvane::LogLevel::Warning) g_last_problem.assign(message, length);
}

uint64_t level_texels(uint32_t width, uint32_t height, uint32_t level) {
  const uint32_t w = level < 32 ? width >> level : 0, h = level < 32 ? height >> level : 0;
  return uint64_t{std::max(1u, w)} * std::max(1u, h);
}

// ---- CPU --------------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> cpu_decode(const Args& a, const std::vector<uint8_t>& in,
                                               const std::vector<uint8_t>* tlut) {
  std::optional<gfx::ImageData> img;
  if (tlut) {
    const uint16_t entries = static_cast<uint16_t>(std::min<size_t>(tlut->size() / 2, 0xFFFF));
    img = gfx::convert_texture_with_tlut(a.format, a.width, a.height, a.levels, in, a.tlut_format,
                                         entries, *tlut);
  } else {
    img = gfx::convert_texture(a.format, a.width, a.height, a.levels, in);
  }
  if (!img) return std::nullopt;
  if (img->size != 0) return std::vector<uint8_t>(img->data.get(), img->data.get() + img->size);
  uint64_t texels = 0;
  for (uint32_t i = 0; i < a.levels; ++i) texels += level_texels(a.width, a.height, i);
  if (tlut) return std::vector<uint8_t>(texels * 4, 0);  // an empty palette
  // Passthrough (linear RGBA8): the input itself.
  return std::vector<uint8_t>(in.begin(), in.begin() + static_cast<ptrdiff_t>(texels * 4));
}

// ---- GPU --------------------------------------------------------------------------------------

struct GpuResult {
  std::vector<uint8_t> texels;
  uint32_t levels = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

// Through the texture cache as slot 0 (and palette slot 0), then sampled level by level.
std::optional<GpuResult> gpu_decode(const Args& a, const std::vector<uint8_t>& in,
                                    const std::vector<uint8_t>* tlut) {
  gx::register_readable_range(in.data(), in.size());
  if (tlut) gx::register_readable_range(tlut->data(), tlut->size());
  gfx::recording::begin_frame();
  gx::TextureSlot& slot = gx::g_decoded.textures[0];
  slot = {};
  slot.image0 = 0xFFFFFFFF;
  slot.pointer = reinterpret_cast<uintptr_t>(in.data());
  slot.width = a.width;
  slot.height = a.height;
  slot.format = a.format;
  slot.id = 1;
  slot.version = 1;
  if (a.levels > 1) {
    slot.flags = gx::kSlotMipmapped;
    slot.mode1 = std::min(a.levels - 1, 15u) * 16 << 8;
  }
  if (tlut) {
    gx::TlutRecord& t = gx::g_decoded.tluts[0];
    t = {};
    t.pointer = reinterpret_cast<uintptr_t>(tlut->data());
    t.entries = static_cast<uint16_t>(std::min<size_t>(tlut->size() / 2, 0xFFFF));
    t.format = a.tlut_format;
    t.id = 1;
    t.version = 1;
  }
  gx::update_texture_bindings(1);
  const std::shared_ptr<gfx::TextureRef> texture = gx::texture_binding(0).texture;
  if (!texture) return std::nullopt;
  texprobe::write_staged_uploads();
  GpuResult r;
  r.format = texture->format;
  r.levels = std::min(a.levels, wgpuTextureGetMipLevelCount(texture->texture.get()));
  for (uint32_t level = 0; level < r.levels; ++level) {
    const std::vector<uint8_t> t = texprobe::draw_level(*texture, level);
    r.texels.insert(r.texels.end(), t.begin(), t.end());
  }
  gfx::recording::end_frame();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](uint32_t& out) {
      ++i;
      return parse_u32(value, out);
    };
    if (opt == "--format") {
      if (!number(a.format)) return usage("bad --format");
      a.has_format = true;
    } else if (opt == "--width") {
      if (!number(a.width) || a.width == 0) return usage("bad --width");
    } else if (opt == "--height") {
      if (!number(a.height) || a.height == 0) return usage("bad --height");
    } else if (opt == "--levels") {
      if (!number(a.levels) || a.levels == 0) return usage("bad --levels");
    } else if (opt == "--tlut-format") {
      if (!number(a.tlut_format) || a.tlut_format > gfx::GX_TL_RGB5A3)
        return usage("bad --tlut-format");
      a.has_tlut_format = true;
    } else if (opt == "--in" && value) {
      a.in = argv[++i];
    } else if (opt == "--out" && value) {
      a.out = argv[++i];
    } else if (opt == "--tlut" && value) {
      a.tlut = argv[++i];
    } else if (opt == "--gpu") {
      a.gpu = true;
    } else if (opt == "--no-bc") {
      a.no_bc = true;
    } else {
      return usage("unknown argument " + opt);
    }
  }
  if (!a.has_format || a.width == 0 || a.height == 0 || !a.in || !a.out)
    return usage("missing arguments");
  if (gx::texture_buffer_size(a.format, 1, 1, 1) == 0) return usage("unknown format");
  if ((a.tlut != nullptr) != a.has_tlut_format) return usage("--tlut and --tlut-format go together");
  if (a.tlut && !gfx::is_index_format(a.format)) return usage("--tlut is for index formats");
  if (a.gpu && !a.tlut && gfx::is_index_format(a.format))
    return usage("--gpu on an index format needs --tlut");

  corvane::detail::g_log_callback = capture;
  const corvane::file::FileResult in = corvane::file::read_file(a.in);
  if (!in.ok) return refused(fmt::format("cannot read {}", a.in));
  corvane::file::FileResult tlut;
  if (a.tlut) {
    tlut = corvane::file::read_file(a.tlut);
    if (!tlut.ok) return refused(fmt::format("cannot read {}", a.tlut));
  }
  const std::vector<uint8_t>* palette = a.tlut ? &tlut.bytes : nullptr;

  std::vector<uint8_t> out;
  uint32_t levels = a.levels;
  std::string format_name = "none";
  if (a.gpu) {
    if (!texprobe::open_device(!a.no_bc)) {
      std::fprintf(stderr, "texture_probe: no GPU device\n");
      return 3;
    }
    std::optional<GpuResult> r = gpu_decode(a, in.bytes, palette);
    if (!r) return refused(g_last_problem.empty() ? "input refused" : g_last_problem);
    out = std::move(r->texels);
    levels = r->levels;
    format_name = std::string(gpu::format_name(r->format));
  } else {
    corvane::gpu::g_has_bc_textures = false;
    corvane::gpu::g_has_texture_swizzle = false;
    std::optional<std::vector<uint8_t>> r = cpu_decode(a, in.bytes, palette);
    if (!r) return refused(g_last_problem.empty() ? "input refused" : g_last_problem);
    out = std::move(*r);
  }
  if (!corvane::file::write_file(a.out, out)) return refused(fmt::format("cannot write {}", a.out));
  std::printf("texture_probe: format %u %ux%u levels %u path %s gpu-format %s bytes %zu\n",
              a.format, a.width, a.height, levels, a.gpu ? "gpu" : "cpu", format_name.c_str(),
              out.size());
  return 0;
}
