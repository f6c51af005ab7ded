// Plain images, container choice by magic, and the reader's bounds.
#include <gtest/gtest.h>

#include "runtime/disc_reader.h"
#include "tests/runtime/disc_reader_fixture.h"

using namespace disc_test;

namespace {

// Opens generated images through the reader and checks size, contents, bounds and error texts.
// Each test writes its files to its own temporary directory, opens them with the helper below and
// reads back through the returned handle. The handle owns the reader and closes it through this
// deleter. It is declared after the directory, so the reader is closed before its files are
// removed.
struct Closer {
    void operator()(disc::Reader* r) const { disc::closeImage(r); }
};
using ReaderPtr = std::unique_ptr<disc::Reader, Closer>;

// A refused image gives an empty pointer, with the reason left in error.
ReaderPtr open(const std::string& path, std::string& error) {
    return ReaderPtr(disc::openImage(path.c_str(), error));
}

TEST(DiscReaderIso, ReadsWholeImageAndRangesUpToTheEnd) {
    TempDir dir;
    // The second size is not a multiple of 0x8000, and the last leaves one byte after the
    // 0x440-byte header.
    for (size_t size : {size_t(0x4F8000), size_t(0x3A7655), size_t(0x441)}) {
        SCOPED_TRACE(size);
        auto image = makeImage(size);
        ASSERT_TRUE(writeFile(dir.file("a.iso"), image));
        std::string error;
        auto r = open(dir.file("a.iso"), error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(disc::imageSize(r.get()), size);
        EXPECT_STREQ(disc::containerName(r.get()), "ISO");
        std::vector<uint8_t> all(size);
        ASSERT_TRUE(disc::readAt(r.get(), 0, all.data(), size));
        EXPECT_EQ(all, image);
        uint8_t tail[16];
        ASSERT_TRUE(disc::readAt(r.get(), size - 16, tail, 16));
        EXPECT_EQ(0, memcmp(tail, image.data() + size - 16, 16));
        // Zero bytes at the end succeed; anything past it fails with a text.
        EXPECT_TRUE(disc::readAt(r.get(), size, tail, 0));
        EXPECT_FALSE(disc::readAt(r.get(), size + 1, tail, 0));
        // One byte too many: size - 15 + 16 is size + 1.
        EXPECT_FALSE(disc::readAt(r.get(), size - 15, tail, 16));
        EXPECT_NE(std::string(disc::readerError(r.get())).find("past the end"), std::string::npos);
        // The end wraps around 64 bits to 11, so a bounds check that simply adds offset and length
        // would accept this read.
        EXPECT_FALSE(disc::readAt(r.get(), UINT64_MAX - 4, tail, 16));
        // The same trap through the length: where size_t has 64 bits, 8 + SIZE_MAX wraps to 7.
        EXPECT_FALSE(disc::readAt(r.get(), 8, tail, SIZE_MAX));
    }
}

TEST(DiscReaderIso, AcceptsImagesWithoutTheGameCubeMagic) {
    TempDir dir;
    auto image = makeImage(0x10000);
    // Clears the word that makeImage stamped. The game ID at offset 0 stays and is checked below.
    putBe32(image.data() + 0x1C, 0);
    ASSERT_TRUE(writeFile(dir.file("plain.gcm"), image));
    std::string error;
    auto r = open(dir.file("plain.gcm"), error);
    ASSERT_TRUE(r) << error;
    uint8_t id[6];
    ASSERT_TRUE(disc::readAt(r.get(), 0, id, 6));
    EXPECT_EQ(0, memcmp(id, "GKQE4T", 6));
}

TEST(DiscReaderOpen, RefusesWithATextNamingTheProblem) {
    TempDir dir;
    auto wii = makeImage(0x10000);
    memcpy(wii.data(), "RSBE01", 6);
    putBe32(wii.data() + 0x18, 0x5D1C9EA3);
    // Removes the GameCube magic, so the word at 0x18 is the one left to identify the disc.
    putBe32(wii.data() + 0x1C, 0);
    auto nfs = makeImage(0x8000);
    memcpy(nfs.data(), "EGGS", 4);
    auto wbfs = makeImage(0x8000);
    memcpy(wbfs.data(), "WBFS", 4);
    ASSERT_TRUE(writeFile(dir.file("wii.iso"), wii));
    ASSERT_TRUE(writeFile(dir.file("hif_000000.nfs"), nfs));
    ASSERT_TRUE(writeFile(dir.file("game.wbfs"), wbfs));
    // Each case pairs a path with a fragment its error must contain. The full message must also
    // quote the path.
    struct Case {
        std::string path;
        const char* text;
    } cases[] = {
        {dir.file("missing.iso"), "No such file"},
        {dir.path(), "directory"},
        {dir.file("wii.iso"), "Wii disc"},
        {dir.file("hif_000000.nfs"), "NFS"},
        {dir.file("game.wbfs"), "WBFS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        auto r = open(c.path, error);
        EXPECT_FALSE(r);
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_NE(error.find("'" + c.path + "'"), std::string::npos) << error;
    }
}

TEST(DiscReaderOpen, TinyAndEmptyFilesOpenButHeaderReadsFail) {
    TempDir dir;
    // All three sizes are below 0x440, so makeImage stamps no header and the read below asks for
    // more than the file holds.
    for (size_t size : {size_t(0), size_t(3), size_t(0x20)}) {
        auto image = makeImage(size);
        ASSERT_TRUE(writeFile(dir.file("t.iso"), image));
        std::string error;
        auto r = open(dir.file("t.iso"), error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(disc::imageSize(r.get()), size);
        uint8_t header[0x440];
        EXPECT_FALSE(disc::readAt(r.get(), 0, header, sizeof header));
    }
}

}  // namespace
