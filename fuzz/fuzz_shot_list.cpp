// A GRIDFALL_SHOT value through the frame list parser, and a GRIDFALL_PEEKZ value through the
// peek point parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shots.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  diag::setLevel(diag::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frames = shots::parseList(text);
  if (frames.size() > shots::kMaxFrames) __builtin_trap();
  shots::parsePeeks(text);
  return 0;
}
