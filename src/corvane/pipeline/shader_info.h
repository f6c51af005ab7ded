#pragma once
// What a shader configuration uses (coordinates, maps, konst colours, channels, registers,
// matrices, indirect stages, lighting, fog) and the byte size of its per-draw uniform block;
// the block itself, built from the decoded GX state.

#include <cstdint>
#include <string>

#include "corvane/gfx/records.h"
#include "corvane/pipeline/config.h"

namespace corvane::gx {

inline constexpr uint32_t kMaxUniformSize = 3840;
inline constexpr uint8_t kShaderInfoFog = 1;
inline constexpr uint8_t kShaderInfoLighting = 2;

struct ShaderInfo {
  uint32_t texCoordsUsed;
  uint32_t texMapsUsed;
  uint32_t kcolorsUsed;
  uint32_t colorChannelsUsed;
  uint32_t tevRegsLoaded;   // bits 0-3: PREV, REG0, REG1, REG2
  uint32_t tevRegsWritten;
  uint32_t postMtxUsed;
  uint32_t attrsPresent;
  uint32_t indStagesUsed;
  uint32_t indTexMapsUsed;
  uint32_t indMtxUsed;
  uint32_t uniformSize;
  uint8_t flags;  // bit 0 fog, bit 1 lighting, bits 2-3 primitive kind
};

inline bool has_fog(const ShaderInfo& info) { return info.flags & kShaderInfoFog; }
inline bool has_lighting(const ShaderInfo& info) { return info.flags & kShaderInfoLighting; }
inline uint32_t primitive_kind(const ShaderInfo& info) { return (info.flags >> 2) & 3; }

// The configuration with every value the hardware leaves undefined replaced by its defined
// stand-in (each kind reported once): what the shader info and the generator read.
ShaderConfig sanitize_shader_config(const ShaderConfig& config);
// The warning text of the first value that sanitizing would replace; empty when none. Logs
// nothing.
std::string first_guest_fault(const ShaderConfig& config);

// Pure; the configuration is sanitized first.
ShaderInfo build_shader_info(const ShaderConfig& config);
// The same on an already sanitized configuration.
ShaderInfo build_sanitized_shader_info(const ShaderConfig& config);

// True when texture coordinate j's texgen names a source that exists at this point: a
// present vertex attribute, or an earlier coordinate that is not a bump coordinate.
bool texgen_source_usable(const ShaderConfig& config, uint32_t j);
inline bool is_bump_type(uint32_t type) { return type >= 2 && type <= 9; }

// Fills the uniform block of the current draw into `out` (at least uniformSize bytes).
void fill_uniform(const ShaderInfo& info, uint8_t* out);
// Builds the block and pushes it into the frame's uniform arena.
gfx::Range build_uniform(const ShaderInfo& info);

}  // namespace corvane::gx
