// Guest memory the host keeps for itself: a 32-byte bump allocator over the region that boot
// withholds from the game (below the file table copy).
#pragma once

#include <cstdint>

// Sets the region [start, top) that reserveGuestMemory hands out; boot calls it once it has
// laid out low memory. Before that every request yields 0.
void setReservedGuestRegion(uint32_t start, uint32_t top);

// A 32-byte-aligned block of at least `size` bytes, or 0 (with a FATAL line) when the region
// is exhausted. Thread-safe; blocks are never given back.
uint32_t reserveGuestMemory(uint32_t size);
