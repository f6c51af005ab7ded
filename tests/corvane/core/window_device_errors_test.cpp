// Uncaptured WebGPU errors of a real device on lavapipe reach the layer's callback: a warning
// while the device is not ready (start-up, shutdown), the end of the process once it is.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "tests/support/test_gpu.h"

namespace gpu = corvane::gpu;

namespace {

std::string g_log;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  g_log += std::string("[") + corvane::log_level_name(level) + "] [" + module + "] " +
           std::string(message, length) + "\n";
}

class DeviceErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    WGPURequestAdapterOptions opts{};
    opts.featureLevel = WGPUFeatureLevel_Compatibility;
    opts.backendType = WGPUBackendType_Vulkan;
    // The layer's callbacks, as its device request installs them.
    WGPUDeviceDescriptor ddesc{};
    ddesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    ddesc.deviceLostCallbackInfo.callback = gpu::on_device_lost;
    ddesc.uncapturedErrorCallbackInfo.callback = gpu::on_uncaptured_error;
    ASSERT_TRUE(gpu_.create(opts, ddesc));
  }

  void TearDown() override {
    gpu::g_device_ready.store(false);
    corvane::detail::g_log_callback = nullptr;
  }

  // A buffer mapped for reading and writing at once: a validation error.
  void invalid_call() {
    WGPUBufferDescriptor d{};
    d.label = gpu::string_view("Invalid buffer");
    d.size = 256;
    d.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
    WGPUBuffer b = wgpuDeviceCreateBuffer(gpu_.device, &d);
    if (b != nullptr) wgpuBufferRelease(b);
    wgpuInstanceProcessEvents(gpu_.instance);
  }

  testsupport::TestGpu gpu_;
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
