/*
 * Brings up and tears down the WebGPU instance, surface, adapter, device and queue, which live in
 * namespace globals. initialize works in a fixed order, since the adapter is picked for the
 * surface and the device is requested from the adapter; the request callbacks store the handles
 * they receive in the globals, and initialize then checks those globals. Small choosers turn what
 * the adapter and surface report into limits, formats and present modes. g_device_ready goes true
 * as the last step of a successful initialize and false as the first step of shutdown, and it
 * decides whether a device error is fatal or just a warning.
 */
#include "corvane/core/gpu.h"

#include <exception>
#include <string>
#include <vector>

#include "corvane/core/dawn_cache.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/core/window.h"
#include "corvane/gfx/frame.h"
#include "platform/webgpu_names.h"

namespace corvane::gpu {

WGPUInstance g_instance = nullptr;
WGPUAdapter g_adapter = nullptr;
WGPUDevice g_device = nullptr;
WGPUQueue g_queue = nullptr;
WGPUSurface g_surface = nullptr;
// Holds the backend the chosen adapter reports, not the one that was asked for;
// choose_present_mode depends on it.
WGPUBackendType g_backend_type = WGPUBackendType_Undefined;
WGPUAdapterInfo g_adapter_info{};
// Owns arrays allocated by the library. It stays filled after initialize because set_vsync picks a
// present mode from it again.
WGPUSurfaceCapabilities g_surface_capabilities{};
GraphicsConfig g_graphics_config;
TextureWithSampler g_frame_buffer;
TextureWithSampler g_frame_buffer_resolved;
TextureWithSampler g_depth_buffer;
TextureWithSampler g_normals_buffer;
std::atomic<bool> g_vsync{true};
// Atomic because Dawn may run the error and device-lost callbacks, which read it, outside the
// thread that sets it.
std::atomic<bool> g_device_ready{false};

namespace {

constexpr LogModule Log{"corvane::gpu"};
// In nanoseconds, the unit wgpuInstanceWaitAny takes: five seconds.
constexpr uint64_t kWaitTimeout = 5'000'000'000ull;

// Held only while a handle is alive; freed at exit if shutdown did not run.
struct ExitRelease {
  // Runs at static destruction. After shutdown both records are already cleared, so their pointers
  // are null and nothing is freed twice. The GPU handles themselves are not released here.
  ~ExitRelease() {
    if (g_adapter_info.device.data != nullptr || g_adapter_info.vendor.data != nullptr)
      wgpuAdapterInfoFreeMembers(g_adapter_info);
    g_adapter_info = {};
    if (g_surface_capabilities.formats != nullptr || g_surface_capabilities.presentModes != nullptr)
      wgpuSurfaceCapabilitiesFreeMembers(g_surface_capabilities);
    g_surface_capabilities = {};
  }
} g_exit_release;

// Drops one reference and nulls the global, so a second call on the same handle does nothing and
// later null checks on it stay meaningful.
template <typename T>
void release_handle(T& handle, void (*release)(T)) {
  if (handle != nullptr) release(handle);
  handle = nullptr;
}

// The returned pointer is either a literal or points into storage, so it is valid only while
// storage lives and is not changed.
const char* name_or_unknown(WGPUStringView v, std::string& storage) {
  if (v.data == nullptr) return "Unknown";
  storage.assign(to_string_view(v));
  return storage.c_str();
}

// Clearing the record after the free is what allows repeated calls: the next one sees null
// pointers and skips the library call. One non-null string is enough to show that the record was
// filled.
void free_adapter_info() {
  if (g_adapter_info.vendor.data != nullptr || g_adapter_info.device.data != nullptr ||
      g_adapter_info.architecture.data != nullptr || g_adapter_info.description.data != nullptr)
    wgpuAdapterInfoFreeMembers(g_adapter_info);
  g_adapter_info = {};
}

// Same pattern as free_adapter_info: free if any array is present, then zero the record. With the
// counts at zero, choose_present_mode falls back to Fifo and choose_surface_format to Undefined.
void free_surface_capabilities() {
  if (g_surface_capabilities.formats != nullptr || g_surface_capabilities.presentModes != nullptr ||
      g_surface_capabilities.alphaModes != nullptr)
    wgpuSurfaceCapabilitiesFreeMembers(g_surface_capabilities);
  g_surface_capabilities = {};
}

// Filled by on_adapter through userdata1. Together with the result of wait it lets initialize tell
// apart a request that was refused, one that timed out, and one whose callback did not run.
struct AdapterRequest {
  bool ran = false;
  WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Error;
  std::string message;
};

// Takes ownership of the adapter on success, releasing any earlier one first. On failure g_adapter
// is left as it was, and initialize sees the failure because it nulled g_adapter before asking.
void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                void* userdata1, void*) {
  auto* r = static_cast<AdapterRequest*>(userdata1);
  r->ran = true;
  r->status = status;
  // The message view belongs to the library and is only good during the callback, so the text is
  // copied for use after the wait.
  r->message.assign(to_string_view(message));
  if (status == WGPURequestAdapterStatus_Success) {
    release_handle(g_adapter, wgpuAdapterRelease);
    g_adapter = adapter;
  } else {
    Log.warn("Adapter request failed: {}: {}", webgpu::name_of(status), r->message);
    if (adapter != nullptr) wgpuAdapterRelease(adapter);
  }
}

// Counterpart of on_adapter for the device; it needs no userdata because the result goes straight
// to g_device.
void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
               void*, void*) {
  if (status == WGPURequestDeviceStatus_Success) {
    release_handle(g_device, wgpuDeviceRelease);
    g_device = device;
  } else {
    Log.warn("Device request failed: {}", to_string_view(message));
    if (device != nullptr) wgpuDeviceRelease(device);
  }
}

// A zeroed WGPULimits would state real limits of 0, so every field gets the sentinel that means
// "no particular requirement". Callers then overwrite just the fields they care about. A limit
// added to the struct needs a line here too, with the U64 sentinel for 64-bit fields.
WGPULimits undefined_limits() {
  WGPULimits l{};
  l.maxTextureDimension1D = WGPU_LIMIT_U32_UNDEFINED;
  l.maxTextureDimension2D = WGPU_LIMIT_U32_UNDEFINED;
  l.maxTextureDimension3D = WGPU_LIMIT_U32_UNDEFINED;
  l.maxTextureArrayLayers = WGPU_LIMIT_U32_UNDEFINED;
  l.maxBindGroups = WGPU_LIMIT_U32_UNDEFINED;
  l.maxBindGroupsPlusVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  l.maxBindingsPerBindGroup = WGPU_LIMIT_U32_UNDEFINED;
  l.maxDynamicUniformBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  l.maxDynamicStorageBuffersPerPipelineLayout = WGPU_LIMIT_U32_UNDEFINED;
  l.maxSampledTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  l.maxSamplersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  l.maxStorageBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  l.maxStorageTexturesPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  l.maxUniformBuffersPerShaderStage = WGPU_LIMIT_U32_UNDEFINED;
  l.maxUniformBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  l.maxStorageBufferBindingSize = WGPU_LIMIT_U64_UNDEFINED;
  l.minUniformBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  l.minStorageBufferOffsetAlignment = WGPU_LIMIT_U32_UNDEFINED;
  l.maxVertexBuffers = WGPU_LIMIT_U32_UNDEFINED;
  l.maxBufferSize = WGPU_LIMIT_U64_UNDEFINED;
  l.maxVertexAttributes = WGPU_LIMIT_U32_UNDEFINED;
  l.maxVertexBufferArrayStride = WGPU_LIMIT_U32_UNDEFINED;
  l.maxInterStageShaderVariables = WGPU_LIMIT_U32_UNDEFINED;
  l.maxColorAttachments = WGPU_LIMIT_U32_UNDEFINED;
  l.maxColorAttachmentBytesPerSample = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeWorkgroupStorageSize = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeInvocationsPerWorkgroup = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeWorkgroupSizeX = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeWorkgroupSizeY = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeWorkgroupSizeZ = WGPU_LIMIT_U32_UNDEFINED;
  l.maxComputeWorkgroupsPerDimension = WGPU_LIMIT_U32_UNDEFINED;
  l.maxImmediateSize = WGPU_LIMIT_U32_UNDEFINED;
  return l;
}

// Keeps a limit reported as 0 from being requested literally; it becomes "not specified" instead.
uint32_t or_undefined(uint32_t v) { return v == 0 ? WGPU_LIMIT_U32_UNDEFINED : v; }

// Blocks until the future completes or kWaitTimeout passes. True means only that the future
// completed and its callback ran; the request itself may still have failed, so callers must also
// check the handle the callback was to store.
bool wait(WGPUFuture future, WGPUWaitStatus& status) {
  WGPUFutureWaitInfo info{future, 0};
  status = wgpuInstanceWaitAny(g_instance, 1, &info, kWaitTimeout);
  return status == WGPUWaitStatus_Success;
}

}  // namespace

// WebGPU strings come in three forms: null data, read here as empty; length WGPU_STRLEN, meaning
// NUL-terminated; and an explicit length, which need not have a terminator. The result borrows the
// characters and copies nothing.
std::string_view to_string_view(WGPUStringView view) {
  if (view.data == nullptr) return {};
  if (view.length == WGPU_STRLEN) return std::string_view(view.data);
  return std::string_view(view.data, view.length);
}

// Borrows the text with an explicit length, so the characters must outlive every use of the
// result.
WGPUStringView string_view(std::string_view text) { return WGPUStringView{text.data(), text.size()}; }

WGPUBindGroupLayout create_bind_group_layout(WGPUDevice device, const char* label,
                                             const LayoutEntry* entries, size_t count) {
  WGPUBindGroupLayoutDescriptor d{};
  if (label != nullptr) d.label = string_view(label);
  d.entryCount = count;
  d.entries = entries;
  return wgpuDeviceCreateBindGroupLayout(device, &d);
}

// The default branch yields the Null backend, which initialize also exempts from its CPU adapter
// check.
WGPUBackendType to_wgpu_backend(Backend backend) {
  switch (backend) {
    // No Direct3D on this platform: both mean Vulkan.
    case Backend::D3D11:
    case Backend::D3D12:
    case Backend::Vulkan: return WGPUBackendType_Vulkan;
    case Backend::Metal: return WGPUBackendType_Metal;
    case Backend::OpenGL: return WGPUBackendType_OpenGL;
    case Backend::OpenGLES: return WGPUBackendType_OpenGLES;
    case Backend::WebGPU: return WGPUBackendType_WebGPU;
    default: return WGPUBackendType_Null;
  }
}

// Builds the limits the device is asked for from those the adapter reports. Texture limits are
// passed on at the adapter's full value, while fields not set here stay undefined and get the
// WebGPU defaults.
WGPULimits required_limits(const WGPULimits& a) {
  WGPULimits r = undefined_limits();
  r.maxTextureDimension1D = or_undefined(a.maxTextureDimension1D);
  r.maxTextureDimension2D = or_undefined(a.maxTextureDimension2D);
  r.maxTextureDimension3D = or_undefined(a.maxTextureDimension3D);
  r.maxTextureArrayLayers = or_undefined(a.maxTextureArrayLayers);
  r.maxStorageBuffersPerShaderStage = 2;
  // Alignment limits are "smaller is better", so the request may not go below what the adapter
  // reports. The larger of the two is taken: an adapter reporting 256 gives 256, one reporting 32
  // gives 64. The storage alignment below works the same way with a floor of 16.
  r.minUniformBufferOffsetAlignment =
      a.minUniformBufferOffsetAlignment > 64u ? a.minUniformBufferOffsetAlignment : 64u;
  r.minStorageBufferOffsetAlignment =
      a.minStorageBufferOffsetAlignment > 16u ? a.minStorageBufferOffsetAlignment : 16u;
  // Never more immediate bytes than the adapter gives. The limits record has no storage stage
  // limits: with CoreFeaturesAndLimits they follow maxStorageBuffersPerShaderStage.
  r.maxImmediateSize = choose_immediates(a.maxImmediateSize, false).max_immediate_size;
  return r;
}

// All or nothing: unless the adapter offers at least kImmediateBlockSize bytes, the block goes
// through a uniform buffer and no immediate limit is requested. The undefined sentinel is the
// largest uint32_t, so it has to be tested by name or it would pass the size comparison. When
// there is room, exactly kImmediateBlockSize is asked for, however much more the adapter has.
ImmediateChoice choose_immediates(uint32_t adapter_max_immediate_size, bool feature_listed) {
  if (adapter_max_immediate_size == WGPU_LIMIT_U32_UNDEFINED ||
      adapter_max_immediate_size < kImmediateBlockSize)
    return {ImmediateBlock::Uniform, WGPU_LIMIT_U32_UNDEFINED, false};
  return {ImmediateBlock::Immediate, kImmediateBlockSize, feature_listed};
}

// The surface's own order decides: the first 8-bit RGBA or BGRA entry wins, with sRGB variants
// mapped to their plain form. For example, {RGBA16Float, BGRA8UnormSrgb} gives BGRA8Unorm. With no
// such entry the first format is used as it is, and an empty list gives Undefined.
WGPUTextureFormat choose_surface_format(const WGPUTextureFormat* formats, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    WGPUTextureFormat f = formats[i];
    if (f == WGPUTextureFormat_RGBA8UnormSrgb) f = WGPUTextureFormat_RGBA8Unorm;
    if (f == WGPUTextureFormat_BGRA8UnormSrgb) f = WGPUTextureFormat_BGRA8Unorm;
    if (f == WGPUTextureFormat_RGBA8Unorm || f == WGPUTextureFormat_BGRA8Unorm) return f;
  }
  return count > 0 ? formats[0] : WGPUTextureFormat_Undefined;
}

WGPUTextureFormat choose_surface_format() {
  return choose_surface_format(g_surface_capabilities.formats, g_surface_capabilities.formatCount);
}

// With vsync, FifoRelaxed is preferred over Fifo. Without it the order is Mailbox, Immediate,
// Fifo, and Mailbox is passed over on Metal: a list of {Fifo, Mailbox, Immediate} gives Mailbox on
// Vulkan but Immediate on Metal. Fifo is the fallback and is returned without a lookup, so an
// empty list is acceptable.
WGPUPresentMode choose_present_mode(const WGPUPresentMode* modes, size_t count, bool vsync,
                                    WGPUBackendType backend) {
  auto listed = [&](WGPUPresentMode m) {
    for (size_t i = 0; i < count; ++i)
      if (modes[i] == m) return true;
    return false;
  };
  if (vsync) return listed(WGPUPresentMode_FifoRelaxed) ? WGPUPresentMode_FifoRelaxed
                                                        : WGPUPresentMode_Fifo;
  if (listed(WGPUPresentMode_Mailbox) && backend != WGPUBackendType_Metal)
    return WGPUPresentMode_Mailbox;
  if (listed(WGPUPresentMode_Immediate)) return WGPUPresentMode_Immediate;
  return WGPUPresentMode_Fifo;
}

// Reads g_vsync and g_backend_type, so both must be up to date before the call.
WGPUPresentMode choose_present_mode(const WGPUSurfaceCapabilities& caps) {
  return choose_present_mode(caps.presentModes, caps.presentModeCount, g_vsync.load(),
                             g_backend_type);
}

// Fatal only while the device is in service. During initialize and shutdown g_device_ready is
// false and the same error is logged as a warning.
void on_uncaptured_error(WGPUDevice const*, WGPUErrorType type, WGPUStringView message, void*,
                         void*) {
  if (g_device_ready.load())
    Log.fatal("WebGPU error {}: {}", static_cast<uint32_t>(type), to_string_view(message));
  Log.warn("WebGPU error {}: {}", static_cast<uint32_t>(type), to_string_view(message));
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason, WGPUStringView message, void*,
                    void*) {
  if (g_device_ready.load()) Log.fatal("Device lost: {}", to_string_view(message));
  Log.warn("Device lost: {}", to_string_view(message));
}

void on_logging(WGPULoggingType type, WGPUStringView message, void*, void*) {
  // Starting at Fatal means a message type missing from the switch is reported at the highest
  // severity rather than lost.
  LogLevel level = LogLevel::Fatal;
  switch (type) {
    case WGPULoggingType_Verbose: level = LogLevel::Debug; break;
    case WGPULoggingType_Info: level = LogLevel::Info; break;
    case WGPULoggingType_Warning: level = LogLevel::Warning; break;
    case WGPULoggingType_Error: level = LogLevel::Error; break;
    default: break;
  }
  Log.report(level, "WebGPU message: {}", to_string_view(message));
}

// Dawn calls this through a C function pointer, so no exception may escape; each one is logged and
// turned into 0, which Dawn takes as a cache miss.
size_t load_cache_data(const void* key, size_t key_size, void* value, size_t value_size,
                       void*) {
  try {
    return cache::load(key, key_size, value, value_size);
  } catch (const std::exception& e) {
    Log.error("Dawn cache load failed: {}", e.what());
  } catch (...) {
    Log.error("Dawn cache load failed");
  }
  return 0;
}

// As with loading, exceptions stop here. A failed store costs only the cached entry, so it is
// logged and rendering goes on.
void store_cache_data(const void* key, size_t key_size, const void* value, size_t value_size,
                      void*) {
  try {
    cache::store(key, key_size, value, value_size);
  } catch (const std::exception& e) {
    Log.error("Dawn cache store failed: {}", e.what());
  } catch (...) {
    Log.error("Dawn cache store failed");
  }
}

// Tries one backend and returns false if any step fails. It may be called again, for instance with
// another backend: the instance is reused, and the adapter, its information and the surface
// capabilities are replaced.
bool initialize(Backend backend, bool allow_cpu_adapter) {
  if (g_instance == nullptr) {
    Log.info("Creating WebGPU instance");
    // Dawn's instance descriptor is not reachable from C in this library: left out. Its
    // toggles descriptor is; "allow_unsafe_apis" makes adapters report their immediate size.
    static const char* const kInstanceToggles[] = {"allow_unsafe_apis"};
    WGPUDawnTogglesDescriptor toggles{};
    toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
    toggles.enabledToggleCount = std::size(kInstanceToggles);
    toggles.enabledToggles = kInstanceToggles;
    WGPUInstanceDescriptor desc{};
    desc.nextInChain = &toggles.chain;
    // wait passes a non-zero timeout, which wgpuInstanceWaitAny accepts only on an instance
    // created with this capability.
    desc.capabilities.timedWaitAnyEnable = 1;
    g_instance = wgpuCreateInstance(&desc);
    if (g_instance == nullptr) {
      Log.error("Failed to create WebGPU instance");
      return false;
    }
  }

  const WGPUBackendType type = to_wgpu_backend(backend);
  Log.info("Attempting to initialize {}", webgpu::name_of(type));

  if (!create_surface()) return false;

  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Compatibility;
  options.powerPreference = WGPUPowerPreference_HighPerformance;
  options.forceFallbackAdapter = 0;
  options.backendType = type;
  options.compatibleSurface = g_surface;
  Log.info("Requesting adapter\n  Feature level: {}\n  Power preference: {}\n  Backend: {}\n"
           "  Compatible surface: {}",
           webgpu::name_of(options.featureLevel), webgpu::name_of(options.powerPreference),
           webgpu::name_of(options.backendType), options.compatibleSurface != nullptr);
  AdapterRequest request;
  WGPURequestAdapterCallbackInfo acb{};
  // WaitAnyOnly makes the callback run inside wait, so request can live on this stack frame and
  // its fields can be read right after.
  acb.mode = WGPUCallbackMode_WaitAnyOnly;
  acb.callback = on_adapter;
  acb.userdata1 = &request;
  // Cleared first so that a non-null g_adapter after the wait can only have come from this
  // request.
  release_handle(g_adapter, wgpuAdapterRelease);
  WGPUWaitStatus wait_status = WGPUWaitStatus_Error;
  const bool waited = wait(wgpuInstanceRequestAdapter(g_instance, &options, acb), wait_status);
  if (g_adapter == nullptr) {
    if (waited && request.ran)
      Log.error("Failed to create adapter: request status {}, message: {}",
                webgpu::name_of(request.status), request.message);
    else if (waited)
      Log.error("Failed to create adapter: request callback did not complete");
    else if (request.ran)
      Log.error("Failed to create adapter: wait status {}, request status {}, message: {}",
                webgpu::name_of(wait_status), webgpu::name_of(request.status), request.message);
    else
      Log.error("Failed to create adapter: wait status {}, request callback did not complete",
                webgpu::name_of(wait_status));
    return false;
  }

  free_adapter_info();
  wgpuAdapterGetInfo(g_adapter, &g_adapter_info);
  std::string device_name, description;
  name_or_unknown(g_adapter_info.device, device_name);
  name_or_unknown(g_adapter_info.description, description);
  // Software adapters are refused unless the caller allows them, so a backend that has nothing
  // better counts as failed. The Null backend is exempt.
  if (type != WGPUBackendType_Null && !allow_cpu_adapter &&
      g_adapter_info.adapterType == WGPUAdapterType_CPU) {
    Log.warn("Ignoring CPU adapter: {}", device_name);
    free_adapter_info();
    release_handle(g_adapter, wgpuAdapterRelease);
    return false;
  }
  g_backend_type = g_adapter_info.backendType;
  Log.info("Graphics adapter information\n  API: {}\n  Device: {} ({})\n  Driver: {}",
           webgpu::name_of(g_backend_type), device_name,
           webgpu::name_of(g_adapter_info.adapterType), description);

  // Prefilled with the sentinel so a field the query leaves alone reads as "undefined" rather than
  // 0.
  WGPULimits supported = undefined_limits();
  wgpuAdapterGetLimits(g_adapter, &supported);
  const WGPULimits limits = required_limits(supported);
  const ImmediateChoice immediates = choose_immediates(
      supported.maxImmediateSize,
      wgpuAdapterHasFeature(g_adapter, WGPUFeatureName_ChromiumExperimentalImmediateData) != 0);
  // The immediate size is printed as 0 when the uniform path was chosen, since the field then
  // holds the sentinel and not a size.
  Log.info("Using limits:\n  maxTextureDimension1D: {}\n  maxTextureDimension2D: {}\n"
           "  maxTextureDimension3D: {}\n  maxTextureArrayLayers: {}\n"
           "  maxStorageBuffersPerShaderStage: {}\n  minUniformBufferOffsetAlignment: {}\n"
           "  minStorageBufferOffsetAlignment: {}\n  maxImmediateSize: {}",
           limits.maxTextureDimension1D, limits.maxTextureDimension2D,
           limits.maxTextureDimension3D, limits.maxTextureArrayLayers,
           limits.maxStorageBuffersPerShaderStage, limits.minUniformBufferOffsetAlignment,
           limits.minStorageBufferOffsetAlignment,
           immediates.block == ImmediateBlock::Immediate ? limits.maxImmediateSize : 0u);

  // An earlier attempt may have set these for another adapter, so they start again from false and
  // from the uniform path.
  g_has_core_features = g_has_bc_textures = g_has_astc_textures = false;
  g_has_dual_source_blending = g_has_texture_swizzle = false;
  g_immediate_block = ImmediateBlock::Uniform;
  std::vector<WGPUFeatureName> features;
  WGPUSupportedFeatures supported_features{};
  wgpuAdapterGetFeatures(g_adapter, &supported_features);
  // Requests the intersection of what the adapter offers and what this switch names. Asking for a
  // feature the adapter lacks would make device creation fail, so the list is built from the
  // adapter's own.
  for (size_t i = 0; i < supported_features.featureCount; ++i) {
    const WGPUFeatureName f = supported_features.features[i];
    bool want = true;
    switch (f) {
      case WGPUFeatureName_CoreFeaturesAndLimits: g_has_core_features = true; break;
      case WGPUFeatureName_TextureCompressionBC: g_has_bc_textures = true; break;
      case WGPUFeatureName_TextureCompressionASTC: g_has_astc_textures = true; break;
      case WGPUFeatureName_DualSourceBlending: g_has_dual_source_blending = true; break;
      // The device is called from several threads.
      case WGPUFeatureName_ImplicitDeviceSynchronization: break;
      case WGPUFeatureName_ChromiumExperimentalImmediateData:
        // Listed by the adapter is not enough: it is requested only if choose_immediates also
        // found the size sufficient.
        want = immediates.request_feature;
        break;
      default: want = false; break;
    }
    if (want) features.push_back(f);
  }
  // The features were copied out by value, so the library's array can go before the vector is
  // used.
  wgpuSupportedFeaturesFreeMembers(supported_features);
  std::string feature_list;
  for (WGPUFeatureName f : features) {
    feature_list += "\n  ";
    feature_list += webgpu::name_of(f);
  }
  Log.info("Enabling features: {}", feature_list);

  static const char* const kEnabled[] = {
    "use_dxc",
#ifdef GRIDFALL_RELEASE_BUILD
    "skip_validation",
    "disable_robustness",
#endif
    "use_user_defined_labels_in_backend",
    "disable_symbol_renaming",
    "enable_immediate_error_handling",
    "gl_allow_context_on_multi_threads",
  };
  static const char* const kDisabled[] = {"timestamp_quantization", "use_spirv_reconvergence_mode"};
  WGPUDawnCacheDeviceDescriptor cache_desc{};
  cache_desc.chain.sType = WGPUSType_DawnCacheDeviceDescriptor;
  cache_desc.isolationKey = string_view("");
  cache_desc.loadDataFunction = load_cache_data;
  cache_desc.storeDataFunction = store_cache_data;
  // The extension structs form a chain: device descriptor, then toggles, then cache. All of them
  // are locals and must stay alive until the device request has been made.
  WGPUDawnTogglesDescriptor toggles{};
  toggles.chain.sType = WGPUSType_DawnTogglesDescriptor;
  toggles.chain.next = &cache_desc.chain;
  toggles.enabledToggleCount = std::size(kEnabled);
  toggles.enabledToggles = kEnabled;
  toggles.disabledToggleCount = std::size(kDisabled);
  toggles.disabledToggles = kDisabled;

  WGPUDeviceDescriptor ddesc{};
  ddesc.nextInChain = &toggles.chain;
  ddesc.requiredFeatureCount = features.size();
  ddesc.requiredFeatures = features.data();
  ddesc.requiredLimits = &limits;
  // A device can be lost at any moment, so this callback must not depend on someone waiting on the
  // instance.
  ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  ddesc.deviceLostCallbackInfo.callback = on_device_lost;
  ddesc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = on_device;
  if (!wait(wgpuAdapterRequestDevice(g_adapter, &ddesc, dcb), wait_status)) {
    Log.error("Failed to create device: {}", webgpu::name_of(wait_status));
    return false;
  }
  // The wait also succeeds when the request was refused; on_device then stored nothing.
  if (g_device == nullptr) return false;
  // The adapter's offer is not proof: the immediate path is turned on only after the created
  // device confirms a large enough limit. Otherwise g_immediate_block stays Uniform.
  if (immediates.block == ImmediateBlock::Immediate) {
    WGPULimits granted = undefined_limits();
    if (wgpuDeviceGetLimits(g_device, &granted) == WGPUStatus_Success &&
        granted.maxImmediateSize >= kImmediateBlockSize)
      g_immediate_block = ImmediateBlock::Immediate;
  }

  WGPULoggingCallbackInfo lcb{};
  lcb.callback = on_logging;
  wgpuDeviceSetLoggingCallback(g_device, lcb);
  release_handle(g_queue, wgpuQueueRelease);
  g_queue = wgpuDeviceGetQueue(g_device);

  // The query overwrites the record, so the arrays of an earlier attempt have to be freed first.
  free_surface_capabilities();
  const WGPUStatus caps = wgpuSurfaceGetCapabilities(g_surface, g_adapter, &g_surface_capabilities);
  if (caps != WGPUStatus_Success) {
    Log.error("Failed to get surface capabilities: {}", webgpu::name_of(caps));
    return false;
  }
  if (g_surface_capabilities.formatCount == 0) {
    Log.error("Surface has no formats");
    return false;
  }
  if (g_surface_capabilities.presentModeCount == 0) {
    Log.error("Surface has no present modes");
    return false;
  }
  const WGPUTextureFormat format = choose_surface_format();
  // Must precede choose_present_mode, which reads g_vsync.
  g_vsync.store(config().vsync);
  const WGPUPresentMode mode = choose_present_mode(g_surface_capabilities);
  Log.info("Using surface format {}, present mode {}", format_name(format),
           webgpu::name_of(mode));

  const window::WindowSize size = window::get_window_size();
  GraphicsConfig gc;
  gc.surface.format = format;
  gc.surface.usage = WGPUTextureUsage_RenderAttachment;
  gc.surface.width = size.native_fb_width;
  gc.surface.height = size.native_fb_height;
  gc.surface.alphaMode = WGPUCompositeAlphaMode_Auto;
  gc.surface.presentMode = mode;
  gc.depth_format = WGPUTextureFormat_Depth32Float;
  // A configured 0 stands for "not set": it becomes 1 sample here, and 16 for anisotropy on the
  // next line.
  gc.msaa_samples = config().msaa == 0 ? 1 : config().msaa;
  gc.texture_anisotropy = config().max_anisotropy == 0 ? 16 : config().max_anisotropy;
  gc.normals_enabled = false;
  g_graphics_config = gc;

  create_xfb_copy_pipelines();
  create_present_resample_pipeline();
  resize(size.fb_width, size.fb_height, size.native_fb_width, size.native_fb_height, true);

  // Set last, so problems during the setup above are warnings and errors from here on are fatal.
  g_device_ready.store(true);
  return true;
}

// Clears the ready flag first so that errors raised by the teardown are only logged. gfx::sync
// comes before anything is released, and the instance goes after the objects obtained from it. All
// handles end up null, so a later initialize starts with a new instance.
void shutdown() {
  g_device_ready.store(false);
  gfx::sync();
  release_presentation_objects();
  g_frame_buffer.reset();
  g_frame_buffer_resolved.reset();
  g_depth_buffer.reset();
  g_normals_buffer.reset();
  g_graphics_config.normals_enabled = false;
  release_handle(g_queue, wgpuQueueRelease);
  release_handle(g_surface, wgpuSurfaceRelease);
  release_handle(g_device, wgpuDeviceRelease);
  release_handle(g_adapter, wgpuAdapterRelease);
  free_adapter_info();
  free_surface_capabilities();
  release_handle(g_instance, wgpuInstanceRelease);
  // Closed after the device is released, because the device's cache callbacks use it.
  cache::close();
}

// Only records the new mode in g_graphics_config and posts a refresh event; the surface is not
// reconfigured in this call. With no capabilities loaded the mode comes out as Fifo for either
// value.
void set_vsync(bool vsync) {
  g_vsync.store(vsync);
  g_graphics_config.surface.presentMode = choose_present_mode(g_surface_capabilities);
  window::push_user_event(window::kSurfaceRefresh);
}

}  // namespace corvane::gpu
