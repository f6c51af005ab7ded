// The test virtual pad: GRIDFALL_VPAD attaches an SDL virtual gamepad of a chosen kind, and
// GRIDFALL_VPAD_PLAN presses and releases its buttons and triggers at given times after the
// first frame. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vpad {

struct Kind {
    const char* name;
    uint16_t vendor;
    uint16_t product;
};
// By GRIDFALL_VPAD's exact value.
Kind kindOf(std::string_view value);

// An SDL gamepad button below 100, 100 + an SDL gamepad axis from 100 on.
inline constexpr int32_t kAxisBase = 100;
struct Step {
    double time;      // seconds after the first tick
    uint8_t release;  // 0 press, 1 release
    int32_t control;
    bool operator==(const Step&) const = default;
};
// -1 for an unknown name.
int32_t controlOf(std::string_view name);
// The plan sorted by time (stably); each skipped item logs one warning.
std::vector<Step> parsePlan(std::string_view plan);

void attach();
void tick();

// Tests: the pad detached and the plan forgotten.
void detach();

}  // namespace vpad
