/*
 * Sets up a WebGPU device without a window, stores it in the layer's own globals and offers
 * helpers that upload, draw and submit on it. open_device has to succeed first, because everything
 * else uses the instance, device and queue it leaves there. Staged uploads are written with
 * write_staged_uploads, after which draw_level can draw one level of a texture into an RGBA8 image
 * and return its bytes. start_frames and stop_frames bracket work that needs the layer's frame
 * targets, and submit_frame sends off a recorded frame.
 */
#include "headless_device.h"

#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/services.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"

namespace texprobe {

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

namespace {

// One triangle covers the target: vertices 0, 1 and 2 land at (-1,-1), (3,-1) and (-1,3). The
// fragment position is a pixel centre, so x = 0.5 on a level 4 texels wide gives 0.125, the centre
// of texel 0. Target and level must therefore have the same size.
constexpr const char* kShader = R"(
@group(0) @binding(0) var<uniform> level: vec4u;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var smp: sampler;
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  let size = vec2f(textureDimensions(tex, level.x));
  return textureSampleLevel(tex, smp, pos.xy / size, f32(level.x));
}
)";

// Blocks for up to 30 seconds, given in nanoseconds. Callbacks in WaitAnyOnly mode run inside this
// call, so what they store can be read as soon as it returns true.
bool wait(WGPUFuture f) {
  WGPUFutureWaitInfo info{f, 0};
  return wgpuInstanceWaitAny(gpu::g_instance, 1, &info, 30'000'000'000ull) ==
             WGPUWaitStatus_Success &&
         info.completed;
}

}  // namespace

// A headless device on the CPU adapter, made the layer's; false when there is none.
bool open_device(bool bc) {
  WGPUInstanceDescriptor idesc{};
  // wait passes a nonzero timeout, which WebGPU accepts only on an instance created with this
  // capability.
  idesc.capabilities.timedWaitAnyEnable = 1;
  gpu::g_instance = wgpuCreateInstance(&idesc);
  if (!gpu::g_instance) return false;
  WGPURequestAdapterOptions options{};
  options.featureLevel = WGPUFeatureLevel_Core;
  options.backendType = WGPUBackendType_Vulkan;
  WGPUAdapter adapter = nullptr;
  WGPURequestAdapterCallbackInfo acb{};
  acb.mode = WGPUCallbackMode_WaitAnyOnly;
  acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1,
                    void*) {
    if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
  };
  acb.userdata1 = &adapter;
  if (!wait(wgpuInstanceRequestAdapter(gpu::g_instance, &options, acb)) || !adapter) return false;
  std::vector<WGPUFeatureName> features;
  // Requesting a feature that the adapter lacks makes device creation fail, so the wish is
  // narrowed to what is there. The narrowed value is also what the layer is told below.
  bc = bc && wgpuAdapterHasFeature(adapter, WGPUFeatureName_TextureCompressionBC);
  if (bc) features.push_back(WGPUFeatureName_TextureCompressionBC);
  // As the layer asks: depth copies and snapshots need it.
  const bool core = wgpuAdapterHasFeature(adapter, WGPUFeatureName_CoreFeaturesAndLimits);
  if (core) features.push_back(WGPUFeatureName_CoreFeaturesAndLimits);
  WGPULimits adapter_limits{};
  wgpuAdapterGetLimits(adapter, &adapter_limits);
  const WGPULimits limits = gpu::required_limits(adapter_limits);
  WGPUDeviceDescriptor ddesc{};
  ddesc.label = gpu::string_view("texture probe device");
  ddesc.requiredFeatureCount = features.size();
  // Points into the vector, so no feature may be added after this line.
  ddesc.requiredFeatures = features.data();
  ddesc.requiredLimits = &limits;
  ddesc.uncapturedErrorCallbackInfo.callback = gpu::on_uncaptured_error;  // a warning here
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1,
                    void*) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
  };
  dcb.userdata1 = &gpu::g_device;
  if (!wait(wgpuAdapterRequestDevice(adapter, &ddesc, dcb)) || !gpu::g_device) return false;
  // The globals take over the adapter and the queue; nothing in this function releases them.
  gpu::g_adapter = adapter;
  gpu::g_queue = wgpuDeviceGetQueue(gpu::g_device);
  gpu::g_has_bc_textures = bc;
  // The swizzle feature is not requested above, so the layer must not count on it.
  gpu::g_has_texture_swizzle = false;
  gpu::g_has_core_features = core;
  // The layouts are created on the device, so they come after the globals are set.
  gfx::create_shared_layouts();
  corvane::gx::create_bind_layouts();
  return true;
}

// The uploads that the frame staged, written straight to their textures.
void write_staged_uploads() {
  const auto& frame = gfx::recording::frame();
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
  for (const gfx::TextureUpload& u : frame.uploads) {
    // WebGPU wants the rows of a buffer-to-texture copy at multiples of 256 bytes: 100 becomes 256
    // and 260 becomes 512. The staged bytes are read with the same pitch.
    const uint32_t pitch = (u.row_bytes + 255) & ~255u;
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = u.texture.get();
    dst.mipLevel = u.mip_level;
    dst.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = pitch;
    layout.rowsPerImage = u.row_count;
    const WGPUExtent3D extent{u.width, u.height, u.depth_or_layers};
    // These copies run when the encoder is submitted at the end, whereas the queue writes in the
    // other branch are queued at once and so take effect before them, whatever their order in the
    // list.
    if (u.overflow) {  // staged in a buffer of its own
      WGPUTexelCopyBufferInfo src{};
      src.buffer = u.overflow.get();
      src.layout = layout;
      wgpuCommandEncoderCopyBufferToTexture(encoder, &src, &dst, &extent);
    } else {
      wgpuQueueWriteTexture(gpu::g_queue, &dst, frame.upload_bytes.data + u.offset,
                            uint64_t{pitch} * u.row_count, &layout, &extent);
    }
  }
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
}

void wait_for_queue() {
  WGPUQueueWorkDoneCallbackInfo info{};
  info.mode = WGPUCallbackMode_WaitAnyOnly;
  // Empty because the completed future is the signal; the callback has nothing to pass on.
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  wait(wgpuQueueOnSubmittedWorkDone(gpu::g_queue, info));
}

// Level `level` of `t` drawn into an RGBA8 target of its size (nearest, texel centres).
std::vector<uint8_t> draw_level(const gfx::TextureRef& t, uint32_t level) {
  // Created by the first call and kept for the whole process, so they belong to the device that
  // was current then.
  static WGPURenderPipeline pipeline = nullptr;
  static WGPUSampler sampler = nullptr;
  static WGPUBuffer params = nullptr;
  WGPUDevice device = gpu::g_device;
  if (!pipeline) {
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = gpu::string_view(kShader);
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    md.label = gpu::string_view("Texture probe shader");
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &md);
    WGPUColorTargetState target{};
    target.format = WGPUTextureFormat_RGBA8Unorm;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = gpu::string_view("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor d{};
    d.label = gpu::string_view("Texture probe pipeline");
    d.vertex.module = module;
    d.vertex.entryPoint = gpu::string_view("vs");
    d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    d.multisample.count = 1;
    d.multisample.mask = 0xFFFFFFFF;
    d.fragment = &fragment;
    pipeline = wgpuDeviceCreateRenderPipeline(device, &d);
    // The pipeline keeps what it needs of the module, so this reference can go.
    wgpuShaderModuleRelease(module);
    WGPUSamplerDescriptor sd{};
    sd.label = gpu::string_view("Texture probe sampler");
    sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
    sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
    sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    // High enough that the level the shader asks for is not clamped.
    sd.lodMaxClamp = 32;
    sd.maxAnisotropy = 1;
    sampler = wgpuDeviceCreateSampler(device, &sd);
    WGPUBufferDescriptor bd{};
    bd.label = gpu::string_view("Texture probe level");
    bd.size = 16;
    bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    params = wgpuDeviceCreateBuffer(device, &bd);
  }
  // Halves per level but stops at 1: a 5x3 texture is 2x1 at level 1 and 1x1 at level 3.
  const uint32_t w = std::max(1u, t.size.width >> level), h = std::max(1u, t.size.height >> level);
  const uint32_t words[4] = {level, 0, 0, 0};
  // Queued before the draw is submitted, so the shared buffer holds this call's level when the
  // shader reads it.
  wgpuQueueWriteBuffer(gpu::g_queue, params, 0, words, sizeof words);
  WGPUBindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].buffer = params;
  e[0].size = 16;
  e[1].binding = 1;
  e[1].textureView = t.view.get();
  e[2].binding = 2;
  e[2].sampler = sampler;
  return efbshot::drawToRgba8(pipeline, e, 3, w, h, "Texture probe target");
}

// Needs an open device. A zero or too large size is refused before any global is changed.
bool start_frames(uint32_t width, uint32_t height) {
  WGPULimits limits{};
  wgpuDeviceGetLimits(gpu::g_device, &limits);
  if (width == 0 || height == 0 || width > limits.maxTextureDimension2D ||
      height > limits.maxTextureDimension2D)
    return false;
  gpu::GraphicsConfig& gc = gpu::g_graphics_config;
  gc.surface.format = WGPUTextureFormat_RGBA8Unorm;
  gc.surface.width = width;
  gc.surface.height = height;
  gc.depth_format = WGPUTextureFormat_Depth32Float;
  gc.msaa_samples = 1;
  gc.texture_anisotropy = 16;
  gc.normals_enabled = false;
  gpu::g_frame_buffer = gpu::create_render_texture(width, height, true);
  gpu::g_frame_buffer_resolved = gpu::create_render_texture(width, height, false);
  gpu::g_depth_buffer = gpu::create_depth_texture(width, height);
  gfx::initialize();
  return true;
}

// Undoes start_frames in reverse, the layer's frame code first and then the targets it uses. The
// device stays open.
void stop_frames() {
  gfx::shutdown();
  gpu::g_frame_buffer = {};
  gpu::g_frame_buffer_resolved = {};
  gpu::g_depth_buffer = {};
}

// Finishes the encoder but does not release it, so that remains with the caller. The callbacks run
// in order after the submit and can rely on the frame's commands being on the queue.
void submit_frame(WGPUCommandEncoder& encoder, std::vector<std::function<void()>> callbacks) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  for (auto& c : callbacks) c();
}

}  // namespace texprobe
