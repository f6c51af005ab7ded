#include "hw/gx_fifo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "hw/interrupts.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace gxfifo {
namespace {

constexpr uint32_t kHistory = 16;
constexpr uint32_t kHistoryBytes = 12;
constexpr size_t kPendingLimit = 16777216;
constexpr uint32_t kMaxDepth = 5;
constexpr uint32_t kListMemoryEnd = 0x01800000;
constexpr uint32_t kListMaxSize = 0x00400000;

// A counter the watchdog copies without a lock; only the guest thread writes it.
struct Counter {
    std::atomic<uint64_t> value{0};
    void add(uint64_t n) { value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    uint64_t get() const { return value.load(std::memory_order_relaxed); }
};

struct Counters {
    Counter commands, draws, bpLoads, xfLoads, cpLoads, displayLists, displayCopies, bytesFed;
} counters;

// A command of the stream keeps only its offset there until its bytes are needed (they stay
// in place until the stream is compacted): reading bytes just written costs a wait for them.
// Likewise the vertex-format registers are copied in only when they are about to change.
struct HistoryEntry {
    uint8_t bytes[kHistoryBytes];
    uint32_t length;
    uint32_t vcdLo, vcdHi, vatA, vatB, vatC;
    bool inStream;
    uint8_t format;
    size_t streamOffset;
};

uint16_t cpRegs[64];
bool breakpoint = false;
uint16_t peRegs[64];
uint16_t peToken = 0;

uint32_t piBase = 0;
uint32_t piEnd = 0;
uint32_t piWrite = 0;
uint32_t piWords[64];

// The gather pipe. The runtime's write window (`window`) stores each write's bytes at its
// cursor and calls `pipeEvent` once the cursor reaches its limit; this part moves both.
// Shared mode (linked, and the burst's bytes are the last bytes of the stream buffer): the
// burst is the stream from `burstAt` on, so a write stores its bytes once, and the limit is the
// burst's end or the byte the head command waits for, whichever comes first. Otherwise the
// burst has bytes of its own (room for a whole word written past its end), the cursor points
// into them and every write takes the slow path.
constexpr guest::GatherPipeWindow& window = guest::gatherPipeWindow;
struct Pipe {
    uint8_t burst[36];
    uint32_t fill = 0;  // bytes in `burst` (not kept in shared mode)
    bool linked = false;  // CP control bits 0 (read enable) and 4 (link enable) both set
    bool shared = false;
} pipe;

uint32_t vcdLo = 0;
uint32_t vcdHi = 0;
uint32_t vatA[8], vatB[8], vatC[8];

// Sizes by format, recomputed when a vertex-format register changes.
uint32_t vertexSizes[8];
bool vertexSizesValid = false;

// The stream buffer: bytes written while linked (and fed), the first `streamEnd` in use (in
// shared mode the writes since the last slow path run on to `window.cursor`). The pending bytes,
// those that do not form a whole command yet, start at `pendAt`; `needEnd` is where the stream
// must reach for the head command to make progress (its whole length once that is known), so
// the writes in between only append. The consumed prefix is dropped only when the storage is
// full, keeping the last 36 bytes so that a burst written while linked is still at the end of
// the stream. The storage always has room for 64 bytes past max(streamEnd, window.limit).
// Like the registers, this belongs to the guest CPU: only the thread holding it feeds the
// parser, and the scheduler's hand-over of the CPU orders one holder's writes before the next
// one's.
// The bytes-fed counter takes a write's bytes when they are parsed: those before `countedEnd`
// are in it already.
std::vector<uint8_t> stream(size_t{1} << 16);
size_t streamEnd = 0;
size_t pendAt = 0;
size_t burstAt = 0;  // shared mode: the burst's first byte
size_t needEnd = 1;
size_t countedEnd = 0;

HistoryEntry history[kHistory];
uint32_t historyCount = 0;
uint32_t historyRegsFrom = 0;  // entries from this count on still use the current registers
uint32_t unknownCount = 0;

std::atomic<Sink*> currentSink{nullptr};

constexpr uint32_t kPeStatus = 0x0A / 2;
constexpr uint32_t kCpControl = 0x02 / 2;

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void storeU16(uint16_t* regs, uint32_t index, uint32_t value, uint32_t size) {
    if (size == 4) {
        regs[index & 63] = uint16_t(value >> 16);
        regs[(index + 1) & 63] = uint16_t(value);
    } else {
        regs[index & 63] = uint16_t(value);
    }
}

uint32_t readU16(const uint16_t* regs, uint32_t index, uint32_t size) {
    if (size == 4) return uint32_t(regs[index & 63]) << 16 | regs[(index + 1) & 63];
    return regs[index & 63];
}

void parse(const uint8_t* bytes, uint32_t length, uint32_t& consumed, uint32_t depth);

// Copies a command's first bytes into its history entry. Twelve bytes are always readable
// (the stream storage's spare room, or main memory past a display list); those past the
// command are kept as zeros.
void keepHistoryBytes(HistoryEntry& h, const uint8_t* bytes, uint32_t length) {
    uint64_t head;
    uint32_t tail;
    std::memcpy(&head, bytes, 8);
    std::memcpy(&tail, bytes + 8, 4);
    if (length < 8) head &= (uint64_t{1} << (8 * length)) - 1;
    if (length < 12) tail = length <= 8 ? 0 : tail & ((1u << (8 * (length - 8))) - 1);
    std::memcpy(h.bytes, &head, 8);
    std::memcpy(h.bytes + 8, &tail, 4);
}

// Gives the entries recorded since the last change their vertex-format registers (before the
// next change, or to show them).
void keepHistoryRegs() {
    for (uint32_t i = historyCount - std::min(historyCount - historyRegsFrom, kHistory); i != historyCount; ++i) {
        HistoryEntry& h = history[i & (kHistory - 1)];
        h.vcdLo = vcdLo;
        h.vcdHi = vcdHi;
        h.vatA = vatA[h.format];
        h.vatB = vatB[h.format];
        h.vatC = vatC[h.format];
    }
    historyRegsFrom = historyCount;
}

// Gives the recorded stream commands their bytes (before the stream moves, or to show them).
void keepStreamHistory() {
    for (HistoryEntry& h : history) {
        if (!h.inStream) continue;
        keepHistoryBytes(h, stream.data() + h.streamOffset, h.length);
        h.inStream = false;
    }
}

[[gnu::cold, gnu::noinline]] void reportUnknown(uint8_t opcode, const uint8_t* bytes, uint32_t offset, uint32_t length, uint32_t depth) {
    diag::log(diag::kError, "GX: unknown FIFO opcode %02X at offset %u of %u (depth %d); recent commands:", opcode,
              offset, length, int(depth));
    keepStreamHistory();
    keepHistoryRegs();
    uint32_t n = std::min(historyCount, kHistory);
    for (uint32_t i = 0; i < n; ++i) {
        const HistoryEntry& h = history[(historyCount - n + i) & (kHistory - 1)];
        const uint8_t* b = h.bytes;
        diag::log(diag::kError,
                  "  cmd size %u: %02X %02X %02X %02X %02X %02X %02X %02X %02X  vcd %08X/%08X vat %08X %08X %08X",
                  h.length, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], h.vcdLo, h.vcdHi, h.vatA, h.vatB,
                  h.vatC);
    }
    uint32_t start = offset < 40 ? 0 : offset - 40;
    uint32_t stop = std::min(length, start + 64);
    char text[193];
    size_t pos = 0;
    for (uint32_t i = start; i < stop && pos + 3 < sizeof(text); ++i) {
        static const char hex[] = "0123456789ABCDEF";
        text[pos++] = hex[bytes[i] >> 4];
        text[pos++] = hex[bytes[i] & 15];
        text[pos++] = ' ';
    }
    text[pos] = 0;
    diag::log(diag::kError, "  bytes from offset %u: %s", start, text);
}

[[gnu::noinline]] void peEvent(uint32_t value) {
    uint32_t reg = value >> 24;
    if (reg == 0x52) {
        if (value & (1u << 14)) counters.displayCopies.add(1);
        return;
    }
    if (reg != 0x45 && reg != 0x47 && reg != 0x48) return;
    if (diag::logEnabled(diag::kDebug)) {
        diag::log(diag::kDebug, "GX PE event BP %02X value %06X intsr %04X", reg, value & 0xFFFFFF,
                  peRegs[kPeStatus]);
    }
    if (reg == 0x45) {
        if (peRegs[kPeStatus] & 2) {
            peRegs[kPeStatus] |= 8;
            raise(19);
        }
        return;
    }
    peToken = uint16_t(value);
    if (reg == 0x48 && (peRegs[kPeStatus] & 1)) {
        peRegs[kPeStatus] |= 4;
        raise(18);
    }
}

[[gnu::noinline]] void callDisplayList(uint32_t address, uint32_t size, uint32_t depth) {
    counters.displayLists.add(1);
    if (depth >= kMaxDepth) {
        diag::log(diag::kWarn, "GX: nested display list depth exceeded");
        return;
    }
    address &= 0x01FFFFE0;
    size &= ~31u;
    if (uint64_t(address) + size > kListMemoryEnd || size > kListMaxSize) {
        diag::log(diag::kError, "GX: display list %08X size %X outside MEM1, skipped", address, size);
        return;
    }
    uint32_t consumed = 0;
    parse(guest::mainMemory + address, size, consumed, depth + 1);
}

[[gnu::always_inline]] inline void dispatch(const uint8_t* bytes, uint32_t length, uint32_t depth) {
    uint8_t opcode = bytes[0];
    uint32_t format = opcode >= 0x80 ? (opcode & 7) : 0;
    HistoryEntry& h = history[historyCount & (kHistory - 1)];
    if (depth == 0) {
        h.inStream = true;
        h.streamOffset = size_t(bytes - stream.data());
    } else {
        h.inStream = false;
        keepHistoryBytes(h, bytes, length);
    }
    h.length = length;
    h.format = uint8_t(format);
    ++historyCount;
    counters.commands.add(1);

    switch (opcode) {
        case 0x08:
            counters.cpLoads.add(1);
            loadCpReg(bytes[1], be32(bytes + 2));
            break;
        case 0x10:
            counters.xfLoads.add(1);
            break;
        case 0x40:
            callDisplayList(be32(bytes + 1), be32(bytes + 5), depth);
            return;
        case 0x61:
            counters.bpLoads.add(1);
            // Only these PE registers raise or count anything: the rest stay in line.
            if (bytes[1] == 0x45 || bytes[1] == 0x47 || bytes[1] == 0x48 || bytes[1] == 0x52) peEvent(be32(bytes + 1));
            break;
        default:
            if (opcode >= 0x80) counters.draws.add(1);
            break;
    }
    if (Sink* s = currentSink.load(std::memory_order_acquire)) s->command(bytes, length);
}

// The length of each opcode whose length is fixed; 0 for XF loads, draws and unknown bytes.
constexpr struct FixedLengths {
    uint8_t of[256] = {};
    constexpr FixedLengths() {
        of[0x00] = of[0x44] = of[0x48] = 1;
        of[0x08] = 6;
        of[0x20] = of[0x28] = of[0x30] = of[0x38] = of[0x61] = 5;
        of[0x40] = 9;
    }
} kFixedLengths;

// Bytes the command at the head needs: its whole length, or while that is not known yet the
// bytes that tell it; kUnknownCommand for an unknown opcode. At least one byte is available.
inline uint32_t commandNeed(const uint8_t* bytes, uint32_t available) {
    const uint8_t opcode = bytes[0];
    if (const uint32_t n = kFixedLengths.of[opcode]) [[likely]]
        return n;
    if (opcode == 0x10) return available < 5 ? 5 : 9 + 4 * (be32(bytes + 1) >> 16);
    if (opcode < 0x80 || opcode > 0xBF) return kUnknownCommand;
    if (available < 3) return 3;
    return 3 + vertexSize(opcode & 7) * (uint32_t(bytes[1]) << 8 | bytes[2]);
}

// Dispatches the whole commands at the start of the bytes; returns the bytes consumed and, in
// `need`, what the incomplete command left at the head needs (0 when none is left).
[[gnu::always_inline]] inline uint32_t parseCommands(const uint8_t* bytes, uint32_t length, uint32_t depth, uint64_t& need) {
    uint32_t offset = 0;
    need = 0;
    while (offset < length) {
        const uint32_t available = length - offset;
        const uint32_t n = commandNeed(bytes + offset, available);
        if (n == kUnknownCommand) {
            if (++unknownCount <= 3) reportUnknown(bytes[offset], bytes, offset, length, depth);
            ++offset;
            continue;
        }
        if (n > available) {
            need = n;
            break;
        }
        dispatch(bytes + offset, n, depth);
        offset += n;
    }
    return offset;
}

[[gnu::noinline]] void parse(const uint8_t* bytes, uint32_t length, uint32_t& consumed, uint32_t depth) {
    uint64_t need = 0;
    consumed = parseCommands(bytes, length, depth, need);
}

// Stores a burst's 32 bytes to the FIFO buffer in memory and advances the write pointer; with
// base >= end the burst is dropped.
inline void storeBurst(const uint8_t* burst) {
    if (piBase >= piEnd) return;
    // Word by word, as they were just stored (so the loads take them from the store buffer),
    // and all loaded before any is stored: a store to memory never holds up a later load.
    uint32_t w[8];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) std::memcpy(&w[i], burst + 4 * i, 4);
    std::memcpy(guest::mainMemory + (piWrite & 0x01FFFFE0), w, 32);
    if ((piWrite & 0x03FFFFE0) == (piEnd & 0x03FFFFE0)) {
        piWrite = (piBase & 0x03FFFFE0) | 0x04000000;
    } else {
        piWrite = (piWrite & 0x04000000) | ((piWrite & 0x03FFFFE0) + 32);
    }
}

// Drops the stream bytes no longer needed: those before the pending ones and the last 36.
// Returns how far the rest moved down.
size_t compactStream() {
    size_t keep = std::min(pendAt, streamEnd - std::min<size_t>(streamEnd, 36));
    if (pipe.shared) keep = std::min(keep, burstAt);
    if (keep == 0) return 0;
    keepStreamHistory();
    std::memmove(stream.data(), stream.data() + keep, streamEnd - keep);
    streamEnd -= keep;
    pendAt -= keep;
    needEnd -= keep;
    countedEnd -= keep;
    if (pipe.shared) burstAt -= keep;
    return keep;
}

// Makes room for the stream to reach `upTo` and 64 bytes past: when the storage is full, drops
// the bytes no longer needed, and grows it when that is not enough.
void reserveStream(size_t upTo) {
    if (upTo + 64 <= stream.size()) [[likely]]
        return;
    upTo -= compactStream();
    if (upTo + 64 > stream.size()) stream.resize(std::max(upTo + 64, 2 * stream.size()));
}

// Dispatches every whole command of the pending bytes and keeps what is left of the last one.
[[gnu::always_inline]] inline void parsePending() {
    counters.bytesFed.add(streamEnd - countedEnd);
    countedEnd = streamEnd;
    uint64_t need = 0;
    pendAt += parseCommands(stream.data() + pendAt, uint32_t(streamEnd - pendAt), 0, need);
    size_t left = streamEnd - pendAt;
    if (left > kPendingLimit) {
        diag::log(diag::kError, "GX: %zu bytes waiting for a complete command (opcode %02X); dropping them", left,
                  stream[pendAt]);
        pendAt = streamEnd;
        left = 0;
    }
    needEnd = pendAt + (left == 0 ? 1 : size_t(std::min<uint64_t>(need, kPendingLimit + 1)));
}

// Sets the cursor and limit for the next write, entering shared mode when the burst's bytes
// are the stream's last ones (always so after a flush or reset while linked).
void armPipe() {
    if (!pipe.shared && pipe.linked && pipe.fill <= streamEnd &&
        std::memcmp(stream.data() + streamEnd - pipe.fill, pipe.burst, pipe.fill) == 0) {
        pipe.shared = true;
        burstAt = streamEnd - pipe.fill;
    }
    if (pipe.shared) {
        reserveStream(std::max(std::min(burstAt + 32, needEnd), streamEnd));
        window.cursor = stream.data() + streamEnd;
        window.limit = stream.data() + std::min(burstAt + 32, needEnd);
    } else {
        if (pipe.linked) reserveStream(streamEnd);
        window.cursor = pipe.burst + pipe.fill;
        window.limit = window.cursor;
    }
}

// Gives the burst its own bytes again (before the link is cut or bytes are fed directly).
void leaveShared() {
    if (!pipe.shared) return;
    streamEnd = size_t(window.cursor - stream.data());
    pipe.fill = uint32_t(streamEnd - burstAt);
    std::memcpy(pipe.burst, stream.data() + burstAt, pipe.fill);
    pipe.shared = false;
}

// A write that reached the limit: its `size` bytes (in `word`, memory order) are stored at the
// cursor already.
void pipeEvent(uint32_t word, uint32_t size) {
    if (pipe.shared) [[likely]] {
        uint8_t* const data = stream.data();
        streamEnd = size_t(window.cursor - data);
        if (streamEnd - burstAt >= 32) {
            storeBurst(data + burstAt);
            burstAt += 32;
        }
        if (streamEnd >= needEnd) parsePending();
        // Mostly the storage has room: only the limit moves.
        const size_t until = std::min(burstAt + 32, needEnd);
        if (pipe.shared && std::max(until, streamEnd) + 64 <= stream.size()) [[likely]] {
            window.limit = data + until;
            return;
        }
    } else {
        uint32_t fill = pipe.fill + size;
        if (pipe.linked) {
            std::memcpy(stream.data() + streamEnd, &word, 4);
            streamEnd += size;
        }
        if (fill >= 32) {
            storeBurst(pipe.burst);
            fill -= 32;
            std::memcpy(pipe.burst, pipe.burst + 32, 4);
        }
        pipe.fill = fill;
        if (pipe.linked && streamEnd >= needEnd) parsePending();
    }
    armPipe();
}

void watchdogLine() {
    Stats s = stats();
    diag::log(diag::kError, "gx: %llu bytes, %llu cmds, %llu draws, %llu BP, %llu XF, %llu CP, %llu DLs, %llu display copies",
              (unsigned long long)s.bytesFed, (unsigned long long)s.commands, (unsigned long long)s.draws,
              (unsigned long long)s.bpLoads, (unsigned long long)s.xfLoads, (unsigned long long)s.cpLoads,
              (unsigned long long)s.displayLists, (unsigned long long)s.displayCopies);
}

const guest::MmioHandlers cpHandlers{readCp, writeCp};
const guest::MmioHandlers peHandlers{readPe, writePe};
const guest::MmioHandlers piHandlers{readPi, writePi};

}  // namespace

void installMmio() {
    guest::mapMmio(0xCC000000, 0x400, &cpHandlers);
    guest::mapMmio(0xCC001000, 0x400, &peHandlers);
    guest::mapMmio(0xCC003000, 0x400, &piHandlers);
    if (window.event != pipeEvent) {
        // A window taken over starts with an empty burst.
        pipe.shared = false;
        pipe.fill = 0;
        guest::setGatherPipeWindow(pipeEvent, pipe.burst, pipe.burst);
        armPipe();
    }
    guest::setGatherPipeResetHandler(resetGatherPipe);
    diag::setWatchdogReporter(watchdogLine);
}

Sink* setSink(Sink* sink) { return currentSink.exchange(sink, std::memory_order_acq_rel); }
Sink* sink() { return currentSink.load(std::memory_order_acquire); }

uint32_t readCp(uint16_t offset, uint32_t size) {
    uint32_t o = offset & 0x7F;
    switch (o) {
        case 0x00: return 0x0C | (breakpoint ? 0x10 : 0);
        case 0x30:
        case 0x32: return 0;
        case 0x34:
        case 0x38: return size == 4 ? (piWrite & 0x03FFFFFF) : (piWrite & 0xFFFF);
        case 0x36:
        case 0x3A: return (piWrite >> 16) & 0x3FF;
        default: return readU16(cpRegs, o / 2, size);
    }
}

void writeCp(uint16_t offset, uint32_t value, uint32_t size) {
    uint32_t o = offset & 0x7F;
    storeU16(cpRegs, o / 2, value, size);
    const bool linked = (cpRegs[kCpControl] & 0x11) == 0x11;
    if (linked != pipe.linked) {
        leaveShared();
        pipe.linked = linked;
        armPipe();
    }
    if (o != 0x02) return;
    uint16_t control = cpRegs[kCpControl];
    if (control & 0x20) {
        if (!breakpoint) {
            breakpoint = true;
            if (control & 0x02) raise(17);
        }
    } else {
        breakpoint = false;
    }
}

uint32_t readPe(uint16_t offset, uint32_t size) {
    uint32_t o = offset & 0x7F;
    if (o == 0x0E) return peToken;
    return readU16(peRegs, o / 2, size);
}

void writePe(uint16_t offset, uint32_t value, uint32_t size) {
    uint32_t o = offset & 0x7F;
    if (o == 0x0A && size == 2) {
        uint16_t old = peRegs[kPeStatus];
        peRegs[kPeStatus] = uint16_t((value & 3) | (old & 0x0C & ~value));
        return;
    }
    storeU16(peRegs, o / 2, value, size);
}

uint32_t readPi(uint16_t offset, uint32_t) {
    uint32_t o = offset & 0xFC;
    switch (o) {
        case 0x0C: return piBase;
        case 0x10: return piEnd;
        case 0x14: return piWrite;
        case 0x2C: return 0x20000000;
        default: return piWords[o / 4];
    }
}

void writePi(uint16_t offset, uint32_t value, uint32_t) {
    uint32_t o = offset & 0xFC;
    switch (o) {
        case 0x0C: piBase = value & 0x03FFFFE0; break;
        case 0x10: piEnd = value & 0x03FFFFE0; break;
        case 0x14: piWrite = value & 0x07FFFFE0; break;
        default: piWords[o / 4] = value; break;
    }
}

void writeGatherPipe(uint32_t value, uint32_t size) { guest::writeGatherPipe(value, size); }

void resetGatherPipe() {
    if (pipe.shared) {
        streamEnd = size_t(window.cursor - stream.data());
        burstAt = streamEnd;
    } else {
        pipe.fill = 0;
    }
    armPipe();
}

void feed(const uint8_t* bytes, uint32_t length) {
    leaveShared();
    reserveStream(streamEnd + length);
    if (length > 0) std::memcpy(stream.data() + streamEnd, bytes, length);
    streamEnd += length;
    if (streamEnd >= needEnd) parsePending();
    armPipe();
}

uint32_t commandLength(const uint8_t* bytes, uint32_t available) {
    if (available == 0) return 0;
    const uint32_t need = commandNeed(bytes, available);
    if (need == kUnknownCommand) return kUnknownCommand;
    return available < need ? 0 : need;
}

void loadCpReg(uint8_t reg, uint32_t value) {
    uint32_t* target = nullptr;
    if (reg == 0x50) {
        target = &vcdLo;
    } else if (reg == 0x60) {
        target = &vcdHi;
    } else if (reg >= 0x70 && reg <= 0x77) {
        target = &vatA[reg & 7];
    } else if (reg >= 0x80 && reg <= 0x87) {
        target = &vatB[reg & 7];
    } else if (reg >= 0x90 && reg <= 0x97) {
        target = &vatC[reg & 7];
    }
    if (target == nullptr) return;
    keepHistoryRegs();
    *target = value;
    vertexSizesValid = false;
    // A draw waiting at the head may have changed length: parse at the next byte.
    needEnd = pendAt;
    window.limit = window.cursor;
}

Stats stats() {
    return {counters.commands.get(),     counters.draws.get(),        counters.bpLoads.get(),
            counters.xfLoads.get(),      counters.cpLoads.get(),      counters.displayLists.get(),
            counters.displayCopies.get(), counters.bytesFed.get()};
}

void vertexLayout(uint32_t format, VertexLayout& out) {
    format &= 7;
    out = computeVertexLayout(vcdLo, vcdHi, vatA[format], vatB[format], vatC[format]);
}

uint32_t vertexSize(uint32_t format) {
    if (!vertexSizesValid) {
        for (uint32_t f = 0; f < 8; ++f) vertexSizes[f] = computeVertexSize(vcdLo, vcdHi, vatA[f], vatB[f], vatC[f]);
        vertexSizesValid = true;
    }
    return vertexSizes[format & 7];
}

uint32_t vatWord(uint32_t group, uint32_t format) {
    format &= 7;
    switch (group) {
        case 0: return vatA[format];
        case 1: return vatB[format];
        case 2: return vatC[format];
        default: return 0;
    }
}

void raise(uint32_t interrupt) { hw::postInterrupt(interrupt); }

}  // namespace gxfifo
