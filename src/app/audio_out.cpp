/*
 * Plays the game's sound through one device stream, fed by two sink functions that are called
 * through appSink. One mutex guards the stream pointer in every function, so a push after
 * closeAudio finds null and is dropped.
 */
#include "app/audio_out.h"

#include <cstdlib>
#include <mutex>

#include "app/settings.h"
#include "hw/audio.h"
#include "platform/sdl3_app.h"
#include "runtime/log.h"

namespace app {
namespace {

std::mutex audioMutex;
sdl::AudioStream* stream = nullptr;
audio::Sink appSink{audioPush, audioQueued, 32000};

}  // namespace

bool openAudio() {
    if (std::getenv("GRIDFALL_MUTE") != nullptr) return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        diag::log(diag::kWarn, "audio unavailable: %s", SDL_GetError());
        return false;
    }
    {
        std::lock_guard lock(audioMutex);
        // An already open stream is kept on a second call.
        if (stream == nullptr) stream = sdl::OpenAudioDeviceStream(32000, AUDIO_S16LSB, 2);
        if (stream == nullptr) {
            diag::log(diag::kWarn, "could not open an audio device: %s", SDL_GetError());
            return false;
        }
    }
    const settings::Settings& s = settings::get();
    // setVolume takes audioMutex itself, and a std::mutex is not recursive, so the lock above must
    // be released first. A volume of 80 gives a gain of 0.8.
    setVolume(s.mute ? 0.0f : float(s.volume) / 100.0f);
    {
        std::lock_guard lock(audioMutex);
        sdl::ResumeAudioStreamDevice(stream);
    }
    diag::log(diag::kInfo, "audio: %s driver, device open", sdl::GetCurrentAudioDriver());
    audio::setSink(&appSink);
    return true;
}

void closeAudio() {
    std::lock_guard lock(audioMutex);
    sdl::DestroyAudioStream(stream);
    stream = nullptr;
}

void setVolume(float gain) {
    std::lock_guard lock(audioMutex);
    if (stream != nullptr) sdl::SetAudioStreamGain(stream, gain);
}

void audioPush(const int16_t* frames, uint32_t count) {
    std::lock_guard lock(audioMutex);
    // A frame is two 16-bit samples, 4 bytes: 800 frames are 3200 bytes.
    if (stream != nullptr && count > 0) sdl::PutAudioStreamData(stream, frames, int(count * 4));
}

uint32_t audioQueued() {
    std::lock_guard lock(audioMutex);
    if (stream == nullptr) return 0;
    const int queued = sdl::GetAudioStreamQueued(stream);
    // A negative count, SDL's error result, reads as an empty queue.
    return queued > 0 ? uint32_t(queued) / 4 : 0;
}

}  // namespace app
