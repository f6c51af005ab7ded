/*
 * Checks the disc layer against synthetic images written to a temporary directory: opening, the
 * file list, range reads, reads from several threads, and the refusal of damaged tables. Expected
 * values come from synth, which builds the image in memory, so the same bytes serve as input and
 * as answer. The later tests swap in a hand-made file table: putEntry lays down the entries, the
 * name bytes go after the last one, and imageWithFst puts the result into a standard image. Where
 * messages are checked, LogCapture is created before the open that logs them.
 */
#include "runtime/disc.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <thread>

#include "tests/runtime/disc_dvd_support.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

// A failed write is recorded without stopping the test, since ASSERT_ macros cannot be used in a
// function that returns a value; the path comes back either way.
std::string writeImage(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& image) {
    std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeBytes(path, image));
    return path;
}

TEST(Disc, StandardImageListsFilesInTableOrder) {
    TempDir dir;
    std::string path = writeImage(dir, "synth.iso", synth::buildImage());
    LogCapture log;
    Disc d;
    ASSERT_TRUE(openDisc(d, path.c_str()));
    EXPECT_EQ(d.gameId, "GKQE4T");
    EXPECT_EQ(d.dolOffset, synth::kDolOffset);
    EXPECT_EQ(d.fstOffset, synth::kFstOffset);
    const auto& expected = synth::files();
    // The counts must agree first, because the loop indexes d.files by the expected count.
    ASSERT_EQ(d.files.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d.files[i].path, expected[i].path) << i;
        EXPECT_EQ(d.files[i].offset, expected[i].offset) << i;
        EXPECT_EQ(d.files[i].size, expected[i].size) << i;
    }
    EXPECT_TRUE(log.contains("disc GKQE4T: 7 files")) << log.text();
}

TEST(Disc, ReadsAnyRange) {
    TempDir dir;
    const std::vector<uint8_t> image = synth::buildImage();
    std::string path = writeImage(dir, "synth.iso", image);
    Disc d;
    ASSERT_TRUE(openDisc(d, path.c_str()));

    struct Case {
        uint64_t offset;
        uint32_t length;
    };
    // The third range starts at 0x11FFF3, 13 bytes before the file's end at 0x120000, and runs 16
    // bytes beyond it. The fourth starts 16 bytes before 0x18000 and ends at 0x118010.
    const Case cases[] = {
        {0, 0x440},                          // header
        {0x18000 + 1, 0x7FFF},               // 32 KiB file from its second byte
        {0x20000 + 0xFFFF3, 0x1D},           // last bytes of the 1 MiB file and what follows
        {0x17FF0, 0x100020},                 // across both pattern files
        {image.size() - 1, 1},               // the very last byte
        {0x12345, 0},                        // nothing
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.length, 0xEE);
        ASSERT_TRUE(readAt(d, c.offset, buf.data(), c.length)) << std::hex << c.offset;
        EXPECT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + std::ptrdiff_t(c.offset)))
            << std::hex << c.offset;
    }

    // The files hold their documented patterns.
    for (const synth::File& f : synth::files()) {
        std::vector<uint8_t> buf(f.size);
        ASSERT_TRUE(readAt(d, f.offset, buf.data(), f.size)) << f.path;
        for (uint32_t i = 0; i < f.size; ++i) {
            if (buf[i] != synth::fileByte(f, i)) {
                ADD_FAILURE() << f.path << " byte " << i;
                // One report per file is enough; a shifted read could otherwise log a failure for
                // nearly every byte.
                break;
            }
        }
    }

    uint8_t byte = 0;
    EXPECT_FALSE(readAt(d, image.size() - 4, std::vector<uint8_t>(8).data(), 8)) << "crosses the end";
    EXPECT_FALSE(readAt(d, image.size(), &byte, 1));
    // An empty read is accepted up to and including the image's end, but not beyond it.
    EXPECT_TRUE(readAt(d, image.size(), &byte, 0));
    EXPECT_FALSE(readAt(d, image.size() + 0x1000, &byte, 0));
    // Offset plus length wraps to 0 here, so a bounds check that adds them first would let this
    // through.
    EXPECT_FALSE(readAt(d, ~0ull, &byte, 1));
}

TEST(Disc, ConcurrentReadsDoNotInterleave) {
    TempDir dir;
    std::string path = writeImage(dir, "synth.iso", synth::buildImage());
    Disc d;
    ASSERT_TRUE(openDisc(d, path.c_str()));
    const synth::File& big = synth::files()[2];
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(4096);
            for (int k = 0; k < 200; ++k) {
                // The remainder keeps off + 4096 within the file. Threads start 7919 bytes apart
                // and step by 4099, so they keep asking for different places: t = 1, k = 2 reads
                // at 16117.
                uint32_t off = uint32_t((t * 7919 + k * 4099) % (big.size - buf.size()));
                if (!readAt(d, big.offset + off, buf.data(), uint32_t(buf.size()))) ++bad;
                for (size_t i = 0; i < buf.size(); i += 97) {
                    if (buf[i] != synth::fileByte(big, off + i)) ++bad;
                }
            }
        });
    }
    // The threads hold references to d, big and bad, so they must finish before the count is read
    // and these locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(Disc, OpenFailureLogsTheReaderText) {
    TempDir dir;
    LogCapture log;
    Disc d;
    EXPECT_FALSE(openDisc(d, dir.file("missing.iso").c_str()));
    EXPECT_EQ(d.reader, nullptr);
    EXPECT_TRUE(log.contains("missing.iso")) << log.text();
    // A disc that never opened must fail the read, not follow its null reader.
    uint8_t byte;
    EXPECT_FALSE(readAt(d, 0, &byte, 1));
}

// Caps the address space while it lives, so a huge allocation fails instead of passing
// unnoticed. Under AddressSanitizer the cap comes from ASAN_OPTIONS (max_allocation_size_mb,
// set by the test's registration) instead: its shadow memory needs the address space.
class AllocationCap {
public:
    AllocationCap() {
#if !defined(__SANITIZE_ADDRESS__)
        getrlimit(RLIMIT_AS, &saved_);
        rlimit cap = saved_;
        // Only the soft limit drops, to 2 GiB; with the hard limit unchanged, the destructor can
        // raise it again without privileges. The limit applies to the whole process.
        cap.rlim_cur = rlim_t(2) << 30;
        // If the system refuses the cap, active_ stays false: the test runs uncapped and the
        // destructor leaves the limits alone.
        active_ = setrlimit(RLIMIT_AS, &cap) == 0;
#endif
    }
    ~AllocationCap() {
        if (active_) setrlimit(RLIMIT_AS, &saved_);
    }

private:
    rlimit saved_{};
    bool active_ = false;
};

// Every bad-input variant of mkdisc: the disc layer refuses the damaged tables and header
// cleanly; the executable and game-ID variants are boot's to refuse.
TEST(Disc, BadVariants) {
    struct Case {
        const char* variant;
        bool opens;
    };
    const Case cases[] = {
        {"truncated-header", false}, {"name-outside", false}, {"name-unterminated", false},
        {"entry-count", false},      {"huge-fst", false},     {"dol-past-memory", true},
        {"dol-mmio", true},          {"dol-huge", true},      {"wrong-id", true},
    };
    // A variant added to synth without a row here fails the test instead of going unchecked.
    ASSERT_EQ(std::size(cases), synth::variantNames().size());
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = writeImage(dir, std::string(c.variant) + ".iso", synth::buildImage(c.variant));
        Disc d;
        // Created after the image is built and written, so the cap covers only the open and the
        // checks; it is lifted at the end of each pass.
        AllocationCap cap;
        EXPECT_EQ(openDisc(d, path.c_str()), c.opens) << c.variant;
        if (!c.opens) {
            EXPECT_TRUE(d.files.empty()) << c.variant;
        }
    }
}

// The same variants as mkdisc writes them, so the tool and the library agree.
TEST(Disc, MkdiscToolWritesTheSameImages) {
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    TempDir dir;
    for (std::string variant : {std::string(), std::string("huge-fst")}) {
        std::string out = dir.file("tool.iso");
        std::string cmd = std::string(build) + "/testing/mkdisc " + out + (variant.empty() ? "" : " --variant " + variant);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::string bytes = testsupport::readText(out);
        std::vector<uint8_t> expected = synth::buildImage(variant);
        // The sizes are compared first so that memcmp cannot run past the shorter buffer.
        EXPECT_TRUE(bytes.size() == expected.size() && std::memcmp(bytes.data(), expected.data(), bytes.size()) == 0)
            << variant;
    }
}

// Clears the old table up to 0x10000 before copying the new one in, so no old entry or name is
// left behind it, then stores the new length in the header at 0x428. A table reaching past 0x10000
// would overwrite what follows.
std::vector<uint8_t> imageWithFst(const std::vector<uint8_t>& fst) {
    std::vector<uint8_t> image = synth::buildImage();
    std::fill(image.begin() + synth::kFstOffset, image.begin() + 0x10000, 0);
    std::copy(fst.begin(), fst.end(), image.begin() + synth::kFstOffset);
    synth::put32(image, 0x428, uint32_t(fst.size()));
    return image;
}

// Writes one 12-byte entry: a directory flag, a 24-bit name offset, and two words. These are disc
// offset and size for a file, parent index and end index for a directory. Entry 3 starts at byte
// 36. Names must be appended after the last entry, or a later one would overwrite them.
void putEntry(std::vector<uint8_t>& fst, uint32_t index, bool dir, uint32_t nameOff, uint32_t w1, uint32_t w2) {
    if (fst.size() < (index + 1) * 12) fst.resize((index + 1) * 12);
    fst[index * 12] = dir ? 1 : 0;
    fst[index * 12 + 1] = uint8_t(nameOff >> 16);
    fst[index * 12 + 2] = uint8_t(nameOff >> 8);
    fst[index * 12 + 3] = uint8_t(nameOff);
    synth::put32(fst, index * 12 + 4, w1);
    synth::put32(fst, index * 12 + 8, w2);
}

TEST(Disc, RootOnlyTableHasNoFiles) {
    std::vector<uint8_t> fst;
    // The root's last word counts the table's entries, here just the root itself.
    putEntry(fst, 0, true, 0, 0, 1);
    TempDir dir;
    std::string path = writeImage(dir, "root.iso", imageWithFst(fst));
    LogCapture log;
    Disc d;
    ASSERT_TRUE(openDisc(d, path.c_str()));
    EXPECT_TRUE(d.files.empty());
    EXPECT_TRUE(log.contains("disc GKQE4T: 0 files")) << log.text();
}

// Names are taken byte for byte; a directory end index past the table only keeps the
// directory open.
TEST(Disc, NamesAreKeptAsStored) {
    std::vector<uint8_t> fst;
    // The explicit length keeps the embedded zero bytes: 4 for the directory, 8 for the first
    // file, and 3 plus the literal's own terminator for the second. The names therefore start at
    // 0, 4 and 12.
    const std::string names = std::string("Dir\0A b.BIN\0\xE9t\xE9", 16);
    putEntry(fst, 0, true, 0, 0, 4);
    putEntry(fst, 1, true, 0, 0, 0x7FFFFFFF);
    putEntry(fst, 2, false, 4, 0x10000, 4);
    putEntry(fst, 3, false, 12, 0x10004, 4);
    fst.insert(fst.end(), names.begin(), names.end());
    fst.push_back(0);
    TempDir dir;
    std::string path = writeImage(dir, "names.iso", imageWithFst(fst));
    Disc d;
    ASSERT_TRUE(openDisc(d, path.c_str()));
    ASSERT_EQ(d.files.size(), 2u);
    EXPECT_EQ(d.files[0].path, "Dir/A b.BIN");
    EXPECT_EQ(d.files[1].path, "Dir/\xE9t\xE9");
}

// Deep nesting cannot make the file list grow without bound.
TEST(Disc, OverlongPathsAreRefused) {
    const uint32_t depth = 600;  // "dd/" x 600 passes the path limit
    std::vector<uint8_t> fst;
    putEntry(fst, 0, true, 0, 0, depth + 2);
    // Each directory names the one before it as parent and ends where the table does, so all 600
    // nest. They share the name at offset 0, giving a 1800-byte prefix.
    for (uint32_t i = 1; i <= depth; ++i) putEntry(fst, i, true, 0, i - 1, depth + 2);
    putEntry(fst, depth + 1, false, 0, 0x10000, 1);
    fst.push_back('d');
    fst.push_back('d');
    fst.push_back(0);
    TempDir dir;
    std::string path = writeImage(dir, "deep.iso", imageWithFst(fst));
    LogCapture log;
    Disc d;
    EXPECT_FALSE(openDisc(d, path.c_str()));
    EXPECT_TRUE(d.files.empty());
    EXPECT_TRUE(log.contains("path too long")) << log.text();
}

}  // namespace
