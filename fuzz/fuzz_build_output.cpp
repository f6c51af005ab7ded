// Build script output through prepare mode's line splitter and handler, in two reads split
// at the first byte's value; the progress lines go to a discarded standard output.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/prepare.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepare::OutputParser parser;
  const size_t split = size == 0 ? 0 : data[0] % size;
  parser.feed(reinterpret_cast<const char*>(data), split);
  parser.feed(reinterpret_cast<const char*>(data) + split, size - split);
  parser.finish();
  if (parser.tail().size() > prepare::OutputParser::kTailLines) __builtin_trap();
  for (const auto& line : parser.tail()) {
    if (line.size() > prepare::OutputParser::kMaxLine) __builtin_trap();
  }
  return 0;
}
