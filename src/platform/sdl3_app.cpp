/*
 * Puts SDL3-shaped calls on top of SDL2, turning its status codes into bools, nulls and one-based
 * display ids. Sound goes from the caller through PutAudioStreamData, which scales 16-bit samples
 * in a buffer owned by the stream, and on into the device's queue. A stream opens paused, so
 * queued data plays only after ResumeAudioStreamDevice, and DestroyAudioStream ends device and
 * stream together. The display, window, message box and gamepad calls keep no state here.
 */
#include "platform/sdl3_app.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/sdl3.h"

namespace sdl {

struct AudioStream {
  SDL_AudioDeviceID device = 0;
  SDL_AudioFormat format = 0;
  // Atomic, so one thread can change the gain while another queues data; `scaled` has no such
  // protection and belongs to the queuing thread.
  std::atomic<float> gain{1.0f};
  std::vector<int16_t> scaled;  // push buffer, reused
};

AudioStream* OpenAudioDeviceStream(int freq, SDL_AudioFormat format, int channels) {
  SDL_AudioSpec want{};
  want.freq = freq;
  want.format = format;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 512;
  want.callback = nullptr;  // the queue API
  SDL_AudioSpec have{};
  // Allowing no changes (the last 0) makes SDL convert to the device's own format, so the
  // requested format can be stored below without looking at `have`.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return nullptr;
  auto* stream = new AudioStream;
  stream->device = device;
  stream->format = format;
  return stream;
}

bool ResumeAudioStreamDevice(AudioStream* stream) {
  if (stream == nullptr) {
    SDL_SetError("Parameter '%s' is invalid", "stream");
    return false;
  }
  SDL_PauseAudioDevice(stream->device, 0);
  return true;
}

void ApplyGain(int16_t* samples, size_t count, float gain) {
  for (size_t i = 0; i < count; ++i) {
    // Widened before the clamp, since a cast alone would wrap: 20000 at gain 2.0 gives 40000,
    // stored as 32767.
    const long v = std::lrint(static_cast<float>(samples[i]) * gain);
    samples[i] = static_cast<int16_t>(std::clamp<long>(v, INT16_MIN, INT16_MAX));
  }
}

bool PutAudioStreamData(AudioStream* stream, const void* data, int len) {
  if (stream == nullptr || (data == nullptr && len > 0) || len < 0) {
    SDL_SetError("Parameter '%s' is invalid", stream ? "buf" : "stream");
    return false;
  }
  // Read once, so one call scales all its samples alike; bytes queued earlier keep the gain they
  // were queued with.
  const float gain = stream->gain.load();
  const bool s16 = stream->format == AUDIO_S16LSB || stream->format == AUDIO_S16MSB;
  if (gain == 1.0f || !s16) return SDL_QueueAudio(stream->device, data, static_cast<Uint32>(len)) == 0;
  const size_t count = static_cast<size_t>(len) / 2;
  // The caller's data is const, so scaling works on a copy. SDL_QueueAudio copies in turn, which
  // lets the next call reuse this buffer.
  stream->scaled.assign(static_cast<const int16_t*>(data), static_cast<const int16_t*>(data) + count);
  ApplyGain(stream->scaled.data(), count, gain);
  return SDL_QueueAudio(stream->device, stream->scaled.data(), static_cast<Uint32>(count * 2)) == 0;
}

int GetAudioStreamQueued(AudioStream* stream) {
  if (stream == nullptr) {
    SDL_SetError("Parameter '%s' is invalid", "stream");
    return -1;
  }
  // Capped so that a huge unsigned count can't turn negative and look like the -1 failure result.
  return static_cast<int>(std::min<Uint32>(SDL_GetQueuedAudioSize(stream->device), INT32_MAX));
}

bool SetAudioStreamGain(AudioStream* stream, float gain) {
  // Written as a negated comparison so that NaN is refused along with negative gains.
  if (stream == nullptr || !(gain >= 0.0f)) {
    SDL_SetError("Parameter '%s' is invalid", stream ? "gain" : "stream");
    return false;
  }
  stream->gain.store(gain);
  return true;
}

float GetAudioStreamGain(AudioStream* stream) { return stream ? stream->gain.load() : -1.0f; }

void DestroyAudioStream(AudioStream* stream) {
  if (stream == nullptr) return;
  SDL_CloseAudioDevice(stream->device);
  delete stream;
}

const char* GetCurrentAudioDriver() { return SDL_GetCurrentAudioDriver(); }

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, SDL_Window* window) {
  return SDL_ShowSimpleMessageBox(flags, title, message, window) == 0;
}

bool ShowMessageBox(const SDL_MessageBoxData* data, int* buttonid) {
  return SDL_ShowMessageBox(data, buttonid) == 0;
}

uint32_t GetDisplayForWindow(SDL_Window* window) {
  if (window == nullptr) return 0;
  const int index = SDL_GetWindowDisplayIndex(window);
  return index < 0 ? 0u : static_cast<uint32_t>(index) + 1u;
}

bool GetDisplayUsableBounds(uint32_t display, SDL_Rect* rect) {
  // Id 0 must stop here, because the subtraction below would wrap it round to index -1.
  if (display == 0 || rect == nullptr) {
    SDL_SetError("Invalid display");
    return false;
  }
  return SDL_GetDisplayUsableBounds(static_cast<int>(display - 1), rect) == 0;
}

bool SetWindowAlwaysOnTop(SDL_Window* window, bool on) {
  if (window == nullptr) {
    SDL_SetError("Invalid window");
    return false;
  }
  SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE);
  return true;
}

const uint8_t* GetKeyboardState(int* numkeys) { return SDL_GetKeyboardState(numkeys); }

uint32_t* GetGamepads(int* count) {
  std::vector<uint32_t> ids;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (SDL_IsGameController(i)) ids.push_back(JoystickIdFromInstance(SDL_JoystickGetDeviceInstanceID(i)));
  }
  // The extra element holds the closing 0 and keeps the request non-empty with no gamepads, so
  // null means only that the allocation failed.
  auto* out = static_cast<uint32_t*>(SDL_malloc((ids.size() + 1) * sizeof(uint32_t)));
  if (out == nullptr) {
    if (count) *count = 0;
    return nullptr;
  }
  std::copy(ids.begin(), ids.end(), out);
  out[ids.size()] = 0;
  if (count) *count = static_cast<int>(ids.size());
  return out;
}

}  // namespace sdl
