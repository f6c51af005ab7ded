// The host audio output fed by the AI DMA thread, and the optional WAV dump of what it plays.
#pragma once

#include <cstdint>

namespace audio {

struct Sink {
    // Queues interleaved stereo s16 frames (left first) for playback.
    void (*push)(const int16_t* frames, uint32_t count);
    // Frames still waiting to be played.
    uint32_t (*queued)();
    uint32_t rate;  // 32000
};

// Installs the sink (owned by the caller, outliving its use); returns the previous one.
Sink* setSink(Sink* sink);
Sink* sink();

// Appends stereo frames to the GRIDFALL_WAV file when that variable is set.
void dumpWav(const int16_t* frames, uint32_t count);

// Writes the 44-byte header of a 32 kHz stereo 16-bit WAV file holding `frames` frames.
void wavHeader(uint8_t out[44], uint32_t frames);

}  // namespace audio
