#pragma once
// EFB copy conversion: fixed full-screen passes that turn a rectangle of the EFB (colour or
// depth) into the texture a GX copy format produces, a plain blit for copies that only need
// scaling or opaque alpha, and depth snapshots of the EFB depth attachment into R32Float.
// Encoded on the render worker after the pass the copy belongs to.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/gfx/records.h"
#include "platform/webgpu.h"

namespace corvane::gfx {

struct TextureRef;

// One EFB copy as the pass encoder hands it over.
struct CopyConvRequest {
  uint32_t format = 0;        // GX copy format
  uint32_t pixel_format = 1;  // EFB pixel format at the time of the copy
  WGPUTextureView source = nullptr;  // EFB colour view, or the pass's depth view
  Range uniforms = 0;                // the 32-byte copy block in the shared uniform buffer
  std::shared_ptr<TextureRef> target;
  bool scaled = false;  // the target's size differs from the copied rectangle
};

// The 32-byte copy block: the source rectangle over the target size, and whether alpha
// reads as 1 (every EFB pixel format but 1 has no alpha).
struct CopyUniforms {
  float offset[2];
  float scale[2];
  uint32_t opaque_alpha;
  uint32_t zero[3];
};
static_assert(sizeof(CopyUniforms) == 32);
CopyUniforms copy_uniforms(int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t target_width, uint32_t target_height,
                           uint32_t pixel_format);

}  // namespace corvane::gfx

namespace corvane::gfx::tex_copy_conv {

void initialize();
void shutdown();

// A conversion pipeline exists for the copy format (depth formats need CoreFeaturesAndLimits).
bool has_conversion(uint32_t format);
// The formats 17, 19, 22, 48, 57, 58 and 60.
bool is_depth_format(uint32_t format);
// One "TexCopyConv Pass" into the target; a format without a pipeline is fatal.
void convert(WGPUCommandEncoder encoder, const CopyConvRequest& request);
// The same pass through "TexCopyConv Blit" (target in the surface format).
void blit(WGPUCommandEncoder encoder, const CopyConvRequest& request);

bool depth_snapshot_available();
// Each target pixel takes the depth of the same pixel (sample 0 when multisampled).
void snapshot_depth(WGPUCommandEncoder encoder, WGPUTextureView depth, uint32_t sample_count,
                    WGPUTextureView target);

// The GX 24-bit depth of a depth-buffer value (the buffer is reversed):
// round((1 - depth) * 16777215) in f32, ties to even, clamped; the WGSL function below is the
// same rule.
uint32_t gx_z24_from_depth(float depth);
// WGSL source of the function "gx_z24_from_depth" (depth: f32) -> u32, for other shaders.
std::string_view gx_z24_from_depth_source();

// The WGSL source of a conversion ("" for a format without one) and of the blit.
std::string shader_source(uint32_t format);
std::string blit_source();

}  // namespace corvane::gfx::tex_copy_conv
