/*
 * Draws ImGui's draw data into a WebGPU render pass, with its objects and buffers kept in g. init
 * only takes the device and the target formats; new_frame builds the pipeline, bind groups and
 * font texture when they are missing. render_draw_data joins the frame's lists into one vertex and
 * one index buffer, binds the shared state and records an indexed draw for each visible command.
 * invalidate_device_objects waits for the render worker and drops all but the device and queue, so
 * that the rest can be rebuilt.
 */
#include "corvane/core/imgui_wgpu.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"

namespace corvane::imgui::wgpu {

namespace {

// The index buffer is bound as Uint16, so another index size would be misread.
static_assert(sizeof(ImDrawIdx) == 2, "16-bit ImGui indices expected");

constexpr const char* kShader = R"(
struct Uniforms {
  mvp: mat4x4f,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var font_sampler: sampler;
@group(1) @binding(0) var image: texture_2d<f32>;

struct VertexInput {
  @location(0) position: vec2f,
  @location(1) uv: vec2f,
  @location(2) color: vec4f,
};

struct VertexOutput {
  @builtin(position) position: vec4f,
  @location(0) color: vec4f,
  @location(1) uv: vec2f,
};

@vertex
fn vs_main(in: VertexInput) -> VertexOutput {
  var out: VertexOutput;
  out.position = uniforms.mvp * vec4f(in.position, 0.0, 1.0);
  out.color = in.color;
  out.uv = in.uv;
  return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4f {
  return in.color * textureSample(image, font_sampler, in.uv);
}
)";

struct State {
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUTextureFormat depth_format = WGPUTextureFormat_Undefined;
  WGPUMultisampleState multisample{};
  WGPURenderPipeline pipeline = nullptr;
  WGPUBindGroupLayout common_layout = nullptr;
  WGPUBindGroupLayout image_layout = nullptr;
  WGPUBindGroup common_group = nullptr;
  WGPUBuffer uniforms = nullptr;
  WGPUSampler sampler = nullptr;
  WGPUTexture font_texture = nullptr;
  WGPUTextureView font_view = nullptr;
  // Capacities are in bytes. The buffers are made by the first draw, grow when a frame does not
  // fit and shrink only by being invalidated.
  WGPUBuffer vertices = nullptr;
  uint64_t vertex_capacity = 0;
  WGPUBuffer indices = nullptr;
  uint64_t index_capacity = 0;
  // Keyed by view handle and made with image_layout, so it must be emptied whenever that layout is
  // rebuilt.
  std::unordered_map<WGPUTextureView, WGPUBindGroup> image_groups;
  std::vector<uint8_t> vertex_bytes, index_bytes;
};
State g;

WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

template <typename T>
void release(T& handle, void (*fn)(T)) {
  if (handle != nullptr) fn(handle);
  handle = nullptr;
}

WGPUBuffer make_buffer(const char* label, WGPUBufferUsage usage, uint64_t size) {
  WGPUBufferDescriptor d{};
  d.label = sv(label);
  d.usage = usage | WGPUBufferUsage_CopyDst;
  d.size = size;
  return wgpuDeviceCreateBuffer(g.device, &d);
}

WGPUBindGroup image_group(WGPUTextureView view) {
  auto it = g.image_groups.find(view);
  if (it != g.image_groups.end()) return it->second;
  WGPUBindGroupEntry e{};
  e.binding = 0;
  e.textureView = view;
  WGPUBindGroupDescriptor d{};
  d.label = sv("ImGui image bind group");
  d.layout = g.image_layout;
  d.entryCount = 1;
  d.entries = &e;
  WGPUBindGroup group = wgpuDeviceCreateBindGroup(g.device, &d);
  g.image_groups.emplace(view, group);
  return group;
}

void create_font_texture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  WGPUTextureDescriptor td{};
  td.label = sv("ImGui font texture");
  td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  g.font_texture = wgpuDeviceCreateTexture(g.device, &td);
  WGPUTextureViewDescriptor vd{};
  vd.label = sv("ImGui font texture view");
  vd.format = WGPUTextureFormat_RGBA8Unorm;
  vd.dimension = WGPUTextureViewDimension_2D;
  vd.mipLevelCount = 1;
  vd.arrayLayerCount = 1;
  vd.aspect = WGPUTextureAspect_All;
  g.font_view = wgpuTextureCreateView(g.font_texture, &vd);
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = g.font_texture;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // A queue write takes packed rows, without the 256-byte rule of buffer copies: an atlas 100 wide
  // has 400 bytes a row.
  layout.bytesPerRow = static_cast<uint32_t>(width) * 4;
  layout.rowsPerImage = static_cast<uint32_t>(height);
  wgpuQueueWriteTexture(g.queue, &dst, pixels, static_cast<size_t>(width) * height * 4, &layout,
                        &td.size);
  // Draw commands that use the atlas carry this ID, and render_draw_data casts it back to a view
  // like the ID of any other image.
  io.Fonts->SetTexID(static_cast<ImTextureID>(g.font_view));
}

// Also runs again in mid-pass when a draw list asks for a state reset. Group 1 is left out because
// each draw sets its own.
void setup_render_state(ImDrawData* dd, WGPURenderPassEncoder pass, float fb_w, float fb_h) {
  const float l = dd->DisplayPos.x, r = dd->DisplayPos.x + dd->DisplaySize.x;
  const float t = dd->DisplayPos.y, b = dd->DisplayPos.y + dd->DisplaySize.y;
  // Column-major orthographic matrix that flips y. For a display at 0,0 of 800x600, x = 0 gives -1
  // and x = 800 gives 2 - 1 = 1; y = 0 gives 1 and y = 600 gives -2 + 1 = -1. The constant z of 0
  // lands at 0.5, inside WebGPU's 0 to 1 range.
  const float mvp[16] = {
      2.0f / (r - l),    0.0f,              0.0f, 0.0f,  //
      0.0f,              2.0f / (t - b),    0.0f, 0.0f,  //
      0.0f,              0.0f,              0.5f, 0.0f,  //
      (r + l) / (l - r), (t + b) / (b - t), 0.5f, 1.0f,
  };
  // The write takes effect before the pass's commands, which are submitted later, so the draws see
  // this matrix.
  wgpuQueueWriteBuffer(g.queue, g.uniforms, 0, mvp, sizeof(mvp));
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, fb_w, fb_h, 0.0f, 1.0f);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, g.vertices, 0, g.vertex_capacity);
  wgpuRenderPassEncoderSetIndexBuffer(pass, g.indices, WGPUIndexFormat_Uint16, 0, g.index_capacity);
  wgpuRenderPassEncoderSetPipeline(pass, g.pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, g.common_group, 0, nullptr);
  const WGPUColor blend{0.0, 0.0, 0.0, 0.0};
  wgpuRenderPassEncoderSetBlendConstant(pass, &blend);
}

}  // namespace

// Takes a device reference of its own and the queue reference that wgpuDeviceGetQueue returns;
// shutdown gives both back. The formats and the sample count must match the passes drawn into. The
// int argument is ignored.
bool init(WGPUDevice device, int, WGPUTextureFormat render_target_format,
          WGPUTextureFormat depth_format, const WGPUMultisampleState& multisample) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "corvane_wgpu";
  // Tells ImGui it may use VtxOffset, which lets one list hold more than 65536 vertices despite
  // 16-bit indices; render_draw_data passes the offset on as part of the base vertex.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  g.device = device;
  wgpuDeviceAddRef(device);
  g.queue = wgpuDeviceGetQueue(device);
  g.format = render_target_format;
  g.depth_format = depth_format;
  g.multisample = multisample;
  return true;
}

void shutdown() {
  invalidate_device_objects();
  release(g.queue, wgpuQueueRelease);
  release(g.device, wgpuDeviceRelease);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = nullptr;
}

void new_frame() {
  if (g.pipeline == nullptr) create_device_objects();
}

// Builds everything from scratch, so it also serves as the rebuild after a scale or font change.
// It returns false only when there is no device.
bool create_device_objects() {
  if (g.device == nullptr) return false;
  if (g.pipeline != nullptr) invalidate_device_objects();

  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = sv(kShader);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  md.label = sv("ImGui shader module");
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(g.device, &md);

  gpu::LayoutEntry common[2]{};
  common[0].binding = 0;
  common[0].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  common[0].buffer.type = WGPUBufferBindingType_Uniform;
  common[1].binding = 1;
  common[1].visibility = WGPUShaderStage_Fragment;
  common[1].sampler.type = WGPUSamplerBindingType_Filtering;
  g.common_layout = gpu::create_bind_group_layout(g.device, "ImGui common bind group layout",
                                                  common, 2);
  gpu::LayoutEntry image{};
  image.binding = 0;
  image.visibility = WGPUShaderStage_Fragment;
  image.texture.sampleType = WGPUTextureSampleType_Float;
  image.texture.viewDimension = WGPUTextureViewDimension_2D;
  g.image_layout =
      gpu::create_bind_group_layout(g.device, "ImGui image bind group layout", &image, 1);
  // The position in this array is the group number in the shader.
  WGPUBindGroupLayout layouts[2] = {g.common_layout, g.image_layout};
  WGPUPipelineLayoutDescriptor pld{};
  pld.label = sv("ImGui pipeline layout");
  pld.bindGroupLayoutCount = 2;
  pld.bindGroupLayouts = layouts;
  WGPUPipelineLayout layout = wgpuDeviceCreatePipelineLayout(g.device, &pld);

  WGPUVertexAttribute attributes[3]{};
  attributes[0] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(ImDrawVert, pos), 0};
  attributes[1] = {nullptr, WGPUVertexFormat_Float32x2, offsetof(ImDrawVert, uv), 1};
  attributes[2] = {nullptr, WGPUVertexFormat_Unorm8x4, offsetof(ImDrawVert, col), 2};
  WGPUVertexBufferLayout vbl{};
  vbl.stepMode = WGPUVertexStepMode_Vertex;
  vbl.arrayStride = sizeof(ImDrawVert);
  vbl.attributeCount = 3;
  vbl.attributes = attributes;

  WGPUBlendState blend{};
  // Straight alpha for colour: source 1.0 at alpha 0.5 over 0.2 gives 0.5 + 0.1 = 0.6. The alpha
  // channel takes the source whole so that coverage builds up: 0.5 over 0.5 gives 0.5 + 0.25 =
  // 0.75.
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  WGPUColorTargetState target{};
  target.format = g.format;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = sv("fs_main");
  fragment.targetCount = 1;
  fragment.targets = &target;
  // Used only when init got a depth format. The test always passes and nothing is written, so draw
  // order alone decides what is on top and the depth buffer stays as it was.
  WGPUDepthStencilState depth{};
  depth.format = g.depth_format;
  depth.depthWriteEnabled = WGPUOptionalBool_False;
  depth.depthCompare = WGPUCompareFunction_Always;
  depth.stencilFront.compare = depth.stencilBack.compare = WGPUCompareFunction_Always;
  depth.stencilFront.failOp = depth.stencilBack.failOp = WGPUStencilOperation_Keep;
  depth.stencilFront.depthFailOp = depth.stencilBack.depthFailOp = WGPUStencilOperation_Keep;
  depth.stencilFront.passOp = depth.stencilBack.passOp = WGPUStencilOperation_Keep;
  WGPURenderPipelineDescriptor pd{};
  pd.label = sv("ImGui pipeline");
  pd.layout = layout;
  pd.vertex.module = module;
  pd.vertex.entryPoint = sv("vs_main");
  pd.vertex.bufferCount = 1;
  pd.vertex.buffers = &vbl;
  pd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pd.primitive.frontFace = WGPUFrontFace_CW;
  pd.primitive.cullMode = WGPUCullMode_None;
  pd.depthStencil = g.depth_format != WGPUTextureFormat_Undefined ? &depth : nullptr;
  pd.multisample = g.multisample;
  pd.fragment = &fragment;
  g.pipeline = wgpuDeviceCreateRenderPipeline(g.device, &pd);
  wgpuPipelineLayoutRelease(layout);
  wgpuShaderModuleRelease(module);

  // 64 bytes is the shader's mat4x4f: 16 floats of 4 bytes.
  g.uniforms = make_buffer("ImGui uniform buffer", WGPUBufferUsage_Uniform, 64);
  WGPUSamplerDescriptor sd{};
  sd.label = sv("ImGui sampler");
  sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
  sd.magFilter = sd.minFilter = WGPUFilterMode_Linear;
  sd.mipmapFilter = WGPUMipmapFilterMode_Linear;
  sd.lodMaxClamp = 32.0f;
  // WebGPU wants at least 1, and the zeroed descriptor would hold 0.
  sd.maxAnisotropy = 1;
  g.sampler = wgpuDeviceCreateSampler(g.device, &sd);
  WGPUBindGroupEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].buffer = g.uniforms;
  entries[0].size = 64;
  entries[1].binding = 1;
  entries[1].sampler = g.sampler;
  WGPUBindGroupDescriptor bd{};
  bd.label = sv("ImGui common bind group");
  bd.layout = g.common_layout;
  bd.entryCount = 2;
  bd.entries = entries;
  g.common_group = wgpuDeviceCreateBindGroup(g.device, &bd);
  create_font_texture();
  return true;
}

// The device and queue stay, so create_device_objects can follow at once. A second call finds null
// handles and releases nothing twice.
void invalidate_device_objects() {
  // The render worker may still draw a snapshot with these objects.
  gfx::render_worker::sync();
  for (auto& [view, group] : g.image_groups) wgpuBindGroupRelease(group);
  g.image_groups.clear();
  release(g.pipeline, wgpuRenderPipelineRelease);
  release(g.common_group, wgpuBindGroupRelease);
  release(g.common_layout, wgpuBindGroupLayoutRelease);
  release(g.image_layout, wgpuBindGroupLayoutRelease);
  release(g.uniforms, wgpuBufferRelease);
  release(g.sampler, wgpuSamplerRelease);
  release(g.font_view, wgpuTextureViewRelease);
  release(g.font_texture, wgpuTextureRelease);
  release(g.vertices, wgpuBufferRelease);
  release(g.indices, wgpuBufferRelease);
  g.vertex_capacity = g.index_capacity = 0;
  if (ImGui::GetCurrentContext() != nullptr) ImGui::GetIO().Fonts->SetTexID(nullptr);
}

void render_draw_data(ImDrawData* dd, WGPURenderPassEncoder pass, uint32_t target_width,
                      uint32_t target_height) {
  if (dd == nullptr || g.pipeline == nullptr || dd->TotalVtxCount <= 0) return;
  const float fb_w = dd->DisplaySize.x * dd->FramebufferScale.x;
  const float fb_h = dd->DisplaySize.y * dd->FramebufferScale.y;
  if (fb_w <= 0.0f || fb_h <= 0.0f) return;

  // The lists are joined end to end so that one pair of buffers serves the whole frame.
  g.vertex_bytes.clear();
  g.index_bytes.clear();
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    const auto* v = reinterpret_cast<const uint8_t*>(list->VtxBuffer.Data);
    const auto* i = reinterpret_cast<const uint8_t*>(list->IdxBuffer.Data);
    g.vertex_bytes.insert(g.vertex_bytes.end(), v, v + list->VtxBuffer.Size * sizeof(ImDrawVert));
    g.index_bytes.insert(g.index_bytes.end(), i, i + list->IdxBuffer.Size * sizeof(ImDrawIdx));
  }
  // Queue writes go in multiples of 4 bytes.
  g.vertex_bytes.resize((g.vertex_bytes.size() + 3) & ~size_t{3}, 0);
  // An odd index count leaves 2 bytes over: 5 indices are 10 bytes, padded to 12. Padding only
  // after the join keeps the later lists' index positions right.
  g.index_bytes.resize((g.index_bytes.size() + 3) & ~size_t{3}, 0);
  if (g.vertex_bytes.size() > g.vertex_capacity) {
    release(g.vertices, wgpuBufferRelease);
    // Room for 5000 more vertices avoids a new buffer for each small growth: 1000 vertices at 20
    // bytes are 20000, so the capacity becomes 120000.
    g.vertex_capacity = (g.vertex_bytes.size() + 5000 * sizeof(ImDrawVert) + 3) & ~uint64_t{3};
    g.vertices = make_buffer("ImGui vertex buffer", WGPUBufferUsage_Vertex, g.vertex_capacity);
  }
  if (g.index_bytes.size() > g.index_capacity) {
    release(g.indices, wgpuBufferRelease);
    g.index_capacity = (g.index_bytes.size() + 10000 * sizeof(ImDrawIdx) + 3) & ~uint64_t{3};
    g.indices = make_buffer("ImGui index buffer", WGPUBufferUsage_Index, g.index_capacity);
  }
  wgpuQueueWriteBuffer(g.queue, g.vertices, 0, g.vertex_bytes.data(), g.vertex_bytes.size());
  wgpuQueueWriteBuffer(g.queue, g.indices, 0, g.index_bytes.data(), g.index_bytes.size());
  setup_render_state(dd, pass, fb_w, fb_h);

  const ImVec2 off = dd->DisplayPos;
  const ImVec2 scale = dd->FramebufferScale;
  // WebGPU rejects a scissor outside the attachment, so the limit is the smaller of the snapshot's
  // framebuffer and the target: 1920 against 1280 gives 1280.
  const float max_x = fb_w < static_cast<float>(target_width) ? fb_w : static_cast<float>(target_width);
  const float max_y = fb_h < static_cast<float>(target_height) ? fb_h : static_cast<float>(target_height);
  // Counted in elements, not bytes. If the first list has 100 vertices and 150 indices, the second
  // list's draws start from index 150 with base vertex 100, because its own indices count from 0.
  uint32_t vtx_offset = 0, idx_offset = 0;
  for (int n = 0; n < dd->CmdListsCount; ++n) {
    const ImDrawList* list = dd->CmdLists[n];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list->CmdBuffer[c];
      // A callback entry takes the place of a draw. ImDrawCallback_ResetRenderState is a marker
      // value and not a function, so it must be compared and never called.
      if (cmd.UserCallback != nullptr) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
          setup_render_state(dd, pass, fb_w, fb_h);
        else
          cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangles are in display units: x = 110 with DisplayPos 10 and scale 2 gives (110 -
      // 10) * 2 = 200 pixels.
      float x0 = (cmd.ClipRect.x - off.x) * scale.x, y0 = (cmd.ClipRect.y - off.y) * scale.y;
      float x1 = (cmd.ClipRect.z - off.x) * scale.x, y1 = (cmd.ClipRect.w - off.y) * scale.y;
      if (x0 < 0.0f) x0 = 0.0f;
      if (y0 < 0.0f) y0 = 0.0f;
      if (x1 > max_x) x1 = max_x;
      if (y1 > max_y) y1 = max_y;
      // Fully clipped. The test also keeps a negative size from reaching the unsigned casts below.
      if (x1 <= x0 || y1 <= y0) continue;
      auto* view = static_cast<WGPUTextureView>(cmd.GetTexID());
      if (view == nullptr) continue;
      wgpuRenderPassEncoderSetBindGroup(pass, 1, image_group(view), 0, nullptr);
      wgpuRenderPassEncoderSetScissorRect(pass, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                          static_cast<uint32_t>(x1 - x0),
                                          static_cast<uint32_t>(y1 - y0));
      wgpuRenderPassEncoderDrawIndexed(pass, cmd.ElemCount, 1, cmd.IdxOffset + idx_offset,
                                       static_cast<int32_t>(cmd.VtxOffset + vtx_offset), 0);
    }
    vtx_offset += static_cast<uint32_t>(list->VtxBuffer.Size);
    idx_offset += static_cast<uint32_t>(list->IdxBuffer.Size);
  }
}

}  // namespace corvane::imgui::wgpu
