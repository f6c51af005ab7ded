// The "pad" scenario's record of its PADRead calls, read by gridfall_headless --pad-log:
// a count word, then per read the input frame, the mask and the 48 status bytes.
#pragma once

#include <cstdint>

namespace padring {

inline constexpr uint32_t kBase = 0x80A00000;
inline constexpr uint32_t kEntrySize = 56;
inline constexpr uint32_t kMaxReads = 3600;
inline constexpr uint32_t entry(uint32_t n) { return kBase + 4 + n * kEntrySize; }

}  // namespace padring
