#pragma once
// The memcpy baseline of the texture benchmarks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace benchsupport {

// Seconds a memcpy of `bytes` takes now: the best of three rounds of at least 5 ms, measured
// right before the decode it is compared with, so that both see the machine's load alike.
inline double memcpy_seconds(size_t bytes) {
  static std::vector<uint8_t> src, dst;
  if (src.size() < bytes) src.assign(bytes, 1), dst.assign(bytes, 0);
  std::memcpy(dst.data(), src.data(), bytes);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    size_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto t1 = t0;
    do {
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
      ++n;
      t1 = std::chrono::steady_clock::now();
    } while (t1 - t0 < std::chrono::milliseconds(5));
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / n);
  }
  return best;
}

}  // namespace benchsupport
