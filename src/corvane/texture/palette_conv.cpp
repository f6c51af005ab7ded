/*
 * Turns a texture of palette indices into colours on the GPU by drawing one triangle over the
 * target and looking up each pixel's index in a palette texture. Three pipelines differ in how the
 * source stores its index: as an integer, or as a float scaled by 255 or by 15. initialize builds
 * them and the shared sampler on the global device and must run before convert, which only records
 * a render pass into the caller's encoder. shutdown drops the references again.
 */
#include "corvane/texture/palette_conv.h"

#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/records.h"
#include "corvane/texture/texture.h"

namespace corvane::gfx::tex_palette_conv {
namespace {

constexpr corvane::LogModule Log{"corvane::gfx::tex_palette_conv"};

// One oversized triangle covers the whole clip square, with uv running from 0 to 2 so that the
// visible part spans 0 to 1; the corner at (1, -1) gets uv (1, 1). This text is joined on without
// formatting and keeps single braces, whereas kBody goes through fmt::format and must double its
// literal ones.
constexpr const char* kPrefix = R"(struct VertexOutput {
  @builtin(position) pos: vec4f,
  @location(0) uv: vec2f,
};

var<private> positions: array<vec2f, 3> = array<vec2f, 3>(
  vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
var<private> uvs: array<vec2f, 3> = array<vec2f, 3>(
  vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));

@vertex
fn vs_main(@builtin(vertex_index) vi: u32) -> VertexOutput {
  var out: VertexOutput;
  out.pos = vec4f(positions[vi], 0.0, 1.0);
  out.uv = uvs[vi];
  return out;
}
)";

// The index is rounded: an EFB copy stores k / 255 (or k / 15), which a float texture may
// hand back a little under k.
constexpr const char* kBody = R"(
@group(0) @binding(0) var src_samp: sampler;
@group(0) @binding(1) var src: texture_2d<{}>;
@group(0) @binding(2) var tlut: texture_2d<f32>;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {{
  let texSize = vec2f(textureDimensions(src));
  let coord = vec2i(floor(in.uv * texSize));
  let index = {};
  return textureLoad(tlut, vec2i(index, 0), 0);
}}
)";

// texel_type and index are pasted into the shader, and sample_type goes into the bind group
// layout. They must agree, i32 with Sint and f32 with a float type, or WebGPU rejects the
// pipeline.
struct VariantInfo {
  const char* label;
  const char* texel_type;
  const char* index;
  WGPUTextureSampleType sample_type;
};
// Indexed by the variant number, so the order is part of the interface. A stored 0.2 means index 3
// in the last variant (0.2 * 15) and index 51 in the one before it (0.2 * 255).
constexpr VariantInfo kVariants[3] = {
    {"TexPaletteConv Direct", "i32", "textureLoad(src, coord, 0).r", WGPUTextureSampleType_Sint},
    {"TexPaletteConv FromFloat8", "f32", "i32(round(textureLoad(src, coord, 0).r * 255.0))",
     WGPUTextureSampleType_UnfilterableFloat},
    {"TexPaletteConv FromFloat4", "f32", "i32(round(textureLoad(src, coord, 0).r * 15.0))",
     WGPUTextureSampleType_UnfilterableFloat},
};

// The layout is kept beside the pipeline because convert makes a new bind group from it on every
// call.
struct Pipeline {
  RenderPipelineRef pipeline;
  BindGroupLayoutRef layout;
};
Pipeline g_variants[3];
using SamplerRef = Ref<WGPUSampler, wgpuSamplerAddRef, wgpuSamplerRelease>;
SamplerRef g_sampler;

Pipeline build(uint32_t variant) {
  const VariantInfo& v = kVariants[variant];
  // The descriptor only points into this string, so it has to live until the shader module has
  // been created.
  const std::string source = shader_source(variant);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::string_view(source);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = gpu::string_view(v.label);
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(gpu::g_device, &md);

  gpu::LayoutEntry entries[3]{};
  // Binding numbers follow the shader: 0 sampler, 1 index source, 2 palette. convert fills its
  // entries in the same order.
  for (uint32_t i = 0; i < 3; ++i) {
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Fragment;
  }
  entries[0].sampler.type = WGPUSamplerBindingType_NonFiltering;
  entries[1].texture.sampleType = v.sample_type;
  entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[2].texture.sampleType = WGPUTextureSampleType_Float;
  entries[2].texture.viewDimension = WGPUTextureViewDimension_2D;
  const std::string layout_label = fmt::format("{} Bind Group Layout", v.label);
  Pipeline p;
  p.layout = BindGroupLayoutRef::adopt(
      gpu::create_bind_group_layout(gpu::g_device, layout_label.c_str(), entries, 3));
  WGPUBindGroupLayout layouts[1] = {p.layout.get()};
  WGPUPipelineLayoutDescriptor ld{};
  ld.label = gpu::string_view(v.label);
  ld.bindGroupLayoutCount = 1;
  ld.bindGroupLayouts = layouts;
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(gpu::g_device, &ld);

  WGPUColorTargetState target{};
  // Fixes what convert can draw into: its target view has to be RGBA8Unorm with a single sample.
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = gpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor d{};
  d.label = gpu::string_view(v.label);
  d.layout = pipeline_layout;
  d.vertex.module = module;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  p.pipeline = RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(gpu::g_device, &d));
  // The pipeline holds its own references to the layout and module, so the local ones can go as
  // soon as it exists.
  wgpuPipelineLayoutRelease(pipeline_layout);
  wgpuShaderModuleRelease(module);
  return p;
}

}  // namespace

// Expects a variant below 3, as it indexes the table directly.
std::string shader_source(uint32_t variant) {
  const VariantInfo& v = kVariants[variant];
  return std::string(kPrefix) + fmt::format(kBody, v.texel_type, v.index);
}

void initialize() {
  for (uint32_t i = 0; i < 3; ++i) g_variants[i] = build(i);
  WGPUSamplerDescriptor sd{};
  sd.label = gpu::string_view("TexPaletteConv Sampler");
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  // Nearest filtering is required: the layout declares a non-filtering sampler, and a linear one
  // would fail validation when bound.
  sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
  sd.mipmapFilter = WGPUMipmapFilterMode_Undefined;
  sd.lodMinClamp = 0;
  sd.lodMaxClamp = 32;
  sd.compare = WGPUCompareFunction_Undefined;
  sd.maxAnisotropy = 1;
  g_sampler = SamplerRef::adopt(wgpuDeviceCreateSampler(gpu::g_device, &sd));
}

void shutdown() {
  // Assigning an empty Pipeline releases both references; as globals they would otherwise be held
  // until the program exits.
  for (Pipeline& p : g_variants) p = Pipeline{};
  g_sampler.reset();
}

void convert(WGPUCommandEncoder encoder, const PaletteConversion& conversion) {
  // Only the low byte selects the variant; higher bits are ignored, so 0x102 picks variant 2.
  const uint32_t variant = conversion.variant & 0xFF;
  if (variant >= 3) Log.fatal("invalid palette conv variant {}", variant);
  const Pipeline& p = g_variants[variant];
  WGPUBindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].sampler = g_sampler.get();
  e[1].binding = 1;
  e[1].textureView = conversion.source->view.get();
  e[2].binding = 2;
  e[2].textureView = conversion.palette->view.get();
  WGPUBindGroupDescriptor bd{};
  bd.label = gpu::string_view(kVariants[variant].label);
  bd.layout = p.layout.get();
  bd.entryCount = 3;
  bd.entries = e;
  // Released when the function returns, although the pass has not run yet; the encoder keeps the
  // recorded resources alive.
  BindGroupRef group = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &bd));

  WGPURenderPassColorAttachment ca{};
  ca.view = conversion.target->attachment_view.get();
  ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  // The triangle writes every pixel, so the previous contents are not needed and clearing avoids
  // loading them.
  ca.loadOp = WGPULoadOp_Clear;
  ca.storeOp = WGPUStoreOp_Store;
  ca.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor rp{};
  rp.label = gpu::string_view("TexPaletteConv Pass");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, p.pipeline.get());
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group.get(), 0, nullptr);
  // No vertex buffer is bound; the shader takes its corners from the vertex index. Source
  // coordinates come from uv times the source size, so with equal sizes of 64 the pixel at x = 10
  // has u = 10.5 / 64 and reads texel 10.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

}  // namespace corvane::gfx::tex_palette_conv
