/*
 * Folds each byte in by xor and then multiply, wrapping modulo 2^64; empty input gives the
 * starting value, cbf29ce484222325.
 */
#include "runtime/digest.h"

#include <cstdio>

std::string fnv1a64Hex(const void* data, uint64_t size) {
    uint64_t h = 0xCBF29CE484222325ULL;
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)h);
    return text;
}
