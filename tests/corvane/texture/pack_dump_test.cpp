// The missing-key report and texture dumps: one report per key per run with its candidate
// lines, the dump file's name, format and pixels, palette textures without a palette, and
// has_replacement, which never reports, loads or dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "corvane/core/config.h"
#include "corvane/gx/api.h"
#include "corvane/gx/state.h"
#include "corvane/texture/dds.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/replacement.h"
#include "log_capture.h"
#include "pack_images.h"
#include "tests/support/temp_dir.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;
using texture_test::LogCapture;

namespace {

using pack_test::texture_object;

// Looks up unregistered keys with dumping on and checks the log lines and files that result. The
// fixture points the global configuration at a temporary cache folder; a test then calls
// find_replacement and compares the captured log and dumped(), the listing of texture_dumps, with
// what it expects. Registrations, reported keys and palette slots are process-wide, so they must
// be cleared between tests. A LogCapture has to exist before the lookup whose lines are counted.
class Dumps : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = dir.path();
    // The configuration holds a bare pointer into this member string, so cache must not change
    // during a test, and TearDown clears the pointer before the string is destroyed.
    corvane::mutable_config().cache_path = cache.c_str();
    corvane::mutable_config().dump_textures = true;
  }
  void TearDown() override {
    tex::shutdown();
    corvane::mutable_config().cache_path = nullptr;
    corvane::mutable_config().dump_textures = false;
  }
  // Sorted because directory order is unspecified. With the error code a missing folder gives an
  // empty list instead of an exception.
  std::vector<std::string> dumped() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(cache) / "texture_dumps", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::TempDir dir;
  std::string cache;
};

// Bytes 1, 14, 27 and so on, modulo 256. As 13 is odd, 256 bytes in a row all differ, so a shifted
// texel shows in a comparison.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + 1);
  return v;
}

TEST_F(Dumps, Rgb565WrittenOnceAsItsCpuDecode) {
  const std::vector<uint8_t> data = pattern(64 * 32 * 2);
  const corvane::gx::TexObj o = texture_object(data, 64, 32, 4);
  // The hash 0xab is made up, not that of data, so the log line and file name below must come from
  // the key passed in.
  const tex::ReplacementKey key{0xab, 0, 64, 32, 4, false};
  EXPECT_TRUE(tex::replacements_active());  // dumping alone makes keys worth computing
  LogCapture log;
  for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(tex::find_replacement(o, key).found);
  ASSERT_EQ(log.lines().size(), 1u);  // reported once
  EXPECT_EQ(log.lines()[0].text,
            "texture_replacement: missing runtime key 64x32 tex=00000000000000ab fmt=4");
  ASSERT_EQ(dumped(), (std::vector<std::string>{"tex1_64x32_00000000000000ab_4.dds"}));

  const auto file = corvane::gfx::read_dds_file(fs::path(cache) / "texture_dumps" / dumped()[0]);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(file->mip_count, 1u);
  EXPECT_EQ(file->width, 64u);
  EXPECT_EQ(file->height, 32u);
  const auto cpu = corvane::gfx::convert_texture(4, 64, 32, 1, data);
  ASSERT_TRUE(cpu);
  // Checked first because the three-iterator std::equal below reads as many bytes from the file as
  // the decode has.
  ASSERT_EQ(file->size, cpu->size);
  EXPECT_TRUE(std::equal(cpu->bytes().begin(), cpu->bytes().end(), file->bytes().begin()));
  EXPECT_EQ(tex::dump_file_name_for(o),
            tex::dump_file_name(tex::make_runtime_key(o)));  // its own hash, not 0xab
}

TEST_F(Dumps, PaletteTextures) {
  // C8 8x4 with a palette in slot 2 whose range cannot be hashed: sixteen zeros.
  std::vector<uint8_t> c8(32, 200);
  std::vector<uint8_t> pal = pattern(16);
  corvane::gx::TexObj o = texture_object(c8, 8, 4, 9);
  o.tlut_name = 2;
  auto& slot = corvane::gx::g_decoded.tluts[2];
  slot = {};
  slot.pointer = reinterpret_cast<uintptr_t>(pal.data());
  // Eight entries are 16 bytes, but the texels use index 200, at bytes 400 and 401. The palette
  // hash therefore stays 0 while hasTlut is true, and the file name carries the zeros.
  slot.entries = 8;
  slot.format = 1;
  const tex::ReplacementKey key = tex::make_runtime_key(o, nullptr);
  EXPECT_TRUE(key.hasTlut);
  EXPECT_EQ(key.tlutHash, 0u);
  tex::find_replacement(o, key);
  EXPECT_EQ(dumped(), (std::vector<std::string>{
                          "tex1_8x4_" + fmt::format("{:016x}", key.texHash) + "_0000000000000000_9.dds"}));

  // C4 whose palette name has no palette: reported, not dumped.
  std::vector<uint8_t> c4(32, 0x11);
  corvane::gx::TexObj o4 = texture_object(c4, 8, 8, 8);
  o4.tlut_name = 5;
  corvane::gx::g_decoded.tluts[5] = {};
  LogCapture log;
  tex::find_replacement(o4, tex::make_runtime_key(o4, nullptr));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(dumped().size(), 1u);
  // The slot is global and points into pal, which ends with this test.
  slot = {};
}

TEST_F(Dumps, CandidatesOfAMissingKey) {
  static const uint8_t texels[64] = {};
  auto reg = [](const tex::ReplacementKey& k) {
    return tex::register_replacement(k, {texels, sizeof texels, 4, 4, 1, 6, ""}, 0);
  };
  const tex::ReplacementKey missing{0x10, 0, 16, 16, 5, false};
  for (uint64_t i = 0; i < 9; ++i) reg({0x100 + i, 0, 16, 16, 5, false});  // same dimensions
  reg({0x10, 0, 16, 16, 6, false});   // another format: no candidate
  reg({0x10, 0x1, 16, 16, 5, true});  // with a palette: no candidate
  reg({0x20, 0, 32, 16, 5, false});   // neither width nor hash: no candidate
  std::vector<uint8_t> data(16 * 16 * 2);
  LogCapture log;
  tex::find_replacement(texture_object(data, 16, 16, 5), missing);
  size_t candidates = 0;
  for (const auto& l : log.lines())
    candidates += l.text.starts_with("texture_replacement: candidate (same dimensions) 16x16 tex=");
  EXPECT_EQ(candidates, 8u);
  // One report, eight candidates and the omitted line for the ninth. Had one of the three other
  // registrations counted, the last line would name more than 1.
  EXPECT_EQ(log.lines().size(), 10u);
  EXPECT_EQ(log.lines().back().text,
            "texture_replacement: omitted 1 additional candidate(s) for missing key 16x16 "
            "tex=0000000000000010 fmt=5");
}

TEST_F(Dumps, CandidateReasons) {
  static const uint8_t texels[64] = {};
  struct Case {
    tex::ReplacementKey key;
    const char* reason;
  };
  const tex::ReplacementKey missing{0x10, 0, 16, 16, 5, false};
  // The cases also fix which reason wins when several hold. The first shares hash, width and
  // format and is reported by its hash; the last shares width and format as well as both
  // dimensions, and the dimensions win.
  const Case cases[] = {
      {{0x10, 0, 16, 8, 5, false}, "same texture hash"},
      {{0x10, 0, 8, 8, 5, false}, "same texture hash"},
      {{0x11, 0, 16, 8, 5, false}, "same width/format"},
      {{0x11, 0, 16, 16, 5, false}, "same dimensions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    tex::shutdown();  // forgets the reported keys
    tex::register_replacement(c.key, {texels, sizeof texels, 4, 4, 1, 6, ""}, 0);
    std::vector<uint8_t> data(16 * 16 * 2);
    LogCapture log;
    tex::find_replacement(texture_object(data, 16, 16, 5), missing);
    // The report and one candidate: a registration left from the previous case would add a line.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[1].text, std::string("texture_replacement: candidate (") + c.reason +
                                       ") " + tex::format_key(c.key) + " path=");
  }
}

TEST_F(Dumps, HasReplacementNeverReportsLoadsOrDumps) {
  const std::vector<uint8_t> data = pattern(8 * 8 * 2);
  const corvane::gx::TexObj o = texture_object(data, 8, 8, 4);
  LogCapture log;
  EXPECT_FALSE(tex::has_replacement(o, nullptr));
  // Nothing writes this file, so the true answer below can come only from the registration.
  const fs::path file = fs::path(cache) / "tex.png";
  const tex::ReplacementKey key = tex::make_runtime_key(o);
  const tex::ReplacementHandle h = tex::register_replacement_file(key, file, 0);
  EXPECT_TRUE(tex::has_replacement(o, nullptr));
  const tex::detail::QueueState q = tex::detail::queue_state(h.id);
  // The serial rises when a job is queued, so a zero sum also rules out a load that has already
  // finished.
  EXPECT_EQ(q.high + q.low + q.serial, 0u);
  corvane::gx::TexObj other = o;
  // Half the width changes the geometry and the hashed bytes, 64 instead of 128, so the registered
  // key no longer matches.
  other.width = 4;
  EXPECT_FALSE(tex::has_replacement(other, nullptr));
  static const uint8_t texels[64] = {};
  const auto addr = reinterpret_cast<uintptr_t>(data.data());
  tex::register_replacement(uint64_t{addr}, {texels, sizeof texels, 4, 4, 1, 6, ""}, 0);
  EXPECT_TRUE(tex::has_replacement(other, nullptr));  // by address
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(dumped().empty());
}

}  // namespace
