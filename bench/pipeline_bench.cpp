// The pipeline side's costs: WGSL generation for 1, 4 and 16 stages (16 with lights and four
// indirect stages), the per-draw key fill plus its XXH3-64, and Dawn's module and pipeline
// creation on lavapipe for the 16-stage key.
#include <benchmark/benchmark.h>

#include <xxhash.h>
#include <xxh_x86dispatch.h>

#include "corvane/gx/state.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/config_hash.h"
#include "corvane/pipeline/config_key.h"
#include "corvane/pipeline/services.h"
#include "corvane/pipeline/wgsl.h"
#include "testing/pipeline_probe/probe.h"

namespace {

using namespace corvane::gx;

probe::Probe make(uint32_t stages, bool heavy) {
  probe::Probe p;
  ShaderConfig& c = p.config.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[10] = {1, 9, 4, 12, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 48, 0, 0, 0, 0};
  c.attrs[13] = {1, 2, 4, 52, 0, 0, 0, 0};
  c.vertexStride = 60;
  c.numTevStages = stages;
  for (uint32_t j = 0; j < 4; ++j) c.texGens[j].src = j == 0 ? 4 : 0;
  for (uint32_t n = 0; n < stages; ++n) {
    TevStage& s = c.tevStages[n];
    s.colorA = 8, s.colorB = 10, s.colorC = 14, s.colorD = n == 0 ? 2 : 0;
    s.alphaA = 4, s.alphaB = 5, s.alphaC = 6, s.alphaD = 0;
    s.kcSel = 12 + n % 4, s.kaSel = 28 + n % 4;
    s.texCoord = n % 4, s.texMap = n % 8, s.channel = 4 + n % 2;
    s.colorOp.op = n % 2, s.alphaOp.op = n % 3 == 2 ? 14 : 0;
    if (heavy) s.indStage = n % 4, s.indMtx = 1 + n % 3, s.indFormat = n % 4;
  }
  if (heavy) {
    c.numIndStages = 4;
    for (uint32_t i = 0; i < 4; ++i) c.indStages[i] = {i, 4 + i, i, 8 - i};
    for (ColorChannelConfig& ch : c.colorChannels) ch = {0, 1, 2, 1, 1, {}};
    c.fogType = 4;
  }
  p.config.colorUpdate = p.config.alphaUpdate = p.config.depthUpdate = 1;
  p.config.dstAlpha = 0xFFFFFFFFu;
  return p;
}

void BM_BuildShaderSource(benchmark::State& state) {
  const uint32_t stages = static_cast<uint32_t>(state.range(0));
  const probe::Probe p = make(stages, stages == 16);
  for (auto _ : state)
    benchmark::DoNotOptimize(corvane::gfx::gx::build_shader_source(p.config.shaderConfig, 0, -1));
}
BENCHMARK(BM_BuildShaderSource)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// A decoded state with eight stages, four texgens and direct/indexed attributes.
void eight_stage_state() {
  reset_decoded_state();
  DecodedState& s = g_decoded;
  s.num_tev_stages = 8;
  s.num_tex_gens = 4;
  s.vtx_desc[9] = 1, s.vtx_desc[10] = 2, s.vtx_desc[11] = 1, s.vtx_desc[13] = 3;
  s.vtx_fmt[0][9] = {1, 4, 0};
  s.vtx_fmt[0][10] = {0, 3, 14};
  s.vtx_fmt[0][11] = {1, 5, 0};
  s.vtx_fmt[0][13] = {1, 2, 8};
}

// A fill of a fresh key and its hash: every part converted and hashed.
void BM_PopulateAndHash(benchmark::State& state) {
  eight_stage_state();
  PipelineConfig config;
  for (auto _ : state) {
    const uint64_t changed = populate_pipeline_config(config, 0x90, 0);
    benchmark::DoNotOptimize(gx_config_hash(config, changed));
  }
}
BENCHMARK(BM_PopulateAndHash)->Unit(benchmark::kNanosecond);

// The draw path's kept key when the state changed between draws: every iteration flips the
// colour op of the first `stages` stages (with `whole`, also a colour input, the alpha op and
// a konst select: a field in every run of the stage) and, when `stages` is not 0, a texgen's
// matrix and the blend mode, and marks the key parts their register loads mark (0: nothing
// changed). With `marked` 0 every part is read again, as after a change no load names.
void key_update(benchmark::State& state, uint32_t stages, bool marked, bool whole) {
  eight_stage_state();
  PipelineKey key;
  update_pipeline_key(key, 0x90, 0);
  DecodedState& s = g_decoded;
  uint64_t parts = stages == 0 ? 0 : ((kKeyStage0 << stages) - 1) | kKeyTexGen0 << 3 | kKeyTail;
  if (!marked) parts = kKeyAll;
  uint32_t flip = 0;
  for (auto _ : state) {
    flip ^= 1;
    for (uint32_t i = 0; i < stages; ++i) {
      TevStageState& t = s.tev_stages[i];
      t.color_op = flip;
      if (whole) t.color_a = 8 + flip, t.alpha_op = flip, t.konst_color_sel = 12 + flip;
    }
    if (stages != 0) {
      s.tex_gens[3].matrix = 30 + 3 * flip;
      s.blend_mode = flip;
    }
    benchmark::DoNotOptimize(update_pipeline_key(key, 0x90, 0, parts));
  }
}

void BM_KeyUpdate(benchmark::State& state) {
  key_update(state, static_cast<uint32_t>(state.range(0)), state.range(1) != 0, false);
}
BENCHMARK(BM_KeyUpdate)
    ->ArgNames({"stages", "marked"})
    ->ArgsProduct({{0, 1, 2, 4, 8}, {1, 0}})
    ->Unit(benchmark::kNanosecond);

void BM_KeyUpdateWholeStages(benchmark::State& state) {
  key_update(state, static_cast<uint32_t>(state.range(0)), true, true);
}
BENCHMARK(BM_KeyUpdateWholeStages)->ArgName("stages")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kNanosecond);

// A switch between a material of eight stages and four texgens and one of two and one.
void BM_KeyUpdateCounts(benchmark::State& state) {
  eight_stage_state();
  PipelineKey key;
  update_pipeline_key(key, 0x90, 0);
  DecodedState& s = g_decoded;
  bool small = false;
  for (auto _ : state) {
    small = !small;
    s.num_tev_stages = small ? 2 : 8;
    s.num_tex_gens = small ? 1 : 4;
    benchmark::DoNotOptimize(update_pipeline_key(key, 0x90, 0, kKeyCounts));
  }
}
BENCHMARK(BM_KeyUpdateCounts)->Unit(benchmark::kNanosecond);

// Its two halves: the fill alone, and the hash of the filled key alone.
void BM_PopulateKey(benchmark::State& state) {
  eight_stage_state();
  PipelineConfig config;
  for (auto _ : state) {
    benchmark::DoNotOptimize(populate_pipeline_config(config, 0x90, 0));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PopulateKey)->Unit(benchmark::kNanosecond);

void BM_HashPopulatedKey(benchmark::State& state) {
  eight_stage_state();
  PipelineConfig config;
  const uint64_t changed = populate_pipeline_config(config, 0x90, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&config);
    benchmark::DoNotOptimize(gx_config_hash(config, changed));
  }
}
BENCHMARK(BM_HashPopulatedKey)->Unit(benchmark::kNanosecond);

// The hash alone.
void BM_HashKey(benchmark::State& state) {
  PipelineConfig config{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(&config);
    benchmark::DoNotOptimize(XXH3_64bits(&config, sizeof config));
  }
}
BENCHMARK(BM_HashKey)->Unit(benchmark::kNanosecond);

// Beside it, the plain copy of the same number of bytes.
void BM_CopyKeyBytes(benchmark::State& state) {
  PipelineConfig a{}, b{};
  for (auto _ : state) {
    std::memcpy(&b, &a, sizeof a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_CopyKeyBytes)->Unit(benchmark::kNanosecond);

// Dawn's module and pipeline for the 16-stage key (a new label every time, so nothing is
// reused), on lavapipe.
void BM_DawnModuleAndPipeline(benchmark::State& state) {
  static probe::Device gpu;
  static const bool ok = gpu.create();
  if (!ok) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  probe::Probe p = make(16, true);
  uint32_t salt = 0;
  for (auto _ : state) {
    p.config.shaderConfig.tevStages[15].kcSel = 12 + (salt++ % 4);
    probe::Compiled c = probe::compile(gpu, p);
    if (c.pipeline) wgpuRenderPipelineRelease(c.pipeline);
    if (!c.ok) state.SkipWithError(c.message.c_str());
  }
}
BENCHMARK(BM_DawnModuleAndPipeline)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
