// Files written here from the format description (CISO, GCZ, WIA/RVZ with bzip2, PURGE,
// LZMA, own packing, several regions) read back exactly.
#include <gtest/gtest.h>

#include "tests/runtime/disc_reader_check.h"
#include "tests/runtime/disc_reader_writer.h"

using namespace disc_test;

namespace {

const Image& testImage() {
    static Image image = makeMasteredImage(0x4F8000);
    return image;
}
const Image& oddImage() {
    static Image image = makeMasteredImage(0x3A7655);
    return image;
}

TEST(DiscReaderCiso, ReadsStoredAndAbsentBlocks) {
    TempDir dir;
    for (uint32_t blockSize : {0x200u, 0x8000u, 0x200000u}) {
        SCOPED_TRACE(blockSize);
        const auto& image = testImage().bytes;
        auto file = writeCiso(image, blockSize);
        ASSERT_TRUE(writeFile(dir.file("t.ciso"), file));
        std::string error;
        auto r = openReader(dir.file("t.ciso"), error);
        ASSERT_TRUE(r) << error;
        EXPECT_STREQ(disc::containerName(r.get()), "CISO");
        // The size is not stored: the image runs to the end of the last stored block.
        uint64_t size = (image.size() + blockSize - 1) / blockSize * blockSize;
        std::vector<uint8_t> padded = image;
        padded.resize(size_t(size), 0);
        checkImage(r.get(), padded, blockSize);
    }
}

TEST(DiscReaderGcz, OwnFilesIncludingOddSizes) {
    TempDir dir;
    for (const Image* image : {&testImage(), &oddImage()}) {
        for (uint32_t blockSize : {0x4000u, 0x8000u, 0x200000u}) {
            SCOPED_TRACE(blockSize);
            ASSERT_TRUE(writeFile(dir.file("t.gcz"), writeGcz(image->bytes, blockSize)));
            std::string error;
            auto r = openReader(dir.file("t.gcz"), error);
            ASSERT_TRUE(r) << error;
            checkImage(r.get(), image->bytes, blockSize);
        }
    }
}

struct OwnWia {
    const char* name;
    bool odd;
    WiaOptions options;
};

const OwnWia kOwnWia[] = {
    {"wia_bzip2_2m", false, {false, kBzip2, 0x200000}},
    {"wia_purge_2m", false, {false, kPurge, 0x200000}},
    {"wia_none_2m_two_regions", false, {false, kNone, 0x200000, true, true, 2}},
    {"wia_lzma2_4m", false, {false, kLzma2, 0x400000}},
    {"rvz_bzip2_128k", false, {true, kBzip2, 0x20000}},
    {"rvz_zstd_32k", false, {true, kZstd, 0x8000}},
    {"rvz_none_64k", false, {true, kNone, 0x10000}},
    {"rvz_zstd_128k_two_regions", false, {true, kZstd, 0x20000, true, true, 2}},
    {"rvz_lzma_256k", false, {true, kLzma, 0x40000}},
    {"rvz_lzma2_1m", false, {true, kLzma2, 0x100000}},
    {"rvz_zstd_2m_unpacked_unshared", false, {true, kZstd, 0x200000, false, false}},
    {"odd_rvz_zstd_32k", true, {true, kZstd, 0x8000}},
    {"odd_rvz_bzip2_128k", true, {true, kBzip2, 0x20000}},
    {"odd_wia_purge_2m", true, {false, kPurge, 0x200000}},
};

class OwnWiaFile : public ::testing::TestWithParam<OwnWia> {};

TEST_P(OwnWiaFile, ReadsBack) {
    const OwnWia& c = GetParam();
    const Image& image = c.odd ? oddImage() : testImage();
    WiaFile model = encodeWia(image, c.options);
    TempDir dir;
    std::string path = dir.file(c.name);
    ASSERT_TRUE(writeFile(path, serializeWia(model)));
    std::string error;
    auto r = openReader(path, error);
    ASSERT_TRUE(r) << error;
    EXPECT_STREQ(disc::containerName(r.get()), c.options.rvz ? "RVZ" : "WIA");
    checkImage(r.get(), image.bytes, c.options.chunk, c.options.chunk);
}

INSTANTIATE_TEST_SUITE_P(Written, OwnWiaFile, ::testing::ValuesIn(kOwnWia),
                         [](const ::testing::TestParamInfo<OwnWia>& info) { return std::string(info.param.name); });

TEST(DiscReaderWia, FirstBytesComeFromTheSecondHeader) {
    // Group 0 also covers disc bytes 0-0x7F; the copy in header 2 is the one that counts.
    for (bool rvz : {false, true}) {
        WiaFile model = encodeWia(testImage(), {rvz, kNone, 0x200000, false, false});
        ASSERT_GE(model.groups[0].blob, 0);
        auto& blob = model.blobs[size_t(model.groups[0].blob)];
        std::fill(blob.begin(), blob.begin() + 0x80, 0xEE);
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("f"), serializeWia(model)));
        std::string error;
        auto r = openReader(dir.file("f"), error);
        ASSERT_TRUE(r) << error;
        checkImage(r.get(), testImage().bytes, model.chunk);
    }
}

TEST(DiscReaderRvz, OwnFilesHoldEveryPackingCase) {
    // The cases the packed-group decoder must handle are really in the files above.
    WiaFile a = encodeWia(testImage(), {true, kZstd, 0x20000});
    EXPECT_GT(a.stats.junkRuns, 20);
    EXPECT_GT(a.stats.zeroSeedRuns, 0);
    EXPECT_GT(a.stats.runsCrossingSector, 1);  // a zero run and a junk run
    EXPECT_GT(a.stats.sharedGroups, 0);
    EXPECT_GT(a.stats.zeroGroups, 0);
    EXPECT_GT(a.stats.packedUncompressed, 0);
    WiaFile b = encodeWia(testImage(), {true, kNone, 0x10000});
    EXPECT_EQ(b.stats.packedUncompressed, b.stats.packedGroups);
}

// Reads inside a decoded group or block are served from the cache: once the stored data on
// disk is overwritten, neighbouring reads still succeed while a read of another group fails.
TEST(DiscReaderCache, NeighbouringReadsDoNotDecodeAgain) {
    const auto& image = testImage();
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint64_t dataStart;  // where stored groups begin in the file
    };
    std::vector<Case> cases;
    cases.push_back({"rvz_zstd_128k", serializeWia(encodeWia(image, {true, kZstd, 0x20000})), 0});
    cases.push_back({"wia_lzma2_2m", serializeWia(encodeWia(image, {false, kLzma2, 0x200000})), 0});
    cases.push_back({"gcz_32k", writeGcz(image.bytes, 0x8000), 0});
    for (Case& c : cases) {
        if (c.name[0] == 'g') c.dataStart = 0x20 + 12 * uint64_t(disc::le32(c.file.data() + 0x1C));
        else c.dataStart = 0x48 + disc::be32(c.file.data() + 0xC);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(writeFile(path, c.file));
        std::string error;
        auto r = openReader(path, error);
        ASSERT_TRUE(r) << error;
        const uint64_t at = 0x100000;  // random file data, stored in every container
        ASSERT_TRUE(sameRange(r.get(), image.bytes, at, 16));
        // Everything stored after the tables of the header is overwritten (RVZ and WIA keep
        // their group tables behind the groups; the reader has read them at open).
        const uint64_t end = c.name[0] == 'g' ? c.file.size() : disc::be64(c.file.data() + 0x100);
        std::vector<uint8_t> junk(size_t(end - c.dataStart), 0xA5);
        ASSERT_TRUE(writeFileAt(path, c.dataStart, junk));
        for (uint64_t o = at + 16; o < at + 0x4000; o += 0x400) ASSERT_TRUE(sameRange(r.get(), image.bytes, o, 0x200));
        uint8_t b[16];
        EXPECT_FALSE(disc::readAt(r.get(), 0x2A0000, b, sizeof b))  // another group, with data
            << "the stored data was not damaged";
    }
}

}  // namespace
