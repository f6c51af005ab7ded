// SDL's own mappings stay in force: SDL_GAMECONTROLLERCONFIG swaps a pad's south and east.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "tests/support/virtual_pad.h"

namespace pad = corvane::pad;
namespace in = corvane::input;

TEST(SdlMappings, TheEnvironmentsMappingDecidesWhichButtonIsA) {
  // The virtual pad's GUID, learnt with the joystick subsystem alone.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  char guid[33] = {};
  {
    testsupport::VirtualPad probe(testsupport::kGenericPad);
    ASSERT_TRUE(probe.ok());
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(0), guid, sizeof guid);
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  // Without the name's CRC (digits 4-7): SDL2 lets a virtual device's automatic mapping take
  // the place of a mapping that names the CRC.
  std::fill(guid + 4, guid + 8, '0');
  const std::string mapping = std::string(guid) + ",Test generic pad,a:b1,b:b0,platform:Linux,";
  setenv("SDL_GAMECONTROLLERCONFIG", mapping.c_str(), 1);

  corvane::gamepad::initialize();
  pad::PADInit();
  testsupport::VirtualPad p(testsupport::kGenericPad);
  auto read = [] {
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PollEvent(&ev) == 1) in::detail::pump_event(ev, true);
    pad::PadStatus s[4];
    pad::PADRead(s);
    return s[0];
  };
  EXPECT_EQ(read().err, 0);
  p.raw_button(1, true);
  EXPECT_EQ(read().buttons, 0x0100);
  p.raw_button(1, false);
  p.raw_button(0, true);
  EXPECT_EQ(read().buttons, 0x0200);
}
