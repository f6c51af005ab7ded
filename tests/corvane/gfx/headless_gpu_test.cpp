// gridfall_headless --gpu as CI and a new user run it: the adapter line, the gx-picture frames
// drawn through the layer, the shot written as an RGBA PNG of the EFB with its line, and a
// shot that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/texture/png.h"
#include "testing/game_module/scenario_picture.h"
#include "tests/integration/headless_run.h"

namespace {

bool has_line(const headlessrun::Result& r, const std::string& text) {
  for (const std::string& line : r.lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class HeadlessGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_ = dir_.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
  }
  headlessrun::Result run(const std::string& shot) {
    return headlessrun::headless({"--disc", disc_, "--module", headlessrun::testModule(), "--gpu",
                                  "--frames", "5", "--shot", shot},
                                 {"GRIDFALL_TEST_SCENARIO=gx-picture",
                                  "XDG_DATA_HOME=" + dir_.path()});
  }
  testsupport::TempDir dir_;
  std::string disc_;
};

TEST_F(HeadlessGpu, DrawsTheFramesAndWritesTheShot) {
  const std::string shot = dir_.file("shot.png");
  const headlessrun::Result r = run(shot);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has_line(r, "headless: gpu: llvmpipe")) << r.output;
  EXPECT_TRUE(has_line(r, ", Vulkan")) << r.output;
  EXPECT_TRUE(has_line(r, "headless: shot " + shot + " 640x480")) << r.output;
  EXPECT_TRUE(has_line(r, "headless: 5 frames taken, 5 draws")) << r.output;
  const auto image = corvane::gfx::png::load_png_file(shot);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 640u);
  ASSERT_EQ(image->height, 480u);
  auto at = [&](uint32_t x, uint32_t y) { return image->data.get() + (size_t{y} * 640 + x) * 4; };
  using gxpicture::kRed, gxpicture::kGreen;
  // Default settings: widescreen on, so the clear colour reaches the EFB as black.
  const uint8_t* red = at(160, 240);
  const uint8_t* green = at(480, 240);
  const uint8_t* clear = at(8, 8);
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2], red[3]}),
            (std::vector<int>{kRed.r, kRed.g, kRed.b, 0xFF}));
  EXPECT_EQ((std::vector<int>{green[0], green[1], green[2]}),
            (std::vector<int>{kGreen.r, kGreen.g, kGreen.b}));
  EXPECT_EQ((std::vector<int>{clear[0], clear[1], clear[2]}), (std::vector<int>{0, 0, 0}));
}

TEST_F(HeadlessGpu, AShotThatCannotBeWrittenEndsWithOne) {
  const std::string shot = dir_.file("missing/shot.png");
  const headlessrun::Result r = run(shot);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has_line(r, "headless: cannot write " + shot + ": No such file or directory"))
      << r.output;
}

}  // namespace
