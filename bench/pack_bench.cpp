// Texture replacement: the walk of a 5,000-file pack, lookups by key with 5,000 registrations
// (hit and miss), the runtime key of a 256x256 C8 texture (XXH64 and the index scan, with a
// plain XXH64 pass as its baseline), and a 1024x1024 PNG load as a worker does it.
#include <benchmark/benchmark.h>
#include <png.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/log.h"
#include "corvane/gx/api.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/replacement.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("gf-pack-bench-{}", ::getpid());
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).put('x');
}

// Half valid names, nested three deep.
const fs::path& big_pack() {
  static const fs::path pack = [] {
    const fs::path p = scratch() / "pack";
    for (int i = 0; i < 5000; ++i) {
      const fs::path sub = p / fmt::format("a{}", i % 5) / fmt::format("b{}", i % 7) /
                           fmt::format("c{}", i % 3);
      touch(sub / (i % 2 ? fmt::format("tex1_64x64_{:016x}_5.png", i)
                         : fmt::format("readme_{}.txt", i)));
    }
    return p;
  }();
  return pack;
}

void BM_Walk5000(benchmark::State& state) {
  const fs::path& pack = big_pack();
  for (auto _ : state) {
    std::vector<tex::PackFile> files = tex::collect_pack_files(pack, {});
    benchmark::DoNotOptimize(files.data());
  }
}
BENCHMARK(BM_Walk5000)->Unit(benchmark::kMillisecond);

// The walk with its 2,500 registrations (no loads start: PNG files are not previewed).
void BM_LoadPack5000(benchmark::State& state) {
  const fs::path& pack = big_pack();
  for (auto _ : state) {
    std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack, 0);
    benchmark::DoNotOptimize(h.data());
    state.PauseTiming();
    tex::unregister_replacements(h);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadPack5000)->Unit(benchmark::kMillisecond);

void BM_FindReplacement(benchmark::State& state) {
  std::vector<tex::ReplacementHandle> handles;
  for (uint64_t i = 0; i < 5000; ++i)
    handles.push_back(tex::register_replacement_file(tex::ReplacementKey{i + 1, 0, 4, 4, 6, false},
                                                     scratch() / "missing.png", 0));
  const bool hit = state.range(0) != 0;
  // A hit answers from an entry whose load failed (no device here): map probes, no upload.
  const tex::ReplacementKey key{hit ? 77u : 900000u, 0, 4, 4, 6, false};
  const corvane::gx::TexObj object{};
  if (hit) {
    tex::find_replacement(object, key);
    tex::wait_for_completed_loads(handles[76].id, 1, 60000);
    tex::process_completed_loads();
  }
  for (auto _ : state) benchmark::DoNotOptimize(tex::find_replacement(object, key));
  tex::unregister_replacements(handles);
}
BENCHMARK(BM_FindReplacement)->Arg(1)->Arg(0)->ArgNames({"hit"});

void BM_RuntimeKeyC8(benchmark::State& state) {
  std::vector<uint8_t> data(256 * 256), palette(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
  corvane::gx::TexObj o{};
  o.image0 = 0xFFFFFFFF;
  o.image = data.data();
  o.width = o.height = 256;
  o.format = 9;
  corvane::gx::TlutObj p{};
  p.entries = 256;
  p.data = palette.data();
  for (auto _ : state) benchmark::DoNotOptimize(tex::make_runtime_key(o, &p));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RuntimeKeyC8);

void BM_Xxh64Baseline(benchmark::State& state) {
  std::vector<uint8_t> data(256 * 256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(XXH64(data.data(), data.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Xxh64Baseline);

void BM_Png1024Load(benchmark::State& state) {
  const fs::path file = scratch() / "tex1_1024x1024_0001_6.png";
  if (!fs::exists(file)) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1024;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) ^ (i >> 11));
    png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr);
  }
  for (auto _ : state) benchmark::DoNotOptimize(tex::load_texture_file(file));
}
BENCHMARK(BM_Png1024Load)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  tex::shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
