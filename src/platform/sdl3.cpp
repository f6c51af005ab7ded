/*
 * Maps an SDL3-shaped interface onto SDL2 calls. Creation options are collected in property sets,
 * kept in one mutex-guarded registry, and the window and renderer creators read them back and
 * translate them to SDL2 arguments. Most other functions are thin adapters that turn SDL2's int or
 * void results into bool and set an SDL error where SDL2 would give none. Events stay SDL2
 * structs: helpers classify them, find their window and rescale mouse coordinates in place.
 */
#include "platform/sdl3.h"

#include <map>
#include <mutex>
#include <string>
#include <variant>


namespace sdl {

namespace {

using Value = std::variant<std::string, int64_t, bool, void*>;

// The mutex guards both the id counter and the sets. Ids start at 1, which leaves 0 free to mean
// no set.
struct Registry {
  std::mutex mutex;
  PropertiesID next = 1;
  std::map<PropertiesID, std::map<std::string, Value>> sets;
};

// The registry is never deleted, so a call made during static destruction still finds a live mutex
// and map.
Registry& registry() {
  static Registry* r = new Registry;  // lives until exit, used from any thread
  return *r;
}

// T selects the variant alternative, and readers must ask for the same one. Setting a name again
// replaces its value, even one of another type. An empty name or an unknown set fails with an SDL
// error.
template <typename T>
bool set_value(PropertiesID props, const char* name, T value) {
  if (name == nullptr || *name == '\0') {
    SDL_SetError("Parameter '%s' is invalid", "name");
    return false;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sets.find(props);
  if (it == r.sets.end()) {
    SDL_SetError("Parameter '%s' is invalid", "props");
    return false;
  }
  it->second[name] = Value(std::move(value));
  return true;
}

// Returns a copy made under the lock. The stored type must match T exactly: a number read as a
// boolean yields the fallback, not a conversion.
template <typename T>
T get_value(PropertiesID props, const char* name, T fallback) {
  if (name == nullptr) return fallback;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sets.find(props);
  if (it == r.sets.end()) return fallback;
  auto v = it->second.find(name);
  if (v == it->second.end()) return fallback;
  if (const T* p = std::get_if<T>(&v->second)) return *p;
  return fallback;
}

// For SDL2 calls that return 0 on success and a negative value on failure.
bool ok(int result) { return result == 0; }

// SDL3's window calls report a missing window; SDL2's do nothing.
bool has_window(SDL_Window* window) {
  if (window != nullptr) return true;
  SDL_SetError("Invalid window");
  return false;
}

}  // namespace

PropertiesID CreateProperties() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  PropertiesID id = r.next++;
  // Inserts the empty set. Without this entry the setters would reject the new id as unknown.
  r.sets[id];
  return id;
}

// Unknown ids, 0 included, are ignored. String pointers obtained from the set become invalid here.
void DestroyProperties(PropertiesID props) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sets.erase(props);
}

bool SetStringProperty(PropertiesID props, const char* name, const char* value) {
  // Null is stored as an empty string, so a later read gives "" and not the fallback.
  return set_value(props, name, std::string(value ? value : ""));
}
bool SetNumberProperty(PropertiesID props, const char* name, int64_t value) {
  return set_value(props, name, value);
}
bool SetBooleanProperty(PropertiesID props, const char* name, bool value) {
  return set_value(props, name, value);
}
// Stores the bare pointer. The set does not own what it points to, so the object must outlive its
// use through the set.
bool SetPointerProperty(PropertiesID props, const char* name, void* value) {
  return set_value(props, name, value);
}

// Does not go through get_value, whose copy of the string would be gone on return. The result
// points into the registry and outlives the lock: it stays valid only until the property is set
// again or its set is destroyed, so callers must not do either on another thread while using it.
const char* GetStringProperty(PropertiesID props, const char* name, const char* fallback) {
  if (name == nullptr) return fallback;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sets.find(props);
  if (it == r.sets.end()) return fallback;
  auto v = it->second.find(name);
  if (v == it->second.end()) return fallback;
  if (const std::string* p = std::get_if<std::string>(&v->second)) return p->c_str();
  return fallback;
}
int64_t GetNumberProperty(PropertiesID props, const char* name, int64_t fallback) {
  return get_value<int64_t>(props, name, fallback);
}
bool GetBooleanProperty(PropertiesID props, const char* name, bool fallback) {
  return get_value<bool>(props, name, fallback);
}
void* GetPointerProperty(PropertiesID props, const char* name, void* fallback) {
  return get_value<void*>(props, name, fallback);
}

SDL_Window* CreateWindowWithProperties(PropertiesID props) {
  // Copied at once, so the title no longer depends on the set.
  std::string title = GetStringProperty(props, PROP_WINDOW_CREATE_TITLE_STRING, "");
  // The undefined position has the same value in SDL2, so it passes through without translation.
  // Options missing from the set take the fallbacks given here.
  const int x = static_cast<int>(
      GetNumberProperty(props, PROP_WINDOW_CREATE_X_NUMBER, WINDOWPOS_UNDEFINED));
  const int y = static_cast<int>(
      GetNumberProperty(props, PROP_WINDOW_CREATE_Y_NUMBER, WINDOWPOS_UNDEFINED));
  const int w = static_cast<int>(GetNumberProperty(props, PROP_WINDOW_CREATE_WIDTH_NUMBER, 0));
  const int h = static_cast<int>(GetNumberProperty(props, PROP_WINDOW_CREATE_HEIGHT_NUMBER, 0));
  const uint64_t flags =
      static_cast<uint64_t>(GetNumberProperty(props, PROP_WINDOW_CREATE_FLAGS_NUMBER, 0));
  // Flags are mapped one by one, and bits not named here are dropped rather than passed to SDL2,
  // where they could mean something else.
  uint32_t sdl2 = 0;
  if (flags & WINDOW_HIDDEN) sdl2 |= SDL_WINDOW_HIDDEN;
  if (flags & WINDOW_RESIZABLE) sdl2 |= SDL_WINDOW_RESIZABLE;
  if (flags & WINDOW_HIGH_PIXEL_DENSITY) sdl2 |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (flags & WINDOW_FULLSCREEN) sdl2 |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (flags & WINDOW_MINIMIZED) sdl2 |= SDL_WINDOW_MINIMIZED;
  return SDL_CreateWindow(title.c_str(), x, y, w, h, sdl2);
}

// Bits without a mapping are left out: SDL2's 0x1221 (desktop full screen, resizable, input focus)
// becomes 0x221.
uint64_t GetWindowFlags(SDL_Window* window) {
  const uint32_t f = SDL_GetWindowFlags(window);
  uint64_t out = 0;
  if (f & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) out |= WINDOW_FULLSCREEN;
  if (f & SDL_WINDOW_HIDDEN) out |= WINDOW_HIDDEN;
  if (f & SDL_WINDOW_RESIZABLE) out |= WINDOW_RESIZABLE;
  if (f & SDL_WINDOW_MINIMIZED) out |= WINDOW_MINIMIZED;
  if (f & SDL_WINDOW_INPUT_FOCUS) out |= WINDOW_INPUT_FOCUS;
  if (f & SDL_WINDOW_ALLOW_HIGHDPI) out |= WINDOW_HIGH_PIXEL_DENSITY;
  return out;
}

bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
  return ok(SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
}

// SDL2 returns nothing here, so true means that the call was made, not that the window system
// honoured it. The same holds for the other setters that check the window first.
bool SetWindowTitle(SDL_Window* window, const char* title) {
  if (!has_window(window)) return false;
  SDL_SetWindowTitle(window, title);
  return true;
}

bool SetWindowSize(SDL_Window* window, int w, int h) {
  // Checked here because SDL2's call returns no result that could report a bad size to the caller.
  if (window == nullptr || w <= 0 || h <= 0) {
    SDL_SetError(window ? "Invalid window size" : "Invalid window");
    return false;
  }
  SDL_SetWindowSize(window, w, h);
  return true;
}

bool SetWindowPosition(SDL_Window* window, int x, int y) {
  if (!has_window(window)) return false;
  SDL_SetWindowPosition(window, x, y);
  return true;
}

bool SetWindowMinimumSize(SDL_Window* window, int w, int h) {
  if (!has_window(window)) return false;
  SDL_SetWindowMinimumSize(window, w, h);
  return true;
}

bool SetWindowIcon(SDL_Window* window, SDL_Surface* icon) {
  if (window == nullptr || icon == nullptr) {
    SDL_SetError(window ? "Invalid icon" : "Invalid window");
    return false;
  }
  SDL_SetWindowIcon(window, icon);
  return true;
}

bool ShowWindow(SDL_Window* window) {
  if (!has_window(window)) return false;
  SDL_ShowWindow(window);
  return true;
}

bool RestoreWindow(SDL_Window* window) {
  if (!has_window(window)) return false;
  SDL_RestoreWindow(window);
  return true;
}

// A null window leaves w and h untouched, so callers should initialise them.
bool GetWindowSize(SDL_Window* window, int* w, int* h) {
  if (!has_window(window)) return false;
  SDL_GetWindowSize(window, w, h);
  return true;
}

bool GetWindowSizeInPixels(SDL_Window* window, int* w, int* h) {
  if (!has_window(window)) return false;
  SDL_GetWindowSizeInPixels(window, w, h);
  return true;
}

// The ratio comes from the widths alone: 1600 pixels across 800 units give 2.0.
float GetWindowDisplayScale(SDL_Window* window) {
  int w = 0, h = 0, pw = 0, ph = 0;
  if (!GetWindowSize(window, &w, &h) || !GetWindowSizeInPixels(window, &pw, &ph)) return 0.0f;
  // A window without width has no ratio, so it counts as unscaled instead of dividing by zero.
  if (w <= 0) return 1.0f;
  return static_cast<float>(pw) / static_cast<float>(w);
}

SDL_Renderer* CreateRendererWithProperties(PropertiesID props) {
  auto* window = static_cast<SDL_Window*>(
      GetPointerProperty(props, PROP_RENDERER_CREATE_WINDOW_POINTER, nullptr));
  // The window is the one required property; a missing one, or one stored as another type, ends
  // here.
  if (window == nullptr) {
    SDL_SetError("Parameter '%s' is invalid", "window");
    return nullptr;
  }
  // The software renderer draws into the window's framebuffer; SDL2 would back that with a
  // GL texture, whose context works only on the thread that made it. The native X11
  // framebuffer works from the render worker.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  uint32_t flags = SDL_RENDERER_SOFTWARE;
  // Any non-zero number asks for vsync, since SDL2 only knows on and off.
  if (GetNumberProperty(props, PROP_RENDERER_CREATE_PRESENT_VSYNC_NUMBER, 0) != 0)
    flags |= SDL_RENDERER_PRESENTVSYNC;
  // -1 lets SDL2 pick the first render driver that supports the flags.
  return SDL_CreateRenderer(window, -1, flags);
}

// The size and mode are ignored because Disabled is the only mode; a logical size of 0 by 0 is how
// SDL2 turns the feature off.
bool SetRenderLogicalPresentation(SDL_Renderer* renderer, int, int, LogicalPresentation) {
  return ok(SDL_RenderSetLogicalSize(renderer, 0, 0));
}

bool SetRenderScale(SDL_Renderer* renderer, float x, float y) {
  return ok(SDL_RenderSetScale(renderer, x, y));
}

bool GetRenderScale(SDL_Renderer* renderer, float* x, float* y) {
  if (renderer == nullptr) {
    SDL_SetError("Invalid renderer");
    return false;
  }
  SDL_RenderGetScale(renderer, x, y);
  return true;
}

bool GetRenderOutputSize(SDL_Renderer* renderer, int* w, int* h) {
  return ok(SDL_GetRendererOutputSize(renderer, w, h));
}

// Rewrites the event in place, so convert each event only once: a second call would divide by the
// scale again. Wheel, touch and other events pass through unchanged and still return true.
bool ConvertEventToRenderCoordinates(SDL_Renderer* renderer, SDL_Event* event) {
  if (renderer == nullptr || event == nullptr) {
    SDL_SetError("Invalid renderer");
    return false;
  }
  float sx = 1.0f, sy = 1.0f;
  SDL_RenderGetScale(renderer, &sx, &sy);
  // Guards the divisions below; the event keeps its window coordinates.
  if (sx <= 0.0f || sy <= 0.0f) return true;
  switch (event->type) {
    case SDL_MOUSEMOTION:
      // SDL2 holds mouse coordinates as integers, so the fraction is cut off: x 301 at scale 2
      // becomes 150.
      event->motion.x = static_cast<Sint32>(static_cast<float>(event->motion.x) / sx);
      event->motion.y = static_cast<Sint32>(static_cast<float>(event->motion.y) / sy);
      event->motion.xrel = static_cast<Sint32>(static_cast<float>(event->motion.xrel) / sx);
      event->motion.yrel = static_cast<Sint32>(static_cast<float>(event->motion.yrel) / sy);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      event->button.x = static_cast<Sint32>(static_cast<float>(event->button.x) / sx);
      event->button.y = static_cast<Sint32>(static_cast<float>(event->button.y) / sy);
      break;
    default:
      break;
  }
  return true;
}

// Masks that match no known format give SDL_PIXELFORMAT_UNKNOWN, which is 0.
uint32_t GetPixelFormatForMasks(int bpp, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return SDL_MasksToPixelFormatEnum(bpp, r, g, b, a);
}

// SDL2 wraps the pixels without copying them, so the buffer must stay alive until the surface is
// freed, and the caller still frees it. The depth is derived from the format, so the two cannot
// disagree.
SDL_Surface* CreateSurfaceFrom(int w, int h, uint32_t format, void* pixels, int pitch) {
  return SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, SDL_BITSPERPIXEL(format), pitch,
                                            format);
}

bool InitSubSystem(uint32_t flags) { return ok(SDL_InitSubSystem(flags)); }

bool SetHint(const char* name, const char* value) {
  // SDL2 refuses a hint when an environment variable of that name overrides it, and sets no error
  // of its own for that.
  if (SDL_SetHint(name, value)) return true;
  SDL_SetError("Hint %s was not set", name);
  return false;
}

bool DisableScreenSaver() {
  SDL_DisableScreenSaver();
  return true;
}

bool EnableScreenSaver() {
  SDL_EnableScreenSaver();
  return true;
}

// The filter and userdata together identify the watch, so RemoveEventWatch needs the same pair.
// SDL may run the filter on whichever thread adds an event, so it must not assume the main thread.
bool AddEventWatch(SDL_EventFilter filter, void* userdata) {
  if (filter == nullptr) {
    SDL_SetError("Parameter '%s' is invalid", "filter");
    return false;
  }
  SDL_AddEventWatch(filter, userdata);
  return true;
}

void RemoveEventWatch(SDL_EventFilter filter, void* userdata) { SDL_DelEventWatch(filter, userdata); }

uint32_t RegisterEvents(int count) {
  const Uint32 first = SDL_RegisterEvents(count);
  // SDL2 reports that no event types are left as the largest Uint32, which must not reach callers
  // as a usable type.
  return first == static_cast<Uint32>(-1) ? 0 : first;
}

bool PushEvent(SDL_Event* event) {
  // SDL2 returns 1 when queued, 0 when a filter dropped the event and a negative value on error.
  // Only the filtered case needs a message here, as SDL sets its own for errors.
  const int r = SDL_PushEvent(event);
  if (r == 1) return true;
  if (r == 0) SDL_SetError("The event was filtered");
  return false;
}

bool WaitEvent(SDL_Event* event) { return SDL_WaitEvent(event) == 1; }

EventKind GetEventKind(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: return EventKind::Quit;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return EventKind::WindowCloseRequested;
        case SDL_WINDOWEVENT_MOVED: return EventKind::WindowMoved;
        // SDL2 sends this for every size change, whether by the user or by a call. The narrower
        // SDL_WINDOWEVENT_RESIZED falls to WindowOther, so one resize is not handled twice.
        case SDL_WINDOWEVENT_SIZE_CHANGED: return EventKind::WindowPixelSizeChanged;
        // SDL2 has no event for a scale change, so a move to another display stands in for it.
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: return EventKind::WindowDisplayScaleChanged;
        case SDL_WINDOWEVENT_FOCUS_GAINED: return EventKind::WindowFocusGained;
        case SDL_WINDOWEVENT_FOCUS_LOST: return EventKind::WindowFocusLost;
        default: return EventKind::WindowOther;
      }
    case SDL_KEYDOWN: return EventKind::KeyDown;
    case SDL_KEYUP: return EventKind::KeyUp;
    case SDL_TEXTEDITING: return EventKind::TextEditing;
    case SDL_TEXTINPUT: return EventKind::TextInput;
    case SDL_MOUSEMOTION: return EventKind::MouseMotion;
    case SDL_MOUSEBUTTONDOWN: return EventKind::MouseButtonDown;
    case SDL_MOUSEBUTTONUP: return EventKind::MouseButtonUp;
    case SDL_MOUSEWHEEL: return EventKind::MouseWheel;
    case SDL_CONTROLLERAXISMOTION: return EventKind::GamepadAxisMotion;
    case SDL_CONTROLLERBUTTONDOWN: return EventKind::GamepadButtonDown;
    case SDL_CONTROLLERBUTTONUP: return EventKind::GamepadButtonUp;
    case SDL_CONTROLLERDEVICEADDED: return EventKind::GamepadAdded;
    case SDL_CONTROLLERDEVICEREMOVED: return EventKind::GamepadRemoved;
    case SDL_CONTROLLERDEVICEREMAPPED: return EventKind::GamepadRemapped;
    case SDL_FINGERDOWN: return EventKind::FingerDown;
    case SDL_FINGERUP: return EventKind::FingerUp;
    case SDL_FINGERMOTION: return EventKind::FingerMotion;
    case SDL_DROPFILE: return EventKind::DropFile;
    case SDL_DROPTEXT: return EventKind::DropText;
    case SDL_DROPBEGIN: return EventKind::DropBegin;
    case SDL_DROPCOMPLETE: return EventKind::DropComplete;
    // Types from SDL_USEREVENT up are those handed out by RegisterEvents; whatever else has no
    // case above is Other.
    default: return e.type >= SDL_USEREVENT ? EventKind::User : EventKind::Other;
  }
}

SDL_Window* GetWindowFromEvent(const SDL_Event& e) {
  // Each event struct keeps its window id in its own member, so the type must be checked before
  // reading it. 0 stays for types without a window, such as controller events, because SDL's
  // window ids start at 1.
  Uint32 id = 0;
  switch (e.type) {
    case SDL_WINDOWEVENT: id = e.window.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: id = e.key.windowID; break;
    case SDL_TEXTEDITING: id = e.edit.windowID; break;
    case SDL_TEXTINPUT: id = e.text.windowID; break;
    case SDL_MOUSEMOTION: id = e.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
    case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: id = e.tfinger.windowID; break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: id = e.drop.windowID; break;
    default:
      if (e.type >= SDL_USEREVENT) id = e.user.windowID;
      break;
  }
  // Also null when the window was destroyed while its event was still queued.
  return id == 0 ? nullptr : SDL_GetWindowFromID(id);
}

// SDL creates the folder if it is missing. The caller releases either path with SDL_free.
char* GetPrefPath(const char* org, const char* app) { return SDL_GetPrefPath(org, app); }
char* GetBasePath() { return SDL_GetBasePath(); }

}  // namespace sdl
