/*
 * Opens a disc image, takes the game id and the table's place from its header, and turns the file
 * table into a flat list of paths with offsets and sizes. Header and table are both fetched
 * through readAt, which takes the disc's mutex and needs the handle, so the handle is stored in
 * the Disc first. The list is added to the Disc once the whole table has been checked. A failure
 * after the image was opened leaves the handle for the Disc's destructor to close.
 */
#include "runtime/disc.h"

#include <cstring>
#include <utility>

#include "runtime/log.h"

Disc& theDisc = *new Disc();

Disc::~Disc() {
    disc::closeImage(reader);
    reader = nullptr;
}

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool refuse(const Disc& d, const char* what) {
    diag::log(diag::kError, "disc %s: damaged file table (%s)", d.gameId.c_str(), what);
    return false;
}

// Walks the table (entries then names) into `files`; every index and name is checked
// against the table's size first.
bool walkFileTable(Disc& d, const std::vector<uint8_t>& fst) {
    const uint64_t size = fst.size();
    if (size < 12) return refuse(d, "shorter than its root entry");
    const uint32_t count = be32(&fst[8]);
    // Multiplied in 64 bits, since a damaged count could wrap a 32-bit product and pass.
    if (count == 0 || uint64_t(count) * 12 > size) return refuse(d, "entry count past the table");
    const uint64_t names = uint64_t(count) * 12;

    struct Open {
        uint32_t end;
        std::string prefix;
    };
    std::vector<Open> stack;
    std::string prefix;
    size_t pathBytes = 0;
    std::vector<DiscFile> found;
    for (uint32_t i = 1; i < count; ++i) {
        // A directory's third word is the index of the first entry after it: with end 4 at entry
        // 1, entries 2 and 3 get its prefix and it is popped at 4. This is a loop because several
        // directories may end at the same entry.
        while (!stack.empty() && stack.back().end <= i) {
            stack.pop_back();
            prefix = stack.empty() ? std::string() : stack.back().prefix;
        }
        const uint8_t* e = &fst[size_t(i) * 12];
        // The low 24 bits are the name offset, counted from the end of the entries; the top byte
        // is the directory flag tested below.
        const uint64_t nameStart = names + (be32(e) & 0xFFFFFF);
        if (nameStart >= size) return refuse(d, "name offset past the table");
        const void* nul = std::memchr(&fst[nameStart], 0, size_t(size - nameStart));
        if (!nul) return refuse(d, "name runs past the table");
        const char* name = reinterpret_cast<const char*>(&fst[nameStart]);
        const size_t nameLen = size_t(static_cast<const uint8_t*>(nul) - &fst[nameStart]);
        if (prefix.size() + nameLen + 1 > kMaxDiscPath) return refuse(d, "path too long");
        if (e[0] != 0) {
            prefix.append(name, nameLen).push_back('/');
            stack.push_back({be32(e + 8), prefix});
            pathBytes += prefix.size();
        } else {
            found.push_back({prefix + std::string(name, nameLen), be32(e + 4), be32(e + 8)});
            pathBytes += found.back().path.size();
        }
        // Each directory repeats its parents' names in its prefix, so deep nesting can cost far
        // more than the table's own size; this total bounds it.
        if (pathBytes > kMaxDiscPathBytes) return refuse(d, "paths too large");
    }
    for (DiscFile& f : found) d.files.push_back(std::move(f));
    return true;
}

}  // namespace

bool openDisc(Disc& d, const char* path) {
    std::string error;
    disc::Reader* reader = disc::openImage(path, error);
    if (!reader) {
        diag::log(diag::kError, "%s", error.c_str());
        return false;
    }
    d.reader = reader;

    uint8_t header[0x440];
    if (!readAt(d, 0, header, sizeof header)) return false;
    d.gameId.assign(reinterpret_cast<const char*>(header), 6);
    d.dolOffset = be32(header + 0x420);
    d.fstOffset = be32(header + 0x424);
    d.fstSize = be32(header + 0x428);

    // The table must lie inside the image (and be of a size guest memory can hold) before
    // anything is allocated for it.
    const uint64_t imageSize = disc::imageSize(reader);
    if (d.fstSize > kMaxFstSize || uint64_t(d.fstOffset) + d.fstSize > imageSize) {
        diag::log(diag::kError, "disc %s: file table of %u bytes at %x does not fit the image", d.gameId.c_str(),
                  d.fstSize, d.fstOffset);
        return false;
    }
    std::vector<uint8_t> fst(d.fstSize, 0);
    if (!readAt(d, d.fstOffset, fst.data(), d.fstSize)) return false;
    if (!walkFileTable(d, fst)) return false;

    diag::log(diag::kInfo, "disc %s: %zu files", d.gameId.c_str(), d.files.size());
    return true;
}

bool readAt(Disc& d, uint64_t offset, void* dst, uint32_t length) {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.reader) return false;
    return disc::readAt(d.reader, offset, dst, length);
}
