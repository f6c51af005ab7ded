#pragma once
// Palette (TLUT) conversion on the GPU: a texture of colour indices through a palette texture
// into an RGBA8 target, one full-screen triangle per conversion, encoded on the render worker
// before the pass the conversion was attached to.

#include <cstdint>
#include <string>

#include "platform/webgpu.h"

namespace corvane::gfx {
struct PaletteConversion;
}

namespace corvane::gfx::tex_palette_conv {

enum Variant : uint32_t {
  Direct = 0,      // R16Sint indices
  FromFloat8 = 1,  // index = round(r * 255)
  FromFloat4 = 2,  // index = round(r * 15)
};

void initialize();
void shutdown();
// One "TexPaletteConv Pass"; a variant of 3 or more is fatal.
void convert(WGPUCommandEncoder encoder, const PaletteConversion& conversion);

// The WGSL source of a variant (for tests).
std::string shader_source(uint32_t variant);

}  // namespace corvane::gfx::tex_palette_conv
