#pragma once
// A Dawn instance with timed waits, a Vulkan adapter (lavapipe here) and a device, for tests
// that need a real GPU device; released device first.
#include <cstdint>

#include "platform/webgpu.h"

namespace testsupport {

struct TestGpu {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  uint64_t timeout_ns = 10'000'000'000ull;
  WGPUChainedStruct* instance_chain = nullptr;  // chained to the instance descriptor

  TestGpu() = default;
  TestGpu(const TestGpu&) = delete;
  TestGpu& operator=(const TestGpu&) = delete;

  ~TestGpu() {
    if (device) wgpuDeviceRelease(device);
    if (adapter) wgpuAdapterRelease(adapter);
    if (instance) wgpuInstanceRelease(instance);
  }

  bool wait(WGPUFuture f) {
    WGPUFutureWaitInfo info{f, 0};
    return wgpuInstanceWaitAny(instance, 1, &info, timeout_ns) == WGPUWaitStatus_Success &&
           info.completed;
  }

  // Maps `size` bytes of `buffer` for reading and waits; true when the mapping succeeded.
  bool map_read(WGPUBuffer buffer, uint64_t size) {
    bool mapped = false;
    WGPUBufferMapCallbackInfo cb{};
    cb.mode = WGPUCallbackMode_WaitAnyOnly;
    cb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
      *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
    };
    cb.userdata1 = &mapped;
    return wait(wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, cb)) && mapped;
  }

  // Instance, adapter and device in turn; false at the first step that fails.
  bool create(const WGPURequestAdapterOptions& options, const WGPUDeviceDescriptor& desc) {
    WGPUInstanceDescriptor idesc{};
    idesc.nextInChain = instance_chain;
    idesc.capabilities.timedWaitAnyEnable = 1;
    instance = wgpuCreateInstance(&idesc);
    if (!instance) return false;
    WGPURequestAdapterCallbackInfo acb{};
    acb.mode = WGPUCallbackMode_WaitAnyOnly;
    acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
    };
    acb.userdata1 = &adapter;
    if (!wait(wgpuInstanceRequestAdapter(instance, &options, acb)) || !adapter) return false;
    WGPURequestDeviceCallbackInfo dcb{};
    dcb.mode = WGPUCallbackMode_WaitAnyOnly;
    dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
    };
    dcb.userdata1 = &device;
    return wait(wgpuAdapterRequestDevice(adapter, &desc, dcb)) && device;
  }
};

}  // namespace testsupport
