/*
 * Publishes the current audio sink through an atomic pointer and, separately, appends played
 * frames to a WAV file. The dump opens its file on the first call that has a path, and its state
 * is guarded by a mutex of its own. Samples are stored byte by byte in little-endian order,
 * whatever the host's.
 */
#include "hw/audio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace audio {
namespace {

std::atomic<Sink*> current{nullptr};

std::mutex wavMutex;
bool wavChecked = false;
std::string wavPath;
FILE* wavFile = nullptr;
uint32_t wavFrames = 0;

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The release half makes the sink's filled-in fields visible to a thread that loads the pointer
// with acquire.
Sink* setSink(Sink* sink) { return current.exchange(sink, std::memory_order_acq_rel); }
Sink* sink() { return current.load(std::memory_order_acquire); }

void wavHeader(uint8_t out[44], uint32_t frames) {
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 160 frames give 640 data bytes and a size of
    // 676.
    put32(out + 4, frames * 4 + 36);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, 2);
    put32(out + 24, 32000);
    put32(out + 28, 128000);
    put16(out + 32, 4);
    put16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, frames * 4);
}

void dumpWav(const int16_t* frames, uint32_t count) {
    std::lock_guard<std::mutex> lock(wavMutex);
    if (!wavChecked) {
        wavChecked = true;
        if (const char* p = std::getenv("GRIDFALL_WAV")) wavPath = p;
    }
    if (wavPath.empty()) return;
    if (wavFile == nullptr) {
        wavFile = std::fopen(wavPath.c_str(), "wb+");
        if (wavFile == nullptr) {
            // Clearing the path turns the dump off, so a failed open is not tried again on each
            // call.
            wavPath.clear();
            return;
        }
        uint8_t zeros[44] = {};
        // Reserves the header's 44 bytes so that samples start at their final offset.
        std::fwrite(zeros, 1, sizeof(zeros), wavFile);
    }
    uint8_t buffer[1024];
    uint32_t done = 0;
    while (done < count) {
        uint32_t n = std::min<uint32_t>(count - done, sizeof(buffer) / 4);
        for (uint32_t i = 0; i < n; ++i) {
            put16(buffer + 4 * i, uint16_t(frames[2 * (done + i)]));
            put16(buffer + 4 * i + 2, uint16_t(frames[2 * (done + i) + 1]));
        }
        std::fwrite(buffer, 4, n, wavFile);
        done += n;
    }
    wavFrames += count;
    long position = std::ftell(wavFile);
    uint8_t header[44];
    wavHeader(header, wavFrames);
    // The header is rewritten after each append, which keeps the file playable if the process
    // stops abruptly. Seeking back afterwards is needed, or the next samples would overwrite the
    // start.
    std::fseek(wavFile, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof(header), wavFile);
    std::fseek(wavFile, position, SEEK_SET);
    std::fflush(wavFile);
}

}  // namespace audio
