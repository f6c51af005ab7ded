// The texture_probe tool: its CPU path writes the decoders' bytes, its GPU path (the texture
// cache on a headless device, sampled back) writes the same texels (BC1 within the device's
// interpolation), its EFB copies (the copy texture read back as the conversion computes it),
// its one line of success, and its exit status for refused input, bad arguments and a missing
// device.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/tex_copy_conv.h"

// Declared by the program, as POSIX asks; run() copies from it to build the tool's environment.
extern char** environ;

namespace {

using namespace corvane::gfx;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The test's scratch folder, removed at exit.
struct Scratch {
  fs::path path = fs::temp_directory_path() / ("gf-texture-probe-" + std::to_string(::getpid()));
  Scratch() {
    fs::create_directories(path / "runtime");
    // A runtime directory is expected to be open to its owner alone, so the default permissions
    // are replaced and not added to.
    fs::permissions(path / "runtime", fs::perms::owner_all);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Built on the first call and destroyed at normal exit, so the reference stays valid for the whole
// run of the tests.
const fs::path& dir() {
  static Scratch scratch;
  return scratch.path;
}

// The temporary stream closes within the statement, so the tool finds a complete file. Tests reuse
// names such as in.bin, and each call replaces the old bytes.
fs::path put(const std::string& name, const Bytes& b) {
  const fs::path p = dir() / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  return p;
}

// A missing file gives an empty result, not an error.
Bytes get(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string text(const fs::path& p) {
  const Bytes b = get(p);
  return std::string(b.begin(), b.end());
}

// A fixed seed gives the same bytes on each run and platform.
Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// The status is -1 when the tool could not be started or was ended by a signal, so it cannot pass
// for one of the tool's own codes.
struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

// The tool with `args`, its output in files; `extra_env` adds to the environment.
ProbeRun run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
  const char* build = std::getenv("GRIDFALL_BUILD_DIR");
  const std::string tool = std::string(build ? build : ".") + "/testing/texture_probe";
  args.insert(args.begin(), tool);
  // The pointers refer to the strings in args, so the tool name goes in before they are taken.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The first of equal names wins.
  std::vector<std::string> env_text = extra_env;
  // The caller's variables stand ahead of this one and of the inherited ones, so a test can
  // override, say, VK_ICD_FILENAMES even if the environment already sets it.
  env_text.push_back("XDG_RUNTIME_DIR=" + (dir() / "runtime").string());
  // The inherited runtime directory is dropped altogether, so the tool sees the scratch one.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) env_text.push_back(*e);
  // As with argv, env_text must be complete here: another push_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // Every run shares these two names, and O_TRUNC empties them, so the text read back belongs to
  // this run alone.
  const fs::path out = dir() / "stdout", err = dir() / "stderr";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptors 1 and 2 are opened in the child. With files instead of pipes the tool cannot block
  // on a full pipe while the test sits in waitpid.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  const int spawned = posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), env.data());
  // The spawn is done with the actions by now; freeing them before the check covers the failure
  // path as well.
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return {-1, "", ""};
  int status = 0;
  // Waiting comes before text(): only after the exit is the tool's output complete.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// Counts line ends, so text without a final newline does not count its last piece.
size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

std::vector<std::string> decode_args(uint32_t format, uint32_t w, uint32_t h, uint32_t levels,
                                     const fs::path& in, const fs::path& out) {
  return {"--format", std::to_string(format), "--width", std::to_string(w), "--height",
          std::to_string(h), "--in", in.string(), "--out", out.string(), "--levels",
          std::to_string(levels)};
}

// Takes the first list by value, so the caller's arguments stay unchanged and can be extended
// again with other options.
std::vector<std::string> with(std::vector<std::string> a, std::vector<std::string> more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Largest difference of a colour channel and of alpha.
std::pair<int, int> diff(const Bytes& a, const Bytes& b) {
  // The pixels are RGBA8, so every fourth byte is alpha. Colour and alpha are kept apart because a
  // caller may allow some colour error and none in alpha.
  int color = 0, alpha = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int d = std::abs(int(a[i]) - int(b[i]));
    (i % 4 == 3 ? alpha : color) = std::max(i % 4 == 3 ? alpha : color, d);
  }
  return {color, alpha};
}

TEST(TextureProbe, CpuAndGpuPathsWriteTheSameTexels) {
  struct Case {
    uint32_t format, w, h, levels;
  };
  // 13x7 and 9x5 leave tiles partly filled: I4 at 13x7 is stored as 16x8, 64 bytes, and both paths
  // have to drop the padding. The other sizes are there for chains of several levels.
  const Case cases[] = {{GX_TF_I4, 13, 7, 1},     {GX_TF_I8, 32, 16, 3},   {GX_TF_IA4, 13, 7, 2},
                        {GX_TF_IA8, 16, 16, 4},   {GX_TF_RGB565, 13, 7, 1}, {GX_TF_RGB5A3, 8, 8, 3},
                        {GX_TF_RGBA8, 13, 7, 2},  {GX_TF_CMPR, 32, 16, 3}, {GX_TF_R8_PC, 13, 7, 1},
                        {GX_TF_RG8_PC, 9, 5, 2},  {GX_TF_RGBA8_PC, 4, 4, 3}};
  // Each case takes the next seed, so no two get the same noise.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(tex_fmt_name(c.format));
    const fs::path in = put("in.bin", noise(corvane::gx::texture_buffer_size(c.format, c.w, c.h,
                                                                               c.levels),
                                            seed++));
    const ProbeRun cpu = run(decode_args(c.format, c.w, c.h, c.levels, in, dir() / "cpu.rgba"));
    ASSERT_EQ(cpu.status, 0) << cpu.err;
    const ProbeRun gpu =
        run(with(decode_args(c.format, c.w, c.h, c.levels, in, dir() / "gpu.rgba"), {"--gpu"}));
    ASSERT_EQ(gpu.status, 0) << gpu.err;
    // An exact match is possible because the texture on the device is RGBA8Unorm for all these
    // formats, CMPR included, so the device does no block interpolation of its own.
    EXPECT_EQ(get(dir() / "gpu.rgba"), get(dir() / "cpu.rgba"));
    const Bytes bytes = get(dir() / "cpu.rgba");
    // The whole output is compared, so any extra text on stdout fails too. The byte count covers
    // every level: 4x4 with 3 levels is (16 + 4 + 1) * 4 = 84.
    EXPECT_EQ(cpu.out, "texture_probe: format " + std::to_string(c.format) + " " +
                           std::to_string(c.w) + "x" + std::to_string(c.h) + " levels " +
                           std::to_string(c.levels) + " path cpu gpu-format none bytes " +
                           std::to_string(bytes.size()) + "\n");
    EXPECT_EQ(gpu.out, "texture_probe: format " + std::to_string(c.format) + " " +
                           std::to_string(c.w) + "x" + std::to_string(c.h) + " levels " +
                           std::to_string(c.levels) + " path gpu gpu-format RGBA8Unorm bytes " +
                           std::to_string(bytes.size()) + "\n");
  }
}

TEST(TextureProbe, PalettesAndIndicesOnBothPaths) {
  struct Case {
    uint32_t format, tlut_format, entries;
  };
  // 16 and 256 entries cover every index that C4 and C8 can hold. C14X2 holds 14-bit indices up to
  // 16383, so noise also points past its 300 entries, and both paths must treat those alike.
  const Case cases[] = {{GX_TF_C4, GX_TL_IA8, 16}, {GX_TF_C8, GX_TL_RGB565, 256},
                        {GX_TF_C14X2, GX_TL_RGB5A3, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(tex_fmt_name(c.format));
    const Bytes data = noise(corvane::gx::texture_buffer_size(c.format, 16, 8, 2), c.format);
    // Every palette format here has two bytes an entry.
    const Bytes tlut = noise(2 * c.entries, c.entries);
    const fs::path in = put("in.bin", data), pal = put("tlut.bin", tlut);
    const std::vector<std::string> palette = {"--tlut", pal.string(), "--tlut-format",
                                              std::to_string(c.tlut_format)};
    ASSERT_EQ(run(with(decode_args(c.format, 16, 8, 2, in, dir() / "cpu.rgba"), palette)).status, 0);
    const ProbeRun gpu = run(with(decode_args(c.format, 16, 8, 2, in, dir() / "gpu.rgba"),
                             with(palette, {"--gpu"})));
    ASSERT_EQ(gpu.status, 0) << gpu.err;
    // Decoding in the test itself gives a third result, so two paths of the tool that agree on
    // wrong bytes still fail.
    auto want = convert_texture_with_tlut(c.format, 16, 8, 2, data, c.tlut_format,
                                          static_cast<uint16_t>(c.entries), tlut);
    ASSERT_TRUE(want);
    EXPECT_EQ(get(dir() / "cpu.rgba"), Bytes(want->data.get(), want->data.get() + want->size));
    EXPECT_EQ(get(dir() / "gpu.rgba"), get(dir() / "cpu.rgba"));

    // Without a palette: the 16-bit indices on the CPU; the GPU path needs a palette.
    ASSERT_EQ(run(decode_args(c.format, 16, 8, 2, in, dir() / "idx.rgba")).status, 0);
    auto indices = convert_texture(c.format, 16, 8, 2, data);
    ASSERT_TRUE(indices);
    EXPECT_EQ(get(dir() / "idx.rgba"), Bytes(indices->data.get(), indices->data.get() + indices->size));
    // Asking for the GPU without a palette counts as a bad argument, status 2, and not as refused
    // input.
    EXPECT_EQ(run(with(decode_args(c.format, 16, 8, 2, in, dir() / "idx.rgba"), {"--gpu"})).status, 2);
  }
}

TEST(TextureProbe, Bc1OnTheDeviceAndForcedOff) {
  const Bytes data = noise(corvane::gx::texture_buffer_size(GX_TF_BC1_PC, 16, 16, 3), 78);
  const fs::path in = put("in.bin", data);
  // Both device runs below share these arguments and so write the same gpu.rgba. The first result
  // has to be compared before the second run replaces it.
  const auto args = decode_args(GX_TF_BC1_PC, 16, 16, 3, in, dir() / "gpu.rgba");
  ASSERT_EQ(run(decode_args(GX_TF_BC1_PC, 16, 16, 3, in, dir() / "cpu.rgba")).status, 0);
  const ProbeRun bc = run(with(args, {"--gpu"}));
  ASSERT_EQ(bc.status, 0) << bc.err;
  // The reported format proves that the device took the blocks as they are; without this check a
  // silent decode to RGBA8 would pass as well.
  EXPECT_NE(bc.out.find("gpu-format BC1RGBAUnorm"), std::string::npos) << bc.out;
  const auto [color, alpha] = diff(get(dir() / "gpu.rgba"), get(dir() / "cpu.rgba"));
  EXPECT_LE(color, 12);  // the device interpolates at thirds
  // BC1 alpha is either 0 or 255 and never blended, so no tolerance is needed.
  EXPECT_EQ(alpha, 0);
  // With BC turned off the blocks are decoded before upload, so the device no longer interpolates
  // and the bytes must match the CPU path exactly.
  const ProbeRun off = run(with(args, {"--gpu", "--no-bc"}));
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_NE(off.out.find("gpu-format RGBA8Unorm"), std::string::npos) << off.out;
  EXPECT_EQ(get(dir() / "gpu.rgba"), get(dir() / "cpu.rgba"));
}

TEST(TextureProbe, ExitStatusOfRefusalsBadArgumentsAndNoDevice) {
  // 8x8 RGBA8 is four 4x4 tiles of 64 bytes, 256 in all; the short file below has 255.
  const Bytes full = noise(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 8, 8, 1), 5);
  const fs::path in = put("in.bin", full);
  const fs::path shorter = put("short.bin", Bytes(full.begin(), full.end() - 1));
  // The file has the full size for a width of 20000, so only the dimension can be the reason for
  // the refusal, not missing data.
  const fs::path large =
      put("large.bin", Bytes(corvane::gx::texture_buffer_size(GX_TF_RGBA8, 20000, 8, 1)));
  const fs::path out = dir() / "out.rgba";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // Status 1 is for well-formed requests whose input is refused, 2 for arguments that make no
  // valid request. Palette format 3 is the first value past IA8, RGB565 and RGB5A3.
  const Case cases[] = {
      {"short input", decode_args(GX_TF_RGBA8, 8, 8, 1, shorter, out), 1},
      {"short input on the device", with(decode_args(GX_TF_RGBA8, 8, 8, 1, shorter, out), {"--gpu"}), 1},
      {"too large", decode_args(GX_TF_RGBA8, 20000, 8, 1, large, out), 1},
      {"missing input file", decode_args(GX_TF_RGBA8, 8, 8, 1, dir() / "none.bin", out), 1},
      {"unknown format", decode_args(7, 8, 8, 1, in, out), 2},
      {"zero width", decode_args(GX_TF_RGBA8, 0, 8, 1, in, out), 2},
      {"unknown option", with(decode_args(GX_TF_RGBA8, 8, 8, 1, in, out), {"--fast"}), 2},
      {"no output", {"--format", "6", "--width", "8", "--height", "8", "--in", in.string()}, 2},
      {"palette format without a palette",
       with(decode_args(GX_TF_C8, 8, 8, 1, in, out), {"--tlut-format", "1"}), 2},
      {"palette format out of range",
       with(decode_args(GX_TF_C8, 8, 8, 1, in, out), {"--tlut", in.string(), "--tlut-format", "3"}), 2},
  };
  for (const Case& c : cases) {
    const ProbeRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // Stdout is kept for the line of success, so a failed run must leave it empty.
    EXPECT_TRUE(r.out.empty()) << c.name;
    // Refused input gets exactly one line of explanation. For bad arguments the length of the
    // message is left open.
    if (c.status == 1) {
      EXPECT_EQ(lines(r.err), 1u) << c.name << ": " << r.err;
    }
  }
  // No Vulkan driver: no device.
  const ProbeRun none = run(with(decode_args(GX_TF_RGBA8, 8, 8, 1, in, out), {"--gpu"}),
                       {"VK_ICD_FILENAMES=" + (dir() / "no-driver.json").string(),
                        "VK_DRIVER_FILES=" + (dir() / "no-driver.json").string()});
  // Both variables, the loader's older and newer name for the same setting, point to a file that
  // is never created, so no driver loads. The arguments are valid, which leaves the missing device
  // as the one cause of status 3.
  EXPECT_EQ(none.status, 3) << none.err;
  EXPECT_NE(none.err.find("texture_probe: no GPU device"), std::string::npos) << none.err;
}


// ---- EFB copies -------------------------------------------------------------------------------

std::vector<std::string> copy_args(uint32_t format, uint32_t w, uint32_t h, const fs::path& in,
                                   const fs::path& out, uint32_t pixel_format) {
  // A copy names its format through --efb-copy; adding --format is an error, as a case below
  // checks. There is no level count, and the tool reports one level.
  return {"--efb-copy", std::to_string(format), "--width", std::to_string(w), "--height",
          std::to_string(h), "--in", in.string(), "--out", out.string(), "--pixel-format",
          std::to_string(pixel_format)};
}

// One copied texel from the EFB texel `t` (RGBA8), or from the depth-buffer value `d`.
std::array<int, 4> copied(uint32_t format, const uint8_t* t, float d, uint32_t pixel_format) {
  // Only pixel format 1 carries the EFB's alpha into the copy. With the others tested, 0 and 2,
  // the copy is opaque whatever the fourth byte holds.
  const int a = pixel_format == 1 ? t[3] : 255;
  // The step from float depth to 24 bits comes from the library; which byte lands in which channel
  // is worked out here. For 0x123456, z2 is 0x12, z1 is 0x34 and z0 is 0x56.
  const uint32_t z = corvane::gfx::tex_copy_conv::gx_z24_from_depth(d);
  const int z2 = (z >> 16) & 0xFF, z1 = (z >> 8) & 0xFF, z0 = z & 0xFF;
  switch (format) {
    case GX_TF_I8: {
      // Luma in the limited video range: black gives 16, and white gives 0.859 * 255 + 16, rounded
      // to 235. The result goes into all four channels, so alpha is the intensity too.
      const int i = int(std::lround(0.257 * t[0] + 0.504 * t[1] + 0.098 * t[2] + 16.0));
      return {i, i, i, i};
    }
    case GX_CTF_A8: return {a, a, a, a};
    // The middle byte alone, repeated in each channel.
    case GX_CTF_Z8M: return {z1, z1, z1, z1};
    case GX_TF_Z24X8: return {z2, z1, z0, 255};
    default: return {t[0], t[1], t[2], a};  // RGBA8: copied as it stands
  }
}

TEST(TextureProbe, EfbCopiesReadBackAsTheirFormatsConvertThem) {
  // Odd sizes make a row of 148 bytes, which is not a multiple of the 256 that WebGPU wants
  // between rows in buffer copies, so leftover row padding would show. 37 * 21 * 4 = 3108 is the
  // byte count expected in the output line.
  constexpr uint32_t kW = 37, kH = 21;
  const Bytes efb = noise(size_t{kW} * kH * 4, 9);
  // Depths: both planes, a half, and random values.
  std::vector<float> depths(size_t{kW} * kH);
  std::mt19937 rng(10);
  // The range excludes 1.0, so the far plane has to be set by hand. The fixed values come after
  // the loop, which would otherwise overwrite them.
  for (float& d : depths) d = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  depths[0] = 0.0f;
  depths[1] = 1.0f;
  depths[2] = 0.5f;
  Bytes depth_bytes(depths.size() * 4);
  // The tool gets the floats as raw bytes in the machine's own order. At four bytes each, the
  // depth input is as large as the colour input, so one size check serves both.
  std::memcpy(depth_bytes.data(), depths.data(), depth_bytes.size());
  const fs::path colour_in = put("efb.bin", efb), depth_in = put("depth.bin", depth_bytes);
  struct Case {
    uint32_t format, pixel_format;
    int tolerance;
  };
  // I8 may differ by 1, since its weighted sum is rounded on the device. The other formats move
  // whole bytes and must match exactly.
  const Case cases[] = {{GX_TF_RGBA8, 1, 0}, {GX_TF_RGBA8, 0, 0}, {GX_TF_I8, 1, 1},
                        {GX_CTF_A8, 1, 0},   {GX_CTF_A8, 2, 0},   {GX_CTF_Z8M, 1, 0},
                        {GX_TF_Z24X8, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tex_fmt_name(c.format)) + " pixel format " +
                 std::to_string(c.pixel_format));
    const bool depth = corvane::gfx::tex_copy_conv::is_depth_format(c.format);
    const fs::path out = dir() / "copy.rgba";
    const ProbeRun r =
        run(copy_args(c.format, kW, kH, depth ? depth_in : colour_in, out, c.pixel_format));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "texture_probe: format " + std::to_string(c.format) +
                         " 37x21 levels 1 path gpu gpu-format RGBA8Unorm bytes 3108\n");
    const Bytes got = get(out);
    ASSERT_EQ(got.size(), efb.size());
    int worst = 0;
    for (size_t i = 0; i < depths.size(); ++i) {
      // Both sources are passed for every texel; the format decides which one counts, in line with
      // the input file chosen above.
      const std::array<int, 4> want = copied(c.format, &efb[i * 4], depths[i], c.pixel_format);
      // Keeping the worst difference gives one failure per case instead of up to 3108.
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(got[i * 4 + k] - want[k]));
    }
    EXPECT_LE(worst, c.tolerance);
  }

  // Refusals, bad arguments, no device.
  const fs::path shorter = put("short.bin", Bytes(efb.begin(), efb.end() - 4));
  const fs::path out = dir() / "out.rgba";
  struct Bad {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // The 65536-wide case brings an input of full size, so the device's limit on texture size is
  // what refuses it. The last two cases mix options of the two modes, which is an argument error
  // in either direction.
  const Bad bad[] = {
      {"EFB one texel short", copy_args(GX_TF_I8, kW, kH, shorter, out, 1), 1},
      {"larger than the device's textures", copy_args(GX_TF_I8, 65536, 1, put("wide.bin", Bytes(65536 * 4)), out, 1), 1},
      {"not a copy format", copy_args(GX_TF_CMPR, kW, kH, colour_in, out, 1), 2},
      {"pixel format out of range", copy_args(GX_TF_I8, kW, kH, colour_in, out, 8), 2},
      {"with a texture format", with(copy_args(GX_TF_I8, kW, kH, colour_in, out, 1), {"--format", "6"}), 2},
      {"pixel format without a copy", with(decode_args(GX_TF_RGBA8, 8, 8, 1, colour_in, out), {"--pixel-format", "1"}), 2},
  };
  for (const Bad& b : bad) {
    const ProbeRun r = run(b.args);
    EXPECT_EQ(r.status, b.status) << b.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << b.name;
    // The same rule as for decoding: a refusal explains itself in a single line.
    if (b.status == 1) {
      EXPECT_EQ(lines(r.err), 1u) << b.name << ": " << r.err;
    }
  }
  // The same I8 copy succeeds in the table above, so the missing driver is the only difference.
  const ProbeRun none = run(copy_args(GX_TF_I8, kW, kH, colour_in, out, 1),
                            {"VK_ICD_FILENAMES=" + (dir() / "no-driver.json").string(),
                             "VK_DRIVER_FILES=" + (dir() / "no-driver.json").string()});
  EXPECT_EQ(none.status, 3) << none.err;
  EXPECT_NE(none.err.find("texture_probe: no GPU device"), std::string::npos) << none.err;
}

}  // namespace
