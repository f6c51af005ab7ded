#pragma once
// Dear ImGui in the layer: the context with its ini and log files, the SDL2 platform backend
// with either the SDL renderer backend (Null adapter) or the layer's WebGPU renderer, events
// from the window and the input router, frames, and immutable draw-data snapshots that the
// render worker draws after the main thread has moved on.

#include <cstdint>
#include <memory>
#include <vector>

#include <SDL.h>

#include "corvane/core/window.h"
#include "corvane/input/input.h"

struct ImDrawData;
struct ImDrawList;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;

namespace corvane::imgui {

// One frame's draw data: a copy of the header whose command-list array points at owned clones.
struct DrawData {
  std::unique_ptr<ImDrawData> header;
  std::vector<ImDrawList*> lists;
  DrawData();
  DrawData(const DrawData&) = delete;
  DrawData& operator=(const DrawData&) = delete;
  ~DrawData();
};

void initialize();
void initialize_backend();
void shutdown();
bool process_event(const SDL_Event& event);
// The "corvane.imgui" router layer (priority 200): its event callback and capture predicate.
int on_input_event(const input::Event& event, void* user);
bool wants_capture(const input::SourceHandle& source, void* user);
// Adds the router layer once (initialize does; tests with a context of their own may).
void register_input_layer();
void set_no_mouse_cursor_change(bool enabled);
// Keys a gamepad holds down for ImGui's keyboard navigation: 1 up, 2 down, 4 left, 8 right,
// 16 Space, 32 Escape. From the next new_frame on they are ORed with the keyboard's own state.
void set_nav_keys(uint32_t mask);
// Puts them into the current context's key state (new_frame does; a test driving its own
// frames calls it before ImGui::NewFrame).
void apply_nav_keys();
void new_frame(const window::WindowSize& size);
std::shared_ptr<DrawData> render();
void render_draw_data(WGPURenderPassEncoder pass, const std::shared_ptr<DrawData>& snapshot);
void* add_texture(uint32_t width, uint32_t height, const uint8_t* pixels);

// The ini and log paths set on the context.
const char* ini_path();
const char* log_path();
uint64_t input_layer_id();
bool uses_sdl_renderer();

}  // namespace corvane::imgui
