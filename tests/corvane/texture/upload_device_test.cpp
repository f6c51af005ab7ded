// Static textures on the real device (lavapipe) behind the layer: every GX format made by
// new_static_texture_2d, staged in a frame, then sampled by a draw per mip level (nearest,
// at texel centres) and read back against the CPU decode; BC1 with and without the device
// feature; spans too short or too long; textures the device refuses; dynamic and render
// textures; the sampler of a clamped LOD range; palette conversion passes. Validation is on and an uncaptured WebGPU
// error ends the process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/core/log.h"
#include "corvane/core/texture_format.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/palette_conv.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

namespace {

using testsupport::layer::count_lines;
using testsupport::layer::submit;
using testsupport::layer::last_line;

// The vertex stage makes one triangle that covers the target: vertices 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), so clip positions (-1,-1), (3,-1) and (-1,3), and no vertex buffer is needed.
// Both fragment entries share bindings 0 and 1; fs_sample adds the sampler at 2 and fs_palette the
// index texture at 3. Binding 1 is the sampled texture for one and the palette for the other,
// which draw_level has to follow when it fills its entries.
constexpr const char* kShader = R"(
struct Params { level: u32, entries: u32, pad0: u32, pad1: u32 }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var smp: sampler;
@group(0) @binding(3) var idx: texture_2d<i32>;

@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
  let p = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return vec4f(p * 2.0 - 1.0, 0.0, 1.0);
}
// Texel centres of the level, nearest.
@fragment fn fs_sample(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  let size = vec2f(textureDimensions(tex, params.level));
  return textureSampleLevel(tex, smp, pos.xy / size, f32(params.level));
}
// Indices through the palette in `tex` (one row of `entries`); out of range: 0.
@fragment fn fs_palette(@builtin(position) pos: vec4f) -> @location(0) vec4f {
  let v = textureLoad(idx, vec2i(pos.xy), i32(params.level)).r;
  if (v < 0 || u32(v) >= params.entries) { return vec4f(0.0); }
  return textureLoad(tex, vec2i(v, 0), 0);
}
)";

// Handles shared by all draws of the process. They are made together in pipelines() and stay alive
// from then on, so draw_level can use them without taking references.
struct Pipelines {
  WGPURenderPipeline sample = nullptr;
  WGPURenderPipeline palette = nullptr;
  WGPUSampler nearest = nullptr;
  WGPUBuffer params = nullptr;
};

// No pipeline layout is set, so WebGPU derives one from the bindings the entry point really uses.
// A bind group for the result must therefore hold exactly those three bindings, no more and no
// fewer.
WGPURenderPipeline make_pipeline(WGPUShaderModule module, const char* entry) {
  WGPUColorTargetState target{};
  // Eight-bit unorm output returns an eight-bit texel unchanged, which is what lets the tests
  // compare whole images for equality.
  target.format = WGPUTextureFormat_RGBA8Unorm;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment{};
  fragment.module = module;
  fragment.entryPoint = gpu::string_view(entry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor d{};
  d.label = gpu::string_view(entry);
  d.vertex.module = module;
  d.vertex.entryPoint = gpu::string_view("vs_main");
  d.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  d.multisample.count = 1;
  // The struct starts zeroed, and a zero sample mask would discard the output of the draw.
  d.multisample.mask = 0xFFFFFFFF;
  d.fragment = &fragment;
  return wgpuDeviceCreateRenderPipeline(gpu::g_device, &d);
}

// Built on the first call, not at static initialisation, because gpu::g_device exists only after
// SetUpTestSuite has started the layer.
Pipelines& pipelines() {
  static Pipelines p = [] {
    Pipelines r;
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = gpu::string_view(kShader);
    WGPUShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    md.label = gpu::string_view("Texture sampling test shader");
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(gpu::g_device, &md);
    r.sample = make_pipeline(module, "fs_sample");
    r.palette = make_pipeline(module, "fs_palette");
    // The pipelines keep what they need of the module, so this reference can go at once.
    wgpuShaderModuleRelease(module);
    WGPUSamplerDescriptor sd{};
    sd.label = gpu::string_view("Texture test nearest sampler");
    sd.addressModeU = sd.addressModeV = sd.addressModeW = WGPUAddressMode_ClampToEdge;
    sd.magFilter = sd.minFilter = WGPUFilterMode_Nearest;
    sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    // A zeroed descriptor would leave this at 0, and the sampler would then clamp each level asked
    // for by textureSampleLevel to level 0. 32 is above any chain length used here.
    sd.lodMaxClamp = 32;
    // WebGPU requires at least 1; the zero of the cleared struct fails validation.
    sd.maxAnisotropy = 1;
    r.nearest = wgpuDeviceCreateSampler(gpu::g_device, &sd);
    WGPUBufferDescriptor bd{};
    bd.label = gpu::string_view("Texture test params");
    // Four u32 values, the layout of Params in the shader and of the params array in draw_level.
    bd.size = 16;
    bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    r.params = wgpuDeviceCreateBuffer(gpu::g_device, &bd);
    return r;
  }();
  return p;
}

// Draws level `level` of `t` (through `palette` for an index texture) into an RGBA8 target
// of the level's size and reads it back.
std::vector<uint8_t> draw_level(const gfx::TextureRef& t, uint32_t level,
                                const gfx::TextureRef* palette = nullptr) {
  Pipelines& p = pipelines();
  // Sizes halve rounding down and stop at 1: for 13x7, level 1 is 6x3, level 2 is 3x1 and level 3
  // is 1x1.
  const uint32_t w = std::max(1u, t.size.width >> level), h = std::max(1u, t.size.height >> level);
  // The palette's width is its number of entries, since palettes are one texel high. fs_palette
  // uses it as the bound past which an index reads 0; fs_sample ignores it.
  const uint32_t params[4] = {level, palette ? palette->size.width : 0, 0, 0};
  // The queue performs this write before the draw submitted after it. As the draw's pixels are
  // already read back when this function returns, one buffer can serve all calls in turn.
  wgpuQueueWriteBuffer(gpu::g_queue, p.params, 0, params, sizeof(params));
  WGPURenderPipeline pipeline = palette ? p.palette : p.sample;
  WGPUBindGroupEntry e[3]{};
  e[0].binding = 0;
  e[0].buffer = p.params;
  e[0].size = 16;
  // For an index texture the palette takes the place of the sampled texture here, and the indices
  // move to binding 3. Without a palette, binding 1 is the texture itself and the third entry is
  // the sampler at binding 2.
  e[1].binding = 1;
  e[1].textureView = palette ? palette->view.get() : t.view.get();
  e[2].binding = palette ? 3 : 2;
  if (palette) e[2].textureView = t.view.get();
  else e[2].sampler = p.nearest;
  return efbshot::drawToRgba8(pipeline, e, 3, w, h, "Texture test target");
}

// The same seed gives the same bytes on every run, so a mismatch can be repeated. Each byte is the
// low eight bits of one generator output.
std::vector<uint8_t> random_bytes(uint64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Size of level 0 and the number of levels asked for, which may be more than the size can halve
// into.
struct Size {
  uint32_t width, height, levels;
};

// The CPU decode as RGBA8 levels; a passthrough answer (no bytes) is the data itself.
struct Reference {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};
// `img` must hold a value; it is read without a check. Both branches return a tightly packed RGBA8
// chain, largest level first, which is the layout level_of walks.
Reference reference(const std::optional<gfx::ImageData>& img, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& data) {
  // An empty result means the input was already RGBA8 in the right order, so the input bytes are
  // the expected pixels.
  if (img->size == 0) return {width, height, data};
  return {width, height, {img->data.get(), img->data.get() + img->size}};
}

// Level `level`'s RGBA8 texels inside a chain.
std::vector<uint8_t> level_of(const Reference& r, uint32_t level) {
  // Skips the levels before the wanted one. For 13x7 and level 1 the offset is 13 * 7 * 4 = 364
  // bytes and the level itself is 6 * 3 * 4 = 72 bytes.
  uint64_t offset = 0;
  for (uint32_t i = 0; i < level; ++i)
    offset += uint64_t{std::max(1u, r.width >> i)} * std::max(1u, r.height >> i) * 4;
  const uint64_t n =
      uint64_t{std::max(1u, r.width >> level)} * std::max(1u, r.height >> level) * 4;
  // The chain must reach at least to the end of this level, as the iterators are not checked
  // against its size.
  return {r.rgba.begin() + offset, r.rgba.begin() + offset + n};
}

// Largest difference of one channel (alpha apart) and of alpha over two RGBA8 images.
struct Diff {
  // Kept apart because the BC1 test allows a tolerance in colour and none in alpha.
  int color = 0;
  int alpha = 0;
};
// For example, {10, 20, 30, 255} against {14, 20, 27, 255} gives color 4 and alpha 0. The maximum
// is taken over the whole image, not per texel.
Diff diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const int v = std::abs(int(a[i]) - int(b[i]));
    // Byte 3 of each four is alpha in RGBA8 order.
    if (i % 4 == 3) d.alpha = std::max(d.alpha, v);
    else d.color = std::max(d.color, v);
  }
  return d;
}

// A frame is open during the whole body of each test, because creating or writing a texture stages
// its upload in the current packet. Texels are on the device only after that frame has ended, so a
// test creates its textures, calls flush() and then draws.
class TextureDevice : public ::testing::Test {
 protected:
  // The device is started once for the suite and shared by its tests. BC support is required up
  // front, since the BC1 tests expect a block-compressed texture.
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Texture test", "corvane_textures"));
    ASSERT_TRUE(gpu::g_has_bc_textures);
  }
  void SetUp() override { ASSERT_TRUE(gfx::begin_frame()); }
  // Ends the frame so its uploads reach their textures.
  void flush() {
    // Recording is finished first, then the packet is handed over, then sync() runs before
    // anything is read back. The new frame lets the test go on staging and gives TearDown an open
    // frame to end.
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
    ASSERT_TRUE(gfx::begin_frame());
  }
  void TearDown() override {
    gfx::finish();
    gfx::end_frame(submit);
    gfx::sync();
    // The BC1 test turns this off for a while, and a failed ASSERT in between leaves the test
    // early. Restoring it here keeps that from changing the tests that follow.
    gpu::g_has_bc_textures = true;
  }
};

// All 33 textures (11 formats in 3 sizes) are staged in a single frame before the one flush, so
// uploads of different formats and row lengths also have to share a packet correctly. Equality is
// exact, since nearest sampling at texel centres does no filtering.
TEST_F(TextureDevice, EveryFormatSamplesAsItsCpuDecodeAtEveryLevel) {
  const uint32_t formats[] = {gfx::GX_TF_I4,     gfx::GX_TF_I8,     gfx::GX_TF_IA4,
                              gfx::GX_TF_IA8,    gfx::GX_TF_RGB565, gfx::GX_TF_RGB5A3,
                              gfx::GX_TF_RGBA8,  gfx::GX_TF_CMPR,   gfx::GX_TF_R8_PC,
                              gfx::GX_TF_RG8_PC, gfx::GX_TF_RGBA8_PC};
  // 13x7 does not fill whole GX tiles, 32x16 halves down to 2x1 over its 5 levels, and 1x1 asks
  // for 4 levels where just one can exist.
  const Size sizes[] = {{13, 7, 1}, {32, 16, 5}, {1, 1, 4}};
  struct Case {
    uint32_t format;
    Size size;
    // Kept until after the flush, because the CPU decode that gives the expected pixels needs the
    // same bytes.
    std::vector<uint8_t> data;
    std::shared_ptr<gfx::TextureRef> texture;
  };
  std::vector<Case> cases;
  uint32_t seed = 1;
  for (uint32_t f : formats)
    for (const Size& s : sizes) {
      // The buffer covers the levels asked for, even those the device will not have, and each case
      // gets its own seed so that mixed-up uploads do not compare equal by chance.
      Case c{f, s, random_bytes(corvane::gx::texture_buffer_size(f, s.width, s.height, s.levels), seed++), nullptr};
      c.texture = gfx::new_static_texture_2d(s.width, s.height, s.levels, f, c.data, false,
                                             "Static test texture");
      ASSERT_TRUE(c.texture) << gfx::tex_fmt_name(f) << ": " << last_line();
      EXPECT_EQ(c.texture->format, WGPUTextureFormat_RGBA8Unorm);
      // This is the count asked for, not the device's: the 1x1 texture reports 4 here, while
      // wgpuTextureGetMipLevelCount gives 1 for it below.
      EXPECT_EQ(c.texture->mip_count, s.levels);
      EXPECT_EQ(c.texture->gx_format, f);
      // Static textures are sampled and not rendered to; compare the dynamic and render textures
      // further down, which do have this view.
      EXPECT_FALSE(c.texture->attachment_view);
      cases.push_back(std::move(c));
    }
  flush();
  for (const Case& c : cases) {
    const std::optional<gfx::ImageData> cpu =
        gfx::convert_texture(c.format, c.size.width, c.size.height, c.size.levels, c.data);
    ASSERT_TRUE(cpu);
    const Reference want = reference(cpu, c.size.width, c.size.height, c.data);
    // The device keeps as many levels as the size halves (one for 1x1).
    const uint32_t levels = wgpuTextureGetMipLevelCount(c.texture->texture.get());
    EXPECT_EQ(levels, c.size.width == 1 ? 1u : c.size.levels);
    // Bounded by the device's level count, as drawing a level the texture lacks would have nothing
    // to compare.
    for (uint32_t level = 0; level < levels; ++level)
      ASSERT_EQ(draw_level(*c.texture, level), level_of(want, level))
          << gfx::tex_fmt_name(c.format) << " " << c.size.width << "x" << c.size.height
          << " level " << level;
  }
}

// The device path applies the palette in the shader and the CPU path while decoding; both must
// agree, also on indices past the palette's end.
TEST_F(TextureDevice, IndexTexturesThroughTheirPaletteEqualTheCpuPaletteDecode) {
  struct Case {
    uint32_t format;
    uint32_t tlut_format;
    uint16_t entries;  // fewer than the indices reach: the rest read 0
  };
  // Sixteen entries cover all C4 indices. With 200 entries the C8 indices 200 to 255 fall outside,
  // and C14X2 goes past its 4096 entries as well.
  const Case cases[] = {{gfx::GX_TF_C4, gfx::GX_TL_IA8, 16},
                        {gfx::GX_TF_C8, gfx::GX_TL_RGB565, 200},
                        {gfx::GX_TF_C14X2, gfx::GX_TL_RGB5A3, 4096}};
  const Size s{13, 7, 3};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    std::vector<uint8_t> data =
        random_bytes(corvane::gx::texture_buffer_size(c.format, s.width, s.height, s.levels), seed++);
    if (c.format == gfx::GX_TF_C14X2)  // indices up to 0x3FFF; keep most of them in range
      for (size_t i = 0; i < data.size(); i += 2) data[i] &= 0x1F;
    const std::vector<uint8_t> tlut = random_bytes(uint64_t{2} * c.entries, seed++);
    auto indices = gfx::new_static_texture_2d(s.width, s.height, s.levels, c.format, data, false,
                                              "Index test texture");
    // A palette is a texture of `entries` by 1, so entry v is texel (v, 0), the one fs_palette
    // loads.
    auto palette = gfx::new_static_texture_2d(c.entries, 1, 1,
                                              gfx::tlut_texture_format(c.tlut_format), tlut,
                                              true, "Palette test texture");
    ASSERT_TRUE(indices && palette);
    // Indices stay signed integers and reach the shader unscaled, which is why it also tests for v
    // < 0.
    EXPECT_EQ(indices->format, WGPUTextureFormat_R16Sint);
    EXPECT_EQ(palette->format, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(palette->size.width, c.entries);
    flush();
    const std::optional<gfx::ImageData> cpu = gfx::convert_texture_with_tlut(
        c.format, s.width, s.height, s.levels, data, c.tlut_format, c.entries, tlut);
    ASSERT_TRUE(cpu);
    for (uint32_t level = 0; level < s.levels; ++level)
      ASSERT_EQ(draw_level(*indices, level, palette.get()),
                level_of(reference(cpu, s.width, s.height, data), level))
          << gfx::tex_fmt_name(c.format) << " level " << level;
  }
}

TEST_F(TextureDevice, Bc1UploadsBlocksOnTheDeviceAndDecodesExactlyWithoutIt) {
  // 8x8 with 4 levels has a 2x2 and a 1x1 level, each uploaded as one 4x4 block.
  const Size sizes[] = {{8, 8, 4}, {16, 8, 3}};
  uint32_t seed = 200;
  for (const Size& s : sizes) {
    const std::vector<uint8_t> data = random_bytes(
        corvane::gx::texture_buffer_size(gfx::GX_TF_BC1_PC, s.width, s.height, s.levels), seed++);
    gpu::g_has_bc_textures = true;
    // The packet may already hold uploads, so the new ones are counted from here.
    const size_t first_upload = gfx::current_packet()->uploads.size();
    auto bc = gfx::new_static_texture_2d(s.width, s.height, s.levels, gfx::GX_TF_BC1_PC, data,
                                         false, "BC1 test texture");
    ASSERT_TRUE(bc);
    EXPECT_EQ(bc->format, WGPUTextureFormat_BC1RGBAUnorm);
    const auto& uploads = gfx::current_packet()->uploads;
    // One upload per level, in level order; the loop below relies on that to find level i at
    // first_upload + i.
    ASSERT_EQ(uploads.size(), first_upload + s.levels);
    for (uint32_t i = 0; i < s.levels; ++i) {
      const gfx::TextureUpload& u = uploads[first_upload + i];
      // Rounds the level up to whole blocks. For 8x8, level 2 is 2 wide: (2 + 3) / 4 * 4 = 4, so
      // one block of 8 bytes in one row. Level 0 is 8 wide, with 16 bytes per row and 2 block
      // rows.
      const uint32_t w = std::max(4u, (std::max(1u, s.width >> i) + 3) / 4 * 4);
      const uint32_t h = std::max(4u, (std::max(1u, s.height >> i) + 3) / 4 * 4);
      EXPECT_EQ(u.mip_level, i);
      EXPECT_EQ(u.width, w);
      EXPECT_EQ(u.height, h);
      EXPECT_EQ(u.row_bytes, w / 4 * 8);
      EXPECT_EQ(u.row_count, h / 4);
    }
    // The texture format is chosen at creation, so turning the flag off around this one call is
    // enough to get the decoded RGBA8 variant from the same data.
    gpu::g_has_bc_textures = false;
    auto rgba = gfx::new_static_texture_2d(s.width, s.height, s.levels, gfx::GX_TF_BC1_PC, data,
                                           false, "BC1 as RGBA8 test texture");
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->format, WGPUTextureFormat_RGBA8Unorm);
    const std::optional<gfx::ImageData> cpu =
        gfx::convert_texture(gfx::GX_TF_BC1_PC, s.width, s.height, s.levels, data);
    ASSERT_TRUE(cpu);
    // Set back before the flush, so the frame with both textures ends under the device's real
    // feature set.
    gpu::g_has_bc_textures = true;
    flush();
    for (uint32_t level = 0; level < s.levels; ++level) {
      const std::vector<uint8_t> want = level_of(reference(cpu, s.width, s.height, data), level);
      EXPECT_EQ(draw_level(*rgba, level), want) << "level " << level;
      const Diff d = diff(draw_level(*bc, level), want);
      // The hardware interpolates at thirds with its own rounding; alpha is exact.
      EXPECT_LE(d.color, 12) << "level " << level;
      EXPECT_EQ(d.alpha, 0) << "level " << level;
    }
  }
}

// A texture is made from the bytes it needs: one byte less refuses it, surplus bytes give a
// warning and are ignored. Here need is 16 * 16 * 4 = 1024, so the spans are 1023 and 1124 bytes
// long.
TEST_F(TextureDevice, SpansShorterThanTheTextureAreRefusedLongerOnesWarn) {
  const uint64_t need = corvane::gx::texture_buffer_size(gfx::GX_TF_RGBA8, 16, 16, 1);
  std::vector<uint8_t> data = random_bytes(need + 100, 7);
  const size_t uploads = gfx::current_packet()->uploads.size();
  EXPECT_FALSE(gfx::new_static_texture_2d(16, 16, 1, gfx::GX_TF_RGBA8,
                                          std::span(data).first(need - 1), false, "Short"));
  // The label in the line ties it to this call, and the count of one also catches a message
  // printed twice.
  EXPECT_EQ(count_lines("new_static_texture_2d[Short]: texture needs " + std::to_string(need) +
                        " bytes, but given " + std::to_string(need - 1) + " bytes"),
            1u);
  // A refused texture must leave nothing staged, or the frame would upload to a texture that does
  // not exist.
  EXPECT_EQ(gfx::current_packet()->uploads.size(), uploads);

  auto t = gfx::new_static_texture_2d(16, 16, 1, gfx::GX_TF_RGBA8, data, false, "Long");
  ASSERT_TRUE(t);
  EXPECT_EQ(count_lines("warning: new_static_texture_2d[Long]: texture used " +
                        std::to_string(need) + " bytes, but given " +
                        std::to_string(need + 100) + " bytes"),
            1u);
  // GPU-ready data is measured in its own format.
  auto ready = gfx::create_texture_2d(4, 4, 1, gfx::GX_TF_RGBA8_PC, "Ready");
  ASSERT_TRUE(ready);
  // With this mark write_texture measures by the WebGPU format: 4 * 4 texels of 4 bytes make 64. A
  // span of 72 bytes passes with a warning and one of 63 is refused.
  ready->gx_format = gfx::kGpuReadyFormat;
  EXPECT_TRUE(gfx::write_texture(*ready, std::span(data).first(64 + 8)));
  EXPECT_EQ(count_lines("write_texture: texture used 64 bytes, but given 72 bytes"), 1u);
  EXPECT_FALSE(gfx::write_texture(*ready, std::span(data).first(63)));
  EXPECT_EQ(count_lines("write_texture: texture needs 64 bytes, but given 63 bytes"), 1u);
}

// Both uploads go to the same texture in one frame, so the test also checks that they are carried
// out in the order they were staged: if the first came last, its bytes would show.
TEST_F(TextureDevice, WriteTextureReplacesTheContents) {
  const Size s{13, 7, 2};
  const uint64_t n = corvane::gx::texture_buffer_size(gfx::GX_TF_RGB5A3, s.width, s.height, s.levels);
  const std::vector<uint8_t> first = random_bytes(n, 11), second = random_bytes(n, 12);
  auto t = gfx::new_static_texture_2d(s.width, s.height, s.levels, gfx::GX_TF_RGB5A3, first,
                                      false, "Rewritten");
  ASSERT_TRUE(t);
  ASSERT_TRUE(gfx::write_texture(*t, second));
  flush();
  const auto cpu = gfx::convert_texture(gfx::GX_TF_RGB5A3, s.width, s.height, s.levels, second);
  for (uint32_t level = 0; level < s.levels; ++level)
    EXPECT_EQ(draw_level(*t, level), level_of(reference(cpu, s.width, s.height, second), level));
}

// BC support is on here, so the format stays BC1, and 13x7 is not a multiple of 4 in either
// direction. The 1024 bytes are more than the blocks need, which leaves the size as the reason for
// the refusal.
TEST_F(TextureDevice, ATextureTheDeviceRefusesIsNullWithAnErrorLine) {
  // BC1 needs whole blocks at level 0.
  std::vector<uint8_t> data(1024);
  EXPECT_FALSE(gfx::new_static_texture_2d(13, 7, 1, gfx::GX_TF_BC1_PC, data, false, "Odd BC1"));
  EXPECT_EQ(count_lines("error: Failed to create texture Odd BC1 (13x7, 1 levels, BC1RGBAUnorm)"),
            1u);
}

// Drawing into the texture and sampling it go through the same view handle. The formats differ in
// origin: the dynamic texture takes the surface's format whatever its GX format says, while the
// render texture follows its GX format, so C8 becomes R16Sint.
TEST_F(TextureDevice, DynamicAndRenderTexturesShareOneViewForAttachmentAndSampling) {
  auto dynamic = gfx::new_dynamic_texture_2d(64, 32, gfx::GX_TF_RGBA8, "Resolved Texture");
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(dynamic->format, gpu::g_graphics_config.surface.format);
  EXPECT_EQ(dynamic->attachment_view.get(), dynamic->view.get());
  EXPECT_EQ(dynamic->mip_count, 1u);
  EXPECT_EQ(dynamic->gx_format, gfx::GX_TF_RGBA8);
  auto render = gfx::new_render_texture(64, 32, gfx::GX_TF_C8, "GX Dynamic Palette Texture");
  ASSERT_TRUE(render);
  EXPECT_EQ(render->format, WGPUTextureFormat_R16Sint);
  EXPECT_EQ(render->attachment_view.get(), render->view.get());
  EXPECT_EQ(render->size.width, 64u);
  EXPECT_EQ(render->size.height, 32u);
}

TEST_F(TextureDevice, GeneratedSamplersAreAcceptedIncludingAnInvertedLodRange) {
  // Linear mip-linear, anisotropy code 2, LOD min 4.0 over max 1.0.
  const uint32_t mode0 = (6u << 5) | (1u << 4) | (2u << 19) | 1u | (2u << 2);
  // The range is in sixteenths: 64 / 16 = 4.0 for the minimum and 16 / 16 = 1.0 for the maximum.
  const uint32_t mode1 = 64u | (16u << 8);
  for (const bool with_texture : {false, true}) {
    gfx::TextureRef t;
    const WGPUSamplerDescriptor d = gfx::sampler_descriptor(mode0, mode1, with_texture ? &t : nullptr);
    EXPECT_EQ(d.lodMinClamp, 4.0f);
    // The maximum is raised to the minimum, since WebGPU rejects a sampler whose lodMaxClamp is
    // below its lodMinClamp.
    EXPECT_EQ(d.lodMaxClamp, 4.0f);
    // A rejected descriptor shows up as an uncaptured device error, which ends the process, more
    // than as a null handle.
    WGPUSampler s = wgpuDeviceCreateSampler(gpu::g_device, &d);
    ASSERT_NE(s, nullptr);
    wgpuSamplerRelease(s);
  }
}

// ---- Palette conversion passes ---------------------------------------------------------------

std::shared_ptr<gfx::TextureRef> palette_texture(uint32_t tlut_format, const std::vector<uint8_t>& tlut) {
  // Two bytes per entry, so 512 bytes of TLUT make a 256x1 texture.
  return gfx::new_static_texture_2d(static_cast<uint32_t>(tlut.size() / 2), 1, 1,
                                    gfx::tlut_texture_format(tlut_format), tlut, true,
                                    "Palette test texture");
}

// Indices arrive as normalised colour, as they would from a rendered image, and the pass has to
// turn each back into the exact integer. An error of one step would pick a neighbouring random
// entry and fail the compare.
TEST_F(TextureDevice, PaletteConversionsOfFloatIndicesReadEntryKExactly) {
  namespace conv = gfx::tex_palette_conv;
  struct Case {
    uint32_t variant;
    uint32_t entries;  // the source holds index k at texel k as k / (entries - 1)
    uint32_t scale;    // target size over source size
  };
  // The last case draws into a target twice the source size, where each index must cover a 2x2
  // square without blending into its neighbours.
  const Case cases[] = {{conv::FromFloat8, 256, 1}, {conv::FromFloat4, 16, 1}, {conv::FromFloat8, 256, 2}};
  uint32_t seed = 300;
  for (const Case& c : cases) {
    std::vector<uint8_t> source_bytes(size_t{c.entries} * 4);
    for (uint32_t k = 0; k < c.entries; ++k) {
      // The step is 1 for 256 entries and 17 for 16, so entry 15 is stored as 15 * 17 = 255, full
      // scale.
      source_bytes[k * 4] = static_cast<uint8_t>(k * (255 / (c.entries - 1)));
      source_bytes[k * 4 + 3] = 255;
    }
    const std::vector<uint8_t> tlut = random_bytes(size_t{c.entries} * 2, seed++);
    gfx::PaletteConversion pc;
    pc.variant = c.variant;
    pc.source = gfx::new_static_texture_2d(c.entries, 1, 1, gfx::GX_TF_RGBA8_PC, source_bytes, false,
                                           "Float index test texture");
    pc.palette = palette_texture(gfx::GX_TL_RGB5A3, tlut);
    pc.target = gfx::new_render_texture(c.entries * c.scale, c.scale, gfx::GX_TF_RGBA8,
                                        "GX Dynamic Palette Texture");
    ASSERT_TRUE(pc.source && pc.palette && pc.target);
    // The conversion is moved away on the next line, so the target is kept by a reference of its
    // own for the read-back.
    const std::shared_ptr<gfx::TextureRef> target = pc.target;
    gfx::push_palette_conversion(std::move(pc));
    flush();
    const std::optional<gfx::ImageData> colors =
        gfx::convert_tlut(gfx::GX_TF_RGB5A3, c.entries, tlut);
    const std::vector<uint8_t> got = draw_level(*target, 0);
    ASSERT_EQ(got.size(), size_t{c.entries} * c.scale * c.scale * 4);
    for (uint32_t y = 0; y < c.scale; ++y)
      for (uint32_t x = 0; x < c.entries * c.scale; ++x) {
        // Undoes the scale: at scale 2, columns 4 and 5 both belong to entry 2.
        const uint32_t k = x / c.scale;
        ASSERT_EQ(std::memcmp(&got[(size_t{y} * c.entries * c.scale + x) * 4],
                              colors->data.get() + k * 4, 4),
                  0)
            << "variant " << c.variant << " texel " << x << ", " << y << " entry " << k;
      }
  }
}

TEST_F(TextureDevice, DirectPaletteConversionEqualsTheCpuPaletteDecode) {
  // A 16x16 C8 texture holds each index 0-255 once.
  std::vector<uint8_t> indices(256);
  // 37 is odd, so multiplying by it modulo 256 visits each value once; i = 7 gives 270, stored as
  // 14. The indices are thus out of order, and a pass that used the position in place of the index
  // would fail.
  for (uint32_t i = 0; i < 256; ++i) indices[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const uint32_t tlut_format : {gfx::GX_TL_IA8, gfx::GX_TL_RGB565, gfx::GX_TL_RGB5A3}) {
    // 512 bytes are 256 entries, so no index is out of range. Adding the format to the seed gives
    // each format a different palette.
    const std::vector<uint8_t> tlut = random_bytes(512, 400 + tlut_format);
    gfx::PaletteConversion pc;
    pc.variant = gfx::tex_palette_conv::Direct;
    // C8 makes an integer index texture, which the Direct variant reads, unlike the RGBA8 sources
    // of the FromFloat variants.
    pc.source = gfx::new_static_texture_2d(16, 16, 1, gfx::GX_TF_C8, indices, false, "C8 test texture");
    pc.palette = palette_texture(tlut_format, tlut);
    pc.target = gfx::new_render_texture(16, 16, gfx::GX_TF_RGBA8, "GX Dynamic Palette Texture");
    ASSERT_TRUE(pc.source && pc.palette && pc.target);
    const std::shared_ptr<gfx::TextureRef> target = pc.target;
    gfx::push_palette_conversion(std::move(pc));
    flush();
    const std::optional<gfx::ImageData> cpu =
        gfx::convert_texture_with_tlut(gfx::GX_TF_C8, 16, 16, 1, indices, tlut_format, 256, tlut);
    ASSERT_TRUE(cpu);
    EXPECT_EQ(draw_level(*target, 0), level_of(reference(cpu, 16, 16, indices), 0))
        << gfx::tlut_fmt_name(tlut_format);
  }
}

// A render pass without draws can be dropped, yet the conversions attached to it write textures
// that later draws sample. They must still run.
TEST_F(TextureDevice, ASkippedPassStillEncodesItsPaletteConversions) {
  std::vector<uint8_t> source_bytes(16 * 4, 0);
  for (uint32_t k = 0; k < 16; ++k) source_bytes[k * 4] = static_cast<uint8_t>(k * 17);
  const std::vector<uint8_t> tlut = random_bytes(32, 500);
  gfx::PaletteConversion pc;
  pc.variant = gfx::tex_palette_conv::FromFloat4;
  pc.source = gfx::new_static_texture_2d(16, 1, 1, gfx::GX_TF_RGBA8_PC, source_bytes, false, "Source");
  pc.palette = palette_texture(gfx::GX_TL_IA8, tlut);
  pc.target = gfx::new_render_texture(16, 1, gfx::GX_TF_RGBA8, "GX Dynamic Palette Texture");
  const std::shared_ptr<gfx::TextureRef> target = pc.target;
  // The continuation pass of a copy without clears loads its targets: with no draws, skipped.
  const float black[4] = {0, 0, 0, 1};
  // This has to come before the push, because the conversion attaches to the pass that is open at
  // that moment.
  gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, black, 1.0f, 6, 1);
  gfx::push_palette_conversion(std::move(pc));
  gfx::finish();
  // The packet is inspected between finish() and end_frame(), which is why the steps of flush()
  // are written out here.
  EXPECT_TRUE(gfx::current_packet()->passes.back().may_skip);
  EXPECT_EQ(gfx::current_packet()->passes.back().palette_conversions.size(), 1u);
  gfx::end_frame(submit);
  gfx::sync();
  // TearDown ends a frame, so one must be open again.
  ASSERT_TRUE(gfx::begin_frame());
  const std::optional<gfx::ImageData> colors = gfx::convert_tlut(gfx::GX_TF_IA8, 16, tlut);
  const std::vector<uint8_t> got = draw_level(*target, 0);
  // Sixteen entries of 4 bytes each, the whole of the 16x1 target.
  EXPECT_EQ(std::vector<uint8_t>(colors->data.get(), colors->data.get() + 64), got);
}

}  // namespace
