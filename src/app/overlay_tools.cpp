#include "app/overlay_tools.h"

namespace prompts {
void keyboardUsed() {}
void pollGamepads() {}
}  // namespace prompts

namespace vpad {
void attach() {}
void tick() {}
}  // namespace vpad

namespace shots {
void configure() {}
void onFrame(uint64_t) {}
void collect() {}
}  // namespace shots
