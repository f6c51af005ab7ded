/*
 * Hands out guest addresses by moving a cursor up through one region, with a mutex guarding bounds
 * and cursor.
 */
#include "runtime/guest_alloc.h"

#include <mutex>

#include "runtime/log.h"

namespace {

std::mutex allocMutex;
uint32_t reserveStart = 0;
uint32_t reserveTop = 0;
uint64_t cursor = 0;  // 0 until the first request; 64-bit so that huge sizes cannot wrap

}  // namespace

void setReservedGuestRegion(uint32_t start, uint32_t top) {
    std::lock_guard lock(allocMutex);
    reserveStart = (start + 31u) & ~31u;
    reserveTop = top;
    cursor = 0;
}

uint32_t reserveGuestMemory(uint32_t size) {
    std::unique_lock lock(allocMutex);
    if (cursor == 0) cursor = reserveStart;
    uint64_t result = cursor;
    // Rounds up to 32: a size of 33 advances the cursor by 64. A failed request also advances it.
    cursor += (uint64_t(size) + 31) & ~uint64_t(31);
    if (reserveStart != 0 && cursor <= reserveTop) return uint32_t(result);
    lock.unlock();
    diag::log(diag::kFatal, "runtime reserved guest memory exhausted");
    return 0;
}
