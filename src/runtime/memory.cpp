// Guest memory blocks, the register window and the slow path of the address rule.
#include "runtime/memory.h"

#include <cstdlib>

#include "runtime/log.h"

namespace guest {

uint8_t* mainMemory = nullptr;
uint8_t* lockedCache = nullptr;

namespace {

constexpr uint32_t kPageCount = 64;
constexpr uint32_t kShadowWords = 0x10000 / 4;

const MmioHandlers* pages[kPageCount] = {};
GatherPipeHandler gatherPipe = nullptr;
alignas(8) uint8_t gatherPipeWord[8] = {};
GatherPipeResetHandler gatherPipeReset = nullptr;
uint32_t shadow[kShadowWords] = {};
alignas(64) uint8_t scratch[64] = {};

inline bool inWindow(uint32_t address) { return (address & 0xFFFF0000u) == kMmioBase; }

// Big-endian access to the locked cache; every byte wraps inside the block, so an access
// that starts in the last bytes never runs past its end.
uint32_t lockedRead(uint32_t address, uint32_t size) {
    uint32_t off = address & kLockedCacheMask;
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v = v << 8 | lockedCache[(off + i) & kLockedCacheMask];
    return v;
}

void lockedWrite(uint32_t address, uint32_t value, uint32_t size) {
    uint32_t off = address & kLockedCacheMask;
    for (uint32_t i = 0; i < size; ++i) {
        lockedCache[(off + i) & kLockedCacheMask] = uint8_t(value >> (8 * (size - 1 - i)));
    }
}

// Shift of the addressed lane inside a shadow word (big-endian lanes).
inline uint32_t laneShift(uint32_t address, uint32_t size) {
    if (size == 2) return (address & 2) ? 0 : 16;
    return 24 - 8 * (address & 3);
}

// The window of a plain handler (or of none): every write ends at the limit.
void plainGatherPipeEvent(uint32_t word, uint32_t size) {
    gatherPipeWindow.cursor = gatherPipeWord;
    if (gatherPipe != nullptr) gatherPipe(bswap(word) >> (8 * (4 - size)), size);
}

}  // namespace

GatherPipeWindow gatherPipeWindow{gatherPipeWord, gatherPipeWord, plainGatherPipeEvent};

void allocateMemory() {
    if (mainMemory != nullptr) return;
    auto* ram = static_cast<uint8_t*>(std::calloc(kMainMemorySize, 1));
    auto* cache = static_cast<uint8_t*>(std::calloc(kLockedCacheSize, 1));
    if (ram == nullptr || cache == nullptr) {
        diag::log(diag::kFatal, "out of memory allocating guest RAM");
        std::abort();
    }
    mainMemory = ram;
    lockedCache = cache;
}

void mapMmio(uint32_t start, uint32_t length, const MmioHandlers* handlers) {
    for (uint64_t a = start; a < uint64_t(start) + length; a += 1024) {
        pages[(uint32_t(a) >> 10) & (kPageCount - 1)] = handlers;
    }
}

void setGatherPipeHandler(GatherPipeHandler handler) {
    gatherPipe = handler;
    gatherPipeWindow = {gatherPipeWord, gatherPipeWord, plainGatherPipeEvent};
}

void setGatherPipeWindow(GatherPipeEvent event, uint8_t* cursor, uint8_t* limit) {
    gatherPipe = nullptr;
    gatherPipeWindow = {cursor, limit, event};
}
void setGatherPipeResetHandler(GatherPipeResetHandler handler) { gatherPipeReset = handler; }

void resetGatherPipe() {
    if (gatherPipeReset != nullptr) gatherPipeReset();
}

uint32_t slowRead(uint32_t address, uint32_t size) {
    if (isLockedCache(address)) return lockedRead(address, size);
    if (!inWindow(address)) {
        diag::log(diag::kError, "read%d from unmapped address %08X", int(size * 8), address);
        return 0;
    }
    const MmioHandlers* page = pages[(address >> 10) & (kPageCount - 1)];
    if (page != nullptr && page->read != nullptr) return page->read(uint16_t(address), size);
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "unhandled MMIO read%d %08X", int(size * 8), address);
    }
    uint32_t word = shadow[(address & 0xFFFF) >> 2];
    if (size == 4) return word;
    uint32_t mask = size == 2 ? 0xFFFFu : 0xFFu;
    return (word >> laneShift(address, size)) & mask;
}

namespace {

// Every write of slowWrite's but the gather pipe's (kept apart so that the pipe's path saves
// no registers).
[[gnu::noinline]] void otherWrite(uint32_t address, uint32_t value, uint32_t size) {
    if (isLockedCache(address)) return lockedWrite(address, value, size);
    if (!inWindow(address)) {
        diag::log(diag::kError, "write%d %08X to unmapped address %08X", int(size * 8), value, address);
        return;
    }
    const MmioHandlers* page = pages[(address >> 10) & (kPageCount - 1)];
    if (page != nullptr && page->write != nullptr) return page->write(uint16_t(address), value, size);
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "unhandled MMIO write%d %08X = %08X", int(size * 8), address, value);
    }
    uint32_t& word = shadow[(address & 0xFFFF) >> 2];
    if (size == 4) {
        word = value;
        return;
    }
    uint32_t shift = laneShift(address, size);
    uint32_t mask = (size == 2 ? 0xFFFFu : 0xFFu) << shift;
    word = (word & ~mask) | ((value << shift) & mask);
}

}  // namespace

void slowWrite(uint32_t address, uint32_t value, uint32_t size) {
    // The gather pipe first: it takes most of the writes that come here.
    if ((address & 0xFFFF8000u) == kMmioBase + 0x8000) [[likely]]
        return writeGatherPipe(value, size);
    otherWrite(address, value, size);
}

uint8_t* slowHostPointer(uint32_t address) {
    if (isLockedCache(address)) return lockedCache + (address & kLockedCacheMask);
    diag::log(diag::kWarn, "host pointer requested for MMIO address %08X", address);
    return scratch;
}

}  // namespace guest
