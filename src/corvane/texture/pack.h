#pragma once
// Pack folders: the walk that turns image files named by their replacement key into
// registrations, and the names of separate mip files.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/texture/replacement.h"

namespace corvane::texture {

// One candidate file of a walk.
struct PackFile {
  std::filesystem::path path;               // resolved: links inside the pack followed
  std::vector<std::string> relative_parts;  // as walked, below the pack folder
};

// Registers every image of `folder` (recursively) whose name parses, with `priority`; the
// handles in registration order. Nothing outside the folder's canonical path is read.
std::vector<ReplacementHandle> load_texture_pack(const std::filesystem::path& folder,
                                                 int32_t priority);

// The files a walk of `folder` collects, sorted; `dump_folder` (may be empty) is skipped.
std::vector<PackFile> collect_pack_files(const std::filesystem::path& folder,
                                         const std::filesystem::path& dump_folder);

// Component order: ASCII case folded, then plain bytes; a prefix first.
bool pack_order_less(const std::vector<std::string>& a, const std::vector<std::string>& b);

// "{stem}_mip{level}{ext}" next to `path`.
std::filesystem::path mip_file_path(const std::filesystem::path& path, uint32_t level);
// The same rule on a registered name; the extension is the part from its last "." when that
// dot lies after its last "/".
std::string mip_name(std::string_view name, uint32_t level);

// Whether a stem ends in "_mip" and one or more digits.
bool is_mip_stem(std::string_view stem);

}  // namespace corvane::texture
