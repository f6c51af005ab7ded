// GCZ images: zlib-compressed blocks with a pointer table and Adler-32 per stored block.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/disc_container.h"

namespace disc {
namespace {

constexpr uint64_t kHeaderSize = 0x20;
// Top bit of a pointer: the block is stored as it is, not deflated. It must be masked off before
// the rest is used as an offset.
constexpr uint64_t kRawFlag = uint64_t(1) << 63;
constexpr uint32_t kMaxBlockSize = 64u << 20;

struct Gcz {
    uint64_t blockSize = 0;
    uint64_t dataStart = 0;
    uint64_t dataSize = 0;  // compressed data area
    std::vector<uint64_t> pointers;
    std::vector<uint32_t> hashes;
    // Scratch for one block's stored bytes, sized once at open for the largest stored length
    // accepted.
    std::vector<uint8_t> stored;
    z_stream zs{};
    bool zsReady = false;
    GroupCache cache;
};

// Fills out with one whole block. The tables hold no stored length; it is the distance to the next
// pointer, or to the end of the data area for the last block.
bool decodeBlock(Reader& reader, Gcz& gcz, uint64_t index, uint8_t* out) {
    uint64_t begin = gcz.pointers[index] & ~kRawFlag;
    uint64_t end = index + 1 < gcz.pointers.size() ? gcz.pointers[index + 1] & ~kRawFlag : gcz.dataSize;
    uint64_t len = end - begin;  // pointers are checked to be non-decreasing at open
    uint64_t offset = index * gcz.blockSize;
    bool raw = gcz.pointers[index] & kRawFlag;
    // A raw block must be exactly one block long, because the copy below fills a whole block from
    // it; a compressed one must fit the scratch buffer, which also keeps len within zlib's 32-bit
    // counts.
    if (raw ? len != gcz.blockSize : len > gcz.stored.size())
        return readFailed(reader, offset, "GCZ block has a bad stored size");
    if (!preadExact(reader.fd, gcz.dataStart + begin, gcz.stored.data(), size_t(len)))
        return readFailed(reader, offset, "GCZ block cannot be read");
    // The checksum covers the bytes as stored, so damage is found before zlib sees them.
    if (adler32(1, gcz.stored.data(), uInt(len)) != gcz.hashes[index])
        return readFailed(reader, offset, "GCZ block checksum mismatch");
    if (raw) {
        std::memcpy(out, gcz.stored.data(), size_t(len));
        return true;
    }
    // The stream is set up on first use and then only reset, which keeps zlib's allocations from
    // block to block.
    if (!gcz.zsReady) {
        if (inflateInit(&gcz.zs) != Z_OK) return readFailed(reader, offset, "zlib cannot start");
        gcz.zsReady = true;
    } else if (inflateReset(&gcz.zs) != Z_OK) {
        return readFailed(reader, offset, "zlib cannot start");
    }
    gcz.zs.next_in = gcz.stored.data();
    gcz.zs.avail_in = uInt(len);
    gcz.zs.next_out = out;
    gcz.zs.avail_out = uInt(gcz.blockSize);
    int rc = inflate(&gcz.zs, Z_FINISH);
    // Both tests are needed: the stream must end and must have filled the block, the last one
    // included, or stale cache bytes would be served as disc data.
    if (rc != Z_STREAM_END || gcz.zs.avail_out != 0)
        return readFailed(reader, offset, "GCZ block does not decompress to the block size");
    return true;
}

bool gczRead(Reader& reader, uint64_t offset, uint8_t* dst, size_t len) {
    auto& gcz = *static_cast<Gcz*>(reader.state);
    while (len > 0) {
        uint64_t index = offset / gcz.blockSize;
        uint64_t within = offset % gcz.blockSize;
        size_t n = size_t(std::min<uint64_t>(len, gcz.blockSize - within));
        GroupCache::Slot* slot = gcz.cache.find(index);
        if (!slot) {
            slot = gcz.cache.take();
            slot->data.resize(size_t(gcz.blockSize));
            if (!decodeBlock(reader, gcz, index, slot->data.data())) return false;
            // Set after decoding succeeded; take() cleared the key, so a half-written slot cannot
            // be found by a later read.
            slot->key = index;
        }
        std::memcpy(dst, slot->data.data() + within, n);
        dst += n;
        offset += n;
        len -= n;
    }
    return true;
}

void gczClose(Reader& reader) {
    auto* gcz = static_cast<Gcz*>(reader.state);
    if (gcz->zsReady) inflateEnd(&gcz->zs);
    delete gcz;
    reader.state = nullptr;
}

const Container kGcz = {"GCZ", gczRead, gczClose};

}  // namespace

bool openGcz(Reader& reader, std::string& error) {
    uint8_t header[kHeaderSize];
    if (reader.fileSize < kHeaderSize || !preadExact(reader.fd, 0, header, kHeaderSize)) {
        error = "GCZ header is truncated";
        return false;
    }
    uint32_t subType = le32(header + 4);
    uint64_t compressedSize = le64(header + 8);
    uint64_t dataSize = le64(header + 0x10);
    uint32_t blockSize = le32(header + 0x18);
    uint32_t blocks = le32(header + 0x1C);
    if (subType == 1) {
        error = "is a Wii disc image, not a GameCube disc";
        return false;
    }
    if (subType != 0 && subType != 0xFFFFFFFFu) {
        error = "GCZ disc type is unknown";
        return false;
    }
    if (blockSize == 0 || blockSize > kMaxBlockSize || (blockSize & (blockSize - 1))) {
        error = "GCZ block size is invalid";
        return false;
    }
    // Blocks needed, rounded up: 0x9000 bytes in blocks of 0x4000 need 3. gczRead relies on this
    // to index the pointers without a check.
    if (blocks != dataSize / blockSize + (dataSize % blockSize != 0)) {
        error = "GCZ block count does not match the image size";
        return false;
    }
    // Each block has an 8-byte pointer and a 4-byte hash; all pointers come first, then all
    // hashes.
    uint64_t dataStart = kHeaderSize + 12 * uint64_t(blocks);
    if (dataStart > reader.fileSize || compressedSize > reader.fileSize - dataStart) {
        error = "GCZ file is shorter than its tables and data";
        return false;
    }
    reader.container = &kGcz;
    auto* gcz = new Gcz;
    reader.state = gcz;
    gcz->blockSize = blockSize;
    gcz->dataStart = dataStart;
    gcz->dataSize = compressedSize;
    std::vector<uint8_t> tables(size_t(12 * uint64_t(blocks)));
    if (!preadExact(reader.fd, kHeaderSize, tables.data(), tables.size())) {
        error = "GCZ block table cannot be read";
        return false;
    }
    gcz->pointers.resize(blocks);
    gcz->hashes.resize(blocks);
    uint64_t previous = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint64_t p = le64(tables.data() + 8 * size_t(i));
        uint64_t at = p & ~kRawFlag;
        // Non-decreasing offsets within the data make each length in decodeBlock a non-negative
        // difference; equal neighbours pass and give a length of 0.
        if (at < previous || at > compressedSize) {
            error = "GCZ block table points outside the data";
            return false;
        }
        previous = at;
        gcz->pointers[i] = p;
        gcz->hashes[i] = le32(tables.data() + 8 * size_t(blocks) + 4 * size_t(i));
    }
    gcz->stored.resize(std::max<size_t>(blockSize, compressBound(blockSize)));
    gcz->cache.init(blockSize);
    reader.size = dataSize;
    return true;
}

}  // namespace disc
