// The layer started for real by the smoke tool on the private X display: Vulkan on lavapipe,
// the Null fallback with the SDL renderer, the letterboxed EFB and ImGui windows in screen
// dumps, and the fatal WebGPU error after start-up.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/corvane/core/window_test_util.h"

namespace fs = std::filesystem;
using window_test::Rgb;
using window_test::XwdImage;

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kClear{200, 50, 25};
constexpr Rgb kMagenta{255, 0, 255};  // the smoke tool's ImGui window

class SmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane_smoke_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  window_test::RunResult smoke(std::vector<std::string> args,
                               const std::vector<std::string>& extra_env = {},
                               const std::vector<std::string>& unset_env = {}) {
    args.insert(args.begin(), (window_test::build_dir() / "testing" / "corvane_smoke").string());
    args.push_back("--cache");
    args.push_back((dir_ / "cache").string());
    window_test::RunResult r = window_test::run(args, dir_ / "smoke.log", extra_env, unset_env);
    return r;
  }

  fs::path shot() const { return dir_ / "screen.xwd"; }

  fs::path dir_;
};

// Every pixel of [x0, x1) x [y0, y1) on a grid of `step` has the colour.
::testing::AssertionResult area_is(const XwdImage& img, uint32_t x0, uint32_t y0, uint32_t x1,
                                   uint32_t y1, Rgb colour, uint32_t step = 7) {
  std::vector<uint32_t> xs, ys;
  for (uint32_t x = x0; x < x1; x += step) xs.push_back(x);
  for (uint32_t y = y0; y < y1; y += step) ys.push_back(y);
  xs.push_back(x1 - 1);
  ys.push_back(y1 - 1);
  for (uint32_t y : ys)
    for (uint32_t x : xs)
      if (!(img.at(x, y) == colour))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << img.at(x, y) << ", not " << colour;
  return ::testing::AssertionSuccess();
}

TEST_F(SmokeTest, VulkanOnLavapipePresents120Frames) {
  const auto r = smoke({"--backend", "vulkan", "--allow-cpu", "--frames", "120"});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("Attempting to initialize Vulkan"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Graphics adapter information\n  API: Vulkan\n  Device: llvmpipe"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find(" bits) (CPU)\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Using surface format "), std::string::npos) << r.log;
  EXPECT_NE(r.log.find(", present mode "), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("smoke: 120 frames, 120 presents"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("smoke: everything released"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("WebGPU error"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("Ignoring CPU adapter"), std::string::npos) << r.log;
  // The device loss of shutdown is no longer fatal.
  EXPECT_EQ(r.log.find("[fatal]"), std::string::npos) << r.log;
}

// Render scale 1 with the aspect lock (scale mode 0): a 1280x720 window renders a 640x480 EFB,
// shown in {160, 0, 960, 720} with black bars.
TEST_F(SmokeTest, ClearedEfbFillsTheLetterboxRectangle) {
  const auto r = smoke({"--backend", "vulkan", "--allow-cpu", "--frames", "6", "--size",
                        "1280x720", "--clear", "200,50,25", "--scale-mode", "0",
                        "--render-scale", "1", "--screenshot", shot().string(),
                        "--screenshot-frame", "5"});
  ASSERT_TRUE(r.exited && r.code == 0) << r.log;
  EXPECT_NE(r.log.find("smoke: framebuffer 640x480, efb 640x480, surface 1280x720"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("smoke: samples 1, efb target frame buffer, scene normals yes"),
            std::string::npos)
      << r.log;
  XwdImage img;
  ASSERT_TRUE(img.load(shot())) << r.log;
  ASSERT_GE(img.width, 1280u);
  ASSERT_GE(img.height, 720u);
  EXPECT_TRUE(area_is(img, 160, 0, 1120, 720, kClear));
  EXPECT_TRUE(area_is(img, 0, 0, 160, 720, kBlack));
  EXPECT_TRUE(area_is(img, 1120, 0, 1280, 720, kBlack));
  // Exact edges.
  EXPECT_EQ(img.at(159, 360), kBlack);
  EXPECT_EQ(img.at(160, 360), kClear);
  EXPECT_EQ(img.at(1119, 360), kClear);
  EXPECT_EQ(img.at(1120, 360), kBlack);
  EXPECT_EQ(img.at(640, 0), kClear);
  EXPECT_EQ(img.at(640, 719), kClear);
}

// With MSAA 4 the EFB clear resolves into the single-sample target the present reads; no
// normals target then.
TEST_F(SmokeTest, MultisampledEfbResolvesIntoTheLetterbox) {
  const auto r = smoke({"--backend", "vulkan", "--allow-cpu", "--msaa", "4", "--frames", "6",
                        "--size", "1280x720", "--clear", "200,50,25", "--scale-mode", "0",
                        "--render-scale", "1", "--screenshot", shot().string(),
                        "--screenshot-frame", "5"});
  ASSERT_TRUE(r.exited && r.code == 0) << r.log;
  EXPECT_NE(r.log.find("smoke: samples 4, efb target resolved, scene normals no"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("smoke: everything released"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("WebGPU error"), std::string::npos) << r.log;
  XwdImage img;
  ASSERT_TRUE(img.load(shot())) << r.log;
  EXPECT_TRUE(area_is(img, 160, 0, 1120, 720, kClear, 13));
  EXPECT_TRUE(area_is(img, 0, 0, 160, 720, kBlack, 13));
  EXPECT_TRUE(area_is(img, 1120, 0, 1280, 720, kBlack, 13));
}

// An ImGui window drawn by the WebGPU renderer over the frame, at its position.
TEST_F(SmokeTest, ImGuiWindowOverWebGpu) {
  const auto r = smoke({"--backend", "vulkan", "--allow-cpu", "--frames", "6", "--size",
                        "1280x720", "--clear", "200,50,25", "--imgui-window",
                        "400,200,300,120", "--screenshot", shot().string(),
                        "--screenshot-frame", "5"});
  ASSERT_TRUE(r.exited && r.code == 0) << r.log;
  EXPECT_EQ(r.log.find("WebGPU error"), std::string::npos) << r.log;
  XwdImage img;
  ASSERT_TRUE(img.load(shot())) << r.log;
  // Inside, short of the one-pixel border; the frame's colour just outside.
  EXPECT_TRUE(area_is(img, 402, 202, 698, 318, kMagenta, 5));
  EXPECT_EQ(img.at(396, 260), kClear);
  EXPECT_EQ(img.at(704, 260), kClear);
  EXPECT_EQ(img.at(550, 196), kClear);
  EXPECT_EQ(img.at(550, 324), kClear);
}

// lavapipe is a CPU adapter: without allow-CPU the Vulkan attempts refuse it and the layer
// ends on Null, whose surface still reports formats and present modes; the SDL renderer
// then draws the ImGui window.
TEST_F(SmokeTest, CpuAdapterRefusedFallsBackToNullWithSdlRenderer) {
  const auto r = smoke({"--backend", "vulkan", "--frames", "6", "--size", "1280x720",
                        "--imgui-window", "100,100,200,150", "--screenshot", shot().string(),
                        "--screenshot-frame", "5"},
                       {"GRIDFALL_ALLOW_NULL_GPU=1"});
  ASSERT_TRUE(r.exited && r.code == 0) << r.log;
  const auto ignored = window_test::positions(r.log, "Ignoring CPU adapter: llvmpipe");
  const auto null_attempt = window_test::positions(r.log, "Attempting to initialize Null");
  const auto formats = window_test::positions(r.log, "Using surface format ");
  ASSERT_FALSE(ignored.empty()) << r.log;
  ASSERT_EQ(null_attempt.size(), 1u) << r.log;
  ASSERT_EQ(formats.size(), 1u) << r.log;
  EXPECT_LT(ignored.back(), null_attempt[0]);
  EXPECT_LT(null_attempt[0], formats[0]);
  // Every attempt runs again except the instance creation.
  EXPECT_EQ(window_test::positions(r.log, "Creating WebGPU instance").size(), 1u) << r.log;
  EXPECT_EQ(window_test::positions(r.log, "Requesting adapter").size(), ignored.size() + 1)
      << r.log;
  EXPECT_NE(r.log.find("API: Null"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("smoke: backend 8"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("smoke: everything released"), std::string::npos) << r.log;

  XwdImage img;
  ASSERT_TRUE(img.load(shot())) << r.log;
  EXPECT_TRUE(area_is(img, 104, 104, 296, 246, kMagenta, 5));
  EXPECT_EQ(img.at(96, 170), kBlack);
  EXPECT_EQ(img.at(304, 170), kBlack);
  EXPECT_EQ(img.at(200, 254), kBlack);
  EXPECT_TRUE(area_is(img, 400, 0, 1280, 720, kBlack, 11));
}

TEST_F(SmokeTest, NullBackendWithoutPermissionEndsWithTheDriverText) {
  const auto r = smoke({"--backend", "vulkan", "--frames", "3"}, {}, {"GRIDFALL_ALLOW_NULL_GPU"});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 1) << r.log;
  EXPECT_NE(r.log.find("No usable graphics driver was found. Gridfall needs Vulkan or Direct3D "
                       "11/12 (update or install your GPU driver; on Linux, Mesa's Vulkan "
                       "drivers or NVIDIA's). The log names the adapters that were tried."),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("smoke: 3 frames"), std::string::npos) << r.log;
}

// After start-up a validation error ends the process with the fatal line.
TEST_F(SmokeTest, InvalidCallAfterStartUpIsFatal) {
  const auto r = smoke({"--backend", "vulkan", "--allow-cpu", "--frames", "3", "--invalid-call"});
  EXPECT_FALSE(r.exited) << r.log;
  EXPECT_EQ(r.signal, SIGABRT) << r.log;
  EXPECT_NE(r.log.find("[fatal] [corvane::gpu] WebGPU error 2: "), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("smoke: 3 frames"), std::string::npos) << r.log;
}

}  // namespace
