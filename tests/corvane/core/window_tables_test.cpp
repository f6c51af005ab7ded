// The window's and the device's arithmetic without a window or a device: the letterbox
// rectangle, framebuffer sizes under render scale and aspect lock, creation sizes, the
// picture pass's scissor, surface format and present mode choices, required limits and the
// immediate block's form, the resample target size and start-up's configuration defaults.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <SDL.h>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/core/present.h"
#include "corvane/core/window.h"

namespace gpu = corvane::gpu;
namespace window = corvane::window;

namespace {

// The rectangle keeps the source's aspect inside the target: the tighter axis is filled and the
// other is centred. For 1280x720 showing 640x480 the height binds, so the width is 720 * 640 / 480
// = 960 and x is (1280 - 960) / 2 = 160.
TEST(WindowTables, FitAspect) {
  struct Case {
    uint32_t tw, th, sw, sh;
    gpu::Viewport want;
  };
  // The 1001x600 row fixes how an odd margin is split: 201 spare columns give 100.5, and x is
  // expected as 100, so the spare column falls on the right. The 1x1000 row does the same with 999
  // spare lines and y 499. A zero on either side of either size gives a viewport of zeros
  // throughout, max_depth included, which differs from an ordinary result's depth range of 0 to 1.
  const Case cases[] = {
      {1280, 720, 640, 480, {160, 0, 960, 720, 0, 1}},
      {640, 960, 640, 480, {0, 240, 640, 480, 0, 1}},
      {1001, 600, 640, 480, {100, 0, 800, 600, 0, 1}},
      {1280, 960, 640, 480, {0, 0, 1280, 960, 0, 1}},
      {1920, 1080, 1707, 960, {0, 0, 1920, 1080, 0, 1}},  // 1079.8 rounds to the full height
      {1, 1000, 1000, 1, {0, 499, 1, 1, 0, 1}},             // never below one pixel
      {0, 720, 640, 480, {0, 0, 0, 0, 0, 0}},
      {1280, 0, 640, 480, {0, 0, 0, 0, 0, 0}},
      {1280, 720, 0, 480, {0, 0, 0, 0, 0, 0}},
      {1280, 720, 640, 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const gpu::Viewport v = gpu::fit_aspect(c.tw, c.th, c.sw, c.sh);
    // The comparison covers the whole viewport exactly, without a tolerance, so the results must
    // already be whole pixels. The message spells out each field because a failing row is
    // otherwise hard to tell from its neighbours.
    EXPECT_EQ(v, c.want) << c.tw << "x" << c.th << " <- " << c.sw << "x" << c.sh << ": got {"
                         << v.x << ", " << v.y << ", " << v.width << ", " << v.height << ", "
                         << v.min_depth << ", " << v.max_depth << "}";
  }
}

// Two questions decide the size: how many lines to render (the scale times the EFB's, or the
// window's own at scale 0 or NaN), and whether the EFB's aspect or the window's shapes the
// picture. At scale 2 in a 1920x1080 window there are 960 lines; the window's aspect makes 1706.7,
// rounded to 1707 columns, while the lock makes 960 * 640 / 480 = 1280.
TEST(WindowTables, FramebufferSizeWithRenderScaleAndAspectLock) {
  struct Case {
    uint32_t nw, nh;
    float scale;
    uint32_t vw, vh;
    bool lock;
    uint32_t w, h;
  };
  // NaN fails every ordered comparison, so a test such as scale <= 0 alone would let it through
  // into the size; the second row guards against that.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In a window narrower than the EFB's aspect the lead changes sides: 1000x1000 at scale 1 keeps
  // 640 columns and takes 640 lines from the window's square shape, so the picture never drops
  // below the EFB's width there. The rows with a missing EFB width or window height expect 480
  // lines at scale 2, not 960: when an aspect cannot be formed the EFB size is used unscaled,
  // raised to one pixel where it is zero.
  const Case cases[] = {
      {1920, 1080, 0.0f, 640, 480, false, 1920, 1080},  // follows the window
      {1920, 1080, nan, 640, 480, false, 1920, 1080},   // NaN is no scale
      {1920, 1080, 2.0f, 640, 480, false, 1707, 960},   // N times the lines, window's aspect
      {1920, 1080, 2.0f, 640, 480, true, 1280, 960},
      {1920, 1080, 0.0f, 640, 480, true, 1440, 1080},
      {1000, 1000, 0.0f, 640, 480, true, 1000, 750},
      {1280, 720, 1.0f, 640, 480, true, 640, 480},
      {1280, 720, 1.0f, 640, 480, false, 853, 480},
      {1000, 1000, 1.0f, 640, 480, false, 640, 640},  // taller than the EFB: width leads
      {1000, 1000, 1.0f, 640, 480, true, 640, 480},
      {1280, 960, 1.0f, 640, 480, true, 640, 480},
      {1280, 960, 0.5f, 640, 480, false, 320, 240},
      {1280, 960, 2.0f, 0, 480, false, 1, 480},  // no EFB width: at least one pixel
      {1280, 960, 0.0f, 0, 480, true, 1280, 960},  // no lock without an EFB size
      {1280, 0, 2.0f, 640, 480, false, 640, 480},   // no window aspect: the EFB size
  };
  for (const Case& c : cases) {
    const window::FramebufferSize fb =
        window::framebuffer_size(c.nw, c.nh, c.scale, c.vw, c.vh, c.lock);
    EXPECT_EQ(fb.width, c.w) << c.nw << "x" << c.nh << " scale " << c.scale << " efb " << c.vw
                             << "x" << c.vh << " lock " << c.lock;
    EXPECT_EQ(fb.height, c.h) << c.nw << "x" << c.nh << " scale " << c.scale << " efb " << c.vw
                              << "x" << c.vh << " lock " << c.lock;
  }
}

// The sizes are signed because a negative one is a case of its own. Zero on either axis drops both
// values for 1280x960, whereas a negative number counts as a very small size and is raised to the
// minimum on its own axis: -5x600 becomes 640x600, with the height kept.
TEST(WindowTables, CreationSize) {
  struct Case {
    int32_t w, h;
    uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {0, 720, 1280, 960}, {1280, 0, 1280, 960}, {320, 200, 640, 480},
      {1920, 1080, 1920, 1080}, {-5, 600, 640, 600},
  };
  for (const Case& c : cases) {
    const window::FramebufferSize s = window::creation_size(c.w, c.h);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h;
  }
}

// The edges are rounded, not the size: the near edge goes down, the far edge goes up, and the
// width is their difference. With x 10.5 and width 100.2 the far edge is 110.7, so the scissor
// runs from 10 to 111 and is 101 wide; rounding the width by itself could lose a partly covered
// column.
TEST(WindowTables, PictureScissorRoundsOutwardAndClampsToTheSurface) {
  using corvane::ScissorRect;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(corvane::scissor_for({160, 0, 960, 720, 0, 1}, 1280, 720),
            (ScissorRect{160, 0, 960, 720}));
  EXPECT_EQ(corvane::scissor_for({10.5f, 20.25f, 100.2f, 50.5f, 0, 1}, 1280, 720),
            (ScissorRect{10, 20, 101, 51}));
  // Clamping happens on the edges too. The far edge is -100 + 2000 = 1900, cut to 1280, and the
  // near edge is raised to 0; clamping the width alone would ignore the part that lies left of the
  // surface.
  EXPECT_EQ(corvane::scissor_for({-100, -50, 2000, 1000, 0, 1}, 1280, 720),
            (ScissorRect{0, 0, 1280, 720}));
  // A picture wholly outside collapses onto the surface's corner with no area, so the offset plus
  // the size still stays within the surface.
  EXPECT_EQ(corvane::scissor_for({1300, 800, 10, 10, 0, 1}, 1280, 720),
            (ScissorRect{1280, 720, 0, 0}));
  // NaN plus infinity is NaN, so both horizontal edges become 0 and the width is 0, while the
  // height is worked out as usual.
  EXPECT_EQ(corvane::scissor_for({nan, 0, inf, 720, 0, 1}, 1280, 720),
            (ScissorRect{0, 0, 0, 720}));
  EXPECT_EQ(corvane::clamp_coordinate(nan, 100), 0u);
  EXPECT_EQ(corvane::clamp_coordinate(-inf, 100), 0u);
  // Infinity goes to 0 and not to the limit, unlike the finite 150 below: a value that is not
  // finite is treated as no coordinate at all.
  EXPECT_EQ(corvane::clamp_coordinate(inf, 100), 0u);
  EXPECT_EQ(corvane::clamp_coordinate(150.0f, 100), 100u);
  EXPECT_EQ(corvane::clamp_coordinate(42.0f, 100), 42u);
}

// An 8-bit BGRA or RGBA format is preferred, and an sRGB entry is answered with its plain Unorm
// twin. The first list yields BGRA8Unorm, which it does not contain, ahead of the RGBA8Unorm it
// does: order in the list decides between 8-bit entries. In the last list the 8-bit entry wins
// from second place; with none present, as in the wide list, the first entry is taken unchanged.
TEST(WindowTables, SurfaceFormatChoice) {
  const WGPUTextureFormat srgb_first[] = {WGPUTextureFormat_BGRA8UnormSrgb,
                                          WGPUTextureFormat_RGBA8Unorm};
  EXPECT_EQ(gpu::choose_surface_format(srgb_first, 2), WGPUTextureFormat_BGRA8Unorm);
  const WGPUTextureFormat wide[] = {WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGB10A2Unorm};
  EXPECT_EQ(gpu::choose_surface_format(wide, 2), WGPUTextureFormat_RGBA16Float);
  const WGPUTextureFormat later[] = {WGPUTextureFormat_RGB10A2Unorm,
                                     WGPUTextureFormat_RGBA8UnormSrgb};
  EXPECT_EQ(gpu::choose_surface_format(later, 2), WGPUTextureFormat_RGBA8Unorm);
}

// The same three modes give Mailbox on Vulkan and Immediate on Metal when the flag is false, so
// the backend matters as well as the list. With the flag true, FifoRelaxed is taken where listed
// and Fifo otherwise.
TEST(WindowTables, PresentModeChoice) {
  const WGPUPresentMode three[] = {WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox,
                                   WGPUPresentMode_Immediate};
  const WGPUPresentMode relaxed[] = {WGPUPresentMode_Fifo, WGPUPresentMode_FifoRelaxed};
  const WGPUPresentMode fifo[] = {WGPUPresentMode_Fifo};
  const WGPUBackendType vk = WGPUBackendType_Vulkan, metal = WGPUBackendType_Metal;
  EXPECT_EQ(gpu::choose_present_mode(three, 3, true, vk), WGPUPresentMode_Fifo);
  EXPECT_EQ(gpu::choose_present_mode(three, 3, false, vk), WGPUPresentMode_Mailbox);
  EXPECT_EQ(gpu::choose_present_mode(three, 3, false, metal), WGPUPresentMode_Immediate);
  EXPECT_EQ(gpu::choose_present_mode(relaxed, 2, true, vk), WGPUPresentMode_FifoRelaxed);
  EXPECT_EQ(gpu::choose_present_mode(fifo, 1, false, vk), WGPUPresentMode_Fifo);
  // An empty list may come with a null pointer; the count has to be checked before the first read,
  // and Fifo is the answer.
  EXPECT_EQ(gpu::choose_present_mode(nullptr, 0, false, vk), WGPUPresentMode_Fifo);
}

// Limits fall into three groups: some are copied from the adapter, some are fixed by the layer,
// and the rest stay undefined, which in WebGPU asks for nothing beyond the default. The adapter's
// 8 bind groups are therefore not passed on.
TEST(WindowTables, RequiredLimits) {
  WGPULimits a{};
  a.maxTextureDimension1D = 16384;
  a.maxTextureDimension2D = 16384;
  // An adapter value of 0 must turn into undefined rather than be requested as a limit of 0.
  a.maxTextureDimension3D = 0;
  a.maxTextureArrayLayers = 2048;
  a.minUniformBufferOffsetAlignment = 256;
  a.minStorageBufferOffsetAlignment = 8;
  a.maxBindGroups = 8;
  WGPULimits r = gpu::required_limits(a);
  EXPECT_EQ(r.maxTextureDimension2D, 16384u);
  EXPECT_EQ(r.maxTextureDimension3D, WGPU_LIMIT_U32_UNDEFINED);
  EXPECT_EQ(r.maxTextureArrayLayers, 2048u);
  EXPECT_EQ(r.maxStorageBuffersPerShaderStage, 2u);
  EXPECT_EQ(r.minUniformBufferOffsetAlignment, 256u);
  // For alignments a smaller number is the stricter demand, so a device may be asked for a larger
  // one than its adapter reports. Here 8 is raised to the floor of 16, and below a uniform
  // alignment of 32 is raised to 64, while 256 is kept in both fields.
  EXPECT_EQ(r.minStorageBufferOffsetAlignment, 16u);
  EXPECT_EQ(r.maxBindGroups, WGPU_LIMIT_U32_UNDEFINED);
  EXPECT_EQ(r.maxBufferSize, WGPU_LIMIT_U64_UNDEFINED);
  a.minUniformBufferOffsetAlignment = 32;
  a.minStorageBufferOffsetAlignment = 256;
  r = gpu::required_limits(a);
  EXPECT_EQ(r.minUniformBufferOffsetAlignment, 64u);
  EXPECT_EQ(r.minStorageBufferOffsetAlignment, 256u);
}

// The immediate block's form from the adapter's immediate size and whether it lists the
// immediate-data feature: what the device is asked for, and the form the layer then uses.
TEST(WindowTables, ImmediateFormFollowsTheAdapterImmediateSize) {
  using gpu::ImmediateBlock;
  // This constant is the largest 32-bit value, so a bare "at least 64" test would accept it as a
  // huge immediate size. The row that passes it as the adapter's size expects the uniform form.
  constexpr uint32_t undefined = WGPU_LIMIT_U32_UNDEFINED;
  // The size alone picks the form, with 63 and 64 on either side of the boundary; the listed flag
  // only adds the feature request. An adapter offering 256 is still asked for just 64.
  struct Case {
    uint32_t adapter;
    bool listed;
    ImmediateBlock block;
    uint32_t required;
    bool feature;
  } cases[] = {
      {0, false, ImmediateBlock::Uniform, undefined, false},
      {0, true, ImmediateBlock::Uniform, undefined, false},
      {16, false, ImmediateBlock::Uniform, undefined, false},  // this device
      {16, true, ImmediateBlock::Uniform, undefined, false},
      {63, true, ImmediateBlock::Uniform, undefined, false},
      {undefined, true, ImmediateBlock::Uniform, undefined, false},
      {64, false, ImmediateBlock::Immediate, 64, false},
      {64, true, ImmediateBlock::Immediate, 64, true},
      {256, true, ImmediateBlock::Immediate, 64, true},
      {256, false, ImmediateBlock::Immediate, 64, false},
  };
  for (const Case& c : cases) {
    // The expectations below print values but not the row they belong to, so the trace names it.
    SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << ", listed " << c.listed);
    const gpu::ImmediateChoice choice = gpu::choose_immediates(c.adapter, c.listed);
    EXPECT_EQ(choice.block, c.block);
    EXPECT_EQ(choice.max_immediate_size, c.required);
    EXPECT_EQ(choice.request_feature, c.feature);
    WGPULimits a{};
    a.maxImmediateSize = c.adapter;
    // The limits and the choice must agree: if required_limits asked for a different size, the
    // device could be created without room for the block that choose_immediates selected.
    EXPECT_EQ(gpu::required_limits(a).maxImmediateSize, c.required);
  }
}

TEST(WindowTables, BackendMapping) {
  using corvane::Backend;
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::Vulkan), WGPUBackendType_Vulkan);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::D3D12), WGPUBackendType_Vulkan);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::D3D11), WGPUBackendType_Vulkan);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::Metal), WGPUBackendType_Metal);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::OpenGLES), WGPUBackendType_OpenGLES);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::Null), WGPUBackendType_Null);
  EXPECT_EQ(gpu::to_wgpu_backend(Backend::Auto), WGPUBackendType_Null);
  // A value outside the enumerators, such as one from a stored setting, takes the same route as
  // Auto and ends on Null.
  EXPECT_EQ(gpu::to_wgpu_backend(static_cast<Backend>(42)), WGPUBackendType_Null);
}

// Sizes are rounded to the nearest pixel and held at 1 or more, so NaN and negative input still
// give a size a texture can have.
TEST(WindowTables, ResampleExtentAndSamplerMode) {
  EXPECT_EQ(gpu::resample_extent(0.3f), 1u);
  EXPECT_EQ(gpu::resample_extent(0.0f), 1u);
  EXPECT_EQ(gpu::resample_extent(-5.0f), 1u);
  EXPECT_EQ(gpu::resample_extent(std::numeric_limits<float>::quiet_NaN()), 1u);
  EXPECT_EQ(gpu::resample_extent(1280.5f), 1281u);
  EXPECT_EQ(gpu::resample_extent(719.49f), 719u);
  // The setter returns the mode now in force, not the argument: 7 is refused and becomes 0. The
  // mode persists between calls, which is why the getter is read after each one.
  EXPECT_EQ(gpu::set_present_sampler_mode(1), 1u);
  EXPECT_EQ(gpu::get_present_sampler_mode(), 1u);
  EXPECT_EQ(gpu::set_present_sampler_mode(7), 0u);
  EXPECT_EQ(gpu::get_present_sampler_mode(), 0u);
}

TEST(WindowTables, SurfaceStatusNames) {
  EXPECT_STREQ(corvane::surface_status_name(WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal),
               "SuccessOptimal");
  EXPECT_STREQ(corvane::surface_status_name(WGPUSurfaceGetCurrentTextureStatus_Outdated),
               "Outdated");
  EXPECT_STREQ(corvane::surface_status_name(WGPUSurfaceGetCurrentTextureStatus_Error), "Error");
  // EXPECT_STREQ would fail on a null pointer, so an unknown status must still return a string
  // that can be printed.
  EXPECT_STREQ(
      corvane::surface_status_name(static_cast<WGPUSurfaceGetCurrentTextureStatus>(99)), "");
}

// Start-up's defaults: a zero configuration gets the name "Corvane", SDL's folders for it,
// MSAA 1 and anisotropy 16; given strings are copied, given numbers kept.
TEST(WindowTables, ConfigurationDefaults) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("corvane_defaults_" + std::to_string(getpid()));
  // This must come before apply_defaults: on Linux SDL builds its preference folder from
  // XDG_DATA_HOME, and it creates the folder as well. Set later, the test would write into the
  // user's real data directory.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  corvane::InitConfig c{};
  corvane::detail::apply_defaults(c);
  ASSERT_NE(c.app_name, nullptr);
  EXPECT_STREQ(c.app_name, "Corvane");
  ASSERT_NE(c.config_path, nullptr);
  EXPECT_EQ(std::string(c.config_path), (data / "Corvane").string() + "/");
  ASSERT_NE(c.cache_path, nullptr);
  EXPECT_STREQ(c.cache_path, c.config_path);
  EXPECT_NE(c.resources_path, nullptr);
  EXPECT_EQ(c.msaa, 1u);
  EXPECT_EQ(c.max_anisotropy, 16u);

  // Named strings keep their storage alive to the end of the test, so the address comparisons
  // below can show that the configuration holds copies and not the caller's pointers.
  const std::string name = "Game", folder = "/some/folder";
  corvane::InitConfig given{};
  given.app_name = name.c_str();
  given.cache_path = folder.c_str();
  given.msaa = 4;
  given.max_anisotropy = 2;
  corvane::detail::apply_defaults(given);
  EXPECT_STREQ(given.app_name, "Game");
  EXPECT_NE(given.app_name, name.c_str());
  EXPECT_STREQ(given.cache_path, "/some/folder");
  EXPECT_NE(given.cache_path, folder.c_str());
  EXPECT_EQ(std::string(given.config_path), (data / "Game").string() + "/");
  EXPECT_EQ(given.msaa, 4u);
  EXPECT_EQ(given.max_anisotropy, 2u);
  // The layer keeps its copies for good; a test gives them back.
  for (const char* p : {c.app_name, given.app_name, given.cache_path}) free(const_cast<char*>(p));
  // These paths came from SDL's allocator and must go back through SDL_free, unlike the duplicated
  // strings above. The defaulted cache path is released separately from the config path with the
  // same text, so the two must be separate allocations; given.cache_path was supplied by the
  // caller and so belongs to the other list.
  for (const char* p : {c.config_path, c.cache_path, c.resources_path, given.config_path,
                        given.resources_path})
    SDL_free(const_cast<char*>(p));
  std::filesystem::remove_all(data);
}

}  // namespace
