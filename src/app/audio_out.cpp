#include "app/audio_out.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>

#include "hw/audio.h"
#include "runtime/log.h"

namespace app {
namespace {

constexpr int kRate = 32000;

std::mutex audioMutex;
SDL_AudioDeviceID device = 0;
audio::Sink appSink{appAudioPush, appAudioQueued, kRate};

}  // namespace

bool openAudio() {
    if (std::getenv("GRIDFALL_MUTE") != nullptr) return false;
    std::lock_guard<std::mutex> lock(audioMutex);
    if (device != 0) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        diag::log(diag::kWarn, "audio: cannot start SDL audio: %s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = nullptr;  // queue API
    SDL_AudioSpec have{};
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        diag::log(diag::kWarn, "audio: cannot open an audio device: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(device, 0);
    audio::setSink(&appSink);
    diag::log(diag::kInfo, "audio: %s, 32000 Hz stereo", SDL_GetCurrentAudioDriver());
    return true;
}

void closeAudio() {
    std::lock_guard<std::mutex> lock(audioMutex);
    if (device == 0) return;
    if (audio::sink() == &appSink) audio::setSink(nullptr);
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void appAudioPush(const int16_t* frames, uint32_t count) {
    std::lock_guard<std::mutex> lock(audioMutex);
    if (device == 0 || count == 0) return;
    SDL_QueueAudio(device, frames, count * 4);
}

uint32_t appAudioQueued() {
    std::lock_guard<std::mutex> lock(audioMutex);
    if (device == 0) return 0;
    return SDL_GetQueuedAudioSize(device) / 4;
}

}  // namespace app
