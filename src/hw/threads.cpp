// The VI retrace thread (console field rate, fast boot, XFB dump, memory watch) and the AI DMA
// thread that plays the game's audio blocks.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hle/hostpad.h"
#include "hw/audio.h"
#include "hw/gx_bridge.h"
#include "hw/hw.h"
#include "hw/hw_internal.h"
#include "hw/interrupts.h"
#include "runtime/cpu.h"
#include "runtime/guest_alloc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace hw {

// Paces two host threads by the steady clock and hands their work to the guest CPU through
// sched::post. One posts a retrace callback per period unless paused; the callback counts the
// field, runs the debug dumps and calls the guest's handler. The other copies a block of samples
// out of main memory, posts its interrupt, then plays it. Both poll the flag below and publish
// deadlines through atomics. The count of delivered blocks comes back from the guest CPU and holds
// the audio thread to the guest's pace.
std::atomic<bool> paused{false};

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kContextBlockSize = 712;
constexpr uint32_t kWatchSlots = 256;
constexpr uint32_t kXfbWidth = 640;
constexpr uint32_t kXfbHeight = 480;
constexpr uint32_t kXfbBytes = kXfbHeight * kXfbWidth * 2;

// Steady-clock nanoseconds. The retrace thread stores the next deadline before posting, so guest
// code run by the callback already sees the following retrace.
std::atomic<int64_t> nextRetrace{0};
std::atomic<int64_t> nextAiBlock{0};
std::atomic<uint32_t> fastBootTarget{0};
uint32_t retraces = 0;  // guest CPU only
// Copy of retraces for other threads, since the plain counter may only be touched on the guest
// CPU.
std::atomic<uint32_t> publishedRetraces{0};
// Reserved by the retrace thread before its first post, then passed to the guest handler as its
// second argument.
uint32_t contextBlock = 0;

std::atomic<bool> aiStarted{false};
std::atomic<uint64_t> delivered{0};

// Starts as zeros, so the first pass logs a change for each watched word that is not zero.
uint32_t watchPrevious[kWatchSlots];

inline int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

void sleepUntilNs(int64_t t) { std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(t))); }

void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

struct WatchEntry {
    uint32_t address;
    uint32_t count;
};

// Parsed once, on first use: hex addresses, each with an optional decimal word count.
// "1000+2,2000" gives {0x1000, 2} and {0x2000, 1}. Parsing stops at the first unexpected character
// and keeps the entries read so far.
const std::vector<WatchEntry>& watchList() {
    static const std::vector<WatchEntry> list = [] {
        std::vector<WatchEntry> entries;
        const char* v = std::getenv("GRIDFALL_WATCH");
        if (v == nullptr) return entries;
        const char* p = v;
        while (*p != 0) {
            char* end = nullptr;
            uint32_t address = uint32_t(std::strtoul(p, &end, 16));
            if (end == p) break;
            uint32_t count = 1;
            p = end;
            if (*p == '+') {
                count = uint32_t(std::strtoul(p + 1, &end, 10));
                p = end;
            }
            entries.push_back({address, count});
            if (*p != ',') break;
            ++p;
        }
        return entries;
    }();
    return list;
}

// A word's slot is its position in the whole list, which holds because the list is fixed after its
// first use. Words beyond kWatchSlots are not watched.
void memoryWatch(uint32_t retrace) {
    uint32_t slot = 0;
    for (const WatchEntry& e : watchList()) {
        for (uint32_t i = 0; i < e.count && slot < kWatchSlots; ++i, ++slot) {
            uint32_t address = e.address + 4 * i;
            uint32_t value = address < guest::kMmioBase ? guest::read32(address) : guest::slowRead(address, 4);
            if (value != watchPrevious[slot]) {
                diag::log(diag::kInfo, "watch %08X: %08X -> %08X at retrace %u", address, watchPrevious[slot], value,
                          retrace);
                watchPrevious[slot] = value;
            }
        }
    }
}

void retraceCallback(guest::Ctx& ctx) {
    // n counts from 0 and names the dump, while the watch log counts from 1: the first retrace is
    // 0 there and 1 here.
    uint32_t n = retraces++;
    publishedRetraces.store(retraces, std::memory_order_relaxed);
    dumpXfb(n);
    memoryWatch(n + 1);
    hostpad::advanceFrame();
    // The steps above come before this test, so counting, dumps and pad frames go on while the
    // guest has no handler installed.
    uint32_t handler = interruptHandler(ctx, 24);
    if (handler == 0) return;
    setViInterruptStatus();
    guest::call(ctx, handler, {24, contextBlock});
}

void viRetraceThread() {
    nameThread("VI retrace");
    contextBlock = reserveGuestMemory(kContextBlockSize);
    int64_t next = nowNs() + kRetracePeriodNs;
    nextRetrace.store(next);
    for (;;) {
        sleepUntilNs(next);
        uint32_t speed = guest::timeBaseSpeed();
        if (speed > 1 && gxbridge::frameCounter.load() < fastBootTarget.load()) {
            // At speed 4 retraces come after a quarter of the period. A schedule more than 50 ms
            // behind restarts from now instead of firing a burst of overdue retraces.
            next += kRetracePeriodNs / speed;
            int64_t now = nowNs();
            if (next + 50000000 < now) next = now;
        } else if (speed > 1) {
            guest::setTimeBaseSpeed(1);
            diag::log(diag::kInfo, "fast boot done");
            next += kRetracePeriodNs;
        } else {
            // Counted from the last deadline, not from the wake-up, so late wake-ups do not add up
            // to drift.
            next += kRetracePeriodNs;
        }
        nextRetrace.store(next);
        // The schedule keeps advancing while paused, so resuming finds no backlog of retraces.
        if (paused.load()) continue;
        sched::post(retraceCallback);
    }
}

// Reads one AI block into host frames (left first); what lies past main memory plays as 0.
void readAiBlock(uint32_t address, uint32_t frames, std::vector<int16_t>& out) {
    out.resize(size_t(frames) * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        // Guest samples are big-endian with right first: bytes 12 34 56 78 give right 0x1234 and
        // left 0x5678. The 64-bit offset cannot wrap round to a valid address.
        uint64_t off = uint64_t(address) + 4ull * f;
        int16_t right = 0, left = 0;
        if (off + 4 <= guest::kMainMemorySize) {
            const uint8_t* p = guest::mainMemory + off;
            right = int16_t(uint16_t(p[0] << 8 | p[1]));
            left = int16_t(uint16_t(p[2] << 8 | p[3]));
        }
        out[2 * f] = left;
        out[2 * f + 1] = right;
    }
}

void aiDmaThread() {
    nameThread("AI DMA");
    std::vector<int16_t> frames;
    // Holds the longest block, 0x7FFF units of 8 stereo frames, so resize never reallocates.
    frames.reserve(0x8000 * 8 * 2);
    uint64_t sent = 0;
    int64_t t = nowNs();
    for (;;) {
        // While idle, t follows the clock, so playback resumes from now and not from a stale
        // deadline.
        if (!(dspRegister(0x36 / 2) & 0x8000) || paused.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            t = nowNs();
            nextAiBlock.store(t);
            continue;
        }
        // Waits for the guest to take the interrupts of all earlier blocks, but at most 100 ms, so
        // a stalled guest cannot hold this thread for good.
        int64_t giveUp = nowNs() + 100000000;
        while (delivered.load() < sent && !paused.load() && nowNs() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Joins the two halves and keeps a 32-byte aligned physical address: 0x8012 and 0x3450
        // give 0x00123440.
        uint32_t address = (uint32_t(dspRegister(0x30 / 2)) << 16 | dspRegister(0x32 / 2)) & 0x01FFFFE0;
        // The length counts 32-byte units of 8 frames, so 20 means 160 frames. Zero plays as one
        // unit, which keeps the loop advancing.
        uint32_t count = uint32_t(dspRegister(0x36 / 2) & 0x7FFF) * 8;
        if (count == 0) count = 8;
        readAiBlock(address, count, frames);

        // Posted after the copy above, so the handler may refill the buffer or program the next
        // block without changing this one.
        sched::post([](guest::Ctx& ctx) {
            setDspCsrBits(0x08);
            deliverInterrupt(ctx, 5);
            delivered.fetch_add(1);
        });
        audio::dumpWav(frames.data(), count);
        ++sent;

        if (audio::Sink* s = audio::sink()) {
            // With a sink, its queue sets the pace: at a rate of 32000 the push waits until at
            // most 1280 are queued.
            while (s->queued() > s->rate / 25 && !paused.load()) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            s->push(frames.data(), count);
        } else {
            // Without a sink the clock sets the pace: 31250 ns a frame is 32000 frames a second,
            // so 160 frames last 5 ms.
            t += int64_t(count) * 31250;
            nextAiBlock.store(t);
            sleepUntilNs(t);
        }
    }
}

}  // namespace

void setPaused(bool value) { paused.store(value); }

// Each call starts another endless, detached thread, so call it once.
void startViRetrace() { std::thread(viRetraceThread).detach(); }

int64_t nextRetraceTime() { return nextRetrace.load(); }
int64_t nextAiBlockTime() { return nextAiBlock.load(); }

void startFastBoot(uint32_t frames, uint32_t speed) {
    // The target goes first: the retrace thread, seeing a raised speed with the old target, could
    // end the fast boot at once.
    fastBootTarget.store(frames);
    guest::setTimeBaseSpeed(speed);
}

void startAiDma() {
    bool expected = false;
    // Only the caller that flips the flag starts the thread; later calls do nothing.
    if (aiStarted.compare_exchange_strong(expected, true)) std::thread(aiDmaThread).detach();
}

uint32_t retraceCount() { return publishedRetraces.load(std::memory_order_relaxed); }
uint64_t deliveredAiBlocks() { return delivered.load(); }

void dumpXfb(uint32_t retrace) {
    struct Range {
        uint32_t first = 0;
        uint32_t count = 0;
        bool on = false;
    };
    // Read once: "120,3" dumps retraces 120 to 122, and "120" alone dumps just that one.
    static const Range range = [] {
        Range r;
        const char* v = std::getenv("GRIDFALL_XFB_DUMP");
        if (v == nullptr) return r;
        char* end = nullptr;
        r.first = uint32_t(std::strtoul(v, &end, 10));
        r.count = (end != nullptr && *end == ',') ? uint32_t(std::strtoul(end + 1, nullptr, 10)) : 1;
        r.on = end != v;
        return r;
    }();
    if (!range.on || retrace < range.first || uint64_t(retrace) >= uint64_t(range.first) + range.count) return;

    uint32_t xfb = xfbAddress();
    uint32_t base = xfb & 0x01FFFFFF;
    if (uint64_t(base) + kXfbBytes > guest::kMainMemorySize) {
        diag::log(diag::kWarn, "XFB %08X does not fit in main memory; dump at retrace %u skipped", xfb, retrace);
        return;
    }
    char path[64];
    std::snprintf(path, sizeof(path), "build/xfb_%05u.ppm", retrace);
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%u %u\n255\n", kXfbWidth, kXfbHeight);
    std::vector<uint8_t> line(kXfbWidth * 3);
    for (uint32_t y = 0; y < kXfbHeight; ++y) {
        const uint8_t* src = guest::mainMemory + base + y * kXfbWidth * 2;
        for (uint32_t x = 0; x < kXfbWidth / 2; ++x) {
            // Four bytes hold two pixels, each with its own luma and both sharing one pair of
            // chroma values.
            int32_t y0 = src[4 * x], u = src[4 * x + 1], y1 = src[4 * x + 2], v = src[4 * x + 3];
            int32_t d = u - 128, e = v - 128;
            int32_t lumas[2] = {y0, y1};
            for (int k = 0; k < 2; ++k) {
                int32_t l = lumas[k];
                uint8_t* px = line.data() + (2 * x + k) * 3;
                // Fixed-point video-range YUV to RGB, scaled by 256. 4640 is 298 * 16 less 128 for
                // rounding, so with neutral chroma luma 16 gives 0 and 235 gives 255.
                px[0] = uint8_t(std::clamp((298 * l + 409 * e - 4640) >> 8, 0, 255));
                px[1] = uint8_t(std::clamp((298 * l - 100 * d - 208 * e - 4640) >> 8, 0, 255));
                px[2] = uint8_t(std::clamp((298 * l + 516 * d - 4640) >> 8, 0, 255));
            }
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
    diag::log(diag::kInfo, "dumped XFB %08X at retrace %u to %s", xfb, retrace, path);
}

}  // namespace hw
