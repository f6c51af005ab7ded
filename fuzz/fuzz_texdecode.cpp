// GX texture decode with a fuzzed format, size, mip count and palette: a 12-byte header,
// then the palette and texel bytes. Only the formats the decoder takes are fed (any other
// number is fatal there by design); buffer sizes are asked for every number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvane/core/log.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"

namespace {

using namespace corvane::gfx;

constexpr uint32_t kFormats[] = {GX_TF_I4,     GX_TF_I8,     GX_TF_IA4,    GX_TF_IA8,      GX_TF_RGB565,
                                 GX_TF_RGB5A3, GX_TF_RGBA8,  GX_TF_CMPR,   GX_TF_C4,       GX_TF_C8,
                                 GX_TF_C14X2,  GX_TF_R8_PC,  GX_TF_RG8_PC, GX_TF_RGBA8_PC, GX_TF_BC1_PC};
constexpr uint32_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const uint32_t format = kFormats[data[0] % kFormatCount];
    const uint32_t width = (uint32_t(data[1]) << 8 | data[2]) & 0x3FF;
    const uint32_t height = (uint32_t(data[3]) << 8 | data[4]) & 0x3FF;
    const uint32_t mips = data[5] & 0x0F;
    const uint32_t tlut_format = data[6] % 3;
    const uint16_t entries = uint16_t((uint32_t(data[7]) << 8 | data[8]) & 0x3FFF);
    const uint32_t tlut_bytes = std::min<uint32_t>(uint32_t(data[9]) << 8 | data[10], uint32_t(size - 12));
    const std::span<const uint8_t> tlut(data + 12, tlut_bytes);
    const std::span<const uint8_t> texels(data + 12 + tlut_bytes, size - 12 - tlut_bytes);
    const uint8_t isa = data[11] % 4;
    if (!set_decode_isa(DecodeIsa(isa))) set_decode_isa(DecodeIsa::Plain);

    (void)corvane::gx::texture_buffer_size(data[0], width, height, mips);
    (void)convert_texture(format, width, height, mips, texels);
    (void)convert_tlut(tlut_texture_format(tlut_format), entries, tlut);
    if (is_index_format(format)) {
        (void)convert_texture_with_tlut(format, width, height, mips, texels, tlut_format, entries, tlut);
    }
    return 0;
}
