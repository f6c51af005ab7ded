#pragma once
// Texture dumps: textures that no replacement serves, written once as RGBA8 DDS files named
// by their runtime key in pack-file form, under the cache folder's "texture_dumps".

#include <filesystem>
#include <string>

#include "corvane/texture/pack_key.h"

namespace corvane::gx {
struct TexObj;
}

namespace corvane::texture {

// "tex1_{w}x{h}_{tex:016x}[_{tlut:016x}]_{format}.dds"
std::string dump_file_name(const ReplacementKey& key);
// The name of the object's runtime key (palette hash from the GX state's slot).
std::string dump_file_name_for(const gx::TexObj& object);
// The cache folder's "texture_dumps"; empty before the layer's start-up.
std::filesystem::path dump_folder();
// Decodes the object on the CPU and writes it; silently nothing when it cannot.
void dump_texture(const ReplacementKey& key, const gx::TexObj& object);

}  // namespace corvane::texture
