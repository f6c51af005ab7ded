// The layer started in this process on the private X display (Vulkan on lavapipe): what
// start-up reports and sets up, the first update, frames on a window that cannot present,
// the present callback without a surface, swapchain resizes, the resample target and the
// scene normals target.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/gpu.h"
#include "corvane/core/gpu_frame.h"
#include "corvane/core/imgui.h"
#include "corvane/core/layer.h"
#include "corvane/core/log.h"
#include "corvane/core/present.h"
#include "corvane/gfx/frame.h"
#include "corvane/input/gamepad.h"
#include "corvane/pipeline/services.h"

namespace gpu = corvane::gpu;
namespace window = corvane::window;

namespace {

// Guards g_log, which capture and count_lines both touch. The present callback below runs through
// the render worker and logs from there, so a line can arrive while the test thread is counting.
std::mutex g_log_mutex;
// Grows from start-up to shutdown and is not cleared between tests. A count of lines therefore
// covers everything logged so far: an absolute count includes earlier tests, and a test that wants
// only its own lines has to compare with a count taken before.
std::vector<std::string> g_log;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  std::lock_guard lock(g_log_mutex);
  // The length is passed explicitly, so the text is cut at that length and not at a terminating
  // zero. The "[level] [module] message" form is what the searches below match against.
  g_log.push_back(std::string("[") + corvane::log_level_name(level) + "] [" + module + "] " +
                  std::string(message, length));
}

// Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
// The comparison yields a bool, which adds 0 or 1.
size_t count_lines(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  size_t n = 0;
  for (const std::string& line : g_log) n += line.find(text) != std::string::npos;
  return n;
}

// Runs one update and copies its events up to the terminating None entry, so that callers can loop
// over them without depending on the layer's list.
std::vector<window::Event> poll() {
  std::vector<window::Event> out;
  for (const window::Event* e = corvane::update(); e->type != window::EventType::None; ++e)
    out.push_back(*e);
  return out;
}

// The EFB colour target filled with `texel(x, y)` (four bytes each).
template <typename F>
void fill_efb(F texel) {
  const gpu::TextureWithSampler& efb = gpu::efb_color_target();
  const uint32_t w = efb.size.width, h = efb.size.height;
  // Widened to size_t before multiplying, so the byte count is not computed in 32 bits. The bytes
  // are in the texture's own channel order, BGRA or RGBA, so byte 0 is not necessarily red.
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) texel(x, y, &bytes[(size_t{y} * w + x) * 4]);
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = efb.texture;
  dst.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  // Rows are tightly packed here. wgpuQueueWriteTexture does not ask for rows aligned to 256
  // bytes, unlike the texture-to-buffer copy in resample.
  layout.bytesPerRow = w * 4;
  layout.rowsPerImage = h;
  const WGPUExtent3D extent{w, h, 1};
  wgpuQueueWriteTexture(gpu::g_queue, &dst, bytes.data(), bytes.size(), &layout, &extent);
}

// Tightly packed pixels of four bytes. The size is set even when the readback failed, and bytes is
// empty then, so a test must check bytes before it calls at(), which does no bounds check.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &bytes[(size_t{y} * width + x) * 4]; }
};

// The present resample of the EFB to the viewport's size, read back.
Image resample(const gpu::Viewport& viewport) {
  Image out;
  // These locals are written by the callback on the render worker, which captures them by
  // reference. They may be read only after the sync below, and this function must not return
  // before it.
  WGPUBuffer buffer = nullptr;
  uint32_t row = 0;
  corvane::gfx::render_worker::submit_callback([&] {
    WGPUCommandEncoder encoder = gpu::create_frame_encoder();
    const gpu::TextureWithSampler& t = gpu::encode_present_resample(encoder, viewport);
    out.width = t.size.width;
    out.height = t.size.height;
    // A texture-to-buffer copy needs rows that are a multiple of 256 bytes, so the row size is
    // rounded up. A width of 20 gives 80 bytes, and (80 + 255) & ~255 = 256; a width of 320 gives
    // 1280, which stays as it is.
    row = (out.width * 4 + 255) & ~255u;
    WGPUBufferDescriptor bd{};
    bd.label = gpu::string_view("Resample readback");
    bd.size = uint64_t{row} * out.height;
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    buffer = wgpuDeviceCreateBuffer(gpu::g_device, &bd);
    WGPUTexelCopyTextureInfo src{};
    src.texture = t.texture;
    src.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo dst{};
    dst.buffer = buffer;
    dst.layout.bytesPerRow = row;
    dst.layout.rowsPerImage = out.height;
    const WGPUExtent3D extent{out.width, out.height, 1};
    // Recorded in the same encoder after the resample, so the copy reads the finished result. The
    // submit has to come before the mapping is requested, because a buffer used by a submit must
    // not be mapped or waiting to be mapped.
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    gpu::release_frame_encoder(encoder);
  });
  corvane::gfx::sync();
  bool mapped = false;
  WGPUBufferMapCallbackInfo mcb{};
  // With this mode the callback runs only inside wgpuInstanceWaitAny, so the flag on this stack is
  // written by this thread during the wait below.
  mcb.mode = WGPUCallbackMode_WaitAnyOnly;
  mcb.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
    *static_cast<bool*>(u1) = status == WGPUMapAsyncStatus_Success;
  };
  mcb.userdata1 = &mapped;
  const uint64_t size = uint64_t{row} * out.height;
  WGPUFutureWaitInfo wait{wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, mcb), 0};
  // The timeout is in nanoseconds, ten seconds here. If it passes or the mapping fails, mapped
  // stays false and the image is returned without bytes.
  wgpuInstanceWaitAny(gpu::g_instance, 1, &wait, 10'000'000'000ull);
  if (mapped) {
    const auto* p = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
    out.bytes.resize(size_t{out.width} * out.height * 4);
    // Copies row by row to drop the padding: the source advances by the padded row, the
    // destination by width * 4, which is the layout at() expects.
    for (uint32_t y = 0; y < out.height; ++y)
      std::memcpy(&out.bytes[size_t{y} * out.width * 4], p + size_t{y} * row, out.width * 4);
    wgpuBufferUnmap(buffer);
  }
  wgpuBufferRelease(buffer);
  return out;
}

// One running layer serves the whole suite, and the tests depend on their order. The first update
// sets the aspect lock, the normals test then sets the render scale that gives the 640x480 EFB,
// and the area sampling test requires that size. Reordering, shuffling or filtering the tests can
// break later ones.
class Layer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal. Being static, it also outlives this function, as the config holds a
    // pointer to it.
    static char dir[] = "/tmp/corvane_layer_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    corvane::InitConfig c;
    c.app_name = "Layer test";
    c.config_path = c.cache_path = dir;
    c.backend = corvane::Backend::Vulkan;
    c.allow_cpu_adapter = true;
    c.window_x = c.window_y = 0;
    c.window_width = 1280;
    c.window_height = 720;
    c.log_callback = capture;
    c.log_level = corvane::LogLevel::Debug;
    // Has to be read before initialize, so that the first update test can tell that gamepads were
    // off both before and after start-up. The member defaults to true, which makes that test fail
    // if set-up stops before this line.
    gamepads_before_ = corvane::gamepad::is_initialized();
    info_ = corvane::initialize(c);
    config_dir_ = dir;
  }
  static void TearDownTestSuite() { corvane::shutdown(); }

  // Static because GoogleTest builds a new fixture object for each test, while these values are
  // filled once for the suite.
  static inline corvane::InitInfo info_{};
  static inline bool gamepads_before_ = true;
  static inline std::string config_dir_;
};

TEST_F(Layer, StartUpReportsAndSetsUp) {
  EXPECT_EQ(info_.backend, corvane::Backend::Vulkan);
  EXPECT_EQ(corvane::get_backend(), corvane::Backend::Vulkan);
  EXPECT_EQ(std::string(info_.config_path), config_dir_);
  EXPECT_NE(info_.config_path, config_dir_.c_str());  // the layer's own copy
  EXPECT_EQ(info_.window, corvane::get_sdl_window());
  EXPECT_EQ(info_.window_size.native_fb_width, 1280u);
  EXPECT_EQ(info_.window_size.native_fb_height, 720u);
  // The test's config sets neither value, so these two lines pin down what is in effect without a
  // request.
  EXPECT_EQ(corvane::config().msaa, 1u);
  EXPECT_EQ(corvane::config().max_anisotropy, 16u);

  uint32_t count = 0;
  const corvane::Backend* order = corvane::get_available_backends(&count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(order[0], corvane::Backend::Vulkan);
  EXPECT_EQ(order[1], corvane::Backend::Null);
  // The count pointer is optional; without it the same array comes back.
  EXPECT_EQ(corvane::get_available_backends(nullptr), order);

  EXPECT_TRUE(gpu::g_device_ready.load());
  EXPECT_EQ(gpu::g_backend_type, WGPUBackendType_Vulkan);
  const WGPUSurfaceConfiguration& sc = gpu::g_graphics_config.surface;
  EXPECT_TRUE(sc.format == WGPUTextureFormat_BGRA8Unorm || sc.format == WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(sc.usage, WGPUTextureUsage_RenderAttachment);
  EXPECT_EQ(sc.width, 1280u);
  EXPECT_EQ(sc.height, 720u);
  EXPECT_EQ(sc.device, nullptr);  // filled in only when configuring
  EXPECT_EQ(gpu::g_graphics_config.depth_format, WGPUTextureFormat_Depth32Float);
  EXPECT_EQ(gpu::g_frame_buffer.size.width, info_.window_size.fb_width);
  EXPECT_EQ(gpu::g_frame_buffer.format, sc.format);
  EXPECT_NE(gpu::g_frame_buffer_resolved.texture, nullptr);  // made also without MSAA
  // With one sample per pixel the frame buffer itself is the EFB colour target, although the
  // resolved texture exists too.
  EXPECT_EQ(&gpu::efb_color_target(), &gpu::g_frame_buffer);
  EXPECT_EQ(gpu::g_depth_buffer.format, WGPUTextureFormat_Depth32Float);
  EXPECT_NE(gpu::g_xfb_copy_bind_group, nullptr);
  EXPECT_FALSE(corvane::imgui::uses_sdl_renderer());
  EXPECT_EQ(count_lines("Creating WebGPU instance"), 1u);
  EXPECT_EQ(count_lines("Using framebuffer size 1280x720 scale 1"), 1u);
}

// Gamepads start at the first update, not during start-up; a pending scaling mode 0 locks the
// aspect in that same update, whose poll reports the deferred resize.
TEST_F(Layer, FirstUpdateStartsGamepadsAndAppliesTheScaleMode) {
  // No earlier test may call update, or the second check fails: the layer is running here but has
  // not been updated yet.
  EXPECT_FALSE(gamepads_before_);
  EXPECT_FALSE(corvane::gamepad::is_initialized());
  corvane::gx::set_pending_scale_mode(0);
  const std::vector<window::Event> events = poll();
  EXPECT_TRUE(corvane::gamepad::is_initialized());
  bool resized = false;
  for (const window::Event& e : events)
    if (e.type == window::EventType::Resized) {
      // The size checks run only if a resize event arrives, so this flag keeps the test from
      // passing when there is none. The lock to 4:3 keeps the height of 720 and gives a width of
      // 720 * 4 / 3 = 960.
      resized = true;
      EXPECT_EQ(e.payload.size.fb_width, 960u);
      EXPECT_EQ(e.payload.size.fb_height, 720u);
    }
  EXPECT_TRUE(resized);
  EXPECT_EQ(gpu::g_frame_buffer.size.width, 960u);
  EXPECT_EQ(gpu::g_frame_buffer.size.height, 720u);
  // The lock narrows only the EFB; the surface keeps the window's native width.
  EXPECT_EQ(gpu::g_graphics_config.surface.width, 1280u);
}

TEST_F(Layer, FramesAreBegunAndPresented) {
  const uint64_t before = corvane::gfx::present_count();
  for (int i = 0; i < 3; ++i) {
    poll();
    ASSERT_TRUE(corvane::begin_frame());
    corvane::end_frame();
  }
  // Waits for the render worker, so that the three presents are counted before the comparison. The
  // tests that draw end with a sync as well, which keeps the starting count of the next one
  // steady.
  corvane::gfx::sync();
  EXPECT_EQ(corvane::gfx::present_count(), before + 3);
}

// A window that cannot present: begin_frame releases the surface and draws nothing; once it
// can again, the next begin_frame brings the surface back.
TEST_F(Layer, NotPresentableReleasesTheSurfaceUntilItIsBack) {
  window::set_presentable(false);
  EXPECT_FALSE(corvane::begin_frame());
  EXPECT_EQ(gpu::g_surface, nullptr);
  // A second call with the surface already gone must fail in the same way.
  EXPECT_FALSE(corvane::begin_frame());
  window::set_presentable(true);
  ASSERT_TRUE(corvane::begin_frame());
  EXPECT_NE(gpu::g_surface, nullptr);
  corvane::end_frame();
  corvane::gfx::sync();
}

// Without a surface the frame's commands are still submitted and its completions still run.
TEST_F(Layer, PresentWithoutSurfaceStillRunsTheCompletions) {
  // The failed begin_frame drops the surface, and setting the flag again without another
  // begin_frame leaves it missing. The callback thus meets a missing surface while the window
  // itself counts as presentable.
  window::set_presentable(false);
  EXPECT_FALSE(corvane::begin_frame());
  window::set_presentable(true);
  ASSERT_EQ(gpu::g_surface, nullptr);
  const size_t skipped = count_lines("[info] [corvane] Skipping present; window not presentable");
  std::atomic<int> completions{0};
  const corvane::gfx::PresentCallback present = corvane::make_present_callback(
      gpu::fit_aspect(1280, 720, 960, 720), std::make_shared<corvane::imgui::DrawData>());
  corvane::gfx::render_worker::submit_callback([&] {
    WGPUCommandEncoder encoder = gpu::create_frame_encoder();
    // The completions add 1 and 10, so a total of 11 shows that both ran once; running only one of
    // them would give 1 or 10, and running both twice 22.
    present(encoder, {[&] { ++completions; }, [&] { completions += 10; }});
    gpu::release_frame_encoder(encoder);
  });
  corvane::gfx::sync();
  EXPECT_EQ(completions.load(), 11);
  EXPECT_EQ(count_lines("[info] [corvane] Skipping present; window not presentable"), skipped + 1);
  EXPECT_EQ(count_lines("WebGPU error"), 0u);
  ASSERT_TRUE(corvane::begin_frame());  // recreates the surface
  corvane::end_frame();
  corvane::gfx::sync();
}

TEST_F(Layer, ResizeRecreatesTargetsOnlyWhenSizesChangeOrForced) {
  const window::WindowSize s = corvane::get_window_size();
  const WGPUTexture before = gpu::g_frame_buffer.texture;
  gpu::resize(s.fb_width, s.fb_height, s.native_fb_width, s.native_fb_height, false);
  EXPECT_EQ(gpu::g_frame_buffer.texture, before);
  gpu::resize(s.fb_width, s.fb_height, s.native_fb_width, s.native_fb_height, true);
  EXPECT_NE(gpu::g_frame_buffer.texture, before);
  EXPECT_EQ(gpu::g_frame_buffer.size.width, s.fb_width);
  // A zero width is turned away even when the resize is forced, so the targets keep their previous
  // size.
  gpu::resize(0, s.fb_height, s.native_fb_width, s.native_fb_height, true);  // ignored
  EXPECT_EQ(gpu::g_frame_buffer.size.width, s.fb_width);
}

TEST_F(Layer, ResampleTargetIsReusedForTheSameSize) {
  WGPUTexture first = nullptr, second = nullptr, third = nullptr;
  uint32_t third_width = 0;
  corvane::gfx::render_worker::submit_callback([&] {
    WGPUCommandEncoder encoder = gpu::create_frame_encoder();
    // The two viewports differ only in x, 160 and 0, and must share one target: its size matters,
    // not its position. The texture handle is taken at once, since a later call may change what
    // the returned reference holds.
    first = gpu::encode_present_resample(encoder, {160, 0, 960, 720, 0, 1}).texture;
    second = gpu::encode_present_resample(encoder, {0, 0, 960, 720, 0, 1}).texture;
    // A width of 0.3 would truncate to 0, which is not a valid texture size; the target is at
    // least one pixel wide.
    const gpu::TextureWithSampler& t = gpu::encode_present_resample(encoder, {0, 0, 0.3f, 720, 0, 1});
    third = t.texture;
    third_width = t.size.width;
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    gpu::release_frame_encoder(encoder);
  });
  corvane::gfx::sync();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(third, first);
  EXPECT_EQ(third_width, 1u);
  EXPECT_EQ(count_lines("WebGPU error"), 0u);
}

// lavapipe has the core feature set and the EFB is single-sampled: the normals target is made
// at the EFB's size and follows it through resizes.
TEST_F(Layer, SceneNormalsFollowTheEfb) {
  ASSERT_TRUE(gpu::g_has_core_features);
  EXPECT_TRUE(gpu::ensure_scene_normals());
  EXPECT_TRUE(gpu::g_graphics_config.normals_enabled);
  EXPECT_EQ(gpu::g_normals_buffer.size.width, gpu::g_frame_buffer.size.width);
  EXPECT_EQ(gpu::g_normals_buffer.format, WGPUTextureFormat_RGB10A2Unorm);
  EXPECT_EQ(gpu::g_normals_buffer.sampler, nullptr);
  EXPECT_TRUE(gpu::ensure_scene_normals());
  // The setter only queues a deferred resize. The targets change in the poll that follows, so the
  // sizes cannot be checked before it. The scale stays set for the tests after this one.
  corvane::window::set_render_scale(1.0f);  // 640x480 with the aspect lock
  poll();
  EXPECT_EQ(gpu::g_frame_buffer.size.width, 640u);
  EXPECT_EQ(gpu::g_normals_buffer.size.width, 640u);
  EXPECT_EQ(gpu::g_normals_buffer.size.height, 480u);
  ASSERT_TRUE(corvane::begin_frame());
  corvane::end_frame();
  corvane::gfx::sync();
  EXPECT_EQ(count_lines("WebGPU error"), 0u);
}

TEST_F(Layer, ImGuiFilesTexturesAndCursorFlag) {
  EXPECT_EQ(std::string(corvane::imgui::ini_path()), config_dir_ + "/imgui.ini");
  EXPECT_EQ(std::string(corvane::imgui::log_path()), config_dir_ + "/imgui.log");
  EXPECT_NE(corvane::imgui::input_layer_id(), 0u);

  // A 3x2 image: rows padded to 256 bytes in the upload, uploaded on the render worker.
  const uint8_t pixels[3 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                     255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255};
  EXPECT_NE(corvane::imgui::add_texture(3, 2, pixels), nullptr);
  corvane::gfx::sync();
  EXPECT_EQ(count_lines("WebGPU error"), 0u);

  // The flag the application set stays; the one set here is cleared again.
  ImGuiIO& io = ImGui::GetIO();
  // First round: the application already holds the flag, so switching the layer's request on and
  // off must leave it. Second round: the application has dropped it, so the layer's request sets
  // it and its withdrawal clears it. Running both in this order also shows that nothing is
  // remembered from the first round.
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  corvane::imgui::set_no_mouse_cursor_change(true);
  corvane::imgui::set_no_mouse_cursor_change(false);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
  io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  corvane::imgui::set_no_mouse_cursor_change(true);
  EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
  corvane::imgui::set_no_mouse_cursor_change(false);
  EXPECT_FALSE(io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);

  // Gamepad events are never ImGui's.
  corvane::input::Event pad;
  pad.source = {9, corvane::input::SourceKind::Gamepad, 0};
  pad.payload = corvane::input::PadButtonEvent{0, true};
  EXPECT_EQ(corvane::imgui::on_input_event(pad, nullptr), 0);
  EXPECT_FALSE(corvane::imgui::wants_capture(pad.source, nullptr));
}

// A new window size reaches the swapchain through the poll's resize event; frames go on.
TEST_F(Layer, WindowResizeReconfiguresTheSurface) {
  // Takes out events left by earlier tests before the size is changed.
  poll();
  window::set_window_size(1100, 700);
  bool resized = false;
  // The X server answers in its own time, so the new size may need several polls: up to 50, with
  // 10 ms between them, about half a second in all.
  for (int i = 0; i < 50 && !resized; ++i) {
    for (const window::Event& e : poll())
      if (e.type == window::EventType::Resized && e.payload.size.native_fb_width == 1100) resized = true;
    if (!resized) SDL_Delay(10);
  }
  ASSERT_TRUE(resized);
  EXPECT_EQ(gpu::g_graphics_config.surface.width, 1100u);
  EXPECT_EQ(gpu::g_graphics_config.surface.height, 700u);
  const uint64_t presents = corvane::gfx::present_count();
  ASSERT_TRUE(corvane::begin_frame());
  corvane::end_frame();
  corvane::gfx::sync();
  EXPECT_EQ(corvane::gfx::present_count(), presents + 1);
  EXPECT_EQ(count_lines("WebGPU error"), 0u);
}

// Area sampling (sampler mode 1) of a 640x480 EFB: a 2:1 reduction averages each 2x2 block
// with equal weights, a 1:2 enlargement returns the texel each output pixel lies in, and a
// 32:1 reduction in width counts only the first 16 columns of each footprint.
TEST_F(Layer, AreaSamplingOfThePresentResample) {
  ASSERT_EQ(gpu::efb_color_target().size.width, 640u);
  ASSERT_EQ(gpu::efb_color_target().size.height, 480u);
  // A pattern whose neighbours differ in each channel, so that a wrong texel or weight shows. The
  // mask wraps the values: in channel 0 of row 0, x = 6 gives 222 and x = 7 gives 259 & 0xFF = 3.
  auto value = [](uint32_t x, uint32_t y, int c) -> uint8_t {
    return static_cast<uint8_t>(c == 0 ? (x * 37 + y * 11) & 0xFF : c == 1 ? (x ^ (y * 3)) & 0xFF
                                                                           : (x + y * 5) & 0xFF);
  };
  fill_efb([&](uint32_t x, uint32_t y, uint8_t* t) {
    for (int c = 0; c < 3; ++c) t[c] = value(x, y, c);
    t[3] = 255;
  });
  corvane::gfx::sync();
  gpu::set_present_sampler_mode(1);

  const Image half = resample({0, 0, 320, 240, 0, 1});
  ASSERT_EQ(half.width, 320u);
  ASSERT_EQ(half.height, 240u);
  ASSERT_FALSE(half.bytes.empty());
  int bad = 0;
  for (uint32_t y = 0; y < 240; y += 3)
    for (uint32_t x = 0; x < 320; x += 3)
      for (int c = 0; c < 3; ++c) {
        // For output pixel (0, 0), channel 0 reads 0, 37, 11 and 48 from the four texels, which
        // average 24.
        const double avg = (value(2 * x, 2 * y, c) + value(2 * x + 1, 2 * y, c) +
                            value(2 * x, 2 * y + 1, c) + value(2 * x + 1, 2 * y + 1, c)) / 4.0;
        // One step of tolerance allows for rounding to eight bits. Every mismatch among the
        // sampled pixels is counted, but only the first four are printed.
        if (std::abs(half.at(x, y)[c] - avg) > 1.0 && ++bad < 5)
          ADD_FAILURE() << "half (" << x << ", " << y << ") channel " << c << ": "
                        << int(half.at(x, y)[c]) << ", average " << avg;
      }
  EXPECT_EQ(bad, 0);

  const Image twice = resample({0, 0, 1280, 960, 0, 1});
  ASSERT_EQ(twice.width, 1280u);
  ASSERT_FALSE(twice.bytes.empty());
  bad = 0;
  // An odd step reaches both halves of the enlarged texels: output column 7 maps to texel 3,
  // column 14 to texel 7. The comparison is exact because each output pixel lies within a single
  // texel, so there is nothing to average.
  for (uint32_t y = 0; y < 960; y += 7)
    for (uint32_t x = 0; x < 1280; x += 7)
      for (int c = 0; c < 3; ++c)
        if (twice.at(x, y)[c] != value(x / 2, y / 2, c) && ++bad < 5)
          ADD_FAILURE() << "twice (" << x << ", " << y << ") channel " << c << ": "
                        << int(twice.at(x, y)[c]) << ", texel " << int(value(x / 2, y / 2, c));
  EXPECT_EQ(bad, 0);

  // Columns: 16 of one value, then 16 of another; a 32:1 reduction sees only the first 16.
  fill_efb([](uint32_t x, uint32_t, uint8_t* t) {
    // Each of the 20 output columns covers 640 / 20 = 32 texels. Counting all of them would give
    // (16 * 200 + 16 * 40) / 32 = 120; the expected 200 shows that the second half is left out.
    const uint8_t v = (x % 32) < 16 ? 200 : 40;
    t[0] = t[1] = t[2] = v;
    t[3] = 255;
  });
  corvane::gfx::sync();
  const Image narrow = resample({0, 0, 20, 480, 0, 1});
  ASSERT_EQ(narrow.width, 20u);
  ASSERT_FALSE(narrow.bytes.empty());
  for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(narrow.at(x, 100)[0], 200) << "column " << x;

  // The mode is global to the layer, so it is put back for the tests that follow.
  gpu::set_present_sampler_mode(0);
  EXPECT_EQ(count_lines("WebGPU error"), 0u);
}

// Mouse input over an ImGui window is the "corvane.imgui" layer's (priority 200): a layer
// below it sees the mouse only away from the window.
std::atomic<int> g_below_mouse{0};

// Returning 0 leaves the event unconsumed; this layer only counts what gets down to it.
int below(const corvane::input::Event& e, void*) {
  if (std::holds_alternative<corvane::input::PointerEvent>(e.payload)) ++g_below_mouse;
  return 0;
}

// The window covers x 100 to 300 and y 100 to 250, so the test's points (150, 150) and (160, 160)
// lie inside it and (900, 600) outside. NoSavedSettings keeps it out of the ini file. A failed
// ASSERT here leaves only this helper, not the calling test.
void imgui_frame() {
  ASSERT_TRUE(corvane::begin_frame());
  ImGui::SetNextWindowPos(ImVec2(100, 100));
  ImGui::SetNextWindowSize(ImVec2(200, 150));
  ImGui::Begin("Capture", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
  corvane::end_frame();
}

// Moves the X pointer (ImGui's SDL2 backend reads SDL's mouse state, not the events) and waits
// until SDL has the motion in its queue.
void move_mouse(int x, int y) {
  SDL_WarpMouseInWindow(corvane::get_sdl_window(), x, y);
  for (int i = 0; i < 100; ++i) {
    SDL_PumpEvents();
    // Peeking leaves the motion queued for the next poll to translate. A motion already in the
    // queue would end the wait at once, so callers poll between two moves. After about half a
    // second without one the function returns silently.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) > 0) return;
    SDL_Delay(5);
  }
}

TEST_F(Layer, MouseOverAnImGuiWindowIsConsumed) {
  corvane::input::Layer layer;
  layer.name = "below";
  layer.priority = 100;
  layer.on_event = below;
  const uint64_t id = corvane::input::Router::add_layer(layer);
  ASSERT_NE(id, 0u);
  poll();  // the layer takes effect at the end of this poll
  imgui_frame();

  move_mouse(150, 150);
  g_below_mouse = 0;
  // This motion may still reach the lower layer, because ImGui decides on capturing the mouse when
  // a frame begins. The frame below updates that decision, and only the second move is counted.
  poll();
  imgui_frame();  // ImGui now sees the mouse over its window
  EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
  move_mouse(160, 160);
  g_below_mouse = 0;
  poll();
  EXPECT_EQ(g_below_mouse.load(), 0);  // consumed above

  // Leaving the window takes the same two steps: the first motion and a frame make ImGui let go of
  // the mouse, and the second motion tests what is passed on.
  move_mouse(900, 600);
  poll();
  imgui_frame();
  EXPECT_FALSE(ImGui::GetIO().WantCaptureMouse);
  move_mouse(910, 610);
  g_below_mouse = 0;
  poll();
  // At least one and not exactly one, since a single pointer move may arrive as several motion
  // events.
  EXPECT_GE(g_below_mouse.load(), 1);  // passed on

  corvane::input::Router::remove_layer(id);
  poll();
  corvane::gfx::sync();
}

}  // namespace
