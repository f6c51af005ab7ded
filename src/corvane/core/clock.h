#pragma once
// A process-wide monotonic clock in nanoseconds that can run faster or slower (scale up to
// 16) and stops while any pause reason is set.

#include <cstdint>

namespace corvane::clock {

// Pause reasons.
inline constexpr uint32_t kPauseWindowPaused = 1;
inline constexpr uint32_t kPauseNotPresentable = 2;

using TimeSource = int64_t (*)();

int64_t now();
void set_scale(float scale);
float get_scale();
void set_pause_reason(uint32_t reasons, bool set);
// Null selects qpc_now_ns; resets the clock. Meant for start-up (no lock).
void set_source(TimeSource source);
void reset();
// The default source: the system's steady clock in nanoseconds.
int64_t qpc_now_ns();

}  // namespace corvane::clock
