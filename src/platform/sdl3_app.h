#pragma once
// SDL3-style calls over SDL2 for the application: an audio stream on the default playback
// device (SDL2's queue API, gain applied in software), message boxes, display bounds, the
// keyboard state, gamepad buttons and an always-on-top window.

#include <cstdint>

#include <SDL.h>

#include "platform/sdl3.h"

namespace sdl {

// ---- Audio --------------------------------------------------------------------------------
struct AudioStream;

// The default playback device, paused, with no callback; null on failure (SDL_GetError).
AudioStream* OpenAudioDeviceStream(int freq, SDL_AudioFormat format, int channels);
bool ResumeAudioStreamDevice(AudioStream* stream);
// Queues `len` bytes; 16-bit samples are scaled by the gain and clamped.
bool PutAudioStreamData(AudioStream* stream, const void* data, int len);
// Bytes still queued; -1 on failure.
int GetAudioStreamQueued(AudioStream* stream);
bool SetAudioStreamGain(AudioStream* stream, float gain);
float GetAudioStreamGain(AudioStream* stream);
void DestroyAudioStream(AudioStream* stream);
const char* GetCurrentAudioDriver();

// The samples scaled by the gain, rounded and clamped to the 16-bit range.
void ApplyGain(int16_t* samples, size_t count, float gain);

// ---- Message boxes ------------------------------------------------------------------------
bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, SDL_Window* window);
// The id of the pressed button in `buttonid` (-1 when the box was closed otherwise).
bool ShowMessageBox(const SDL_MessageBoxData* data, int* buttonid);

// ---- Displays, windows, keyboard, gamepads -----------------------------------------------
// SDL3 display ids start at 1; 0 means none.
uint32_t GetDisplayForWindow(SDL_Window* window);
bool GetDisplayUsableBounds(uint32_t display, SDL_Rect* rect);
bool SetWindowAlwaysOnTop(SDL_Window* window, bool on);
// One byte per scancode, 1 while down; SDL owns the array.
const uint8_t* GetKeyboardState(int* numkeys);
// The joystick ids (SDL3's) of the gamepads; SDL_malloc'ed, free with SDL_free.
uint32_t* GetGamepads(int* count);
inline constexpr int GAMEPAD_BUTTON_BACK = 4;

}  // namespace sdl
