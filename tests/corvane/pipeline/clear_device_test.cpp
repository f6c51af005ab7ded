// EFB clear pipelines on the real device (lavapipe) behind the layer: each flag set clears a
// rectangle of colour, normals and depth targets filled first, and everything outside stays;
// a layout without depth builds without depth-stencil state; the generated text for each flag
// set. Validation is on and an uncaptured WebGPU error ends the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/gfx/clear.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/layout.h"
#include "corvane/pipeline/pipelines.h"
#include "efb_shot.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace clear = corvane::gfx::clear;

namespace {

constexpr uint32_t kSize = 16;
// Covers x 4 to 11 and y 5 to 10, which leaves untouched pixels on all four sides. Offsets and
// sizes differ between the axes, so swapping x with y would show.
constexpr gfx::ScissorPayload kRect{4, 5, 8, 6};

// A depth format of 0 stands for no depth attachment. The hash is computed last, after the fields
// describing the targets have been set.
gfx::RenderTargetLayout make_layout(bool normals, bool depth) {
  gfx::RenderTargetLayout l;
  l.color_count = normals ? 2 : 1;
  l.colors[0] = {gfx::kAttachmentScene, WGPUTextureFormat_RGBA8Unorm, kSize, kSize};
  if (normals) l.colors[1] = {gfx::kAttachmentTexture, WGPUTextureFormat_RGBA8Unorm, kSize, kSize};
  l.depth_format = depth ? WGPUTextureFormat_Depth32Float : 0;
  l.sample_count = 1;
  l.hash = l.compute_hash();
  return l;
}

// The returned id goes straight into a payload that is drawn at once, hence the blocking priority.
uint64_t clear_pipeline(const clear::PipelineConfig& config, const gfx::RenderTargetLayout& layout) {
  return gfx::resolve_pipeline(gfx::ShaderType::Clear, config, layout,
                               gfx::PipelinePriority::Blocking);
}

WGPUTexture target(WGPUTextureFormat format) {
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view("Clear test target");
  // The texture is drawn to in run_clear() and then copied out for the pixel checks, so it needs
  // both usages.
  d.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {kSize, kSize, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  return wgpuDeviceCreateTexture(gpu::g_device, &d);
}

// Owns the three textures and releases them when it goes out of scope. Pass it by reference, as
// run_clear() does, because each instance releases its handles.
struct Targets {
  WGPUTexture color = target(WGPUTextureFormat_RGBA8Unorm);
  WGPUTexture normals = target(WGPUTextureFormat_RGBA8Unorm);
  WGPUTexture depth = target(WGPUTextureFormat_Depth32Float);
  ~Targets() {
    for (WGPUTexture t : {color, normals, depth}) wgpuTextureRelease(t);
  }
};

// One pass that loads colour (0.2, 0.4, 0.6, 0.8), normals 1 and depth 1, then clears.
void run_clear(Targets& t, const gfx::RenderTargetLayout& layout, const clear::Payload& payload) {
  WGPUTextureView color = wgpuTextureCreateView(t.color, nullptr);
  WGPUTextureView normals = wgpuTextureCreateView(t.normals, nullptr);
  WGPUTextureView depth = wgpuTextureCreateView(t.depth, nullptr);
  WGPURenderPassColorAttachment ca[2]{};
  for (int i = 0; i < 2; ++i) {
    ca[i].view = i == 0 ? color : normals;
    // WebGPU requires the undefined value for views that are not 3D; the zero left by the
    // initialiser would name a slice.
    ca[i].depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    ca[i].loadOp = WGPULoadOp_Clear;
    ca[i].storeOp = WGPUStoreOp_Store;
    ca[i].clearValue = i == 0 ? WGPUColor{0.2, 0.4, 0.6, 0.8} : WGPUColor{1, 1, 1, 1};
  }
  WGPURenderPassDepthStencilAttachment da{};
  da.view = depth;
  da.depthLoadOp = WGPULoadOp_Clear;
  da.depthStoreOp = WGPUStoreOp_Store;
  da.depthClearValue = 1.0f;
  WGPURenderPassDescriptor rp{};
  // Both colour attachments are filled in, but the count decides how many the pass uses. Colour
  // count and depth attachment follow the layout because WebGPU rejects a pipeline whose targets
  // differ from those of the pass.
  rp.colorAttachmentCount = layout.color_count;
  rp.colorAttachments = ca;
  rp.depthStencilAttachment = layout.depth_format != 0 ? &da : nullptr;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  clear::draw(payload, pass, {kSize, kSize});
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);
  // Handles can be dropped right after the submit: WebGPU keeps what the submitted work needs
  // until it has finished.
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
  for (WGPUTextureView v : {color, normals, depth}) wgpuTextureViewRelease(v);
}

bool inside(uint32_t x, uint32_t y) {
  // Right and bottom edges are excluded, so x = 11 is inside and x = 12 is not.
  return x >= kRect.x && x < kRect.x + kRect.width && y >= kRect.y && y < kRect.y + kRect.height;
}

class ClearDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Clear test", "corvane_clear"));
  }
};

struct ClearCase {
  bool color, alpha, depth;
};

TEST_F(ClearDevice, EachFlagSetClearsTheRectangleOnlyInItsChannels) {
  // These are the pass's load values as 8-bit numbers: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255
  // = 153, 0.8 * 255 = 204. Each cleared value differs from its counterpart here, so a write in
  // any channel is visible.
  const uint8_t kBefore[4] = {51, 102, 153, 204};
  const WGPUColor kColor{1.0, 0.0, 1.0, 0.0};
  const uint8_t kCleared[4] = {255, 0, 255, 0};
  const float kDepth = 0.25f;
  // Includes the set with no flags, where the draw must leave all three targets as they were
  // loaded.
  const ClearCase cases[] = {{true, true, false}, {false, true, false}, {true, false, false},
                             {false, false, true}, {false, false, false}, {true, true, true}};
  const gfx::RenderTargetLayout layout = make_layout(true, true);
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "color " << c.color << " alpha " << c.alpha << " depth "
                                    << c.depth);
    // Fresh textures for each case, released at the end of the iteration.
    Targets t;
    const clear::PipelineConfig config{clear::kPipelineConfigVersion, c.color, c.alpha, c.depth, 0};
    clear::Payload p;
    p.pipeline = clear_pipeline(config, layout);
    p.color = kColor;
    p.depth = kDepth;
    p.x = kRect.x;
    p.y = kRect.y;
    p.width = kRect.width;
    p.height = kRect.height;
    run_clear(t, layout, p);
    const std::vector<uint8_t> color = efbshot::readTexture(t.color, kSize, kSize, 4);
    const std::vector<uint8_t> normals = efbshot::readTexture(t.normals, kSize, kSize, 4);
    const std::vector<uint8_t> depth_bytes = efbshot::readTexture(t.depth, kSize, kSize, 4);
    ASSERT_EQ(color.size(), kSize * kSize * 4);
    ASSERT_EQ(depth_bytes.size(), kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        // Rows are tightly packed at four bytes a pixel, for the depth target too. Pixel (4, 5),
        // the rectangle's first, starts at (5 * 16 + 4) * 4 = 336.
        const size_t at = (size_t{y} * kSize + x) * 4;
        const bool in = inside(x, y);
        for (int ch = 0; ch < 4; ++ch) {
          // The colour flag governs channels 0 to 2 and the alpha flag governs channel 3, each
          // independently of the other.
          const bool written = in && (ch < 3 ? c.color : c.alpha);
          ASSERT_EQ(color[at + ch], written ? kCleared[ch] : kBefore[ch])
              << x << ", " << y << " channel " << ch;
          // The normals target goes with the depth flag, not the colour flag: clearing depth also
          // zeroes the normals in the rectangle, and otherwise they keep 255.
          ASSERT_EQ(normals[at + ch], in && c.depth ? 0 : 255) << x << ", " << y;
        }
        float d;
        // memcpy reads the float out of the byte buffer without breaking aliasing rules. 0.25 and
        // 1.0 are exact in a 32-bit float, so equality is a fair test.
        std::memcpy(&d, &depth_bytes[at], 4);
        ASSERT_EQ(d, in && c.depth ? kDepth : 1.0f) << x << ", " << y;
      }
    }
  }
}

TEST_F(ClearDevice, ALayoutWithoutDepthBuildsWithoutDepthStencilState) {
  // A depth-stencil state in a pass without a depth attachment fails validation.
  const gfx::RenderTargetLayout layout = make_layout(false, false);
  Targets t;
  clear::Payload p;
  // Depth is asked for on purpose although the layout has none; the pipeline must still match a
  // pass without a depth attachment.
  p.pipeline = clear_pipeline({clear::kPipelineConfigVersion, true, true, true, 0}, layout);
  p.color = {0.0, 1.0, 0.0, 1.0};
  p.width = p.height = kSize;
  // With colour and alpha off and no normals target there is nothing for the fragment stage to
  // write, so its entry point has no return type.
  ASSERT_NE(gfx::clear::build_shader({5, false, false, true, 0}, layout).find("fn fs_main() {"),
            std::string::npos);
  run_clear(t, layout, p);
  const std::vector<uint8_t> color = efbshot::readTexture(t.color, kSize, kSize, 4);
  ASSERT_EQ(color.size(), kSize * kSize * 4);
  EXPECT_EQ(color[0], 0);
  EXPECT_EQ(color[1], 255);
  EXPECT_EQ(color[3], 255);
}

TEST(ClearShader, FragmentStageFollowsTheFlagsAndTheNormalsTargets) {
  // A single triangle reaching to -3 and 3 covers the whole clip square without a vertex buffer.
  // The rectangle does not appear in the text, so it has to be applied outside the shader.
  const std::string kVertex =
      "struct VertexOutput {\n"
      "    @builtin(position) pos: vec4<f32>,\n"
      "};\n"
      "\n"
      "var<private> pos: array<vec2<f32>, 3> = array<vec2<f32>, 3>(\n"
      "    vec2<f32>(-1.0, 1.0),\n"
      "    vec2<f32>(-1.0, -3.0),\n"
      "    vec2<f32>(3.0, 1.0),\n"
      ");\n"
      "\n"
      "@vertex\n"
      "fn vs_main(@builtin(vertex_index) vtxIdx: u32) -> VertexOutput {\n"
      "    var out: VertexOutput;\n"
      "    out.pos = vec4<f32>(pos[vtxIdx], 0.0, 1.0);\n"
      "    return out;\n"
      "}\n";
  // Either flag alone is enough for the colour output; color_write_mask() is what separates RGB
  // from alpha. The output is a constant 1.0, so the clear colour comes from outside the shader as
  // well.
  const std::string kColorOnly =
      "\nstruct FragmentOutput {\n    @location(0) color: vec4f,\n};\n@fragment\n"
      "fn fs_main() -> FragmentOutput {\n    var out: FragmentOutput;\n"
      "    out.color = vec4f(1.0);\n    return out;\n}\n";
  const std::string kDepthOnly =
      "\nstruct FragmentOutput {\n    @location(1) normal1: vec4f,\n};\n@fragment\n"
      "fn fs_main() -> FragmentOutput {\n    var out: FragmentOutput;\n"
      "    out.normal1 = vec4f(0.0);\n    return out;\n}\n";
  const std::string kAll =
      "\nstruct FragmentOutput {\n    @location(0) color: vec4f,\n"
      "    @location(1) normal1: vec4f,\n};\n@fragment\n"
      "fn fs_main() -> FragmentOutput {\n    var out: FragmentOutput;\n"
      "    out.color = vec4f(1.0);\n    out.normal1 = vec4f(0.0);\n    return out;\n}\n";
  const std::string kEmpty = "\n@fragment\nfn fs_main() {\n}\n";
  struct Case {
    clear::PipelineConfig config;
    bool normals;
    std::string fragment;
  };
  // The two depth-only rows differ just in the normals target: with it the shader writes zero
  // normals, without it the fragment stage is empty.
  const Case cases[] = {
      {{5, true, true, false, 0}, true, kColorOnly},
      {{5, false, true, false, 0}, true, kColorOnly},
      {{5, true, false, false, 0}, false, kColorOnly},
      {{5, false, false, true, 0}, true, kDepthOnly},
      {{5, false, false, true, 0}, false, kEmpty},
      {{5, true, true, true, 0}, true, kAll},
      {{5, false, false, false, 0}, true, kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.config.color << c.config.alpha << c.config.depth
                                    << " normals " << c.normals);
    // The whole text is compared, so a change of whitespace in the generator fails too. The layout
    // has depth in all of these cases.
    EXPECT_EQ(clear::build_shader(c.config, make_layout(c.normals, true)), kVertex + c.fragment);
  }
}

TEST(ClearShader, WriteMasks) {
  // The arguments are colour, then alpha. With both off the mask is empty, which is what keeps a
  // depth-only clear from touching the colour target.
  EXPECT_EQ(clear::color_write_mask(true, true), WGPUColorWriteMask_All);
  EXPECT_EQ(clear::color_write_mask(false, true), WGPUColorWriteMask_Alpha);
  EXPECT_EQ(clear::color_write_mask(true, false),
            WGPUColorWriteMask_Red | WGPUColorWriteMask_Green | WGPUColorWriteMask_Blue);
  EXPECT_EQ(clear::color_write_mask(false, false), WGPUColorWriteMask_None);
}

}  // namespace
