#pragma once
// Optional device features the layer uses, set from the adapter's feature list when the
// device is created and fixed afterwards.

#include <cstdint>

namespace corvane::gpu {

// How a GX draw's 64-byte immediate block reaches its shaders.
enum class ImmediateBlock : uint8_t {
  Uniform,    // group 1 binding 1, a second dynamic offset into the uniform arena
  Immediate,  // immediate data at offset 0 (the device gives maxImmediateSize >= 64)
};
inline constexpr uint32_t kImmediateBlockSize = 64;

inline bool g_has_core_features = false;         // CoreFeaturesAndLimits
inline bool g_has_dual_source_blending = false;  // DualSourceBlending
inline bool g_has_bc_textures = false;           // TextureCompressionBC
inline bool g_has_astc_textures = false;         // TextureCompressionASTC
inline bool g_has_texture_swizzle = false;       // TextureComponentSwizzle (not in this Dawn)
inline ImmediateBlock g_immediate_block = ImmediateBlock::Uniform;

}  // namespace corvane::gpu
