// CPU services for translated code.
#include "runtime/cpu.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace guest {

namespace {

std::atomic<const gamemodule::FunctionEntry*> tableEntries{nullptr};
std::atomic<uint32_t> tableCount{0};
uint32_t tableReserved = 0;

// Time-base state. Readers take the anchors under a sequence count (odd while a speed change
// writes them), so a reader racing a speed change never mixes old and new anchors.
std::atomic<uint64_t> anchorTicks{0};
std::atomic<uint64_t> anchorHost{0};
std::atomic<uint32_t> speedFactor{1};
std::atomic<uint64_t> lastTimeBase{0};
std::atomic<uint32_t> anchorSeq{0};
std::mutex speedMutex;

constexpr uint32_t kPvr = 0x00083214;

// 2^-s and 2^s for the 6-bit signed scale s of a GQR.
struct ScaleTables {
    float dequant[64];
    float quant[64];
    ScaleTables() {
        for (int i = 0; i < 64; ++i) {
            int s = i < 32 ? i : i - 64;
            dequant[i] = std::ldexp(1.0f, -s);
            quant[i] = std::ldexp(1.0f, s);
        }
    }
};
const ScaleTables scales;

constexpr uint32_t kWidth[8] = {4, 4, 4, 4, 1, 2, 1, 2};

inline float loadElement(uint32_t type, uint32_t scale, uint32_t address) {
    switch (type) {
    case 4:
        return float(read8(address)) * scales.dequant[scale];
    case 5:
        return float(read16(address)) * scales.dequant[scale];
    case 6:
        return float(int8_t(read8(address))) * scales.dequant[scale];
    case 7:
        return float(int16_t(read16(address))) * scales.dequant[scale];
    default:
        return std::bit_cast<float>(read32(address));
    }
}

// Scaled, clamped and truncated toward zero; NaN stores 0.
inline int32_t quantize(float v, float lo, float hi) {
    if (std::isnan(v)) return 0;
    if (v < lo) v = lo;
    else if (v > hi) v = hi;
    return int32_t(v);
}

}  // namespace

void Ctx::fatal(uint32_t address, const char* message) {
    diag::log(diag::kFatal, "guest trap '%s' at %08X lr=%08X r1=%08X r3=%08X", message, address, lr, r[1], r[3]);
    diag::dumpCurrentTrace();
    std::abort();
}

void setFunctionTable(const gamemodule::FunctionEntry* entries, uint32_t count, uint32_t reserved) {
    tableCount.store(0, std::memory_order_relaxed);
    tableEntries.store(entries, std::memory_order_relaxed);
    tableReserved = reserved;
    tableCount.store(entries != nullptr ? count : 0, std::memory_order_release);
}

uint32_t functionTableReserved() { return tableReserved; }

GuestFunction findFunction(uint32_t address) {
    uint32_t n = tableCount.load(std::memory_order_acquire);
    if (n == 0) return nullptr;
    const gamemodule::FunctionEntry* base = tableEntries.load(std::memory_order_relaxed);
    // Branch-free lower bound: translated code calls through unpredictable targets.
    while (n > 1) {
        uint32_t half = n / 2;
        __builtin_prefetch(&base[half / 2]);
        __builtin_prefetch(&base[half + half / 2]);
        base = base[half].address <= address ? base + half : base;
        n -= half;
    }
    return base->address == address ? base->function : nullptr;
}

void callIndirect(Ctx& ctx, uint32_t address) {
    GuestFunction f = findFunction(address);
    if (f == nullptr) [[unlikely]] {
        diag::log(diag::kFatal, "indirect call to unknown address %08X (lr=%08X)", address, ctx.lr);
        ctx.fatal(address, "bad indirect call");
    }
    f(ctx);
}

void trap(Ctx& ctx, uint32_t address, const char* message) { ctx.fatal(address, message); }

void branchUnresolved(Ctx& ctx) { trap(ctx, 0, "branch to unresolved address"); }

uint64_t hostNanoseconds() {
    auto raw = [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
    };
    static const uint64_t start = raw();
    return raw() - start;
}

namespace {

inline uint64_t ticksAt(uint64_t now, uint64_t ticks, uint64_t host, uint32_t factor) {
    // A clock reading older than its anchor counts as the anchor itself.
    uint64_t elapsed = now > host ? now - host : 0;
    return ticks + (elapsed * 81 / 2000) * factor;
}

}  // namespace

// The clock is read inside the anchors' sequence window, and a speed change reads its clock
// only after it has opened its window. So a reading made with the old anchors is never later
// than the new anchor, every later reading starts from that anchor, and the time base never
// decreases across threads without a shared store on every call: the last value returned
// only moves at speed changes.
uint64_t timeBase() {
    uint64_t candidate;
    for (;;) {
        uint32_t seq = anchorSeq.load(std::memory_order_acquire);
        if (seq & 1) continue;
        uint64_t now = hostNanoseconds();
        uint64_t ticks = anchorTicks.load(std::memory_order_relaxed);
        uint64_t host = anchorHost.load(std::memory_order_relaxed);
        uint32_t factor = speedFactor.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (anchorSeq.load(std::memory_order_relaxed) == seq) {
            candidate = ticksAt(now, ticks, host, factor);
            break;
        }
    }
    uint64_t last = lastTimeBase.load(std::memory_order_relaxed);
    return candidate > last ? candidate : last;
}

void setTimeBaseSpeed(uint32_t factor) {
    std::lock_guard lock(speedMutex);
    anchorSeq.fetch_add(1, std::memory_order_seq_cst);  // readers wait from here on
    uint64_t now = hostNanoseconds();
    uint64_t t = ticksAt(now, anchorTicks.load(std::memory_order_relaxed), anchorHost.load(std::memory_order_relaxed),
                         speedFactor.load(std::memory_order_relaxed));
    uint64_t last = lastTimeBase.load(std::memory_order_relaxed);
    if (t < last) t = last;
    lastTimeBase.store(t, std::memory_order_relaxed);
    anchorHost.store(now, std::memory_order_relaxed);
    anchorTicks.store(t, std::memory_order_relaxed);
    speedFactor.store(factor == 0 ? 1 : factor, std::memory_order_relaxed);
    anchorSeq.fetch_add(1, std::memory_order_release);
}

uint32_t timeBaseSpeed() { return speedFactor.load(std::memory_order_relaxed); }

uint32_t mfspr(Ctx& ctx, uint32_t spr, uint32_t pc) {
    switch (spr) {
    case 1:
        return ctx.xerSo << 31 | ctx.xerOv << 30 | ctx.xerCa << 29;
    case 26:
        return ctx.srr0;
    case 27:
        return ctx.srr1;
    case 268:
        return uint32_t(timeBase());
    case 269:
        return uint32_t(timeBase() >> 32);
    case 287:
        return kPvr;
    case 920:
        return ctx.hid2;
    case 921:
        return 0;
    default:
        diag::log(diag::kDebug, "mfspr %u at %08X", spr, pc);
        return 0;
    }
}

void mtspr(Ctx& ctx, uint32_t spr, uint32_t value, uint32_t pc) {
    switch (spr) {
    case 1:
        ctx.xerSo = value >> 31 & 1;
        ctx.xerOv = value >> 30 & 1;
        ctx.xerCa = value >> 29 & 1;
        break;
    case 26:
        ctx.srr0 = value;
        break;
    case 27:
        ctx.srr1 = value;
        break;
    case 920:
        ctx.hid2 = value;
        break;
    case 921:
        resetGatherPipe();
        break;
    default:
        diag::log(diag::kDebug, "mtspr %u = %08X at %08X", spr, value, pc);
        break;
    }
}

namespace {

template <uint32_t Type>
inline float convert(uint32_t raw, uint32_t scale) {
    switch (Type) {
    case 4: return float(uint8_t(raw)) * scales.dequant[scale];
    case 5: return float(uint16_t(raw)) * scales.dequant[scale];
    case 6: return float(int8_t(raw)) * scales.dequant[scale];
    case 7: return float(int16_t(raw)) * scales.dequant[scale];
    default: return std::bit_cast<float>(raw);
    }
}

// Host bytes for `bytes` guest bytes at the address when they lie in one piece of main memory
// or of the locked cache; null otherwise (register window, unmapped, or an access that wraps
// at a block's end), and the caller takes the element-wise path.
inline uint8_t* contiguous(uint32_t address, uint32_t bytes) {
    if (address < kMmioBase) [[likely]] {
        uint32_t off = address & kMainMemoryMask;
        return off <= kMainMemorySize - bytes ? mainMemory + off : nullptr;
    }
    if (isLockedCache(address)) {
        uint32_t off = address & kLockedCacheMask;
        return off <= kLockedCacheSize - bytes ? lockedCache + off : nullptr;
    }
    return nullptr;
}

template <uint32_t Type>
inline void loadPair(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t scale) {
    constexpr uint32_t width = kWidth[Type];
    if (const uint8_t* p = contiguous(address, 2 * width)) [[likely]] {
        // Both elements in one read (the second is read but unused when W is 1).
        uint64_t raw = 0;
        std::memcpy(&raw, p, 2 * width);
        raw = __builtin_bswap64(raw) >> (64 - 16 * width);
        uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        ctx.ps0[fpr] = convert<Type>(uint32_t(raw >> (8 * width)) & mask, scale);
        ctx.ps1[fpr] = w != 0 ? 1.0 : double(convert<Type>(uint32_t(raw) & mask, scale));
        return;
    }
    float first = loadElement(Type, scale, address);
    float second = w != 0 ? 1.0f : loadElement(Type, scale, address + width);
    ctx.ps0[fpr] = first;
    ctx.ps1[fpr] = second;
}

// The element's big-endian bits: scaled, clamped and truncated for the integer types.
template <uint32_t Type>
inline uint32_t encode(double value, uint32_t scale) {
    float v = float(value);
    switch (Type) {
    case 4: return uint8_t(quantize(v * scales.quant[scale], 0.0f, 255.0f));
    case 5: return uint16_t(quantize(v * scales.quant[scale], 0.0f, 65535.0f));
    case 6: return uint8_t(quantize(v * scales.quant[scale], -128.0f, 127.0f));
    case 7: return uint16_t(quantize(v * scales.quant[scale], -32768.0f, 32767.0f));
    default: return std::bit_cast<uint32_t>(v);
    }
}

template <uint32_t Width>
inline void putBigEndian(uint8_t* p, uint32_t bits) {
    if constexpr (Width == 4) {
        bits = __builtin_bswap32(bits);
    } else if constexpr (Width == 2) {
        uint16_t half = __builtin_bswap16(uint16_t(bits));
        std::memcpy(p, &half, 2);
        return;
    }
    std::memcpy(p, &bits, Width);
}

template <uint32_t Type>
inline void storePair(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t scale) {
    constexpr uint32_t width = kWidth[Type];
    uint32_t first = encode<Type>(ctx.ps0[fpr], scale);
    if (uint8_t* p = contiguous(address, w != 0 ? width : 2 * width)) [[likely]] {
        putBigEndian<width>(p, first);
        if (w == 0) putBigEndian<width>(p + width, encode<Type>(ctx.ps1[fpr], scale));
        return;
    }
    // Through the address rule: the register window (the gather pipe takes quantized stores
    // too), unmapped addresses, and accesses that wrap at a block's end.
    auto put = [](uint32_t a, uint32_t bits) {
        if constexpr (width == 1) write8(a, uint8_t(bits));
        else if constexpr (width == 2) write16(a, uint16_t(bits));
        else write32(a, bits);
    };
    put(address, first);
    if (w == 0) put(address + width, encode<Type>(ctx.ps1[fpr], scale));
}

}  // namespace

void psqLoad(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr) {
    uint32_t q = ctx.gqr[gqr & 7];
    uint32_t scale = (q >> 24) & 0x3F;
    fpr &= 31;
    switch ((q >> 16) & 7) {
    case 4: return loadPair<4>(ctx, fpr, address, w, scale);
    case 5: return loadPair<5>(ctx, fpr, address, w, scale);
    case 6: return loadPair<6>(ctx, fpr, address, w, scale);
    case 7: return loadPair<7>(ctx, fpr, address, w, scale);
    default: return loadPair<0>(ctx, fpr, address, w, scale);
    }
}

void psqStore(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr) {
    uint32_t q = ctx.gqr[gqr & 7];
    uint32_t scale = (q >> 8) & 0x3F;
    fpr &= 31;
    switch (q & 7) {
    case 4: return storePair<4>(ctx, fpr, address, w, scale);
    case 5: return storePair<5>(ctx, fpr, address, w, scale);
    case 6: return storePair<6>(ctx, fpr, address, w, scale);
    case 7: return storePair<7>(ctx, fpr, address, w, scale);
    default: return storePair<0>(ctx, fpr, address, w, scale);
    }
}

void dcbz(Ctx&, uint32_t address) {
    if (address < kMmioBase) {
        std::memset(mainMemory + (address & 0x1FFFFE0u), 0, 32);
    } else {
        std::memset(slowHostPointer(address & ~31u), 0, 32);
    }
}

void rfi(Ctx& ctx) {
    sched::writeMsr(ctx, ctx.srr1);
    uint32_t target = ctx.srr0 | 0x80000000u;
    if (target == (ctx.lr | 0x80000000u)) return;
    callIndirect(ctx, target);
}

}  // namespace guest
