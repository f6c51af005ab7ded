// Inside of the disc-image reader: the per-container function table and shared helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/disc_reader.h"

namespace disc {

struct Container {
    const char* name;
    // Reads [offset, offset + len) of the decoded disc; the range is already checked
    // against the image size and len > 0. On failure sets reader.error and returns false.
    bool (*read)(Reader& reader, uint64_t offset, uint8_t* dst, size_t len);
    void (*close)(Reader& reader);
};

struct Reader {
    const Container* container = nullptr;
    int fd = -1;
    uint64_t fileSize = 0;  // bytes of the container file
    uint64_t size = 0;      // bytes of the decoded disc
    void* state = nullptr;  // the container's own record
    std::string path;
    std::string error;
};

// pread of exactly len bytes; false on error or end of file.
bool preadExact(int fd, uint64_t offset, void* dst, size_t len);

// Sets reader.error to "<text> at disc offset 0x<offset>" and returns false.
bool readFailed(Reader& reader, uint64_t offset, const char* text);

// Openers: called with fd, fileSize and path set; fill size, state and container, or set
// error (one line, without the path) and return false. State already set is freed by
// calling container->close when container is set.
bool openCiso(Reader& reader, std::string& error);
bool openGcz(Reader& reader, std::string& error);
bool openWia(Reader& reader, std::string& error);  // WIA and RVZ

// SHA-1 of `len` bytes (header hashes of WIA/RVZ, PURGE blobs).
void sha1(const void* data, size_t len, uint8_t out[20]);

// The lagged-Fibonacci generator that fills a disc's unused bytes (RVZ junk runs).
struct JunkGenerator {
    uint32_t words[521];
    uint32_t pos;  // next output byte within the current 2084-byte buffer

    void seed(const uint32_t seed[17]);
    void skip(size_t count);
    void generate(uint8_t* out, size_t count);
};

// Decoded groups (or blocks) of a compressed container, least recently used replaced.
struct GroupCache {
    static constexpr uint64_t kNone = UINT64_MAX;
    struct Slot {
        uint64_t key = kNone;
        uint64_t used = 0;
        std::vector<uint8_t> data;
    };
    std::vector<Slot> slots;
    uint64_t clock = 0;

    // Keeps up to 32 MiB of groups of at most `groupBytes` each (1 to 8 of them).
    void init(size_t groupBytes);
    Slot* find(uint64_t key);
    // The slot to decode into; its key is cleared until the caller sets it on success.
    Slot* take();
};

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p + 4)) << 32 | le32(p); }

}  // namespace disc
