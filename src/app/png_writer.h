// A small PNG writer for frame shots: 640 x 480 RGB8, the image data stored uncompressed in
// zlib's stored DEFLATE blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace png {

inline constexpr uint32_t kWidth = 640;
inline constexpr uint32_t kHeight = 480;
inline constexpr size_t kRgbBytes = size_t(kWidth) * kHeight * 3;

// PNG's CRC-32 (reflected 0xEDB88320), bit by bit.
uint32_t crc32(const uint8_t* data, size_t size);
uint32_t adler32(const uint8_t* data, size_t size);
// A zlib stream holding `raw` in stored blocks of at most 65535 bytes.
std::vector<uint8_t> storedZlib(const uint8_t* raw, size_t size);
// Length, type, data and the CRC-32 of type and data; false when a write failed.
bool writeChunk(std::FILE* file, const char type[4], const uint8_t* data, size_t size);
// `pixels`: kRgbBytes, rows top to bottom. A file that cannot be opened is skipped (false).
bool writeRgb(const std::string& path, const uint8_t* pixels);

}  // namespace png
