// The GX API's window side on SDL's dummy video driver: VIConfigure asks for a resize when
// the EFB size changes, and the framebuffer-size forward answers with null outputs too.
#include <gtest/gtest.h>

#include <SDL.h>

#include "corvane/core/config.h"
#include "corvane/core/window.h"
#include "corvane/gx/api.h"
#include "corvane/gx/efb.h"

namespace window = corvane::window;
using namespace corvane::gx;

namespace {

int pending_resizes() {
  SDL_PumpEvents();
  SDL_Event e[16];
  const Uint32 t = window::g_user_event_base + window::kDeferredResize;
  return SDL_PeepEvents(e, 16, SDL_GETEVENT, t, t);
}

TEST(GxApiWindow, RenderModeChangesAskForAResize) {
  corvane::InitConfig& c = corvane::mutable_config();
  c.app_name = "GX API window";
  c.window_width = 640;
  c.window_height = 480;
  ASSERT_TRUE(window::initialize()) << SDL_GetError();
  window::g_user_event_base = SDL_RegisterEvents(2);
  ASSERT_TRUE(window::create_window(corvane::Backend::Vulkan));
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  RenderModeObj mode = kDefaultRenderMode;
  VIConfigure(&mode);  // 640 x 480 as before: no resize
  EXPECT_EQ(pending_resizes(), 0);
  mode.efb_height = 448;
  VIConfigure(&mode);
  EXPECT_EQ(pending_resizes(), 1);
  VIConfigure(&mode);
  EXPECT_EQ(pending_resizes(), 0);
  VIConfigure(nullptr);  // back to 640 x 480
  EXPECT_EQ(pending_resizes(), 1);
  EXPECT_EQ(efb_size().height, 480u);

  uint32_t w = 0, h = 0;
  corvane::get_framebuffer_size(&w, &h);
  EXPECT_EQ(w, window::get_window_size().fb_width);
  EXPECT_EQ(h, window::get_window_size().fb_height);
  uint32_t only = 0;
  corvane::get_framebuffer_size(nullptr, &only);
  EXPECT_EQ(only, h);
  corvane::get_framebuffer_size(nullptr, nullptr);
  window::destroy_window();
  window::shutdown();
}

}  // namespace
