#pragma once
// GX enumeration names for messages, the vertex-format helpers and the guest-value warnings
// shared by the pipeline key, the shader info and the WGSL generator.

#include <atomic>
#include <bit>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "corvane/core/log.h"

namespace corvane::gx {

// GX enumeration types; their values print by GX name.
enum GXAttr : uint32_t {};
enum GXAttrType : uint32_t {};
enum GXCompCnt : uint32_t {};
enum GXCompType : uint32_t {};
enum GXChannelID : uint32_t {};

// The GX name of a value, or empty when the table has none.
std::string_view gx_name(GXAttr v);
std::string_view gx_name(GXAttrType v);
std::string_view gx_name(GXCompCnt v);
std::string_view gx_name(GXCompType v);
std::string_view gx_name(GXChannelID v);

// Bytes per component of attribute `attr` (0-20) with component type or colour format `type`;
// for colours the whole colour. Types the GX names do not cover size as the FIFO parser does.
uint32_t comp_type_size(uint32_t attr, uint32_t type);
// Number of components of attribute `attr` with component-count value `count`.
uint32_t comp_cnt_count(uint32_t attr, uint32_t count);
// 0 for COLOR0, ALPHA0, COLOR0A0; 1 for COLOR1, ALPHA1, COLOR1A1.
uint32_t channel_index(uint32_t channel);

inline uint32_t popcount(uint32_t set) { return static_cast<uint32_t>(std::popcount(set)); }

// Guest values the hardware leaves undefined: each kind is reported once per process (module
// "corvane::gx") and then replaced by a defined value.
enum class GuestFault : uint32_t {
  ColorArg, AlphaArg, KcSel, KaSel, TevOp, TevBias, TevScale, TevReg, FogType, AlphaComp,
  AlphaCompareOp, Channel, DiffFn, TexGenType, TexGenSource, EmbossSource, TexMtx, PostMtx,
  IndScale, IndWrap, IndFormat, IndStage, TexIndex, NumTevStages, NumIndStages, NoPosition,
  NoNbt, CompType, ColorFormat, LogicOp, BlendMode, BlendFactor, DepthFunc, CullMode, VertexType,
  Count
};

namespace detail {
extern std::atomic<bool> g_guest_reported[static_cast<uint32_t>(GuestFault::Count)];
inline constexpr LogModule kGuestLog{"corvane::gx"};
}  // namespace detail

template <typename... Args>
void guest_fault(GuestFault kind, fmt::format_string<Args...> format, Args&&... args) {
  if (detail::g_guest_reported[static_cast<uint32_t>(kind)].exchange(true)) return;
  detail::kGuestLog.warn(format, std::forward<Args>(args)...);
}

// Forgets which kinds were reported (tests).
void reset_guest_faults();

}  // namespace corvane::gx

template <typename T>
struct GxEnumFormatter : fmt::formatter<fmt::string_view> {
  static constexpr const char* type_name();
  template <typename Ctx>
  auto format(T v, Ctx& ctx) const {
    const std::string_view name = corvane::gx::gx_name(v);
    if (!name.empty()) return fmt::formatter<fmt::string_view>::format(name, ctx);
    char buf[48];
    const auto end = fmt::format_to_n(buf, sizeof buf, "{}({})", type_name(),
                                      static_cast<uint32_t>(v)).out;
    return fmt::formatter<fmt::string_view>::format(
        fmt::string_view(buf, static_cast<size_t>(end - buf)), ctx);
  }
};
template <> constexpr const char* GxEnumFormatter<corvane::gx::GXAttr>::type_name() { return "GXAttr"; }
template <> constexpr const char* GxEnumFormatter<corvane::gx::GXAttrType>::type_name() { return "GXAttrType"; }
template <> constexpr const char* GxEnumFormatter<corvane::gx::GXCompCnt>::type_name() { return "GXCompCnt"; }
template <> constexpr const char* GxEnumFormatter<corvane::gx::GXCompType>::type_name() { return "GXCompType"; }
template <> constexpr const char* GxEnumFormatter<corvane::gx::GXChannelID>::type_name() { return "GXChannelID"; }

template <> struct fmt::formatter<corvane::gx::GXAttr> : GxEnumFormatter<corvane::gx::GXAttr> {};
template <> struct fmt::formatter<corvane::gx::GXAttrType> : GxEnumFormatter<corvane::gx::GXAttrType> {};
template <> struct fmt::formatter<corvane::gx::GXCompCnt> : GxEnumFormatter<corvane::gx::GXCompCnt> {};
template <> struct fmt::formatter<corvane::gx::GXCompType> : GxEnumFormatter<corvane::gx::GXCompType> {};
template <> struct fmt::formatter<corvane::gx::GXChannelID> : GxEnumFormatter<corvane::gx::GXChannelID> {};
