// Button prompts, the test virtual pad and frame shots as the frame loop calls them. Minimal
// versions: they do nothing yet.
#pragma once

#include <cstdint>

namespace prompts {
void keyboardUsed();
void pollGamepads();
}  // namespace prompts

namespace vpad {
void attach();
void tick();
}  // namespace vpad

namespace shots {
void configure();
void onFrame(uint64_t frameNumber);
void collect();
}  // namespace shots
