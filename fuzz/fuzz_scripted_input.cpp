// A GRIDFALL_INPUT text through the parse, then its overlay over a run of input frames with
// a screen load and a players' match.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hle/hostpad.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  diag::setLevel(diag::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  hostpad::ScriptState state;
  state.steps = hostpad::parseScript(text.c_str());
  state.screens["Title"] = {3, 40};
  state.screens["Pause"] = {90};
  for (uint32_t frame : {0u, 1u, 5u, 30u, 64u, 100u, 120u, 400u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    hostpad::PadStatus pad;
    hostpad::applyScript(state, frame, frame >= 64, frame >= 64, pad);
  }
  return 0;
}
