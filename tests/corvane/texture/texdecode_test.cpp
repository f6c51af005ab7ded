// The texdecode tool writes what the decoders produce, level after level, and refuses bad
// input and arguments with its exit status.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the tool the
// test's own environment.
extern char** environ;

namespace {

using namespace corvane::gfx;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The folder is made on the first call and the path kept for later ones. The process id in the
// name keeps runs at the same time apart.
fs::path dir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("gf-texdecode-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before the tool opens it. A repeated name replaces the earlier content.
fs::path put(const std::string& name, const Bytes& b) {
  const fs::path p = dir() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return p;
}

// A file that cannot be opened reads as empty.
Bytes get(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failure can be repeated.
Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Yields the tool's exit status, or -1 if it could not be started or was ended by a signal, which
// no expected status equals.
int run(std::vector<std::string> args) {
  const char* build = std::getenv("GRIDFALL_BUILD_DIR");
  const std::string tool = std::string(build ? build : ".") + "/testing/texdecode";
  args.insert(args.begin(), tool);
  // These pointers reach into the strings of args, so the tool name has to be inserted first: a
  // later insert could move the strings. The list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Texdecode, WritesTheDecodedLevels) {
  struct Case { uint32_t format, w, h, levels; };
  // 16x16 with 5 levels runs down to 1x1 (16, 8, 4, 2, 1). Sizes such as 20x12 and 10x10 do not
  // fill their last tiles, so padding has to be dropped.
  const Case cases[] = {{GX_TF_CMPR, 20, 12, 3}, {GX_TF_RGB5A3, 16, 16, 5}, {GX_TF_I4, 10, 10, 1},
                        {GX_TF_RG8_PC, 5, 3, 2}, {GX_TF_BC1_PC, 8, 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(tex_fmt_name(c.format));
    const Bytes in = noise(corvane::gx::texture_buffer_size(c.format, c.w, c.h, c.levels), c.format);
    const fs::path out = dir() / "out.rgba";
    ASSERT_EQ(run({std::to_string(c.format), std::to_string(c.w), std::to_string(c.h),
                   put("in.bin", in).string(), out.string(), "--levels", std::to_string(c.levels)}),
              0);
    auto want = convert_texture(c.format, c.w, c.h, c.levels, in);
    ASSERT_TRUE(want);
    EXPECT_EQ(get(out), Bytes(want->data.get(), want->data.get() + want->size));
  }
}

TEST(Texdecode, IndexFormatsGoThroughThePalette) {
  // An 8x4 C8 texture is exactly one tile of 32 bytes, so texel i holds index i.
  Bytes tex(32);
  for (int i = 0; i < 32; ++i) tex[i] = uint8_t(i);
  const Bytes pal = noise(2 * 20, 3);  // 20 entries: indices 20..31 are past the end
  const fs::path out = dir() / "pal.rgba";
  ASSERT_EQ(run({"9", "8", "4", put("c8.bin", tex).string(), out.string(), "--tlut",
                 put("pal.bin", pal).string(), "2"}),
            0);
  const Bytes got = get(out);
  ASSERT_EQ(got.size(), 32u * 4);
  auto want = convert_texture_with_tlut(GX_TF_C8, 8, 4, 1, tex, GX_TL_RGB5A3, 20, pal);
  ASSERT_TRUE(want);
  EXPECT_EQ(got, Bytes(want->data.get(), want->data.get() + want->size));
  // The last texel has index 31, beyond the 20 entries, and must come out as transparent black.
  EXPECT_EQ(Bytes(got.end() - 4, got.end()), (Bytes{0, 0, 0, 0}));
  // Without a palette: the 16-bit indices.
  ASSERT_EQ(run({"9", "8", "4", put("c8.bin", tex).string(), out.string()}), 0);
  auto indices = convert_texture(GX_TF_C8, 8, 4, 1, tex);
  ASSERT_TRUE(indices);
  EXPECT_EQ(get(out), Bytes(indices->data.get(), indices->data.get() + indices->size));
  // Indices take two bytes a texel, where palette colours take four.
  EXPECT_EQ(get(out).size(), 32u * 2);
  EXPECT_EQ(run({"4", "4", "4", put("c8.bin", tex).string(), out.string(), "--tlut",
                 put("pal.bin", pal).string(), "2"}),
            2);  // a palette is for index formats only
}

TEST(Texdecode, RefusesShortInputAndBadArguments) {
  // Format 0 is I4, with 8x8 tiles of 32 bytes. 10x10 rounds up to 2x2 tiles, 128 bytes, so 127 is
  // one short.
  const fs::path in = put("short.bin", Bytes(127));
  const fs::path out = dir() / "never.rgba";
  EXPECT_EQ(run({"0", "10", "10", in.string(), out.string()}), 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(run({"0", "10", "10", (dir() / "missing.bin").string(), out.string()}), 1);
  // Status 2 marks arguments that are wrong in themselves: an unknown format, a zero width, a
  // level count that is no number, or too few arguments. Status 1 above is for input files that
  // are short or missing.
  EXPECT_EQ(run({"7", "4", "4", in.string(), out.string()}), 2);
  EXPECT_EQ(run({"0", "0", "4", in.string(), out.string()}), 2);
  EXPECT_EQ(run({"0", "4", "4", in.string(), out.string(), "--levels", "x"}), 2);
  EXPECT_EQ(run({"0", "4"}), 2);
}

}  // namespace
