/*
 * Draws GX triangles made of position and colour with a single built-in shader that fetches its
 * vertices from a storage buffer. initialize must run before a pipeline can be found, and it needs
 * the device and the shared bind group layouts. For each recorded draw, gx_draw_callback calls
 * render_draw, which notes the pass, binds the pipeline and the uniform offsets, and draws.
 * Pipelines are cached by target layout across passes, while g_replay remembers bindings within
 * one pass and must be reset once they no longer hold.
 */
#include "corvane/gfx/fixed_pipeline.h"

#include <atomic>
#include <unordered_map>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/encode.h"
#include "corvane/pipeline/bind_layouts.h"

namespace corvane::gfx::fixed {

constexpr LogModule Log{"corvane::gfx"};

namespace {

// A vertex is four 32-bit words: with imm[0].x 64 and vtx 2, base is 64 / 4 + 2 * 4 = 24. Position
// floats are big-endian, so be swaps them: bytes 3F 80 00 00 load as 0x0000803F and become
// 0x3F800000, which is 1.0. The colour word is not swapped, because unpack4x8unorm takes red from
// the lowest byte, the first in memory. The shader does not read viewport, but the member keeps
// pos at byte 96.
constexpr const char* kShader = R"(
struct Block {
  proj: array<vec4f, 4>,
  viewport: array<vec4f, 2>,
  pos: array<vec4f, 3>,
};
@group(0) @binding(0) var<storage, read> verts: array<u32>;
@group(1) @binding(0) var<uniform> block: Block;
@group(3) @binding(0) var<uniform> imm: array<vec4u, 4>;

struct VertexOutput {
  @builtin(position) pos: vec4f,
  @location(0) color: vec4f,
};

fn be(word: u32) -> f32 {
  let v = (word >> 24u) | ((word >> 8u) & 0xFF00u) | ((word << 8u) & 0xFF0000u) | (word << 24u);
  return bitcast<f32>(v);
}

@vertex
fn vs_main(@builtin(vertex_index) vtx: u32) -> VertexOutput {
  let base = imm[0].x / 4u + vtx * 4u;
  let p = vec4f(be(verts[base]), be(verts[base + 1u]), be(verts[base + 2u]), 1.0);
  let v = vec4f(dot(block.pos[0], p), dot(block.pos[1], p), dot(block.pos[2], p), 1.0);
  let clip = vec4f(dot(block.proj[0], v), dot(block.proj[1], v), dot(block.proj[2], v),
                   dot(block.proj[3], v));
  var out: VertexOutput;
  // GX clip depth runs from -w (near) to 0; the depth buffer holds 1 - GX depth.
  out.pos = vec4f(clip.x, clip.y, -clip.z, clip.w);
  out.color = unpack4x8unorm(verts[base + 3u]);
  return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {
  return in.color;
}
)";

WGPUShaderModule g_module = nullptr;
WGPUPipelineLayout g_layout = nullptr;
std::unordered_map<uint64_t, WGPURenderPipeline> g_pipelines;  // by layout hash (worker)
// Layout of g_replay.pass, filled by set_replay_pass and read by find_pipeline when it has to
// build a pipeline.
RenderTargetLayout g_pass_layout{};
// What the pass encoder has bound (worker only; reset for every pass replay).
struct ReplayState {
  const RenderPass* pass = nullptr;
  WGPURenderPipeline pipeline = nullptr;  // the pass layout's
  bool index_buffer = false;
  // Dynamic offsets are aligned, so this value matches none of them and the first draw after a
  // reset binds its block.
  uint32_t block_offset = 0xFFFFFFFFu;
};
ReplayState g_replay;

WGPURenderPipeline create_pipeline(const RenderTargetLayout& layout) {
  WGPUColorTargetState targets[8]{};
  for (uint32_t i = 0; i < layout.color_count; ++i) {
    targets[i].format = static_cast<WGPUTextureFormat>(layout.colors[i].format);
    targets[i].writeMask = i == 0 ? WGPUColorWriteMask_All : WGPUColorWriteMask_None;
  }
  WGPUFragmentState fragment{};
  fragment.module = g_module;
  fragment.entryPoint = gpu::string_view("fs_main");
  fragment.targetCount = layout.color_count;
  fragment.targets = targets;
  WGPUDepthStencilState depth{};
  depth.format = static_cast<WGPUTextureFormat>(layout.depth_format);
  // The draw neither tests nor changes depth, but the state must still name the format of the
  // pass.
  depth.depthWriteEnabled = WGPUOptionalBool_False;
  depth.depthCompare = WGPUCompareFunction_Always;
  depth.stencilFront.compare = WGPUCompareFunction_Always;
  depth.stencilBack.compare = WGPUCompareFunction_Always;
  depth.stencilReadMask = 0xFFFFFFFF;
  depth.stencilWriteMask = 0xFFFFFFFF;
  WGPURenderPipelineDescriptor d{};
  const std::string label = fmt::format("GX Pipeline {:x} built-in", layout.hash);
  d.label = gpu::string_view(label);
  d.layout = g_layout;
  d.vertex.module = g_module;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.depthStencil = layout.depth_format != 0 ? &depth : nullptr;
  d.multisample.count = layout.sample_count == 0 ? 1 : layout.sample_count;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  return wgpuDeviceCreateRenderPipeline(gpu::g_device, &d);
}

}  // namespace

std::string shader_source() { return kShader; }

void initialize() {
  // Lets initialize be called again without leaking the objects of the first call.
  shutdown();
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::string_view(kShader);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = gpu::string_view("GX Shader built-in");
  g_module = wgpuDeviceCreateShaderModule(gpu::g_device, &md);
  const SharedResources& r = *shared_resources();
  // The order follows the shader's @group numbers. Group 2 holds textures the shader does not
  // read, and groups 1 and 3 share a layout because both are windows into the uniform buffer,
  // chosen by a dynamic offset.
  const WGPUBindGroupLayout groups[4] = {r.static_bind_group_layout, r.uniform_bind_group_layout,
                                         gx::texture_bind_group_layout(),
                                         r.uniform_bind_group_layout};
  WGPUPipelineLayoutDescriptor ld{};
  ld.label = gpu::string_view("GX built-in pipeline layout");
  ld.bindGroupLayoutCount = 4;
  ld.bindGroupLayouts = groups;
  g_layout = wgpuDeviceCreatePipelineLayout(gpu::g_device, &ld);
}

void shutdown() {
  for (auto& [hash, pipeline] : g_pipelines) wgpuRenderPipelineRelease(pipeline);
  g_pipelines.clear();
  if (g_layout != nullptr) wgpuPipelineLayoutRelease(g_layout);
  if (g_module != nullptr) wgpuShaderModuleRelease(g_module);
  g_layout = nullptr;
  g_module = nullptr;
}

bool accepts(uint32_t primitive, uint32_t vertex_format) {
  if (vertex_format >= 8 || primitive >= 0xA8) return false;  // lines, line strips, points
  const gx::DecodedState& s = gx::g_decoded;
  // Entries 9 and 11 must be 1 and the rest 0. One more active attribute would widen the vertex
  // past the four words the shader steps by.
  for (uint32_t a = 0; a < 26; ++a) {
    const uint32_t want = a == 9 || a == 11 ? 1 : 0;  // position and colour 0, direct
    if (s.vtx_desc[a] != want) return false;
  }
  const gx::VertexAttrFormat& pos = s.vtx_fmt[vertex_format][9];
  const gx::VertexAttrFormat& color = s.vtx_fmt[vertex_format][11];
  return pos.count == 1 && pos.type == 4 && color.count == 1 && color.type == 5;
}

// Clears the pass pointer as well, so a later pass at the same address is not taken for the old
// one.
void reset_replay_state() { g_replay = ReplayState{}; }

void set_replay_pass(const RenderPass& pass) {
  if (g_replay.pass == &pass) return;
  g_replay.pass = &pass;
  g_replay.pipeline = nullptr;
  RenderTargetLayout& l = g_pass_layout;
  l = RenderTargetLayout{};
  l.color_count = pass.color_count;
  for (uint32_t i = 0; i < pass.color_count && i < 8; ++i)
    l.colors[i] = {pass.colors[i].kind, pass.colors[i].format, pass.colors[i].width,
                   pass.colors[i].height};
  // Tests the view because encode_render_pass attaches depth by the same test, and the pipeline
  // must match the attachments.
  l.depth_format = pass.depth_view ? pass.depth_format : 0;
  l.sample_count = pass.sample_count;
  l.hash = l.compute_hash();
}

// Call set_replay_pass first. The first draw of a pass looks up the layout hash and creates the
// pipeline on a miss; later draws take it from g_replay. Another id, or a missing module, gives
// null.
WGPURenderPipeline find_pipeline(uint64_t id) {
  if (id != kPipelineId || g_module == nullptr) return nullptr;
  if (g_replay.pipeline != nullptr) return g_replay.pipeline;
  auto [it, inserted] = g_pipelines.try_emplace(g_pass_layout.hash, nullptr);
  if (inserted) it->second = create_pipeline(g_pass_layout);
  g_replay.pipeline = it->second;
  return it->second;
}

}  // namespace corvane::gfx::fixed

namespace corvane::gx {

void render_draw(const gfx::GxDrawData& data, WGPURenderPassEncoder pass, gfx::RenderPass& rp) {
  const DrawPayload& d = data.draw;
  gfx::fixed::set_replay_pass(rp);
  if (!gfx::bind_pipeline(d.pipeline, pass)) {
    static std::atomic<uint32_t> warned_frame{0xFFFFFFFFu};
    // exchange returns the frame of the previous warning, so a frame full of skipped draws does
    // not flood the log.
    if (warned_frame.exchange(gfx::current_frame()) != gfx::current_frame())
      gfx::fixed::Log.warn(
          "GX draws skipped: the built-in pipeline draws only position xyz f32 + colour "
          "RGBA8 triangles");
    return;
  }
  // A draw whose data did not fit the frame's arenas is not drawn.
  if (uint64_t{d.vertex_count} * gfx::fixed::kVertexStride > d.vertex_length) return;
  // Indices are 16 bits wide, so 3 of them need 6 bytes. The product is taken in 64 bits so that a
  // large count cannot wrap to a small one and pass.
  if (uint64_t{d.index_count} * 2 > d.index_length) return;
  const gfx::SharedResources& r = *gfx::shared_resources();
  gfx::fixed::ReplayState& bound = gfx::fixed::g_replay;
  // Draws that keep the same uniform block skip the rebind.
  if (bound.block_offset != d.uniform_offset) {
    bound.block_offset = d.uniform_offset;
    wgpuRenderPassEncoderSetBindGroup(pass, 1, r.uniform_bind_group, 1, &d.uniform_offset);
  }
  wgpuRenderPassEncoderSetBindGroup(pass, 3, r.uniform_bind_group, 1, &data.immediates_offset);
  if (d.index_count != 0) {
    // The whole index range is bound once, and each draw picks its part through the first index:
    // index_offset 96 gives 48.
    if (!bound.index_buffer) {
      bound.index_buffer = true;
      wgpuRenderPassEncoderSetIndexBuffer(pass, r.index_buffer, WGPUIndexFormat_Uint16, 0,
                                          gfx::kIndexRange.size);
    }
    wgpuRenderPassEncoderDrawIndexed(pass, d.index_count, 1, d.index_offset / 2, 0, 0);
  } else {
    // The first vertex stays 0, since the shader adds the start of the vertex data from imm[0].x
    // itself.
    wgpuRenderPassEncoderDraw(pass, d.vertex_count, 1, 0, 0);
  }
}

}  // namespace corvane::gx

namespace corvane::gfx {

void gx_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass& rp) {
  gx::render_draw(*static_cast<const GxDrawData*>(data), pass, rp);
}

}  // namespace corvane::gfx
