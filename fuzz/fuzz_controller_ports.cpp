// controller_ports.dat's bytes through the preference parser.
#include <array>
#include <cstddef>
#include <cstdint>

#include "corvane/input/gamepad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<corvane::gamepad::PortPreference, 4> prefs;
  uint16_t rumble[2] = {0x8000, 0x8000};
  // Preferences reach match_preference only after the parser accepts the input; each is matched
  // against the same fixed argument and the result is dropped.
  if (corvane::gamepad::parse_port_preferences({data, size}, prefs, rumble))
    for (const auto& p : prefs) (void)corvane::gamepad::match_preference(p, {"00", "x"});
  return 0;
}
