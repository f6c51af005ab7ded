/*
 * Turns a JSON description into a pipeline key, compiles it on a real Vulkan device and can draw
 * with it and read the pixels back. parse_probe() fills a Probe, Device::create() opens the device
 * and publishes it in the corvane globals, and compile() builds the shader module and pipeline
 * inside a validation error scope. For pixels, reset_render_state() must set the shared decoded
 * state before render() runs. Failures travel as strings, where an empty string means success, and
 * each error scope pushed is closed by one pop_error().
 */
#include "testing/pipeline_probe/probe.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "corvane/core/gpu.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/pipeline/wgsl.h"

namespace probe {

namespace gx = corvane::gx;
using nlohmann::json;

namespace {

// Holds a pointer and a length without copying, so the text must outlive the view.
WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

// Reads JSON members into typed fields and remembers the first error it meets. Once `error` is set
// the readers do nothing, which lets parse_probe() make a long run of calls and check once at the
// end.
struct Reader {
  std::string error;

  template <typename T>
  void field(const json& obj, const char* key, T& out) {
    // An absent key leaves `out` at its default, and so does a value that isn't an object, for
    // example a bare number among the tevStages.
    if (!error.empty() || !obj.is_object()) return;
    const auto it = obj.find(key);
    if (it == obj.end()) return;
    if constexpr (std::is_floating_point_v<T>) {
      if (!it->is_number()) {
        error = fmt::format("\"{}\" is not a number", key);
        return;
      }
      out = it->template get<T>();
    } else {
      if (!it->is_number_integer()) {
        error = fmt::format("\"{}\" is not an integer", key);
        return;
      }
      // Compares in 64 bits before narrowing, so 256 for an 8-bit field is an error instead of
      // turning into 0. JSON true and false are not integers; flags have to be written as 0 or 1.
      const auto v = it->template get<int64_t>();
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        error = fmt::format("\"{}\" = {} does not fit its field", key, v);
        return;
      }
      out = static_cast<T>(v);
    }
  }

  // Reads a value with a tighter limit than its type gives, such as 0 to 3 in a uint8_t.
  template <typename T>
  void bits(const json& obj, const char* key, T& out, int64_t max) {
    int64_t v = -1;
    field(obj, key, v);
    // Still -1 when the key is absent or field() refused the value; `out` then keeps what it had.
    if (v == -1) return;
    if (v < 0 || v > max) error = fmt::format("\"{}\" = {} does not fit its field", key, v);
    else out = static_cast<T>(v);
  }

  // Returns the array, or null when the key is absent or an error is set. Shorter arrays are
  // accepted and leave the remaining elements at their defaults. `max` is the caller's bound for
  // the target array, so loops over size() can index it directly. The pointer leads into `obj` and
  // lives only as long as that does.
  const json* array(const json& obj, const char* key, size_t max) {
    if (!error.empty()) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    if (!it->is_array() || it->size() > max) {
      error = fmt::format("\"{}\" is not an array of at most {}", key, max);
      return nullptr;
    }
    return &*it;
  }

  const json* object(const json& obj, const char* key) {
    if (!error.empty()) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    if (!it->is_object()) {
      error = fmt::format("\"{}\" is not an object", key);
      return nullptr;
    }
    return &*it;
  }

  // Unlike array(), insists on exactly `count` values, so a colour can't be left half set by a
  // short list.
  void bytes(const json& obj, const char* key, uint8_t* out, size_t count) {
    const json* a = array(obj, key, count);
    if (a == nullptr) return;
    if (a->size() != count) {
      error = fmt::format("\"{}\" needs {} values", key, count);
      return;
    }
    for (size_t i = 0; i < count && error.empty(); ++i) {
      const json& v = (*a)[i];
      if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255) {
        error = fmt::format("\"{}\" holds a value that is not a byte", key);
        return;
      }
      out[i] = static_cast<uint8_t>(v.get<int64_t>());
    }
  }

  void colors(const json& obj, const char* key, uint8_t (*out)[4], size_t count) {
    const json* a = array(obj, key, count);
    if (a == nullptr) return;
    for (size_t i = 0; i < a->size() && error.empty(); ++i) {
      // bytes() finds its values by key, so the inner array is wrapped in an object under "v". An
      // error inside a colour therefore names "v".
      json wrapper = json::object({{"v", (*a)[i]}});
      bytes(wrapper, "v", out[i], 4);
    }
  }

  void op(const json& obj, const char* key, gx::TevOp& o) {
    const json* j = object(obj, key);
    if (j == nullptr) return;
    field(*j, "op", o.op);
    field(*j, "bias", o.bias);
    field(*j, "scale", o.scale);
    field(*j, "outReg", o.outReg);
    field(*j, "clamp", o.clamp);
  }
};

}  // namespace

// Returns an empty string on success, else the reason. `out` starts from defaults, so a
// configuration only has to name what differs; after an error it may be partly filled and
// shouldn't be used.
std::string parse_probe(std::string_view text, Probe& out) {
  out = Probe{};
  // The last argument turns exceptions off, so a syntax error gives a discarded value, tested
  // next.
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return "unreadable JSON";
  if (!root.is_object()) return "the configuration is not a JSON object";
  Reader r;
  gx::PipelineConfig& pc = out.config;
  gx::ShaderConfig& c = pc.shaderConfig;
  r.field(root, "outputKind", out.output_kind);
  r.field(root, "normalTarget", out.normal_target);
  r.field(root, "fogType", c.fogType);
  r.field(root, "vertexStride", c.vertexStride);
  // Read through plain locals and stored afterwards. bits() has already refused larger values, so
  // the masks below change nothing that was accepted.
  uint8_t kind = 0, range = 0;
  r.bits(root, "primitiveKind", kind, 3);
  r.bits(root, "fogRangeAdjust", range, 1);
  c.primitiveKind = kind & 3;
  c.fogRangeAdjust = range & 1;
  if (const json* attrs = r.object(root, "attrs")) {
    for (const auto& [key, a] : attrs->items()) {
      size_t used = 0;
      int index = -1;
      try {
        // stoi() throws on text that isn't a number or is too large, which leaves `index` at -1.
        // It also stops quietly at the first other character: "9x" gives 9 with `used` 1, and the
        // comparison with key.size() catches that.
        index = std::stoi(key, &used);
      } catch (...) {
      }
      if (used != key.size() || index < 0 || index > 20 || !a.is_object()) {
        r.error = fmt::format("attrs key \"{}\" is not an attribute 0-20 with an object", key);
        break;
      }
      // In range because the check above keeps `index` within 0 to 20.
      gx::VertexAttrLayout& l = c.attrs[index];
      r.field(a, "type", l.type);
      r.field(a, "compCount", l.compCount);
      r.field(a, "compType", l.compType);
      r.field(a, "offset", l.offset);
      r.field(a, "arrayStride", l.arrayStride);
      r.field(a, "frac", l.frac);
      r.field(a, "arrayLittleEndian", l.arrayLittleEndian);
      r.field(a, "nbt3", l.nbt3);
    }
  }
  if (const json* swaps = r.array(root, "swapTables", 4)) {
    // array() has capped the size at 4, the number of tables. The loops further down depend on
    // their own caps in the same way.
    for (size_t i = 0; i < swaps->size(); ++i) {
      gx::TevSwapTable& t = c.swapTables[i];
      r.field((*swaps)[i], "red", t.red);
      r.field((*swaps)[i], "green", t.green);
      r.field((*swaps)[i], "blue", t.blue);
      r.field((*swaps)[i], "alpha", t.alpha);
    }
  }
  if (const json* stages = r.array(root, "tevStages", 16)) {
    for (size_t i = 0; i < stages->size(); ++i) {
      const json& j = (*stages)[i];
      gx::TevStage& s = c.tevStages[i];
      r.field(j, "colorA", s.colorA);
      r.field(j, "colorB", s.colorB);
      r.field(j, "colorC", s.colorC);
      r.field(j, "colorD", s.colorD);
      r.field(j, "alphaA", s.alphaA);
      r.field(j, "alphaB", s.alphaB);
      r.field(j, "alphaC", s.alphaC);
      r.field(j, "alphaD", s.alphaD);
      r.op(j, "colorOp", s.colorOp);
      r.op(j, "alphaOp", s.alphaOp);
      r.field(j, "kcSel", s.kcSel);
      r.field(j, "kaSel", s.kaSel);
      r.field(j, "texCoord", s.texCoord);
      r.field(j, "texMap", s.texMap);
      r.field(j, "channel", s.channel);
      r.field(j, "rasSwap", s.rasSwap);
      r.field(j, "texSwap", s.texSwap);
      r.field(j, "indStage", s.indStage);
      r.field(j, "indFormat", s.indFormat);
      r.field(j, "indBias", s.indBias);
      r.field(j, "indAlphaSel", s.indAlphaSel);
      r.field(j, "indMtx", s.indMtx);
      r.field(j, "wrapS", s.wrapS);
      r.field(j, "wrapT", s.wrapT);
      r.field(j, "utcLod", s.utcLod);
      r.field(j, "addPrev", s.addPrev);
    }
  }
  // Read on its own, not taken from the length of "tevStages": listing stages without setting the
  // count leaves the count at its default. The same goes for numIndStages below.
  r.field(root, "numTevStages", c.numTevStages);
  if (const json* channels = r.array(root, "colorChannels", 4)) {
    for (size_t i = 0; i < channels->size(); ++i) {
      gx::ColorChannelConfig& ch = c.colorChannels[i];
      r.field((*channels)[i], "matSrc", ch.matSrc);
      r.field((*channels)[i], "ambSrc", ch.ambSrc);
      r.field((*channels)[i], "diffFn", ch.diffFn);
      r.field((*channels)[i], "attnFn", ch.attnFn);
      r.field((*channels)[i], "lightingEnabled", ch.lightingEnabled);
    }
  }
  if (const json* gens = r.array(root, "texGens", 8)) {
    for (size_t i = 0; i < gens->size(); ++i) {
      gx::TexGenConfig& g = c.texGens[i];
      r.field((*gens)[i], "type", g.type);
      r.field((*gens)[i], "src", g.src);
      r.field((*gens)[i], "mtx", g.mtx);
      r.field((*gens)[i], "postMtx", g.postMtx);
      r.field((*gens)[i], "normalize", g.normalize);
      r.field((*gens)[i], "embossSrc", g.embossSrc);
    }
  }
  if (const json* ac = r.object(root, "alphaCompare")) {
    r.field(*ac, "comp0", c.alphaCompare.comp0);
    r.field(*ac, "ref0", c.alphaCompare.ref0);
    r.field(*ac, "op", c.alphaCompare.op);
    r.field(*ac, "comp1", c.alphaCompare.comp1);
    r.field(*ac, "ref1", c.alphaCompare.ref1);
  }
  if (const json* inds = r.array(root, "indStages", 4)) {
    for (size_t i = 0; i < inds->size(); ++i) {
      gx::IndStageConfig& s = c.indStages[i];
      r.field((*inds)[i], "texCoord", s.texCoord);
      r.field((*inds)[i], "texMap", s.texMap);
      r.field((*inds)[i], "scaleS", s.scaleS);
      r.field((*inds)[i], "scaleT", s.scaleT);
    }
  }
  r.field(root, "numIndStages", c.numIndStages);
  r.field(root, "depthFunc", pc.depthFunc);
  r.field(root, "cullMode", pc.cullMode);
  r.field(root, "blendMode", pc.blendMode);
  r.field(root, "blendSrcFactor", pc.blendSrcFactor);
  r.field(root, "blendDstFactor", pc.blendDstFactor);
  r.field(root, "logicOp", pc.logicOp);
  r.field(root, "dstAlpha", pc.dstAlpha);
  if (const json* bias = r.object(root, "depthBias")) {
    r.field(*bias, "constant", pc.depthBias.constant);
    r.field(*bias, "slope", pc.depthBias.slope);
  }
  r.field(root, "depthBiasClamp", pc.depthBiasClamp);
  r.field(root, "depthCompare", pc.depthCompare);
  r.field(root, "depthUpdate", pc.depthUpdate);
  r.field(root, "alphaUpdate", pc.alphaUpdate);
  r.field(root, "colorUpdate", pc.colorUpdate);
  // These colours are not part of the pipeline key. reset_render_state() and fullscreen_vertices()
  // use them when something is drawn.
  if (const json* render = r.object(root, "render")) {
    r.colors(*render, "tevRegs", out.tev_regs, 4);
    r.colors(*render, "konst", out.konst, 4);
    r.colors(*render, "matColors", out.mat_colors, 2);
    r.colors(*render, "ambColors", out.amb_colors, 2);
    r.bytes(*render, "clr0", out.clr[0], 4);
    r.bytes(*render, "clr1", out.clr[1], 4);
  }
  // One test covers the reads above, as the first error stops the later ones. The rules between
  // fields follow only once the values themselves are known to be good.
  if (!r.error.empty()) return r.error;
  if (out.output_kind > 2) return "outputKind is not 0, 1 or 2";
  if (out.output_kind == 2 && out.normal_target >= 0) return "output kind 2 with a normal target";
  // The upper limit of 7 gives probe_layout() eight colour targets, indices 0 to 7.
  if (out.normal_target < -1 || out.normal_target > 7) return "normalTarget is not -1 to 7";
  return {};
}

// Waits up to 30 seconds, given in nanoseconds. True means that the operation finished and its
// callback ran, not that it succeeded, so callers also look at what the callback stored.
bool Device::wait(WGPUFuture f) {
  WGPUFutureWaitInfo info{f, 0};
  return wgpuInstanceWaitAny(instance, 1, &info, 30'000'000'000ull) == WGPUWaitStatus_Success &&
         info.completed;
}

// Returns false at the first step that fails and leaves the handles obtained so far to the
// destructor.
bool Device::create() {
  WGPUInstanceDescriptor idesc{};
  // wait() passes a timeout other than zero, which WebGPU allows only on an instance with this
  // capability.
  idesc.capabilities.timedWaitAnyEnable = 1;
  instance = wgpuCreateInstance(&idesc);
  if (!instance) return false;
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.backendType = WGPUBackendType_Vulkan;
  WGPURequestAdapterCallbackInfo acb{};
  acb.mode = WGPUCallbackMode_WaitAnyOnly;
  // Stores the adapter only on success. Otherwise the member stays null, which the test after
  // wait() notices. The device callback further down works the same way.
  acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1, void*) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
  };
  acb.userdata1 = &adapter;
  if (!wait(wgpuInstanceRequestAdapter(instance, &options, acb)) || !adapter) return false;
  std::vector<WGPUFeatureName> features;
  // Asks only for features the adapter reports, because requesting one it lacks makes device
  // creation fail. The two flags are published below for the library code.
  const bool dual = wgpuAdapterHasFeature(adapter, WGPUFeatureName_DualSourceBlending);
  const bool core = wgpuAdapterHasFeature(adapter, WGPUFeatureName_CoreFeaturesAndLimits);
  if (dual) features.push_back(WGPUFeatureName_DualSourceBlending);
  if (core) features.push_back(WGPUFeatureName_CoreFeaturesAndLimits);
  WGPUDeviceDescriptor ddesc{};
  ddesc.label = sv("pipeline probe device");
  ddesc.requiredFeatureCount = features.size();
  // Points into the local vector, which must not change until the device request has gone out.
  ddesc.requiredFeatures = features.data();
  ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1, void*) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
  };
  dcb.userdata1 = &device;
  if (!wait(wgpuAdapterRequestDevice(adapter, &ddesc, dcb)) || !device) return false;
  queue = wgpuDeviceGetQueue(device);
  // The layout functions below take no device argument, so the globals have to be set before they
  // are called.
  corvane::gpu::g_device = device;
  corvane::gpu::g_has_dual_source_blending = dual;
  corvane::gpu::g_has_core_features = core;
  corvane::gfx::create_shared_layouts();
  gx::create_bind_layouts();
  return true;
}

// Also runs after a create() that stopped early, hence the null checks. Layouts and cached
// bindings go first, while the device is still held, then the handles in the reverse order of
// their creation.
Device::~Device() {
  gx::release_bind_layouts();
  corvane::gfx::release_shared_layouts();
  corvane::gfx::clear_binding_caches();
  // Clears the global only if it still refers to this device, so another device published since is
  // left in place.
  if (corvane::gpu::g_device == device) corvane::gpu::g_device = nullptr;
  if (queue) wgpuQueueRelease(queue);
  if (device) wgpuDeviceRelease(device);
  if (adapter) wgpuAdapterRelease(adapter);
  if (instance) wgpuInstanceRelease(instance);
}

// Closes the innermost error scope and returns its message, or an empty string if nothing went
// wrong. Call it once for each wgpuDevicePushErrorScope().
std::string Device::pop_error() {
  std::string message;
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView m, void* u1, void*) {
    // An error without text is stored as "error", because callers take an empty string for
    // success. A length of WGPU_STRLEN means the message is zero-terminated and has to be
    // measured.
    if (type != WGPUErrorType_NoError) {
      auto* out = static_cast<std::string*>(u1);
      *out = m.data ? std::string(m.data, m.length == WGPU_STRLEN ? std::strlen(m.data) : m.length)
                    : "error";
      if (out->empty()) *out = "error";
    }
  };
  cb.userdata1 = &message;
  // A timeout is reported as an error too, so a scope that never finished can't pass for a good
  // one.
  if (!wait(wgpuDevicePopErrorScope(device, cb))) return "error scope did not finish";
  // Keeps the message on a single line for the one-line reports printed from it.
  for (char& ch : message)
    if (ch == '\n' || ch == '\r') ch = ' ';
  return message;
}

// Describes the targets a pipeline is compiled against. With normal_target 3 there are four colour
// targets: the first number of their entries is 0, 2, 2, 1. With -1 there is one. Formats and
// sample count must match the textures render() creates, or the pipeline can't be used in its
// pass.
corvane::gfx::RenderTargetLayout probe_layout(int32_t normal_target) {
  corvane::gfx::RenderTargetLayout layout;
  layout.color_count = normal_target >= 0 ? static_cast<uint32_t>(normal_target) + 1 : 1;
  for (uint32_t i = 0; i < layout.color_count; ++i)
    layout.colors[i] = {static_cast<uint8_t>(i == 0 ? 0 : static_cast<int32_t>(i) == normal_target ? 1 : 2),
                        WGPUTextureFormat_RGBA8Unorm, 0, 0};
  layout.depth_format = WGPUTextureFormat_Depth32Float;
  layout.sample_count = 1;
  return layout;
}

// Builds the module and pipeline for `p` and reports validation errors in `message`. The caller
// owns `pipeline` and has to release it even when `ok` is false, since WebGPU can hand back an
// object for a failed creation.
Compiled compile(Device& gpu, const Probe& p) {
  Compiled r;
  const corvane::gfx::RenderTargetLayout layout = probe_layout(p.normal_target);
  r.id = corvane::gfx::gx::shader_id(p.config.shaderConfig, p.output_kind,
                                     corvane::gfx::gx::normal_target_location(layout));
  // Opened before the module is made, so one scope collects errors from both the shader and the
  // pipeline.
  wgpuDevicePushErrorScope(gpu.device, WGPUErrorFilter_Validation);
  WGPUShaderModule module =
      corvane::gfx::gx::create_shader_module(p.config.shaderConfig, layout, p.output_kind);
  // Takes the write flags from the config itself, so the variant and the key agree.
  const gx::PipelineVariant variant{p.output_kind, p.config.colorUpdate, p.config.alphaUpdate,
                                    p.config.depthUpdate};
  r.pipeline = gx::create_render_pipeline(p.config, layout, variant, nullptr, 0, module,
                                          fmt::format("GX Pipeline {:x} main", r.id));
  r.message = gpu.pop_error();
  // Needs both: no message, and a pipeline that exists.
  r.ok = r.message.empty() && r.pipeline != nullptr;
  return r;
}

}  // namespace probe

namespace probe {

namespace {

// Skips a word that wouldn't fit completely. Attribute offsets come from the configuration and may
// point past the vertex data.
void put_be32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  if (at + 4 > v.size()) return;
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// A colour in GX vertex colour format `format`, big-endian.
void put_color(std::vector<uint8_t>& v, size_t at, uint32_t format, const uint8_t* c) {
  uint8_t bytes[4] = {};
  // Formats that fill all four bytes keep this length; the shorter ones lower it.
  size_t n = 4;
  switch (format) {
    case 0: {
      // Keeps the top 5, 6 and 5 bits. Red 255, green 128, blue 0 gives 0xF800 | 0x0400 = 0xFC00,
      // stored as FC 00.
      const uint32_t x = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3);
      bytes[0] = static_cast<uint8_t>(x >> 8), bytes[1] = static_cast<uint8_t>(x), n = 2;
      break;
    }
    case 1: bytes[0] = c[0], bytes[1] = c[1], bytes[2] = c[2], n = 3; break;
    case 2: bytes[0] = c[0], bytes[1] = c[1], bytes[2] = c[2], bytes[3] = 0xFF; break;
    case 3: {
      // Four bits per channel: 255, 128, 0, 255 becomes 0xF80F.
      const uint32_t x = (c[0] >> 4) << 12 | (c[1] >> 4) << 8 | (c[2] >> 4) << 4 | (c[3] >> 4);
      bytes[0] = static_cast<uint8_t>(x >> 8), bytes[1] = static_cast<uint8_t>(x), n = 2;
      break;
    }
    case 4: {
      // Six bits per channel in three bytes: 255, 128, 0, 255 becomes 0xFE003F.
      const uint32_t x = (c[0] >> 2) << 18 | (c[1] >> 2) << 12 | (c[2] >> 2) << 6 | (c[3] >> 2);
      bytes[0] = static_cast<uint8_t>(x >> 16), bytes[1] = static_cast<uint8_t>(x >> 8);
      bytes[2] = static_cast<uint8_t>(x), n = 3;
      break;
    }
    default: std::memcpy(bytes, c, 4); break;
  }
  // Stops at the end of the data, so a colour at the edge may be written in part, where put_be32()
  // drops the whole word.
  for (size_t i = 0; i < n && at + i < v.size(); ++i) v[at + i] = bytes[i];
}

// Creates a buffer and, if there is data, queues its upload. The caller releases the buffer.
WGPUBuffer make_buffer(Device& gpu, const char* label, WGPUBufferUsage usage, const void* data,
                       size_t size) {
  WGPUBufferDescriptor d{};
  d.label = sv(label);
  d.usage = usage | WGPUBufferUsage_CopyDst;
  // Queue writes need a size that is a multiple of 4, and an empty input still needs a buffer that
  // can be bound. So 0 becomes 4, 5 becomes 8 and 12 stays 12.
  d.size = (std::max<size_t>(size, 4) + 3) & ~size_t{3};
  WGPUBuffer b = wgpuDeviceCreateBuffer(gpu.device, &d);
  if (data != nullptr && size > 0) {
    // The upload covers the rounded size, so the data goes through a zero-filled copy to avoid
    // reading past its end.
    std::vector<uint8_t> padded(d.size, 0);
    std::memcpy(padded.data(), data, size);
    wgpuQueueWriteBuffer(gpu.queue, b, 0, padded.data(), padded.size());
  }
  return b;
}

WGPUTexture make_texture(Device& gpu, uint32_t w, uint32_t h, WGPUTextureFormat format,
                         WGPUTextureUsage usage) {
  WGPUTextureDescriptor d{};
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  return wgpuDeviceCreateTexture(gpu.device, &d);
}

}  // namespace

// Puts g_decoded into a known state: identity matrices, a viewport over the whole target and the
// probe's colours. Only the members assigned here change; others keep the values of earlier use.
void reset_render_state(const Probe& p, uint32_t width, uint32_t height) {
  gx::DecodedState& s = gx::g_decoded;
  const auto unit = [](float* out, const uint8_t* c) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<float>(c[i]) / 255.0f;
  };
  std::memset(s.projection, 0, sizeof s.projection);
  // The projection is 4 x 4 and has four diagonal elements. The matrices below are set as three
  // rows of four, so their diagonal ends at 10.
  s.projection[0] = s.projection[5] = s.projection[10] = s.projection[15] = 1.0f;
  for (auto& m : s.pos_matrices) {
    std::memset(&m, 0, sizeof m);
    m.position[0] = m.position[5] = m.position[10] = 1.0f;
    m.normal[0] = m.normal[5] = m.normal[10] = 1.0f;
  }
  for (auto& m : s.tex_matrices) {
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = m[10] = 1.0f;
  }
  for (auto& m : s.post_matrices) {
    std::memset(m, 0, sizeof m);
    m[0] = m[5] = m[10] = 1.0f;
  }
  s.viewport = s.target_viewport = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
  for (int i = 0; i < 4; ++i) unit(s.tev_colors[i], p.tev_regs[i]);
  for (int i = 0; i < 4; ++i) unit(s.konst_colors[i], p.konst[i]);
  for (int n = 0; n < 2; ++n) {
    // Records n and n + 2 get the same colours, so the second entry of matColors goes to records 1
    // and 3.
    for (int record : {n, n + 2}) {
      unit(s.channel_colors[record].material, p.mat_colors[n]);
      unit(s.channel_colors[record].ambient, p.amb_colors[n]);
    }
  }
  for (int i = 0; i < 4; ++i) {
    // Copied from the shader config, so the channel state can't disagree with the shader compiled
    // from it.
    const gx::ColorChannelConfig& c = p.config.shaderConfig.colorChannels[i];
    gx::ChannelControl& d = s.channel_controls[i];
    d.material_source = c.matSrc;
    d.ambient_source = c.ambSrc;
    d.diffuse_function = c.diffFn;
    d.attenuation = c.attnFn;
    d.lighting = c.lightingEnabled;
  }
}

// Makes three vertices in the probe's own layout, for a triangle that covers the whole target. The
// position must be direct F32; this is not checked here. Attributes that aren't written stay zero.
std::vector<uint8_t> fullscreen_vertices(const Probe& p, float depth) {
  const gx::ShaderConfig& c = p.config.shaderConfig;
  std::vector<uint8_t> v(size_t{c.vertexStride} * 3, 0);
  // The long edge from (3,-1) to (-1,3) passes through (1,1), so the square from -1 to 1 lies
  // inside the triangle and no inner edge crosses the picture.
  static constexpr float kXY[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
  for (size_t i = 0; i < 3; ++i) {
    const size_t base = i * c.vertexStride;
    const gx::VertexAttrLayout& pos = c.attrs[9];
    // The projection's depth row is negated on the way in, and GX depth is 1 - z.
    const float xyz[3] = {kXY[i][0], kXY[i][1], -(1.0f - depth)};
    // A two-component position has no room for z, so `depth` has no effect then. With three
    // components, depth 0.5 is written as z = -0.5.
    for (uint32_t k = 0; k < (pos.compCount == 2 ? 2u : 3u); ++k)
      put_be32(v, base + pos.offset + 4 * k, std::bit_cast<uint32_t>(xyz[k]));
    for (uint32_t n = 0; n < 2; ++n) {
      const gx::VertexAttrLayout& clr = c.attrs[11 + n];
      // Only direct colours have their bytes in the vertex; for other types nothing is written.
      if (clr.type == 1) put_color(v, base + clr.offset, clr.compType, p.clr[n]);
    }
  }
  return v;
}

// Draws `count` vertices into an offscreen RGBA8 target and returns width * height * 4 bytes, rows
// from the top without padding. On failure the result is empty and `error` says why. Needs a
// Device that create() set up and g_decoded filled beforehand.
std::vector<uint8_t> render(Device& gpu, const Probe& p, uint32_t width, uint32_t height,
                            const std::vector<uint8_t>& vertices, uint32_t count,
                            const std::vector<uint8_t>& arrays, std::string& error,
                            uint8_t output_kind) {
  // Works on a copy with fixed blend, destination alpha and write settings, so the pixels show the
  // shader's own output. The pipeline drawn with can thus differ from the one compile() makes for
  // `p`.
  Probe q = p;
  q.output_kind = output_kind == 1 ? 1 : 0;
  q.config.blendMode = 0;
  q.config.dstAlpha = 0xFFFFFFFFu;
  q.config.colorUpdate = q.config.alphaUpdate = q.config.depthUpdate = 1;
  const gx::ShaderConfig& c = q.config.shaderConfig;
  // The pass below has a single colour attachment, so a layout with a normal target wouldn't match
  // it.
  if (q.normal_target != -1) {
    error = "render needs normalTarget -1";
    return {};
  }
  // Opens and closes its own error scope, so returning early here leaves none behind.
  Compiled compiled = compile(gpu, q);
  if (!compiled.ok) {
    error = compiled.message;
    if (compiled.pipeline) wgpuRenderPipelineRelease(compiled.pipeline);
    return {};
  }
  const gx::ShaderInfo info = gx::build_shader_info(c);
  constexpr uint32_t kImmOffset = gx::kMaxUniformSize;
  // Two equal halves in one buffer. Only the first is passed to fill_uniform(); the immediate
  // block stays zero.
  std::vector<uint8_t> uniform(2 * kImmOffset, 0);  // block, then the immediate block
  gx::fill_uniform(info, uniform.data());
  // From here to pop_error() there is no early return. One added between them would leave the
  // scope open and leak the objects made so far.
  wgpuDevicePushErrorScope(gpu.device, WGPUErrorFilter_Validation);
  // Vertices are bound as a storage buffer for the shader to read; no vertex buffer is set in the
  // pass.
  WGPUBuffer vbuf = make_buffer(gpu, "probe vertices", WGPUBufferUsage_Storage, vertices.data(), vertices.size());
  WGPUBuffer abuf = make_buffer(gpu, "probe arrays", WGPUBufferUsage_Storage, arrays.data(), arrays.size());
  WGPUBuffer ubuf = make_buffer(gpu, "probe uniforms", WGPUBufferUsage_Uniform, uniform.data(), uniform.size());
  // Two triangles over corners 0 to 3, sharing the edge between 1 and 2. Drawn once per instance
  // for lines and points.
  static constexpr uint16_t kQuad[6] = {0, 1, 2, 1, 3, 2};
  WGPUBuffer ibuf = make_buffer(gpu, "probe quad", WGPUBufferUsage_Index, kQuad, sizeof kQuad);
  WGPUTexture target = make_texture(gpu, width, height, WGPUTextureFormat_RGBA8Unorm,
                                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
  WGPUTexture depth = make_texture(gpu, width, height, WGPUTextureFormat_Depth32Float,
                                   WGPUTextureUsage_RenderAttachment);
  // Never written, and WebGPU reads unwritten textures as zero, so texture lookups return zeros.
  WGPUTexture empty = make_texture(gpu, 1, 1, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding);
  WGPUTextureView target_view = wgpuTextureCreateView(target, nullptr);
  WGPUTextureView depth_view = wgpuTextureCreateView(depth, nullptr);
  WGPUTextureView empty_view = wgpuTextureCreateView(empty, nullptr);
  WGPUSamplerDescriptor sd{};
  sd.lodMaxClamp = 32.0f;
  // A sampler needs at least 1 here; the zero from the initialiser would fail validation.
  sd.maxAnisotropy = 1;
  WGPUSampler sampler = wgpuDeviceCreateSampler(gpu.device, &sd);

  const corvane::gfx::SharedResources& shared = *corvane::gfx::shared_resources();
  WGPUBindGroupEntry e0[2]{};
  e0[0].binding = 0, e0[0].buffer = vbuf, e0[0].size = WGPU_WHOLE_SIZE;
  e0[1].binding = 1, e0[1].buffer = abuf, e0[1].size = WGPU_WHOLE_SIZE;
  WGPUBindGroupEntry e1[2]{};
  e1[0].binding = 0, e1[0].buffer = ubuf, e1[0].size = kImmOffset;
  // Also starts at offset 0 of the buffer. The dynamic offset given with the bind group moves it
  // to the second half.
  e1[1].binding = 1, e1[1].buffer = ubuf, e1[1].size = corvane::gfx::kImmediateSize;
  WGPUBindGroupEntry e2[16]{};
  for (uint32_t t = 0; t < 8; ++t) {
    // Texture maps take even bindings and their samplers the odd ones after them: map 3 uses 6 and
    // 7. All eight are filled because a bind group must supply every binding of its layout.
    e2[2 * t].binding = 2 * t, e2[2 * t].textureView = empty_view;
    e2[2 * t + 1].binding = 2 * t + 1, e2[2 * t + 1].sampler = sampler;
  }
  const auto group = [&](WGPUBindGroupLayout layout, const WGPUBindGroupEntry* e, size_t n) {
    WGPUBindGroupDescriptor d{};
    d.layout = layout;
    d.entryCount = n;
    d.entries = e;
    return wgpuDeviceCreateBindGroup(gpu.device, &d);
  };
  WGPUBindGroup g0 = group(shared.static_bind_group_layout, e0, 2);
  WGPUBindGroup g1 = group(shared.uniform_bind_group_layout, e1, 2);
  WGPUBindGroup g2 = group(gx::texture_bind_group_layout(), e2, 16);

  WGPUCommandEncoder enc = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
  // The clear colour stays at its zero default, so pixels the draw misses read back as 0 0 0 0.
  WGPURenderPassColorAttachment ca{};
  ca.view = target_view;
  ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  ca.loadOp = WGPULoadOp_Clear;
  ca.storeOp = WGPUStoreOp_Store;
  WGPURenderPassDepthStencilAttachment da{};
  da.view = depth_view;
  da.depthLoadOp = WGPULoadOp_Clear;
  da.depthStoreOp = WGPUStoreOp_Store;
  // Depth starts at 0, the value a depth test in this draw compares with.
  da.depthClearValue = 0.0f;
  WGPURenderPassDescriptor rp{};
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  rp.depthStencilAttachment = &da;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(enc, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, compiled.pipeline);
  wgpuRenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1);
  // Dynamic offsets go by binding number. WebGPU wants them aligned for uniform buffers, so
  // kMaxUniformSize has to remain a multiple of that alignment.
  const uint32_t offsets[2] = {0, kImmOffset};  // the block, the immediate block
  wgpuRenderPassEncoderSetBindGroup(pass, 0, g0, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, g1, 2, offsets);
  wgpuRenderPassEncoderSetBindGroup(pass, 2, g2, 0, nullptr);
  switch (c.primitiveKind) {
    case 0: wgpuRenderPassEncoderDraw(pass, count, 1, 0, 0); break;
    default: {
      // One quad instance per primitive: 6 vertices make 3 for kind 1, which takes pairs, 5 for
      // kind 2, which joins neighbours, and 6 otherwise. The test for zero keeps count - 1 from
      // wrapping to a huge number.
      const uint32_t instances = c.primitiveKind == 1 ? count / 2 : c.primitiveKind == 2 ? (count ? count - 1 : 0) : count;
      wgpuRenderPassEncoderSetIndexBuffer(pass, ibuf, WGPUIndexFormat_Uint16, 0, sizeof kQuad);
      wgpuRenderPassEncoderDrawIndexed(pass, 6, instances, 0, 0, 0);
      break;
    }
  }
  // The pass has to end before the encoder can record the copy.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  // Texture-to-buffer copies need rows that are a multiple of 256 bytes. A width of 100 has 400
  // bytes per row and takes 512.
  const uint32_t row = (width * 4 + 255) & ~255u;
  WGPUBufferDescriptor rd{};
  // WebGPU lets a mappable read buffer be combined with copy destination only, hence a separate
  // buffer just for the readback.
  rd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  rd.size = uint64_t{row} * height;
  WGPUBuffer readback = wgpuDeviceCreateBuffer(gpu.device, &rd);
  WGPUTexelCopyTextureInfo src{};
  src.texture = target;
  WGPUTexelCopyBufferInfo dst{};
  dst.buffer = readback;
  dst.layout.bytesPerRow = row;
  dst.layout.rowsPerImage = height;
  const WGPUExtent3D size{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(enc, &src, &dst, &size);
  WGPUCommandBuffer cmd = wgpuCommandEncoderFinish(enc, nullptr);
  wgpuQueueSubmit(gpu.queue, 1, &cmd);
  wgpuCommandBufferRelease(cmd);
  wgpuCommandEncoderRelease(enc);

  std::vector<uint8_t> pixels;
  WGPUBufferMapCallbackInfo mcb{};
  mcb.mode = WGPUCallbackMode_WaitAnyOnly;
  bool mapped = false;
  mcb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
    *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
  };
  mcb.userdata1 = &mapped;
  // Mapping completes only after the submitted copy is done, so no other wait is needed. Both
  // tests matter: the wait can finish with a failed mapping.
  if (gpu.wait(wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, rd.size, mcb)) && mapped) {
    const auto* bytes = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, rd.size));
    pixels.resize(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(pixels.data() + size_t{y} * width * 4, bytes + size_t{y} * row, size_t{width} * 4);
    wgpuBufferUnmap(readback);
  }
  // Popped whether or not the mapping worked, to balance the push. A validation message is
  // preferred over the plain "readback failed", as it names the cause.
  error = gpu.pop_error();
  if (!mapped && error.empty()) error = "readback failed";
  // An empty result is the failure signal callers test, so pixels read despite an error are
  // dropped.
  if (!error.empty()) pixels.clear();
  // Success and failure both come through here, so the objects created above are released either
  // way.
  for (WGPUBindGroup g : {g0, g1, g2}) wgpuBindGroupRelease(g);
  wgpuSamplerRelease(sampler);
  for (WGPUTextureView v : {target_view, depth_view, empty_view}) wgpuTextureViewRelease(v);
  for (WGPUTexture t : {target, depth, empty}) wgpuTextureRelease(t);
  for (WGPUBuffer b : {vbuf, abuf, ubuf, ibuf, readback}) wgpuBufferRelease(b);
  wgpuRenderPipelineRelease(compiled.pipeline);
  return pixels;
}

}  // namespace probe
