/*
 * Decodes a texture object's first mip level to RGBA8 on the CPU and writes it to a DDS file named
 * after its key. dump_texture checks the folder, address and size before it forms a view of the
 * object's memory, then decodes with or without a palette depending on the format. A file is
 * written only when the decoded image has exactly the expected format and size.
 */
#include "corvane/texture/dump.h"

#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"
#include "corvane/gx/api.h"
#include "corvane/texture/buffer_size.h"
#include "corvane/texture/dds.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"

namespace corvane::texture {

std::string dump_file_name(const ReplacementKey& key) {
  // Hashes print as 16 hex digits with leading zeros: a texHash of 0xab becomes 00000000000000ab.
  if (key.hasTlut)
    return fmt::format("tex1_{}x{}_{:016x}_{:016x}_{}.dds", key.width, key.height, key.texHash,
                       key.tlutHash, key.format);
  return fmt::format("tex1_{}x{}_{:016x}_{}.dds", key.width, key.height, key.texHash, key.format);
}

std::string dump_file_name_for(const gx::TexObj& object) {
  return dump_file_name(make_runtime_key(object, nullptr));
}

std::filesystem::path dump_folder() {
  const char* cache = config().cache_path;
  if (!cache || !*cache) return {};
  return file::from_utf8(cache, std::char_traits<char>::length(cache)) / "texture_dumps";
}

void dump_texture(const ReplacementKey& key, const gx::TexObj& object) {
  const std::filesystem::path folder = dump_folder();
  const TexGeometry g = texture_geometry(object);
  const auto address = reinterpret_cast<uintptr_t>(object.image);
  const uint64_t size = gx::texture_buffer_size(g.format, g.width, g.height, 1);
  // An empty folder would turn the result into a path relative to the working directory. The
  // address test drops null and other tiny values before the pointer is read.
  if (folder.empty() || address <= 0xFFFF || size == 0 || size > gfx::kMaxImageBytes) return;
  const std::span<const uint8_t> data(static_cast<const uint8_t*>(object.image), size);

  std::optional<gfx::ImageData> image;
  if (gfx::is_index_format(g.format)) {
    gx::TlutObj palette;
    if (!palette_from_slot(object.tlut_name, palette) || palette.format > gfx::GX_TL_RGB5A3)
      return;
    // Palette entries take two bytes each, so 256 entries give a 512-byte span.
    image = gfx::convert_texture_with_tlut(
        g.format, g.width, g.height, 1, data, palette.format, palette.entries,
        {static_cast<const uint8_t*>(palette.data), size_t{2} * palette.entries});
  } else {
    image = gfx::convert_texture(g.format, g.width, g.height, 1, data);
  }
  if (!image || image->format != WGPUTextureFormat_RGBA8Unorm ||
      image->size != uint64_t{4} * g.width * g.height || !image->data)
    return;
  const std::vector<uint8_t> dds = gfx::make_dds_rgba8(g.width, g.height, image->bytes());
  file::write_file(folder / dump_file_name(key), dds);
}

}  // namespace corvane::texture
