/*
 * Lays patched members of disc archives over the data of DVD reads, leaving the disc itself
 * unchanged. Patches are queued by overlayRegister; the first read after that loads each original,
 * runs its patch function and gives the result a place behind the archive's data. From then on a
 * read that touches the archive's index sees rewritten sizes and offsets, and a read at the new
 * place gets the patched bytes. The registry is shared by all of this under one mutex, and a patch
 * registered after the first build is never applied.
 */
#include "game/overlay.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "runtime/disc.h"
#include "runtime/dvd.h"
#include "runtime/log.h"

namespace {

constexpr uint64_t kMiB = 0x100000;

// An empty patched vector means that the patch is not in effect, whether it was not built yet, was
// refused, or found no room. The reading side tests only that.
struct OverlayPatch {
    std::string archive;
    std::string member;
    OverlayPatchFunction patch;
    std::vector<uint8_t> patched;
    uint32_t placement = 0;  // from the start of the ".zip"; 0: not placed
};

// The mutex is held while the patch functions run and is not recursive, so a patch function that
// called overlayRegister or overlayRead would deadlock.
struct Registry {
    std::mutex mutex;
    std::vector<OverlayPatch> patches;
    bool built = false;
};

// Creating the registry at the first call lets static initialisers in other files register patches
// in whatever order they run.
Registry& registry() {
    static Registry* r = new Registry();  // the DVD worker may still read during exit
    return *r;
}

struct ArchiveLocation {
    uint32_t zipOffset = 0, zipSize = 0, indexOffset = 0, indexSize = 0;
    uint64_t lastEnd = 0;  // end of the last disc file at or after the zip
    bool found = false;
};

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which a plain char may hold.
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void putBe32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (24 - 8 * k));
}

// An exact multiple stays as it is, while 0x100001 becomes 0x200000.
uint64_t roundUpMiB(uint64_t v) { return (v + kMiB - 1) & ~(kMiB - 1); }

// The disc path, without one leading "/", equals the lower-case `name` but for case.
bool pathIs(const std::string& path, const std::string& name) {
    const size_t skip = !path.empty() && path[0] == '/' ? 1 : 0;
    if (path.size() - skip != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(uint8_t(path[skip + i])) != uint8_t(name[i])) return false;
    }
    return true;
}

ArchiveLocation overlayFindArchive(const std::string& archive) {
    const std::string zip = archive + ".zip", zih = archive + ".zih";
    ArchiveLocation loc;
    for (const DiscFile& f : theDisc.files) {
        if (pathIs(f.path, zip)) {
            loc.zipOffset = f.offset;
            loc.zipSize = f.size;
        } else if (pathIs(f.path, zih)) {
            loc.indexOffset = f.offset;
            loc.indexSize = f.size;
        }
    }
    // Offset 0 stands for "not seen", so both the zip and its index must have turned up.
    loc.found = loc.zipOffset != 0 && loc.indexOffset != 0;
    if (loc.found) {
        // A second pass is needed because the zip's offset has to be known before files can be
        // compared with it. The zip itself counts too, so lastEnd is never below zipOffset.
        for (const DiscFile& f : theDisc.files) {
            if (f.offset >= loc.zipOffset) loc.lastEnd = std::max(loc.lastEnd, uint64_t(f.offset) + f.size);
        }
    }
    return loc;
}

bool overlayReadIndex(const ArchiveLocation& loc, std::vector<uint8_t>& index) {
    index.assign(loc.indexSize, 0);
    return readAt(theDisc, loc.indexOffset, index.data(), loc.indexSize);
}

bool overlayFindMember(const std::vector<uint8_t>& index, const std::string& member, const ArchiveLocation& loc,
                       std::vector<uint8_t>& bytes) {
    const std::vector<OverlayIndexEntry> entries = overlayIndexEntries(index);
    // If an entry cannot be read, the search goes on behind it for another one of the same name.
    for (long i = overlayFindEntry(entries, member, loc.zipSize); i >= 0;
         i = overlayFindEntry(entries, member, loc.zipSize, size_t(i) + 1)) {
        const OverlayIndexEntry& e = entries[size_t(i)];
        bytes.assign(e.size, 0);
        if (readAt(theDisc, uint64_t(loc.zipOffset) + e.offset, bytes.data(), e.size)) return true;
    }
    return false;
}

bool overlayLoadMember(const OverlayPatch& p, ArchiveLocation& loc, std::vector<uint8_t>& bytes) {
    loc = overlayFindArchive(p.archive);
    std::vector<uint8_t> index;
    return loc.found && overlayReadIndex(loc, index) && overlayFindMember(index, p.member, loc, bytes);
}

void overlayBuild(Registry& r) {
    if (r.built) return;
    // Set before the work starts: a patch that fails is not tried again at every later read.
    r.built = true;
    for (OverlayPatch& p : r.patches) {
        ArchiveLocation loc;
        std::vector<uint8_t> original;
        if (!overlayLoadMember(p, loc, original)) {
            diag::log(diag::kWarn, "disc overlay: %s not found in %s", p.member.c_str(), p.archive.c_str());
            continue;
        }
        p.patched = p.patch(original);
        // An empty result is the patch function declining; the member is then served unchanged.
        if (p.patched.empty()) continue;
        // Past the archive's data and every disc file after it; each member on its own MiBs.
        uint64_t at = roundUpMiB(std::max<uint64_t>(loc.zipSize, loc.lastEnd - loc.zipOffset));
        // Moves past the patches of this archive that already have a place. If one lies at
        // 0x300000 with 0x120000 bytes, it takes up two MiB and the next starts at 0x500000 or
        // later.
        for (const OverlayPatch& q : r.patches) {
            if (&q != &p && q.archive == p.archive && q.placement != 0) {
                at = std::max(at, q.placement + roundUpMiB(q.patched.size()));
            }
        }
        // The index stores offsets in 32 bits, so the patched member has to end within 4 GiB of
        // the zip's start.
        if (at + p.patched.size() > 0x100000000ull) {
            diag::log(diag::kWarn, "disc overlay: no room for %s/%s", p.archive.c_str(), p.member.c_str());
            p.patched.clear();
            continue;
        }
        p.placement = uint32_t(at);
        diag::log(diag::kInfo, "disc overlay: %s/%s %zu -> %zu bytes", p.archive.c_str(), p.member.c_str(),
                  original.size(), p.patched.size());
    }
}

// Copies the part of [srcStart, srcStart + size) inside [offset, offset + length).
void layOver(uint64_t offset, uint8_t* buffer, uint32_t length, uint64_t srcStart, const uint8_t* src, size_t size) {
    const uint64_t end = offset + length;
    const uint64_t from = std::max(offset, srcStart), to = std::min(end, srcStart + size);
    // With a read of 100 to 200 and a source of 30 bytes at 150, bytes 150 to 180 go to buffer +
    // 50. Ranges that do not meet copy nothing.
    if (from < to) std::memcpy(buffer + (from - offset), src + (from - srcStart), size_t(to - from));
}

bool overlayReadHook(uint64_t offset, uint8_t* buffer, uint32_t length) { return overlayRead(offset, buffer, length); }

// The comma expression installs the hook during static initialisation. Reads that come before any
// registration are harmless, because overlayRead returns early on an empty list.
[[maybe_unused]] const bool hookInstalled = (setDvdReadHook(overlayReadHook), true);

}  // namespace

std::vector<OverlayIndexEntry> overlayIndexEntries(const std::vector<uint8_t>& index) {
    std::vector<OverlayIndexEntry> entries;
    if (index.size() < 4) return entries;
    // The count is little-endian, unlike the entry fields, which be32 reads as big-endian.
    const uint64_t count = uint64_t(index[0]) | uint64_t(index[1]) << 8 | uint64_t(index[2]) << 16 |
                           uint64_t(index[3]) << 24;
    // Entries are 12 bytes each, starting at byte 8. The second condition requires the whole entry
    // to be present, so a count too large for the data just ends the list early.
    for (uint64_t i = 0; i < count && 20 + 12 * i <= index.size(); ++i) {
        const uint8_t* e = index.data() + 8 + 12 * i;
        // The last value is where the entry's size field lies in the index (8 + 12 * i + 4), with
        // the offset 4 bytes behind it; overlayRewriteIndex writes to both.
        OverlayIndexEntry entry{{}, be32(e + 4), be32(e + 8), size_t(12 + 12 * i)};
        const uint64_t name = 8 + uint64_t(be32(e));
        // Name offsets count from byte 8. One that points outside leaves the name empty but keeps
        // the entry, and a name without a terminator ends with the index.
        if (name < index.size()) {
            const uint8_t* begin = index.data() + name;
            const uint8_t* stop = index.data() + index.size();
            entry.name = lower(std::string(begin, std::find(begin, stop, uint8_t(0))));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

long overlayFindEntry(const std::vector<OverlayIndexEntry>& entries, const std::string& member, uint32_t zipSize,
                      size_t from) {
    for (size_t i = from; i < entries.size(); ++i) {
        const OverlayIndexEntry& e = entries[i];
        // An entry whose data would run past the end of the zip is skipped. The sum is 64-bit so
        // that a huge offset cannot wrap around and pass.
        if (e.name == member && uint64_t(e.size) + e.offset <= zipSize) return long(i);
    }
    return -1;
}

void overlayRewriteIndex(std::vector<uint8_t>& index, const std::vector<OverlayPlacement>& placed) {
    // Duplicates of a name are all redirected, so it does not matter which one a reader picks.
    for (const OverlayIndexEntry& e : overlayIndexEntries(index)) {
        for (const OverlayPlacement& p : placed) {
            if (p.member != e.name) continue;
            putBe32(index.data() + e.sizeField, p.size);
            putBe32(index.data() + e.sizeField + 4, p.placement);
        }
    }
}

void overlayRegister(const std::string& archive, const std::string& member, OverlayPatchFunction patch) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Names are stored in lower case because pathIs and the index entries compare against lower
    // case.
    r.patches.push_back({lower(archive), lower(member), std::move(patch), {}, 0});
}

bool overlayRead(uint64_t offset, uint8_t* buffer, uint32_t length) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Returning before overlayBuild keeps an early read from using up the single build while
    // nothing is registered.
    if (r.patches.empty()) return false;
    overlayBuild(r);
    const uint64_t end = offset + length;
    // Each archive is listed once, so that its index is rewritten with all its placements
    // together.
    std::vector<std::string> archives;
    for (const OverlayPatch& p : r.patches) {
        if (!p.patched.empty() && std::find(archives.begin(), archives.end(), p.archive) == archives.end()) {
            archives.push_back(p.archive);
        }
    }
    bool inside = false;
    for (const std::string& archive : archives) {
        const ArchiveLocation loc = overlayFindArchive(archive);
        std::vector<OverlayPlacement> placed;
        for (const OverlayPatch& p : r.patches) {
            if (p.archive == archive && !p.patched.empty()) {
                placed.push_back({p.member, uint32_t(p.patched.size()), p.placement});
            }
        }
        std::vector<uint8_t> index;
        // The index is read from the disc again for each read that overlaps it and rewritten as a
        // whole, since the read may cover only part of an entry.
        if (loc.indexOffset < end && offset < uint64_t(loc.indexOffset) + loc.indexSize &&
            overlayReadIndex(loc, index)) {
            overlayRewriteIndex(index, placed);
            layOver(offset, buffer, length, loc.indexOffset, index.data(), index.size());
        }
        for (const OverlayPatch& p : r.patches) {
            if (p.archive != archive || p.patched.empty()) continue;
            const uint64_t start = uint64_t(loc.zipOffset) + p.placement;
            if (start < end && offset < start + p.patched.size()) {
                layOver(offset, buffer, length, start, p.patched.data(), p.patched.size());
                // The result is true only if the read begins at or behind the start of a patched
                // member that it overlaps. A read that begins earlier, or touches just the index,
                // has its bytes replaced but does not count.
                if (offset >= start) inside = true;
            }
        }
    }
    return inside;
}
