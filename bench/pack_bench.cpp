// Texture replacement: the walk of a 5,000-file pack (a bare recursive directory iteration
// as its baseline), lookups by key with 5,000 registrations (hit and miss), the runtime key
// of a 256x256 C8 texture (XXH64 and the index scan, with a plain XXH64 pass as its
// baseline), a 1024x1024 PNG load as a worker does it (libpng's own read of the file as its
// baseline), and the frame-end upload of finished loads within 12 MiB on a headless device
// (the same bytes written to textures directly as its baseline).
#include <benchmark/benchmark.h>
#include <png.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/texture/loader.h"
#include "corvane/texture/pack.h"
#include "corvane/texture/dds.h"
#include "corvane/texture/replacement.h"
#include "corvane/texture/texture.h"
#include "headless_device.h"

namespace tex = corvane::texture;
namespace fs = std::filesystem;

namespace {

// The folder is made on the first call and its path kept for the rest of the run. The process id
// in the name keeps two runs at the same time from sharing files, and main removes the folder
// after the last benchmark.
fs::path scratch() {
  static const fs::path dir = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("gf-pack-bench-{}", ::getpid());
    fs::create_directories(p);
    return p;
  }();
  return dir;
}

// An ofstream does not create folders, so the parents come first. The single byte is enough for
// the walks, which need the files to exist but not to decode.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).put('x');
}

// Half valid names, nested three deep.
const fs::path& big_pack() {
  static const fs::path pack = [] {
    const fs::path p = scratch() / "pack";
    for (int i = 0; i < 5000; ++i) {
      // The remainders by 5, 7 and 3 have no common factor, so the files spread over 5 * 7 * 3 =
      // 105 leaf folders of 47 or 48 files each; i = 11 goes to a1/b4/c2.
      const fs::path sub = p / fmt::format("a{}", i % 5) / fmt::format("b{}", i % 7) /
                           fmt::format("c{}", i % 3);
      // Odd numbers get a texture name with i as its 16 hex digits, so all 2,500 differ: 11 ends
      // in 0b before "_5.png". Even ones become text files that the walk has to pass over.
      touch(sub / (i % 2 ? fmt::format("tex1_64x64_{:016x}_5.png", i)
                         : fmt::format("readme_{}.txt", i)));
    }
    return p;
  }();
  return pack;
}

void BM_Walk5000(benchmark::State& state) {
  // Taken before the loop, so that the first call's writing of 5,000 files is not timed.
  const fs::path& pack = big_pack();
  for (auto _ : state) {
    std::vector<tex::PackFile> files = tex::collect_pack_files(pack, {});
    benchmark::DoNotOptimize(files.data());
  }
}
BENCHMARK(BM_Walk5000)->Unit(benchmark::kMillisecond);

void BM_Walk5000Baseline(benchmark::State& state) {
  const fs::path& pack = big_pack();
  for (auto _ : state) {
    size_t n = 0;
    // The iterator also yields the folders; counting regular files only makes n 5,000 and costs a
    // type check per entry.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(pack))
      n += e.is_regular_file();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Walk5000Baseline)->Unit(benchmark::kMillisecond);

// The walk with its 2,500 registrations (no loads start: PNG files are not previewed).
void BM_LoadPack5000(benchmark::State& state) {
  const fs::path& pack = big_pack();
  for (auto _ : state) {
    std::vector<tex::ReplacementHandle> h = tex::load_texture_pack(pack, 0);
    benchmark::DoNotOptimize(h.data());
    state.PauseTiming();
    // Each round has to start without the pack's registrations, or the next load would meet keys
    // that are already there. The removal is not part of the measured cost.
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
  // Registered keys run from 1 to 5000 in their first field, so 77 belongs to handles[76] and
  // 900000 matches none.
  const bool hit = state.range(0) != 0;
  // A hit answers from an entry whose load failed (no device here): map probes, no upload.
  const tex::ReplacementKey key{hit ? 77u : 900000u, 0, 4, 4, 6, false};
  const corvane::gx::TexObj object{};
  // The order matters: the first lookup asks for the load, the wait lets it end, and
  // process_completed_loads takes in its outcome. Without this the timed lookups would include a
  // load still under way.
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
  // 31 is odd, so every 256 consecutive bytes hold each value from 0 to 255 once, and the index
  // scan meets the full range of a 256-entry palette.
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
  // Only the 65,536 image bytes count, not the 512 of the palette, so the rate can be set directly
  // against BM_Xxh64Baseline.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_RuntimeKeyC8);

void BM_Xxh64Baseline(benchmark::State& state) {
  std::vector<uint8_t> data(256 * 256);
  // The same bytes as in BM_RuntimeKeyC8, so the two differ only in the work done on them.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(XXH64(data.data(), data.size(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Xxh64Baseline);

void BM_Png1024Load(benchmark::State& state) {
  const fs::path file = scratch() / "tex1_1024x1024_0001_6.png";
  // Written once and left in place, since BM_Png1024Baseline reads the same file.
  if (!fs::exists(file)) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1024;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE works from the width, height and format, so these must be set first; here it
    // gives 1024 * 1024 * 4 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // i * 7 alone repeats every 256 bytes and would make all rows equal. The shifted term changes
    // every 2,048 bytes, half a row: row 0 starts with 0 and row 1, at i = 4096, with 2.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7) ^ (i >> 11));
    png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr);
  }
  for (auto _ : state) benchmark::DoNotOptimize(tex::load_texture_file(file));
}
BENCHMARK(BM_Png1024Load)->Unit(benchmark::kMillisecond);

void BM_Png1024Baseline(benchmark::State& state) {
  const fs::path file = scratch() / "tex1_1024x1024_0001_6.png";
  std::vector<uint8_t> pixels(1024 * 1024 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
      state.SkipWithError("no PNG (run BM_Png1024Load first)");
      return;
    }
    // The begin call sets the format to the file's own, so RGBA has to be asked for after it and
    // before the finish call, which then fills four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_Png1024Baseline)->Unit(benchmark::kMillisecond);

bool device() {
  // The result of the one attempt is kept, so after a failure both upload benchmarks skip without
  // trying again.
  static const bool ok = texprobe::open_device(false);
  return ok;
}

// Serves a one-level 1024x1024 RGBA8 DDS (4 MiB) for every name.
bool serve_dds(void*, const char* name, std::vector<uint8_t>& out) {
  // Refusing the separate mip names leaves each replacement with the single level of its DDS.
  if (std::string_view(name).find("_mip") != std::string_view::npos) return false;
  // Built on the first request only; later requests pay for the copy into `out` and not for making
  // the image.
  static const std::vector<uint8_t> dds = [] {
    std::vector<uint8_t> rgba(1024 * 1024 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 3);
    return corvane::gfx::make_dds_rgba8(1024, 1024, rgba);
  }();
  out = dds;
  return true;
}

// Closes the open recording frame and opens the next, so callers must have begun one before the
// first call and must end the last one themselves.
void end_frame() {
  texprobe::write_staged_uploads();
  corvane::gfx::recording::end_frame();
  corvane::gfx::recording::begin_frame();
}

// One frame end with twenty finished 4 MiB loads waiting: it uploads three (12 MiB).
void BM_FrameEndUpload(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no GPU device");
    return;
  }
  corvane::gfx::recording::begin_frame();
  const tex::VirtualReadCallbacks reader{serve_dds, nullptr};
  const corvane::gx::TexObj object{};
  uint64_t uploads = 0, bytes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<tex::ReplacementHandle> handles;
    // Twenty numbers fit below the 256 that each round reserves, so no name comes back in a later
    // round: round 2 with i = 3 gives 516, hex 204.
    for (int i = 0; i < 20; ++i)
      handles.push_back(tex::register_virtual_replacement(
          fmt::format("b/tex1_1024x1024_{:x}_6.dds", (round << 8) + i + 1), reader, 0));
    ++round;
    for (const tex::ReplacementHandle& h : handles)
      tex::wait_for_completed_loads(h.id, 1, 600000);  // preloads: none is stored
    tex::process_completed_loads();
    // As the preloads left nothing stored, these lookups request the loads again. std::get throws
    // if a name was not registered under a ReplacementKey.
    for (const tex::ReplacementHandle& h : handles)
      tex::find_replacement(object, std::get<tex::ReplacementKey>(h.target));
    // All twenty must be finished before the clock resumes, or the timed call would find fewer
    // loads to upload.
    for (const tex::ReplacementHandle& h : handles) tex::wait_for_completed_loads(h.id, 1, 600000);
    state.ResumeTiming();
    const tex::LoadStats stats = tex::process_completed_loads();
    end_frame();
    state.PauseTiming();
    // Only the timed call's figures are added; the uploads of the drain below stay out of the
    // counters.
    uploads += stats.uploads;
    bytes += stats.upload_bytes;
    while (tex::process_completed_loads().pending != 0) end_frame();
    // The drain stops as soon as nothing is pending, before ending that frame, so the last call's
    // uploads need this one.
    end_frame();
    tex::unregister_replacements(handles);
    // Keeps this round's GPU work from running into the next timed part.
    texprobe::wait_for_queue();
    state.ResumeTiming();
  }
  corvane::gfx::recording::end_frame();
  state.counters["uploads/frame"] = double(uploads) / double(state.iterations());
  state.counters["MiB/frame"] = double(bytes) / double(state.iterations()) / (1 << 20);
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_FrameEndUpload)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same three 4 MiB images written to new textures directly, and the frame's uploads.
void BM_FrameEndUploadBaseline(benchmark::State& state) {
  if (!device()) {
    state.SkipWithError("no GPU device");
    return;
  }
  corvane::gfx::recording::begin_frame();
  const std::vector<uint8_t> rgba(1024 * 1024 * 4, 0x5a);
  for (auto _ : state) {
    // Three images of 4 MiB match the 12 MiB that one timed frame end uploads.
    for (int i = 0; i < 3; ++i) {
      auto t = corvane::gfx::create_texture_2d_in(1024, 1024, 1, WGPUTextureFormat_RGBA8Unorm,
                                                  "bench baseline");
      corvane::gfx::write_texture(*t, rgba);
    }
    end_frame();
    state.PauseTiming();
    texprobe::wait_for_queue();
    state.ResumeTiming();
  }
  corvane::gfx::recording::end_frame();
  state.SetBytesProcessed(int64_t(state.iterations()) * 3 * int64_t(rgba.size()));
}
BENCHMARK(BM_FrameEndUploadBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Ends the texture side before its files are deleted.
  tex::shutdown();
  std::error_code ec;
  // With the error code a failed removal does not throw, and the exit status stays 0.
  fs::remove_all(scratch(), ec);
  return 0;
}
