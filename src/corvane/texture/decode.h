#pragma once
// CPU conversion of GX textures and palettes into data a WebGPU texture takes.
//
// Every function answers nothing when it refuses its input (a span shorter than the
// texture needs, a size over the limits), after a warning on "corvane::gfx". An answer
// with no bytes (size 0) means: upload the GX bytes unchanged in the stated format.

#include <cstdint>
#include <optional>
#include <span>

#include "corvane/texture/image_data.h"

namespace corvane::gfx {

// RGBA8 for the colour formats, R16Sint indices for C4/C8/C14X2, and for the layer's own
// formats what the device takes. The span must hold all `mip_count` levels
// (corvane::gx::texture_buffer_size). An unknown format is fatal.
std::optional<ImageData> convert_texture(uint32_t format, uint32_t width, uint32_t height,
                                         uint32_t mip_count, std::span<const uint8_t> data);

// What convert_texture_into wrote: the texture format, the bytes (all levels; 0: upload the
// GX bytes unchanged in that format) and the custom-mips answer.
struct ConvertedTexture {
  WGPUTextureFormat format;
  uint64_t size;
  bool custom_mips;
};

// convert_texture into the caller's buffer, which must hold converted_size bytes; nothing is
// allocated (past the first decodes of a thread, whose custom-mips check keeps its buffers).
std::optional<ConvertedTexture> convert_texture_into(uint32_t format, uint32_t width,
                                                     uint32_t height, uint32_t mip_count,
                                                     std::span<const uint8_t> data,
                                                     std::span<uint8_t> out);
// The bytes convert_texture produces for a format, size and level count (0 for a passthrough
// under the device's features); the limits are checked by the conversion, not here.
uint64_t converted_size(uint32_t format, uint32_t width, uint32_t height, uint32_t mip_count);

// Palette of GX texture format 3 (IA8), 4 (RGB565) or 5 (RGB5A3) to RGBA8, width =
// entry count, height 1. Any other format is fatal.
std::optional<ImageData> convert_tlut(uint32_t format, uint32_t entry_count,
                                      std::span<const uint8_t> data);

// GXTlutFmt 0, 1, 2 -> GXTexFmt 3, 4, 5; any other value is fatal.
uint32_t tlut_texture_format(uint32_t tlut_format);

// A colour-index texture through its palette to RGBA8 on the CPU; indices at or past the
// entry count give (0, 0, 0, 0).
std::optional<ImageData> convert_texture_with_tlut(uint32_t format, uint32_t width,
                                                   uint32_t height, uint32_t mip_count,
                                                   std::span<const uint8_t> data,
                                                   uint32_t tlut_format, uint16_t entry_count,
                                                   std::span<const uint8_t> tlut);

// Whether the stored levels of an RGBA8 chain differ visibly from a box-filtered chain of
// level 0 (the first 10 levels are compared).
bool has_custom_mips(const uint8_t* rgba8, uint32_t width, uint32_t height, uint32_t mip_count);

// Decoder variants, chosen once from the processor's features; tests and benchmarks may
// pick another one the processor supports.
enum class DecodeIsa : uint32_t { Plain = 0, Sse41 = 1, Avx2 = 2, Avx512 = 3 };
DecodeIsa decode_isa();
bool set_decode_isa(DecodeIsa isa);  // false (and unchanged) when the processor lacks it
const char* decode_isa_name(DecodeIsa isa);

}  // namespace corvane::gfx
