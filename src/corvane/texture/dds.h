#pragma once
// DDS images: uncompressed RGBA/BGRA, BC1, BC3, BC5 and, through the DX10 header, BC7 and
// ASTC, with their mip levels; and the RGBA8 DDS files of texture dumps.
// Every reader answers nothing for malformed, truncated or unsupported input, silently.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "corvane/texture/image_data.h"

namespace corvane::gfx {

struct DdsHeader {
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  uint64_t data_offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mip_count = 0;
};

struct DdsLoad {
  ImageData image;
  bool complete = false;  // level 0 was kept
};

std::optional<DdsHeader> parse_dds_header(std::span<const uint8_t> bytes);
std::optional<ImageData> decode_dds(std::span<const uint8_t> bytes);
std::optional<ImageData> read_dds_file(const std::filesystem::path& path);

// Only the levels whose both sides are at most `max_dimension`.
std::optional<DdsLoad> load_dds(std::span<const uint8_t> bytes, uint32_t max_dimension);
// The same, reading only the header and the kept levels from the file.
std::optional<DdsLoad> load_dds_file(const std::filesystem::path& path, uint32_t max_dimension);

// A one-level RGBA8 DDS: the 128-byte header, then the texels.
std::vector<uint8_t> make_dds_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> rgba8);
bool write_dds_rgba8(const std::filesystem::path& path, uint32_t width, uint32_t height,
                     std::span<const uint8_t> rgba8);

}  // namespace corvane::gfx
