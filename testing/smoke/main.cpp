// corvane_smoke [--frames N] [--backend auto|vulkan|null] [--allow-cpu] [--size WxH]
//               [--clear R,G,B] [--scale-mode N] [--render-scale F] [--imgui-window X,Y,W,H]
//               [--screenshot PATH --screenshot-frame N] [--invalid-call] [--cache DIR]
//               [--msaa N] [--stream FILE] [--peeks FILE] [--capture-frame K]
//               [--alpha-read M] [--copy-readback ADDR:OUT]
// Starts the layer, presents N frames (default 120) and shuts down; exit 0 on success.
// --stream: the file's layer-stream bytes go into every frame. --peeks and --copy-readback:
// after the stream bytes of frame K (default 3) one EFB peek capture (alpha mode M, default
// 1) and one copy capture; stdout then has "capture refused", or the results ("peek KEY
// color|depth X Y 0x........", "copy 0xADDR N bytes") and "readback after F frames", or
// "readback none" when nothing arrived by the last frame (once its work is done).
// Stands in for the application: a Null backend without GRIDFALL_ALLOW_NULL_GPU ends with the
// "No usable graphics driver" text and exit code 1.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/readback.h"
#include "corvane/gx/api.h"
#include "corvane/gx/readback.h"
#include "corvane/gx/state.h"
#include "corvane/pipeline/services.h"
#include "capture_args.h"

extern char** environ;

namespace {

// Filled by parse and read by main. Several defaults double as "not given": an empty string, a
// negative number or a copy address of 0 makes main skip that step.
struct Options {
  int frames = 120;
  corvane::Backend backend = corvane::Backend::Auto;
  bool allow_cpu = false;
  int width = 1280, height = 720;
  float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // Applied when 0 or more, so the default of -1 leaves the layer's own scale mode in place;
  // render_scale works the same way.
  int scale_mode = -1;
  float render_scale = -1.0f;
  bool imgui_window = false;
  float imgui_rect[4] = {0, 0, 0, 0};
  std::string screenshot;
  // Compared with the count of frames ended, which is at least 1 at that point, so -1 matches no
  // frame.
  int screenshot_frame = -1;
  bool invalid_call = false;
  std::string cache;
  uint32_t msaa = 0;
  std::string stream;
  std::string peeks;
  int capture_frame = 3;
  uint8_t alpha_read = 1;
  uint64_t copy_address = 0;
  std::string copy_out;
};

// Flags without a value are tested first. The third test then takes the next argument as the value
// for the branches below it, so a new flag without a value must go above that test. With "--frames
// 10" at index 1, v becomes "10", i moves to 2 and the loop goes on at 3. A value option at the
// end of the line finds nothing and fails the parse.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--allow-cpu") {
      o.allow_cpu = true;
    } else if (a == "--invalid-call") {
      o.invalid_call = true;
    } else if ((v = next()) == nullptr) {
      return false;
    } else if (a == "--frames") {
      o.frames = std::atoi(v);
    } else if (a == "--backend") {
      std::string b = v;
      if (b == "vulkan") o.backend = corvane::Backend::Vulkan;
      else if (b == "null") o.backend = corvane::Backend::Null;
      else if (b == "auto") o.backend = corvane::Backend::Auto;
      else return false;
    } else if (a == "--size") {
      // Both numbers must be read: "1280x720" gives 2 conversions, while "1280" gives 1 and is
      // refused.
      if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (a == "--clear") {
      int r, g, b;
      if (std::sscanf(v, "%d,%d,%d", &r, &g, &b) != 3) return false;
      // Maps 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2. Alpha is not an option and stays at 1.
      o.clear[0] = r / 255.0f;
      o.clear[1] = g / 255.0f;
      o.clear[2] = b / 255.0f;
    } else if (a == "--scale-mode") {
      o.scale_mode = std::atoi(v);
    } else if (a == "--render-scale") {
      o.render_scale = static_cast<float>(std::atof(v));
    } else if (a == "--imgui-window") {
      float* r = o.imgui_rect;
      if (std::sscanf(v, "%f,%f,%f,%f", &r[0], &r[1], &r[2], &r[3]) != 4) return false;
      o.imgui_window = true;
    } else if (a == "--screenshot") {
      o.screenshot = v;
    } else if (a == "--screenshot-frame") {
      o.screenshot_frame = std::atoi(v);
    } else if (a == "--cache") {
      o.cache = v;
    } else if (a == "--msaa") {
      o.msaa = static_cast<uint32_t>(std::atoi(v));
    } else if (a == "--stream") {
      o.stream = v;
    } else if (a == "--peeks") {
      o.peeks = v;
    } else if (a == "--capture-frame") {
      o.capture_frame = std::atoi(v);
    } else if (a == "--alpha-read") {
      o.alpha_read = static_cast<uint8_t>(std::atoi(v));
    } else if (a == "--copy-readback") {
      if (!smoke::parse_copy_readback(v, o.copy_address, o.copy_out)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool screenshot(const std::string& path) {
  // Give the X server time to show the last present before reading the screen.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The list must end with a null pointer. posix_spawnp wants pointers to non-const char, hence
  // the cast, but it does not write to the strings.
  const char* argv[] = {"xwd", "-root", "-silent", "-out", path.c_str(), nullptr};
  pid_t pid = 0;
  // Looks xwd up in PATH and returns an error number instead of setting errno, so any nonzero
  // result means that no child was started.
  if (posix_spawnp(&pid, "xwd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  // Waits for xwd to end, so the file is finished when this function returns and no zombie process
  // stays behind. A child killed by a signal counts as a failure, as does a nonzero exit code.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Causes a WebGPU validation error on purpose. The error is reported through the device's error
// handling and not through a return value, so nothing is returned here either.
void invalid_call() {
  // Mapping for reading and writing at once is not allowed.
  WGPUBufferDescriptor d{};
  d.label = corvane::gpu::string_view("Invalid buffer");
  d.size = 256;
  d.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
  WGPUBuffer b = wgpuDeviceCreateBuffer(corvane::gpu::g_device, &d);
  // WebGPU can hand back a handle for an invalid buffer too, and that reference has to be released
  // like any other.
  if (b != nullptr) wgpuBufferRelease(b);
}

// The GPU objects that shutdown must have released, by name.
std::string still_held() {
  namespace gpu = corvane::gpu;
  std::string held;
  // Takes a const void* so that one lambda serves every handle type. Each name is added with a
  // space in front, which is why main prints the list directly after a colon.
  auto check = [&](const void* handle, const char* name) {
    if (handle != nullptr) held += std::string(" ") + name;
  };
  check(gpu::g_instance, "instance");
  check(gpu::g_adapter, "adapter");
  check(gpu::g_device, "device");
  check(gpu::g_queue, "queue");
  check(gpu::g_surface, "surface");
  check(gpu::g_frame_buffer.texture, "frame buffer");
  check(gpu::g_frame_buffer_resolved.texture, "resolved frame buffer");
  check(gpu::g_depth_buffer.texture, "depth buffer");
  check(gpu::g_normals_buffer.texture, "normals buffer");
  check(gpu::g_xfb_copy_layout, "XFB copy layout");
  check(gpu::g_xfb_copy_pipeline, "XFB copy pipeline");
  check(gpu::g_xfb_premultiplied_pipeline, "XFB premultiplied pipeline");
  check(gpu::g_xfb_copy_bind_group, "XFB copy bind group");
  check(gpu::g_resample_layout, "resample layout");
  check(gpu::g_resample_pipeline, "resample pipeline");
  check(gpu::g_resample_uniforms, "resample uniforms");
  check(gpu::g_resample_target.texture, "resample target");
  check(gpu::g_adapter_info.device.data, "adapter information");
  check(gpu::g_surface_capabilities.formats, "surface capabilities");
  check(corvane::window::get_sdl_window(), "window");
  // Read after shutdown, so the structure itself has to outlive the layer; just the handles in it
  // are expected to be null by then.
  const corvane::gfx::SharedResources& shared = *corvane::gfx::shared_resources();
  check(shared.vertex_buffer, "shared vertex buffer");
  check(shared.uniform_buffer, "shared uniform buffer");
  check(shared.index_buffer, "shared index buffer");
  check(shared.storage_buffer, "shared storage buffer");
  check(shared.static_bind_group, "static bind group");
  check(shared.uniform_bind_group, "uniform bind group");
  // All staging buffers share one name, so two that are still held show up as "staging buffer
  // staging buffer".
  for (uint32_t i = 0; i < corvane::gfx::kStagingBufferCount; ++i)
    check(*corvane::gfx::staging_buffer(i), "staging buffer");
  return held;
}

// Binary mode keeps the bytes as they are. An empty file succeeds with an empty string, which main
// then treats like a run without a stream.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

namespace rb = corvane::gx::readback;

// Runs the instance's events until the queue has finished all submitted work (and so the
// buffer maps asked for before it).
void wait_for_queue() {
  // Lives on this stack frame while the callback holds its address, so the function must not
  // return before the callback has run.
  std::atomic<bool> done{false};
  WGPUQueueWorkDoneCallbackInfo info{};
  // In this mode the callback runs when the instance's events are processed, so the loop below has
  // to keep pumping them; merely waiting on the flag would hang.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  // The status is ignored: a failed queue also sets the flag and ends the wait.
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(corvane::gpu::g_queue, info);
  while (!done.load()) wgpuInstanceProcessEvents(corvane::gpu::g_instance);
}

// The peek and copy captures of one frame, and their results in later frames.
struct Capture {
  std::vector<rb::PeekItem> peeks;
  uint64_t copy_address = 0;
  std::string copy_out;
  // Peeks and copies are two separate captures with a handle each, so one can be read in an
  // earlier frame than the other.
  rb::ReadbackHandle peek_handle = 0, copy_handle = 0;
  // True from an accepted capture until all its results are printed. main uses it to decide
  // whether to drain the queue and whether to report "readback none".
  bool pending = false;
  int capture_frame = 0;  // frames ended when the capture was made, its own included
  bool peeks_done = false, copy_done = false;

  bool wanted() const { return !peeks.empty() || copy_address != 0; }

  // Must be called between begin_frame and end_frame, after the stream's commands. frame is the
  // 1-based number of the frame being recorded.
  void issue(uint8_t alpha_mode, int frame) {
    capture_frame = frame;
    bool refused = false;
    if (!peeks.empty()) {
      peek_handle = corvane::gfx::readback::create();
      // The |= keeps a refusal of the peeks while the copy is still tried. One refusal is enough
      // to leave pending false, so results of the other capture are not collected.
      refused |= !rb::capture_efb(peek_handle, peeks.data(), uint32_t(peeks.size()), alpha_mode);
    }
    if (copy_address != 0) {
      copy_handle = corvane::gfx::readback::create();
      // The 1 is the key of the only copy item; collect uses the same key in its lookup and its
      // read request.
      const rb::CopyItem item{1, copy_address};
      refused |= !rb::capture_copies(copy_handle, &item, 1);
    }
    if (refused) {
      std::printf("capture refused\n");
      return;
    }
    // A kind that was not asked for counts as done from the start; otherwise pending could not be
    // cleared.
    peeks_done = peeks.empty();
    copy_done = copy_address == 0;
    pending = true;
  }

  // After each frame from the capture frame on, with the count of frames ended, and once more
  // after the last one; prints the results once all are in.
  void collect(int frames_ended) {
    // Makes the call harmless before the capture, after a refusal and once the results are
    // printed.
    if (!pending) return;
    if (!peeks_done) {
      // The read requests point at elements of this vector, so it gets its full size first and
      // must not grow afterwards.
      std::vector<uint32_t> words(peeks.size());
      std::vector<rb::ReadRequest> reads;
      for (size_t i = 0; i < peeks.size(); ++i) reads.push_back({peeks[i].key, &words[i], 4, false});
      // A false result is not an error here: peeks_done stays false and the next call tries again.
      if (rb::read(peek_handle, reads.data(), uint32_t(reads.size()))) {
        peeks_done = true;
        for (size_t i = 0; i < peeks.size(); ++i) {
          const rb::PeekItem& p = peeks[i];
          std::printf("peek %llu %s %u %u 0x%08X\n", static_cast<unsigned long long>(p.key),
                      p.kind == rb::kPeekColor ? "color" : "depth", p.x, p.y, words[i]);
        }
      }
    }
    if (!copy_done) {
      // The size of the copy is not known in advance, so it is taken from the result's entry
      // before the buffer is made. result stays in scope for as long as e is used.
      const auto result = corvane::gfx::readback::latest_result(copy_handle);
      const corvane::gfx::readback::ResultEntry* e = result ? result->lookup(1) : nullptr;
      if (e != nullptr) {
        std::vector<uint8_t> bytes(e->size);
        rb::ReadRequest r{1, bytes.data(), e->size, false};
        if (rb::read(copy_handle, &r, 1)) {
          // Set before the file is written, so a failed write is reported once and not tried again
          // in later frames.
          copy_done = true;
          std::printf("copy 0x%llX %u bytes\n", static_cast<unsigned long long>(copy_address),
                      e->size);
          std::ofstream out(copy_out, std::ios::binary);
          out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
          // A failed open is noticed here as well, because writing to a stream that did not open
          // leaves it in a failed state.
          if (!out) std::fprintf(stderr, "smoke: cannot write %s\n", copy_out.c_str());
        }
      }
    }
    if (peeks_done && copy_done) {
      // A capture made in frame 3 whose last result arrives in the call after frame 5 prints 2;
      // one that arrives with its own frame prints 0.
      std::printf("readback after %d frames\n", frames_ended - capture_frame);
      pending = false;
    }
  }
};

}  // namespace

// Exit codes: 0 when all frames were presented and everything was released, 1 without a usable
// driver, 2 for bad arguments or an unreadable input file, 3 when fewer frames were presented, 4
// when GPU objects or the window outlive shutdown.
int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: corvane_smoke [--frames N] [--backend auto|vulkan|null] ...\n");
    return 2;
  }
  corvane::InitConfig config;
  config.app_name = "Corvane smoke";
  if (!o.cache.empty()) {
    // The result is ignored because the directory may already exist. One level is created, so the
    // parent has to be there.
    mkdir(o.cache.c_str(), 0700);
    // These are pointers into o.cache, which stays unchanged until main returns and so outlives
    // the layer.
    config.config_path = config.cache_path = o.cache.c_str();
  }
  config.backend = o.backend;
  config.allow_cpu_adapter = o.allow_cpu;
  config.msaa = o.msaa;
  config.window_x = 0;
  config.window_y = 0;
  config.window_width = o.width;
  config.window_height = o.height;
  config.log_level = corvane::LogLevel::Debug;
  const corvane::InitInfo info = corvane::initialize(config);
  // Only the presence of the variable counts, even with an empty value. The rule also holds when
  // --backend null asked for this backend.
  if (info.backend == corvane::Backend::Null && std::getenv("GRIDFALL_ALLOW_NULL_GPU") == nullptr) {
    corvane::shutdown();
    std::fprintf(stderr,
                 "No usable graphics driver was found. Gridfall needs Vulkan or Direct3D 11/12 "
                 "(update or install your GPU driver; on Linux, Mesa's Vulkan drivers or "
                 "NVIDIA's). The log names the adapters that were tried.\n");
    return 1;
  }
  std::fprintf(stderr, "smoke: backend %u, window %ux%u, framebuffer %ux%u\n",
               static_cast<unsigned>(info.backend), info.window_size.width,
               info.window_size.height, info.window_size.fb_width, info.window_size.fb_height);
  if (o.scale_mode >= 0) corvane::gx::set_pending_scale_mode(o.scale_mode);
  if (o.render_scale >= 0.0f) corvane::window::set_render_scale(o.render_scale);
  // Copies all four floats, alpha included, once before the first frame.
  std::memcpy(corvane::gx::g_decoded.clear_color, o.clear, sizeof(o.clear));
  if (o.invalid_call) invalid_call();

  std::string stream;
  if (!o.stream.empty() && !read_file(o.stream, stream)) {
    std::fprintf(stderr, "smoke: cannot read %s\n", o.stream.c_str());
    // The layer is already running here, so the early returns from this point on have to shut it
    // down first.
    corvane::shutdown();
    return 2;
  }
  Capture capture;
  capture.copy_address = o.copy_address;
  capture.copy_out = o.copy_out;
  if (!o.peeks.empty()) {
    std::string text;
    uint64_t bad = 0;
    if (!read_file(o.peeks, text) || !smoke::parse_peek_list(text, capture.peeks, bad)) {
      std::fprintf(stderr, "smoke: bad peek list %s (line %llu)\n", o.peeks.c_str(),
                   static_cast<unsigned long long>(bad));
      corvane::shutdown();
      return 2;
    }
  }

  int presented = 0;
  bool quit = false;
  // Passes without a frame count towards iteration but not presented, so the limit ends a run
  // whose frames keep being refused. With 120 frames that is 6000 passes, or at least 12 seconds
  // if all of them sleep for 2 ms.
  for (int iteration = 0; presented < o.frames && !quit && iteration < o.frames * 50; ++iteration) {
    // The events form an array that ends with a None entry. An Exit event does not break off the
    // current pass: its frame is still drawn and counted if begin_frame succeeds.
    for (const corvane::window::Event* e = corvane::update(); e->type != corvane::window::EventType::None; ++e)
      if (e->type == corvane::window::EventType::Exit) quit = true;
    if (!corvane::begin_frame()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (o.imgui_window) {
      ImGui::SetNextWindowPos(ImVec2(o.imgui_rect[0], o.imgui_rect[1]));
      ImGui::SetNextWindowSize(ImVec2(o.imgui_rect[2], o.imgui_rect[3]));
      // The style colour applies to what is drawn until the matching pop. End is called whatever
      // Begin returns, as ImGui requires.
      ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1.0f, 0.0f, 1.0f, 1.0f));
      ImGui::Begin("Smoke", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      ImGui::End();
      ImGui::PopStyleColor();
    }
    if (!stream.empty())
      corvane::gx::call_display_list(stream.data(), static_cast<uint32_t>(stream.size()));
    // presented still counts finished frames, so --capture-frame 3 matches while it is 2. A number
    // outside the run matches no frame, and then no capture line is printed at all.
    if (capture.wanted() && presented + 1 == o.capture_frame)
      capture.issue(o.alpha_read, presented + 1);
    corvane::end_frame();
    ++presented;
    capture.collect(presented);
    if (presented == o.screenshot_frame && !o.screenshot.empty()) {
      corvane::gfx::sync();
      if (!screenshot(o.screenshot)) std::fprintf(stderr, "smoke: screenshot failed\n");
    }
  }
  corvane::gfx::sync();
  if (capture.pending) {
    // Everything is submitted: once the queue is done, the maps of the last frames have ended.
    wait_for_queue();
    // Uses the final count: a capture from frame 3 that is first complete here after 120 frames
    // reports 117.
    capture.collect(presented);
  }
  // A refused capture does not set pending, so it prints its own line and not this one.
  if (capture.pending) std::printf("readback none\n");
  // Gets the results out before shutdown, so that they are not lost from a buffered stdout if it
  // ends the process.
  std::fflush(stdout);
  std::fprintf(stderr, "smoke: %d frames, %llu presents\n", presented,
               static_cast<unsigned long long>(corvane::gfx::present_count()));
  // The values printed from here on come from live objects and have to be read before shutdown.
  const corvane::window::WindowSize size = corvane::get_window_size();
  // Kept as a reference, because its address is compared below to tell which of the two targets is
  // in use.
  const corvane::gpu::TextureWithSampler& efb = corvane::gpu::efb_color_target();
  std::fprintf(stderr, "smoke: framebuffer %ux%u, efb %ux%u, surface %ux%u\n", size.fb_width,
               size.fb_height, efb.size.width, efb.size.height,
               corvane::gpu::g_graphics_config.surface.width,
               corvane::gpu::g_graphics_config.surface.height);
  // Asking for the normals target here also has shutdown release one.
  std::fprintf(stderr, "smoke: samples %u, efb target %s, scene normals %s\n",
               wgpuTextureGetSampleCount(corvane::gpu::g_frame_buffer.texture),
               &efb == &corvane::gpu::g_frame_buffer_resolved ? "resolved" : "frame buffer",
               corvane::gpu::ensure_scene_normals() ? "yes" : "no");
  corvane::shutdown();
  // Only meaningful after shutdown, since a running layer holds most of these objects.
  const std::string held = still_held();
  if (!held.empty()) {
    std::fprintf(stderr, "smoke: still held after shutdown:%s\n", held.c_str());
    return 4;
  }
  std::fprintf(stderr, "smoke: everything released\n");
  // An Exit event or the limit on passes can end the loop early, and that gives 3.
  return presented == o.frames ? 0 : 3;
}
