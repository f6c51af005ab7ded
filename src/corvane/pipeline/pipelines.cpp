#include "corvane/pipeline/pipelines.h"

#include <xxhash.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/render_pipeline.h"
// Last: its namespace corvane::gfx::gx would hide corvane::gx from the gfx headers.
#include "corvane/pipeline/wgsl.h"

namespace corvane::gx {

namespace {

constexpr LogModule Log{"corvane::gfx"};

struct Entry {
  std::function<WGPURenderPipeline()> build;
  WGPURenderPipeline pipeline = nullptr;
  bool built = false;
};

std::mutex g_mutex;
std::unordered_map<uint64_t, Entry> g_entries;

// What the pass encoder has bound (worker only; reset for every pass replay).
struct ReplayState {
  uint64_t id = 0;
  WGPURenderPipeline pipeline = nullptr;
  bool index_buffer = false;
  uint32_t block_offset = 0xFFFFFFFFu;
  uint64_t texture_group = 0;  // the pass starts with the empty group
};
ReplayState g_replay;

WGPURenderPipeline build(uint64_t id, const PipelineConfig& config,
                         const gfx::RenderTargetLayout& layout) {
  constexpr uint8_t kOutputKind = 0;
  WGPUShaderModule module =
      gfx::gx::create_shader_module(config.shaderConfig, layout, kOutputKind);
  const PipelineVariant variant{kOutputKind, config.colorUpdate, config.alphaUpdate,
                                config.depthUpdate};
  return create_render_pipeline(config, layout, variant, nullptr, 0, module,
                                fmt::format("GX Pipeline {:x} main", id));
}

}  // namespace

uint64_t register_pipeline(uint64_t id, std::function<WGPURenderPipeline()> build) {
  std::lock_guard lock(g_mutex);
  auto [it, inserted] = g_entries.try_emplace(id);
  if (inserted) it->second.build = std::move(build);
  return id;
}

uint64_t pipeline_id(const PipelineConfig& config, const gfx::RenderTargetLayout& layout) {
  const uint64_t id = XXH3_64bits_withSeed(&config, sizeof config, layout.hash);
  return register_pipeline(id, [id, config, layout] { return build(id, config, layout); });
}

void reset_replay_state() { g_replay = ReplayState{}; }

WGPURenderPipeline find_pipeline(uint64_t id) {
  std::function<WGPURenderPipeline()> build;
  {
    std::lock_guard lock(g_mutex);
    const auto it = g_entries.find(id);
    if (it == g_entries.end()) return nullptr;
    if (it->second.built) return it->second.pipeline;
    build = it->second.build;
  }
  WGPURenderPipeline pipeline = build();
  std::lock_guard lock(g_mutex);
  Entry& e = g_entries[id];
  if (e.built) {
    if (pipeline) wgpuRenderPipelineRelease(pipeline);
  } else {
    e.pipeline = pipeline;
    e.built = true;
  }
  return e.pipeline;
}

void release_pipelines() {
  std::lock_guard lock(g_mutex);
  for (auto& [id, e] : g_entries)
    if (e.pipeline) wgpuRenderPipelineRelease(e.pipeline);
  g_entries.clear();
}

size_t pipeline_count() {
  std::lock_guard lock(g_mutex);
  return g_entries.size();
}

// Encodes one GX draw (worker): uniform block and immediate block by dynamic offset, the
// blend constant from the draw's constant alpha, triangles by index or in order, lines and
// points as instanced quads.
void render_draw(const gfx::GxDrawData& data, WGPURenderPassEncoder pass) {
  const DrawPayload& d = data.draw;
  ReplayState& bound = g_replay;
  if (bound.id != d.pipeline || bound.pipeline == nullptr) {
    bound.id = d.pipeline;
    bound.pipeline = find_pipeline(d.pipeline);
    if (bound.pipeline == nullptr) {
      static std::atomic<uint32_t> warned_frame{0xFFFFFFFFu};
      if (warned_frame.exchange(gfx::current_frame()) != gfx::current_frame())
        Log.warn("GX draws skipped: no pipeline for id {:x}", d.pipeline);
      return;
    }
    gfx::apply_pipeline(bound.pipeline, pass);
  }
  const gfx::SharedResources& r = *gfx::shared_resources();
  if (bound.block_offset != d.uniform_offset) {
    bound.block_offset = d.uniform_offset;
    wgpuRenderPassEncoderSetBindGroup(pass, 1, r.uniform_bind_group, 1, &d.uniform_offset);
  }
  wgpuRenderPassEncoderSetBindGroup(pass, 3, r.uniform_bind_group, 1, &data.immediates_offset);
  if (bound.texture_group != d.bind_group) {
    bound.texture_group = d.bind_group;
    WGPUBindGroup group = d.bind_group != 0 ? gfx::find_bind_group(d.bind_group) : nullptr;
    wgpuRenderPassEncoderSetBindGroup(pass, 2, group ? group : empty_texture_bind_group(), 0,
                                      nullptr);
    if (group) wgpuBindGroupRelease(group);
  }
  if (d.dst_alpha >= 0) {
    const WGPUColor constant{0.0, 0.0, 0.0, static_cast<double>(d.dst_alpha) / 255.0};
    wgpuRenderPassEncoderSetBlendConstant(pass, &constant);
  }
  if (d.index_count != 0) {
    if (!bound.index_buffer) {
      bound.index_buffer = true;
      wgpuRenderPassEncoderSetIndexBuffer(pass, r.index_buffer, WGPUIndexFormat_Uint16, 0,
                                          gfx::kIndexRange.size);
    }
    wgpuRenderPassEncoderDrawIndexed(pass, d.index_count, d.instance_count, d.index_offset / 2,
                                     0, 0);
  } else {
    wgpuRenderPassEncoderDraw(pass, d.vertex_count, d.instance_count, 0, 0);
  }
}

}  // namespace corvane::gx

namespace corvane::gfx {

void gx_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass&) {
  ::corvane::gx::render_draw(*static_cast<const GxDrawData*>(data), pass);
}

}  // namespace corvane::gfx
