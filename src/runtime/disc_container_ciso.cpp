// CISO images: a map of present blocks; absent blocks read as zeros.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/disc_container.h"

namespace disc {
namespace {

// Eight bytes before the map plus one byte per map entry: 8 + 0x7FF8 = 0x8000.
constexpr uint64_t kHeaderSize = 0x8000;
constexpr uint32_t kMapEntries = 0x7FF8;
constexpr uint32_t kAbsent = UINT32_MAX;

struct Ciso {
    uint64_t blockSize = 0;
    std::vector<uint32_t> slot;  // per disc block: index among stored blocks, or kAbsent
};

// Serves the range in pieces that each stay inside one block, since neighbouring disc blocks may
// be stored apart or not at all. With blocks of 0x200000, offset 0x250000 is block 1 at 0x50000.
bool cisoRead(Reader& reader, uint64_t offset, uint8_t* dst, size_t len) {
    const auto& ciso = *static_cast<const Ciso*>(reader.state);
    while (len > 0) {
        uint64_t block = offset / ciso.blockSize;
        uint64_t within = offset % ciso.blockSize;
        size_t n = size_t(std::min<uint64_t>(len, ciso.blockSize - within));
        uint32_t s = block < ciso.slot.size() ? ciso.slot[block] : kAbsent;
        if (s == kAbsent) {
            std::memset(dst, 0, n);
        } else if (!preadExact(reader.fd, kHeaderSize + s * ciso.blockSize + within, dst, n)) {
            return readFailed(reader, offset, "CISO block cannot be read");
        }
        dst += n;
        offset += n;
        len -= n;
    }
    return true;
}

void cisoClose(Reader& reader) {
    delete static_cast<Ciso*>(reader.state);
    reader.state = nullptr;
}

const Container kCiso = {"CISO", cisoRead, cisoClose};

}  // namespace

bool openCiso(Reader& reader, std::string& error) {
    std::vector<uint8_t> bytes(kHeaderSize);
    const uint8_t* header = bytes.data();
    if (reader.fileSize < kHeaderSize || !preadExact(reader.fd, 0, bytes.data(), kHeaderSize)) {
        error = "CISO header is truncated";
        return false;
    }
    uint64_t blockSize = le32(header + 4);
    if (blockSize == 0) {
        error = "CISO block size is 0";
        return false;
    }
    reader.container = &kCiso;
    auto* ciso = new Ciso;
    reader.state = ciso;
    ciso->blockSize = blockSize;
    uint32_t stored = 0;
    uint32_t last = 0;
    ciso->slot.assign(kMapEntries, kAbsent);
    for (uint32_t i = 0; i < kMapEntries; ++i) {
        // Stored blocks are taken to lie in the file in map order without gaps, so a running count
        // gives their place: map bytes 1, 0, 1 give slots 0, absent, 1, and disc block 2 starts at
        // 0x8000 + blockSize.
        if (header[8 + i] == 1) {
            ciso->slot[i] = stored++;
            last = i + 1;
        }
    }
    // Counts whole blocks after the header, so a file whose last stored block is cut short is
    // refused here and not in the middle of a read.
    if ((reader.fileSize - kHeaderSize) / blockSize < stored) {
        error = "CISO file is shorter than its stored blocks";
        return false;
    }
    // The disc size is not stored: the image ends with the last stored block.
    ciso->slot.resize(last);
    reader.size = uint64_t(last) * blockSize;
    return true;
}

}  // namespace disc
