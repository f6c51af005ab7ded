/*
 * Creates the window's WebGPU surface and rebuilds what depends on its size: the swapchain
 * configuration, the colour, resolved, depth and optional normals targets, and the copy bind
 * group. refresh_surface obtains the surface and window sizes, then passes them to
 * resize_swapchain, while resize enters there directly with sizes from its caller. The results
 * live in globals such as g_surface, g_graphics_config and g_frame_buffer. resize_swapchain
 * replaces them without calling gfx::sync, so refresh_surface and resize call it first.
 * TextureWithSampler owns its handles, so assigning a new target over an old one releases the old
 * one.
 */
#include <cmath>
#include <utility>

#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/core/window.h"
#include "corvane/gfx/frame.h"
#include "platform/sdl3.h"

namespace corvane::gpu {

namespace {

constexpr LogModule Log{"corvane::gpu"};

// Halves round away from zero, so 562.5 gives 563. Results below 1 become 1, which keeps a very
// thin picture at least one pixel wide or high.
uint32_t round_half_away(double v) {
  const double r = std::round(v);
  return r < 1.0 ? 1u : static_cast<uint32_t>(r);
}

WGPUSampler create_sampler(const char* label) {
  WGPUSamplerDescriptor d{};
  d.label = string_view(label);
  d.addressModeU = d.addressModeV = d.addressModeW = WGPUAddressMode_ClampToEdge;
  d.magFilter = d.minFilter = WGPUFilterMode_Linear;
  d.mipmapFilter = WGPUMipmapFilterMode_Linear;
  d.lodMinClamp = 0.0f;
  d.lodMaxClamp = 1000.0f;
  d.compare = WGPUCompareFunction_Undefined;
  // WebGPU requires at least 1 here, which the zero-initialised descriptor would not supply.
  d.maxAnisotropy = 1;
  return wgpuDeviceCreateSampler(g_device, &d);
}

WGPUTextureView create_view(WGPUTexture texture, const char* label) {
  WGPUTextureViewDescriptor d{};
  d.label = string_view(label);
  // Undefined lets the view take the texture's own format. The two UNDEFINED counts below mean all
  // remaining mips and layers, whereas a literal 0 would ask for an empty view.
  d.format = WGPUTextureFormat_Undefined;
  d.dimension = WGPUTextureViewDimension_2D;
  d.baseMipLevel = 0;
  d.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
  d.baseArrayLayer = 0;
  d.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
  d.aspect = WGPUTextureAspect_Undefined;
  return wgpuTextureCreateView(texture, &d);
}

// A null view_label selects WebGPU's default view and a null sampler_label leaves the sampler
// null, which reset() accepts. The caller owns the handles through the returned object.
TextureWithSampler make_target(const char* label, WGPUTextureUsage usage, WGPUTextureFormat format,
                               uint32_t width, uint32_t height, uint32_t samples,
                               const char* view_label, const char* sampler_label) {
  WGPUTextureDescriptor d{};
  d.label = string_view(label);
  d.usage = usage;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {width, height, 1};
  d.format = format;
  d.mipLevelCount = 1;
  d.sampleCount = samples;
  TextureWithSampler t;
  t.texture = wgpuDeviceCreateTexture(g_device, &d);
  t.view = view_label ? create_view(t.texture, view_label) : wgpuTextureCreateView(t.texture, nullptr);
  t.size = d.size;
  t.format = format;
  t.sampler = sampler_label ? create_sampler(sampler_label) : nullptr;
  return t;
}

}  // namespace

// The source is left with null handles, so its destructor releases nothing and each handle keeps
// one owner.
TextureWithSampler::TextureWithSampler(TextureWithSampler&& o) noexcept
    : texture(std::exchange(o.texture, nullptr)),
      view(std::exchange(o.view, nullptr)),
      size(std::exchange(o.size, WGPUExtent3D{0, 1, 1})),
      format(std::exchange(o.format, WGPUTextureFormat_Undefined)),
      sampler(std::exchange(o.sampler, nullptr)) {}

TextureWithSampler& TextureWithSampler::operator=(TextureWithSampler&& o) noexcept {
  // Without this test a self-move would release the very handles it is about to take.
  if (this != &o) {
    reset();
    texture = std::exchange(o.texture, nullptr);
    view = std::exchange(o.view, nullptr);
    size = std::exchange(o.size, WGPUExtent3D{0, 1, 1});
    format = std::exchange(o.format, WGPUTextureFormat_Undefined);
    sampler = std::exchange(o.sampler, nullptr);
  }
  return *this;
}

TextureWithSampler::~TextureWithSampler() { reset(); }

// Clears each handle after releasing it, so calling this again, or destroying the object
// afterwards, has no further effect.
void TextureWithSampler::reset() {
  if (sampler != nullptr) wgpuSamplerRelease(sampler);
  if (view != nullptr) wgpuTextureViewRelease(view);
  if (texture != nullptr) wgpuTextureRelease(texture);
  texture = nullptr;
  view = nullptr;
  sampler = nullptr;
  size = {0, 1, 1};
  format = WGPUTextureFormat_Undefined;
}

SurfaceSource surface_source_from_window(SDL_Window* window) {
  SurfaceSource s;
  s.xlib.chain.sType = WGPUSType_SurfaceSourceXlibWindow;
  sdl::X11Handles handles;
  // display and window are written only when the handles are obtained. create_surface_for_window
  // tests both before using them.
  if (sdl::GetX11Handles(window, handles)) {
    s.xlib.display = handles.display;
    s.xlib.window = handles.window;
  }
  return s;
}

// Returns null for a null argument or when no X11 display and window are found. Otherwise the
// caller owns the surface and must release it.
WGPUSurface create_surface_for_window(WGPUInstance instance, SDL_Window* window,
                                      std::string_view label) {
  if (window == nullptr || instance == nullptr) return nullptr;
  SurfaceSource source = surface_source_from_window(window);
  if (source.xlib.display == nullptr || source.xlib.window == 0) return nullptr;
  WGPUSurfaceDescriptor d{};
  // The descriptor points into the local source, which therefore has to stay alive until the
  // create call returns.
  d.nextInChain = &source.xlib.chain;
  d.label = string_view(label);
  return wgpuInstanceCreateSurface(instance, &d);
}

bool create_surface() {
  SDL_Window* window = window::get_sdl_window();
  if (window == nullptr) {
    Log.error("Failed to create surface: no window");
    return false;
  }
  // The old surface goes before its successor is made, so a failed creation leaves g_surface null.
  // The missing-window exit above comes earlier and leaves the existing surface in place.
  if (g_surface != nullptr) wgpuSurfaceRelease(g_surface);
  g_surface = create_surface_for_window(g_instance, window, "Surface");
  if (g_surface == nullptr) {
    Log.error("Failed to create surface");
    return false;
  }
  return true;
}

void release_surface() {
  gfx::sync();
  if (g_surface != nullptr) wgpuSurfaceRelease(g_surface);
  g_surface = nullptr;
}

// Returns true when a surface is present, even if a zero framebuffer size meant that nothing was
// configured. force replaces a surface that already exists.
bool refresh_surface(bool force) {
  gfx::sync();
  if (g_instance == nullptr || g_device == nullptr) return false;
  // Dropping the surface here makes g_surface null, so the next call with a presentable window
  // creates a new one without needing force.
  if (!window::is_presentable()) {
    release_surface();
    return false;
  }
  if ((g_surface == nullptr || force) && !create_surface()) return false;
  // The configured size is the fallback for both pairs. With a window, the render targets follow
  // fb_width and fb_height while the swapchain follows the native size, and the two may differ.
  uint32_t efb_w = g_graphics_config.surface.width, efb_h = g_graphics_config.surface.height;
  uint32_t surf_w = efb_w, surf_h = efb_h;
  if (window::get_sdl_window() != nullptr) {
    const window::WindowSize size = window::get_window_size();
    efb_w = size.fb_width;
    efb_h = size.fb_height;
    surf_w = size.native_fb_width;
    surf_h = size.native_fb_height;
  }
  // Forced because a newly created surface has no configuration yet, even when its size equals the
  // stored one.
  if (efb_w != 0 && efb_h != 0) resize_swapchain(efb_w, efb_h, surf_w, surf_h, true);
  return true;
}

void resize(uint32_t efb_width, uint32_t efb_height, uint32_t surface_width,
            uint32_t surface_height, bool force) {
  gfx::sync();
  resize_swapchain(efb_width, efb_height, surface_width, surface_height, force);
}

void resize_swapchain(uint32_t efb_width, uint32_t efb_height, uint32_t surface_width,
                      uint32_t surface_height, bool force) {
  if (g_surface == nullptr || g_device == nullptr) return;
  if (efb_width == 0 || efb_height == 0 || surface_width == 0 || surface_height == 0) return;
  WGPUSurfaceConfiguration& sc = g_graphics_config.surface;
  // Both sizes must match to skip the work, since the render targets can change while the
  // swapchain stays the same, and the reverse.
  if (!force && sc.width == surface_width && sc.height == surface_height &&
      g_frame_buffer.size.width == efb_width && g_frame_buffer.size.height == efb_height)
    return;
  sc.width = surface_width;
  sc.height = surface_height;
  // The device is set on a copy, so the stored configuration keeps only the settings and the new
  // size.
  WGPUSurfaceConfiguration configure = sc;
  configure.device = g_device;
  wgpuSurfaceConfigure(g_surface, &configure);
  g_frame_buffer = create_render_texture(efb_width, efb_height, true);
  g_frame_buffer_resolved = create_render_texture(efb_width, efb_height, false);
  g_depth_buffer = create_depth_texture(efb_width, efb_height);
  if (g_graphics_config.normals_enabled)
    g_normals_buffer = create_scene_normals_texture(efb_width, efb_height);
  if (g_xfb_copy_bind_group != nullptr) wgpuBindGroupRelease(g_xfb_copy_bind_group);
  // Must follow the target assignments above: the bind group is built from the current colour
  // target, and the previous textures have just been released.
  g_xfb_copy_bind_group = create_xfb_copy_bind_group(efb_color_target());
}

// The format comes from the surface configuration, which must be filled in beforehand. With
// msaa_samples at 4, the multisampled target gets 4 samples and the resolved one gets 1.
TextureWithSampler create_render_texture(uint32_t width, uint32_t height, bool multisampled) {
  const WGPUTextureFormat format = g_graphics_config.surface.format;
  if (width == 0 || height == 0)
    Log.fatal("Invalid render texture size! {}x{}, multisampled {}, format {}", width, height,
              multisampled, static_cast<uint32_t>(format));
  const WGPUTextureUsage usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                                 WGPUTextureUsage_TextureBinding |
                                 WGPUTextureUsage_RenderAttachment;
  return make_target("Render texture", usage, format, width, height,
                     multisampled ? g_graphics_config.msaa_samples : 1, "Render texture view",
                     "Render sampler");
}

// Uses the same sample count as the multisampled colour target, because attachments of one render
// pass must agree on it.
TextureWithSampler create_depth_texture(uint32_t width, uint32_t height) {
  return make_target("Depth texture",
                     WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment,
                     g_graphics_config.depth_format, width, height,
                     g_graphics_config.msaa_samples, "Depth texture view", "Depth sampler");
}

TextureWithSampler create_scene_normals_texture(uint32_t width, uint32_t height) {
  return make_target("Scene normals", WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment,
                     WGPUTextureFormat_RGB10A2Unorm, width, height, 1, nullptr, nullptr);
}

// Turns the normals target on at first demand. That target has one sample per pixel, hence the
// msaa_samples test. Once the flag is set, resize_swapchain recreates the target at each new size.
bool ensure_scene_normals() {
  if (g_graphics_config.normals_enabled) return true;
  if (!g_has_core_features || g_graphics_config.msaa_samples != 1 || g_device == nullptr ||
      g_frame_buffer.size.width == 0 || g_frame_buffer.size.height == 0)
    return false;
  g_normals_buffer =
      create_scene_normals_texture(g_frame_buffer.size.width, g_frame_buffer.size.height);
  g_graphics_config.normals_enabled = true;
  return true;
}

// A multisampled texture is read through its resolved copy, so that one is returned when MSAA is
// on. The reference is to a global whose handles change on resize.
TextureWithSampler& efb_color_target() {
  return g_graphics_config.msaa_samples > 1 ? g_frame_buffer_resolved : g_frame_buffer;
}

// Centres the largest sw:sh rectangle that fits in tw x th. For 640x480 in 1920x1080, full width
// would need height 1440, so height becomes 1080, width 1440 and x 240. Any zero dimension gives
// an all-zero viewport and avoids dividing by zero.
Viewport fit_aspect(uint32_t tw, uint32_t th, uint32_t sw, uint32_t sh) {
  if (tw == 0 || th == 0 || sw == 0 || sh == 0) return {0, 0, 0, 0, 0, 0};
  uint32_t w = tw;
  uint32_t h = round_half_away(static_cast<double>(tw) * sh / sw);
  if (h >= th) {
    h = th;
    w = round_half_away(static_cast<double>(sw) * th / sh);
    // Rounding can overshoot by a pixel: 16:9 in 1000x563 gives height 562.5, rounded to 563, then
    // width 1000.9, rounded to 1001. The clamp also keeps the unsigned subtraction below from
    // wrapping.
    if (w > tw) w = tw;
  }
  const uint32_t x = (tw - w) / 2;
  const uint32_t y = (th - h) / 2;
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
          static_cast<float>(h), 0.0f, 1.0f};
}

}  // namespace corvane::gpu
