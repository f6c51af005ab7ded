// GX pipelines and their layout on the real device (lavapipe) behind the layer: "GX Pipeline
// Layout" and the texture layout as pipelines and groups see them, a second start of the
// layouts, a build WebGPU refuses (an empty entry, its draws skipped, frames still submitted),
// inline builds without a compile thread, the constant-alpha split with and without
// dual-source blending, and how far the immediate form gets on this device. Validation is on
// and an uncaptured WebGPU error ends the process.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/gpu_features.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/config_hash.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/pipeline/render_pipeline.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/pipeline/wgsl.h"
#include "efb_shot.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace gx = corvane::gx;

namespace {

using testsupport::layer::submit;

// Runs `create` in a validation error scope: true when WebGPU reported nothing.
template <typename F>
bool valid(F&& create) {
  wgpuDevicePushErrorScope(gpu::g_device, WGPUErrorFilter_Validation);
  create();
  struct Result {
    bool done = false, ok = false;
  } r;
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus s, WGPUErrorType t, WGPUStringView, void* u, void*) {
    auto* out = static_cast<Result*>(u);
    out->done = true;
    out->ok = s == WGPUPopErrorScopeStatus_Success && t == WGPUErrorType_NoError;
  };
  cb.userdata1 = &r;
  WGPUFutureWaitInfo w{wgpuDevicePopErrorScope(gpu::g_device, cb), 0};
  wgpuInstanceWaitAny(gpu::g_instance, 1, &w, UINT64_MAX);
  return r.done && r.ok;
}

// Runs `create` in a validation error scope: WebGPU's message, empty when it reported nothing.
template <typename F>
std::string validation_error(F&& create) {
  wgpuDevicePushErrorScope(gpu::g_device, WGPUErrorFilter_Validation);
  create();
  struct Result {
    bool done = false;
    std::string message;
  } r;
  WGPUPopErrorScopeCallbackInfo cb{};
  cb.mode = WGPUCallbackMode_WaitAnyOnly;
  cb.callback = [](WGPUPopErrorScopeStatus s, WGPUErrorType t, WGPUStringView m, void* u, void*) {
    auto* out = static_cast<Result*>(u);
    out->done = true;
    if (s != WGPUPopErrorScopeStatus_Success) out->message = "error scope not popped";
    else if (t != WGPUErrorType_NoError) out->message = std::string(gpu::to_string_view(m));
  };
  cb.userdata1 = &r;
  WGPUFutureWaitInfo w{wgpuDevicePopErrorScope(gpu::g_device, cb), 0};
  wgpuInstanceWaitAny(gpu::g_instance, 1, &w, UINT64_MAX);
  return r.done ? r.message : "error scope callback did not run";
}

WGPUShaderModule module(const std::string& code) {
  WGPUShaderSourceWGSL wgsl{};
  wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
  wgsl.code = gpu::string_view(code);
  WGPUShaderModuleDescriptor md{};
  md.nextInChain = &wgsl.chain;
  return wgpuDeviceCreateShaderModule(gpu::g_device, &md);
}

// A pipeline on "GX Pipeline Layout" whose fragment stage reads one texture of `group`.
bool builds_on_gx_layout(uint32_t group) {
  const std::string code = fmt::format(
      "@group({}) @binding(0) var t: texture_2d<f32>;\n"
      "@vertex fn vs_main() -> @builtin(position) vec4f {{ return vec4f(0.0); }}\n"
      "@fragment fn fs_main() -> @location(0) vec4f {{ return textureLoad(t, vec2i(0), 0); }}\n",
      group);
  WGPUShaderModule m = module(code);
  WGPUColorTargetState target{};
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fs{};
  fs.module = m;
  fs.entryPoint = gpu::string_view("fs_main");
  fs.targetCount = 1;
  fs.targets = &target;
  WGPURenderPipelineDescriptor d{};
  d.layout = gx::pipeline_layout();
  d.vertex.module = m;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.multisample.count = 1;
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fs;
  WGPURenderPipeline p = nullptr;
  const bool ok = valid([&] { p = wgpuDeviceCreateRenderPipeline(gpu::g_device, &d); });
  if (p) wgpuRenderPipelineRelease(p);
  wgpuShaderModuleRelease(m);
  return ok;
}

gfx::RenderTargetLayout one_target() {
  gfx::RenderTargetLayout l;
  l.color_count = 1;
  l.colors[0] = {gfx::kAttachmentScene, WGPUTextureFormat_RGBA8Unorm, 64, 64};
  l.depth_format = WGPUTextureFormat_Depth32Float;
  l.sample_count = 1;
  l.hash = l.compute_hash();
  return l;
}

class PipelineDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Pipeline test", "corvane_pipelines"));
  }
};

TEST_F(PipelineDevice, TheGxLayoutHasGroupsZeroToTwoAndSixteenTextureEntries) {
  EXPECT_TRUE(builds_on_gx_layout(2));
  EXPECT_FALSE(builds_on_gx_layout(3));
  // The texture layout takes exactly the 16 entries of the empty group.
  WGPUTextureDescriptor td{};
  td.usage = WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {1, 1, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(gpu::g_device, &td);
  WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);
  WGPUSamplerDescriptor sd{};
  sd.lodMaxClamp = 32;
  sd.maxAnisotropy = 1;
  WGPUSampler sampler = wgpuDeviceCreateSampler(gpu::g_device, &sd);
  WGPUBindGroupEntry e[16]{};
  for (uint32_t i = 0; i < 16; ++i) {
    e[i].binding = i;
    if (i % 2 == 0) e[i].textureView = view;
    else e[i].sampler = sampler;
    e[i].size = WGPU_WHOLE_SIZE;
  }
  for (size_t count : {16u, 15u}) {
    WGPUBindGroupDescriptor bd{};
    bd.layout = gx::texture_bind_group_layout();
    bd.entryCount = count;
    bd.entries = e;
    WGPUBindGroup g = nullptr;
    EXPECT_EQ(valid([&] { g = wgpuDeviceCreateBindGroup(gpu::g_device, &bd); }), count == 16)
        << count;
    if (g) wgpuBindGroupRelease(g);
  }
  wgpuSamplerRelease(sampler);
  wgpuTextureViewRelease(view);
  wgpuTextureRelease(texture);
  EXPECT_NE(gx::empty_texture_bind_group(), nullptr);
}

TEST_F(PipelineDevice, LayoutsReleasedAndCreatedAgainStillBuildPipelines) {
  gx::release_bind_layouts();
  EXPECT_EQ(gx::pipeline_layout(), nullptr);
  gx::create_bind_layouts();
  ASSERT_NE(gx::pipeline_layout(), nullptr);
  EXPECT_TRUE(builds_on_gx_layout(2));
  gx::PipelineConfig config;
  config.colorUpdate = config.alphaUpdate = 1;
  config.dstAlpha = 0xFFFFFFFFu;
  config.shaderConfig.numTevStages = 1;
  gfx::CompiledPipeline p = gfx::create_gx_pipeline(config, one_target());
  EXPECT_TRUE(p.main);
  EXPECT_FALSE(p.alpha);
}

// The adapter here gives 16 immediate bytes, fewer than the block's 64: the layer keeps the
// uniform form and asks for none. A generated module in the immediate form still compiles on
// this device; what refuses it is a pipeline, whose layout cannot reserve the 64 bytes.
TEST_F(PipelineDevice, TheImmediateFormCompilesHereButNoPipelineCanReserveItsBytes) {
  WGPULimits adapter{};
  ASSERT_EQ(wgpuAdapterGetLimits(gpu::g_adapter, &adapter), WGPUStatus_Success);
  EXPECT_EQ(adapter.maxImmediateSize, 16u);
  EXPECT_EQ(gpu::g_immediate_block, gpu::ImmediateBlock::Uniform);
  WGPULimits device{};
  ASSERT_EQ(wgpuDeviceGetLimits(gpu::g_device, &device), WGPUStatus_Success);
  EXPECT_EQ(device.maxImmediateSize, 0u);

  gx::PipelineConfig config;
  config.shaderConfig.numTevStages = 1;
  config.colorUpdate = config.alphaUpdate = 1;
  config.dstAlpha = 0xFFFFFFFFu;
  const gfx::RenderTargetLayout target = one_target();
  const gx::PipelineVariant variant{0, 1, 1, 0};
  for (const gpu::ImmediateBlock block : {gpu::ImmediateBlock::Uniform, gpu::ImmediateBlock::Immediate}) {
    const bool immediate = block == gpu::ImmediateBlock::Immediate;
    SCOPED_TRACE(immediate ? "immediate form" : "uniform form");
    const std::string text =
        gfx::gx::build_shader_source(config.shaderConfig, 0, -1, block);
    WGPUShaderModule m = nullptr;
    EXPECT_EQ(validation_error([&] { m = module(text); }), "");
    WGPURenderPipeline p = nullptr;
    const std::string refused = validation_error([&] {
      p = gx::create_render_pipeline(config, target, variant, nullptr, 0, m, "immediate forms");
    });
    if (immediate) {
      EXPECT_NE(refused.find("immediate data (64)"), std::string::npos) << refused;
    } else {
      EXPECT_EQ(refused, "");
    }
    if (p) wgpuRenderPipelineRelease(p);  // the module went with the build
  }

  const gfx::SharedResources& r = *gfx::shared_resources();
  const WGPUBindGroupLayout groups[3] = {r.static_bind_group_layout, r.uniform_bind_group_layout,
                                         gx::texture_bind_group_layout()};
  const WGPUPipelineLayoutDescriptor d =
      gx::pipeline_layout_descriptor(gpu::ImmediateBlock::Immediate, groups);
  WGPUPipelineLayout layout = nullptr;
  const std::string refused =
      validation_error([&] { layout = wgpuDeviceCreatePipelineLayout(gpu::g_device, &d); });
  EXPECT_NE(refused.find("immediateSize (64)"), std::string::npos) << refused;
  if (layout) wgpuPipelineLayoutRelease(layout);
}

TEST_F(PipelineDevice, ABuildWebGpuRefusesIsAnEmptyEntryAndItsDrawsAreSkipped) {
  gfx::detail::g_shader_hook = [](const gx::PipelineConfig&, const gfx::RenderTargetLayout&,
                                  uint8_t) { return module("this is not WGSL"); };
  gx::PipelineConfig config;
  config.depthFunc = 3;  // a key of its own
  const gfx::RenderTargetLayout layout = gfx::efb_render_target_layout();
  const size_t before = gfx::detail::pipeline_map_size();
  const uint64_t id = gfx::resolve_pipeline(gfx::ShaderType::GX, config, layout,
                                            gfx::PipelinePriority::Blocking);
  gfx::detail::g_shader_hook = nullptr;
  EXPECT_EQ(gfx::detail::pipeline_map_size(), before + 1);
  gfx::CompiledPipeline p;
  EXPECT_FALSE(gfx::find_pipeline(id, p));
  // Not built again, and its draws are dropped while frames go on.
  EXPECT_EQ(gfx::resolve_pipeline(gfx::ShaderType::GX, config, layout,
                                  gfx::PipelinePriority::Blocking),
            id);
  const uint32_t frame = gfx::current_frame();
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(gfx::begin_frame());
    gx::DrawPayload d{};
    d.pipeline = id;
    d.vertex_count = 3;
    d.instance_count = 1;
    d.dst_alpha = -1;
    gfx::push_gx_draw(d);
    gfx::finish();
    gfx::end_frame(submit);
  }
  gfx::sync();
  EXPECT_EQ(gfx::current_frame(), frame + 2);
}

TEST_F(PipelineDevice, WithoutACompileThreadAGxPipelineBuildsInline) {
  gfx::sync();
  gfx::shutdown_pipelines();
  gfx::detail::set_no_compile_thread(true);  // as on a WebGPU backend
  gfx::initialize_pipelines();
  ASSERT_FALSE(gfx::detail::compile_thread_running());
  gfx::pipelines_begin_frame();  // the warm-up's inline builds leave the budget to this frame
  gx::PipelineConfig config;
  config.shaderConfig.numTevStages = 2;
  config.depthFunc = 6;  // a key of its own
  config.colorUpdate = config.alphaUpdate = 1;
  config.dstAlpha = 0xFFFFFFFFu;
  const gfx::PipelineBuildCounts before = gfx::pipeline_build_counts();
  const uint64_t id = gfx::use_gx_pipeline(config, gfx::efb_render_target_layout(), false);
  gfx::CompiledPipeline p;
  EXPECT_TRUE(gfx::find_pipeline(id, p));  // built by the call, not queued
  EXPECT_EQ(gfx::pipeline_build_counts().built_uncached, before.built_uncached + 1);
  gfx::shutdown_pipelines();
  gfx::detail::set_no_compile_thread(false);
  gfx::initialize_pipelines();
  EXPECT_TRUE(gfx::detail::compile_thread_running());
}

TEST_F(PipelineDevice, ConstantAlphaUsesDualSourceOrAnAlphaPrepass) {
  ASSERT_TRUE(gpu::g_has_dual_source_blending);  // lavapipe offers it
  gx::PipelineConfig config;
  config.shaderConfig.numTevStages = 1;
  config.colorUpdate = config.alphaUpdate = 1;
  config.dstAlpha = 0x80;
  config.blendMode = 1;
  config.blendSrcFactor = 4;  // SRCALPHA
  config.blendDstFactor = 5;  // INVSRCALPHA
  struct Case {
    uint32_t dst_alpha;
    uint8_t color_update;
    bool no_dual_source;
    bool two_targets;
    bool prepass;
  };
  const Case cases[] = {
      {0x80, 1, false, false, false},  // dual-source, one pipeline
      {0x80, 1, true, false, true},    // no dual-source: alpha prepass then main
      {0x80, 1, false, true, true},    // two targets: no dual-source either
      {0x80, 0, true, false, false},   // colour writes off: opaque alpha, no prepass
      {0, 1, true, false, false},      // constant alpha 0 is none here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dst_alpha << " " << int(c.color_update) << " "
                                    << c.no_dual_source << " " << c.two_targets);
    gx::PipelineConfig k = config;
    k.dstAlpha = c.dst_alpha;
    k.colorUpdate = c.color_update;
    gfx::RenderTargetLayout l = one_target();
    if (c.two_targets) {
      l.color_count = 2;
      l.colors[1] = {gfx::kAttachmentTexture, WGPUTextureFormat_RGBA8Unorm, 64, 64};
      l.hash = l.compute_hash();
    }
    gfx::detail::g_no_dual_source = c.no_dual_source;
    gfx::CompiledPipeline p = gfx::create_gx_pipeline(k, l);
    gfx::detail::g_no_dual_source = false;
    EXPECT_TRUE(p.main);
    EXPECT_EQ(bool(p.alpha), c.prepass);
  }
}

// One frame: a full-screen quad of vertex colour (255, 128, 64, 128) blended SRCALPHA /
// INVSRCALPHA over the clear colour with constant destination alpha 0x80; the EFB after it.
efbshot::Image draw_constant_alpha_quad() {
  gx::PipelineConfig config;
  gx::ShaderConfig& c = config.shaderConfig;
  c.attrs[9] = {1, 3, 4, 0, 0, 0, 0, 0};
  c.attrs[11] = {1, 1, 5, 12, 0, 0, 0, 0};
  c.vertexStride = 16;
  c.numTevStages = 1;
  c.tevStages[0].colorD = 10;
  c.tevStages[0].alphaD = 5;
  c.tevStages[0].channel = 4;
  c.colorChannels[0].matSrc = c.colorChannels[2].matSrc = 1;
  config.colorUpdate = config.alphaUpdate = 1;
  config.dstAlpha = 0x80;
  config.blendMode = 1;
  config.blendSrcFactor = 4;
  config.blendDstFactor = 5;
  uint8_t vertices[4 * 16];
  for (int v = 0; v < 4; ++v) {
    const float xyz[3] = {(v & 1) ? 640.0f : 0.0f, (v >> 1) ? 480.0f : 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 4; ++b)
        vertices[v * 16 + k * 4 + b] = uint8_t(std::bit_cast<uint32_t>(xyz[k]) >> (24 - 8 * b));
    const uint8_t rgba[4] = {0xFF, 0x80, 0x40, 0x80};
    std::memcpy(&vertices[v * 16 + 12], rgba, 4);
  }
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  gx::DecodedState& s = gx::g_decoded;
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  const float ortho[16] = {2.0f / 640, 0, 0, -1, 0, -2.0f / 480, 0, 1, 0, 0, -0.5f, -0.5f, 0, 0, 0, 1};
  std::memcpy(s.projection, ortho, sizeof ortho);
  std::memcpy(s.pos_matrices[0].position, identity, sizeof identity);
  s.channel_controls[0].material_source = s.channel_controls[2].material_source = 1;
  const gx::ShaderInfo info = gx::build_shader_info(c);
  std::vector<uint8_t> block(info.uniformSize);
  gx::fill_uniform(info, block.data());

  efbshot::Image image;
  if (!gfx::begin_frame()) return image;
  const gfx::Range v = gfx::push_verts(vertices, sizeof vertices, 4);
  const gfx::Range x = gfx::push_indices(indices, sizeof indices, 4);
  const gfx::Range u = gfx::push_uniform(block.data(), block.size());
  gx::DrawPayload d{};
  d.pipeline = gfx::gx_pipeline_for_current_pass(config, gx::gx_config_hash(config));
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
  d.dst_alpha = 0x80;
  gfx::push_gx_draw(d);
  gfx::finish();
  gfx::end_frame(submit);
  efbshot::readEfb(image);
  return image;
}

TEST_F(PipelineDevice, ConstantAlphaDrawsTheSamePixelsWithAndWithoutDualSource) {
  gfx::detail::g_all_urgent.store(true);  // built before the frame's draw is encoded
  efbshot::Image pictures[2];
  for (int forced_off = 0; forced_off < 2; ++forced_off) {
    gfx::sync();
    gfx::shutdown_pipelines();  // the same id again, built the other way
    gfx::detail::g_no_dual_source = forced_off == 1;
    gfx::initialize_pipelines();
    pictures[forced_off] = draw_constant_alpha_quad();
    gfx::detail::g_no_dual_source = false;
    ASSERT_FALSE(pictures[forced_off].rgba.empty());
  }
  gfx::detail::g_all_urgent.store(false);
  ASSERT_EQ(pictures[0].rgba.size(), pictures[1].rgba.size());
  EXPECT_TRUE(pictures[0].rgba == pictures[1].rgba);
  const efbshot::Image& p = pictures[0];
  const size_t centre = (size_t{p.height / 2} * p.width + p.width / 2) * 4;
  EXPECT_EQ(p.rgba[centre + 3], 0x80);  // the constant alpha
  EXPECT_GE(p.rgba[centre + 0], 0x7F);  // at least half the red over the clear colour
}

}  // namespace
