// texture_pack_probe --pack DIR [--cache DIR] [--dump-textures] [--save DIR] [--timeout-ms N]
//                    [--texture FORMAT WIDTH HEIGHT FILE [--tlut FILE TLUTFORMAT]]...
// Loads a texture pack on a device of its own (the CPU adapter, no window), resolves each
// guest texture the way a draw does (by address, then by runtime key), ends frames until the
// replacements are uploaded or failed, and prints what each texture is bound to.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/api.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/replacement.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"

namespace tex = corvane::texture;
namespace gpu = corvane::gpu;
namespace gfx = corvane::gfx;

namespace {

struct TextureArg {
  uint32_t format = 0, width = 0, height = 0;
  std::string file, tlut_file;
  uint32_t tlut_format = 0;
  bool has_tlut = false;
};

struct Options {
  std::string pack, cache, save;
  bool dump = false;
  uint32_t timeout_ms = 5000;
  std::vector<TextureArg> textures;
};

bool number(const char* s, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (!*s || *end || v > 0xFFFFFFFFul) return false;
  out = uint32_t(v);
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto more = [&](int n) { return i + n < argc; };
    if (a == "--pack" && more(1)) o.pack = argv[++i];
    else if (a == "--cache" && more(1)) o.cache = argv[++i];
    else if (a == "--save" && more(1)) o.save = argv[++i];
    else if (a == "--dump-textures") o.dump = true;
    else if (a == "--timeout-ms" && more(1)) {
      if (!number(argv[++i], o.timeout_ms)) return false;
    } else if (a == "--texture" && more(4)) {
      TextureArg t;
      if (!number(argv[i + 1], t.format) || !number(argv[i + 2], t.width) ||
          !number(argv[i + 3], t.height) || t.width == 0 || t.height == 0 || t.width > 1024 ||
          t.height > 1024)
        return false;
      t.file = argv[i + 4];
      i += 4;
      if (i + 1 < argc && std::string(argv[i + 1]) == "--tlut") {
        if (!more(3) || !number(argv[i + 3], t.tlut_format) || t.tlut_format > 2) return false;
        t.tlut_file = argv[i + 2];
        t.has_tlut = true;
        i += 3;
      }
      if (corvane::gx::texture_buffer_size(t.format, t.width, t.height, 1) == 0) return false;
      o.textures.push_back(std::move(t));
    } else {
      return false;
    }
  }
  return !o.pack.empty();
}

struct Device {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;

  bool wait(WGPUFuture f) {
    WGPUFutureWaitInfo info{f, 0};
    return wgpuInstanceWaitAny(instance, 1, &info, 30'000'000'000ull) == WGPUWaitStatus_Success &&
           info.completed;
  }

  bool create() {
    WGPUInstanceDescriptor idesc{};
    idesc.capabilities.timedWaitAnyEnable = 1;
    instance = wgpuCreateInstance(&idesc);
    if (!instance) return false;
    WGPURequestAdapterOptions options{};
    options.featureLevel = WGPUFeatureLevel_Core;
    options.backendType = WGPUBackendType_Vulkan;
    WGPURequestAdapterCallbackInfo acb{};
    acb.mode = WGPUCallbackMode_WaitAnyOnly;
    acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
    };
    acb.userdata1 = &adapter;
    if (!wait(wgpuInstanceRequestAdapter(instance, &options, acb)) || !adapter) return false;
    std::vector<WGPUFeatureName> features;
    for (WGPUFeatureName f : {WGPUFeatureName_TextureCompressionBC, WGPUFeatureName_CoreFeaturesAndLimits,
                              WGPUFeatureName_ImplicitDeviceSynchronization})
      if (wgpuAdapterHasFeature(adapter, f)) features.push_back(f);
    WGPUDeviceDescriptor ddesc{};
    ddesc.label = gpu::string_view("texture pack probe device");
    ddesc.requiredFeatureCount = features.size();
    ddesc.requiredFeatures = features.data();
    ddesc.uncapturedErrorCallbackInfo.callback = gpu::on_uncaptured_error;
    WGPURequestDeviceCallbackInfo dcb{};
    dcb.mode = WGPUCallbackMode_WaitAnyOnly;
    dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
    };
    dcb.userdata1 = &device;
    if (!wait(wgpuAdapterRequestDevice(adapter, &ddesc, dcb)) || !device) return false;
    gpu::g_instance = instance;
    gpu::g_adapter = adapter;
    gpu::g_device = device;
    gpu::g_queue = wgpuDeviceGetQueue(device);
    gpu::g_has_bc_textures = wgpuAdapterHasFeature(adapter, WGPUFeatureName_TextureCompressionBC);
    gpu::g_has_core_features = wgpuAdapterHasFeature(adapter, WGPUFeatureName_CoreFeaturesAndLimits);
    // A small EFB for the frame's first pass, as a surface would size it.
    gpu::g_graphics_config.surface.format = WGPUTextureFormat_RGBA8Unorm;
    gpu::g_graphics_config.surface.width = 64;
    gpu::g_graphics_config.surface.height = 64;
    gpu::g_frame_buffer = gpu::create_render_texture(64, 64, true);
    gpu::g_frame_buffer_resolved = gpu::create_render_texture(64, 64, false);
    gpu::g_depth_buffer = gpu::create_depth_texture(64, 64);
    return true;
  }
};

void submit(WGPUCommandEncoder& encoder, std::vector<gfx::CompletionCallback> callbacks) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  for (auto& c : callbacks) c();
}

// Ends the frame: finished loads become textures and the frame's uploads are submitted.
void end_frame() {
  tex::process_completed_loads();
  gfx::finish();
  gfx::end_frame(submit);
  gfx::sync();
  gfx::begin_frame();
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  corvane::file::FileResult r = corvane::file::read_file(path);
  if (!r.ok) return false;
  out = std::move(r.bytes);
  return true;
}

struct Guest {
  TextureArg arg;
  std::vector<uint8_t> data, tlut;
  corvane::gx::TexObj object{};
  corvane::gx::TlutObj palette{};
  tex::ReplacementKey key;
  tex::ReplacementResult result;
};

void resolve(Guest& g) {
  g.result = tex::find_cached_replacement(g.object);
  if (!g.result.found && tex::replacements_active())
    g.result = tex::find_replacement(g.object, g.key);
}

// Level 0 as RGBA8 rows; false for another format.
bool save_level0(const gfx::TextureRef& t, const std::string& path) {
  if (t.format != WGPUTextureFormat_RGBA8Unorm) return false;
  const std::vector<uint8_t> rgba = efbshot::readTexture(t.texture.get(), t.size.width, t.size.height, 4);
  return !rgba.empty() && corvane::file::write_file(path, rgba);
}

// The guest decode as the cache would bind it, for colour formats (RGBA8).
std::shared_ptr<gfx::TextureRef> guest_decode(const Guest& g, size_t i) {
  const std::optional<gfx::ImageData> rgba =
      gfx::convert_texture(g.arg.format, g.arg.width, g.arg.height, 1, g.data);
  if (!rgba || rgba->format != WGPUTextureFormat_RGBA8Unorm || rgba->size == 0) return nullptr;
  std::shared_ptr<gfx::TextureRef> t = gfx::create_texture_2d_in(
      g.arg.width, g.arg.height, 1, rgba->format, fmt::format("texture_pack_probe guest {}", i));
  if (!t || !gfx::write_texture(*t, rgba->bytes())) return nullptr;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: texture_pack_probe --pack DIR [--cache DIR] [--dump-textures] [--save DIR] "
                 "[--timeout-ms N] [--texture FORMAT WIDTH HEIGHT FILE [--tlut FILE TLUTFORMAT]]...\n");
    return 2;
  }
  std::vector<Guest> guests(o.textures.size());
  for (size_t i = 0; i < o.textures.size(); ++i) {
    Guest& g = guests[i];
    g.arg = o.textures[i];
    if (!read_file(g.arg.file, g.data) || (g.arg.has_tlut && !read_file(g.arg.tlut_file, g.tlut))) {
      std::fprintf(stderr, "texture_pack_probe: cannot read %s\n", g.arg.file.c_str());
      return 1;
    }
    const uint64_t need = corvane::gx::texture_buffer_size(g.arg.format, g.arg.width, g.arg.height, 1);
    g.data.resize(std::max<uint64_t>(g.data.size(), need));  // short files read as zeros
    g.object.image0 = 0xFFFFFFFF;
    g.object.image = g.data.data();
    g.object.width = g.arg.width;
    g.object.height = g.arg.height;
    g.object.format = g.arg.format;
    g.palette.entries = uint16_t(std::min<size_t>(g.tlut.size() / 2, 0xFFFF));
    g.palette.data = g.tlut.empty() ? nullptr : g.tlut.data();
    g.palette.format = g.arg.tlut_format;
  }

  corvane::InitConfig& config = corvane::mutable_config();
  config.cache_path = o.cache.empty() ? nullptr : o.cache.c_str();
  config.dump_textures = o.dump;
  Device device;
  if (!device.create()) {
    std::fprintf(stderr, "texture_pack_probe: no GPU device\n");
    return 3;
  }
  gfx::initialize();
  gfx::begin_frame();

  const std::vector<tex::ReplacementHandle> handles = tex::load_texture_pack(o.pack, 0);
  std::printf("registrations: %zu\n", handles.size());
  for (Guest& g : guests) {
    g.key = tex::make_runtime_key(g.object, g.arg.has_tlut ? &g.palette : nullptr);
    resolve(g);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
  while (tex::pending_load_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    end_frame();
    for (Guest& g : guests) resolve(g);
  }
  end_frame();

  for (size_t i = 0; i < guests.size(); ++i) {
    Guest& g = guests[i];
    resolve(g);
    std::printf("key %zu: %s\n", i, tex::format_key(g.key).c_str());
    std::shared_ptr<gfx::TextureRef> bound = g.result.texture;
    if (g.result.found && bound)
      std::printf("lookup %zu: replaced entry %llu %ux%u levels %u\n", i,
                  static_cast<unsigned long long>(g.result.entry_id), bound->size.width,
                  bound->size.height, bound->mip_count);
    else if (g.result.found)
      std::printf("lookup %zu: found entry %llu no texture\n", i,
                  static_cast<unsigned long long>(g.result.entry_id));
    else
      std::printf("lookup %zu: not found\n", i);
    if (!o.save.empty()) {
      if (!bound) bound = guest_decode(g, i);
      if (bound) end_frame();  // stages the decode
      if (!bound || !save_level0(*bound, fmt::format("{}/{}.rgba", o.save, i)))
        std::fprintf(stderr, "texture_pack_probe: level 0 of texture %zu not saved\n", i);
    }
  }
  std::fflush(stdout);
  tex::shutdown();
  gfx::finish();
  gfx::end_frame(submit);
  gfx::sync();
  std::fflush(stderr);
  _exit(0);  // the device and the frame machinery live until the process ends
}
