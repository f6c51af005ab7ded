/*
 * Puts known colour and depth values into render targets and reads texels back for comparison.
 * make_contents uploads the values into two source textures, and a Loader built for the target's
 * colour format and sample count copies them over with one triangle. draw records into a pass the
 * caller has opened, while fill opens, ends and submits its own. The code works on the shared
 * gpu::g_device and gpu::g_queue, which must exist before the first call and outlast the objects
 * made here.
 */
#pragma once
// Chosen contents for colour and depth targets on the layer's device, for the EFB copy tests:
// a full-screen draw that writes RGBA8 texels of one texture as colour and R32Float values of
// another as depth, either inside a pass of the test's own or as a custom draw inside a frame's
// EFB pass; textures made, written and read back.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"

namespace testsupport::efbload {

namespace gpu = corvane::gpu;

// Owns one reference to a texture and one to its view. Copying is deleted because two owners would
// release the same handles twice.
struct Texture {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  uint32_t width = 0, height = 0;

  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  // The source's handles become null, so its destructor releases nothing.
  Texture(Texture&& o) noexcept
      : texture(std::exchange(o.texture, nullptr)), view(std::exchange(o.view, nullptr)),
        width(o.width), height(o.height) {}
  // Swapping hands the old handles to o, whose destructor releases them later. The sizes go one
  // way only, so o's width and height no longer describe what it holds.
  Texture& operator=(Texture&& o) noexcept {
    std::swap(texture, o.texture);
    std::swap(view, o.view);
    width = o.width;
    height = o.height;
    return *this;
  }
  ~Texture() {
    if (view) wgpuTextureViewRelease(view);
    if (texture) wgpuTextureRelease(texture);
  }
};

// Makes a 2D texture with a single mip level and a default view of the whole of it. With samples
// above 1, WebGPU requires RenderAttachment in the usage.
inline Texture make_texture(uint32_t width, uint32_t height, WGPUTextureFormat format,
                            WGPUTextureUsage usage, uint32_t samples = 1,
                            const char* label = "Copy test texture") {
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view(label);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {width, height, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = samples;
  Texture t;
  t.texture = wgpuDeviceCreateTexture(gpu::g_device, &d);
  t.view = wgpuTextureCreateView(t.texture, nullptr);
  t.width = width;
  t.height = height;
  return t;
}

// Tightly packed texels of `texel_bytes` each into mip 0.
inline void write(const Texture& t, const void* data, uint32_t texel_bytes) {
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = t.texture;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Queue writes do not need the 256-byte row alignment of buffer copies, so rows follow one
  // another without padding: 3 RGBA8 texels give 12 bytes per row.
  layout.bytesPerRow = t.width * texel_bytes;
  layout.rowsPerImage = t.height;
  const WGPUExtent3D extent{t.width, t.height, 1};
  wgpuQueueWriteTexture(gpu::g_queue, &dst, data, size_t{t.width} * t.height * texel_bytes,
                        &layout, &extent);
}

// A copy or conversion destination that can also be read back.
inline std::shared_ptr<corvane::gfx::TextureRef> make_copy_target(uint32_t width, uint32_t height,
                                                                  WGPUTextureFormat format) {
  namespace gfx = corvane::gfx;
  // RenderAttachment lets a pass draw into the target, and CopySrc is what a read-back needs.
  Texture t = make_texture(width, height, format,
                           WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                               WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst,
                           1, "Copy test target");
  auto ref = std::make_shared<gfx::TextureRef>();
  // The reference moves from t to the handle. Without the exchange, t's destructor would release
  // it a second time.
  ref->texture = gfx::TextureHandle::adopt(std::exchange(t.texture, nullptr));
  ref->view = gfx::TextureViewRef::adopt(std::exchange(t.view, nullptr));
  // This second holder of the same view takes a reference of its own, so each of the two can
  // release one.
  ref->attachment_view = gfx::TextureViewRef::retain(ref->view.get());
  ref->size = {width, height, 1};
  ref->format = format;
  return ref;
}

// Source textures of the loader: RGBA8 texels and f32 depths, `width` x `height`.
struct Contents {
  Texture color;
  Texture depth;
};
// rgba must hold width * height * 4 bytes and depths width * height values, because write takes
// that amount whatever the vectors' sizes. For 2 x 2 texels that is 16 bytes and 4 floats.
inline Contents make_contents(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba,
                              const std::vector<float>& depths) {
  Contents c;
  c.color = make_texture(width, height, WGPUTextureFormat_RGBA8Unorm,
                         WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
  c.depth = make_texture(width, height, WGPUTextureFormat_R32Float,
                         WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst);
  write(c.color, rgba.data(), 4);
  write(c.depth, depths.data(), 4);
  return c;
}

// Vertices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence clip positions (-1,-1), (3,-1) and
// (-1,3): one triangle that covers the viewport without a vertex buffer. A fragment's position is
// its pixel centre, so (5.5, 2.5) truncates to texel (5, 2) and contents land unscaled.
// textureLoad needs no sampler, which suits R32Float, a format not filterable by default.
constexpr const char* kLoaderShader = R"(
@group(0) @binding(0) var color_src: texture_2d<f32>;
@group(0) @binding(1) var depth_src: texture_2d<f32>;

@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}

struct Out {
  @location(0) color: vec4f,
  @builtin(frag_depth) depth: f32,
};

@fragment fn fs_main(@builtin(position) pos: vec4f) -> Out {
  var out: Out;
  out.color = textureLoad(color_src, vec2i(pos.xy), 0);
  out.depth = textureLoad(depth_src, vec2i(pos.xy), 0).r;
  return out;
}
)";

// Draws Contents into targets of one colour format, the layer's depth format and a sample
// count.
class Loader {
 public:
  // The pipeline is tied to color_format, samples and the configured depth format, and WebGPU
  // rejects a draw in a pass whose attachments differ. The graphics configuration must therefore
  // be filled in first.
  Loader(WGPUTextureFormat color_format, uint32_t samples) {
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = gpu::string_view(kLoaderShader);
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    md.label = gpu::string_view("EFB load test shader");
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(gpu::g_device, &md);
    WGPUColorTargetState target{};
    target.format = color_format;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = gpu::string_view("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPUDepthStencilState depth{};
    depth.format = gpu::g_graphics_config.depth_format;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    // Always lets the new depth replace whatever the target holds, nearer or farther.
    depth.depthCompare = WGPUCompareFunction_Always;
    depth.stencilFront.compare = depth.stencilBack.compare = WGPUCompareFunction_Always;
    WGPURenderPipelineDescriptor d{};
    d.label = gpu::string_view("EFB load test pipeline");
    d.vertex.module = module;
    d.vertex.entryPoint = gpu::string_view("vs_main");
    d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    d.depthStencil = &depth;
    d.multisample.count = samples;
    // The descriptor starts zeroed, and a zero mask would write no samples.
    d.multisample.mask = 0xFFFFFFFF;
    d.fragment = &fragment;
    pipeline_ = wgpuDeviceCreateRenderPipeline(gpu::g_device, &d);
    // The pipeline keeps what it needs from the module, so this reference can go.
    wgpuShaderModuleRelease(module);
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  ~Loader() {
    if (pipeline_) wgpuRenderPipelineRelease(pipeline_);
  }

  // Inside an open pass of `width` x `height` targets.
  void draw(WGPURenderPassEncoder pass, const Contents& c) const {
    WGPUBindGroupEntry e[2]{};
    e[0].binding = 0;
    e[0].textureView = c.color.view;
    e[1].binding = 1;
    e[1].textureView = c.depth.view;
    WGPUBindGroupDescriptor bd{};
    // The pipeline was created without an explicit layout, so a bind group fits it only when made
    // with the layout the pipeline itself hands out. The call returns a reference, released once
    // the group exists.
    bd.layout = wgpuRenderPipelineGetBindGroupLayout(pipeline_, 0);
    bd.entryCount = 2;
    bd.entries = e;
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(gpu::g_device, &bd);
    wgpuBindGroupLayoutRelease(bd.layout);
    // An open pass may carry another draw's viewport and scissor, so both are set here. They stay
    // set afterwards, as do the pipeline and bind group 0, and later draws in the pass must set
    // their own.
    wgpuRenderPassEncoderSetViewport(pass, 0, 0, static_cast<float>(c.color.width),
                                     static_cast<float>(c.color.height), 0, 1);
    wgpuRenderPassEncoderSetScissorRect(pass, 0, 0, c.color.width, c.color.height);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    // The pass encoder keeps the group alive for the recorded draw.
    wgpuBindGroupRelease(group);
  }

  // A pass of its own on the two targets, submitted.
  void fill(WGPUTextureView color_target, WGPUTextureView depth_target, const Contents& c) const {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
    WGPURenderPassColorAttachment ca{};
    ca.view = color_target;
    // A 2D view must have the undefined value here; the zero from initialisation would name slice
    // 0 of a 3D texture.
    ca.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    // Pixels outside the contents' width and height end up with zero colour and depth 0, since the
    // draw does not reach them.
    ca.loadOp = WGPULoadOp_Clear;
    ca.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDepthStencilAttachment da{};
    da.view = depth_target;
    da.depthLoadOp = WGPULoadOp_Clear;
    da.depthStoreOp = WGPUStoreOp_Store;
    da.depthClearValue = 0.0f;
    WGPURenderPassDescriptor rp{};
    rp.colorAttachmentCount = 1;
    rp.colorAttachments = &ca;
    rp.depthStencilAttachment = &da;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
    draw(pass, c);
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    submit(encoder);
  }

  // Consumes the encoder: it is finished and released here, so the caller must have ended its
  // passes and must not use it again.
  static void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
  }

 private:
  WGPURenderPipeline pipeline_ = nullptr;
};

// Mip 0 as RGBA8 (BGRA8 swapped back to RGBA order).
inline std::vector<uint8_t> read_rgba(WGPUTexture texture, uint32_t width, uint32_t height) {
  // The 4 is the texel size in bytes, so this fits only four-byte formats. For BGRA8, bytes 10 20
  // 30 FF come back as 30 20 10 FF.
  std::vector<uint8_t> out = efbshot::readTexture(texture, width, height, 4);
  const WGPUTextureFormat f = wgpuTextureGetFormat(texture);
  if (f == WGPUTextureFormat_BGRA8Unorm || f == WGPUTextureFormat_BGRA8UnormSrgb)
    for (size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

// For formats with one 32-bit float per texel. The bytes are copied into floats rather than
// converted, so values come back bit for bit.
inline std::vector<float> read_floats(WGPUTexture texture, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = efbshot::readTexture(texture, width, height, 4);
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

}  // namespace testsupport::efbload
