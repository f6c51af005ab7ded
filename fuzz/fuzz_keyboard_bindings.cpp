// keyboard_bindings.dat's bytes into the live keyboard table, with its repairs, then one
// binding-set build of every port from what was loaded.
#include <cstddef>
#include <cstdint>

#include "corvane/core/log.h"
#include "corvane/input/pad.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::pad::reset_for_test();
  corvane::pad::load_keyboard_bindings_from(data, size);
  for (uint32_t port = 0; port < 4; ++port) (void)corvane::pad::port_state(port);
  return 0;
}
