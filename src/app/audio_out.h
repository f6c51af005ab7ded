// The application's audio output: an SDL audio device for signed 16-bit stereo at 32 kHz,
// installed as the AI DMA thread's sink. Without a device no sink is installed and the AI DMA
// thread paces itself.
#pragma once

#include <cstdint>

namespace app {

// Unless GRIDFALL_MUTE is set, opens the device and installs the sink; returns whether a sink
// was installed.
bool openAudio();
// Uninstalls the sink and closes the device (shutdown).
void closeAudio();

// The sink's operations: queue `count` interleaved frames (left first); frames still queued.
void appAudioPush(const int16_t* frames, uint32_t count);
uint32_t appAudioQueued();

}  // namespace app
