// Uncaptured WebGPU errors of a real device on lavapipe reach the layer's callback: a warning
// while the device is not ready (start-up, shutdown), the end of the process once it is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"

namespace gpu = corvane::gpu;

namespace {

constexpr uint64_t kTimeout = 10'000'000'000ull;

std::string g_log;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  g_log += std::string("[") + corvane::log_level_name(level) + "] [" + module + "] " +
           std::string(message, length) + "\n";
}

class DeviceErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    WGPUInstanceDescriptor idesc{};
    idesc.capabilities.timedWaitAnyEnable = 1;
    instance_ = wgpuCreateInstance(&idesc);
    ASSERT_NE(instance_, nullptr);
    WGPURequestAdapterOptions opts{};
    opts.featureLevel = WGPUFeatureLevel_Compatibility;
    opts.backendType = WGPUBackendType_Vulkan;
    WGPURequestAdapterCallbackInfo acb{};
    acb.mode = WGPUCallbackMode_WaitAnyOnly;
    acb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter a, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(u1) = a;
    };
    acb.userdata1 = &adapter_;
    ASSERT_TRUE(wait(wgpuInstanceRequestAdapter(instance_, &opts, acb)));
    ASSERT_NE(adapter_, nullptr);

    // The layer's callbacks, as its device request installs them.
    WGPUDeviceDescriptor ddesc{};
    ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    ddesc.deviceLostCallbackInfo.callback = gpu::on_device_lost;
    ddesc.uncapturedErrorCallbackInfo.callback = gpu::on_uncaptured_error;
    WGPURequestDeviceCallbackInfo dcb{};
    dcb.mode = WGPUCallbackMode_WaitAnyOnly;
    dcb.callback = [](WGPURequestDeviceStatus status, WGPUDevice d, WGPUStringView, void* u1,
                      void*) {
      if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(u1) = d;
    };
    dcb.userdata1 = &device_;
    ASSERT_TRUE(wait(wgpuAdapterRequestDevice(adapter_, &ddesc, dcb)));
    ASSERT_NE(device_, nullptr);
  }

  void TearDown() override {
    gpu::g_device_ready.store(false);
    if (device_ != nullptr) wgpuDeviceRelease(device_);
    if (adapter_ != nullptr) wgpuAdapterRelease(adapter_);
    if (instance_ != nullptr) wgpuInstanceRelease(instance_);
    corvane::detail::g_log_callback = nullptr;
  }

  bool wait(WGPUFuture f) {
    WGPUFutureWaitInfo info{f, 0};
    return wgpuInstanceWaitAny(instance_, 1, &info, kTimeout) == WGPUWaitStatus_Success &&
           info.completed;
  }

  // A buffer mapped for reading and writing at once: a validation error.
  void invalid_call() {
    WGPUBufferDescriptor d{};
    d.label = gpu::string_view("Invalid buffer");
    d.size = 256;
    d.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
    WGPUBuffer b = wgpuDeviceCreateBuffer(device_, &d);
    if (b != nullptr) wgpuBufferRelease(b);
    wgpuInstanceProcessEvents(instance_);
  }

  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  WGPUDevice device_ = nullptr;
};

TEST_F(DeviceErrors, BeforeTheDeviceIsReadyAnErrorIsAWarning) {
  g_log.clear();
  corvane::detail::g_log_callback = capture;
  gpu::g_device_ready.store(false);
  invalid_call();
  EXPECT_NE(g_log.find("[warning] [corvane::gpu] WebGPU error 2: "), std::string::npos) << g_log;
  EXPECT_EQ(g_log.find("[fatal]"), std::string::npos) << g_log;
}

TEST_F(DeviceErrors, OnceTheDeviceIsReadyAnErrorIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gpu::g_device_ready.store(true);
        invalid_call();
      },
      "\\[fatal\\] \\[corvane::gpu\\] WebGPU error 2: ");
}

}  // namespace
