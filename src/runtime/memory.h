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

void allocateMemory();
void mapMmio(uint32_t start, uint32_t length, const MmioHandlers* handlers);
void setGatherPipeHandler(GatherPipeHandler handler);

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
