/*
 * Runs Dear ImGui for the layer and keeps its state in g_state. initialize makes the context, then
 * initialize_backend settles on the SDL or the WebGPU renderer, and later calls branch on that
 * choice. Events arrive through the router layer; new_frame sets the display size and the pad's
 * keys before ImGui::NewFrame. render clones the finished lists, so render_draw_data can draw them
 * while the next frame is built.
 */
#include "corvane/core/imgui.h"

#include <cmath>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include "corvane/core/config.h"
#include "corvane/core/gpu.h"
#include "corvane/core/imgui_wgpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/frame.h"
#include "platform/sdl3.h"

namespace corvane::imgui {

namespace {

constexpr LogModule Log{"corvane::imgui"};

struct State {
  bool sdl_renderer = false;
  uint64_t layer_id = 0;
  std::string ini_path;
  std::string log_path;
  float last_scale = 0.0f;
  bool set_cursor_flag = false;
  std::vector<SDL_Texture*> sdl_textures;
  std::vector<WGPUTexture> wgpu_textures;
  uint32_t nav_keys = 0;
  uint32_t nav_forced = 0;  // keys held down by nav_keys alone, released again at the next apply
};
State g_state;

void clear_mouse(ImGuiIO& io) {
  for (bool& down : io.MouseDown) down = false;
  io.MouseWheel = io.MouseWheelH = 0.0f;
}

// The position in this array is the bit number in nav_keys and nav_forced: Space is index 4, so 1
// << 4 = 16.
constexpr ImGuiKey kNavKeys[6] = {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow,
                                  ImGuiKey_RightArrow, ImGuiKey_Space, ImGuiKey_Escape};

// A key event sets the key's own state: the pad no longer stands in for it.
void drop_forced_key(const ImGuiIO& io, const SDL_Event& event) {
  // Runs after the SDL backend has written the key's state. With the bit left set, the next
  // apply_nav_keys would release a key the user is really holding.
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
  for (int i = 0; i < 6; ++i)
    if (io.KeyMap[kNavKeys[i]] == static_cast<int>(event.key.keysym.scancode))
      g_state.nav_forced &= ~(1u << i);
}

}  // namespace

DrawData::DrawData() : header(std::make_unique<ImDrawData>()) {}

DrawData::~DrawData() {
  for (ImDrawList* list : lists) IM_DELETE(list);
}

void initialize() {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(nullptr);
  ImGuiIO& io = ImGui::GetIO();
  g_state.ini_path = std::string(config().config_path ? config().config_path : "") + "/imgui.ini";
  g_state.log_path = std::string(config().cache_path ? config().cache_path : "") + "/imgui.log";
  // ImGui keeps these pointers and does not copy the text, so both strings must stay unchanged
  // while the context lives.
  io.IniFilename = g_state.ini_path.c_str();
  io.LogFilename = g_state.log_path.c_str();
}

// Needs the context from initialize. Without an SDL renderer, the device and the surface format
// must already be set, because wgpu::init takes the format by value for its pipeline.
void initialize_backend() {
  SDL_Window* window = window::get_sdl_window();
  SDL_Renderer* renderer = window::get_sdl_renderer();
  ImGui_ImplSDL2_InitForSDLRenderer(window);
  g_state.sdl_renderer = renderer != nullptr;
  if (renderer != nullptr) {
    ImGui_ImplSDLRenderer_Init(renderer);
  } else {
    WGPUMultisampleState ms{};
    ms.count = 1;
    ms.mask = 0xFFFFFFFFu;
    ms.alphaToCoverageEnabled = 0;
    wgpu::init(gpu::g_device, 3, gpu::g_graphics_config.surface.format,
               WGPUTextureFormat_Undefined, ms);
  }
  register_input_layer();
}

void register_input_layer() {
  if (g_state.layer_id != 0) return;
  input::Layer layer;
  layer.name = "corvane.imgui";
  layer.priority = 200;
  layer.on_event = on_input_event;
  layer.wants_capture = wants_capture;
  g_state.layer_id = input::Router::add_layer(layer);
}

// The router layer goes first so that no event is routed here during the teardown. Both backends
// still use ImGuiIO as they stop, so they go before DestroyContext; wgpu::shutdown also waits for
// the render worker.
void shutdown() {
  if (g_state.layer_id != 0) input::Router::remove_layer(g_state.layer_id);
  g_state.layer_id = 0;
  if (ImGui::GetCurrentContext() != nullptr) {
    if (g_state.sdl_renderer)
      ImGui_ImplSDLRenderer_Shutdown();
    else
      wgpu::shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  for (SDL_Texture* t : g_state.sdl_textures) SDL_DestroyTexture(t);
  g_state.sdl_textures.clear();
  for (WGPUTexture t : g_state.wgpu_textures) wgpuTextureRelease(t);
  g_state.wgpu_textures.clear();
}

bool process_event(const SDL_Event& event) {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  ImGuiIO& io = ImGui::GetIO();
  if (io.BackendPlatformUserData == nullptr) return false;  // platform backend not started
  SDL_Event copy = event;
  if (g_state.sdl_renderer)
    sdl::ConvertEventToRenderCoordinates(window::get_sdl_renderer(), &copy);
  const bool used = ImGui_ImplSDL2_ProcessEvent(&copy);
  drop_forced_key(io, copy);
  return used;
}

int on_input_event(const input::Event& event, void*) {
  const input::SourceKind kind = event.source.kind;
  if (kind != input::SourceKind::Keyboard && kind != input::SourceKind::Mouse) return 0;
  if (ImGui::GetCurrentContext() == nullptr) return 0;
  ImGuiIO& io = ImGui::GetIO();
  // After focus loss the key-up or button-up may never arrive, so held input is cleared. The
  // result is 0 even while ImGui wants the device.
  if (std::holds_alternative<input::FocusLostEvent>(event.payload)) {
    if (kind == input::SourceKind::Keyboard) {
      io.ClearInputKeys();
      // ClearInputKeys has released the forced keys too; those the pad still holds are pressed
      // again by the next apply_nav_keys.
      g_state.nav_forced = 0;
    }
    else
      clear_mouse(io);
    return 0;
  }
  if (const SDL_Event* sdl_event = input::current_sdl_event()) process_event(*sdl_event);
  // ImGui works these flags out in NewFrame, so the answer reflects the windows of the last frame.
  if (kind == input::SourceKind::Mouse) return io.WantCaptureMouse ? 1 : 0;
  return io.WantCaptureKeyboard || io.WantTextInput ? 1 : 0;
}

bool wants_capture(const input::SourceHandle& source, void*) {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  const ImGuiIO& io = ImGui::GetIO();
  switch (source.kind) {
    case input::SourceKind::Keyboard: return io.WantTextInput || io.WantCaptureKeyboard;
    case input::SourceKind::Mouse: return io.WantCaptureMouse;
    default: return false;
  }
}

void set_no_mouse_cursor_change(bool enabled) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  if (enabled) {
    // Already set, here or elsewhere: set_cursor_flag keeps its value, so a later disable clears
    // only a flag that this function set.
    if (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) return;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    g_state.set_cursor_flag = true;
  } else if (g_state.set_cursor_flag) {
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    g_state.set_cursor_flag = false;
  }
}

void set_nav_keys(uint32_t mask) { g_state.nav_keys = mask & 0x3Fu; }

// Each key is first released if the pad pressed it last time, then pressed again if the mask still
// asks and the keyboard does not hold it. With pad up held for two frames, the second call clears
// and sets the key before ImGui::NewFrame looks, so ImGui sees one long press. With the mask at 0
// the release stands. A key held on the keyboard has no forced bit and stays down.
void apply_nav_keys() {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < 6; ++i) {
    const int key = io.KeyMap[kNavKeys[i]];
    const uint32_t bit = 1u << i;
    if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) continue;
    if (g_state.nav_forced & bit) {
      io.KeysDown[key] = false;
      g_state.nav_forced &= ~bit;
    }
    if ((g_state.nav_keys & bit) && !io.KeysDown[key]) {
      io.KeysDown[key] = true;
      g_state.nav_forced |= bit;
    }
  }
}

void new_frame(const window::WindowSize& size) {
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 display(static_cast<float>(size.width), static_cast<float>(size.height));
  ImVec2 fb_scale(size.width == 0 ? 1.0f
                                  : static_cast<float>(size.native_fb_width) /
                                        static_cast<float>(size.width),
                  size.height == 0 ? 1.0f
                                   : static_cast<float>(size.native_fb_height) /
                                         static_cast<float>(size.height));
  if (g_state.sdl_renderer) {
    SDL_Renderer* renderer = window::get_sdl_renderer();
    float sx = 1.0f, sy = 1.0f;
    if (!sdl::GetRenderScale(renderer, &sx, &sy)) sx = sy = 1.0f;
    // Under a render scale ImGui works in the renderer's logical units, the same ones
    // process_event converts mouse positions to. An output of 1920x1080 at scale 2 gives a display
    // of 960x540 and a framebuffer scale of 2.
    if (sx > 0.0f && sy > 0.0f && (std::fabs(sx - 1.0f) > 0.0001f || std::fabs(sy - 1.0f) > 0.0001f)) {
      int ow = static_cast<int>(size.native_fb_width), oh = static_cast<int>(size.native_fb_height);
      sdl::GetRenderOutputSize(renderer, &ow, &oh);
      fb_scale = ImVec2(sx, sy);
      display = ImVec2(static_cast<float>(ow) / sx, static_cast<float>(oh) / sy);
    }
    ImGui_ImplSDLRenderer_NewFrame();
    g_state.last_scale = size.scale;
  } else {
    if (size.scale != g_state.last_scale) {
      // A new scale rebuilds the renderer's objects and uploads the font atlas again. The first
      // frame only records it, as last_scale is still 0.
      if (g_state.last_scale > 0.0f) wgpu::create_device_objects();
      g_state.last_scale = size.scale;
    }
    // ImGui::NewFrame needs a built atlas, but wgpu::new_frame checks only the pipeline. Fonts
    // cleared or added since the last build are caught here.
    if (io.Fonts->Fonts.Size == 0 || !io.Fonts->IsBuilt()) wgpu::create_device_objects();
    wgpu::new_frame();
  }
  ImGui_ImplSDL2_NewFrame();
  apply_nav_keys();
  // Set after ImGui_ImplSDL2_NewFrame, which writes its own values to both fields.
  io.DisplayFramebufferScale = fb_scale;
  io.DisplaySize = display;
  ImGui::NewFrame();
}

std::shared_ptr<DrawData> render() {
  ImGui::Render();
  ImDrawData* dd = ImGui::GetDrawData();
  auto snapshot = std::make_shared<DrawData>();
  if (dd == nullptr) return snapshot;
  dd->FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
  *snapshot->header = *dd;
  snapshot->lists.reserve(static_cast<size_t>(dd->CmdListsCount));
  for (int i = 0; i < dd->CmdListsCount; ++i) snapshot->lists.push_back(dd->CmdLists[i]->CloneOutput());
  // The copied header still points at ImGui's own array. data() is taken after the last push_back,
  // since growth could move the storage.
  snapshot->header->CmdLists = snapshot->lists.empty() ? nullptr : snapshot->lists.data();
  return snapshot;
}

// The SDL branch ignores the pass and presents the picture itself; the WebGPU branch only records
// into the caller's pass.
void render_draw_data(WGPURenderPassEncoder pass, const std::shared_ptr<DrawData>& snapshot) {
  if (!snapshot || snapshot->header->CmdListsCount == 0) return;
  if (g_state.sdl_renderer) {
    SDL_Renderer* renderer = window::get_sdl_renderer();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    ImGui_ImplSDLRenderer_RenderDrawData(snapshot->header.get());
    SDL_RenderPresent(renderer);
    return;
  }
  if (pass == nullptr) return;
  wgpuRenderPassEncoderPushDebugGroup(pass, gpu::string_view("Corvane: Dear Imgui"));
  wgpu::render_draw_data(snapshot->header.get(), pass, gpu::g_graphics_config.surface.width,
                         gpu::g_graphics_config.surface.height);
  wgpuRenderPassEncoderPopDebugGroup(pass);
}

// pixels holds packed RGBA rows of width * 4 bytes. The result is a texture ID for the active
// renderer: an SDL_Texture or a WGPUTextureView.
void* add_texture(uint32_t width, uint32_t height, const uint8_t* pixels) {
  if (g_state.sdl_renderer) {
    SDL_Texture* t = SDL_CreateTexture(window::get_sdl_renderer(), SDL_PIXELFORMAT_ABGR8888,
                                       SDL_TEXTUREACCESS_STATIC, static_cast<int>(width),
                                       static_cast<int>(height));
    if (t == nullptr) {
      Log.error("Failed to create texture: {}", SDL_GetError());
      return nullptr;
    }
    SDL_UpdateTexture(t, nullptr, pixels, static_cast<int>(width * 4));
    SDL_SetTextureScaleMode(t, SDL_ScaleModeLinear);
    g_state.sdl_textures.push_back(t);
    return t;
  }
  WGPUTextureDescriptor td{};
  td.label = gpu::string_view("imgui texture");
  td.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  td.dimension = WGPUTextureDimension_2D;
  td.size = {width, height, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.mipLevelCount = 1;
  td.sampleCount = 1;
  WGPUTexture texture = wgpuDeviceCreateTexture(gpu::g_device, &td);
  WGPUTextureViewDescriptor vd{};
  vd.label = gpu::string_view("imgui texture view");
  vd.format = WGPUTextureFormat_RGBA8Unorm;
  vd.dimension = WGPUTextureViewDimension_2D;
  vd.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  vd.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  vd.aspect = WGPUTextureAspect_All;
  WGPUTextureView view = wgpuTextureCreateView(texture, &vd);
  // A buffer-to-texture copy wants rows at multiples of 256 bytes: width 100 gives 400 + 255 =
  // 655, masked to 512.
  const uint32_t pitch = (width * 4 + 255) & ~255u;
  WGPUBufferDescriptor bd{};
  bd.label = gpu::string_view("imgui texture upload buffer");
  bd.size = uint64_t{height} * pitch;
  bd.usage = WGPUBufferUsage_CopySrc;
  bd.mappedAtCreation = 1;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu::g_device, &bd);
  auto* dst = static_cast<uint8_t*>(wgpuBufferGetMappedRange(buffer, 0, bd.size));
  if (dst != nullptr)
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(dst + uint64_t{y} * pitch, pixels + uint64_t{y} * width * 4, width * 4);
  // A second reference for the callback keeps the texture alive until its upload is submitted; the
  // callback releases it.
  wgpuTextureAddRef(texture);
  gfx::render_worker::submit_callback([buffer, texture, width, height, pitch] {
    // WebGPU refuses a submit that uses a mapped buffer, so this comes first.
    wgpuBufferUnmap(buffer);
    WGPUCommandEncoderDescriptor ed{};
    ed.label = gpu::string_view("imgui texture upload encoder");
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, &ed);
    WGPUTexelCopyBufferInfo src{};
    src.buffer = buffer;
    src.layout.offset = 0;
    src.layout.bytesPerRow = pitch;
    src.layout.rowsPerImage = height;
    WGPUTexelCopyTextureInfo dst_info{};
    dst_info.texture = texture;
    dst_info.mipLevel = 0;
    dst_info.aspect = WGPUTextureAspect_All;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyBufferToTexture(encoder, &src, &dst_info, &extent);
    WGPUCommandBufferDescriptor cd{};
    cd.label = gpu::string_view("imgui texture upload command buffer");
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, &cd);
    wgpuQueueSubmit(gpu::g_queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuBufferRelease(buffer);
    wgpuTextureRelease(texture);
  });
  g_state.wgpu_textures.push_back(texture);
  return view;
}

const char* ini_path() { return g_state.ini_path.c_str(); }
const char* log_path() { return g_state.log_path.c_str(); }
uint64_t input_layer_id() { return g_state.layer_id; }
bool uses_sdl_renderer() { return g_state.sdl_renderer; }

}  // namespace corvane::imgui
