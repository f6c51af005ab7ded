#pragma once
// The layer's WebGPU state: instance, adapter, device, queue, surface, the graphics
// configuration and the EFB targets; device start-up with a backend, the surface and its
// targets, and the presentation pipelines. Written at start-up, on surface changes (render
// worker drained) and at shutdown; read without locks otherwise.

#include <atomic>
#include <cstdint>
#include <string_view>

#include <SDL.h>

#include "corvane/core/config.h"
#include "corvane/core/gpu_features.h"
#include "platform/webgpu.h"

namespace corvane::gpu {

// One render target. Moving into a record releases what it held.
struct TextureWithSampler {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  WGPUExtent3D size{0, 1, 1};
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  WGPUSampler sampler = nullptr;

  TextureWithSampler() = default;
  TextureWithSampler(const TextureWithSampler&) = delete;
  TextureWithSampler& operator=(const TextureWithSampler&) = delete;
  TextureWithSampler(TextureWithSampler&& other) noexcept;
  TextureWithSampler& operator=(TextureWithSampler&& other) noexcept;
  ~TextureWithSampler();
  void reset();
};

struct GraphicsConfig {
  WGPUSurfaceConfiguration surface{};  // device left empty; filled when configuring
  WGPUTextureFormat depth_format = WGPUTextureFormat_Depth32Float;
  uint32_t msaa_samples = 1;
  uint16_t texture_anisotropy = 16;
  bool normals_enabled = false;
};

struct Viewport {
  float x, y, width, height, min_depth, max_depth;
  bool operator==(const Viewport&) const = default;
};

extern WGPUInstance g_instance;
extern WGPUAdapter g_adapter;
extern WGPUDevice g_device;
extern WGPUQueue g_queue;
extern WGPUSurface g_surface;
extern WGPUBackendType g_backend_type;
extern WGPUAdapterInfo g_adapter_info;
extern WGPUSurfaceCapabilities g_surface_capabilities;
extern GraphicsConfig g_graphics_config;
extern TextureWithSampler g_frame_buffer;
extern TextureWithSampler g_frame_buffer_resolved;
extern TextureWithSampler g_depth_buffer;
extern TextureWithSampler g_normals_buffer;
extern std::atomic<bool> g_vsync;
extern std::atomic<bool> g_device_ready;

// A bind group layout entry (the declarations carry the library's binding-array size).
using LayoutEntry = WGPUBindGroupLayoutEntry;
static_assert(sizeof(LayoutEntry) == 120);
WGPUBindGroupLayout create_bind_group_layout(WGPUDevice device, const char* label,
                                             const LayoutEntry* entries, size_t count);

// ---- Instance, adapter, device --------------------------------------------------------------
bool initialize(Backend backend, bool allow_cpu_adapter);
void shutdown();
void set_vsync(bool vsync);
WGPUBackendType to_wgpu_backend(Backend backend);
WGPUTextureFormat choose_surface_format();
WGPUTextureFormat choose_surface_format(const WGPUTextureFormat* formats, size_t count);
WGPUPresentMode choose_present_mode(const WGPUSurfaceCapabilities& caps);
WGPUPresentMode choose_present_mode(const WGPUPresentMode* modes, size_t count, bool vsync,
                                    WGPUBackendType backend);

// The required limits built from the adapter's limits.
WGPULimits required_limits(const WGPULimits& adapter);

// The immediate block's form for an adapter: immediate data when its maxImmediateSize is at
// least 64 (then 64 is required, and ChromiumExperimentalImmediateData when listed); else the
// uniform binding, with no immediate size and no feature asked for.
struct ImmediateChoice {
  ImmediateBlock block;
  uint32_t max_immediate_size;  // the required limit: 64 or WGPU_LIMIT_U32_UNDEFINED
  bool request_feature;
};
ImmediateChoice choose_immediates(uint32_t adapter_max_immediate_size, bool feature_listed);

// Callbacks given to WebGPU.
void on_uncaptured_error(WGPUDevice const* device, WGPUErrorType type, WGPUStringView message,
                         void* userdata1, void* userdata2);
void on_device_lost(WGPUDevice const* device, WGPUDeviceLostReason reason, WGPUStringView message,
                    void* userdata1, void* userdata2);
void on_logging(WGPULoggingType type, WGPUStringView message, void* userdata1, void* userdata2);
size_t load_cache_data(const void* key, size_t key_size, void* value, size_t value_size,
                       void* userdata);
void store_cache_data(const void* key, size_t key_size, const void* value, size_t value_size,
                      void* userdata);

std::string_view to_string_view(WGPUStringView view);
WGPUStringView string_view(std::string_view text);

// ---- Surface and EFB targets ----------------------------------------------------------------
struct SurfaceSource {
  WGPUSurfaceSourceXlibWindow xlib{};
};
SurfaceSource surface_source_from_window(SDL_Window* window);
WGPUSurface create_surface_for_window(WGPUInstance instance, SDL_Window* window,
                                      std::string_view label);
bool create_surface();
void release_surface();
bool refresh_surface(bool force);
void resize(uint32_t efb_width, uint32_t efb_height, uint32_t surface_width,
            uint32_t surface_height, bool force);
void resize_swapchain(uint32_t efb_width, uint32_t efb_height, uint32_t surface_width,
                      uint32_t surface_height, bool force);
TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled);
TextureWithSampler create_depth_texture(uint32_t width, uint32_t height);
TextureWithSampler create_scene_normals_texture(uint32_t width, uint32_t height);
bool ensure_scene_normals();
TextureWithSampler& efb_color_target();
Viewport fit_aspect(uint32_t target_width, uint32_t target_height, uint32_t source_width,
                    uint32_t source_height);

// ---- Presentation pipelines -----------------------------------------------------------------
extern WGPUBindGroupLayout g_xfb_copy_layout;
extern WGPURenderPipeline g_xfb_copy_pipeline;
extern WGPURenderPipeline g_xfb_premultiplied_pipeline;
extern WGPUBindGroup g_xfb_copy_bind_group;
extern WGPUBindGroupLayout g_resample_layout;
extern WGPURenderPipeline g_resample_pipeline;
extern WGPUBuffer g_resample_uniforms;
extern TextureWithSampler g_resample_target;
extern std::atomic<uint32_t> g_present_sampler_mode;

void create_xfb_copy_pipelines();
WGPURenderPipeline create_fullscreen_pipeline(WGPUShaderModule module, WGPUPipelineLayout layout,
                                              const char* label, const char* fragment_entry,
                                              const WGPUBlendState* blend);
WGPUBindGroup create_xfb_copy_bind_group(const TextureWithSampler& target);
void create_present_resample_pipeline();
TextureWithSampler& encode_present_resample(WGPUCommandEncoder encoder, const Viewport& viewport);
uint32_t set_present_sampler_mode(uint32_t mode);
uint32_t get_present_sampler_mode();
// The target size of a resample to a viewport of the given size.
uint32_t resample_extent(float size);
void release_presentation_objects();

}  // namespace corvane::gpu
