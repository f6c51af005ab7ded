// Guest memory: 32 MB main memory, 16 KB locked cache, the 64 KB register window.
// Main memory is reached inline; everything at or above 0xCC000000 takes the slow path.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace guest {

inline constexpr uint32_t kMainMemorySize = 0x2000000;
inline constexpr uint32_t kMainMemoryMask = kMainMemorySize - 1;
inline constexpr uint32_t kLockedCacheSize = 0x4000;
inline constexpr uint32_t kLockedCacheMask = kLockedCacheSize - 1;
inline constexpr uint32_t kMmioBase = 0xCC000000;

// Base pointers, set by allocateMemory and never changed afterwards.
extern uint8_t* mainMemory;
extern uint8_t* lockedCache;

struct MmioHandlers {
    uint32_t (*read)(uint16_t offset, uint32_t size);
    void (*write)(uint16_t offset, uint32_t value, uint32_t size);
};
using GatherPipeHandler = void (*)(uint32_t value, uint32_t size);

// The gather pipe's write window. Its owner publishes where the next write's bytes go
// (`cursor`, with four writable bytes there) and how far writes may run before it has to see
// them (`limit`). A write stores its bytes there in memory order (a whole word, the write's
// bytes first), advances the cursor by its size and, once the cursor reaches the limit, calls
// `event` with that word and the size. Only the thread holding the guest CPU writes the pipe.
using GatherPipeEvent = void (*)(uint32_t word, uint32_t size);
struct GatherPipeWindow {
    uint8_t* cursor;
    uint8_t* limit;
    GatherPipeEvent event;
};
extern GatherPipeWindow gatherPipeWindow;

void allocateMemory();
void mapMmio(uint32_t start, uint32_t length, const MmioHandlers* handlers);
// A handler that takes every write as (value, size): the window then ends at its cursor.
void setGatherPipeHandler(GatherPipeHandler handler);
// Hands the window to hardware emulation, which moves the cursor and limit from then on.
void setGatherPipeWindow(GatherPipeEvent event, uint8_t* cursor, uint8_t* limit);

// Empties the write-gather pipe (the WPAR write of mtspr). Hardware emulation installs the
// handler at start-up; until then the call does nothing.
using GatherPipeResetHandler = void (*)();
void setGatherPipeResetHandler(GatherPipeResetHandler handler);
void resetGatherPipe();

uint32_t slowRead(uint32_t address, uint32_t size);
void slowWrite(uint32_t address, uint32_t value, uint32_t size);
uint8_t* slowHostPointer(uint32_t address);

inline bool isLockedCache(uint32_t address) { return (address >> 28) == 0xE; }

// True when [address, address + length) lies wholly inside main memory or wholly inside
// the locked cache, so a host pointer to it may be used for the whole length.
inline bool isValidRange(uint32_t address, uint32_t length) {
    if (address < kMmioBase) {
        return uint64_t(address & kMainMemoryMask) + length <= kMainMemorySize;
    }
    if (isLockedCache(address)) {
        return uint64_t(address & kLockedCacheMask) + length <= kLockedCacheSize;
    }
    return false;
}

inline uint16_t bswap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

// One write of 1, 2 or 4 bytes (any other size counts as 4) to the gather pipe.
[[gnu::always_inline]] inline void writeGatherPipe(uint32_t value, uint32_t size) {
    if (size == 1 || size == 2) [[unlikely]] {
        // The bytes in the word's high end; those past the write are overwritten before use.
        value <<= 8 * (4 - size);
    } else {
        size = 4;
    }
    const uint32_t word = bswap(value);
    uint8_t* at = gatherPipeWindow.cursor;
    std::memcpy(at, &word, 4);
    at += size;
    gatherPipeWindow.cursor = at;
    if (at >= gatherPipeWindow.limit) [[unlikely]]
        gatherPipeWindow.event(word, size);
}

inline uint8_t* hostPointer(uint32_t address) {
    return address < kMmioBase ? mainMemory + (address & kMainMemoryMask) : slowHostPointer(address);
}

// Inline main-memory access; a wide access that starts in the block's last bytes wraps byte
// by byte inside the block instead of running past its end.
inline uint8_t read8(uint32_t address) {
    return address < kMmioBase ? mainMemory[address & kMainMemoryMask] : uint8_t(slowRead(address, 1));
}
inline uint16_t read16(uint32_t address) {
    if (address >= kMmioBase) return uint16_t(slowRead(address, 2));
    uint32_t off = address & kMainMemoryMask;
    if (off > kMainMemorySize - 2) return uint16_t(mainMemory[off] << 8 | mainMemory[(off + 1) & kMainMemoryMask]);
    uint16_t v;
    std::memcpy(&v, mainMemory + off, 2);
    return bswap(v);
}
inline uint32_t read32(uint32_t address) {
    if (address >= kMmioBase) return slowRead(address, 4);
    uint32_t off = address & kMainMemoryMask;
    if (off > kMainMemorySize - 4) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v = v << 8 | mainMemory[(off + i) & kMainMemoryMask];
        return v;
    }
    uint32_t v;
    std::memcpy(&v, mainMemory + off, 4);
    return bswap(v);
}
inline void write8(uint32_t address, uint8_t value) {
    if (address >= kMmioBase) return slowWrite(address, value, 1);
    mainMemory[address & kMainMemoryMask] = value;
}
inline void write16(uint32_t address, uint16_t value) {
    if (address >= kMmioBase) return slowWrite(address, value, 2);
    uint32_t off = address & kMainMemoryMask;
    if (off > kMainMemorySize - 2) {
        mainMemory[off] = uint8_t(value >> 8);
        mainMemory[(off + 1) & kMainMemoryMask] = uint8_t(value);
        return;
    }
    value = bswap(value);
    std::memcpy(mainMemory + off, &value, 2);
}
inline void write32(uint32_t address, uint32_t value) {
    if (address >= kMmioBase) return slowWrite(address, value, 4);
    uint32_t off = address & kMainMemoryMask;
    if (off > kMainMemorySize - 4) {
        for (uint32_t i = 0; i < 4; ++i) mainMemory[(off + i) & kMainMemoryMask] = uint8_t(value >> (24 - 8 * i));
        return;
    }
    value = bswap(value);
    std::memcpy(mainMemory + off, &value, 4);
}

}  // namespace guest
