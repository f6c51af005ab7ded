#include "headless_device.h"

#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/services.h"
#include "corvane/pipeline/bind_layouts.h"

namespace texprobe {

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

namespace {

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
  bc = bc && wgpuAdapterHasFeature(adapter, WGPUFeatureName_TextureCompressionBC);
  if (bc) features.push_back(WGPUFeatureName_TextureCompressionBC);
  WGPULimits adapter_limits{};
  wgpuAdapterGetLimits(adapter, &adapter_limits);
  const WGPULimits limits = gpu::required_limits(adapter_limits);
  WGPUDeviceDescriptor ddesc{};
  ddesc.label = gpu::string_view("texture probe device");
  ddesc.requiredFeatureCount = features.size();
  ddesc.requiredFeatures = features.data();
  ddesc.requiredLimits = &limits;
  WGPURequestDeviceCallbackInfo dcb{};
  dcb.mode = WGPUCallbackMode_WaitAnyOnly;
  dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1,
                    void*) {
    if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
  };
  dcb.userdata1 = &gpu::g_device;
  if (!wait(wgpuAdapterRequestDevice(adapter, &ddesc, dcb)) || !gpu::g_device) return false;
  gpu::g_adapter = adapter;
  gpu::g_queue = wgpuDeviceGetQueue(gpu::g_device);
  gpu::g_has_bc_textures = bc;
  gpu::g_has_texture_swizzle = false;
  gfx::create_shared_layouts();
  corvane::gx::create_bind_layouts();
  return true;
}

// The uploads that the frame staged, written straight to their textures.
void write_staged_uploads() {
  const auto& frame = gfx::recording::frame();
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
  for (const gfx::TextureUpload& u : frame.uploads) {
    const uint32_t pitch = (u.row_bytes + 255) & ~255u;
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = u.texture.get();
    dst.mipLevel = u.mip_level;
    dst.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = pitch;
    layout.rowsPerImage = u.row_count;
    const WGPUExtent3D extent{u.width, u.height, u.depth_or_layers};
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
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
  wait(wgpuQueueOnSubmittedWorkDone(gpu::g_queue, info));
}

}  // namespace texprobe
