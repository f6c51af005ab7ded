/*
 * Holds the render mode that sets the logical EFB size, and carries out EFB copies from the
 * decoded copy state. copy_efb() maps the source rectangle to the render target, sizes the
 * destination texture through scale_copy_size(), and records the copy together with its clear
 * flags.
 */
#include "corvane/gx/efb.h"

#include <cmath>

#include "corvane/core/window.h"
#include "corvane/gx/api.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/cache.h"

namespace corvane::gx {

namespace {
RenderModeObj g_render_mode;  // recorded by VIConfigure
bool g_render_mode_set = false;
}  // namespace

gfx::Extent efb_size() {
  if (!g_render_mode_set) return {640, 480};
  return {g_render_mode.fb_width, g_render_mode.efb_height};
}

// A null mode brings back the default size. A mode that leaves both dimensions unchanged requests
// no resize.
void VIConfigure(const RenderModeObj* mode) {
  const gfx::Extent before = efb_size();
  if (mode != nullptr) g_render_mode = *mode;
  g_render_mode_set = mode != nullptr;
  const gfx::Extent after = efb_size();
  if (after.width != before.width || after.height != before.height) window::request_resize();
}

gfx::Extent scale_copy_size(uint32_t width, uint32_t height) {
  if (g_scale_mode == 2) return {width, height};
  const gfx::Extent logical = target_size();
  const gfx::Extent current = gfx::current_target_size();
  if (logical.width == 0 || logical.height == 0 || current.width == 0 || current.height == 0)
    return {width, height};
  // With a logical size of 640x480 on a 1280x960 target both factors are 2, so a 320x240 copy
  // becomes 640x480.
  const float sx = static_cast<float>(current.width) / static_cast<float>(logical.width);
  const float sy = static_cast<float>(current.height) / static_cast<float>(logical.height);
  long w = std::lroundf(static_cast<float>(width) * sx);
  long h = std::lroundf(static_cast<float>(height) * sy);
  return {w <= 0 ? 1u : static_cast<uint32_t>(w), h <= 0 ? 1u : static_cast<uint32_t>(h)};
}

void copy_efb(uint64_t address, bool clear) {
  const DecodedState& s = g_decoded;
  const Scissor source = scale_scissor_to_target(
      {static_cast<int32_t>(s.copy_src[0]), static_cast<int32_t>(s.copy_src[1]),
       static_cast<int32_t>(s.copy_src[2]), static_cast<int32_t>(s.copy_src[3])});
  const gfx::Extent size = scale_copy_size(s.copy_width, s.copy_height);
  std::shared_ptr<gfx::TextureRef> texture =
      acquire_copy_texture({address, size.width, size.height, s.copy_format}).texture;
  // The entry keeps the unscaled size; the texture itself has the scaled one.
  CopyTexture& entry = copy_texture_entry(address);
  entry.copy_width = s.copy_width;
  entry.copy_height = s.copy_height;
  entry.pixel_format = s.pixel_format;
  // A clear touches only what the write masks enable, and alpha also needs pixel format 1.
  const bool clear_color = clear && s.color_update;
  const bool clear_alpha = clear && s.pixel_format == 1 && s.alpha_update;
  const bool clear_depth = clear && s.depth_write;
  // Depth is reversed: the 24-bit value 0xFFFFFF becomes 0.0 and 0 becomes 1.0.
  const float depth = 1.0f - static_cast<float>(s.clear_depth) / 16777215.0f;
  gfx::record_efb_copy(std::move(texture), source, clear_color, clear_alpha, clear_depth,
                       s.clear_color, depth, s.copy_format, s.pixel_format);
}

}  // namespace corvane::gx
