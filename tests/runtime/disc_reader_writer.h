// Writers of CISO, GCZ, WIA and RVZ files for the reader tests (every compression method and
// packing case) and of damaged files.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <map>

#include "runtime/disc_container.h"
#include "tests/runtime/disc_reader_fixture.h"

namespace disc_test {

// CISO: blocks that are all zero are left out; the last block is zero-padded.
inline std::vector<uint8_t> writeCiso(const std::vector<uint8_t>& image, uint32_t blockSize) {
    // The header fills 0x8000 bytes: magic, block size, then one map byte per block from offset 8.
    // That leaves room for 0x7FF8 entries, the limit in the loop below.
    std::vector<uint8_t> out(0x8000, 0);
    std::memcpy(out.data(), "CISO", 4);
    putLe32(out.data() + 4, blockSize);
    // Rounds up, so a partial last block counts: 0x2801 bytes in blocks of 0x1000 give 3.
    size_t blocks = (image.size() + blockSize - 1) / blockSize;
    for (size_t i = 0; i < blocks && i < 0x7FF8; ++i) {
        std::vector<uint8_t> block(blockSize, 0);
        size_t n = std::min<size_t>(blockSize, image.size() - i * blockSize);
        std::memcpy(block.data(), image.data() + i * blockSize, n);
        // A skipped block keeps map byte 0 and takes no space. Stored blocks follow in order, so a
        // block's position is 0x8000 plus blockSize times the number of set map bytes before it.
        if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; })) continue;
        out[8 + i] = 1;
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// GCZ: zlib level 9 per block, stored raw when that saves nothing.
inline std::vector<uint8_t> writeGcz(const std::vector<uint8_t>& image, uint32_t blockSize) {
    uint32_t blocks = uint32_t((image.size() + blockSize - 1) / blockSize);
    std::vector<uint64_t> pointers;
    std::vector<uint32_t> hashes;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < blocks; ++i) {
        std::vector<uint8_t> block(blockSize, 0);
        size_t n = std::min<size_t>(blockSize, image.size() - size_t(i) * blockSize);
        std::memcpy(block.data(), image.data() + size_t(i) * blockSize, n);
        std::vector<uint8_t> packed(compressBound(blockSize));
        // Passes the buffer capacity in and receives the compressed length. Only the first len
        // bytes of packed are valid after the call.
        uLongf len = packed.size();
        compress2(packed.data(), &len, block.data(), blockSize, 9);
        uint64_t flag = 0;
        // Compression has to save more than 10 bytes. With blocks of 16384, a result of 16373 is
        // kept and 16374 is replaced by the raw block.
        if (len + 10 >= blockSize) {
            packed = block;
            len = blockSize;
            flag = uint64_t(1) << 63;
        }
        // Offsets count from the start of the data area, not of the file. Bit 63 marks a raw
        // block.
        pointers.push_back(data.size() | flag);
        // The checksum covers the bytes as stored, so for a compressed block it is taken over the
        // zlib stream.
        hashes.push_back(uint32_t(adler32(1, packed.data(), uInt(len))));
        data.insert(data.end(), packed.begin(), packed.begin() + len);
    }
    // The tables sit between header and data: 8 bytes of pointer, then 4 of checksum per block.
    // With 3 blocks the pointers start at 0x20, the checksums at 0x38 and the data at 0x44.
    std::vector<uint8_t> out(0x20 + 12 * size_t(blocks));
    putLe32(out.data(), 0xB10BC001);
    putLe32(out.data() + 4, 0);
    putLe64(out.data() + 8, data.size());
    // The real image length, without the zero padding of the last block.
    putLe64(out.data() + 0x10, image.size());
    putLe32(out.data() + 0x18, blockSize);
    putLe32(out.data() + 0x1C, blocks);
    for (uint32_t i = 0; i < blocks; ++i) {
        putLe64(out.data() + 0x20 + 8 * size_t(i), pointers[i]);
        putLe32(out.data() + 0x20 + 8 * size_t(blocks) + 4 * size_t(i), hashes[i]);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// These values are written to the file as the method number, so they cannot be renumbered freely.
enum : uint32_t { kNone = 0, kPurge = 1, kBzip2 = 2, kLzma = 3, kLzma2 = 4, kZstd = 5 };

// Keeps only the non-zero stretches, each as big-endian offset, length and bytes, then appends a
// SHA-1 of all records. The bytes 0 0 7 0 9 become one record with offset 2, length 3 and data 7 0
// 9. All-zero input leaves just the 20-byte hash.
inline std::vector<uint8_t> purgeEncode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i, zeros = 0;
        // Extends the record over gaps of up to 8 zeros, the size of a record head, and stops at
        // the ninth. end stays just after the last non-zero byte, so trailing zeros are never
        // stored.
        for (size_t k = i; k < in.size(); ++k) {
            if (in[k] != 0) {
                end = k + 1;
                zeros = 0;
            } else if (++zeros > 8) {
                break;
            }
        }
        uint8_t head[8];
        putBe32(head, uint32_t(i));
        putBe32(head + 4, uint32_t(end - i));
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), in.begin() + i, in.begin() + end);
        i = end;
    }
    uint8_t hash[20];
    disc::sha1(out.data(), out.size(), hash);
    out.insert(out.end(), hash, hash + 20);
    return out;
}

// Compresses group payloads as well as the WIA and RVZ tables. kNone, like any unlisted method,
// returns the input unchanged.
inline std::vector<uint8_t> compressBlob(uint32_t method, const std::vector<uint8_t>& in) {
    switch (method) {
        case kPurge: return purgeEncode(in);
        case kBzip2: {
            // Incompressible input grows under bzip2, so the buffer has slack beyond the input
            // size.
            std::vector<uint8_t> out(in.size() + in.size() / 100 + 700);
            unsigned len = unsigned(out.size());
            BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                     const_cast<char*>(reinterpret_cast<const char*>(in.data())), unsigned(in.size()),
                                     9, 0, 0);
            out.resize(len);
            return out;
        }
        case kLzma:
        case kLzma2: {
            lzma_options_lzma options;
            lzma_lzma_preset(&options, 6);
            // Must agree with the dictionary size that setCompressorData announces. The raw stream
            // has no header of its own to carry it.
            options.dict_size = 1u << 20;
            if (method == kLzma) {
                options.lc = 3;
                options.lp = 0;
                options.pb = 2;
            }
            lzma_filter filters[2] = {{method == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                                      {LZMA_VLI_UNKNOWN, nullptr}};
            std::vector<uint8_t> out(in.size() + in.size() / 2 + 4096);
            size_t pos = 0;
            // Encodes without any container, and pos ends as the number of bytes written.
            lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size());
            out.resize(pos);
            return out;
        }
        case kZstd: {
            std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
            out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
            return out;
        }
        default: return in;
    }
}

// One chunk of the image, pointing to its stored bytes by index into WiaFile::blobs. Several
// groups may share an index. packed is the length of the packed payload before compression, or 0
// when the group was not packed.
struct WiaGroup {
    int blob = -1;  // -1: an all-zero group (stored size 0)
    bool compressed = true;
    uint32_t packed = 0;
};

// A byte range of the image and the consecutive run of groups that holds it.
struct WiaRaw {
    uint64_t offset, size;
    uint32_t firstGroup, groups;
};

// What the encoder did, for tests that must know a case is present.
struct WiaStats {
    int packedGroups = 0, packedUncompressed = 0, zeroGroups = 0, sharedGroups = 0;
    int junkRuns = 0, zeroSeedRuns = 0, runsCrossingSector = 0;
};

// Editable model between encodeWia, which fills it, and serializeWia, which computes offsets,
// sizes and digests from it. A test can change fields in between and still get digests that match
// the changed headers.
struct WiaFile {
    bool rvz = true;
    uint32_t method = kZstd;
    uint32_t chunk = 0x20000;
    uint64_t isoSize = 0;
    uint32_t version = 0x01000000;
    uint32_t compatible = 0x00030000;
    uint32_t discType = 1;
    // Number of header 2 bytes written and hashed. The blobs start right after them, so changing
    // it moves everything that follows.
    uint32_t header2Size = 0xDC;
    uint8_t discHeader[0x80] = {};
    std::vector<uint8_t> compressorData;
    std::vector<WiaRaw> raw;
    std::vector<WiaGroup> groups;
    std::vector<std::vector<uint8_t>> blobs;
    WiaStats stats;
    // Edits applied to the plain tables and headers before compression and hashing.
    std::function<void(std::vector<uint8_t>& raw, std::vector<uint8_t>& groups)> editTables;
    // Gets a buffer of at least 0xDC bytes, even when header2Size is smaller.
    std::function<void(uint8_t* h2)> editHeader2;
    // Runs after the header 2 digest is in place but before header 1 is hashed, so it can alter
    // that digest and leave the outer one matching.
    std::function<void(uint8_t* h1)> editHeader1;
};

// pack takes effect only together with rvz. A regions value of 2 splits the image into two raw
// ranges if it has at least two groups; otherwise there is one.
struct WiaOptions {
    bool rvz = true;
    uint32_t method = kZstd;
    uint32_t chunk = 0x20000;
    bool pack = true;
    bool share = true;
    int regions = 1;
};

// Rewrites the image range from gs up to ge as literal pieces and generated runs, or returns an
// empty vector if no run applies. Spans must come in ascending order without overlap, because lit
// only moves forward.
inline std::vector<uint8_t> packGroup(const Image& image, uint64_t gs, uint64_t ge, WiaStats& stats) {
    std::vector<uint8_t> out;
    auto literal = [&](uint64_t a, uint64_t b) {
        if (a >= b) return;
        uint8_t head[4];
        // A literal is a 4-byte length with the top bit clear, then the bytes themselves.
        putBe32(head, uint32_t(b - a));
        out.insert(out.end(), head, head + 4);
        out.insert(out.end(), image.bytes.begin() + a, image.bytes.begin() + b);
    };
    uint64_t lit = gs;
    int runs = 0;
    for (const JunkSpan& s : image.spans) {
        uint64_t a = std::max(s.start, gs), b = std::min(s.start + s.length, ge);
        if (a >= b) continue;
        // A span cut by the group start may begin in a later sector. With s.sector 3 and a group
        // starting at 0x20000, a lies in sector 4, so the span is skipped. lit does not move, and
        // the bytes go out with the next literal.
        if (!s.zero && a / 0x8000 != s.sector) continue;  // the seed's stream cannot start here
        literal(lit, a);
        uint8_t head[72] = {};
        // The top bit marks a run, followed by 17 seed words, 72 bytes in all. For a zero span the
        // seed words stay zero.
        putBe32(head, 0x80000000u | uint32_t(b - a));
        if (!s.zero) {
            uint32_t seed[17];
            masteringSeed("GKQE", 0, s.sector, seed);
            for (int k = 0; k < 17; ++k) putBe32(head + 4 + 4 * k, seed[k]);
        }
        out.insert(out.end(), head, head + 72);
        lit = b;
        ++runs;
        ++(s.zero ? stats.zeroSeedRuns : stats.junkRuns);
        // Uses the last byte, not the end: 0x7F00 to 0x8000 stays within a sector, while 0x7F00 to
        // 0x8100 crosses.
        if (a / 0x8000 != (b - 1) / 0x8000) ++stats.runsCrossingSector;
    }
    if (runs == 0) return {};
    literal(lit, ge);
    return out;
}

// Describes the settings used in compressBlob, so the two must change together. Other methods
// leave the data empty.
inline void setCompressorData(WiaFile& f) {
    f.compressorData.clear();
    if (f.method == kLzma) f.compressorData = {0x5D, 0x00, 0x00, 0x10, 0x00};  // lc 3 lp 0 pb 2, 1 MiB
    if (f.method == kLzma2) f.compressorData = {16};                            // 1 MiB
}

// Cuts the image into chunks, packs and compresses each one, and merges equal results. File
// offsets are not known yet, so groups refer to blobs by index.
inline WiaFile encodeWia(const Image& image, const WiaOptions& o) {
    WiaFile f;
    f.rvz = o.rvz;
    f.method = o.method;
    f.chunk = o.chunk;
    f.isoSize = image.bytes.size();
    f.compatible = o.rvz ? 0x00030000 : 0x01000000;
    std::memcpy(f.discHeader, image.bytes.data(), std::min<size_t>(0x80, image.bytes.size()));
    setCompressorData(f);
    uint64_t size = image.bytes.size();
    uint32_t count = uint32_t((size + o.chunk - 1) / o.chunk);
    std::map<uint64_t, std::vector<int>> seen;  // blob digest -> blobs with that digest
    for (uint32_t j = 0; j < count; ++j) {
        uint64_t gs = uint64_t(j) * o.chunk, ge = std::min(size, gs + o.chunk);
        std::vector<uint8_t> data(image.bytes.begin() + gs, image.bytes.begin() + ge);
        WiaGroup g;
        if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; })) {
            f.groups.push_back(g);
            ++f.stats.zeroGroups;
            continue;
        }
        std::vector<uint8_t> payload = data;
        if (o.rvz && o.pack) {
            std::vector<uint8_t> packed = packGroup(image, gs, ge, f.stats);
            if (!packed.empty()) {
                payload = packed;
                g.packed = uint32_t(packed.size());
                ++f.stats.packedGroups;
            }
        }
        std::vector<uint8_t> stored = compressBlob(o.method, payload);
        // RVZ can mark a group as uncompressed, so a result that is no smaller is dropped for the
        // payload. WIA entries have no such mark and keep the compressor's output whatever its
        // size.
        if (o.rvz && (o.method == kNone || stored.size() >= payload.size())) {
            stored = payload;
            g.compressed = false;
            if (g.packed) ++f.stats.packedUncompressed;
        }
        // Mixes in packed and compressed, since equal bytes with different flags decode
        // differently and must not share a blob.
        uint64_t digest = 0xCBF29CE484222325ull ^ g.packed ^ (uint64_t(g.compressed) << 40);
        for (uint8_t byte : stored) digest = (digest ^ byte) * 0x100000001B3ull;
        int same = -1;
        for (int b : seen[digest]) {
            const WiaGroup* owner = nullptr;
            for (const WiaGroup& e : f.groups)
                if (e.blob == b) owner = &e;
            // The digest only narrows the search. Flags and full contents are compared, so a
            // collision cannot merge different groups.
            if (owner && owner->packed == g.packed && owner->compressed == g.compressed && f.blobs[size_t(b)] == stored)
                same = b;
        }
        if (o.share && same >= 0) {
            g.blob = same;
            ++f.stats.sharedGroups;
        } else {
            // Takes the index before the push, when the count equals the position of the new blob.
            g.blob = int(f.blobs.size());
            f.blobs.push_back(std::move(stored));
            seen[digest].push_back(g.blob);
        }
        f.groups.push_back(g);
    }
    if (o.regions == 2 && count >= 2) {
        // Splits on a group boundary, so no group belongs to both ranges. With 5 groups of
        // 0x20000, the first range ends at 0x40000 and owns groups 0 and 1, and the second owns
        // groups 2 to 4.
        uint32_t half = count / 2;
        uint64_t split = uint64_t(half) * o.chunk;
        f.raw.push_back({0x80, split - 0x80, 0, half});
        f.raw.push_back({split, size - split, half, count - half});
    } else {
        // The first 0x80 bytes are kept in header 2, so the range starts after them, although
        // group 0 still encodes from offset 0. The image must have at least 0x80 bytes, as the
        // subtraction is unsigned.
        f.raw.push_back({0x80, size - 0x80, 0, count});
    }
    return f;
}

// Lays out both headers, the blobs, the raw table and the group table in that order. Header space
// is reserved first and filled last, once the offsets and sizes are known.
inline std::vector<uint8_t> serializeWia(const WiaFile& f) {
    std::vector<uint8_t> out(0x48 + f.header2Size, 0);
    std::vector<uint64_t> blobAt;
    for (const auto& blob : f.blobs) {
        // Group entries store offsets divided by 4, so each blob starts on a multiple of 4. A blob
        // ending at 0x129 puts the next at 0x12C.
        out.resize((out.size() + 3) / 4 * 4, 0);
        blobAt.push_back(out.size());
        out.insert(out.end(), blob.begin(), blob.end());
    }
    size_t groupEntry = f.rvz ? 12 : 8;
    std::vector<uint8_t> raw(0x18 * f.raw.size()), groups(groupEntry * f.groups.size());
    for (size_t i = 0; i < f.raw.size(); ++i) {
        putBe64(raw.data() + 0x18 * i, f.raw[i].offset);
        putBe64(raw.data() + 0x18 * i + 8, f.raw[i].size);
        putBe32(raw.data() + 0x18 * i + 0x10, f.raw[i].firstGroup);
        putBe32(raw.data() + 0x18 * i + 0x14, f.raw[i].groups);
    }
    // An all-zero group has size 0 and repeats the offset of the last stored blob, or 0 if none
    // came before.
    uint32_t lastOff4 = 0;
    for (size_t i = 0; i < f.groups.size(); ++i) {
        const WiaGroup& g = f.groups[i];
        uint8_t* e = groups.data() + groupEntry * i;
        uint32_t size = 0;
        if (g.blob >= 0) {
            lastOff4 = uint32_t(blobAt[size_t(g.blob)] / 4);
            size = uint32_t(f.blobs[size_t(g.blob)].size());
            // In RVZ the top bit of the size marks compressed data. WIA stores the plain size.
            if (f.rvz && g.compressed) size |= 0x80000000u;
        }
        putBe32(e, lastOff4);
        putBe32(e + 4, size);
        if (f.rvz) putBe32(e + 8, g.blob >= 0 ? g.packed : 0);
    }
    if (f.editTables) f.editTables(raw, groups);
    // The tables use the same method as the groups, and the headers record their compressed sizes.
    std::vector<uint8_t> rawStored = compressBlob(f.method, raw), groupStored = compressBlob(f.method, groups);
    uint64_t rawAt = out.size();
    out.insert(out.end(), rawStored.begin(), rawStored.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
    uint64_t groupAt = out.size();
    out.insert(out.end(), groupStored.begin(), groupStored.end());

    // At least 0xDC bytes, so the fixed field writes below stay in bounds when header2Size is
    // smaller. Only header2Size bytes reach the file.
    std::vector<uint8_t> h2(std::max<size_t>(f.header2Size, 0xDC), 0);
    uint8_t* p = h2.data();
    putBe32(p, f.discType);
    putBe32(p + 4, f.method);
    putBe32(p + 8, 5);
    putBe32(p + 0xC, f.chunk);
    std::memcpy(p + 0x10, f.discHeader, 0x80);
    putBe32(p + 0x94, 0x30);
    putBe64(p + 0x98, 0x48 + f.header2Size);
    disc::sha1("", 0, p + 0xA0);
    putBe32(p + 0xB4, uint32_t(f.raw.size()));
    putBe64(p + 0xB8, rawAt);
    putBe32(p + 0xC0, uint32_t(rawStored.size()));
    putBe32(p + 0xC4, uint32_t(f.groups.size()));
    putBe64(p + 0xC8, groupAt);
    putBe32(p + 0xD0, uint32_t(groupStored.size()));
    p[0xD4] = uint8_t(f.compressorData.size());
    // Seven bytes at most, from 0xD5 to 0xDB, which ends the 0xDC-byte layout.
    for (size_t i = 0; i < f.compressorData.size() && i < 7; ++i) p[0xD5 + i] = f.compressorData[i];
    if (f.editHeader2) f.editHeader2(p);
    std::memcpy(out.data() + 0x48, p, f.header2Size);

    // Taken after the last insertion, since growing the vector could move its storage.
    uint8_t* h1 = out.data();
    std::memcpy(h1, f.rvz ? "RVZ\x01" : "WIA\x01", 4);
    putBe32(h1 + 4, f.version);
    putBe32(h1 + 8, f.compatible);
    putBe32(h1 + 0xC, f.header2Size);
    // Hashes header 2 after editHeader2 has run, over exactly the bytes copied to the file.
    disc::sha1(p, f.header2Size, h1 + 0x10);
    putBe64(h1 + 0x24, f.isoSize);
    putBe64(h1 + 0x2C, out.size());
    if (f.editHeader1) f.editHeader1(h1);
    // Has to come last: it covers the first 0x34 bytes, including the header 2 digest and the file
    // size. Its 20 bytes end at 0x48, where header 2 begins.
    disc::sha1(h1, 0x34, h1 + 0x34);
    return out;
}

}  // namespace disc_test
