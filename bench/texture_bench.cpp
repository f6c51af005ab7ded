// Decode throughput of every GX format at 1024x1024 and 256x256, one level and the full
// chain, for each instruction-set variant, as convert_texture (a new image each time) and as
// convert_texture_into (the caller's buffer): output bytes per second, texels per second, and
// the ratio to memcpy of the same number of output bytes, measured right before each figure
// (memcpy_ratio = memcpy time / decode time). Five repetitions; the medians are the figures.
// Inputs: random bytes (input:0; every stored level is far from the filtered chain of level 0,
// so the custom-mips check of a chain can answer early) or, for chains, every byte 0x55
// (input:1; each level decodes to one colour, equal to its box-filtered reference, so the
// check runs over the whole chain). The counter `custom` is the check's answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "memcpy_baseline.h"

namespace {

using namespace corvane::gfx;
using Clock = std::chrono::steady_clock;

uint32_t chain_length(uint32_t size) {
  uint32_t n = 1;
  while (size > 1) size >>= 1, ++n;
  return n;
}

void decode(benchmark::State& state, uint32_t format, DecodeIsa isa) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const uint32_t levels = state.range(1) ? chain_length(size) : 1;
  if (!set_decode_isa(isa)) {
    state.SkipWithError("instruction set not available");
    return;
  }
  std::vector<uint8_t> in(corvane::gx::texture_buffer_size(format, size, size, levels), 0x55);
  if (state.range(3) == 0) {
    std::mt19937 rng(1);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
  }
  uint64_t out_bytes = 0, texels = 0;
  bool custom = false;
  {
    auto probe = convert_texture(format, size, size, levels, in);
    out_bytes = probe ? probe->size : 0;
    texels = out_bytes / (is_index_format(format) ? 2 : 4);
    custom = probe && probe->custom_mips;
  }
  const bool into = state.range(2) != 0;
  std::vector<uint8_t> out(into ? out_bytes : 0);
  const double baseline = benchsupport::memcpy_seconds(out_bytes);
  const auto t0 = Clock::now();
  if (into) {
    for (auto _ : state) {
      auto result = convert_texture_into(format, size, size, levels, in, out);
      benchmark::DoNotOptimize(result);
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : state) {
      auto img = convert_texture(format, size, size, levels, in);
      benchmark::DoNotOptimize(img->data.get());
    }
  }
  const double per_op = std::chrono::duration<double>(Clock::now() - t0).count() / state.iterations();
  state.SetBytesProcessed(static_cast<int64_t>(out_bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(texels * state.iterations()));
  state.counters["memcpy_ratio"] = baseline / per_op;
  state.counters["custom"] = custom;
  state.SetLabel(decode_isa_name(isa));
}

void memcpy_bench(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

std::string bench_name(uint32_t f) {
  switch (f) {
    case GX_TF_C4: return "GX_TF_C4";
    case GX_TF_C8: return "GX_TF_C8";
    case GX_TF_C14X2: return "GX_TF_C14X2";
    default: return tex_fmt_name(f);
  }
}

const uint32_t kFormats[] = {GX_TF_I4,     GX_TF_I8,     GX_TF_IA4,   GX_TF_IA8, GX_TF_RGB565,
                             GX_TF_RGB5A3, GX_TF_RGBA8,  GX_TF_CMPR,  GX_TF_C4,  GX_TF_C8,
                             GX_TF_C14X2,  GX_TF_R8_PC,  GX_TF_RG8_PC, GX_TF_BC1_PC};

const int registered = [] {
  for (int64_t bytes : {256 * 256 * 4, 1024 * 1024 * 4, 1398100 * 4})
    benchmark::RegisterBenchmark("memcpy", memcpy_bench)->Arg(bytes)->Repetitions(5)->ReportAggregatesOnly(true);
  for (uint32_t f : kFormats)
    for (DecodeIsa isa : {DecodeIsa::Plain, DecodeIsa::Sse41, DecodeIsa::Avx2, DecodeIsa::Avx512})
      benchmark::RegisterBenchmark((bench_name(f) + "/" + decode_isa_name(isa)).c_str(),
                                   [f, isa](benchmark::State& s) { decode(s, f, isa); })
          ->ArgNames({"size", "chain", "into", "input"})
          ->Apply([](benchmark::internal::Benchmark* b) {
            for (int64_t size : {1024, 256})
              for (int64_t chain : {0, 1})
                for (int64_t into : {0, 1})
                  for (int64_t input = 0; input <= chain; ++input) b->Args({size, chain, into, input});
          })
          ->MinTime(0.05)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
  return 0;
}();

}  // namespace
