// Frame shots without the GPU: the PNG writer's checksums and stored blocks, a black image read
// back through the tree's PNG reader, the GX RGBA8 de-tiling and the frame list parser.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "app/png_writer.h"
#include "app/shots.h"
#include "corvane/texture/png.h"
#include "tests/app/log_capture.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/support/temp_dir.h"

namespace {

// PNG stores its numbers with the high byte first. The casts come before the shifts because a byte
// of 0x80 or more, shifted by 24 as an int, would run into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST(PngWriter, ChecksumsMatchZlib) {
    // The well-known check value of CRC-32 over these nine digits.
    EXPECT_EQ(png::crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    // Empty input must not touch the pointer: the CRC is then 0 and Adler-32 keeps its starting
    // value 1.
    EXPECT_EQ(png::crc32(nullptr, 0), 0u);
    EXPECT_EQ(png::adler32(nullptr, 0), 1u);
    std::mt19937 random(7);
    // 5552 is the longest run zlib sums before it has to take the modulo in 32 bits; the larger
    // sizes need it several times over.
    for (const size_t size : {size_t(1), size_t(3), size_t(5552), size_t(65536), size_t(300001)}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = uint8_t(random());
        EXPECT_EQ(png::crc32(bytes.data(), size), uint32_t(::crc32(0, bytes.data(), uInt(size)))) << size;
        EXPECT_EQ(png::adler32(bytes.data(), size), uint32_t(::adler32(1, bytes.data(), uInt(size)))) << size;
        std::fill(bytes.begin(), bytes.end(), 0xFF);  // the sums' worst case for the modulo
        EXPECT_EQ(png::adler32(bytes.data(), size), uint32_t(::adler32(1, bytes.data(), uInt(size)))) << size;
    }
}

TEST(PngWriter, BlackImageInStoredBlocks) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> black(png::kRgbBytes, 0);
    const std::string path = dir.file("black.png");
    ASSERT_TRUE(png::writeRgb(path, black.data()));
    const std::string text = testsupport::readText(path);
    const auto* f = reinterpret_cast<const uint8_t*>(text.data());
    // The signature's 8 bytes and the 25 of the IHDR chunk make 33; 12 more are a chunk's length,
    // type and CRC.
    ASSERT_GT(text.size(), 33u + 12u);
    EXPECT_EQ(std::memcmp(f, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ(be32(f + 8), 13u);
    EXPECT_EQ(std::memcmp(f + 12, "IHDR", 4), 0);
    EXPECT_EQ(be32(f + 16), 640u);
    EXPECT_EQ(be32(f + 20), 480u);
    // Eight bits a channel and colour type 2, which is RGB, then zero for compression, filter and
    // interlace.
    const uint8_t ihdrTail[5] = {8, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(f + 24, ihdrTail, 5), 0);
    const uint8_t* idat = f + 33;
    const uint32_t idatSize = be32(idat);
    // 2 bytes of zlib header, 15 block headers of 5, 922080 bytes of data and 4 of Adler-32 add up
    // to 922161.
    EXPECT_EQ(idatSize, 922161u);
    EXPECT_EQ(std::memcmp(idat + 4, "IDAT", 4), 0);
    ASSERT_EQ(text.size(), 33u + 12u + idatSize + 12u);
    // A chunk's CRC covers its type and data but not its length, hence the start at idat + 4.
    EXPECT_EQ(be32(idat + 8 + idatSize), png::crc32(idat + 4, idatSize + 4));
    // zlib header, then 15 stored blocks: 14 of 65535 bytes, the last (BFINAL) of 4590.
    const uint8_t* z = idat + 8;
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t at = 2, blocks = 0;
    std::vector<uint8_t> raw;
    // Each block starts with a flag byte, 1 for the last, then its length and the complement of
    // that, both low byte first unlike PNG's own numbers. The 5 bytes and the data are then
    // skipped to reach the next.
    for (bool last = false; !last; ++blocks) {
        last = z[at] == 1;
        EXPECT_TRUE(z[at] == 0 || z[at] == 1);
        const uint16_t len = uint16_t(z[at + 1] | z[at + 2] << 8);
        const uint16_t nlen = uint16_t(z[at + 3] | z[at + 4] << 8);
        EXPECT_EQ(uint16_t(~len), nlen);
        EXPECT_EQ(len, last ? 4590 : 65535);
        raw.insert(raw.end(), z + at + 5, z + at + 5 + len);
        at += 5 + len;
    }
    EXPECT_EQ(blocks, 15u);
    // Each of the 480 rows has a filter byte before its 640 * 3 bytes: 480 * 1921 = 922080.
    EXPECT_EQ(raw.size(), 922080u);
    // The checksum is taken over the data without the block headers and follows the last block,
    // high byte first.
    EXPECT_EQ(be32(z + at), png::adler32(raw.data(), raw.size()));
    EXPECT_EQ(std::memcmp(f + text.size() - 12, "\0\0\0\0IEND\xae\x42\x60\x82", 12), 0);
    // libpng reads it.
    const auto image = corvane::gfx::png::load_png_file(path);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 480u);
}

TEST(PngWriter, UnwritablePathIsSkipped) {
    const std::vector<uint8_t> black(png::kRgbBytes, 0);
    EXPECT_FALSE(png::writeRgb("/nonexistent-folder/x.png", black.data()));
}

TEST(FrameShots, DetilesRgba8) {
    // Every pixel distinct: its x and y in the four channels.
    std::vector<uint8_t> tiles(640 * 480 * 4);
    for (uint32_t y = 0; y < 480; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            // The picture is 160 tiles wide and a tile of 4 by 4 pixels takes 64 bytes: 32 of
            // alpha and red pairs, then 32 of green and blue pairs. Pixel x 5, y 6 lies in tile
            // 161, from byte 10304, with i = 9: alpha at 18, red at 19, green at 50 and blue at
            // 51.
            uint8_t* tile = &tiles[((y / 4) * 160 + x / 4) * 64];
            const uint32_t i = (y % 4) * 4 + x % 4;
            tile[2 * i] = uint8_t(y);          // alpha
            tile[2 * i + 1] = uint8_t(x);      // red
            // Holds the bits of x and y that do not fit a byte. Without them x 44 and x 300 would
            // look alike in red; here green tells them apart with 0 and 1.
            tile[32 + 2 * i] = uint8_t(x >> 8 | (y >> 8) << 4);  // green
            tile[33 + 2 * i] = uint8_t(x ^ y);  // blue
        }
    }
    std::vector<uint8_t> rgb(png::kRgbBytes), alpha(png::kRgbBytes);
    shots::detile(tiles.data(), rgb.data(), alpha.data());
    for (uint32_t y = 0; y < 480; ++y) {
        for (uint32_t x = 0; x < 640; ++x) {
            const size_t at = (size_t(y) * 640 + x) * 3;
            ASSERT_EQ(rgb[at], uint8_t(x)) << x << "," << y;
            ASSERT_EQ(rgb[at + 1], uint8_t(x >> 8 | (y >> 8) << 4)) << x << "," << y;
            ASSERT_EQ(rgb[at + 2], uint8_t(x ^ y)) << x << "," << y;
            // Alpha comes out as a grey RGB picture of the same size, so the same offset serves
            // both buffers.
            ASSERT_EQ(alpha[at], uint8_t(y));
            ASSERT_EQ(alpha[at + 1], uint8_t(y));
            ASSERT_EQ(alpha[at + 2], uint8_t(y));
        }
    }
}

// A range that runs backwards is empty without a warning, a step of 0 counts as 1, and a missing
// or unreadable end leaves the first number alone. Near the top of 64 bits the step must not wrap:
// from 18446744073709551614 a further 4 would land on 2 and start the range again.
TEST(FrameShots, FrameList) {
    struct Case {
        const char* value;
        std::set<uint64_t> frames;
        size_t warnings;
    } cases[] = {
        {"100", {100}, 0},
        {"0-20/10,15", {0, 10, 15, 20}, 0},
        {"20-10", {}, 0},
        {"5-9/0", {5, 6, 7, 8, 9}, 0},
        {"5-9/3", {5, 8}, 0},
        {"3,3,1-3", {1, 2, 3}, 0},
        {"7-", {7}, 0},
        {"7-x", {7}, 0},
        {"abc", {}, 1},
        {",,", {}, 0},
        {"-5", {}, 1},
        {"+5", {}, 1},
        {"1,abc,2", {1, 2}, 1},
        {"18446744073709551615", {18446744073709551615ull}, 0},
        {"18446744073709551616", {}, 1},
        {"18446744073709551614-18446744073709551615", {18446744073709551614ull, 18446744073709551615ull}, 0},
        {"18446744073709551610-18446744073709551615/4", {18446744073709551610ull, 18446744073709551614ull}, 0},
        {"1-99999999999999999999", {}, 1},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps the warnings of earlier rows out of the count.
        apptest::LogCapture log;
        EXPECT_EQ(shots::parseList(c.value), c.frames) << c.value;
        EXPECT_EQ(log.count("GRIDFALL_SHOT: skipped item '"), c.warnings) << c.value;
    }
    apptest::LogCapture log;
    EXPECT_EQ(shots::parseList("+5").size(), 0u);
    EXPECT_EQ(log.count("GRIDFALL_SHOT: skipped item '+5'"), 1u);
}

TEST(FrameShots, FrameListIsBounded) {
    apptest::LogCapture log;
    // The range spans all 64-bit numbers, so the parser has to stop at the limit and cannot build
    // the list first and cut it afterwards.
    const std::set<uint64_t> all = shots::parseList("0-18446744073709551615,5,200000");
    EXPECT_EQ(all.size(), shots::kMaxFrames);
    // The largest frame is 99999, which shows that the later item 200000 was not let in.
    EXPECT_EQ(*all.rbegin(), shots::kMaxFrames - 1);
    EXPECT_EQ(log.count("GRIDFALL_SHOT: more than 100000 frames listed; the rest is ignored"), 1u);
}

// Items without two numbers are dropped and the rest kept. A coordinate too big for 16 bits stops
// at 65535; wrapped, 99999 would become 34463 and name another point.
TEST(FrameShots, PeekPoints) {
    struct Case {
        const char* value;
        std::vector<shots::Peek> peeks;
    } cases[] = {
        {"320,240;10,10", {{320, 240}, {10, 10}}},
        {"320,240;;x,1;5;7,", {{320, 240}}},
        {"99999,1", {{0xFFFF, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(shots::parsePeeks(c.value), c.peeks) << c.value;
}

}  // namespace
