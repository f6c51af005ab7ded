// Command-processor decode, draw merging, a synthetic frame, FIFO appends and the
// publish-to-processed latency of the layer FIFO.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"

using namespace corvane::gx;
namespace rec = corvane::gfx::recording;

namespace {

// Resets the decoder, draw cache and texture state, so a benchmark does not start from what an
// earlier one left behind. The benchmarks then build their command bytes ahead of the timed loop
// and feed them either to run(), which decodes on the calling thread, or to the FIFO.
void fresh() {
  reset_decoded_state();
  reset_draw_cache();
  clear_texture_bindings();
  reset_texture_caches();
  rec::begin_frame(640, 480);
}

// Vertex format 0 with a direct position of three f32 values, 12 bytes per vertex. The draws below
// must write exactly that much, because the decoder works out a draw's length from these
// registers.
void position_format(StreamWriter& w) {
  w.load_cp(0x50, 1u << 9);
  w.load_cp(0x60, 0);
  w.load_cp(0x70, 1u | (4u << 1));
  w.load_cp(0x80, 0);
  w.load_cp(0x90, 0);
}

void quad(StreamWriter& w) {
  w.draw(GX_QUADS, 0, 4);
  for (int i = 0; i < 12; ++i) w.f32(static_cast<float>(i));
}

uint64_t run(const std::vector<uint8_t>& s) {
  return command_processor(s.data(), static_cast<uint32_t>(s.size()));
}

// A game's usual state: the same BP, CP and XF loads every frame.
void register_loads(StreamWriter& w, int count, uint32_t salt = 0) {
  for (int i = 0; i < count; ++i) {
    // The kinds take turns while i / 4 picks the register: i = 7 loads XF 0x1041 with 3. Apart
    // from the salt, a value depends only on its register, so replaying the stream changes
    // nothing.
    switch (i % 4) {
      case 0: w.load_bp(static_cast<uint8_t>(0xC0 + (i / 4) % 32), 0x0F8 + salt); break;
      case 1: w.load_bp(static_cast<uint8_t>(0x28 + (i / 4) % 8), 0x3C0); break;
      case 2: w.load_cp(static_cast<uint8_t>(0xB0 + (i / 4) % 16), 12); break;
      default: {
        const uint32_t v[1] = {static_cast<uint32_t>((i / 4) % 8) * 3};
        w.load_xf(static_cast<uint16_t>(0x1040 + (i / 4) % 8), std::span<const uint32_t>(v));
      }
    }
  }
}

void BM_UnchangedRegisterLoads(benchmark::State& state) {
  fresh();
  std::vector<uint8_t> s;
  StreamWriter w(s);
  register_loads(w, 100000);
  run(s);  // first pass writes them; from now on every load is unchanged
  for (auto _ : state) benchmark::DoNotOptimize(run(s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_UnchangedRegisterLoads);

// 1000 quads draws, each after a blend change (pipeline dirty) when `changes` is set.
void draw_frames(benchmark::State& state, bool changes) {
  fresh();
  std::vector<uint8_t> setup, s;
  StreamWriter ws(setup), w(s);
  position_format(ws);
  run(setup);
  constexpr int kDraws = 1000;
  for (int i = 0; i < kDraws; ++i) {
    // Even draws load 0x13 and odd ones 0x11. The count is even, so a pass ends on 0x11 and the
    // first load of the next pass is a change too.
    if (changes) w.load_bp(0x41, i & 1 ? 0x11 : 0x13);
    quad(w);
  }
  for (auto _ : state) {
    rec::begin_frame(640, 480);
    benchmark::DoNotOptimize(run(s));
  }
  // The rate is draws per second, and inverting it gives the time per draw.
  state.counters["ns_per_draw"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kDraws),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MergedDraws(benchmark::State& state) { draw_frames(state, false); }
BENCHMARK(BM_MergedDraws);

void BM_UnmergedDraws(benchmark::State& state) { draw_frames(state, true); }
BENCHMARK(BM_UnmergedDraws);

// 3000 draws and 20,000 register loads; a fifth of the draws follow a changed state.
void BM_SyntheticFrame(benchmark::State& state) {
  fresh();
  std::vector<uint8_t> setup, s;
  StreamWriter ws(setup), w(s);
  position_format(ws);
  run(setup);
  for (int d = 0; d < 3000; ++d) {
    register_loads(w, 6, 0);
    // This adds 600 loads. The value flips with d / 5, so d = 0 loads 0x13 and d = 5 loads 0x11.
    if (d % 5 == 0) w.load_bp(0x41, (d / 5) & 1 ? 0x11 : 0x13);
    w.draw(d % 3 == 0 ? GX_TRIANGLESTRIP : GX_QUADS, 0, 8);
    for (int i = 0; i < 8 * 3; ++i) w.f32(static_cast<float>(i));
  }
  // Brings the total to 20,000: 18,000 loads came with the draws and 600 were blend changes, which
  // leaves 1,400 here.
  register_loads(w, 20000 - 6 * 3000 - 600);
  run(s);
  for (auto _ : state) {
    rec::begin_frame(640, 480);
    benchmark::DoNotOptimize(run(s));
  }
  state.counters["stream_bytes"] = static_cast<double>(s.size());
}
BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMillisecond);

// Each load takes five bytes, so the stream ends on a whole command at 2,097,155 bytes, just past
// 2 MiB. The sizes used as values stay below 24 bits and so never spill into the register byte.
std::vector<uint8_t> make_two_megabytes() {
  std::vector<uint8_t> s;
  StreamWriter w(s);
  while (s.size() < 2 * 1024 * 1024) w.load_bp(0x4F, static_cast<uint32_t>(s.size()));
  return s;
}

void BM_Memcpy2MB(benchmark::State& state) {
  const std::vector<uint8_t> s = make_two_megabytes();
  std::vector<uint8_t> dst(s.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), s.data(), s.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Memcpy2MB);

// The frame's stream handed over as one block, as the application does each frame.
void BM_FifoAppend2MB(benchmark::State& state) {
  fresh();
  fifo::init();
  const std::vector<uint8_t> s = make_two_megabytes();
  call_display_list(s.data(), static_cast<uint32_t>(s.size()));  // grows once
  fifo::clear_buffer();
  const uint32_t capacity = fifo::g_fifo.capacity;
  uint64_t grew = 0;
  for (auto _ : state) {
    call_display_list(s.data(), static_cast<uint32_t>(s.size()));
    benchmark::ClobberMemory();
    state.PauseTiming();
    // The capacity was noted after the warm-up append, so this counts the passes that end with a
    // different one. Clearing comes next, untimed, and lets each pass append from an empty buffer.
    grew += fifo::g_fifo.capacity != capacity;
    fifo::clear_buffer();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["reallocations"] = static_cast<double>(grew);
  fifo::shutdown();
}
BENCHMARK(BM_FifoAppend2MB);

// The same 2 MB written command by command through the inline append rule.
void BM_FifoInlineAppend2MB(benchmark::State& state) {
  fresh();
  fifo::init();
  const std::vector<uint8_t> s = make_two_megabytes();
  call_display_list(s.data(), static_cast<uint32_t>(s.size()));
  fifo::clear_buffer();
  const uint32_t capacity = fifo::g_fifo.capacity;
  uint64_t grew = 0;
  for (auto _ : state) {
    // Five bytes are one BP load, and the stream's size is a multiple of five, so the last append
    // ends exactly at its end.
    for (size_t at = 0; at < s.size(); at += 5) fifo::append(s.data() + at, 5);
    benchmark::ClobberMemory();
    state.PauseTiming();
    grew += fifo::g_fifo.capacity != capacity;
    fifo::clear_buffer();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
  state.counters["reallocations"] = static_cast<double>(grew);
  fifo::shutdown();
}
BENCHMARK(BM_FifoInlineAppend2MB);

// From publish on the writer's side to the processor's store of the processed position.
void BM_PublishToProcessedLatency(benchmark::State& state) {
  fresh();
  fifo::init();
  fifo::begin_frame();
  std::vector<uint8_t> cmd;
  StreamWriter w(cmd);
  w.load_bp(0x4F, 1);
  std::vector<double> samples;
  // Room for 65,536 samples, well above the 20,000 iterations, so storing a sample does not
  // reallocate.
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    call_display_list(cmd.data(), static_cast<uint32_t>(cmd.size()));
    // Read after the call, so the wait covers what has been published by then. The loop spins
    // instead of sleeping, which keeps this thread's wake-up time out of the sample. The sample
    // does include writing the command, as t0 is taken before it.
    const uint64_t target = fifo::g_fifo.published.load();
    while (fifo::g_fifo.processed.load(std::memory_order_acquire) < target) {
    }
    const auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.PauseTiming();
    // Keeps the buffer bounded if the iteration count is raised; 20,000 commands of five bytes are
    // only about 100 KB.
    if (fifo::buffer_size() > 1 << 20) fifo::drain();
    state.ResumeTiming();
  }
  fifo::drain();
  fifo::end_frame();
  fifo::shutdown();
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    // For 20,000 samples this is index 19,800. The division rounds down, so the index stays below
    // the size for any non-empty set.
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  }
}
BENCHMARK(BM_PublishToProcessedLatency)->Iterations(20000);

}  // namespace
