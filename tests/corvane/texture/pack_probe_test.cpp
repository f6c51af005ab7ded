// The texture_pack_probe tool on packs the test writes: a texture named by its runtime key and
// one named with "$" are replaced (their level 0 read back equals the pack image), another
// stays the guest decode, a palette texture is replaced by its key with the palette hash, a
// broken file is found without a texture, dumps, exit statuses (3 without a Vulkan driver).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/core/file.h"
#include "corvane/gx/api.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/dump.h"
#include "corvane/texture/pack_key.h"
#include "corvane/texture/png.h"
#include "pack_images.h"
#include "tests/support/temp_dir.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;
using pack_test::Bytes;

namespace {

// Runs a command-line tool as a child process and judges it by its exit status, its printed lines
// and the files it leaves behind. A test derives a key from raw texture bytes, names a pack image
// after that key, hands the same bytes to the tool through temporary files, and compares the
// output with keys and pixels computed in the test process. Input files are written before the
// tool starts, some of them while the command line is being put together. A status of -1 means
// that the tool could not be started or did not exit by itself.
struct ProbeRun {
  int status = -1;
  std::string out;
};

// The tool's exit status and its stdout and stderr; `env` goes before the command.
ProbeRun probe(const std::string& args, const std::string& env = "") {
  // Without GRIDFALL_BUILD_DIR the tool is looked up under the current directory. The command goes
  // through the shell unquoted, so a path in it must not contain a space.
  const char* build = std::getenv("GRIDFALL_BUILD_DIR");
  const std::string cmd =
      env + std::string(build ? build : ".") + "/testing/texture_pack_probe " + args + " 2>&1";
  ProbeRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The pipe is drained to its end first; closing it earlier would cut the output and could end
  // the tool by SIGPIPE. A tool killed by a signal has no exit status and gives -1.
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// The added newline pins the end of the line but not its start: "key 1: ab" does not match "key 1:
// abc", while text in front of a match is accepted.
bool has(const ProbeRun& r, const std::string& line) {
  return r.out.find(line + "\n") != std::string::npos;
}

// The step 5 is odd, so 256 neighbouring bytes all differ before the values repeat. Seed 1 gives
// 1, 6, 11 and so on; another seed gives other contents.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 5 + seed);
  return v;
}

tex::ReplacementKey key_of(const Bytes& data, uint32_t w, uint32_t h, uint32_t format) {
  return tex::make_runtime_key(pack_test::texture_object(data, w, h, format));
}

Bytes read(const fs::path& p) { return corvane::file::read_file(p).bytes; }

class Probe : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return fs::path(dir.path()) / name; }
  // Returns the path as text, so a call can sit inside the command line that uses the file.
  std::string put(const std::string& name, const Bytes& b) {
    pack_test::write(path(name), b);
    return path(name).string();
  }
  testsupport::TempDir dir;
};

TEST_F(Probe, ReplacedWildcardAndGuestDecode) {
  const Bytes rgba = pattern(64, 1);    // RGBA8 4x4: one 64-byte tile
  const Bytes rgb565 = pattern(128, 2); // RGB565 8x8
  const Bytes i8 = pattern(32, 3);      // I8 8x4
  const tex::ReplacementKey k0 = key_of(rgba, 4, 4, 6);
  // The dump name's last four characters give way to ".png"; the rest already spells the key, so
  // the file matches texture 0 even from a subfolder.
  pack_test::write(path("pack/sub") / tex::dump_file_name(k0).replace(tex::dump_file_name(k0).size() - 4, 4, ".png"),
                   pack_test::make_png(4, 4, 9));
  // "$" stands where the hash would be, so size 8x8 and format 4 are enough to match texture 1,
  // whatever its bytes.
  pack_test::write(path("pack/tex1_8x8_$_4.png"), pack_test::make_png(8, 8, 17));
  pack_test::write(path("pack/readme.txt"), {'h', 'i'});
  // C8 8x4 with an RGB565 palette of 256 entries: its key carries the palette hash.
  const Bytes c8 = pattern(32, 6), tlut = pattern(512, 7);
  corvane::gx::TlutObj palette{};
  palette.entries = 256;
  // The palette object borrows this pointer, so `tlut` has to outlive the key computation below.
  palette.data = tlut.data();
  palette.format = 1;
  const tex::ReplacementKey k3 = tex::make_runtime_key(pack_test::texture_object(c8, 8, 4, 9), &palette);
  ASSERT_NE(k3.tlutHash, 0u);
  std::string name3 = tex::dump_file_name(k3);
  // The image is 16x8 for an 8x4 texture: a replacement need not have the guest's size.
  pack_test::write(path("pack") / name3.replace(name3.size() - 4, 4, ".png"), pack_test::make_png(16, 8, 3));
  fs::create_directories(path("save"));
  // Textures are numbered in the order of their --texture options, which ties t3 to "key 3" and
  // 3.rgba. The --tlut option follows the texture it belongs to.
  const ProbeRun r = probe("--pack " + path("pack").string() + " --save " + path("save").string() +
                      " --texture 6 4 4 " + put("t0.bin", rgba) + " --texture 4 8 8 " +
                      put("t1.bin", rgb565) + " --texture 1 8 4 " + put("t2.bin", i8) +
                      " --texture 9 8 4 " + put("t3.bin", c8) + " --tlut " + put("t3.tlut", tlut) + " 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "[info] [corvane::texture] Loaded 3 texture replacement registrations from " +
                         path("pack").string())) << r.out;
  EXPECT_TRUE(has(r, "registrations: 3"));
  EXPECT_TRUE(has(r, "key 3: " + tex::format_key(k3)));
  EXPECT_NE(r.out.find(" 16x8 levels 1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(has(r, "key 0: " + tex::format_key(k0)));
  EXPECT_TRUE(has(r, "key 1: " + tex::format_key(key_of(rgb565, 8, 8, 4))));
  EXPECT_NE(r.out.find("lookup 0: replaced entry "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 4x4 levels 1\n"), std::string::npos);
  EXPECT_NE(r.out.find(" 8x8 levels 1\n"), std::string::npos);
  EXPECT_TRUE(has(r, "lookup 2: not found"));

  const auto png0 = corvane::gfx::png::load_png(pack_test::make_png(4, 4, 9));
  const auto png1 = corvane::gfx::png::load_png(pack_test::make_png(8, 8, 17));
  const auto guest = corvane::gfx::convert_texture(1, 8, 4, 1, i8);
  // The comparisons below dereference all three results, so a failed decode has to stop the test
  // here.
  ASSERT_TRUE(png0 && png1 && guest);
  EXPECT_EQ(read(path("save/0.rgba")), Bytes(png0->bytes().begin(), png0->bytes().end()));
  EXPECT_EQ(read(path("save/1.rgba")), Bytes(png1->bytes().begin(), png1->bytes().end()));
  EXPECT_EQ(read(path("save/2.rgba")), Bytes(guest->bytes().begin(), guest->bytes().end()));
  const auto png3 = corvane::gfx::png::load_png(pack_test::make_png(16, 8, 3));
  ASSERT_TRUE(png3);
  EXPECT_EQ(read(path("save/3.rgba")), Bytes(png3->bytes().begin(), png3->bytes().end()));
}

TEST_F(Probe, BrokenFileDumpsAndStatuses) {
  const Bytes rgba = pattern(64, 4);
  const tex::ReplacementKey k = key_of(rgba, 4, 4, 6);
  const std::string name = "tex1_4x4_" + fmt::format("{:016x}", k.texHash) + "_6.png";
  // The name alone is enough to register the file; its empty contents show up when the image is
  // loaded.
  pack_test::write(path("pack") / name, {});
  const Bytes other = pattern(128, 5);
  const ProbeRun r = probe("--pack " + path("pack").string() + " --cache " + path("cache").string() +
                      " --dump-textures --texture 6 4 4 " + put("t0.bin", rgba) +
                      " --texture 4 8 8 " + put("t1.bin", other));
  ASSERT_EQ(r.status, 0) << r.out;
  // The warning carries the resolved path, which differs from the one passed in if the temporary
  // folder is reached through a link.
  EXPECT_TRUE(has(r, "[warning] [corvane::texture] texture_replacement: failed to load texture " +
                         fs::canonical(path("pack") / name).string())) << r.out;
  EXPECT_NE(r.out.find("lookup 0: found entry "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" no texture\n"), std::string::npos);
  EXPECT_TRUE(has(r, "lookup 1: not found"));
  const tex::ReplacementKey missing = key_of(other, 8, 8, 4);
  EXPECT_TRUE(has(r, "[warning] [corvane::texture] texture_replacement: missing runtime key " +
                         tex::format_key(missing)));
  EXPECT_TRUE(fs::is_regular_file(path("cache/texture_dumps") / tex::dump_file_name(missing)));

  EXPECT_EQ(probe("--pack " + path("pack").string() + " --texture 6 4 4 " + path("none.bin").string()).status, 1);
  // t0.bin is still there from the first run. The variables need their trailing space because
  // probe() joins them directly to the command; they point the Vulkan loader at a driver manifest
  // that does not exist.
  const ProbeRun none = probe("--pack " + path("pack").string() + " --texture 6 4 4 " +
                              path("t0.bin").string(), "VK_ICD_FILENAMES=/nonexistent.json "
                              "VK_DRIVER_FILES=/nonexistent.json ");
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(has(none, "texture_pack_probe: no GPU device")) << none.out;
  // The files named here do not exist either, yet the status is 2 and not the 1 of an unreadable
  // texture file: bad arguments win.
  for (const char* bad : {"", "--texture 6 4 4 x", "--pack p --texture 6 0 4 x", "--pack p --texture 99 4 4 x",
                          "--pack p --timeout-ms", "--pack p --texture 9 4 4 x --tlut y 3", "--pack p --bogus"})
    EXPECT_EQ(probe(bad).status, 2) << bad;
}

}  // namespace
