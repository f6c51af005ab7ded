// Reading a whole image and many ranges through the reader and comparing with the original.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "runtime/disc_reader.h"
#include "tests/runtime/disc_reader_fixture.h"

namespace disc_test {

struct Closer {
    void operator()(disc::Reader* r) const { disc::closeImage(r); }
};
using ReaderPtr = std::unique_ptr<disc::Reader, Closer>;

inline ReaderPtr openReader(const std::string& path, std::string& error) {
    return ReaderPtr(disc::openImage(path.c_str(), error));
}

inline ::testing::AssertionResult sameRange(disc::Reader* r, const std::vector<uint8_t>& want, uint64_t offset,
                                            size_t len) {
    std::vector<uint8_t> got(len + 1, 0xA5);
    if (!disc::readAt(r, offset, got.data(), len))
        return ::testing::AssertionFailure() << "read of 0x" << std::hex << len << " at 0x" << offset
                                             << " failed: " << disc::readerError(r);
    if (std::memcmp(got.data(), want.data() + offset, len) != 0) {
        size_t i = 0;
        while (got[i] == want[offset + i]) ++i;
        return ::testing::AssertionFailure() << "read of 0x" << std::hex << len << " at 0x" << offset
                                             << " differs at disc offset 0x" << offset + i;
    }
    if (got[len] != 0xA5) return ::testing::AssertionFailure() << "read wrote past its length";
    return ::testing::AssertionSuccess();
}

// The whole image, sequential 32 KiB reads, and a few hundred random ranges: across
// `block` and sector boundaries, inside the first 0x80 bytes, and at the image end.
inline void checkImage(disc::Reader* r, const std::vector<uint8_t>& want, uint64_t block, uint64_t seed = 1) {
    const uint64_t size = want.size();
    ASSERT_EQ(disc::imageSize(r), size);
    ASSERT_TRUE(sameRange(r, want, 0, size_t(size)));
    for (uint64_t o = 0; o < size; o += 0x8000) ASSERT_TRUE(sameRange(r, want, o, size_t(std::min<uint64_t>(0x8000, size - o))));
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 7};
    for (int i = 0; i < 400; ++i) {
        uint64_t offset, len;
        switch (i % 5) {
            case 0:  // anywhere, up to 192 KiB
                offset = rng.next() % size;
                len = rng.next() % std::min<uint64_t>(0x30000, size - offset + 1);
                break;
            case 1: {  // across a block boundary
                uint64_t b = block * (1 + rng.next() % std::max<uint64_t>(1, size / block));
                offset = b - std::min(b, rng.next() % 0x400);
                len = 1 + rng.next() % 0x800;
                break;
            }
            case 2: {  // across a sector boundary
                uint64_t b = 0x8000 * (1 + rng.next() % (size / 0x8000 + 1));
                offset = b - std::min(b, 1 + rng.next() % 0x40);
                len = 1 + rng.next() % 0x100;
                break;
            }
            case 3:  // the header copy and what follows it
                offset = rng.next() % 0x80;
                len = 1 + rng.next() % 0x200;
                break;
            default:  // the image end
                offset = size - 1 - rng.next() % std::min<uint64_t>(size, 0x1000);
                len = size - offset;
                break;
        }
        offset = std::min(offset, size);
        len = std::min(len, size - offset);
        ASSERT_TRUE(sameRange(r, want, offset, size_t(len)));
    }
    uint8_t b[2];
    EXPECT_TRUE(disc::readAt(r, size, b, 0));
    EXPECT_FALSE(disc::readAt(r, size - 1, b, 2));
    EXPECT_FALSE(disc::readAt(r, size, b, 1));
    EXPECT_TRUE(sameRange(r, want, size - 1, 1)) << "a failed read leaves the reader usable";
}

}  // namespace disc_test
