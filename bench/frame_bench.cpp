// The frame renderer's costs: recording a 3000-draw frame on one thread (vertex, index and
// uniform pushes and push_gx_draw), arena appends into staging memory beside memcpy into the
// same memory, and the render worker's CPU time (CLOCK_THREAD_CPUTIME_ID) to encode and
// submit the same frame on lavapipe. The device benchmark needs an X display:
//   testing/run_with_display.sh build/bench/frame_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/pipeline/shader_info.h"
#include "bench_layer.h"

namespace gfx = corvane::gfx;

namespace {

constexpr int kDraws = 3000;

// One quad (big-endian position xyz f32, RGBA8 colour), the key of a one-stage pipeline
// that draws the vertex colour, and its uniform block.
struct Quad {
  uint8_t vertices[4 * 16];
  uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
  corvane::gx::PipelineConfig config;
  std::vector<uint8_t> block;
};

Quad make_quad() {
  Quad q;
  for (int v = 0; v < 4; ++v) {
    const float xyz[3] = {float(v & 1), float(v >> 1), 0.0f};
    for (int c = 0; c < 3; ++c) {
      uint32_t bits;
      std::memcpy(&bits, &xyz[c], 4);
      bits = __builtin_bswap32(bits);
      std::memcpy(&q.vertices[v * 16 + c * 4], &bits, 4);
    }
    const uint8_t rgba[4] = {0xFF, 0x80, 0x40, 0xFF};
    std::memcpy(&q.vertices[v * 16 + 12], rgba, 4);
  }
  corvane::gx::ShaderConfig& c = q.config.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 12, 0, 0, 0, 0};
  c.vertexStride = 16;
  c.numTevStages = 1;
  c.tevStages[0].colorD = 10;
  c.tevStages[0].alphaD = 5;
  c.tevStages[0].channel = 4;
  c.colorChannels[0].matSrc = c.colorChannels[2].matSrc = 1;
  q.config.colorUpdate = q.config.alphaUpdate = 1;
  q.config.dstAlpha = 0xFFFFFFFFu;
  corvane::gx::DecodedState& s = corvane::gx::g_decoded;
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const float ortho[16] = {2.0f / 640, 0, 0, -1, 0, -2.0f / 480, 0, 1, 0, 0, -0.5f, -0.5f, 0, 0, 0, 1};
  std::memcpy(s.projection, ortho, sizeof ortho);
  std::memcpy(s.pos_matrices[0].position, identity, sizeof identity);
  s.channel_controls[0].material_source = s.channel_controls[2].material_source = 1;
  const corvane::gx::ShaderInfo info = corvane::gx::build_shader_info(c);
  q.block.resize(info.uniformSize);
  corvane::gx::fill_uniform(info, q.block.data());
  return q;
}

// The draws of one frame into the open packet.
void record_draws(const Quad& q) {
  const uint64_t pipeline =
      gfx::use_gx_pipeline(q.config, gfx::current_render_target_layout(), true);
  for (int i = 0; i < kDraws; ++i) {
    corvane::gx::DrawPayload d{};
    const gfx::Range v = gfx::push_verts(q.vertices, sizeof q.vertices, 4);
    const gfx::Range x = gfx::push_indices(q.indices, sizeof q.indices, 4);
    const gfx::Range u = gfx::push_uniform(q.block.data(), q.block.size());
    d.pipeline = pipeline;
    d.vertex_offset = gfx::range_offset(v);
    d.vertex_length = gfx::range_length(v);
    d.index_offset = gfx::range_offset(x);
    d.index_length = gfx::range_length(x);
    d.uniform_offset = gfx::range_offset(u);
    d.uniform_length = gfx::range_length(u);
    d.immediates[0] = d.vertex_offset;
    d.vertex_count = 4;
    d.index_count = 6;
    d.instance_count = 1;
    d.dst_alpha = -1;
    gfx::push_gx_draw(d);
    gfx::count_draw_call();
  }
}

// Staging-sized memory, touched once, lent to a packet's arenas as a mapped buffer would be.
struct Staging {
  std::vector<uint8_t> memory = std::vector<uint8_t>(gfx::kStagingBufferSize, 1);
  void lend(gfx::detail::FramePacket& p) {
    p.verts.borrow(memory.data() + gfx::kVertexRange.offset, gfx::kVertexRange.size);
    p.uniforms.borrow(memory.data() + gfx::kUniformRange.offset,
                      gfx::kUniformRange.size - gfx::kUniformWindow);
    p.indices.borrow(memory.data() + gfx::kIndexRange.offset, gfx::kIndexRange.size);
    p.storage.borrow(memory.data() + gfx::kStorageRange.offset, gfx::kStorageRange.size);
    p.upload_bytes.borrow(memory.data() + gfx::kUploadRange.offset, gfx::kUploadRange.size);
  }
};

void BM_Record3000Draws(benchmark::State& state) {
  static Staging staging;
  const Quad q = make_quad();
  gfx::detail::FramePacket packet;
  for (auto _ : state) {
    packet = gfx::detail::FramePacket{};
    staging.lend(packet);
    gfx::begin_recording(&packet, 0);
    record_draws(q);
    gfx::finish();
    gfx::end_recording();
    benchmark::DoNotOptimize(packet.passes.back().commands.data());
  }
  state.counters["draws"] = kDraws;
}
BENCHMARK(BM_Record3000Draws)->Unit(benchmark::kMicrosecond);

// 256-byte appends into borrowed staging memory beside plain memcpy of the same bytes (its
// length read at run time, as an append's is).
void BM_ArenaAppend(benchmark::State& state) {
  static Staging staging;
  uint8_t chunk[256];
  std::memset(chunk, 7, sizeof chunk);
  gfx::ByteBuffer arena;
  for (auto _ : state) {
    arena.borrow(staging.memory.data() + gfx::kUniformRange.offset, gfx::kUniformRange.size);
    for (int i = 0; i < 65536; ++i) arena.append(chunk, sizeof chunk, 256);
    benchmark::DoNotOptimize(arena.data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 256);
}
BENCHMARK(BM_ArenaAppend);

void BM_Memcpy(benchmark::State& state) {
  static Staging staging;
  uint8_t chunk[256];
  std::memset(chunk, 7, sizeof chunk);
  size_t length = sizeof chunk;
  benchmark::DoNotOptimize(length);
  for (auto _ : state) {
    uint8_t* dst = staging.memory.data() + gfx::kUniformRange.offset;
    for (int i = 0; i < 65536; ++i) std::memcpy(dst + size_t(i) * 256, chunk, length);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 256);
}
BENCHMARK(BM_Memcpy);

int64_t worker_cpu_ns() {
  int64_t ns = 0;
  gfx::render_worker::submit_callback([&] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    ns = int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  });
  gfx::sync();
  return ns;
}

bool start_device() { return benchsupport::start_layer("Frame bench"); }

void submit(WGPUCommandEncoder& encoder, std::vector<std::function<void()>> callbacks) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(corvane::gpu::g_queue, 1, &commands);
  wgpuCommandBufferRelease(commands);
  for (auto& c : callbacks) c();
}

// The worker's CPU time per frame of 3000 draws: the staging copies, the pass, every draw's
// encoding, and the submit (the GPU's own work on lavapipe runs on other threads).
void BM_EncodeAndSubmit3000Draws(benchmark::State& state) {
  if (!start_device()) {
    state.SkipWithError("needs an X display");
    return;
  }
  const Quad q = make_quad();
  int64_t worker_ns = 0;
  for (auto _ : state) {
    const int64_t before = worker_cpu_ns();
    if (!gfx::begin_frame()) continue;
    record_draws(q);
    gfx::finish();
    gfx::end_frame(submit);
    worker_ns += worker_cpu_ns() - before;
  }
  state.counters["worker_us_per_draw"] =
      benchmark::Counter(double(worker_ns) / 1000.0 / kDraws / double(state.iterations()));
}
BENCHMARK(BM_EncodeAndSubmit3000Draws)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
