// The opened disc image: header fields, the file list from the file table, and positioned
// reads that are safe from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/disc_reader.h"

struct DiscFile {
    std::string path;  // "dir/sub/name", no leading "/"
    uint32_t offset;   // disc offset of the first byte
    uint32_t size;
};

struct Disc {
    disc::Reader* reader = nullptr;  // null until opened
    std::mutex mutex;                // serialises reads on the handle
    std::string gameId;              // first six bytes of the disc
    uint32_t dolOffset = 0;
    uint32_t fstOffset = 0;
    uint32_t fstSize = 0;
    std::vector<DiscFile> files;     // file-table order

    Disc() = default;
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;
    ~Disc();  // closes the handle (temporary records)
};

// The game's disc, opened by boot; never destroyed, so late readers never meet a closed
// handle during exit.
extern Disc& theDisc;

// Limits on the file table that a disc may have; larger or damaged tables are refused.
inline constexpr uint32_t kMaxFstSize = 0x01800000;
inline constexpr size_t kMaxDiscPath = 1024;
inline constexpr size_t kMaxDiscPathBytes = 32u << 20;

// Opens the image, reads the header and builds the file list. Refuses (false) a file
// table that does not fit the image or kMaxFstSize, and one whose entry count, names or
// paths run past the table or the limits above.
bool openDisc(Disc& disc, const char* path);

// True only when all `length` bytes at `offset` were read into `dst`.
bool readAt(Disc& disc, uint64_t offset, void* dst, uint32_t length);
