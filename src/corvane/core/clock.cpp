/*
 * Turns a raw nanosecond counter into a clock that can be scaled and paused. The shared state
 * holds an anchor, a raw time and the clock's value at that moment, and readings extrapolate from
 * it. A change of speed or pause mask has to move the anchor first, under the exclusive lock,
 * while readers share the lock.
 */
#include "corvane/core/clock.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace corvane::clock {

namespace {

struct ClockState {
  std::shared_mutex lock;
  TimeSource source = &qpc_now_ns;
  int64_t base_time = 0;
  int64_t base_value = 0;
  double scale = 1.0;
  uint32_t pause_mask = 0;

  ClockState() { base_time = source(); }

  int64_t scaled_at(int64_t t) const {
    // While stopped, the value stays at the anchor however far the raw time has moved.
    if (pause_mask != 0 || scale == 0.0) return base_value;
    return base_value + static_cast<int64_t>(scale * static_cast<double>(t - base_time));
  }
  void rebase(int64_t t) {
    base_value = scaled_at(t);
    base_time = t;
  }
};

ClockState& state() {
  static ClockState s;
  return s;
}

}  // namespace

int64_t qpc_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t now() {
  ClockState& s = state();
  std::shared_lock lock(s.lock);
  // The source is sampled under the lock, so a rebase cannot slip in between and leave the sample
  // older than the anchor.
  return s.scaled_at(s.source());
}

void set_scale(float scale) {
  if (std::isnan(scale) || std::isinf(scale) || scale < 0.0f) return;
  double value = scale > 16.0f ? 16.0 : static_cast<double>(scale);
  ClockState& s = state();
  std::unique_lock lock(s.lock);
  if (value == s.scale) return;
  // Rebasing comes before the new scale, so time already passed keeps its old speed. After 1000 ns
  // at scale 2 the anchor becomes 2000; another 1000 ns at 0.5 gives 2500, where rescaling
  // everything would jump back to 1000.
  s.rebase(s.source());
  s.scale = value;
}

float get_scale() {
  ClockState& s = state();
  std::shared_lock lock(s.lock);
  return static_cast<float>(s.scale);
}

void set_pause_reason(uint32_t reasons, bool set) {
  ClockState& s = state();
  std::unique_lock lock(s.lock);
  if (set) {
    if ((s.pause_mask & reasons) != 0) return;
    s.rebase(s.source());
    s.pause_mask |= reasons;
  } else {
    if ((s.pause_mask & reasons) == 0) return;
    // The mask is still set here, so the rebase keeps the frozen value and only moves the raw
    // time, which leaves the paused span out.
    s.rebase(s.source());
    s.pause_mask &= ~reasons;
  }
}

void reset() {
  ClockState& s = state();
  std::unique_lock lock(s.lock);
  s.base_time = s.source();
  s.base_value = 0;
  s.scale = 1.0;
  s.pause_mask = 0;
}

void set_source(TimeSource source) {
  state().source = source ? source : &qpc_now_ns;
  reset();
}

}  // namespace corvane::clock
