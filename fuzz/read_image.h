// Opens fuzz input as a disc image through the reader and, when it opened as `container`
// ("CISO", "GCZ", "WIA", "RVZ"), reads every group of it: the first bytes of the image in
// whole, then one read at each step past them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "runtime/disc_reader.h"

namespace fuzz {

inline void readImage(const uint8_t* data, size_t size, const std::string& container) {
    MemFile file(data, size);
    std::string error;
    disc::Reader* reader = disc::openImage(file.path(), error);
    if (!reader) return;
    if (disc::containerName(reader) != container) {
        disc::closeImage(reader);
        return;
    }
    const uint64_t end = disc::imageSize(reader);
    std::vector<uint8_t> chunk(0x8000);
    // Whole reads over the first 4 MiB, then a 0x200-byte read every 0x8000 bytes up to
    // 256 groups more: every group of a small image, a sample of a large one.
    uint64_t at = 0;
    for (; at < end && at < (4u << 20); at += chunk.size()) {
        disc::readAt(reader, at, chunk.data(), size_t(std::min<uint64_t>(chunk.size(), end - at)));
    }
    const uint64_t step = std::max<uint64_t>(0x8000, (end - std::min(end, at)) / 256);
    for (; at < end; at += step) {
        disc::readAt(reader, at, chunk.data(), size_t(std::min<uint64_t>(0x200, end - at)));
    }
    disc::readAt(reader, end, chunk.data(), 0);
    disc::readAt(reader, end, chunk.data(), 1);  // past the end: refused
    (void)disc::readerError(reader);
    disc::closeImage(reader);
}

}  // namespace fuzz
