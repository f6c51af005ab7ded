#pragma once
// SDL3-style calls over SDL2 for the layer's window, events, renderer and hints: property sets
// for window and renderer creation, bool results (SDL_GetError holds the reason), SDL3's event
// kinds read from SDL2's events, and the window's native X11 handles.

#include <cstdint>
#include <string>

#include <SDL.h>

namespace sdl {

// ---- Properties ---------------------------------------------------------------------------
// A property set: named strings, numbers, booleans and pointers. 0 is no set.
using PropertiesID = uint32_t;

PropertiesID CreateProperties();
void DestroyProperties(PropertiesID props);
bool SetStringProperty(PropertiesID props, const char* name, const char* value);
bool SetNumberProperty(PropertiesID props, const char* name, int64_t value);
bool SetBooleanProperty(PropertiesID props, const char* name, bool value);
bool SetPointerProperty(PropertiesID props, const char* name, void* value);
const char* GetStringProperty(PropertiesID props, const char* name, const char* fallback);
int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t fallback);
bool GetBooleanProperty(PropertiesID props, const char* name, bool fallback);
void* GetPointerProperty(PropertiesID props, const char* name, void* fallback);

inline constexpr const char* PROP_WINDOW_CREATE_TITLE_STRING = "SDL.window.create.title";
inline constexpr const char* PROP_WINDOW_CREATE_X_NUMBER = "SDL.window.create.x";
inline constexpr const char* PROP_WINDOW_CREATE_Y_NUMBER = "SDL.window.create.y";
inline constexpr const char* PROP_WINDOW_CREATE_WIDTH_NUMBER = "SDL.window.create.width";
inline constexpr const char* PROP_WINDOW_CREATE_HEIGHT_NUMBER = "SDL.window.create.height";
inline constexpr const char* PROP_WINDOW_CREATE_FLAGS_NUMBER = "SDL.window.create.flags";
inline constexpr const char* PROP_WINDOW_CREATE_EXTERNAL_GRAPHICS_CONTEXT_BOOLEAN =
    "SDL.window.create.external_graphics_context";
inline constexpr const char* PROP_RENDERER_CREATE_WINDOW_POINTER = "SDL.renderer.create.window";
inline constexpr const char* PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER =
    "SDL.renderer.create.present_vsync";

// ---- Windows ------------------------------------------------------------------------------
// SDL3's flag values; SDL2 uses the same bits for these.
inline constexpr uint64_t WINDOW_FULLSCREEN = 0x1;
inline constexpr uint64_t WINDOW_HIDDEN = 0x8;
inline constexpr uint64_t WINDOW_RESIZABLE = 0x20;
inline constexpr uint64_t WINDOW_MINIMIZED = 0x40;
inline constexpr uint64_t WINDOW_INPUT_FOCUS = 0x200;
inline constexpr uint64_t WINDOW_HIGH_PIXEL_DENSITY = 0x2000;
inline constexpr int WINDOWPOS_UNDEFINED = 0x1FFF0000;
inline constexpr int WINDOWPOS_CENTERED = 0x2FFF0000;

// Title, x, y, width, height and flags from the set. SDL3's full screen is the desktop-sized
// kind; an external graphics context needs nothing from SDL2.
SDL_Window* CreateWindowWithProperties(PropertiesID props);
// SDL3's flags: WINDOW_FULLSCREEN for either SDL2 full-screen kind.
uint64_t GetWindowFlags(SDL_Window* window);
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen);
bool SetWindowTitle(SDL_Window* window, const char* title);
bool SetWindowSize(SDL_Window* window, int w, int h);
bool SetWindowPosition(SDL_Window* window, int x, int y);
bool SetWindowMinimumSize(SDL_Window* window, int w, int h);
bool SetWindowIcon(SDL_Window* window, SDL_Surface* icon);
bool ShowWindow(SDL_Window* window);
bool RestoreWindow(SDL_Window* window);
bool GetWindowSize(SDL_Window* window, int* w, int* h);
bool GetWindowSizeInPixels(SDL_Window* window, int* w, int* h);
// Pixels per window unit (SDL2 has no content scale of its own); 0 on failure.
float GetWindowDisplayScale(SDL_Window* window);

// The X11 display and window of an SDL window; false when it is not an X11 window.
struct X11Handles {
  void* display = nullptr;
  uint64_t window = 0;
};
bool GetX11Handles(SDL_Window* window, X11Handles& out);

// ---- Renderer -----------------------------------------------------------------------------
// The window from the set, with SDL2's software renderer: SDL2's accelerated renderers may
// only be used on the thread that made them, and the layer draws from its render worker.
SDL_Renderer* CreateRendererWithProperties(PropertiesID props);
enum class LogicalPresentation { Disabled };
bool SetRenderLogicalPresentation(SDL_Renderer* renderer, int w, int h, LogicalPresentation mode);
bool SetRenderScale(SDL_Renderer* renderer, float x, float y);
bool GetRenderScale(SDL_Renderer* renderer, float* x, float* y);
bool GetRenderOutputSize(SDL_Renderer* renderer, int* w, int* h);
// Window coordinates of mouse events to the renderer's coordinates (its scale).
bool ConvertEventToRenderCoordinates(SDL_Renderer* renderer, SDL_Event* event);

// ---- Surfaces -----------------------------------------------------------------------------
uint32_t GetPixelFormatForMasks(int bpp, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
SDL_Surface* CreateSurfaceFrom(int w, int h, uint32_t format, void* pixels, int pitch);

// ---- Subsystems, hints, events ------------------------------------------------------------
bool InitSubSystem(uint32_t flags);
bool SetHint(const char* name, const char* value);
bool DisableScreenSaver();
bool EnableScreenSaver();
bool AddEventWatch(SDL_EventFilter filter, void* userdata);
void RemoveEventWatch(SDL_EventFilter filter, void* userdata);
// The first of `count` new event types, or 0 when none are left.
uint32_t RegisterEvents(int count);
bool PushEvent(SDL_Event* event);
bool WaitEvent(SDL_Event* event);

// SDL3's event kinds, read from an SDL2 event (window events by their sub-type).
enum class EventKind {
  Other,
  Quit,
  WindowCloseRequested,
  WindowMoved,
  WindowPixelSizeChanged,
  WindowDisplayScaleChanged,
  WindowFocusGained,
  WindowFocusLost,
  WindowOther,
  KeyDown,
  KeyUp,
  TextEditing,
  TextInput,
  MouseMotion,
  MouseButtonDown,
  MouseButtonUp,
  MouseWheel,
  GamepadAxisMotion,
  GamepadButtonDown,
  GamepadButtonUp,
  GamepadAdded,    // SDL2 carries the device index
  GamepadRemoved,  // the joystick instance id
  GamepadRemapped,
  FingerDown,
  FingerUp,
  FingerMotion,
  DropFile,
  DropText,
  DropBegin,
  DropComplete,
  User,
};
EventKind GetEventKind(const SDL_Event& event);
// The window an event belongs to, or null for an event without one.
SDL_Window* GetWindowFromEvent(const SDL_Event& event);
// SDL3's joystick id of an SDL2 joystick instance id: SDL3's ids start at 1 and 0 means none,
// SDL2's start at 0 (a negative one is none).
inline uint32_t JoystickIdFromInstance(int32_t instance) {
  return instance < 0 ? 0u : static_cast<uint32_t>(instance) + 1u;
}

// ---- Time -----------------------------------------------------------------------------------
// Nanoseconds of a steady clock on SDL's tick base, so event timestamps compare with it.
uint64_t GetTicksNS();
// An SDL2 event's millisecond timestamp in GetTicksNS's nanoseconds.
inline uint64_t EventTimestampNS(const SDL_Event& event) { return uint64_t(event.common.timestamp) * 1000000u; }

// ---- Gamepads (sdl3_gamepad.cpp) ------------------------------------------------------------
// Joystick ids are SDL3's (JoystickIdFromInstance). Button numbers 0-20 are the same in
// SDL2 and SDL3; 21-25 do not exist in SDL2 and read released.
using Gamepad = SDL_GameController;
// The id of the joystick at an SDL2 device index, 0 when none.
uint32_t GetJoystickIDForIndex(int device_index);
Gamepad* OpenGamepad(uint32_t id);
void CloseGamepad(Gamepad* pad);
Gamepad* GetGamepadFromID(uint32_t id);
uint32_t GetGamepadID(Gamepad* pad);
const char* GetGamepadName(Gamepad* pad);
const char* GetGamepadNameForID(uint32_t id);
uint16_t GetGamepadVendor(Gamepad* pad);
uint16_t GetGamepadProduct(Gamepad* pad);
// SDL3's type numbers: 0 unknown, 1 standard, 2 Xbox 360, 3 Xbox One, 4 PS3, 5 PS4, 6 PS5,
// 7 Switch Pro, 8-10 Joy-Con left, right, pair, 11 GameCube.
inline constexpr int GAMEPAD_TYPE_STANDARD = 1;
inline constexpr int GAMEPAD_TYPE_XBOX360 = 2;
inline constexpr int GAMEPAD_TYPE_XBOXONE = 3;
inline constexpr int GAMEPAD_TYPE_NINTENDO_SWITCH_PRO = 7;
inline constexpr int GAMEPAD_TYPE_GAMECUBE = 11;
int GetGamepadType(Gamepad* pad);
// SDL2's type number in SDL3's numbering (the GameCube adapter is told by its ids).
int GamepadTypeFromSDL2(int sdl2_type, uint16_t vendor, uint16_t product);
// The 32-digit hex GUID.
std::string GetGamepadGUIDString(Gamepad* pad);
// Vendor and product held in a GUID string (0 and 0 when it holds none).
void GetJoystickGUIDInfo(const std::string& guid, uint16_t* vendor, uint16_t* product);
const char* GetGamepadSerial(Gamepad* pad);
int GetGamepadPlayerIndex(Gamepad* pad);
bool SetGamepadPlayerIndex(Gamepad* pad, int index);
bool RumbleGamepad(Gamepad* pad, uint16_t low, uint16_t high, uint32_t duration_ms);
bool SetGamepadLED(Gamepad* pad, uint8_t r, uint8_t g, uint8_t b);
bool GamepadHasRumble(Gamepad* pad);
bool GamepadHasRGBLED(Gamepad* pad);
bool GetGamepadButton(Gamepad* pad, int button);
int16_t GetGamepadAxis(Gamepad* pad, int axis);
const char* GetGamepadStringForButton(int button);
const char* GetGamepadStringForAxis(int axis);

// Folders: SDL_malloc'ed UTF-8 paths ending in a separator, or null.
char* GetPrefPath(const char* org, const char* app);
char* GetBasePath();

}  // namespace sdl
