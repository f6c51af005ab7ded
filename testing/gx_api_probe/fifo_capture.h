/*
 * Runs a thread that copies published FIFO bytes into a vector, while take() hands over that
 * vector plus the bytes not yet published. Both sides advance one shared stream offset under the
 * mutex, so no byte is returned twice.
 */
#pragma once
// Stands in for the layer FIFO's processor thread: instead of decoding, it copies every
// published range out, so the bytes the GX API appends can be read back, drains included.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "corvane/gx/fifo.h"

namespace gxprobe {

class FifoCapture {
 public:
  FifoCapture() {
    corvane::gx::fifo::init();
    corvane::gx::fifo::shutdown();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~FifoCapture() {
    thread_.request_stop();
    thread_.join();
  }
  // The thread's lambda holds this, so the object must stay at one address.
  FifoCapture(const FifoCapture&) = delete;
  FifoCapture& operator=(const FifoCapture&) = delete;

  // Every byte appended since the last take, published (and drained) or not.
  std::vector<uint8_t> take() {
    std::lock_guard lock(mutex_);
    corvane::gx::fifo::State& f = corvane::gx::fifo::g_fifo;
    std::vector<uint8_t> out = std::move(captured_);
    captured_.clear();
    // Offsets count from the stream's start; subtracting base gives the buffer index. The relaxed
    // load orders nothing, so call this from the appending thread or one synchronised with it.
    const uint64_t end = f.base + f.size.load(std::memory_order_relaxed);
    const uint64_t from = std::max(taken_, f.base);
    if (from < end) out.insert(out.end(), f.buffer + (from - f.base), f.buffer + (end - f.base));
    taken_ = std::max(taken_, end);
    return out;
  }

 private:
  void wake() {
    corvane::gx::fifo::g_fifo.wake.fetch_add(1);
    corvane::gx::fifo::g_fifo.wake.notify_all();
  }

  void run(std::stop_token stop) {
    // A stop request alone does not end the atomic wait below; the changed counter does.
    std::stop_callback on_stop(stop, [this] { wake(); });
    corvane::gx::fifo::State& f = corvane::gx::fifo::g_fifo;
    for (;;) {
      // Read before published: a wake arriving after this load makes the wait return at once
      // instead of being lost.
      const uint32_t w = f.wake.load(std::memory_order_acquire);
      const uint64_t processed = f.processed.load(std::memory_order_relaxed);
      const uint64_t published = f.published.load(std::memory_order_acquire);
      if (processed != published) {
        {
          std::lock_guard lock(mutex_);
          const uint64_t from = std::max(processed, taken_);
          if (from < published)
            captured_.insert(captured_.end(), f.buffer + (from - f.base),
                             f.buffer + (published - f.base));
          taken_ = std::max(taken_, published);
        }
        // Stored only after the copy, so whoever waits on processed finds the range already
        // captured.
        f.processed.store(published, std::memory_order_release);
        f.processed.notify_all();
        continue;
      }
      // Tested only once nothing is pending, so published bytes are still copied before the thread
      // ends.
      if (stop.stop_requested()) break;
      f.wake.wait(w, std::memory_order_acquire);
    }
  }

  std::mutex mutex_;
  std::vector<uint8_t> captured_;
  // Stream offset up to which bytes are captured. If take() reads to 100 with 64 published, a
  // later publish of 100 copies nothing.
  uint64_t taken_ = 0;
  std::jthread thread_;
};

}  // namespace gxprobe
