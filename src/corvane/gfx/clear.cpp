/*
 * Clears chosen channels, depth and a rectangle of the current pass's targets by drawing one
 * triangle. A caller gets a pipeline id from clear_pipeline_for_current_pass, stores it in a
 * Payload with the clear values, and hands that to push_clear. When the pass is replayed,
 * clear_draw_callback reads the same bytes back and draw sets the state from them. The pipeline
 * fixes only what may be written; colour, depth and rectangle come from the payload, so clears
 * with different values can share one pipeline.
 */
#include "corvane/gfx/clear.h"

#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/pipelines.h"

namespace corvane::gfx {

namespace clear {

namespace {

// The edge from (-1, -3) to (3, 1) runs through (1, -1), so this one triangle covers the whole
// clip square and needs no vertex buffer.
constexpr std::string_view kVertexStage = R"(struct VertexOutput {
    @builtin(position) pos: vec4<f32>,
};

var<private> pos: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(-1.0, 1.0),
    vec2<f32>(-1.0, -3.0),
    vec2<f32>(3.0, 1.0),
);

@vertex
fn vs_main(@builtin(vertex_index) vtxIdx: u32) -> VertexOutput {
    var out: VertexOutput;
    out.pos = vec4<f32>(pos[vtxIdx], 0.0, 1.0);
    return out;
}
)";

}  // namespace

// The fragment outputs have to fit the write masks set in create_pipeline, because WebGPU refuses
// a target with a non-zero mask and no output. When no target is written there are no members, and
// since WGSL has no empty structs, fs_main then returns nothing.
std::string build_shader(const PipelineConfig& config, const RenderTargetLayout& layout) {
  std::string members, body;
  if (config.color || config.alpha) {
    members += fmt::format("    @location({}) color: vec4f,\n", 0);
    body += "    out.color = vec4f(1.0);\n";
  }
  if (config.depth) {
    for (uint32_t i = 0; i < layout.color_count && i < 8; ++i) {
      if (layout.colors[i].kind != kAttachmentTexture) continue;
      members += fmt::format("    @location({0}) normal{0}: vec4f,\n", i);
      body += fmt::format("    out.normal{} = vec4f(0.0);\n", i);
    }
  }
  std::string text(kVertexStage);
  if (!members.empty()) {
    fmt::format_to(std::back_inserter(text),
                   "\nstruct FragmentOutput {{\n{0}}};\n@fragment\nfn fs_main() -> "
                   "FragmentOutput {{\n    var out: FragmentOutput;\n{1}    return out;\n}}\n",
                   members, body);
  } else {
    text += "\n@fragment\nfn fs_main() {\n}\n";
  }
  return text;
}

// Neither flag gives None, which leaves target 0 untouched while a depth clear runs.
WGPUColorWriteMask color_write_mask(bool color, bool alpha) {
  if (color && alpha) return WGPUColorWriteMask_All;
  if (alpha) return WGPUColorWriteMask_Alpha;
  if (color) return WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue;
  return WGPUColorWriteMask_None;
}

WGPURenderPipeline create_pipeline(const PipelineConfig& config, const RenderTargetLayout& layout) {
  const WGPUDevice device = gpu::g_device;
  const std::string source = build_shader(config, layout);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::string_view(source);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = gpu::string_view("EFB Clear Module");
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &md);

  WGPUPipelineLayoutDescriptor ld{};
  ld.label = gpu::string_view("EFB Clear Pipeline Layout");
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device, &ld);

  // The blend result is source * constant + destination * 0. The shader puts out 1.0, so the
  // target receives the blend constant that draw sets.
  const WGPUBlendComponent constant{WGPUBlendOperation_Add, WGPUBlendFactor_Constant,
                                    WGPUBlendFactor_Zero};
  const WGPUBlendState blend{constant, constant};
  WGPUColorTargetState targets[8]{};
  const uint32_t count = std::min<uint32_t>(layout.color_count, 8);
  for (uint32_t i = 0; i < count; ++i) {
    targets[i].format = static_cast<WGPUTextureFormat>(layout.colors[i].format);
    targets[i].writeMask = config.depth && layout.colors[i].kind == kAttachmentTexture
                               ? WGPUColorWriteMask_All
                               : WGPUColorWriteMask_None;
  }
  // Target 0 follows the colour and alpha flags, replacing the mask from the loop; the other
  // targets keep theirs.
  if (count > 0) {
    targets[0].writeMask = color_write_mask(config.color, config.alpha);
    targets[0].blend = &blend;
  }

  WGPUDepthStencilState depth{};
  // A pipeline must declare the depth format of the pass it is used in, so the state is present
  // even when config.depth is false, with writing switched off.
  const bool has_depth = layout.depth_format != 0;
  if (has_depth) {
    depth.format = static_cast<WGPUTextureFormat>(layout.depth_format);
    depth.depthWriteEnabled = config.depth ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare = WGPUCompareFunction_Always;
    depth.stencilReadMask = depth.stencilWriteMask = 0xFFFFFFFFu;
  }

  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = gpu::string_view("fs_main");
  fragment.targetCount = count;
  fragment.targets = targets;
  const std::string label =
      fmt::format("EFB Clear Pipeline (color {}, alpha {}, depth {})", config.color,
                  config.alpha, config.depth);
  WGPURenderPipelineDescriptor d{};
  d.label = gpu::string_view(label);
  d.layout = pipeline_layout;
  d.vertex.module = module;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.depthStencil = has_depth ? &depth : nullptr;
  d.multisample.count = layout.sample_count == 0 ? 1 : layout.sample_count;
  d.multisample.mask = 0xFFFFFFFFu;
  d.fragment = &fragment;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &d);
  wgpuPipelineLayoutRelease(pipeline_layout);
  wgpuShaderModuleRelease(module);
  return pipeline;
}

void draw(const Payload& payload, WGPURenderPassEncoder& pass, Extent size) {
  if (!bind_pipeline(payload.pipeline, pass)) return;
  wgpuRenderPassEncoderSetBlendConstant(pass, &payload.color);
  // Equal minimum and maximum depth map the triangle's z of 0 to the clear depth, and compare
  // Always lets it pass whatever is stored.
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(size.width),
                                   static_cast<float>(size.height), payload.depth,
                                   payload.depth);
  wgpuRenderPassEncoderSetScissorRect(pass, payload.x, payload.y, payload.width, payload.height);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

}  // namespace clear

// The size is that of colour target 0, so the viewport spans it and the scissor alone cuts out the
// rectangle.
void clear_draw_callback(const void* data, WGPURenderPassEncoder pass, RenderPass& rp) {
  clear::draw(*static_cast<const clear::Payload*>(data), pass,
              {rp.colors[0].width, rp.colors[0].height});
}

uint64_t clear_pipeline_for_current_pass(const clear::PipelineConfig& config) {
  return use_clear_pipeline(config, current_render_target_layout(),
                            gx::g_decoded.draw_priority != 0);
}

void push_clear(const clear::Payload& payload) {
  DrawCommandPayload p{};
  p.callback = clear_draw_callback;
  // The bytes are copied raw, so Payload has to stay trivially copyable and fit in p.data.
  std::memcpy(p.data, &payload, sizeof payload);
  push_draw(p);
}

}  // namespace corvane::gfx
