#pragma once
// Optional device features the layer uses, set from the adapter's feature list when the
// device is created and fixed afterwards.

namespace corvane::gpu {

inline bool g_has_core_features = false;         // CoreFeaturesAndLimits
inline bool g_has_dual_source_blending = false;  // DualSourceBlending
inline bool g_has_bc_textures = false;           // TextureCompressionBC
inline bool g_has_astc_textures = false;         // TextureCompressionASTC
inline bool g_has_texture_swizzle = false;       // TextureComponentSwizzle (not in this Dawn)

}  // namespace corvane::gpu
