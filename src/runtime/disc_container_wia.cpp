// WIA and RVZ images: groups compressed with none, PURGE, bzip2, LZMA, LZMA2 or zstd, and
// RVZ's packing of junk runs into generator seeds.
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/disc_container.h"

namespace disc {
namespace {

enum Method : uint32_t { kNone = 0, kPurge = 1, kBzip2 = 2, kLzma = 3, kLzma2 = 4, kZstd = 5 };

constexpr uint64_t kHeader1Size = 0x48;
constexpr uint32_t kHeader2Min = 0xD5;
constexpr uint32_t kHeader2Max = 0x10000;
constexpr uint32_t kReaderVersion = 0x01000000;
constexpr uint64_t kMaxChunk = 64u << 20;
constexpr uint32_t kMaxRegions = 4096;
constexpr uint64_t kMaxGroupTable = 16u << 20;
constexpr uint64_t kSector = 0x8000;
constexpr uint8_t kEmptySha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                    0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

// A run [start, end) of disc bytes held in consecutive groups. The groups are laid out from
// alignedStart, not start, so the first may cover bytes before the region.
struct Region {
    uint64_t start;
    uint64_t end;
    uint64_t alignedStart;
    uint32_t firstGroup;
    uint32_t groups;
};

struct Group {
    uint32_t off4;
    uint32_t size;    // RVZ: bit 31 = compressed with the file's method
    uint32_t packed;  // RVZ: size of the packed stream, 0 = not packed
};

// Per-image state. The decoders and both buffers are reused from one read to the next, so reads on
// one Reader must not overlap in time.
struct Wia {
    bool rvz = false;
    uint32_t method = kNone;
    uint64_t chunk = 0;
    uint8_t discHeader[0x80] = {};
    std::vector<Region> regions;  // sorted, not overlapping
    std::vector<Group> groups;
    lzma_options_lzma lzmaOptions{};
    // Largest output an LZMA decode may produce at present: the table's size while readTable runs,
    // a group's packed limit afterwards.
    uint64_t lzmaDictLimit = 0;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx* zstd = nullptr;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> packedData;
    GroupCache cache;
    size_t lastRegion = 0;
};

// Largest stored blob accepted for `out` decoded bytes: above every method's expansion.
uint64_t storedLimit(uint64_t out) { return out + out / 2 + 0x10000; }
// Largest RVZ packed stream accepted for a group of `size` bytes.
uint64_t packedLimit(uint64_t size) { return 2 * size + 0x1000; }

// Rebuilds data from segments of a 4-byte offset, a 4-byte length and the bytes, with zeros
// between them; a SHA-1 of all that precedes it ends the blob. For 16 output bytes, a segment at 4
// of length 8 gives 4 zeros, 8 bytes, 4 zeros.
bool purgeDecode(const uint8_t* in, size_t n, uint8_t* out, size_t outSize, const char*& why) {
    why = "PURGE data is damaged";
    if (n < 20) return false;
    uint8_t hash[20];
    sha1(in, n - 20, hash);
    if (std::memcmp(hash, in + n - 20, 20) != 0) {
        why = "PURGE hash mismatch";
        return false;
    }
    size_t end = n - 20;
    size_t i = 0;
    uint64_t filled = 0;
    while (i < end) {
        if (end - i < 8) return false;
        uint64_t at = be32(in + i);
        uint64_t len = be32(in + i + 4);
        i += 8;
        // Segments must come in rising order without overlap, since the gap is cleared from filled
        // to at. Lengths are compared with the room left, so no sum can wrap.
        if (at < filled || at > outSize || len > outSize - at || len > end - i) return false;
        std::memset(out + filled, 0, size_t(at - filled));
        std::memcpy(out + at, in + i, size_t(len));
        i += size_t(len);
        filled = at + len;
    }
    std::memset(out + filled, 0, size_t(outSize - filled));
    return true;
}

bool bzip2Decode(const uint8_t* in, size_t n, uint8_t* out, size_t outSize) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return false;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    bz.avail_in = unsigned(n);
    bz.next_out = reinterpret_cast<char*>(out);
    bz.avail_out = unsigned(outSize);
    int rc;
    for (;;) {
        unsigned inBefore = bz.avail_in, outBefore = bz.avail_out;
        rc = BZ2_bzDecompress(&bz);
        // Cut-off input makes bzip2 return BZ_OK without moving on; comparing the counts ends the
        // loop in that case.
        if (rc != BZ_OK || (bz.avail_in == inBefore && bz.avail_out == outBefore)) break;
    }
    bool ok = rc == BZ_STREAM_END && bz.avail_out == 0;
    BZ2_bzDecompressEnd(&bz);
    return ok;
}

bool lzmaDecode(Wia& wia, const uint8_t* in, size_t n, uint8_t* out, size_t outSize) {
    // Work on a copy, so that a cap chosen for a small table does not stay in force for the
    // groups.
    lzma_options_lzma options = wia.lzmaOptions;
    // A dictionary larger than the output is never used: keep allocations bounded.
    options.dict_size = uint32_t(std::clamp<uint64_t>(options.dict_size, LZMA_DICT_SIZE_MIN,
                                                      std::max<uint64_t>(wia.lzmaDictLimit, LZMA_DICT_SIZE_MIN)));
    lzma_filter filters[2] = {{wia.method == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    // Sets the stream up anew for each blob, which also resets total_out, used in the last check;
    // memory from an earlier decoder can be reused.
    if (lzma_raw_decoder(&wia.lzma, filters) != LZMA_OK) return false;
    wia.lzma.next_in = in;
    wia.lzma.avail_in = n;
    wia.lzma.next_out = out;
    wia.lzma.avail_out = outSize;
    lzma_ret rc = lzma_code(&wia.lzma, LZMA_FINISH);
    if (rc == LZMA_OK && wia.lzma.avail_out == 0) {
        // The end marker may need room to be seen; any byte beyond the size is an error.
        uint8_t spare[16];
        wia.lzma.next_out = spare;
        wia.lzma.avail_out = sizeof spare;
        rc = lzma_code(&wia.lzma, LZMA_FINISH);
        if (wia.lzma.avail_out != sizeof spare) return false;
    }
    return rc == LZMA_STREAM_END && wia.lzma.total_out == outSize;
}

bool decompress(Wia& wia, uint32_t method, const uint8_t* in, size_t n, uint8_t* out, size_t outSize,
                const char*& why) {
    why = "data does not decompress to its size";
    switch (method) {
        case kNone:
            if (n != outSize) return false;
            std::memcpy(out, in, n);
            return true;
        case kPurge: return purgeDecode(in, n, out, outSize, why);
        case kBzip2: return bzip2Decode(in, n, out, outSize);
        case kLzma:
        case kLzma2: return lzmaDecode(wia, in, n, out, outSize);
        case kZstd: {
            // Created at the first zstd blob and kept until wiaClose; a failed creation is tried
            // again next time.
            if (!wia.zstd && !(wia.zstd = ZSTD_createDCtx())) return false;
            size_t got = ZSTD_decompressDCtx(wia.zstd, out, outSize, in, n);
            return !ZSTD_isError(got) && got == outSize;
        }
        default: return false;
    }
}

// Expands an RVZ packed stream into exactly `size` bytes of a group that starts `groupStart`
// bytes into its aligned region.
bool unpack(const uint8_t* in, size_t n, uint8_t* out, size_t size, uint64_t groupStart) {
    size_t i = 0;
    size_t done = 0;
    while (i < n) {
        if (n - i < 4) return false;
        // The top bit marks a junk run and the low 31 bits give its output length: 0x80000100 is
        // followed by a 68-byte seed and makes 256 bytes, 0x00000100 is followed by 256 literal
        // bytes.
        uint32_t w = be32(in + i);
        i += 4;
        size_t len = w & 0x7FFFFFFF;
        if (len > size - done) return false;
        if (w & 0x80000000) {
            if (n - i < 68) return false;
            uint32_t seed[17];
            bool zero = true;
            for (int k = 0; k < 17; ++k) {
                seed[k] = be32(in + i + 4 * k);
                zero = zero && seed[k] == 0;
            }
            i += 68;
            if (zero) {
                std::memset(out + done, 0, len);
            } else {
                JunkGenerator junk;
                junk.seed(seed);
                // The generator's stream is counted from the start of a 0x8000-byte sector. For a
                // group starting at 0x200000 with 0x9000 bytes done, the run begins 0x1000 into
                // its sector.
                junk.skip(size_t((groupStart + done) % kSector));
                junk.generate(out + done, len);
            }
        } else {
            if (n - i < len) return false;
            std::memcpy(out + done, in + i, len);
            i += len;
        }
        done += len;
    }
    return done == size;
}

// Reads the stored blob of `len` bytes at `offset`, checked against the file.
bool readBlob(Reader& reader, Wia& wia, uint64_t offset, uint64_t len, const uint8_t*& data) {
    if (offset > reader.fileSize || len > reader.fileSize - offset) return false;
    // The buffer grows and is not shrunk; data points into it and holds until the next readBlob.
    if (wia.stored.size() < len) wia.stored.resize(size_t(len));
    if (!preadExact(reader.fd, offset, wia.stored.data(), size_t(len))) return false;
    data = wia.stored.data();
    return true;
}

// Fills out with the size bytes of group j of the region: read the blob, decompress it, and for
// RVZ packed groups expand the result. discOffset serves error messages alone.
bool decodeGroup(Reader& reader, Wia& wia, const Region& region, uint64_t j, uint8_t* out, size_t size,
                 uint64_t discOffset) {
    const Group& g = wia.groups[region.firstGroup + j];
    // In RVZ bit 31 is a flag, not length: 0x80001000 is 0x1000 bytes compressed with the file's
    // method, 0x00001000 the same number stored plainly. WIA uses all 32 bits as length.
    uint64_t stored = wia.rvz ? g.size & 0x7FFFFFFF : g.size;
    if (stored == 0) {
        std::memset(out, 0, size);
        return true;
    }
    uint32_t method = !wia.rvz || (g.size & 0x80000000) ? wia.method : kNone;
    uint64_t packed = wia.rvz ? g.packed : 0;
    uint64_t outSize = packed ? packed : size;
    if (packed > packedLimit(size) || stored > (method == kNone ? outSize : storedLimit(outSize)))
        return readFailed(reader, discOffset, "group has a bad stored size");
    const uint8_t* data;
    if (!readBlob(reader, wia, uint64_t(g.off4) * 4, stored, data))
        return readFailed(reader, discOffset, "group data lies outside the file");
    uint8_t* target = out;
    if (packed) {
        if (wia.packedData.size() < packed) wia.packedData.resize(size_t(packed));
        // Decompression needs a buffer of its own here: the input still occupies wia.stored, and
        // out must receive the unpacked bytes.
        target = wia.packedData.data();
    }
    const char* why;
    if (!decompress(wia, method, data, size_t(stored), target, size_t(outSize), why))
        return readFailed(reader, discOffset, why);
    if (packed && !unpack(target, size_t(packed), out, size, j * wia.chunk))
        return readFailed(reader, discOffset, "packed group data is malformed");
    return true;
}

const Region* findRegion(Wia& wia, uint64_t offset) {
    if (wia.lastRegion < wia.regions.size()) {
        const Region& r = wia.regions[wia.lastRegion];
        if (offset >= r.start && offset < r.end) return &r;
    }
    // Finds the first region starting after offset; the one before it is the sole candidate. With
    // regions [0x80, 0x1000) and [0x2000, 0x3000), offset 0x1800 steps back to the first, lies
    // past its end and gives null.
    auto it = std::upper_bound(wia.regions.begin(), wia.regions.end(), offset,
                               [](uint64_t o, const Region& r) { return o < r.start; });
    if (it == wia.regions.begin()) return nullptr;
    --it;
    if (offset >= it->end) return nullptr;
    wia.lastRegion = size_t(it - wia.regions.begin());
    return &*it;
}

bool wiaRead(Reader& reader, uint64_t offset, uint8_t* dst, size_t len) {
    auto& wia = *static_cast<Wia*>(reader.state);
    while (len > 0) {
        size_t n;
        // The first 0x80 bytes come from the copy in the second header, even where a region also
        // covers them.
        if (offset < sizeof wia.discHeader) {
            n = size_t(std::min<uint64_t>(len, sizeof wia.discHeader - offset));
            std::memcpy(dst, wia.discHeader + offset, n);
        } else {
            const Region* region = findRegion(wia, offset);
            if (!region) return readFailed(reader, offset, "no group holds the data");
            // Groups count from alignedStart: for a region at 0x80 with chunks of 0x200000, offset
            // 0x200010 lies in group 1, which starts at 0x200000.
            uint64_t j = (offset - region->alignedStart) / wia.chunk;
            uint64_t start = region->alignedStart + j * wia.chunk;
            // The last group stops at the region's end, and the decoder must be asked for exactly
            // that many bytes, since the size checks demand an exact match.
            uint64_t end = std::min(start + wia.chunk, region->end);
            // Region index above, group number below. j stays under 2^32 and there are at most
            // 4096 regions, so keys are distinct and differ from GroupCache::kNone.
            uint64_t key = uint64_t(region - wia.regions.data()) << 32 | j;
            GroupCache::Slot* slot = wia.cache.find(key);
            if (!slot) {
                slot = wia.cache.take();
                slot->data.resize(size_t(end - start));
                if (!decodeGroup(reader, wia, *region, j, slot->data.data(), size_t(end - start), offset))
                    return false;
                slot->key = key;
            }
            n = size_t(std::min<uint64_t>(len, end - offset));
            std::memcpy(dst, slot->data.data() + (offset - start), n);
        }
        dst += n;
        offset += n;
        len -= n;
    }
    return true;
}

// Also fits a failed open: lzma_end accepts a stream that was only initialised, and ZSTD_freeDCtx
// accepts null.
void wiaClose(Reader& reader) {
    auto* wia = static_cast<Wia*>(reader.state);
    lzma_end(&wia->lzma);
    ZSTD_freeDCtx(wia->zstd);
    delete wia;
    reader.state = nullptr;
}

const Container kWia = {"WIA", wiaRead, wiaClose};
const Container kRvz = {"RVZ", wiaRead, wiaClose};

bool chunkSizeValid(bool rvz, uint64_t chunk) {
    if (chunk == 0 || chunk > kMaxChunk) return false;
    // Multiples of 2 MiB suit both formats; RVZ also takes powers of two from 32 KiB to 1 MiB, so
    // 0x20000 passes for RVZ and fails for WIA.
    if (chunk % 0x200000 == 0) return true;
    return rvz && chunk >= 0x8000 && chunk <= 0x100000 && (chunk & (chunk - 1)) == 0;
}

// Reads and decodes a table of `count` entries of `entrySize` bytes stored at `offset`.
bool readTable(Reader& reader, Wia& wia, uint64_t offset, uint64_t storedSize, uint64_t count,
               uint64_t entrySize, std::vector<uint8_t>& table) {
    uint64_t size = count * entrySize;
    table.clear();
    if (size == 0) return true;
    if (storedSize > (wia.method == kNone ? size : storedLimit(size))) return false;
    const uint8_t* data;
    if (!readBlob(reader, wia, offset, storedSize, data)) return false;
    table.resize(size_t(size));
    // Must be set before decompress, which caps the LZMA dictionary by it; openWia sets the value
    // for groups once both tables are read.
    wia.lzmaDictLimit = size;
    const char* why;
    return decompress(wia, wia.method, data, size_t(storedSize), table.data(), size_t(size), why);
}

}  // namespace

// The steps depend on each other: the first header's hash covers the size and hash used to check
// the second, whose method and LZMA options must be set before the tables can be decoded, and the
// regions are then checked against the group count and image size.
bool openWia(Reader& reader, std::string& error) {
    uint8_t h1[kHeader1Size];
    bool rvz = false;
    if (reader.fileSize < kHeader1Size || !preadExact(reader.fd, 0, h1, sizeof h1)) {
        error = "header is truncated";
        return false;
    }
    rvz = std::memcmp(h1, "RVZ", 3) == 0;
    const char* name = rvz ? "RVZ" : "WIA";
    auto fail = [&](const char* text) {
        error = std::string(name) + " " + text;
        return false;
    };
    uint8_t hash[20];
    sha1(h1, 0x34, hash);
    if (std::memcmp(hash, h1 + 0x34, 20) != 0) return fail("header hash does not match");
    uint32_t version = be32(h1 + 4);
    uint32_t compatible = be32(h1 + 8);
    if (compatible > kReaderVersion || version < (rvz ? 0x00030000u : 0x00080000u))
        return fail("version is not supported");
    uint32_t h2Size = be32(h1 + 0xC);
    uint64_t isoSize = be64(h1 + 0x24);
    if (be64(h1 + 0x2C) != reader.fileSize) return fail("file size does not match its header");
    if (h2Size < kHeader2Min || h2Size > kHeader2Max || h2Size > reader.fileSize - kHeader1Size)
        return fail("second header has a bad size");
    // Padded with zeros to 0xDC, so that the property bytes up to 0xD9 can be read even from a
    // header of the least size.
    std::vector<uint8_t> h2(std::max<size_t>(h2Size, 0xDC), 0);
    if (!preadExact(reader.fd, kHeader1Size, h2.data(), h2Size)) return fail("second header cannot be read");
    sha1(h2.data(), h2Size, hash);
    if (std::memcmp(hash, h1 + 0x10, 20) != 0) return fail("second header hash does not match");

    reader.container = rvz ? &kRvz : &kWia;
    auto* wia = new Wia;
    reader.state = wia;
    wia->rvz = rvz;
    const uint8_t* p = h2.data();
    uint32_t discType = be32(p);
    uint32_t method = be32(p + 4);
    uint64_t chunk = be32(p + 0xC);
    uint8_t dataLen = p[0xD4];
    if (dataLen > 7 || h2Size < kHeader2Min + dataLen) return fail("compressor data has a bad size");
    if (discType == 2 || be32(p + 0x90) != 0) {
        error = "is a Wii disc image, not a GameCube disc";
        return false;
    }
    if (discType > 2) return fail("disc type is unknown");
    if (!chunkSizeValid(rvz, chunk)) return fail("chunk size is invalid");
    bool methodOk = rvz ? method == kNone || (method >= kBzip2 && method <= kZstd) : method <= kLzma2;
    if (!methodOk) return fail("compression method is not supported");
    wia->method = method;
    wia->chunk = chunk;
    std::memcpy(wia->discHeader, p + 0x10, 0x80);
    if (method == kLzma || method == kLzma2) {
        lzma_lzma_preset(&wia->lzmaOptions, 6);
        if (method == kLzma) {
            uint8_t b0 = p[0xD5];
            // One byte packs lc + 9 * (lp + 5 * pb): 0x5D is 93 and gives lc 3, lp 0, pb 2.
            uint32_t lc = b0 % 9, lp = (b0 / 9) % 5, pb = b0 / 45;
            if (dataLen != 5 || b0 >= 225 || lc + lp > 4) return fail("LZMA properties are invalid");
            wia->lzmaOptions.lc = lc;
            wia->lzmaOptions.lp = lp;
            wia->lzmaOptions.pb = pb;
            wia->lzmaOptions.dict_size = le32(p + 0xD6);
        } else {
            uint8_t d = p[0xD5];
            if (dataLen != 1 || d > 40) return fail("LZMA2 properties are invalid");
            // Sizes are 2 or 3 times a power of two: 24 gives 2 << 23 (16 MiB), 25 gives 3 << 23
            // (24 MiB). 40 stands for 4 GiB less one, which the shift cannot express in 32 bits.
            wia->lzmaOptions.dict_size = d == 40 ? 0xFFFFFFFFu : (2u + (d & 1)) << (d / 2 + 11);
        }
    }
    if (std::memcmp(p + 0xA0, kEmptySha1, 20) != 0) return fail("partition table hash does not match");

    uint32_t rawCount = be32(p + 0xB4);
    uint32_t groupCount = be32(p + 0xC4);
    uint64_t groupEntry = rvz ? 12 : 8;
    if (rawCount > kMaxRegions || groupCount * groupEntry > kMaxGroupTable) return fail("tables are too large");
    std::vector<uint8_t> raw, groups;
    if (!readTable(reader, *wia, be64(p + 0xB8), be32(p + 0xC0), rawCount, 0x18, raw))
        return fail("raw data table is damaged");
    if (!readTable(reader, *wia, be64(p + 0xC8), be32(p + 0xD0), groupCount, groupEntry, groups))
        return fail("group table is damaged");
    wia->groups.resize(groupCount);
    for (uint32_t i = 0; i < groupCount; ++i) {
        const uint8_t* e = groups.data() + i * groupEntry;
        wia->groups[i] = {be32(e), be32(e + 4), rvz ? be32(e + 8) : 0};
    }
    for (uint32_t i = 0; i < rawCount; ++i) {
        const uint8_t* e = raw.data() + 0x18 * size_t(i);
        Region r;
        r.start = be64(e);
        uint64_t size = be64(e + 8);
        r.firstGroup = be32(e + 0x10);
        r.groups = be32(e + 0x14);
        if (r.start > isoSize || size > isoSize - r.start) return fail("data region lies past the image");
        if (size == 0) continue;
        r.end = r.start + size;
        r.alignedStart = r.start / kSector * kSector;
        // Room is counted from alignedStart: with chunks of 0x200000, a region [0x80, 0x200001)
        // needs 2 groups. This check keeps group numbers inside the table in decodeGroup, which
        // does not check again.
        if (uint64_t(r.firstGroup) + r.groups > groupCount || uint64_t(r.groups) * chunk < r.end - r.alignedStart)
            return fail("data region has too few groups");
        wia->regions.push_back(r);
    }
    std::sort(wia->regions.begin(), wia->regions.end(),
              [](const Region& a, const Region& b) { return a.start < b.start; });
    // After sorting, comparing neighbours finds any overlap. Gaps are allowed; reading from one
    // fails in wiaRead.
    for (size_t i = 1; i < wia->regions.size(); ++i)
        if (wia->regions[i].start < wia->regions[i - 1].end) return fail("data regions overlap");
    // A group decodes to at most its packed stream's limit, which is above the chunk size too.
    wia->lzmaDictLimit = packedLimit(chunk);
    wia->cache.init(size_t(chunk));
    reader.size = isoSize;
    return true;
}

}  // namespace disc
