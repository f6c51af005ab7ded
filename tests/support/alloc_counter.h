// Replaces the global allocation functions with ones that count. Include it in exactly one
// source file of a program; read the count with testsupport::allocations.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {
inline std::atomic<uint64_t> allocations{0};
}  // namespace testsupport

// GCC takes the free of a replaced operator new's block for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
