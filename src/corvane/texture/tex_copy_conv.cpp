/*
 * Builds one render pipeline per GX copy format by joining shared WGSL pieces around a short
 * per-format body, and keeps them in the file-level State. convert() looks the pipeline up,
 * encode_pass() binds the source view and the uniform range, and draw_pass() records a single
 * triangle that covers the target. Colour formats sample the source through a sampler, while depth
 * formats load texels and work on a 24-bit integer. Depth snapshots have their own layouts and
 * pipelines but share draw_pass(). initialize() must run before anything is encoded, and
 * shutdown() drops all references again.
 */
#include "corvane/texture/tex_copy_conv.h"

#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/core/log.h"
#include "corvane/gfx/frame.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/texture.h"

namespace corvane::gfx {

// The vertex shader computes uv * scale + offset, so the visible 0..1 range maps onto the source
// rectangle. With x = 160, width = 320 and target_width = 640, offset is 0.25 and scale 0.5, and u
// runs from 0.25 to 0.75. Both target sizes are divisors and must not be 0.
CopyUniforms copy_uniforms(int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t target_width, uint32_t target_height,
                           uint32_t pixel_format) {
  const float w = static_cast<float>(target_width), h = static_cast<float>(target_height);
  CopyUniforms u{};
  u.offset[0] = static_cast<float>(x) / w;
  u.offset[1] = static_cast<float>(y) / h;
  u.scale[0] = static_cast<float>(width) / w;
  u.scale[1] = static_cast<float>(height) / h;
  u.opaque_alpha = pixel_format != 1 ? 1 : 0;
  return u;
}

}  // namespace corvane::gfx

namespace corvane::gfx::tex_copy_conv {
namespace {

constexpr corvane::LogModule Log{"corvane::gfx::tex_copy_conv"};

// One oversized triangle covers the whole target: its corners reach -3 and 3 in clip space and its
// uvs reach 2, so the visible part spans exactly 0 to 1. This text passes through fmt, hence the
// doubled braces; {0} becomes the name of the uniform variable, "ubuf" for colour and "uv_xf" for
// depth.
constexpr const char* kVertex = R"(
struct VertexOutput {{
  @builtin(position) pos: vec4f,
  @location(0) uv: vec2f,
}};

var<private> positions: array<vec2f, 3> = array<vec2f, 3>(
  vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
var<private> uvs: array<vec2f, 3> = array<vec2f, 3>(
  vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));

@vertex
fn vs_main(@builtin(vertex_index) vi: u32) -> VertexOutput {{
  var out: VertexOutput;
  out.pos = vec4f(positions[vi], 0.0, 1.0);
  out.uv = uvs[vi] * {0}.scale + {0}.offset;
  return out;
}}
)";

// Used without fmt, so braces stay single. The binding numbers must agree with color_layout() and
// encode_pass(), and the member order with CopyUniforms: offset at byte 0, scale at 8, opaqueAlpha
// at 16.
constexpr const char* kColorPrefix = R"(struct Uniforms {
  offset: vec2f,
  scale: vec2f,
  opaqueAlpha: u32,
};

@group(0) @binding(0) var src_samp: sampler;
@group(0) @binding(1) var src: texture_2d<f32>;
@group(0) @binding(2) var<uniform> ubuf: Uniforms;
)";

// intensity() maps black to 16/255 and white to about 0.922, so I4 yields 1/15 for black and 14/15
// for white. quantize4() scales by 16 but divides by 15: 0.5 gives 8/15, and 1.0 gives 16/15,
// which the unorm target clamps to 1.
constexpr const char* kColorHelpers = R"(
fn sample_efb(uv: vec2f) -> vec4f {
  let c = textureSample(src, src_samp, uv);
  return vec4f(c.rgb, select(c.a, 1.0, ubuf.opaqueAlpha != 0u));
}

// ITU-R BT.601 luma coefficients
fn intensity(rgb: vec3f) -> f32 {
  return dot(rgb, vec3f(0.257, 0.504, 0.098)) + 16.0 / 255.0;
}

fn quantize4(v: f32) -> f32 {
  return floor(v * 16.0) / 15.0;
}
)";

// round(), not + 0.5: above 2^23 a 32-bit float rounds x + 0.5 again (depth 0.25 would give
// 12582912, not 12582911).
constexpr std::string_view kZ24Function = R"(fn gx_z24_from_depth(depth: f32) -> u32 {
  return min(u32(round(clamp(1.0 - depth, 0.0, 1.0) * 16777215.0)), 0x00ffffffu);
}
)";

// Depth needs no sampler, so the texture sits at binding 0 and the uniforms at 1, as
// texture_layout() and encode_pass() set them. Only the first 16 bytes of the copy block are read;
// alpha forcing has no meaning here.
constexpr const char* kDepthDeclarations = R"(
struct UVTransform {
  offset: vec2f,
  scale: vec2f,
};

@group(0) @binding(0) var src: texture_depth_2d;
@group(0) @binding(1) var<uniform> uv_xf: UVTransform;
)";

// The clamp keeps the load inside the texture when uv reaches 1: at width 640, uv 1.0 gives column
// 640, which becomes 639. z_byte() divides by 255 so that an 8-bit unorm target stores the byte
// unchanged: 0x123456 with shift 8 gives 0x34, or 52/255, stored as 52.
constexpr const char* kDepthHelpers = R"(
fn gx_z24(uv: vec2f) -> u32 {
  let texSize = vec2i(textureDimensions(src));
  let coord = clamp(vec2i(floor(uv * vec2f(texSize))), vec2i(0), texSize - vec2i(1));
  return gx_z24_from_depth(textureLoad(src, coord, 0));
}

fn z_byte(z24: u32, shift: u32) -> f32 {
  return f32((z24 >> shift) & 0xFFu) / 255.0;
}
)";

// The lone {} receives a row's body, which may use c and must return a vec4f. In c, alpha is
// already forced to 1 where the copy asks for it.
constexpr const char* kColorBody = R"(
@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {{
  let c = sample_efb(in.uv);
  {}
}}
)";

// Bodies of depth rows see z24, the integer depth in 0..0xFFFFFF, in place of a colour.
constexpr const char* kDepthBody = R"(
@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {{
  let z24 = gx_z24(in.uv);
  {}
}}
)";

constexpr const char* kSnapshotSource = R"(
@group(0) @binding(0) var src: {};

var<private> positions: array<vec2f, 3> = array<vec2f, 3>(
  vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));

@vertex
fn vs_main(@builtin(vertex_index) vi: u32) -> @builtin(position) vec4f {{
  return vec4f(positions[vi], 0.0, 1.0);
}}

@fragment
fn fs_main(@builtin(position) pos: vec4f) -> @location(0) vec4f {{
  return vec4f(textureLoad(src, vec2i(pos.xy), 0), 0.0, 0.0, 1.0);
}}
)";

// body is inserted into kColorBody or kDepthBody depending on the table that holds the row. target
// is the attachment format the pipeline is built for, so the texture drawn into must have the same
// one.
struct Row {
  uint32_t format;
  const char* label;
  const char* body;
  WGPUTextureFormat target;
};

// Single-component formats repeat their value in all four channels, and two-component formats put
// the first in rgb and the second in alpha. RGB565 only sets alpha to 1; its colours are not
// reduced to 5 or 6 bits.
constexpr Row kColorRows[] = {
    {GX_TF_I4, "TexCopyConv I4",
     "let i = quantize4(intensity(c.rgb));\n  return vec4f(i, i, i, i);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_I8, "TexCopyConv I8", "let i = intensity(c.rgb);\n  return vec4f(i, i, i, i);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_IA4, "TexCopyConv IA4",
     "let i = quantize4(intensity(c.rgb));\n  return vec4f(i, i, i, quantize4(c.a));",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_IA8, "TexCopyConv IA8", "let i = intensity(c.rgb);\n  return vec4f(i, i, i, c.a);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_RGB565, "TexCopyConv RGB565", "return vec4f(c.r, c.g, c.b, 1.0);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_R4, "TexCopyConv R4", "let r = quantize4(c.r);\n  return vec4f(r, r, r, r);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_RA4, "TexCopyConv RA4",
     "let r = quantize4(c.r);\n  return vec4f(r, r, r, quantize4(c.a));",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_RA8, "TexCopyConv RA8", "return vec4f(c.r, c.r, c.r, c.a);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_A8, "TexCopyConv A8", "return vec4f(c.a, c.a, c.a, c.a);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_R8, "TexCopyConv R8", "return vec4f(c.r, c.r, c.r, c.r);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_G8, "TexCopyConv G8", "return vec4f(c.g, c.g, c.g, c.g);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_B8, "TexCopyConv B8", "return vec4f(c.b, c.b, c.b, c.b);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_RG8, "TexCopyConv RG8", "return vec4f(c.r, c.r, c.r, c.g);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_GB8, "TexCopyConv GB8", "return vec4f(c.g, c.g, c.g, c.b);",
     WGPUTextureFormat_RGBA8Unorm},
};

// For z24 = 0xABCDEF, Z4 gives 0xA/15, Z8 the byte 0xAB, Z8M 0xCD and Z8L 0xEF. Z16 puts 0xAB in
// rgb and 0xCD in alpha, Z16L 0xCD in rgb and 0xEF in alpha, and Z24X8 spreads the three bytes
// over r, g and b. A format added here must also be added to is_depth_format(), which picks the
// shader parts and the bind group.
constexpr Row kDepthRows[] = {
    {GX_CTF_Z4, "TexCopyConv Z4",
     "let z = f32((z24 >> 20u) & 0xFu) / 15.0;\n  return vec4f(z, z, z, z);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_Z8, "TexCopyConv Z8", "let z = z_byte(z24, 16u);\n  return vec4f(z, z, z, z);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_Z8M, "TexCopyConv Z8M", "let z = z_byte(z24, 8u);\n  return vec4f(z, z, z, z);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_Z8L, "TexCopyConv Z8L", "let z = z_byte(z24, 0u);\n  return vec4f(z, z, z, z);",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_Z16, "TexCopyConv Z16",
     "return vec4f(z_byte(z24, 16u), z_byte(z24, 16u), z_byte(z24, 16u), z_byte(z24, 8u));",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_CTF_Z16L, "TexCopyConv Z16L",
     "return vec4f(z_byte(z24, 8u), z_byte(z24, 8u), z_byte(z24, 8u), z_byte(z24, 0u));",
     WGPUTextureFormat_RGBA8Unorm},
    {GX_TF_Z24X8, "TexCopyConv Z24X8",
     "return vec4f(z_byte(z24, 16u), z_byte(z24, 8u), z_byte(z24, 0u), 1.0);",
     WGPUTextureFormat_RGBA8Unorm},
};

using SamplerRef = Ref<WGPUSampler, wgpuSamplerAddRef, wgpuSamplerRelease>;

struct State {
  absl::flat_hash_map<uint32_t, RenderPipelineRef> conversions;
  BindGroupLayoutRef color_layout;
  BindGroupLayoutRef depth_layout;
  RenderPipelineRef blit;
  SamplerRef nearest;
  SamplerRef linear;
  // The snapshot members stay null when the device lacks the core features. There are two layouts
  // because the multisampled flag is part of a bind group layout.
  BindGroupLayoutRef snapshot_layout;
  BindGroupLayoutRef snapshot_ms_layout;
  RenderPipelineRef snapshot;
  RenderPipelineRef snapshot_ms;
};
State g;

std::string color_source(const char* body) {
  // Only kVertex and kColorBody go through fmt; the other parts are joined as raw text.
  return std::string(kColorPrefix) + fmt::format(kVertex, "ubuf") + kColorHelpers +
         fmt::format(kColorBody, body);
}

std::string depth_source(const char* body) {
  return std::string(kZ24Function) + kDepthDeclarations + fmt::format(kVertex, "uv_xf") +
         kDepthHelpers + fmt::format(kDepthBody, body);
}

// The result points into the constant tables, so it stays valid for the program's lifetime; null
// means neither table has the format.
const Row* find_row(uint32_t format) {
  for (const Row& r : kColorRows)
    if (r.format == format) return &r;
  for (const Row& r : kDepthRows)
    if (r.format == format) return &r;
  return nullptr;
}

// The format copy destinations of a GX format are made in.
WGPUTextureFormat destination_format(uint32_t format) {
  return is_index_format(format) ? WGPUTextureFormat_R16Sint : WGPUTextureFormat_RGBA8Unorm;
}

// A shader module and a one-layout render pipeline inside a validation error scope; null
// after an error line when the device refuses either.
RenderPipelineRef build_pipeline(const char* label, const std::string& source,
                                 WGPUBindGroupLayout layout, WGPUTextureFormat format) {
  WGPUDevice device = gpu::g_device;
  // The scope must open before the module is created and be popped after the pipeline, so that an
  // error in the module, the layout or the pipeline is caught by it.
  wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::string_view(source);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = gpu::string_view(label);
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &md);
  WGPUPipelineLayoutDescriptor ld{};
  ld.label = gpu::string_view(label);
  ld.bindGroupLayoutCount = 1;
  ld.bindGroupLayouts = &layout;
  WGPUPipelineLayout pipeline_layout = wgpuDeviceCreatePipelineLayout(device, &ld);

  WGPUColorTargetState target{};
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = gpu::string_view("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor d{};
  d.label = gpu::string_view(label);
  d.layout = pipeline_layout;
  d.vertex.module = module;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  RenderPipelineRef pipeline =
      RenderPipelineRef::adopt(wgpuDeviceCreateRenderPipeline(device, &d));
  // The pipeline keeps what it needs alive, so the local layout and module references can go at
  // once, also when creation failed.
  wgpuPipelineLayoutRelease(pipeline_layout);
  wgpuShaderModuleRelease(module);

  struct Scope {
    WGPUErrorType type = WGPUErrorType_Unknown;
    std::string message;
  } scope;
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                   void* u1, void*) {
    auto* s = static_cast<Scope*>(u1);
    // A pop that itself fails is recorded as Unknown, so only a successful pop that reports
    // NoError lets the pipeline through.
    s->type = status == WGPUPopErrorScopeStatus_Success ? type : WGPUErrorType_Unknown;
    // Copied because the message view is valid only during the callback.
    s->message = std::string(gpu::to_string_view(message));
  };
  cb.userdata1 = &scope;
  // The callback runs inside this wait, which has no time limit, so the local scope is still alive
  // when it is written and is filled in before it is read below.
  WGPUFutureWaitInfo wait{wgpuDevicePopErrorScope(device, cb), 0};
  wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, UINT64_MAX);
  if (scope.type != WGPUErrorType_NoError) {
    Log.error("Failed to create pipeline {}: {}", label, scope.message);
    return nullptr;
  }
  return pipeline;
}

// The second entry is always filled in but passed on only when uniforms is true. The snapshots
// need no copy block, so they pass false and no stages.
BindGroupLayoutRef texture_layout(const char* label, WGPUTextureSampleType sample_type,
                                  bool multisampled, bool uniforms,
                                  WGPUShaderStage uniform_stages) {
  gpu::LayoutEntry e[2]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Fragment;
  e[0].texture.sampleType = sample_type;
  e[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  e[0].texture.multisampled = multisampled;
  e[1].binding = 1;
  e[1].visibility = uniform_stages;
  e[1].buffer.type = WGPUBufferBindingType_Uniform;
  return BindGroupLayoutRef::adopt(
      gpu::create_bind_group_layout(gpu::g_device, label, e, uniforms ? 2 : 1));
}

BindGroupLayoutRef color_layout() {
  gpu::LayoutEntry e[3]{};
  e[0].binding = 0;
  e[0].visibility = WGPUShaderStage_Fragment;
  e[0].sampler.type = WGPUSamplerBindingType_Filtering;
  e[1].binding = 1;
  e[1].visibility = WGPUShaderStage_Fragment;
  e[1].texture.sampleType = WGPUTextureSampleType_Float;
  e[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  e[2].binding = 2;
  // Both stages need the block: the vertex shader reads offset and scale, the fragment shader
  // opaqueAlpha.
  e[2].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  e[2].buffer.type = WGPUBufferBindingType_Uniform;
  return BindGroupLayoutRef::adopt(
      gpu::create_bind_group_layout(gpu::g_device, "TexCopyConv Bind Group Layout", e, 3));
}

SamplerRef make_sampler(const char* label, WGPUFilterMode filter) {
  WGPUSamplerDescriptor sd{};
  sd.label = gpu::string_view(label);
  // Clamping keeps linear filtering at the border from blending in texels of the opposite edge.
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = filter;
  sd.mipmapFilter = WGPUMipmapFilterMode_Undefined;
  sd.lodMinClamp = 0;
  sd.lodMaxClamp = 32;
  sd.compare = WGPUCompareFunction_Undefined;
  sd.maxAnisotropy = 1;
  return SamplerRef::adopt(wgpuDeviceCreateSampler(gpu::g_device, &sd));
}

// Begins "TexCopyConv Pass" or "Depth Snapshot Pass" on `target`, cleared, and draws the
// full-screen triangle with the pipeline and the one bind group.
void draw_pass(WGPUCommandEncoder encoder, const char* label, WGPUTextureView target,
               WGPURenderPipeline pipeline, WGPUBindGroup group) {
  WGPURenderPassColorAttachment ca{};
  ca.view = target;
  // WebGPU requires the undefined value for views that are not 3D.
  ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  ca.loadOp = WGPULoadOp_Clear;
  ca.storeOp = WGPUStoreOp_Store;
  ca.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor rp{};
  rp.label = gpu::string_view(label);
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &ca;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // No vertex buffer is bound; the shader picks the three corners by vertex_index.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

void encode_pass(WGPUCommandEncoder encoder, WGPURenderPipeline pipeline,
                 const CopyConvRequest& r) {
  // A pipeline that failed to build is stored as null, so its copies are skipped here and the
  // target keeps its contents.
  if (pipeline == nullptr || !r.target) return;
  WGPUBindGroupEntry e[3]{};
  WGPUBindGroupDescriptor bd{};
  const WGPUBuffer uniforms = shared_resources()->uniform_buffer;
  if (is_depth_format(r.format)) {
    // Depth pipelines are built only with the core features, so without them there is nothing to
    // bind for.
    if (!gpu::g_has_core_features || !g.depth_layout) return;
    e[0].binding = 0;
    e[0].textureView = r.source;
    e[1].binding = 1;
    e[1].buffer = uniforms;
    e[1].offset = range_offset(r.uniforms);
    e[1].size = range_length(r.uniforms);
    bd.layout = g.depth_layout.get();
    bd.entryCount = 2;
  } else {
    e[0].binding = 0;
    // At equal size nearest sampling takes texels unblended; linear filtering is used only when
    // the copy is resized.
    e[0].sampler = r.scaled ? g.linear.get() : g.nearest.get();
    e[1].binding = 1;
    e[1].textureView = r.source;
    e[2].binding = 2;
    e[2].buffer = uniforms;
    e[2].offset = range_offset(r.uniforms);
    e[2].size = range_length(r.uniforms);
    bd.layout = g.color_layout.get();
    bd.entryCount = 3;
  }
  bd.label = gpu::string_view("TexCopyConv Bind Group");
  bd.entries = e;
  // The local reference may end with this function, because the recorded pass keeps the bind group
  // alive.
  BindGroupRef group = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &bd));
  draw_pass(encoder, "TexCopyConv Pass", r.target->attachment_view.get(), pipeline,
            group.get());
}

}  // namespace

// Must agree with kDepthRows: initialize() builds from the tables, while encode_pass() and
// shader_source() decide by this switch.
bool is_depth_format(uint32_t format) {
  switch (format) {
    case GX_TF_Z8:
    case GX_TF_Z16:
    case GX_TF_Z24X8:
    case GX_CTF_Z4:
    case GX_CTF_Z8M:
    case GX_CTF_Z8L:
    case GX_CTF_Z16L: return true;
    default: return false;
  }
}

// Depth 1 gives 0 and depth 0 gives 0xFFFFFF; 0.25 gives 0.75 * 16777215, which rounds to
// 12582911. Any change here must be made in kZ24Function as well.
uint32_t gx_z24_from_depth(float depth) {
  float v = 1.0f - depth;
  // clamp would let NaN through, and converting NaN to an integer is undefined, so NaN becomes 0
  // first.
  v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  // Ties to even, as WGSL's round.
  return std::min(static_cast<uint32_t>(std::nearbyint(v * 16777215.0f)), 0x00FFFFFFu);
}

std::string_view gx_z24_from_depth_source() { return kZ24Function; }

// Works from the constant tables alone, so it needs neither a device nor initialize().
std::string shader_source(uint32_t format) {
  const Row* row = find_row(format);
  if (row == nullptr) return {};
  return is_depth_format(format) ? depth_source(row->body) : color_source(row->body);
}

std::string blit_source() { return color_source("return c;"); }

// The layouts come first because build_pipeline() takes them as input. A pipeline that fails is
// logged and stored as null, and the rest are still built.
void initialize() {
  g.color_layout = color_layout();
  g.depth_layout = texture_layout("TexCopyConv Depth Bind Group Layout",
                                  WGPUTextureSampleType_Depth, false, true,
                                  WGPUShaderStage_Vertex);
  g.blit = build_pipeline("TexCopyConv Blit", blit_source(), g.color_layout.get(),
                          get_surface_format());
  for (const Row& row : kColorRows) {
    g.conversions[row.format] =
        build_pipeline(row.label, color_source(row.body), g.color_layout.get(), row.target);
    // A render pipeline only works with attachments of its own format, so a row that disagrees
    // with the format its destinations are created in is stopped at startup rather than at the
    // first copy.
    if (row.target != destination_format(row.format))
      Log.fatal("Output format mismatch for {}", tex_fmt_name(row.format));
  }
  // Without the core features no depth row enters the map, so has_conversion() is false for those
  // formats and depth_snapshot_available() stays false.
  if (gpu::g_has_core_features) {
    for (const Row& row : kDepthRows)
      g.conversions[row.format] =
          build_pipeline(row.label, depth_source(row.body), g.depth_layout.get(), row.target);
    g.snapshot_layout = texture_layout("Depth Snapshot Bind Group Layout",
                                       WGPUTextureSampleType_Depth, false, false, 0);
    g.snapshot_ms_layout = texture_layout("Depth Snapshot MS Bind Group Layout",
                                          WGPUTextureSampleType_Depth, true, false, 0);
    g.snapshot = build_pipeline("Depth Snapshot", fmt::format(kSnapshotSource, "texture_depth_2d"),
                                g.snapshot_layout.get(), WGPUTextureFormat_R32Float);
    g.snapshot_ms = build_pipeline(
        "Depth Snapshot MS", fmt::format(kSnapshotSource, "texture_depth_multisampled_2d"),
        g.snapshot_ms_layout.get(), WGPUTextureFormat_R32Float);
  }
  g.nearest = make_sampler("TexCopyConv Nearest Sampler", WGPUFilterMode_Nearest);
  g.linear = make_sampler("TexCopyConv Linear Sampler", WGPUFilterMode_Linear);
}

// Afterwards the lookups answer false again, and initialize() can fill the same State anew.
void shutdown() {
  g.conversions.clear();
  g.blit.reset();
  g.color_layout.reset();
  g.depth_layout.reset();
  g.nearest.reset();
  g.linear.reset();
  g.snapshot_layout.reset();
  g.snapshot_ms_layout.reset();
  g.snapshot.reset();
  g.snapshot_ms.reset();
}

bool has_conversion(uint32_t format) { return g.conversions.contains(format); }

void convert(WGPUCommandEncoder encoder, const CopyConvRequest& request) {
  const auto it = g.conversions.find(request.format);
  if (it == g.conversions.end())
    Log.fatal("No copy conversion pipeline for format {}", request.format);
  encode_pass(encoder, it->second.get(), request);
}

// encode_pass() still chooses the bind group by request.format, so it must be a colour format here
// to fit the blit pipeline's layout.
void blit(WGPUCommandEncoder encoder, const CopyConvRequest& request) {
  encode_pass(encoder, g.blit.get(), request);
}

// Tests the single-sample pipeline only; snapshot_depth() checks for itself the one it is about to
// use.
bool depth_snapshot_available() { return static_cast<bool>(g.snapshot); }

// A sample_count of 1 takes the plain pipeline, 4 the multisampled one. The target view must be
// R32Float, the format both are built for. If the chosen pipeline is null, nothing is recorded.
void snapshot_depth(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sample_count,
                    WGPUTextureView target) {
  const bool ms = sample_count > 1;
  WGPURenderPipeline pipeline = ms ? g.snapshot_ms.get() : g.snapshot.get();
  if (pipeline == nullptr) return;
  WGPUBindGroupEntry e{};
  e.binding = 0;
  e.textureView = depth;
  WGPUBindGroupDescriptor bd{};
  bd.label = gpu::string_view("Depth Snapshot Bind Group");
  // Must follow the same choice as the pipeline, since a bind group made with the other layout
  // would not match it.
  bd.layout = ms ? g.snapshot_ms_layout.get() : g.snapshot_layout.get();
  bd.entryCount = 1;
  bd.entries = &e;
  BindGroupRef group = BindGroupRef::adopt(wgpuDeviceCreateBindGroup(gpu::g_device, &bd));
  draw_pass(encoder, "Depth Snapshot Pass", target, pipeline, group.get());
}

}  // namespace corvane::gfx::tex_copy_conv
