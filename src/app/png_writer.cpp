/*
 * Builds a PNG in memory and writes it out chunk by chunk. writeRgb puts a filter byte before each
 * pixel row, storedZlib wraps the rows in uncompressed blocks between a zlib header and an
 * Adler-32, and writeChunk frames the result. Chunk fields and the Adler-32 are big-endian, which
 * put32 gives, while the lengths of stored blocks are little-endian.
 */
#include "app/png_writer.h"

#include <algorithm>
#include <cstring>

namespace png {
namespace {

// Works on the raw running value without inverting it, so one checksum can continue over several
// buffers. The caller starts with all ones and inverts the end value.
uint32_t crcUpdate(uint32_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size) { return ~crcUpdate(0xFFFFFFFFu, data, size); }

uint32_t adler32(const uint8_t* data, size_t size) {
    uint32_t s1 = 1, s2 = 0;
    for (size_t i = 0; i < size; ++i) {
        s1 = (s1 + data[i]) % 65521u;
        s2 = (s2 + s1) % 65521u;
    }
    return s2 << 16 | s1;
}

std::vector<uint8_t> storedZlib(const uint8_t* raw, size_t size) {
    // At least one block, so that empty input still gets a final block. A full picture is 480 x
    // 1921 = 922080 bytes: 14 blocks of 65535 and a last one of 4590.
    const size_t blocks = std::max<size_t>(1, (size + 65534) / 65535);
    std::vector<uint8_t> out;
    out.reserve(2 + blocks * 5 + size + 4);
    out.push_back(0x78);
    out.push_back(0x01);
    size_t at = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t len = std::min<size_t>(65535, size - at);
        const uint16_t n = uint16_t(len);
        out.push_back(b + 1 == blocks ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(uint16_t(~n) >> 8));
        out.insert(out.end(), raw + at, raw + at + len);
        at += len;
    }
    put32(out, adler32(raw, size));
    return out;
}

bool writeChunk(std::FILE* file, const char type[4], const uint8_t* data, size_t size) {
    std::vector<uint8_t> head;
    put32(head, uint32_t(size));
    head.insert(head.end(), type, type + 4);
    // Skips the four length bytes in `head`, which PNG leaves out of the CRC.
    uint32_t crc = crcUpdate(0xFFFFFFFFu, head.data() + 4, 4);
    crc = ~crcUpdate(crc, data, size);
    std::vector<uint8_t> tail;
    put32(tail, crc);
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool writeRgb(const std::string& path, const uint8_t* pixels) {
    constexpr size_t kRow = size_t(kWidth) * 3;
    std::vector<uint8_t> raw(size_t(kHeight) * (kRow + 1));
    for (size_t y = 0; y < kHeight; ++y) {
        // Filter type 0: the row's bytes follow unchanged.
        raw[y * (kRow + 1)] = 0;
        std::memcpy(&raw[y * (kRow + 1) + 1], pixels + y * kRow, kRow);
    }
    const std::vector<uint8_t> idat = storedZlib(raw.data(), raw.size());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    static constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put32(ihdr, kWidth);
    put32(ihdr, kHeight);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    bool ok = std::fwrite(kSignature, 1, 8, f) == 8 && writeChunk(f, "IHDR", ihdr.data(), ihdr.size()) &&
              writeChunk(f, "IDAT", idat.data(), idat.size()) && writeChunk(f, "IEND", nullptr, 0);
    // fclose stands first so that it runs after a failed write too; it can itself fail when it
    // flushes buffered data.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace png
