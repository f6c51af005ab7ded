// A GRIDFALL_VPAD_PLAN value through the plan parser; the steps come out sorted and finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/vpad.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  diag::setLevel(diag::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto steps = vpad::parsePlan(std::string_view(reinterpret_cast<const char*>(data), size));
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!std::isfinite(steps[i].time) || (i > 0 && steps[i].time < steps[i - 1].time)) __builtin_trap();
  }
  return 0;
}
