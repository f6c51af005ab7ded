/*
 * Maps GX texture and palette format numbers to the names of their constants for printing, with a
 * numbered text for values that have no case.
 */
#include "corvane/texture/gx_format.h"

#include <fmt/format.h>

namespace corvane::gfx {

// Texture and palette numbers overlap, so the caller must pick the function by kind: 1 is GX_TF_I8
// here but GX_TL_RGB565 in tlut_fmt_name.
std::string tex_fmt_name(uint32_t format) {
  switch (format) {
    case GX_TF_I4: return "GX_TF_I4";
    case GX_TF_I8: return "GX_TF_I8";
    case GX_TF_IA4: return "GX_TF_IA4";
    case GX_TF_IA8: return "GX_TF_IA8";
    case GX_TF_RGB565: return "GX_TF_RGB565";
    case GX_TF_RGB5A3: return "GX_TF_RGB5A3";
    case GX_TF_RGBA8: return "GX_TF_RGBA8";
    case GX_TF_CMPR: return "GX_TF_CMPR";
    case GX_TF_Z8: return "GX_TF_Z8";
    case GX_TF_Z16: return "GX_TF_Z16";
    case GX_TF_Z24X8: return "GX_TF_Z24X8";
    case GX_CTF_R4: return "GX_CTF_R4";
    case GX_CTF_RA4: return "GX_CTF_RA4";
    case GX_CTF_RA8: return "GX_CTF_RA8";
    case GX_CTF_YUVA8: return "GX_CTF_YUVA8";
    case GX_CTF_A8: return "GX_CTF_A8";
    case GX_CTF_R8: return "GX_CTF_R8";
    case GX_CTF_G8: return "GX_CTF_G8";
    case GX_CTF_B8: return "GX_CTF_B8";
    case GX_CTF_RG8: return "GX_CTF_RG8";
    case GX_CTF_GB8: return "GX_CTF_GB8";
    case GX_CTF_Z4: return "GX_CTF_Z4";
    case GX_CTF_Z8M: return "GX_CTF_Z8M";
    case GX_CTF_Z8L: return "GX_CTF_Z8L";
    case GX_CTF_Z16L: return "GX_CTF_Z16L";
    case GX_TF_R8_PC: return "GX_TF_R8_PC";
    case GX_TF_RG8_PC: return "GX_TF_RG8_PC";
    case GX_TF_RGBA8_PC: return "GX_TF_RGBA8_PC";
    case GX_TF_BC1_PC: return "GX_TF_BC1_PC";
    // The palette-indexed formats have no case above, so GX_TF_C8 comes out as "GXTexFmt(9)".
    default: return fmt::format("GXTexFmt({})", format);
  }
}

std::string tlut_fmt_name(uint32_t format) {
  switch (format) {
    case GX_TL_IA8: return "GX_TL_IA8";
    case GX_TL_RGB565: return "GX_TL_RGB565";
    case GX_TL_RGB5A3: return "GX_TL_RGB5A3";
    // The three cases cover 0 to 2, so 3 gives "GXTlutFmt(3)".
    default: return fmt::format("GXTlutFmt({})", format);
  }
}

}  // namespace corvane::gfx
