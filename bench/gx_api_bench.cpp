// The GX API writing a 3000-draw frame into the layer FIFO: about ten setter calls and a
// 64-byte draw block (call_display_list) per draw. Measured writing alone (FIFO processor
// not running) and end to end (publish, drain and decode into a recording frame), with the
// same frame's bytes through call_display_list alone as the baseline.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvane/core/log.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"
#include "tests/support/alloc_counter.h"

using namespace corvane::gx;
namespace rec = corvane::gfx::recording;

namespace {

constexpr int kDraws = 3000;
constexpr int kCallsPerDraw = 11;  // ten setters and the draw block

uint8_t g_init_buffer[0x40000];
uint8_t g_texels[32 * 32 * 2];
TexObj g_tex;
uint8_t g_block[64];

void prepare() {
  init(g_init_buffer, sizeof g_init_buffer);
  GXClearVtxDesc();
  GXSetVtxDesc(GX_VA_POS, 1);
  GXSetVtxAttrFmt(0, GX_VA_POS, 1, 4, 0);
  GXInitTexObj(&g_tex, g_texels, 32, 32, 4, 0, 0, false);
  // A triangle strip of five 12-byte vertices and a no-op: 64 bytes.
  std::vector<uint8_t> block;
  StreamWriter w(block);
  w.draw(GX_TRIANGLESTRIP, 0, 5);
  for (int i = 0; i < 15; ++i) w.f32(static_cast<float>(i));
  w.nop();
  std::memcpy(g_block, block.data(), sizeof g_block);
}

void frame() {
  static const float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -5}};
  for (int d = 0; d < kDraws; ++d) {
    const uint32_t k = static_cast<uint32_t>(d);
    GXLoadPosMtxImm(m, 3 * (k % 10));
    GXSetCurrentMtx(3 * (k % 10));
    GXSetTevOrder(0, 0, 0, 4);
    GXSetTevOp(0, k % 5);
    GXLoadTexObj(&g_tex, 0);
    GXSetBlendMode(k & 1, 4, 5, 0);
    GXSetZMode(true, 3, (k & 2) != 0);
    GXSetScissor(0, 0, 640 - (k & 7), 480);
    GXSetCullMode(k % 3);
    GXSetNumChans(1);
    call_display_list(g_block, sizeof g_block);
  }
}

void report(benchmark::State& state, uint64_t bytes, uint64_t allocations, int calls) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(calls) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

// The frame's stream bytes, as the API writes them.
std::vector<uint8_t> frame_bytes() {
  fifo::init();
  fifo::shutdown();
  prepare();
  flush_dirty_state();
  fifo::clear_buffer();
  frame();
  flush_dirty_state();
  std::vector<uint8_t> out(fifo::buffer_data(), fifo::buffer_data() + fifo::buffer_size());
  fifo::clear_buffer();
  return out;
}

void BM_ApiWriteOnly(benchmark::State& state) {
  fifo::init();
  fifo::shutdown();
  prepare();
  flush_dirty_state();
  fifo::clear_buffer();
  uint64_t bytes = 0;
  frame();  // grows the buffer once
  fifo::clear_buffer();
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) {
    frame();
    bytes = fifo::buffer_size();
    fifo::clear_buffer();
  }
  report(state, bytes, testsupport::allocations.load() - before, kDraws * kCallsPerDraw);
}
BENCHMARK(BM_ApiWriteOnly)->Unit(benchmark::kMicrosecond);

void fresh_decode() {
  corvane::detail::g_log_min_level = static_cast<int32_t>(corvane::LogLevel::Error);
  reset_decoded_state();
  reset_draw_cache();
  clear_texture_bindings();
  reset_texture_caches();
}

// Frames written by `write` while the FIFO processor decodes them into recording frames.
template <typename Write>
void end_to_end(benchmark::State& state, Write write, int calls) {
  fresh_decode();
  fifo::init();
  prepare();
  GXFlush();
  uint64_t bytes = 0;
  auto one = [&] {
    rec::begin_frame(640, 480);
    fifo::begin_frame();
    write();
    bytes = fifo::g_fifo.size.load();
    fifo::drain();
    fifo::end_frame();
    rec::end_frame();
  };
  one();
  const uint64_t before = testsupport::allocations.load();
  for (auto _ : state) one();
  report(state, bytes, testsupport::allocations.load() - before, calls);
  fifo::shutdown();
}

void BM_ApiEndToEnd(benchmark::State& state) { end_to_end(state, frame, kDraws * kCallsPerDraw); }
BENCHMARK(BM_ApiEndToEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same frame's bytes in one call_display_list: writing alone, then end to end.
void BM_DisplayListWriteOnly(benchmark::State& state) {
  const std::vector<uint8_t> bytes = frame_bytes();
  call_display_list(bytes.data(), static_cast<uint32_t>(bytes.size()));
  fifo::clear_buffer();
  for (auto _ : state) {
    call_display_list(bytes.data(), static_cast<uint32_t>(bytes.size()));
    fifo::clear_buffer();
  }
  report(state, bytes.size(), 0, 1);
}
BENCHMARK(BM_DisplayListWriteOnly)->Unit(benchmark::kMicrosecond);

void BM_DisplayListEndToEnd(benchmark::State& state) {
  const std::vector<uint8_t> bytes = frame_bytes();
  end_to_end(
      state, [&] { call_display_list(bytes.data(), static_cast<uint32_t>(bytes.size())); }, 1);
}
BENCHMARK(BM_DisplayListEndToEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
