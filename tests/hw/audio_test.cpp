/*
 * Checks the audio sink pointer and the WAV dump. The sink test installs and removes sinks through
 * setSink and expects the previous pointer back each time. The dump tests read the file from disk
 * after each block and check its header fields with le32, so the sizes must be right before the
 * dump is finished.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hw/audio.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Do-nothing callbacks: the sink test compares only pointers.
void pushNothing(const int16_t*, uint32_t) {}
uint32_t queuedNothing() { return 0; }

TEST(AudioSink, InstallingASecondSinkReturnsTheFirst) {
    audio::Sink first{pushNothing, queuedNothing, 32000};
    audio::Sink second{pushNothing, queuedNothing, 32000};
    EXPECT_EQ(audio::setSink(&first), nullptr);
    EXPECT_EQ(audio::sink(), &first);
    EXPECT_EQ(audio::setSink(&second), &first);
    EXPECT_EQ(audio::setSink(nullptr), &second);
    // Leaves no pointer to the local sinks behind.
    EXPECT_EQ(audio::sink(), nullptr);
}

// GRIDFALL_WAV is read once, at the first dump, so the file name is set before it.
TEST(AudioSink, WavDumpIsAValidFileAfterEveryBlock) {
    std::string path = std::string(std::getenv("GRIDFALL_BUILD_DIR") ? std::getenv("GRIDFALL_BUILD_DIR") : ".") +
                       "/hw_audio_dump.wav";
    std::remove(path.c_str());
    setenv("GRIDFALL_WAV", path.c_str(), 1);
    int16_t frames[16];
    for (int i = 0; i < 8; ++i) {
        frames[2 * i] = int16_t(-100 * i);  // left
        frames[2 * i + 1] = int16_t(0x1234);
    }
    for (int block = 1; block <= 3; ++block) {
        audio::dumpWav(frames, 8);
        std::vector<uint8_t> file = readFile(path);
        SCOPED_TRACE(block);
        // A block is 8 frames of two 16-bit samples, 32 bytes, after a 44-byte header. The RIFF
        // size leaves out the first 8 bytes, hence 36 plus the data.
        ASSERT_EQ(file.size(), 44u + 32 * block);
        EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(file, 4), 36u + 32 * block);
        EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(le32(file, 16), 16u);
        // One read covers two 16-bit fields: format 1 (PCM) in the low half, 2 channels in the
        // high half. Offset 32 likewise holds 4 bytes per frame and 16 bits per sample.
        EXPECT_EQ(le32(file, 20), 1u | 2u << 16);
        EXPECT_EQ(le32(file, 24), 32000u);
        EXPECT_EQ(le32(file, 28), 128000u);
        EXPECT_EQ(le32(file, 32), 4u | 16u << 16);
        EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
        EXPECT_EQ(le32(file, 40), 32u * block);
        // Frame 1: left -100 then right 0x1234, little-endian.
        EXPECT_EQ(le32(file, 44 + 4), uint32_t(uint16_t(-100)) | 0x1234u << 16);
    }
    std::vector<uint8_t> file = readFile(path);
    EXPECT_EQ(le32(file, 40), 96u);
    EXPECT_EQ(le32(file, 4), 132u);
}

TEST(AudioSink, HeaderForThreeBlocksOfEight) {
    uint8_t h[44];
    // The second argument counts frames, not bytes: 24 x 4 = 96.
    audio::wavHeader(h, 24);
    std::vector<uint8_t> v(h, h + 44);
    EXPECT_EQ(le32(v, 40), 96u);
    EXPECT_EQ(le32(v, 4), 132u);
}

}  // namespace
