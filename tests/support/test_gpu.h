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
