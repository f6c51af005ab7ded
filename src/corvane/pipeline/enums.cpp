/*
 * Turns GX enumeration values into names for messages and into the sizes and counts that decoding
 * vertices needs. The name functions are small table lookups that return an empty view for a value
 * without a name, which the formatter prints as a number. The size helpers warn once about odd
 * types and carry on, while an impossible component count or colour channel is fatal.
 */
#include "corvane/pipeline/enums.h"

#include <array>

#include "hw/vertex_size.h"

namespace corvane::gx {

namespace detail {
// Zero-initialised, so no kind counts as reported at start. The first guest_fault of a kind sets
// its flag and logs.
std::atomic<bool> g_guest_reported[static_cast<uint32_t>(GuestFault::Count)];
}

namespace {

constexpr LogModule Log{"corvane::gx"};

// Indexed by the attribute's value, so order matters: 9 is GX_VA_POS and 11 is GX_VA_CLR0.
constexpr std::array<std::string_view, 26> kAttrNames = {
    "GX_VA_PNMTXIDX",   "GX_VA_TEX0MTXIDX", "GX_VA_TEX1MTXIDX", "GX_VA_TEX2MTXIDX",
    "GX_VA_TEX3MTXIDX", "GX_VA_TEX4MTXIDX", "GX_VA_TEX5MTXIDX", "GX_VA_TEX6MTXIDX",
    "GX_VA_TEX7MTXIDX", "GX_VA_POS",        "GX_VA_NRM",        "GX_VA_CLR0",
    "GX_VA_CLR1",       "GX_VA_TEX0",       "GX_VA_TEX1",       "GX_VA_TEX2",
    "GX_VA_TEX3",       "GX_VA_TEX4",       "GX_VA_TEX5",       "GX_VA_TEX6",
    "GX_VA_TEX7",       "GX_POS_MTX_ARRAY", "GX_NRM_MTX_ARRAY", "GX_TEX_MTX_ARRAY",
    "GX_LIGHT_ARRAY",   "GX_VA_NBT"};
constexpr std::array<std::string_view, 4> kAttrTypeNames = {"GX_NONE", "GX_DIRECT", "GX_INDEX8",
                                                            "GX_INDEX16"};
// The same number means something else per attribute, so an entry joins the possible readings.
constexpr std::array<std::string_view, 3> kCompCntNames = {
    "GX_POS_XY|GX_NRM_XYZ|GX_CLR_RGB|GX_TEX_S", "GX_POS_XYZ|GX_NRM_NBT|GX_CLR_RGBA|GX_TEX_ST",
    "GX_NRM_NBT3"};
constexpr std::array<std::string_view, 6> kCompTypeNames = {
    "GX_U8|GX_RGB565", "GX_S8|GX_RGB8", "GX_U16|GX_RGBX8", "GX_S16|GX_RGBA4", "GX_F32|GX_RGBA6",
    "GX_RGBA8"};
constexpr std::array<std::string_view, 9> kChannelNames = {
    "GX_COLOR0",   "GX_COLOR1",     "GX_ALPHA0",     "GX_ALPHA1",     "GX_COLOR0A0",
    "GX_COLOR1A1", "GX_COLOR_ZERO", "GX_ALPHA_BUMP", "GX_ALPHA_BUMPN"};

template <size_t N>
std::string_view lookup(const std::array<std::string_view, N>& table, uint32_t v) {
  return v < N ? table[v] : std::string_view{};
}

}  // namespace

std::string_view gx_name(GXAttr v) { return v == 255 ? "GX_VA_NULL" : lookup(kAttrNames, v); }
std::string_view gx_name(GXAttrType v) { return lookup(kAttrTypeNames, v); }
std::string_view gx_name(GXCompCnt v) { return lookup(kCompCntNames, v); }
std::string_view gx_name(GXCompType v) { return lookup(kCompTypeNames, v); }
std::string_view gx_name(GXChannelID v) {
  return v == 255 ? "GX_COLOR_NULL" : lookup(kChannelNames, v);
}

uint32_t comp_type_size(uint32_t attr, uint32_t type) {
  if (attr <= 8) return 1;
  if (attr == 11 || attr == 12) {
    // Colours have six formats (0 to 5), other components five types (0 to 4), hence the different
    // limits.
    if (type > 5)
      guest_fault(GuestFault::ColorFormat, "comp_type_size: Unsupported component type {}",
                  GXCompType{type});
    return gxfifo::vertexColourSize(type);
  }
  if (type > 4)
    guest_fault(GuestFault::CompType, "comp_type_size: Unsupported component type {}",
                GXCompType{type});
  return gxfifo::vertexComponentSize(type);
}

// Colours and matrix indices count as one component because comp_type_size gives their whole size.
// A normal with count 1 or 2 has 9 components.
uint32_t comp_cnt_count(uint32_t attr, uint32_t count) {
  if (attr <= 8 || attr == 11 || attr == 12) return 1;
  if (attr == 9 && count <= 1) return count == 0 ? 2 : 3;
  if (attr == 10 && count <= 2) return count == 0 ? 3 : 9;
  if (attr >= 13 && attr <= 20 && count <= 1) return count == 0 ? 1 : 2;
  Log.fatal("comp_cnt_count: Unsupported attr/cnt {} {}", GXAttr{attr}, GXCompCnt{count});
}

uint32_t channel_index(uint32_t channel) {
  // Colour channels 0 to 5 alternate between the two indices, so the low bit decides: ALPHA1 is 3
  // and gives 1.
  if (channel >= 6) Log.fatal("unimplemented color channel {}", GXChannelID{channel});
  return channel & 1;
}

void reset_guest_faults() {
  for (auto& flag : detail::g_guest_reported) flag.store(false);
}

}  // namespace corvane::gx
