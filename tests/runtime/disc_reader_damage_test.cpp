// Damaged CISO, GCZ, WIA and RVZ files are refused with a text, at open or at the read
// that meets the damage; never a crash or a huge allocation.
#include <gtest/gtest.h>

#include "tests/runtime/disc_reader_check.h"
#include "tests/runtime/disc_reader_writer.h"

using namespace disc_test;
using disc::be32;
using disc::be64;
using disc::le32;
using disc::le64;

namespace {

// Damages well-formed container files in one chosen place each and checks that the reader refuses
// them with the expected text. WIA and RVZ cases change the model before it is serialized or the
// bytes after it, while GCZ and CISO cases edit the written bytes. expectRefused then writes the
// file and expects the failure either at open or at a read of the whole image. This mastered image
// is built on first use and shared, so tests must work on copies. A last test flips random bytes
// in each kind of file and only asks for a text with each failure.
const Image& image() {
    static Image i = makeMasteredImage(0x4F8000);
    return i;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Opens `file`; if `openText` is set the open must fail with it, otherwise the open must
// succeed and reading the whole image must fail with `readText`.
void expectRefused(const std::vector<uint8_t>& file, const char* openText, const char* readText = nullptr) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("damaged"), file));
    // When openText is null, readText must be set, because contains would otherwise search for a
    // null pointer. The fatal assertions leave only this helper; the calling test goes on.
    std::string error;
    auto r = openReader(dir.file("damaged"), error);
    if (openText) {
        ASSERT_FALSE(r) << "opened; expected: " << openText;
        EXPECT_TRUE(contains(error, openText)) << error;
        return;
    }
    ASSERT_TRUE(r) << error;
    // One read over the full size touches every group or block, so the damage is met wherever it
    // lies.
    std::vector<uint8_t> all(size_t(disc::imageSize(r.get())));
    EXPECT_FALSE(disc::readAt(r.get(), 0, all.data(), all.size()));
    EXPECT_TRUE(contains(disc::readerError(r.get()), readText)) << disc::readerError(r.get());
}

// An RVZ entry has a third 32-bit word, the packed size at offset 8, which a WIA entry lacks.
// Field 8 may therefore be edited only in RVZ models.
uint32_t groupEntrySize(const WiaFile& f) { return f.rvz ? 12 : 8; }

// First group of the model that has stored data (optionally packed / compressed).
size_t groupWith(const WiaFile& f, bool packed, bool compressed) {
    for (size_t i = 0; i < f.groups.size(); ++i) {
        const WiaGroup& g = f.groups[i];
        // A negative blob index marks a group without stored data, which has nothing to damage.
        if (g.blob >= 0 && (g.packed != 0) == packed && g.compressed == compressed) return i;
    }
    // Not fatal: the test is marked as failed, but the caller still gets index 0 and carries on.
    ADD_FAILURE() << "no such group";
    return 0;
}

// Either edit or bytes may be empty. A case with openText must fail at open and its readText is
// ignored; a case with only readText must open and then fail while reading.
struct WiaCase {
    const char* name;
    WiaOptions options;
    std::function<void(WiaFile&)> edit;               // on the model
    std::function<void(std::vector<uint8_t>&)> bytes;  // on the written file
    const char* openText;
    const char* readText;
};

// The first three options are the RVZ flag, the method and the chunk size. kRvzTwo gives the model
// a second raw region, which regions_overlap needs because it moves raw[1].
const WiaOptions kRvzZstd{true, kZstd, 0x20000};
const WiaOptions kRvzNone{true, kNone, 0x20000};
const WiaOptions kRvzTwo{true, kNone, 0x20000, true, true, 2};
const WiaOptions kWiaNone{false, kNone, 0x200000};
const WiaOptions kWiaPurge{false, kPurge, 0x200000};

std::vector<WiaCase> wiaCases() {
    // Returns an edit that does not touch the header yet but stores a callback for serializeWia to
    // run on the header bytes. Everything is captured by value because the callback outlives this
    // call. The cases built this way expect the text of the field's own check, not a hash
    // mismatch.
    auto h2 = [](size_t at, uint32_t v) { return [=](WiaFile& f) { f.editHeader2 = [=](uint8_t* p) { putBe32(p + at, v); }; }; };
    auto h1 = [](size_t at, uint32_t v) { return [=](WiaFile& f) { f.editHeader1 = [=](uint8_t* p) { putBe32(p + at, v); }; }; };
    // Overwrites a field of the raw data table, 64 bits if wide, else 32. An entry takes 0x18
    // bytes: offset at 0, size at 8, first group at 0x10 and group count at 0x14. The
    // 0x4F8000-byte image needs 40 groups of 0x20000, so a count of 20 is too few. A size of
    // 0x4E0000 - 0x80 ends the region at 0x4E0000 and leaves the last 0x18000 bytes without a
    // group, which only a read notices.
    auto raw = [](size_t at, uint64_t v, bool wide) {
        return [=](WiaFile& f) {
            f.editTables = [=](std::vector<uint8_t>& r, std::vector<uint8_t>&) {
                if (wide) putBe64(r.data() + at, v);
                else putBe32(r.data() + at, uint32_t(v));
            };
        };
    };
    // Changes field `field` (0 offset, 4 size, 8 packed) of the first group matching.
    auto group = [](bool packed, bool compressed, size_t field, std::function<uint32_t(uint32_t, const WiaFile&)> value) {
        return [=](WiaFile& f) {
            size_t k = groupWith(f, packed, compressed);
            size_t e = groupEntrySize(f);
            // The callback keeps this pointer, so the same model object must still be alive when
            // serializeWia runs it.
            WiaFile* model = &f;
            f.editTables = [=](std::vector<uint8_t>&, std::vector<uint8_t>& g) {
                // For entry 3 of an RVZ table and field 4 this is byte 12 * 3 + 4 = 40. The new
                // value is computed from the old one, so a case can be off by a small amount.
                uint8_t* p = g.data() + e * k + field;
                putBe32(p, value(be32(p), *model));
            };
        };
    };
    auto blob = [](bool packed, bool compressed, std::function<void(std::vector<uint8_t>&, WiaGroup&)> change) {
        return [=](WiaFile& f) {
            // groupWith picks a group whose blob index is not negative, so the index is valid
            // below. The change also receives the group, because shortening a packed stream has to
            // be matched in its packed size.
            size_t k = groupWith(f, packed, compressed);
            change(f.blobs[size_t(f.groups[k].blob)], f.groups[k]);
        };
    };
    // Some values sit right at a limit. An LZMA properties byte is (pb * 5 + lp) * 9 + lc with a
    // maximum of 224, so 225 is the first bad one, and 8 + 9 * 4 = 44 means lc 8 and lp 4, whose
    // sum is too large. The LZMA2 dictionary byte ends at 40, so 41 is refused. Edits through
    // bytes come after the hashes are written, which is how the hash cases get their mismatch: the
    // second header starts at 0x48.
    return {
        // Headers.
        {"header1_hash", kRvzZstd, nullptr, [](auto& b) { b[0x34] ^= 1; }, "RVZ header hash does not match"},
        {"header1_field_flipped", kRvzZstd, nullptr, [](auto& b) { b[0x27] ^= 1; }, "RVZ header hash does not match"},
        {"compatible_version_too_new", kRvzZstd, [](WiaFile& f) { f.compatible = 0x01000001; }, nullptr, "version"},
        {"rvz_version_too_old", kRvzZstd, [](WiaFile& f) { f.version = 0x00020000; }, nullptr, "version"},
        {"wia_version_too_old", kWiaNone, [](WiaFile& f) { f.version = 0x00070000; }, nullptr, "WIA version"},
        {"file_truncated", kRvzZstd, nullptr, [](auto& b) { b.erase(b.end() - 100, b.end()); }, "file size"},
        {"file_extended", kRvzZstd, nullptr, [](auto& b) { b.insert(b.end(), 4, 0); }, "file size"},
        {"header2_hash", kRvzZstd, nullptr, [](auto& b) { b[0x48 + 0x60] ^= 1; }, "second header hash"},
        {"header2_too_short", kRvzZstd, [](WiaFile& f) { f.header2Size = 0xD4; }, nullptr, "second header has a bad size"},
        {"header2_size_huge", kRvzZstd, h1(0xC, 0x7FFFFFFF), nullptr, "second header has a bad size"},
        {"header2_short_for_lzma_data", {true, kLzma, 0x20000}, [](WiaFile& f) { f.header2Size = 0xD8; }, nullptr,
         "compressor data has a bad size"},
        {"compressor_data_len_8", kRvzZstd, [](WiaFile& f) { f.editHeader2 = [](uint8_t* p) { p[0xD4] = 8; }; }, nullptr,
         "compressor data has a bad size"},
        {"chunk_not_allowed", kRvzZstd, h2(0xC, 0x30000), nullptr, "chunk size"},
        {"chunk_zero", kRvzZstd, h2(0xC, 0), nullptr, "chunk size"},
        {"chunk_huge", kRvzZstd, h2(0xC, 0x8000000), nullptr, "chunk size"},
        {"wia_chunk_below_2m", kWiaNone, h2(0xC, 0x100000), nullptr, "chunk size"},
        {"method_unknown", kRvzZstd, h2(4, 6), nullptr, "compression method"},
        {"wia_zstd", kWiaNone, h2(4, kZstd), nullptr, "compression method"},
        {"rvz_purge", kRvzNone, h2(4, kPurge), nullptr, "compression method"},
        {"lzma_properties", {true, kLzma, 0x20000}, [](WiaFile& f) { f.compressorData[0] = 225; }, nullptr,
         "LZMA properties"},
        {"lzma_lc_lp_too_big", {true, kLzma, 0x20000}, [](WiaFile& f) { f.compressorData[0] = 8 + 9 * 4; }, nullptr,
         "LZMA properties"},
        {"lzma2_properties", {true, kLzma2, 0x20000}, [](WiaFile& f) { f.compressorData[0] = 41; }, nullptr,
         "LZMA2 properties"},
        {"wii_disc_type", kRvzZstd, [](WiaFile& f) { f.discType = 2; }, nullptr, "Wii"},
        {"unknown_disc_type", kRvzZstd, [](WiaFile& f) { f.discType = 3; }, nullptr, "disc type"},
        {"wii_partitions", kRvzZstd, h2(0x90, 1), nullptr, "Wii"},
        {"partition_hash", kRvzZstd, h2(0xA0, 0x12345678), nullptr, "partition table hash"},
        {"wii_header_magic", kRvzZstd, [](WiaFile& f) { putBe32(f.discHeader + 0x18, 0x5D1C9EA3); }, nullptr, "Wii"},
        // Tables.
        {"raw_table_past_file", kRvzZstd, h2(0xB8, 0x7FFFFFF0), nullptr, "raw data table"},
        {"raw_table_stored_size_huge", kRvzZstd, h2(0xC0, 0xFFFFFFF0), nullptr, "raw data table"},
        {"group_table_past_file", kRvzZstd, h2(0xD0, 0x00FFFFFF), nullptr, "group table"},
        {"group_count_huge", kRvzZstd, h2(0xC4, 0x7FFFFFFF), nullptr, "tables are too large"},
        {"region_count_huge", kRvzZstd, h2(0xB4, 100000), nullptr, "tables are too large"},
        {"group_table_short", kRvzZstd, [](WiaFile& f) {
             // Claims one group more than the model holds, so the stored table is one entry short.
             // The number depends on the model, which is why h2 with its fixed value can't be
             // used.
             uint32_t n = uint32_t(f.groups.size() + 1);
             f.editHeader2 = [n](uint8_t* p) { putBe32(p + 0xC4, n); };
         }, nullptr, "group table"},
        {"raw_table_plain_size_wrong", kRvzNone, [](WiaFile& f) { f.editHeader2 = [](uint8_t* p) { putBe32(p + 0xC0, 0x17); }; },
         nullptr, "raw data table"},
        {"no_groups", kRvzZstd, h2(0xC4, 0), nullptr, "too few groups"},
        {"no_regions", kRvzZstd, h2(0xB4, 0), nullptr, nullptr, "no group holds"},
        {"region_past_image", kRvzZstd, [](WiaFile& f) { f.isoSize -= 1; }, nullptr, "past the image"},
        {"region_too_few_groups", kRvzZstd, raw(0x14, 20, false), nullptr, "too few groups"},
        {"region_groups_past_table", kRvzZstd, raw(0x10, 1, false), nullptr, "too few groups"},
        {"regions_overlap", kRvzTwo, [](WiaFile& f) {
             // Moves the start of the second region back by one 0x8000 sector, into the first
             // region. Byte 0x18 of the table is the offset field of the second entry.
             uint64_t second = f.raw[1].offset - 0x8000;
             f.editTables = [second](std::vector<uint8_t>& r, std::vector<uint8_t>&) { putBe64(r.data() + 0x18, second); };
         }, nullptr, "overlap"},
        // Group data, met at the read.
        {"group_offset_past_file", kRvzZstd, group(true, true, 0, [](uint32_t, auto&) { return 0xFFFFFFF0u; }), nullptr,
         nullptr, "outside the file"},
        {"group_runs_past_file", kRvzNone, nullptr, [](std::vector<uint8_t>& b) {
             // Plain tables: point the first stored group 8 bytes before the file end.
             uint64_t table = be64(b.data() + 0x48 + 0xC8);
             for (uint8_t* e = b.data() + table; e < b.data() + b.size(); e += 12) {
                 // The top bit is a flag and not part of the size. Only a group of more than 64
                 // stored bytes is sure to run over the end from the new position.
                 if ((be32(e + 4) & 0x7FFFFFFF) > 64) {
                     // Group offsets are stored divided by 4: for a file of 4096 bytes this writes
                     // 1022, which is byte 4088. Rounding down can leave at most 11 bytes, still
                     // fewer than the group needs.
                     putBe32(e, uint32_t((b.size() - 8) / 4));
                     break;
                 }
             }
         }, nullptr, "outside the file"},
        {"group_stored_size_huge", kRvzZstd, group(false, true, 4, [](uint32_t, auto&) { return 0xFFFFFFFFu; }), nullptr,
         nullptr, "bad stored size"},
        {"zstd_stored_short", kRvzZstd, group(false, true, 4, [](uint32_t v, auto&) { return v - 1; }), nullptr, nullptr,
         "decompress"},
        {"packed_size_wrong", kRvzZstd, group(true, true, 8, [](uint32_t v, auto&) { return v + 4; }), nullptr, nullptr,
         "decompress"},
        {"plain_stored_size_wrong", kRvzNone, group(false, false, 4, [](uint32_t v, auto&) { return v - 4; }), nullptr,
         nullptr, "decompress"},
        {"packed_huge", kRvzNone, group(true, false, 8, [](uint32_t, auto&) { return 0x7FFFFFFFu; }), nullptr, nullptr,
         "bad stored size"},
        {"packed_record_too_long", kRvzNone, blob(true, false, [](std::vector<uint8_t>& b, WiaGroup&) {
             // Keeps the top bit, which tells the kind of record, and enlarges only the length.
             putBe32(b.data(), (be32(b.data()) & 0x80000000u) | 0x7FFFFFF0u);
         }), nullptr, nullptr, "malformed"},
        {"packed_record_truncated", kRvzNone, blob(true, false, [](std::vector<uint8_t>& b, WiaGroup& g) {
             b.erase(b.end() - 1, b.end());
             // The packed size shrinks with the data, so the sizes still agree and the reader has
             // to find the cut record itself.
             g.packed -= 1;
         }), nullptr, nullptr, "malformed"},
        {"packed_short_of_group", kRvzNone, blob(true, false, [](std::vector<uint8_t>& b, WiaGroup& g) {
             // Drop the last record: the packed data ends before the group does.
             size_t i = 0, last = 0;
             // Walks the records to find where the last one starts. Each begins with a big-endian
             // word: with the top bit set, a 68-byte junk seed (17 words) follows, otherwise as
             // many plain bytes as the word says. A plain record of 256 bytes followed by a junk
             // record gives i = 0, 260, 332 and last = 260.
             while (i < b.size()) {
                 last = i;
                 uint32_t w = be32(b.data() + i);
                 i += 4 + ((w & 0x80000000u) ? 68 : (w & 0x7FFFFFFF));
             }
             b.erase(b.begin() + long(last), b.end());
             g.packed = uint32_t(last);
         }), nullptr, nullptr, "malformed"},
        {"wia_group_size_wrong", kWiaNone, group(false, true, 4, [](uint32_t v, auto&) { return v - 4; }), nullptr, nullptr,
         "decompress"},
        {"purge_byte_flipped", kWiaPurge, blob(false, true, [](std::vector<uint8_t>& b, WiaGroup&) { b[20] ^= 0x40; }),
         nullptr, nullptr, "PURGE hash"},
        {"purge_segment_past_group", kWiaPurge, blob(false, true, [](std::vector<uint8_t>& b, WiaGroup&) {
             // Moves the first segment to 16 bytes before the end of the 2 MiB group, so that its
             // data would run past it.
             putBe32(b.data(), 0x1FFFF0);
             // The last 20 bytes of a PURGE blob are the SHA-1 of everything before them. Without
             // this new digest the case would end at the hash check and never reach the segment's
             // range.
             disc::sha1(b.data(), b.size() - 20, b.data() + b.size() - 20);
         }), nullptr, nullptr, "PURGE data is damaged"},
        {"region_stops_short", kRvzZstd, raw(8, 0x4E0000 - 0x80, true), nullptr, nullptr, "no group holds"},
    };
}

class DamagedWia : public ::testing::TestWithParam<WiaCase> {};

// The order matters: edit works on the model before serializeWia turns it into bytes, and bytes
// works on the finished file, where nothing is recomputed afterwards.
TEST_P(DamagedWia, IsRefused) {
    const WiaCase& c = GetParam();
    WiaFile model = encodeWia(image(), c.options);
    if (c.edit) c.edit(model);
    std::vector<uint8_t> file = serializeWia(model);
    if (c.bytes) c.bytes(file);
    expectRefused(file, c.openText, c.readText);
}

// The case name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedWia, ::testing::ValuesIn(wiaCases()),
                         [](const ::testing::TestParamInfo<WiaCase>& info) { return std::string(info.param.name); });

TEST(DamagedWia, WrongMagicIsAPlainImage) {
    // "RVZ\x02" is no container this reader knows: the file is taken as a plain image and
    // the game-ID check of whoever opens it decides.
    std::vector<uint8_t> file = serializeWia(encodeWia(image(), kRvzZstd));
    file[3] = 2;
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("f"), file));
    std::string error;
    auto r = openReader(dir.file("f"), error);
    ASSERT_TRUE(r) << error;
    EXPECT_STREQ(disc::containerName(r.get()), "ISO");
}

TEST(DamagedWia, ShortSecondHeaderWithinTheRulesIsRead) {
    WiaFile model = encodeWia(image(), kRvzZstd);
    // 0xD5 is the shortest accepted size: the fixed fields up to 0xD4 and the one length byte of
    // the compressor data. Zstandard has no such data, whereas the LZMA case above fails at 0xD8
    // because its five property bytes would reach 0xDA.
    model.header2Size = 0xD5;
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("f"), serializeWia(model)));
    std::string error;
    auto r = openReader(dir.file("f"), error);
    ASSERT_TRUE(r) << error;
    checkImage(r.get(), image().bytes, model.chunk);
}

TEST(DamagedWia, EveryMethodRejectsWrongLengths) {
    for (uint32_t method : {kBzip2, kLzma, kLzma2, kZstd, kPurge}) {
        SCOPED_TRACE(method);
        bool rvz = method != kPurge;
        WiaOptions o{rvz, method, rvz ? 0x20000u : 0x200000u, false, false};
        WiaFile base = encodeWia(image(), o);
        size_t k = groupWith(base, false, true);
        // Group k starts at k * chunk, for example 2 * 0x20000 = 0x40000. It has to be a full
        // group, because the last one is shorter and the slice below would run past the image.
        uint64_t start = k * o.chunk;
        std::vector<uint8_t> data(image().bytes.begin() + start, image().bytes.begin() + start + o.chunk);
        for (int change : {-1, +1}) {
            if (method == kPurge && change < 0) continue;  // PURGE data does not carry its length
            WiaFile f = base;
            std::vector<uint8_t> wrong = data;
            if (change < 0) wrong.pop_back();
            else wrong.push_back(0x5A);
            // The stream itself is well formed and just decodes to one byte too few or too many,
            // so the refusal must come from the length check.
            f.blobs[size_t(f.groups[k].blob)] = compressBlob(method, wrong);
            expectRefused(serializeWia(f), nullptr, method == kPurge && change > 0 ? "PURGE" : "decompress");
        }
        WiaFile f = base;
        auto& b = f.blobs[size_t(f.groups[k].blob)];
        // For PURGE this removes the 20-byte digest and 4 bytes before it.
        b.erase(b.end() - 24, b.end());  // a truncated stream
        expectRefused(serializeWia(f), nullptr, method == kPurge ? "PURGE" : "decompress");
    }
}

// GCZ fields edited in place.
struct GczCase {
    // Also used for the CISO cases. edit works on the written file, so any checksum that should
    // still match has to be renewed by the edit itself.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* openText;
    const char* readText;
};

uint32_t blocksOf(const std::vector<uint8_t>& f) { return le32(f.data() + 0x1C); }
size_t pointerAt(uint32_t i) { return 0x20 + 8 * size_t(i); }
// The tables follow the 0x20-byte header: an 8-byte pointer per block, then a 4-byte checksum per
// block. With 159 blocks of 0x8000 the checksums start at 0x518 and that of block 2 is at 0x520.
size_t hashAt(const std::vector<uint8_t>& f, uint32_t i) { return 0x20 + 8 * size_t(blocksOf(f)) + 4 * size_t(i); }
// Past block 0, which the open itself reads.
uint32_t firstCompressedBlock(const std::vector<uint8_t>& f) {
    // The top bit of a pointer marks a block stored raw. If no block qualifies the result is 0,
    // and damage there would show at open, where the read cases expect success.
    for (uint32_t i = 1; i < blocksOf(f); ++i)
        if (!(le64(f.data() + pointerAt(i)) >> 63)) return i;
    return 0;
}
uint32_t firstRawBlock(const std::vector<uint8_t>& f) {
    for (uint32_t i = 1; i < blocksOf(f); ++i)
        if (le64(f.data() + pointerAt(i)) >> 63) return i;
    return 0;
}

const GczCase kGczCases[] = {
    {"wii", [](auto& f) { putLe32(f.data() + 4, 1); }, "Wii"},
    {"unknown_type", [](auto& f) { putLe32(f.data() + 4, 7); }, "disc type"},
    {"block_size_zero", [](auto& f) { putLe32(f.data() + 0x18, 0); }, "block size"},
    {"block_size_not_power_of_two", [](auto& f) { putLe32(f.data() + 0x18, 0x3000); }, "block size"},
    {"block_size_huge", [](auto& f) { putLe32(f.data() + 0x18, 0x8000000); }, "block size"},
    {"block_count_wrong", [](auto& f) { putLe32(f.data() + 0x1C, blocksOf(f) + 1); }, "block count"},
    {"tables_past_file", [](auto& f) {
         // The image size and block count are raised together, 2^40 / 0x8000 = 2^25 blocks, so the
         // count check passes. The tables alone would then take 384 MiB, and the reader must
         // notice that the file is shorter.
         putLe64(f.data() + 0x10, uint64_t(1) << 40);
         putLe32(f.data() + 0x1C, uint32_t((uint64_t(1) << 40) / 0x8000));
     }, "shorter"},
    {"data_size_past_file", [](auto& f) { putLe64(f.data() + 8, le64(f.data() + 8) + 1); }, "shorter"},
    {"truncated", [](auto& f) { f.erase(f.end() - 1, f.end()); }, "shorter"},
    {"header_truncated", [](auto& f) { f.erase(f.begin() + 0x1F, f.end()); }, "truncated"},
    {"pointer_past_data", [](auto& f) { putLe64(f.data() + pointerAt(3), le64(f.data() + 8) + 1); }, "outside"},
    {"pointers_decreasing", [](auto& f) { putLe64(f.data() + pointerAt(5), 0); }, "outside"},
    {"checksum", [](auto& f) { f[hashAt(f, 2)] ^= 1; }, nullptr, "checksum"},
    {"raw_flag_on_compressed_block", [](auto& f) {
         // A compressed block is smaller than a full one, so once flagged as raw its stored size
         // no longer fits.
         size_t at = pointerAt(firstCompressedBlock(f));
         putLe64(f.data() + at, le64(f.data() + at) | uint64_t(1) << 63);
     }, nullptr, "bad stored size"},
    {"raw_block_as_compressed", [](auto& f) {
         // The stored bytes and their checksum stay as they were, so the block passes the checksum
         // and fails only when it is decompressed.
         size_t at = pointerAt(firstRawBlock(f));
         putLe64(f.data() + at, le64(f.data() + at) & ~(uint64_t(1) << 63));
     }, nullptr, "does not decompress"},
    {"stream_damaged_checksum_fixed", [](auto& f) {
         uint32_t i = firstCompressedBlock(f);
         uint64_t start = 0x20 + 12 * uint64_t(blocksOf(f));
         uint64_t begin = le64(f.data() + pointerAt(i)) & ~(uint64_t(1) << 63);
         // The end of a block is the start of the next, so i must not be the last block: the entry
         // after the last pointer already belongs to the checksums.
         uint64_t end = le64(f.data() + pointerAt(i + 1)) & ~(uint64_t(1) << 63);
         for (uint64_t k = begin + (end - begin) / 2; k < end; ++k) f[start + k] = 0;
         // The checksum covers the stored bytes, not the decompressed ones. Renewing it lets the
         // zeroed half of the stream get as far as the decompressor.
         putLe32(f.data() + hashAt(f, i), uint32_t(adler32(1, f.data() + start + begin, uInt(end - begin))));
     }, nullptr, "does not decompress"},
};

class DamagedGcz : public ::testing::TestWithParam<GczCase> {};

TEST_P(DamagedGcz, IsRefused) {
    // The intact file is built once and copied for each case, since edit changes its argument in
    // place.
    static const std::vector<uint8_t> good = writeGcz(image().bytes, 0x8000);
    std::vector<uint8_t> file = good;
    GetParam().edit(file);
    expectRefused(file, GetParam().openText, GetParam().readText);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedGcz, ::testing::ValuesIn(kGczCases),
                         [](const ::testing::TestParamInfo<GczCase>& info) { return std::string(info.param.name); });

// The CISO header takes 0x8000 bytes, so cutting at 0x7FFF leaves it one byte short. All three
// cases must fail at open, hence no readText.
const GczCase kCisoCases[] = {
    {"block_size_zero", [](auto& f) { putLe32(f.data() + 4, 0); }, "block size is 0"},
    {"truncated", [](auto& f) { f.erase(f.end() - 1, f.end()); }, "shorter"},
    {"header_truncated", [](auto& f) { f.erase(f.begin() + 0x7FFF, f.end()); }, "truncated"},
};

class DamagedCiso : public ::testing::TestWithParam<GczCase> {};

TEST_P(DamagedCiso, IsRefused) {
    static const std::vector<uint8_t> good = writeCiso(image().bytes, 0x8000);
    std::vector<uint8_t> file = good;
    GetParam().edit(file);
    expectRefused(file, GetParam().openText, GetParam().readText);
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedCiso, ::testing::ValuesIn(kCisoCases),
                         [](const ::testing::TestParamInfo<GczCase>& info) { return std::string(info.param.name); });

// Random byte damage anywhere in each kind of file: whatever happens, no crash, no read
// past a buffer (run under AddressSanitizer) and every failure carries a text.
TEST(DamagedFiles, RandomByteDamageNeverCrashes) {
    Image small = makeMasteredImage(0x100000);
    std::vector<std::vector<uint8_t>> files = {
        serializeWia(encodeWia(small, {true, kZstd, 0x8000})),
        serializeWia(encodeWia(small, {true, kNone, 0x10000})),
        serializeWia(encodeWia(small, {true, kLzma, 0x20000})),
        serializeWia(encodeWia(small, {false, kPurge, 0x200000})),
        serializeWia(encodeWia(small, {false, kBzip2, 0x200000})),
        writeGcz(small.bytes, 0x4000),
        writeCiso(small.bytes, 0x8000),
    };
    TempDir dir;
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    Rng rng{12345};
    std::vector<uint8_t> buffer(small.bytes.size());
    int opened = 0, failedReads = 0;
    for (const auto& good : files) {
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> file = good;
            int flips = 1 + int(rng.next() % 4);
            for (int i = 0; i < flips; ++i) {
                // Half the damage in the first 64 KiB where headers and tables live.
                size_t span = (rng.next() & 1) ? std::min<size_t>(file.size(), 0x10000) : file.size();
                // The XOR value lies between 1 and 255 and is never 0, so each flip really changes
                // the byte it hits.
                file[rng.next() % span] ^= uint8_t(1 + rng.next() % 255);
            }
            ASSERT_TRUE(writeFile(dir.file("f"), file));
            std::string error;
            auto r = openReader(dir.file("f"), error);
            if (!r) {
                EXPECT_FALSE(error.empty());
                continue;
            }
            ++opened;
            // A damaged header may report a different image size. The cap bounds the loop to 32
            // reads of 0x8000 bytes, each of which writes to the start of the buffer.
            uint64_t size = std::min<uint64_t>(disc::imageSize(r.get()), buffer.size());
            for (uint64_t o = 0; o < size; o += 0x8000) {
                if (!disc::readAt(r.get(), o, buffer.data(), size_t(std::min<uint64_t>(0x8000, size - o)))) {
                    ++failedReads;
                    EXPECT_NE(disc::readerError(r.get())[0], '\0');
                    break;  // a failed group is decoded again on every read: keep the test short
                }
            }
        }
    }
    // Guards against an empty test: if each file were refused at open, or no read ever failed, the
    // read path would not have been tried with damage.
    EXPECT_GT(opened, 0);
    EXPECT_GT(failedReads, 0);
}

}  // namespace
