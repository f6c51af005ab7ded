// The application's audio output over SDL's file-writing "disk" driver: what the sink is
// given reaches the device in order, left first; muted or without a device no sink exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_out.h"
#include "hw/audio.h"
#include "tests/hw/fake_runtime.h"

namespace {

using namespace std::chrono_literals;

std::string buildFile(const char* name) {
    const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::vector<int16_t> readSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(f), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

TEST(AudioOut, NoSinkWhenMutedOrWithoutADevice) {
    fake::reset();
    setenv("GRIDFALL_MUTE", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    EXPECT_FALSE(app::openAudio());
    EXPECT_EQ(audio::sink(), nullptr);
    unsetenv("GRIDFALL_MUTE");

    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(app::openAudio());
    EXPECT_EQ(audio::sink(), nullptr);
    EXPECT_EQ(fake::countLogged("audio: cannot"), 1u);
    app::closeAudio();  // nothing open: nothing happens
    app::appAudioPush(nullptr, 0);
    EXPECT_EQ(app::appAudioQueued(), 0u);
}

TEST(AudioOut, FramesReachTheDeviceInOrder) {
    const std::string raw = buildFile("hw_audio_out.raw");
    std::remove(raw.c_str());
    unsetenv("GRIDFALL_MUTE");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ASSERT_TRUE(app::openAudio());
    audio::Sink* s = audio::sink();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rate, 32000u);

    // 3200 frames (100 ms): left 1, 2, 3 ..., right the negated value.
    std::vector<int16_t> frames;
    for (int i = 1; i <= 3200; ++i) frames.insert(frames.end(), {int16_t(i), int16_t(-i)});
    s->push(frames.data(), 1600);
    s->push(frames.data() + 2 * 1600, 1600);
    const uint32_t queued = s->queued();
    EXPECT_GT(queued, 0u);
    EXPECT_LE(queued, 3200u);
    for (int i = 0; i < 300 && s->queued() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s->queued(), 0u) << "the device plays the queue";
    std::this_thread::sleep_for(100ms);  // the last device buffer reaches the file
    app::closeAudio();
    EXPECT_EQ(audio::sink(), nullptr);
    s->push(frames.data(), 16);  // after close: ignored
    EXPECT_EQ(s->queued(), 0u);

    // The device wrote silence around the frames; the frames themselves are whole and in order.
    std::vector<int16_t> got = readSamples(raw);
    size_t at = 0;
    while (at < got.size() && got[at] == 0) ++at;
    ASSERT_GE(got.size(), at + frames.size()) << "file of " << got.size() << " samples";
    EXPECT_TRUE(std::equal(frames.begin(), frames.end(), got.begin() + std::ptrdiff_t(at)));
}

}  // namespace
