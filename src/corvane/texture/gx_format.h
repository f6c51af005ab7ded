#pragma once
// GX texture and palette format numbers and their printable names.

#include <cstdint>
#include <string>

namespace corvane::gfx {

// GXTexFmt
inline constexpr uint32_t GX_TF_I4 = 0;
inline constexpr uint32_t GX_TF_I8 = 1;
inline constexpr uint32_t GX_TF_IA4 = 2;
inline constexpr uint32_t GX_TF_IA8 = 3;
inline constexpr uint32_t GX_TF_RGB565 = 4;
inline constexpr uint32_t GX_TF_RGB5A3 = 5;
inline constexpr uint32_t GX_TF_RGBA8 = 6;
inline constexpr uint32_t GX_TF_C4 = 8;
inline constexpr uint32_t GX_TF_C8 = 9;
inline constexpr uint32_t GX_TF_C14X2 = 10;
inline constexpr uint32_t GX_TF_CMPR = 14;
inline constexpr uint32_t GX_TF_Z8 = 17;
inline constexpr uint32_t GX_TF_Z16 = 19;
inline constexpr uint32_t GX_TF_Z24X8 = 22;
inline constexpr uint32_t GX_CTF_R4 = 32;
inline constexpr uint32_t GX_CTF_RA4 = 34;
inline constexpr uint32_t GX_CTF_RA8 = 35;
inline constexpr uint32_t GX_CTF_YUVA8 = 38;
inline constexpr uint32_t GX_CTF_A8 = 39;
inline constexpr uint32_t GX_CTF_R8 = 40;
inline constexpr uint32_t GX_CTF_G8 = 41;
inline constexpr uint32_t GX_CTF_B8 = 42;
inline constexpr uint32_t GX_CTF_RG8 = 43;
inline constexpr uint32_t GX_CTF_GB8 = 44;
inline constexpr uint32_t GX_CTF_Z4 = 48;
inline constexpr uint32_t GX_CTF_Z8M = 57;
inline constexpr uint32_t GX_CTF_Z8L = 58;
inline constexpr uint32_t GX_CTF_Z16L = 60;
// The layer's own formats: linear R8, RG8, RGBA8 texels and linear BC1 blocks.
inline constexpr uint32_t GX_TF_R8_PC = 65;
inline constexpr uint32_t GX_TF_RG8_PC = 67;
inline constexpr uint32_t GX_TF_RGBA8_PC = 70;
inline constexpr uint32_t GX_TF_BC1_PC = 78;

// GXTlutFmt
inline constexpr uint32_t GX_TL_IA8 = 0;
inline constexpr uint32_t GX_TL_RGB565 = 1;
inline constexpr uint32_t GX_TL_RGB5A3 = 2;

// "GX_TF_I4" ...; any other value "GXTexFmt({})".
std::string tex_fmt_name(uint32_t format);
// "GX_TL_IA8" ...; any other value "GXTlutFmt({})".
std::string tlut_fmt_name(uint32_t format);

inline bool is_index_format(uint32_t format) {
  return format == GX_TF_C4 || format == GX_TF_C8 || format == GX_TF_C14X2;
}

}  // namespace corvane::gfx
