/*
 * Puts a finished frame on the window surface. make_present_callback packs the rectangle and ImGui
 * snapshot into a callback; when run, it acquires the surface texture, encodes the picture and
 * ImGui passes, submits the encoder and presents. If no usable texture is available, the encoder
 * is still submitted, and the surface status decides whether the surface is refreshed, released or
 * kept. Completion callbacks run in either case, after the submit.
 */
#include "corvane/core/present.h"

#include <cmath>
#include <utility>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/core/window.h"

namespace corvane {

void encode_present_passes(WGPUCommandEncoder encoder, WGPUTextureView view, uint32_t sw,
                           uint32_t sh, const gpu::Viewport& rect,
                           const std::shared_ptr<imgui::DrawData>& draw_data) {
  // Resampling encodes a render pass of its own, so it has to come before the surface pass begins;
  // one encoder can't have two passes open at once.
  gpu::TextureWithSampler& resampled = gpu::encode_present_resample(encoder, rect);
  WGPUBindGroup group = gpu::create_xfb_copy_bind_group(resampled);

  WGPURenderPassColorAttachment color{};
  color.view = view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  // The clear covers the whole attachment regardless of viewport and scissor, which is what leaves
  // black bars around the rectangle.
  color.clearValue = {0.0, 0.0, 0.0, 0.0};
  WGPURenderPassDescriptor rp{};
  rp.label = gpu::string_view("EFB copy render pass");
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &color;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  wgpuRenderPassEncoderSetPipeline(pass, gpu::g_xfb_copy_pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  set_viewport_scissor(pass, rect, sw, sh);
  // Three vertices without a vertex buffer: the vertex shader builds a triangle that covers the
  // viewport.
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);

  // The descriptor still points at this attachment, so changing the load operation is enough to
  // reuse both. Load keeps the picture just drawn; Clear would erase it under the ImGui output.
  color.loadOp = WGPULoadOp_Load;
  rp.label = gpu::string_view("ImGui render pass");
  pass = wgpuCommandEncoderBeginRenderPass(encoder, &rp);
  // Viewport and scissor don't carry over between passes. ImGui draws over the full surface, not
  // just the picture rectangle.
  wgpuRenderPassEncoderSetViewport(pass, 0.0f, 0.0f, static_cast<float>(sw),
                                   static_cast<float>(sh), 0.0f, 1.0f);
  imgui::render_draw_data(pass, draw_data);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
  // The encoded commands keep their own reference to the group, so the local one can go before
  // submission.
  wgpuBindGroupRelease(group);
}

namespace {

constexpr LogModule Log{"corvane"};

void present_frame(WGPUCommandEncoder encoder, std::vector<gfx::CompletionCallback> callbacks,
                   const gpu::Viewport& rect, const std::shared_ptr<imgui::DrawData>& draw_data) {
  const std::vector<gfx::CompletionCallback> completions = std::move(callbacks);

  WGPUSurfaceTexture surface_texture{};
  // Starting from Error means that a surface which is never asked for a texture, because the
  // window isn't presentable, is handled by the Error case below.
  surface_texture.status = WGPUSurfaceGetCurrentTextureStatus_Error;
  WGPUTextureView view = nullptr;
  if (window::is_presentable() && gpu::g_surface != nullptr) {
    wgpuSurfaceGetCurrentTexture(gpu::g_surface, &surface_texture);
    // Only SuccessOptimal yields a view. A texture delivered with another status, such as
    // SuccessSuboptimal, is released at once and the frame isn't shown.
    if (surface_texture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal &&
        surface_texture.texture != nullptr) {
      view = wgpuTextureCreateView(surface_texture.texture, nullptr);
    } else if (surface_texture.texture != nullptr) {
      wgpuTextureRelease(surface_texture.texture);
      surface_texture.texture = nullptr;
    }
  }

  bool presented = false;
  if (view != nullptr) {
    const uint32_t sw = wgpuTextureGetWidth(surface_texture.texture);
    const uint32_t sh = wgpuTextureGetHeight(surface_texture.texture);
    encode_present_passes(encoder, view, sw, sh, rect, draw_data);
    presented = true;
  } else {
    Log.info("Skipping present; window not presentable");
  }

  WGPUCommandBufferDescriptor cd{};
  cd.label = gpu::string_view("Redraw command buffer");
  // Submission doesn't depend on having a view: the encoder also carries the work recorded for the
  // frame before this callback ran, and that must reach the queue.
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, &cd);
  wgpuQueueSubmit(gpu::g_queue, 1, &commands);

  if (presented && gpu::g_surface != nullptr) {
    // The window state is queried again because it may have changed since the texture was
    // acquired.
    if (window::is_presentable()) {
      // Nothing comes back from a present in this revision: it counts as done.
      wgpuSurfacePresent(gpu::g_surface);
      gfx::record_present();
    } else {
      Log.warn("Surface present failed");
      gpu::release_surface();
    }
  } else if (!presented && gpu::g_surface != nullptr) {
    const WGPUSurfaceGetCurrentTextureStatus status = surface_texture.status;
    switch (status) {
      case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      case WGPUSurfaceGetCurrentTextureStatus_Outdated:
        Log.info("Surface texture is {}, reconfiguring swapchain", surface_status_name(status));
        // The refresh is requested through a user event; this function doesn't reconfigure the
        // surface itself.
        window::push_user_event(window::kSurfaceRefresh);
        break;
      case WGPUSurfaceGetCurrentTextureStatus_Timeout:
        Log.warn("Surface texture acquisition timed out");
        // A timeout keeps the surface, so the next frame can simply try again.
        break;
      case WGPUSurfaceGetCurrentTextureStatus_Lost:
        Log.warn("Surface texture is {}, releasing surface", surface_status_name(status));
        gpu::release_surface();
        break;
      case WGPUSurfaceGetCurrentTextureStatus_Error:
        Log.warn("Surface texture is {}, dropping surface", surface_status_name(status));
        wgpuSurfaceRelease(gpu::g_surface);
        // Clearing the pointer makes begin_frame in the layer ask for a new surface before it
        // starts another frame.
        gpu::g_surface = nullptr;
        break;
      default:
        if (window::is_presentable())
          Log.error("Failed to get surface texture: {}", surface_status_name(status));
        else
          gpu::release_surface();
        break;
    }
  }

  // These run even when nothing was presented, so whoever waits on a frame isn't left hanging by a
  // hidden window; empty callbacks are skipped.
  for (const gfx::CompletionCallback& done : completions)
    if (done) done();

  if (commands != nullptr) wgpuCommandBufferRelease(commands);
  // The view and texture are held until after the present, and both stay null when acquisition
  // failed.
  if (view != nullptr) wgpuTextureViewRelease(view);
  if (surface_texture.texture != nullptr) wgpuTextureRelease(surface_texture.texture);
}

}  // namespace

const char* surface_status_name(WGPUSurfaceGetCurrentTextureStatus status) {
  switch (status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: return "SuccessOptimal";
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: return "SuccessSuboptimal";
    case WGPUSurfaceGetCurrentTextureStatus_Timeout: return "Timeout";
    case WGPUSurfaceGetCurrentTextureStatus_Outdated: return "Outdated";
    case WGPUSurfaceGetCurrentTextureStatus_Lost: return "Lost";
    case WGPUSurfaceGetCurrentTextureStatus_Error: return "Error";
    default: return "";
  }
}

// The upper bound is tested before the cast because converting a float outside the range of
// uint32_t is undefined. Fractions are cut off, so callers round first. Both infinities give 0,
// not max.
uint32_t clamp_coordinate(float value, uint32_t max) {
  if (!std::isfinite(value) || value <= 0.0f) return 0;
  if (value >= static_cast<float>(max)) return max;
  return static_cast<uint32_t>(value);
}

// Rounding outward keeps partly covered edge pixels. With x = 10.4 and width = 100.2 on a wide
// enough surface, left is 10, right is ceil(110.6) = 111 and the width is 101. A rectangle wholly
// beyond the right edge has both sides clamped to sw and gets width 0; the comparisons also
// prevent unsigned wrap-around.
ScissorRect scissor_for(const gpu::Viewport& r, uint32_t sw, uint32_t sh) {
  const uint32_t left = clamp_coordinate(std::floor(r.x), sw);
  const uint32_t top = clamp_coordinate(std::floor(r.y), sh);
  const uint32_t right = clamp_coordinate(std::ceil(r.x + r.width), sw);
  const uint32_t bottom = clamp_coordinate(std::ceil(r.y + r.height), sh);
  return {left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

void set_viewport_scissor(WGPURenderPassEncoder pass, const gpu::Viewport& r, uint32_t sw,
                          uint32_t sh) {
  wgpuRenderPassEncoderSetViewport(pass, r.x, r.y, r.width, r.height, r.min_depth, r.max_depth);
  const ScissorRect s = scissor_for(r, sw, sh);
  wgpuRenderPassEncoderSetScissorRect(pass, s.x, s.y, s.width, s.height);
}

gfx::PresentCallback make_present_callback(const gpu::Viewport& rect,
                                           std::shared_ptr<imgui::DrawData> draw_data) {
  // Both values are captured by copy or move, so the snapshot lives as long as the callback does.
  return [rect, draw_data = std::move(draw_data)](WGPUCommandEncoder& encoder,
                                                  std::vector<gfx::CompletionCallback> callbacks) {
    present_frame(encoder, std::move(callbacks), rect, draw_data);
  };
}

}  // namespace corvane
