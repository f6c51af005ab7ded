// The smoke tool's capture options on the private X display: a stream that sets the EFB format
// and copy-clear values, EFB peeks of the cleared frame, copy captures the command side
// refuses, and readback off under MSAA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/gx/stream.h"
#include "corvane/texture/tex_copy_conv.h"
#include "tests/corvane/core/window_test_util.h"

namespace fs = std::filesystem;

namespace {

// Runs the smoke program as a child process and judges it by exit code, log text and written
// files. The fixture gives each test its own directory, fills it with a GX stream and a peek list,
// and builds the command line in smoke(); the tests add options and search the log that comes
// back. The exited check is an ASSERT and comes first, since the exit code means something only
// for a process that ended by itself. Expected colours and depths follow from the clear values the
// streams load.
uint32_t z24_after_clear(uint32_t z) {
  return corvane::gfx::tex_copy_conv::gx_z24_from_depth(1.0f - static_cast<float>(z) / 16777215.0f);
}

class ReadbackSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("readback_smoke_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // RGBA6_Z24, copy clear (200, 100, 50, alpha 128) and GX depth 0x400000.
    std::vector<uint8_t> bytes;
    corvane::gx::StreamWriter w(bytes);
    w.load_bp(0x43, 1);
    w.load_bp(0x4F, (128u << 8) | 200);
    w.load_bp(0x50, (100u << 8) | 50);
    w.load_bp(0x51, 0x400000);
    write(dir_ / "stream.bin", std::string(bytes.begin(), bytes.end()));
    write(dir_ / "peeks.txt", "color 0 0\ndepth 639 479\ncolor 320 240\ndepth 1 2\n");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  window_test::RunResult smoke(std::vector<std::string> args) {
    // The defaults go in front of the caller's options, so an option given again, such as --frames
    // 3 after --frames 8, comes later and has to win.
    args.insert(args.begin(), {(window_test::build_dir() / "testing" / "corvane_smoke").string(),
                               "--backend", "vulkan", "--allow-cpu", "--size", "640x480",
                               "--frames", "8", "--cache", (dir_ / "cache").string()});
    return window_test::run(args, dir_ / "smoke.log");
  }
  static bool has(const std::string& log, const std::string& line) {
    // The newline ties the match to the end of a line but leaves its start free, so a log prefix
    // is accepted and a longer line is not.
    return log.find(line + "\n") != std::string::npos;
  }
  fs::path dir_;
};

TEST_F(ReadbackSmoke, PeeksOfAFrameClearedByTheStream) {
  const std::string stream = (dir_ / "stream.bin").string(), peeks = (dir_ / "peeks.txt").string();
  struct Row {
    const char* alpha;
    const char* color;  // the colour word: RGBA6 quantizes 200, 100, 50, 128 to 203, 101, 48, 130
  };
  // Six bits are kept and their top two repeated below: 200 >> 2 is 50, and 50 << 2 | 50 >> 4 is
  // 203, or 0xCB. The three modes differ in the top byte alone: 0x00, 0xFF or the stored alpha
  // 130, 0x82.
  for (const Row& row : {Row{"0", "0x00CB6530"}, Row{"1", "0xFFCB6530"}, Row{"2", "0x82CB6530"}}) {
    SCOPED_TRACE(row.alpha);
    const auto r = smoke({"--stream", stream, "--peeks", peeks, "--alpha-read", row.alpha});
    ASSERT_TRUE(r.exited) << r.log;
    EXPECT_EQ(r.code, 0) << r.log;
    const std::string depth = fmt::format("0x{:08X}", z24_after_clear(0x400000));
    EXPECT_TRUE(has(r.log, std::string("peek 1 color 0 0 ") + row.color)) << r.log;
    EXPECT_TRUE(has(r.log, "peek 2 depth 639 479 " + depth)) << r.log;
    EXPECT_TRUE(has(r.log, std::string("peek 3 color 320 240 ") + row.color)) << r.log;
    EXPECT_TRUE(has(r.log, "peek 4 depth 1 2 " + depth)) << r.log;
    EXPECT_NE(r.log.find("readback after "), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("capture failed"), std::string::npos) << r.log;
  }
}

TEST_F(ReadbackSmoke, CaptureInTheLastFrameIsReadOnceItsWorkIsDone) {
  // The capture falls in the third of three frames, so no later frame can pick the result up and
  // the log has to count 0 frames. Without --alpha-read the alpha reads as 0xFF.
  const auto r = smoke({"--stream", (dir_ / "stream.bin").string(), "--peeks",
                        (dir_ / "peeks.txt").string(), "--frames", "3", "--capture-frame", "3"});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_TRUE(has(r.log, "peek 1 color 0 0 0xFFCB6530")) << r.log;
  EXPECT_TRUE(has(r.log, "readback after 0 frames")) << r.log;
  EXPECT_EQ(r.log.find("readback none"), std::string::npos) << r.log;
}

TEST_F(ReadbackSmoke, CopyMadeByTheStreamArrivesInConsoleBytes) {
  // RGB8_Z24, copy clear (200, 100, 50), and a 37x21 RGB565 copy of the EFB to 0x8000:
  // 10 x 6 tiles of 4x4 texels, each texel 0xCB26 high byte first, zeros past the edges.
  std::vector<uint8_t> bytes;
  corvane::gx::StreamWriter w(bytes);
  w.load_bp(0x43, 0);
  w.load_bp(0x4F, (255u << 8) | 200);
  w.load_bp(0x50, (100u << 8) | 50);
  w.copy_source(0, 0, 37, 21);
  w.copy_dest(37, 21, 4, 0);
  w.copy_address(0x8000);
  // Writing 0x52 starts the copy, so the source, destination and address have to be loaded before
  // it.
  w.load_bp(0x52, 0);
  write(dir_ / "copy_stream.bin", std::string(bytes.begin(), bytes.end()));
  std::string want;
  for (uint32_t ty = 0; ty < 6; ++ty)
    for (uint32_t tx = 0; tx < 10; ++tx)
      for (uint32_t i = 0; i < 16; ++i) {
        // Tile column 9 starts at texel 36, so one of its four columns is inside; tile row 5
        // starts at 20 and has one row inside. 200, 100, 50 become 25, 25, 6 in RGB565, which
        // packs to 0xCB26.
        const bool inside = tx * 4 + i % 4 < 37 && ty * 4 + i / 4 < 21;
        // The zero pair is built by count, since a literal of two zero bytes would convert to an
        // empty string.
        want += inside ? "\xCB\x26" : std::string(2, '\0');
      }
  ASSERT_EQ(want.size(), 1920u);
  const auto r = smoke({"--stream", (dir_ / "copy_stream.bin").string(), "--copy-readback",
                        "0x8000:" + (dir_ / "copy.bin").string()});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_TRUE(has(r.log, "copy 0x8000 1920 bytes")) << r.log;
  EXPECT_NE(r.log.find("readback after "), std::string::npos) << r.log;
  EXPECT_EQ(window_test::read_file(dir_ / "copy.bin"), want);
  EXPECT_EQ(r.log.find("capture failed"), std::string::npos) << r.log;
}

TEST_F(ReadbackSmoke, CopyOfAnAddressWithoutACopyNeverArrives) {
  // No stream is given, so nothing copies to the address. 8000 without 0x is still read as
  // hexadecimal, which is why the message shows 32768.
  const auto r = smoke({"--copy-readback", "8000:" + (dir_ / "copy.bin").string(),
                        "--capture-frame", "2"});
  ASSERT_TRUE(r.exited) << r.log;
  // A refused capture does not fail the run, unlike the malformed list in BadPeekListIsRefused,
  // which ends with code 2.
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("capture failed: 32768 is not a texture copy destination"),
            std::string::npos)
      << r.log;
  EXPECT_TRUE(has(r.log, "readback none")) << r.log;
  EXPECT_FALSE(fs::exists(dir_ / "copy.bin"));
}

TEST_F(ReadbackSmoke, MsaaTurnsReadbackOff) {
  const auto r = smoke({"--msaa", "4", "--peeks", (dir_ / "peeks.txt").string()});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("Asynchronous readback is unavailable with MSAA"), std::string::npos)
      << r.log;
  EXPECT_TRUE(has(r.log, "capture refused")) << r.log;
  EXPECT_EQ(r.log.find("readback after"), std::string::npos) << r.log;
}

TEST_F(ReadbackSmoke, BadPeekListIsRefused) {
  // The first line is valid, so the reported 2 shows that lines are counted from 1.
  write(dir_ / "bad.txt", "color 0 0\nside 1 1\n");
  const auto r = smoke({"--peeks", (dir_ / "bad.txt").string()});
  ASSERT_TRUE(r.exited) << r.log;
  EXPECT_EQ(r.code, 2) << r.log;
  EXPECT_NE(r.log.find("(line 2)"), std::string::npos) << r.log;
}

}  // namespace
