// Native window handles; apart from the rest, since the X11 headers define plain names.
#include "platform/sdl3.h"

#include <SDL_syswm.h>

namespace sdl {

bool GetX11Handles(SDL_Window* window, X11Handles& out) {
  out = {};
  if (window == nullptr) {
    SDL_SetError("Invalid window");
    return false;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return false;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    out.display = info.info.x11.display;
    out.window = static_cast<uint64_t>(info.info.x11.window);
    return true;
  }
#endif
  SDL_SetError("Not an X11 window");
  return false;
}

}  // namespace sdl
