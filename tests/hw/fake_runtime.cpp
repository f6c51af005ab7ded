/*
 * Backs the guest runtime's memory, register, scheduling, call and log functions with plain
 * process state that a test sets up and inspects. Guest accesses enter through slowRead and
 * slowWrite, which choose between locked cache, a mapped device handler, a shadow word and the
 * gather pipe. Callbacks handed to sched::post wait in a queue until runPosted takes them out, on
 * the test's thread or on the one startGuestCpu starts. One mutex guards the queue, handlers,
 * recorded calls and log. Only those four are cleared by reset; the time base, register mappings,
 * shadow words and pipe handlers carry over.
 */
#include "tests/hw/fake_runtime.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/cpu.h"
#include "runtime/guest_alloc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

// The hardware's threads are detached and outlive main; the containers they reach are never
// destroyed, so that none of them is freed under a thread at exit.
std::mutex mutex;
std::deque<sched::Callback>& queue = *new std::deque<sched::Callback>;
std::map<uint32_t, uint32_t>& handlers = *new std::map<uint32_t, uint32_t>;
std::vector<fake::GuestCall>& calls = *new std::vector<fake::GuestCall>;
std::vector<std::string>& lines = *new std::vector<std::string>;
std::atomic<uint64_t> ticks{0};
std::atomic<uint32_t> speed{1};
std::atomic<uint32_t> reserveCursor{0x817C0000};
// Held for a whole drain, so a test's runPosted and the guest CPU thread never run callbacks at
// the same time. It is taken before the other mutex, never after it.
std::mutex runMutex;
std::atomic<void (*)()> postObserver{nullptr};

// One slot per 1 KiB of the 64 KiB register window: 0xCC003014 has offset 0x3014, which selects
// slot 12.
const guest::MmioHandlers* pages[64];
guest::GatherPipeHandler gatherPipe = nullptr;
alignas(8) uint8_t gatherPipeWord[8];
guest::GatherPipeResetHandler gatherPipeReset = nullptr;
// Registers without a handler read back the last value written. The index is the word, so
// halfwords at offsets 0 and 2 share one entry whatever the access size.
uint32_t shadow[0x4000];
uint8_t scratch[64];

}  // namespace

namespace fake {

void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    handlers.clear();
    calls.clear();
    lines.clear();
}

void setInterruptHandler(uint32_t interrupt, uint32_t handler) {
    std::lock_guard<std::mutex> lock(mutex);
    handlers[interrupt] = handler;
}

size_t runPosted() {
    std::lock_guard<std::mutex> run(runMutex);
    // One context serves all drains, so what a callback leaves in it is seen by the next one.
    static guest::Ctx ctx{};
    size_t n = 0;
    for (;;) {
        sched::Callback cb;
        {
            // The lock ends before the callback runs, because a callback may post, log or make a
            // guest call, and each of these takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty()) return n;
            cb = std::move(queue.front());
            queue.pop_front();
        }
        cb(ctx);
        ++n;
    }
}

size_t postedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
}

std::vector<GuestCall> guestCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

size_t interruptCalls(uint32_t interrupt) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    // Matches on the first argument, not on the function address; calls without arguments are
    // passed over.
    for (const GuestCall& c : calls) n += !c.args.empty() && c.args[0] == interrupt;
    return n;
}

std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

size_t countLogged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

void setTimeBase(uint64_t value) { ticks.store(value); }

void setPostObserver(void (*observer)()) { postObserver.store(observer); }

void startGuestCpu() {
    std::thread([] {
        for (;;) {
            runPosted();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }).detach();
}

}  // namespace fake

namespace guest {

uint8_t* mainMemory = nullptr;
uint8_t* lockedCache = nullptr;

void allocateMemory() {
    // Repeated calls keep the existing block and its contents, so a test that needs zeroed memory
    // must clear it itself.
    if (mainMemory != nullptr) return;
    mainMemory = static_cast<uint8_t*>(std::calloc(kMainMemorySize, 1));
    lockedCache = static_cast<uint8_t*>(std::calloc(kLockedCacheSize, 1));
}

void mapMmio(uint32_t start, uint32_t length, const MmioHandlers* h) {
    // The 64-bit counter lets a range reach the top of the address space without wrapping to zero
    // and looping forever.
    for (uint64_t a = start; a < uint64_t(start) + length; a += 1024) pages[(uint32_t(a) >> 10) & 63] = h;
}
namespace {
void plainGatherPipeEvent(uint32_t word, uint32_t size) {
    gatherPipeWindow.cursor = gatherPipeWord;
    // The first byte written sits lowest in the word. A halfword 0x1234 arrives as 0x3412, swaps
    // to 0x12340000 and shifts right by 16 to 0x1234.
    if (gatherPipe != nullptr) gatherPipe(bswap(word) >> (8 * (4 - size)), size);
}
}  // namespace

GatherPipeWindow gatherPipeWindow{gatherPipeWord, gatherPipeWord, plainGatherPipeEvent};

void setGatherPipeHandler(GatherPipeHandler handler) {
    gatherPipe = handler;
    gatherPipeWindow = {gatherPipeWord, gatherPipeWord, plainGatherPipeEvent};
}
void setGatherPipeWindow(GatherPipeEvent event, uint8_t* cursor, uint8_t* limit) {
    // The plain handler and a custom window exclude each other: installing one discards the other.
    gatherPipe = nullptr;
    gatherPipeWindow = {cursor, limit, event};
}
void setGatherPipeResetHandler(GatherPipeResetHandler handler) { gatherPipeReset = handler; }
void resetGatherPipe() {
    if (gatherPipeReset) gatherPipeReset();
}

uint32_t slowRead(uint32_t address, uint32_t size) {
    if (isLockedCache(address)) {
        uint32_t v = 0;
        // Builds the value with the lowest address as its most significant byte: bytes 12 34 read
        // as 0x1234.
        for (uint32_t i = 0; i < size; ++i) v = v << 8 | lockedCache[(address + i) & kLockedCacheMask];
        return v;
    }
    if ((address & 0xFFFF0000) != kMmioBase) return 0;
    const MmioHandlers* h = pages[(address >> 10) & 63];
    if (h != nullptr && h->read != nullptr) return h->read(uint16_t(address), size);
    return shadow[(address & 0xFFFF) >> 2];
}

namespace {
[[gnu::noinline]] void otherWrite(uint32_t address, uint32_t value, uint32_t size) {
    if (isLockedCache(address)) {
        for (uint32_t i = 0; i < size; ++i)
            lockedCache[(address + i) & kLockedCacheMask] = uint8_t(value >> (8 * (size - 1 - i)));
        return;
    }
    if ((address & 0xFFFF0000) != kMmioBase) return;
    const MmioHandlers* h = pages[(address >> 10) & 63];
    if (h != nullptr && h->write != nullptr) return h->write(uint16_t(address), value, size);
    shadow[(address & 0xFFFF) >> 2] = value;
}
}  // namespace

// The gather pipe first, as the runtime tests it, on a path that saves no registers.
void slowWrite(uint32_t address, uint32_t value, uint32_t size) {
    if ((address & 0xFFFF8000u) == kMmioBase + 0x8000) [[likely]]
        return writeGatherPipe(value, size);
    otherWrite(address, value, size);
}

uint8_t* slowHostPointer(uint32_t address) {
    if (isLockedCache(address)) return lockedCache + (address & kLockedCacheMask);
    return scratch;
}

uint64_t timeBase() { return ticks.load(); }
// The factor is only stored and reported; timeBase returns exactly what setTimeBase last set.
void setTimeBaseSpeed(uint32_t factor) { speed.store(factor == 0 ? 1 : factor); }
uint32_t timeBaseSpeed() { return speed.load(); }

uint32_t call(Ctx&, uint32_t function, std::initializer_list<uint32_t> args) {
    std::lock_guard<std::mutex> lock(mutex);
    // This address is the handler lookup: it answers from the configured table, or 0 when there is
    // no entry, and is not recorded.
    if (function == 0x801A92D8) {
        auto it = args.size() > 0 ? handlers.find(*args.begin()) : handlers.end();
        return it == handlers.end() ? 0 : it->second;
    }
    calls.push_back({function, std::vector<uint32_t>(args)});
    return 0;
}

}  // namespace guest

namespace sched {
void post(Callback callback) {
    // Runs before the lock is taken, so an observer may itself call functions that need the mutex.
    if (auto observer = postObserver.load()) observer();
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(callback));
}
std::string backtrace() { return "lr 80001234: 80005678"; }
}  // namespace sched

namespace diag {
void log(int32_t level, const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (std::getenv("FAKE_LOG_VERBOSE")) std::fprintf(stderr, "[%d] %s\n", level, text);
    std::lock_guard<std::mutex> lock(mutex);
    // Lines of all levels are kept, whatever logEnabled says, cut to 2047 characters.
    lines.emplace_back(text);
}
bool logEnabled(int32_t level) { return level >= kInfo; }
void setWatchdogReporter(WatchdogReporter) {}
}  // namespace diag

// Returns the old cursor and advances it by the size rounded up to 32, so 33 bytes take 64.
// Nothing is given back, not even by reset.
uint32_t reserveGuestMemory(uint32_t size) { return reserveCursor.fetch_add((size + 31) & ~31u); }
