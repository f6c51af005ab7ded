// VI, AI, EXI and DSP interface registers, ARAM and its DMA, the DSP-to-game mail queue.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "hw/hw.h"
#include "hw/hw_internal.h"
#include "hw/interrupts.h"
#include "runtime/cpu.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace hw {
namespace {

// The queue holds just this mail at start-up, after init and after a CSR write with bit 0 set.
constexpr uint32_t kInitialMail = 0x8071FEED;
constexpr uint32_t kCsr = 0x0A / 2;

// VI: 256 bytes, big-endian, offsets modulo 256.
uint8_t vi[256];
// Counts reads of the VI beam position, not time; readVi derives the line from it.
std::atomic<uint32_t> beam{0};

inline uint16_t viGet16(uint32_t o) { return uint16_t(vi[o & 0xFF] << 8 | vi[(o + 1) & 0xFF]); }
inline void viSet16(uint32_t o, uint16_t v) {
    vi[o & 0xFF] = uint8_t(v >> 8);
    vi[(o + 1) & 0xFF] = uint8_t(v);
}

// base is the sample count at time base lastWrite; aiSampleCounter adds the samples elapsed since
// then.
struct AiRegs {
    uint32_t control = 0;
    uint32_t volume = 0;
    uint32_t timing = 0;
    uint32_t base = 0;
    uint64_t lastWrite = 0;
} ai;

// Three channels of five registers each, indexed channel * 5 + register.
uint32_t exi[15];

// DSP interface registers; the AI DMA thread reads some of them without a lock.
std::atomic<uint16_t> dsp[64];

// Guards mails; release it before raising the DSP interrupt.
std::mutex mailMutex;
std::deque<uint32_t> mails{kInitialMail};

std::unique_ptr<uint8_t[]> aramBlock;

inline uint16_t dspGet(uint32_t i) { return dsp[i & 63].load(std::memory_order_relaxed); }
inline void dspSet(uint32_t i, uint32_t v) { dsp[i & 63].store(uint16_t(v), std::memory_order_relaxed); }
inline uint32_t dspPair(uint32_t i) { return uint32_t(dspGet(i)) << 16 | dspGet(i + 1); }

const guest::MmioHandlers aiHandlers{readAi, writeAi};
const guest::MmioHandlers exiHandlers{readExi, writeExi};
const guest::MmioHandlers viHandlers{readVi, writeVi};
const guest::MmioHandlers dspHandlers{readDsp, writeDsp};

// Zero-fills an EXI DMA read target, never past the end of the memory block it lies in.
void exiDmaRead(uint32_t address, uint32_t length) {
    if (address < guest::kMmioBase) {
        uint32_t off = address & guest::kMainMemoryMask;
        uint32_t n = uint32_t(std::min<uint64_t>(length, guest::kMainMemorySize - off));
        std::memset(guest::mainMemory + off, 0, n);
        return;
    }
    if (!guest::isLockedCache(address)) return;  // no host storage: the bytes go nowhere
    uint8_t* p = guest::slowHostPointer(address);
    uint32_t off = address & guest::kLockedCacheMask;
    uint32_t n = uint32_t(std::min<uint64_t>(length, guest::kLockedCacheSize - off));
    std::memset(p, 0, n);
}

}  // namespace

// A repeated call keeps the ARAM block and its contents but resets the mail queue.
void init() {
    guest::mapMmio(0xCC006C00, 0x400, &aiHandlers);
    if (!aramBlock) aramBlock.reset(new uint8_t[kAramSize]());
    {
        std::lock_guard<std::mutex> lock(mailMutex);
        mails.assign(1, kInitialMail);
    }
    guest::mapMmio(0xCC006800, 0x400, &exiHandlers);
    guest::mapMmio(0xCC002000, 0x400, &viHandlers);
    guest::mapMmio(0xCC005000, 0x400, &dspHandlers);
}

uint8_t* aram() { return aramBlock.get(); }

// --- VI ---

uint32_t readVi(uint16_t offset, uint32_t size) {
    uint32_t o = offset & 0xFF;
    if (o == 0x2C || o == 0x2E) {
        // Each read moves the beam one line, so a loop polling for a line makes progress. Lines
        // run 1 to 525: a count of 524 gives 525, and 525 wraps to 1.
        uint32_t line = beam.fetch_add(1, std::memory_order_relaxed) % 525 + 1;
        viSet16(0x2C, uint16_t(line));
        viSet16(0x2E, 1);
    }
    if (size == 1) return vi[o];
    if (size == 4) return uint32_t(viGet16(o)) << 16 | viGet16(o + 2);
    return viGet16(o);
}

void writeVi(uint16_t offset, uint32_t value, uint32_t size) {
    uint32_t o = offset & 0xFF;
    if (size == 1) {
        vi[o] = uint8_t(value);
    } else if (size == 4) {
        viSet16(o, uint16_t(value >> 16));
        viSet16(o + 2, uint16_t(value));
    } else {
        viSet16(o, uint16_t(value));
    }
}

uint32_t xfbAddress() {
    uint32_t h = viGet16(0x1C);
    uint32_t l = viGet16(0x1E);
    uint32_t address = (h & 0xFF) << 16 | l;
    // With bit 12 of the high half set, the address is stored in 32-byte units: halves 0x1001 and
    // 0x2000 give 0x012000, shifted to 0x240000.
    if (h & 0x1000) address <<= 5;
    return address;
}

// Sets bit 15 of the VI's display interrupt 0 status (the retrace callback, before the handler).
void setViInterruptStatus() { viSet16(0x30, uint16_t(viGet16(0x30) | 0x8000)); }

// --- AI ---

uint32_t aiSampleCounter() {
    if (!(ai.control & 1)) return ai.base;
    uint64_t rate = (ai.control & 2) ? 48000 : 32000;
    uint64_t now = guest::timeBase();
    // Scales time base ticks to samples: 40500 ticks at 48000 Hz add 48. The multiplication is
    // done in 64 bits, and the result wraps at 32.
    return uint32_t(ai.base + (now - ai.lastWrite) * rate / 40500000);
}

uint32_t readAi(uint16_t offset, uint32_t) {
    switch (offset & 31) {
        case 0x00: return ai.control;
        case 0x04: return ai.volume;
        case 0x08: return aiSampleCounter();
        case 0x0C: return ai.timing;
        default: return 0;
    }
}

void writeAi(uint16_t offset, uint32_t value, uint32_t) {
    switch (offset & 31) {
        case 0x00: {
            // Taken before control and lastWrite change, because the samples so far ran at the old
            // rate. Bit 0x20 then restarts the count from 0.
            uint32_t counter = aiSampleCounter();
            ai.base = (value & 0x20) ? 0 : counter;
            ai.lastWrite = guest::timeBase();
            // Bit 0x20 is never stored, and bit 0x08 is cleared by writing 1: with control 0x09,
            // writing 0x01 leaves 0x09, while writing 0x09 leaves 0x01.
            ai.control = (value & ~0x28u) | (ai.control & ~value & 0x08);
            break;
        }
        case 0x04: ai.volume = value; break;
        case 0x0C: ai.timing = value; break;
        default: break;
    }
}

// --- EXI ---

uint32_t readExi(uint16_t offset, uint32_t) {
    uint32_t o = offset & 0x3FF;
    if (o > 0x3B) return 0;
    return exi[o / 4];
}

void writeExi(uint16_t offset, uint32_t value, uint32_t) {
    uint32_t o = offset & 0x3FF;
    if (o > 0x3B) return;
    // Offset 0x20, for example, is channel 1, register 3.
    uint32_t channel = o / 20;
    uint32_t reg = (o % 20) / 4;
    uint32_t* regs = exi + channel * 5;
    switch (reg) {
        case 0:
            // The 0x80A bits are cleared by writing 1 and keep their value on 0; a write cannot
            // set them.
            regs[0] = (value & ~0x80Au) | (regs[0] & ~value & 0x80A);
            break;
        case 3:
            // A transfer finishes inside this write: reads yield zeros, other kinds have no data
            // effect. Status bit 0x08 goes up and the start bit is dropped, so a game polling
            // either sees completion at once.
            if (value & 1) {
                uint32_t kind = value & 0x0E;
                if (kind == 0) {
                    regs[4] = 0;
                } else if (kind == 0x02) {
                    exiDmaRead(regs[1] | 0x80000000, regs[2]);
                }
                regs[0] |= 0x08;
                value &= ~1u;
            }
            regs[3] = value;
            break;
        default:
            regs[reg] = value;
            break;
    }
}

// --- DSP interface ---

uint16_t dspRegister(uint32_t index) { return dspGet(index); }

// The load and store are separate steps, so no other CSR write may run between them. Unlike
// writeDsp, this can set the 0xA8 status bits.
void setDspCsrBits(uint16_t bits) { dspSet(kCsr, dspGet(kCsr) | bits); }

uint32_t readDsp(uint16_t offset, uint32_t size) {
    uint32_t o = offset & 0x7F;
    if (o == 0x00) {
        // The top bit is masked off because writeDsp hands a mail over immediately, so the game
        // sees its last one as taken.
        if (size == 4) return dspPair(0) & 0x7FFFFFFF;
        return dspGet(0) & 0x7FFF;
    }
    if (o == 0x04 || o == 0x06) {
        std::lock_guard<std::mutex> lock(mailMutex);
        if (mails.empty()) return 0;
        uint32_t m = mails.front();
        if (size == 4) {
            mails.pop_front();
            return m;
        }
        // The high half only peeks and the low half removes the mail, so the game must read high
        // first. An empty queue reads as 0.
        if (o == 0x04) return m >> 16;
        mails.pop_front();
        return m & 0xFFFF;
    }
    if (o == 0x16) return 1;
    if (size == 4) return dspPair(o / 2);
    return dspGet(o / 2);
}

void writeDsp(uint16_t offset, uint32_t value, uint32_t size) {
    uint32_t o = offset & 0x7F;
    if (size == 4) {
        dspSet(o / 2, value >> 16);
        dspSet(o / 2 + 1, value);
    } else if (o == 0x0A) {
        if (value & 1) {
            std::lock_guard<std::mutex> lock(mailMutex);
            mails.assign(1, kInitialMail);
        }
        uint16_t old = dspGet(kCsr);
        // Status bits 0xA8 are cleared by writing 1: old 0xA0 with 0x80 written leaves 0x20. Bit 0
        // is not stored, so a reset reads back as finished.
        dspSet(kCsr, (old & ~value & 0xA8) | (value & 0xFF56));
        return;
    } else {
        dspSet(o / 2, value);
    }

    // The low half of the count starts the transfer, so both addresses and the high half must be
    // written before it.
    if ((o == 0x2A && size == 2) || (o == 0x28 && size == 4)) aramDma();
    if (o == 0x36 && (dspGet(0x36 / 2) & 0x8000)) startAiDma();
    // Likewise, a mail goes out on its low half, with whatever high half is stored.
    if (o == 0x02 || (o == 0x00 && size == 4)) mailToDsp(dspPair(0));
}

void pushDspMail(uint32_t mail) {
    {
        std::lock_guard<std::mutex> lock(mailMutex);
        mails.push_back(mail);
    }
    // Raised after queueing, so the handler finds the mail.
    raiseDspInterrupt();
}

void raiseDspInterrupt() {
    sched::post([](guest::Ctx& ctx) {
        // Set in the callback, right before the handler runs; it stays set until the game writes
        // 0x80 to the CSR.
        setDspCsrBits(0x80);
        deliverInterrupt(ctx, 7);
    });
}

void aramDma() {
    uint32_t mainAddress = dspPair(0x20 / 2) & 0x01FFFFE0;
    uint32_t aramAddress = dspPair(0x24 / 2) & 0x00FFFFE0;
    uint32_t count = dspPair(0x28 / 2);
    // Bit 31 of the count is the direction, set for ARAM to main memory, and sizes round down to
    // 32 bytes: 0x80000047 copies 0x40 bytes to main memory.
    uint32_t length = count & 0x7FFFFFE0;
    // Both ends are clipped: ARAM (16 MiB) and main memory (32 MiB).
    length = std::min(length, kAramSize - aramAddress);
    length = std::min(length, guest::kMainMemorySize - mainAddress);
    if (aramBlock && length > 0) {
        if (count & 0x80000000) {
            std::memcpy(guest::mainMemory + mainAddress, aramBlock.get() + aramAddress, length);
        } else {
            std::memcpy(aramBlock.get() + aramAddress, guest::mainMemory + mainAddress, length);
        }
    }
    // The copy is complete before the status bit and interrupt announce it. Both also follow a
    // zero-length request, so a game waiting on one still continues.
    setDspCsrBits(0x20);
    dspSet(0x28 / 2, 0);
    dspSet(0x2A / 2, 0);
    postInterrupt(6);
}

}  // namespace hw
