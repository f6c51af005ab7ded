// texture_probe --format F --width W --height H --in IN.bin --out OUT.rgba
//               [--levels N] [--tlut TLUT.bin --tlut-format T] [--gpu] [--no-bc]
// texture_probe --efb-copy CF --width W --height H --in EFB.bin --out OUT.rgba [--pixel-format P]
//
// Decodes a raw GX texture (F a GXTexFmt number, T a GXTlutFmt 0-2; the palette has the TLUT
// file's size / 2 entries) and writes every level's RGBA8 texels, level after level. Without
// --gpu: the CPU decode with BC and swizzle off; index formats without a palette write their
// 16-bit indices. With --gpu: IN's bytes become a guest range of exactly their size, go
// through the texture cache on a headless device (the CPU adapter), each level is sampled by
// a draw and read back; --no-bc turns BC off first.
// --efb-copy: EFB.bin holds W x H RGBA8 texels (or, for a depth copy format, W x H
// little-endian f32 depth-buffer values). They are drawn into a W x H EFB in a frame on the
// headless device, copied whole and unscaled to the copy format CF with EFB pixel format P
// (default 1), and the copy texture is sampled back as RGBA8. A WebGPU error on the way refuses.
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
#include "corvane/gfx/offscreen.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gfx/services.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/readable_ranges.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"
#include "headless_device.h"
#include "tests/support/efb_load.h"

namespace {

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace gx = corvane::gx;
namespace conv = corvane::gfx::tex_copy_conv;
namespace efbload = testsupport::efbload;

struct Args {
  uint32_t format = 0, width = 0, height = 0, levels = 1, tlut_format = 0;
  uint32_t copy_format = 0, pixel_format = 1;
  bool efb_copy = false, has_pixel_format = false;
  const char* in = nullptr;
  const char* out = nullptr;
  const char* tlut = nullptr;
  bool has_format = false, has_tlut_format = false, gpu = false, no_bc = false;
};

int usage(const std::string& why) {
  std::fprintf(stderr,
               "texture_probe: %s\n"
               "usage: texture_probe --format F --width W --height H --in IN.bin --out OUT.rgba "
               "[--levels N] [--tlut TLUT.bin --tlut-format T] [--gpu] [--no-bc]\n"
               "       texture_probe --efb-copy CF --width W --height H --in EFB.bin "
               "--out OUT.rgba [--pixel-format P]\n",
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

// ---- EFB copy --------------------------------------------------------------------------------

// The GX copy formats: the conversions and the colour formats that are copied as RGBA8.
bool is_copy_format(uint32_t f) {
  switch (f) {
    case gfx::GX_TF_I4: case gfx::GX_TF_I8: case gfx::GX_TF_IA4: case gfx::GX_TF_IA8:
    case gfx::GX_TF_RGB565: case gfx::GX_TF_RGB5A3: case gfx::GX_TF_RGBA8:
    case gfx::GX_CTF_R4: case gfx::GX_CTF_RA4: case gfx::GX_CTF_RA8: case gfx::GX_CTF_YUVA8:
    case gfx::GX_CTF_A8: case gfx::GX_CTF_R8: case gfx::GX_CTF_G8: case gfx::GX_CTF_B8:
    case gfx::GX_CTF_RG8: case gfx::GX_CTF_GB8: return true;
    default: return conv::is_depth_format(f);
  }
}

// What the custom draw of the EFB pass writes: the loaded contents.
struct EfbLoad {
  const efbload::Loader* loader;
  const efbload::Contents* contents;
};

struct CopyResult {
  int status = 0;  // 0, or the exit status
  std::string problem;
  std::vector<uint8_t> texels;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

CopyResult efb_copy(const Args& a, const std::vector<uint8_t>& in) {
  CopyResult r;
  const uint64_t texels = uint64_t{a.width} * a.height;
  if (in.size() != texels * 4) {
    r.status = 1;
    r.problem = fmt::format("{} has {} bytes; a {}x{} EFB takes {}", a.in, in.size(), a.width,
                            a.height, texels * 4);
    return r;
  }
  if (!texprobe::open_device(true)) {
    r.status = 3;
    return r;
  }
  if (!texprobe::start_frames(a.width, a.height)) {
    r.status = 1;
    r.problem = fmt::format("a {}x{} EFB exceeds the device's texture size", a.width, a.height);
    return r;
  }
  const bool depth = conv::is_depth_format(a.copy_format);
  if (depth && !conv::has_conversion(a.copy_format)) {
    texprobe::stop_frames();
    r.status = 1;
    r.problem = fmt::format("no depth copy conversion for format {} on this device",
                            a.copy_format);
    return r;
  }
  std::vector<uint8_t> rgba(texels * 4, 0);
  std::vector<float> depths(texels, 0.0f);
  if (depth)
    std::memcpy(depths.data(), in.data(), in.size());
  else
    rgba = in;
  {
    const efbload::Loader loader(gfx::get_surface_format(), 1);
    const efbload::Contents contents = efbload::make_contents(a.width, a.height, rgba, depths);
    const uint64_t load_type = gfx::register_draw_type(
        {"EFB load", [](const gfx::DrawContext&, WGPURenderPassEncoder& pass, const void* payload,
                        uint32_t, void*) {
           EfbLoad l;
           std::memcpy(&l, payload, sizeof l);
           l.loader->draw(pass, *l.contents);
         },
         nullptr});
    if (!gfx::begin_frame()) {
      texprobe::stop_frames();
      r.status = 3;
      return r;
    }
    const EfbLoad load{&loader, &contents};
    gfx::push_custom_draw(load_type, &load, sizeof load);
    const gx::CopyTexture copy =
        gx::acquire_copy_texture({0x80000000u, a.width, a.height, a.copy_format});
    constexpr float kBlack[4] = {0, 0, 0, 1};
    gfx::record_efb_copy(copy.texture,
                         {0, 0, static_cast<int32_t>(a.width), static_cast<int32_t>(a.height)},
                         false, false, false, kBlack, 1.0f, a.copy_format, a.pixel_format);
    gfx::finish();
    gfx::end_frame(texprobe::submit_frame);
    gfx::sync();
    r.format = copy.texture->format;
    r.texels = texprobe::draw_level(*copy.texture, 0);
    gx::reset_texture_caches();
    if (g_last_problem.rfind("WebGPU error", 0) == 0) {
      r.status = 1;
      r.problem = g_last_problem;
    }
  }
  texprobe::stop_frames();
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
    } else if (opt == "--efb-copy") {
      if (!number(a.copy_format) || !is_copy_format(a.copy_format))
        return usage("bad --efb-copy");
      a.efb_copy = true;
    } else if (opt == "--pixel-format") {
      if (!number(a.pixel_format) || a.pixel_format > 7) return usage("bad --pixel-format");
      a.has_pixel_format = true;
    } else {
      return usage("unknown argument " + opt);
    }
  }
  if (a.efb_copy) {
    if (a.has_format || a.tlut || a.has_tlut_format || a.gpu || a.no_bc || a.levels != 1)
      return usage("--efb-copy takes --width, --height, --in, --out and --pixel-format");
    if (a.width == 0 || a.height == 0 || !a.in || !a.out) return usage("missing arguments");
    corvane::detail::g_log_callback = capture;
    const corvane::file::FileResult in = corvane::file::read_file(a.in);
    if (!in.ok) return refused(fmt::format("cannot read {}", a.in));
    const CopyResult r = efb_copy(a, in.bytes);
    if (r.status == 3) {
      std::fprintf(stderr, "texture_probe: no GPU device\n");
      return 3;
    }
    if (r.status != 0) return refused(r.problem);
    if (!corvane::file::write_file(a.out, r.texels))
      return refused(fmt::format("cannot write {}", a.out));
    std::printf("texture_probe: format %u %ux%u levels 1 path gpu gpu-format %s bytes %zu\n",
                a.copy_format, a.width, a.height, std::string(gpu::format_name(r.format)).c_str(),
                r.texels.size());
    return 0;
  }
  if (a.has_pixel_format) return usage("--pixel-format is for --efb-copy");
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
