#include "hle/hostpad.h"

#include <atomic>

namespace hostpad {
namespace {
std::atomic<uint32_t> frame{0};
}  // namespace

void advanceFrame() { frame.fetch_add(1, std::memory_order_relaxed); }
uint32_t inputFrame() { return frame.load(std::memory_order_relaxed); }

}  // namespace hostpad
