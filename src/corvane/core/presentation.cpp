/*
 * Owns the GPU objects that carry the EFB picture to the surface and encodes the scaling step. Two
 * create functions build the copy and resample pipelines; both need g_device and the configured
 * surface format. For each present, encode_present_resample draws the EFB into an intermediate
 * texture of the rectangle's size, and create_xfb_copy_bind_group binds that texture for the copy
 * pass encoded in present.cpp. The objects live in globals that are replaced on re-creation and
 * cleared by release_presentation_objects.
 */
#include <cmath>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/frame.h"

namespace corvane::gpu {

WGPUBindGroupLayout g_xfb_copy_layout = nullptr;
WGPURenderPipeline g_xfb_copy_pipeline = nullptr;
WGPURenderPipeline g_xfb_premultiplied_pipeline = nullptr;
WGPUBindGroup g_xfb_copy_bind_group = nullptr;
WGPUBindGroupLayout g_resample_layout = nullptr;
WGPURenderPipeline g_resample_pipeline = nullptr;
WGPUBuffer g_resample_uniforms = nullptr;
// Kept between frames and reallocated only when the size or format no longer fits, so references
// handed out by encode_present_resample see its contents change.
TextureWithSampler g_resample_target;
// Atomic because the setter and the render worker, which loads it while encoding, can be on
// different threads.
std::atomic<uint32_t> g_present_sampler_mode{0};

namespace {

constexpr LogModule Log{"corvane::gpu"};

// One oversized triangle covers the viewport without a vertex buffer or a diagonal seam. Texture
// coordinates run to 2 at the far corners so that the visible part spans exactly 0 to 1: clip
// position (-1, 1) maps to (0, 0) and (1, -1) maps to (1, 1).
constexpr const char* kFullscreenVertex = R"(
struct VertexOutput {
  @builtin(position) position: vec4f,
  @location(0) uv: vec2f,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
  var positions = array<vec2f, 3>(vec2f(-1.0, 1.0), vec2f(-1.0, -3.0), vec2f(3.0, 1.0));
  var uvs = array<vec2f, 3>(vec2f(0.0, 0.0), vec2f(0.0, 2.0), vec2f(2.0, 0.0));
  var out: VertexOutput;
  out.position = vec4f(positions[index], 0.0, 1.0);
  out.uv = uvs[index];
  return out;
}
)";

// Two entry points share the same bindings. fs_opaque forces alpha to 1, while
// fs_premultiplied_alpha passes the sampled alpha on and relies on the blend state of its
// pipeline.
constexpr const char* kXfbCopy = R"(
@group(0) @binding(0) var efb_sampler: sampler;
@group(0) @binding(1) var efb_texture: texture_2d<f32>;

@fragment
fn fs_opaque(in: VertexOutput) -> @location(0) vec4f {
  let color = textureSample(efb_texture, efb_sampler, in.uv);
  return vec4f(color.rgb, 1.0);
}

@fragment
fn fs_premultiplied_alpha(in: VertexOutput) -> @location(0) vec4f {
  return textureSample(efb_texture, efb_sampler, in.uv);
}
)";

// Mode 1 averages the source texels under each target pixel, weighted by overlap; other modes take
// one filtered sample. For a source 1920 wide and a target 640 wide, the first pixel has p.x =
// 0.5, so lo is 0 and hi is 1 / 640 * 1920 = 3, and three texels count equally. The loops visit at
// most 16 texels per axis, and the sum is divided by the weight actually gathered. textureSample
// stays outside the branch because WGSL requires it in uniform control flow.
constexpr const char* kResample = R"(
struct Uniforms {
  sampler_mode: u32,
  frame_width: f32,
  frame_height: f32,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var t: texture_2d<f32>;

fn sample_by_pixel(p: vec2i) -> vec4f {
  let size = vec2i(textureDimensions(t));
  return textureLoad(t, clamp(p, vec2i(0, 0), size - vec2i(1, 1)), 0);
}

fn sample_area(p: vec2f) -> vec4f {
  let size = vec2f(textureDimensions(t));
  let target_size = max(vec2f(uniforms.frame_width, uniforms.frame_height), vec2f(1.0, 1.0));
  let lo = clamp((p - 0.5) / target_size, vec2f(0.0), vec2f(1.0)) * size;
  let hi = clamp((p + 0.5) / target_size, vec2f(0.0), vec2f(1.0)) * size;
  let first = vec2i(floor(lo));
  let last = vec2i(ceil(hi));
  var sum = vec4f(0.0);
  var weight = 0.0;
  for (var iy = 0; iy < 16; iy++) {
    let y = first.y + iy;
    if (y >= last.y) {
      break;
    }
    let wy = max(min(hi.y, f32(y + 1)) - max(lo.y, f32(y)), 0.0);
    for (var ix = 0; ix < 16; ix++) {
      let x = first.x + ix;
      if (x >= last.x) {
        break;
      }
      let wx = max(min(hi.x, f32(x + 1)) - max(lo.x, f32(x)), 0.0);
      sum += sample_by_pixel(vec2i(x, y)) * (wx * wy);
      weight += wx * wy;
    }
  }
  return sum / max(weight, 0.000001);
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {
  var color = textureSample(t, s, in.uv);
  if (uniforms.sampler_mode == 1u) {
    color = sample_area(in.position.xy);
  }
  return vec4f(color.rgb, 1.0);
}
)";

WGPUShaderModule create_module(const char* label, const char* fragment) {
  // The vertex stage is prepended to each fragment source, so the fragment code can use
  // VertexOutput without declaring it. The string must outlive the create call, since the
  // descriptor only points into it.
  std::string code = std::string(kFullscreenVertex) + fragment;
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = string_view(code);
  WGPUShaderModuleDescriptor d{};
  d.nextInChain = &wgsl.chain;
  d.label = string_view(label);
  return wgpuDeviceCreateShaderModule(g_device, &d);
}

WGPUPipelineLayout create_layout(WGPUBindGroupLayout group, const char* label) {
  WGPUPipelineLayoutDescriptor d{};
  if (label != nullptr) d.label = string_view(label);
  d.bindGroupLayoutCount = 1;
  d.bindGroupLayouts = &group;
  return wgpuDeviceCreatePipelineLayout(g_device, &d);
}

// The new value is an argument and therefore already created when the old object is released. T is
// deduced from both slot and value, so callers that clear a slot must cast nullptr to the handle
// type.
template <typename T>
void replace(T& slot, T value, void (*release)(T)) {
  if (slot != nullptr) release(slot);
  slot = value;
}

}  // namespace

// Pipelines made here draw only into single-sampled attachments of the configured surface format,
// so a change of that format calls for rebuilding them. A null blend means the output overwrites
// the target.
WGPURenderPipeline create_fullscreen_pipeline(WGPUShaderModule module, WGPUPipelineLayout layout,
                                              const char* label, const char* fragment_entry,
                                              const WGPUBlendState* blend) {
  WGPUColorTargetState target{};
  target.format = g_graphics_config.surface.format;
  target.blend = blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = string_view(fragment_entry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor d{};
  d.label = string_view(label);
  d.layout = layout;
  d.vertex.module = module;
  d.vertex.entryPoint = string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
  d.primitive.frontFace = WGPUFrontFace_CCW;
  d.primitive.cullMode = WGPUCullMode_None;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFFu;
  d.multisample.alphaToCoverageEnabled = 0;
  d.fragment = &fragment;
  return wgpuDeviceCreateRenderPipeline(g_device, &d);
}

void create_xfb_copy_pipelines() {
  WGPUShaderModule module = create_module("XFB Copy Module", kXfbCopy);
  // Binding 0 is the sampler and binding 1 the texture; the WGSL declarations and
  // create_xfb_copy_bind_group must keep the same numbers.
  LayoutEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].sampler.type = WGPUSamplerBindingType_Filtering;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].texture.sampleType = WGPUTextureSampleType_Float;
  entries[1].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[1].texture.multisampled = 0;
  replace(g_xfb_copy_layout, create_bind_group_layout(g_device, nullptr, entries, 2),
          wgpuBindGroupLayoutRelease);
  WGPUPipelineLayout layout = create_layout(g_xfb_copy_layout, nullptr);
  replace(g_xfb_copy_pipeline,
          create_fullscreen_pipeline(module, layout, "XFB Copy Pipeline", "fs_opaque", nullptr),
          wgpuRenderPipelineRelease);
  WGPUBlendState blend{};
  // Result = source + target * (1 - source alpha), with the source colour already multiplied by
  // its alpha. A source of 0.25 with alpha 0.5 over 0.8 gives 0.25 + 0.4 = 0.65.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = blend.color;
  replace(g_xfb_premultiplied_pipeline,
          create_fullscreen_pipeline(module, layout, "XFB Premultiplied Alpha Copy Pipeline",
                                     "fs_premultiplied_alpha", &blend),
          wgpuRenderPipelineRelease);
  // The pipelines hold their own references to the layout and module, so the local ones are
  // dropped here.
  wgpuPipelineLayoutRelease(layout);
  wgpuShaderModuleRelease(module);
}

// Needs g_xfb_copy_layout to exist. The caller owns the returned group and must release it.
WGPUBindGroup create_xfb_copy_bind_group(const TextureWithSampler& target) {
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].sampler = target.sampler;
  entries[1].binding = 1;
  entries[1].textureView = target.view;
  WGPUBindGroupDescriptor d{};
  d.layout = g_xfb_copy_layout;
  d.entryCount = 2;
  d.entries = entries;
  return wgpuDeviceCreateBindGroup(g_device, &d);
}

void create_present_resample_pipeline() {
  WGPUShaderModule module = create_module("Present Resample Module", kResample);
  LayoutEntry entries[3]{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].buffer.type = WGPUBufferBindingType_Uniform;
  entries[0].buffer.hasDynamicOffset = 0;
  entries[0].buffer.minBindingSize = 0;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  entries[2].binding = 2;
  entries[2].visibility = WGPUShaderStage_Fragment;
  entries[2].texture.sampleType = WGPUTextureSampleType_Float;
  entries[2].texture.viewDimension = WGPUTextureViewDimension_2D;
  replace(g_resample_layout,
          create_bind_group_layout(g_device, "Present Resample Bind Group Layout", entries, 3),
          wgpuBindGroupLayoutRelease);
  WGPUPipelineLayout layout = create_layout(g_resample_layout, "Present Resample Pipeline Layout");
  replace(g_resample_pipeline,
          create_fullscreen_pipeline(module, layout, "Present Resample Pipeline", "fs_main",
                                     nullptr),
          wgpuRenderPipelineRelease);
  WGPUBufferDescriptor bd{};
  bd.label = string_view("Present Resample Uniform Buffer");
  // The shader's three 4-byte fields take 12 bytes; the buffer is rounded up to 16, and the bind
  // group binds all 16.
  bd.size = 16;
  // CopyDst is required for the queue write that refreshes the values for each present.
  bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  bd.mappedAtCreation = 0;
  replace(g_resample_uniforms, wgpuDeviceCreateBuffer(g_device, &bd), wgpuBufferRelease);
  wgpuPipelineLayoutRelease(layout);
  wgpuShaderModuleRelease(module);
}

// Keeps texture sizes at 1 or more, since a zero-sized texture is invalid. NaN and 0.3 both give
// 1, and 719.5 rounds away from zero to 720.
uint32_t resample_extent(float size) {
  const float v = size < 1.0f || std::isnan(size) ? 1.0f : size;
  const long r = std::lroundf(v);
  return r <= 0 ? 1u : static_cast<uint32_t>(r);
}

// The returned reference is to the shared target, whose contents become valid once the encoder is
// submitted. The target has the rounded size of the rectangle, so the later copy pass draws it at
// about one texel per pixel.
TextureWithSampler& encode_present_resample(WGPUCommandEncoder encoder, const Viewport& viewport) {
  const TextureWithSampler& source = efb_color_target();
  const uint32_t w = resample_extent(viewport.width);
  const uint32_t h = resample_extent(viewport.height);
  if (g_resample_target.view == nullptr || g_resample_target.size.width != w ||
      g_resample_target.size.height != h || g_resample_target.format != source.format)
    g_resample_target = create_render_texture(w, h, false);

  // Field order and sizes must match the WGSL Uniforms struct, with offsets 0, 4 and 8; the
  // assertion guards against padding.
  struct {
    uint32_t sampler_mode;
    float frame_width;
    float frame_height;
  } uniforms{g_present_sampler_mode.load() == 1 ? 1u : 0u, static_cast<float>(w),
             static_cast<float>(h)};
  static_assert(sizeof(uniforms) == 12);
  if (!gfx::render_worker::is_worker_thread())
    Log.fatal("Present resample queue write must run on the render worker");
  // Queue writes take effect before command buffers submitted later, so the pass recorded below
  // reads these values. The worker check above keeps the write in order with the submits made
  // there.
  wgpuQueueWriteBuffer(g_queue, g_resample_uniforms, 0, &uniforms, sizeof(uniforms));

  WGPUBindGroupEntry entries[3]{};
  entries[0].binding = 0;
  entries[0].buffer = g_resample_uniforms;
  entries[0].offset = 0;
  entries[0].size = 16;
  entries[1].binding = 1;
  entries[1].sampler = source.sampler;
  entries[2].binding = 2;
  entries[2].textureView = source.view;
  WGPUBindGroupDescriptor bd{};
  bd.layout = g_resample_layout;
  bd.entryCount = 3;
  bd.entries = entries;
  // Built anew for each present because the group holds the current EFB view and sampler.
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(g_device, &bd);

  WGPURenderPassColorAttachment color{};
  color.view = g_resample_target.view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.resolveTarget = nullptr;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = {0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor rp{};
  rp.label = string_view("Present resample render pass");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &color;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, g_resample_pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // The viewport spans the whole target; the letterbox offset is applied only in the copy pass.
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(w),
                                   static_cast<float>(h), 0.0f, 1.0f);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  wgpuBindGroupRelease(group);
  return g_resample_target;
}

// Unknown modes fall back to 0, so a request for 2 stores and returns 0. The change shows from the
// next resample that is encoded.
uint32_t set_present_sampler_mode(uint32_t mode) {
  const uint32_t stored = mode <= 1 ? mode : 0;
  g_present_sampler_mode.store(stored);
  return stored;
}

uint32_t get_present_sampler_mode() { return g_present_sampler_mode.load(); }

// Must run when no present can still be encoding with these objects. Each handle is set to null as
// it is released, so a repeated call doesn't release it twice.
void release_presentation_objects() {
  replace(g_xfb_copy_layout, static_cast<WGPUBindGroupLayout>(nullptr), wgpuBindGroupLayoutRelease);
  replace(g_xfb_copy_pipeline, static_cast<WGPURenderPipeline>(nullptr), wgpuRenderPipelineRelease);
  replace(g_xfb_premultiplied_pipeline, static_cast<WGPURenderPipeline>(nullptr),
          wgpuRenderPipelineRelease);
  replace(g_xfb_copy_bind_group, static_cast<WGPUBindGroup>(nullptr), wgpuBindGroupRelease);
  replace(g_resample_layout, static_cast<WGPUBindGroupLayout>(nullptr), wgpuBindGroupLayoutRelease);
  replace(g_resample_pipeline, static_cast<WGPURenderPipeline>(nullptr), wgpuRenderPipelineRelease);
  replace(g_resample_uniforms, static_cast<WGPUBuffer>(nullptr), wgpuBufferRelease);
  g_resample_target.reset();
}

}  // namespace corvane::gpu
