// The application's audio output: one audio stream on the default playback device for the
// 32 kHz stereo 16-bit blocks of the AI DMA thread, with the gain of the volume settings.
#pragma once

#include <cstdint>

namespace app {

// Unless GRIDFALL_MUTE is set: opens the device, sets the gain from the settings and
// installs the sink; true when the sink was installed.
bool openAudio();
// Closes the device; the sink stays installed and drops what it is given.
void closeAudio();
void setVolume(float gain);

// The sink's operations: queue `count` interleaved frames (left first); frames still queued.
void audioPush(const int16_t* frames, uint32_t count);
uint32_t audioQueued();

}  // namespace app
