// The junk generator and SHA-1 against known vectors.
#include <gtest/gtest.h>

#include <map>

#include "runtime/disc_container.h"
#include "tests/runtime/disc_reader_check.h"

using namespace disc_test;

namespace {

// Compares the junk generator and SHA-1 with fixed outputs, written as lowercase hex so that a
// mismatch prints readably. The generator is run twice per vector, once in a single call and once
// by skipping and then generating in small pieces, because both ways must give the same stream. A
// further check pins some padding bytes of the mastered image.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(DiscJunk, GeneratorMatchesKnownOutput) {
    struct Case {
        uint32_t seed[17];
        size_t at;
        const char* bytes;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         0,
         "3c3f0719a1476a2dc1686625bfd2b7580978c2a7241cf50c2ab48828ee8510ff"},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
          0xFFFFFFFF},
         0,
         "1fc3fb32fe9cbf62f0053ce4fe9c8f43"},
        {{}, 0x1234, "00000000000000000000000000000000"},
    };
    // One seed checked at three places of its stream. The last one, 0x7FF0 plus 16 bytes, ends
    // exactly at 0x8000.
    const uint32_t seed4[17] = {0x44ff7413, 0xb6b87b44, 0xf2930023, 0xdfd9c236, 0x7cb560b4, 0x0bea1c9a,
                                0x15c563fa, 0x000fcbd6, 0x4168ea34, 0x507cc4a5, 0xf88cfc29, 0x24fdc05c,
                                0x452c0893, 0x5003c47d, 0x8f3a1a41, 0x2cec87ab, 0x296ec324};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (auto [at, bytes] : {std::pair<size_t, const char*>{0, "617bfab84022a7090fc204abc562a794842b0ef0397b635f5aa8907bd5417df1"},
                             {0x820, "25792d51a5581134dfc10ab2ce9e8b68"},
                             {0x7FF0, "914568328bf472ac297bae44916edfab"}}) {
        Case c{};
        std::memcpy(c.seed, seed4, sizeof seed4);
        c.at = at;
        c.bytes = bytes;
        all.push_back(c);
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.bytes);
        // Two hex digits make one byte, so a 64-digit string checks 32 bytes.
        size_t n = std::strlen(c.bytes) / 2;
        // Whole stream at once, and skipping then generating in odd pieces, agree.
        std::vector<uint8_t> stream(c.at + n);
        disc::JunkGenerator junk;
        junk.seed(c.seed);
        junk.generate(stream.data(), stream.size());
        EXPECT_EQ(hex(stream.data() + c.at, n), c.bytes);
        // Seeding the same object again must also rewind it, since it has already generated at + n
        // bytes.
        junk.seed(c.seed);
        junk.skip(c.at);
        std::vector<uint8_t> piece(n);
        for (size_t i = 0; i < n;) {
            // The pieces alternate between 1 and 2 bytes: i = 0 gives 1, i = 1 gives 2, i = 3
            // gives 1 again. The minimum trims the last piece, as at i = 31 of 32.
            size_t k = std::min<size_t>(n - i, 1 + i % 3);
            junk.generate(piece.data() + i, k);
            i += k;
        }
        EXPECT_EQ(hex(piece.data(), n), c.bytes);
    }
}

TEST(DiscJunk, MasteredPaddingMatchesKnownBytes) {
    Image image = makeMasteredImage(0x4F8000);
    EXPECT_EQ(hex(image.bytes.data() + 0x2C0020, 16), "b2bfa9050a8b6ae7ad6b8a2de7e14492");
}

TEST(DiscSha1, KnownDigests) {
    uint8_t d[20];
    disc::sha1("", 0, d);
    EXPECT_EQ(hex(d, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    disc::sha1("abc", 3, d);
    EXPECT_EQ(hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two tail blocks
    disc::sha1(two, std::strlen(two), d);
    EXPECT_EQ(hex(d, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the SHA-1 padding falls into a block of
    // its own.
    std::vector<uint8_t> million(1000000, 'a');
    disc::sha1(million.data(), million.size(), d);
    EXPECT_EQ(hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
