// Posted callbacks: the queue, the pending word, the interrupt check point, the MSR write and
// the idle thread that runs callbacks while no guest thread holds the CPU.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "runtime/cpu.h"
#include "runtime/guest_alloc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "runtime/sched_internal.h"

namespace gxbridge {
// Defined by the GX bridge; absent (address null) in programs without one.
extern std::atomic<uint32_t> frameCounter __attribute__((weak));
}  // namespace gxbridge

namespace sched {

namespace {

// The word watch of GRIDFALL_WATCHW: up to 64 words, read once at start-up.
struct WatchList {
    bool enabled = false;
    uint32_t count = 0;
    uint32_t addresses[64] = {};
    uint32_t values[64] = {};
    bool primed = false;
    // Reports made so far, counted across the whole list; at 200 reporting stops.
    uint32_t changes = 0;
};

// Takes comma-separated hex addresses, each with an optional "+" and a decimal word count:
// "80001000+2,80002000" gives 80001000, 80001004 and 80002000. Null text leaves the list disabled.
WatchList parseWatchList(const char* text) {
    WatchList list;
    if (!text) return list;
    list.enabled = true;
    const char* p = text;
    while (*p && list.count < 64) {
        char* end = nullptr;
        uint32_t address = uint32_t(std::strtoul(p, &end, 16));
        // No digits were consumed, so parsing ends here; otherwise address 0 would enter the list.
        if (end == p) break;
        p = end;
        uint32_t words = 1;
        if (*p == '+') {
            ++p;
            words = uint32_t(std::strtoul(p, &end, 10));
            p = end;
        }
        for (uint32_t i = 0; i < words && list.count < 64; ++i) list.addresses[list.count++] = address + 4 * i;
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return list;
}

WatchList& watchList() {
    static WatchList list = parseWatchList(std::getenv("GRIDFALL_WATCHW"));
    return list;
}

// Read at static initialisation, like the watch list itself.
const bool watchEnabled = watchList().enabled;

}  // namespace

// Starts at 1 under a watch, so enabling interrupts leads to a check before anything has been
// posted.
uint32_t pendingWord = watchEnabled ? 1 : 0;

namespace internal {

uint32_t idlePendingValue() { return watchEnabled ? 1 : 0; }

void setPending(uint32_t value) { std::atomic_ref<uint32_t>(pendingWord).store(value, std::memory_order_relaxed); }

namespace {

// Waits until no thread runs and there is work. A ready thread goes first; callbacks run here when
// there is none.
void idleThread() {
    State& s = state();
    Thread* idle = idleRecord();
    currentRecord() = idle;
    pthread_setname_np(pthread_self(), "guest idle");
    diag::registerTraceThread("idle");
    guest::Ctx ctx{};
    idle->context = &ctx;
    uint32_t stackBase = reserveGuestMemory(0x10000);
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.idleWake.wait(lock, [&] { return !s.running && (!s.queue.empty() || pickNext(nullptr)); });
        if (Thread* next = pickNext(nullptr)) {
            switchTo(next);
            continue;
        }
        // Claimed before the lock is dropped, so that during the callbacks post and reacquireCpu
        // see the CPU as taken.
        s.running = idle;
        lock.unlock();
        // A fresh copy each round keeps registers changed by earlier callbacks from reaching later
        // ones.
        ctx = mainContext;
        ctx.r[1] = stackBase + 0xFFC0;
        ctx.msr = 0;
        drainCallbacks(ctx);
        lock.lock();
        switchTo(pickNext(nullptr));
    }
}

}  // namespace

void startIdleThread() { std::thread(idleThread).detach(); }

}  // namespace internal

using namespace internal;

// The callback runs later, on whichever thread drains the queue. The idle thread is woken when
// nothing runs; otherwise the pending word leaves the work to the running thread's next check.
void post(Callback callback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(callback));
    s.pendingFlag.store(true, std::memory_order_relaxed);
    setPending(1);
    if (!s.running) s.idleWake.notify_one();
}

// Compares each word with its value at the previous check, so a change undone between two checks
// goes unseen. The first pass just records values.
void checkWatchw(guest::Ctx&) {
    WatchList& list = watchList();
    for (uint32_t i = 0; i < list.count; ++i) {
        uint32_t address = list.addresses[i];
        uint32_t value = guest::read32(address);
        if (list.primed && value != list.values[i] && list.changes < 200) {
            ++list.changes;
            // The counter is a weak symbol, so its address is tested before it is read.
            uint32_t frame = &gxbridge::frameCounter ? gxbridge::frameCounter.load(std::memory_order_relaxed) : 0;
            diag::log(diag::kInfo, "watchw %08X: %08X -> %08X frame %u at %s", address, list.values[i], value, frame,
                      backtrace().c_str());
            diag::dumpCurrentTrace();
        }
        list.values[i] = value;
    }
    list.primed = true;
}

void checkInterrupts(guest::Ctx& ctx) {
    State& s = state();
    if (watchEnabled) {
        checkWatchw(ctx);
        // Keeps the checks coming. The word is thus 1 even with an empty queue, and pendingFlag
        // tells whether something was posted.
        setPending(1);
        if (!s.pendingFlag.load(std::memory_order_relaxed)) return;
    }
    // With interrupts masked or a callback active, the queue and pending word stay as they are for
    // a later check.
    if (!(ctx.msr & guest::kMsrEE) || interruptDepth() >= 1) return;
    drainCallbacks(ctx);
    Thread* caller = currentThread();
    std::unique_lock lock(s.mutex);
    reschedule(caller, lock);
}

void drainCallbacks(guest::Ctx& ctx) {
    State& s = state();
    for (;;) {
        Callback callback;
        {
            std::lock_guard lock(s.mutex);
            if (s.queue.empty()) {
                // Cleared under the lock that post takes, so no callback can slip in between the
                // empty test and the clearing and be left without a flag.
                s.pendingFlag.store(false, std::memory_order_relaxed);
                setPending(idlePendingValue());
                return;
            }
            callback = std::move(s.queue.front());
            s.queue.pop_front();
        }
        // Restores the mask and the depth also when the callback unwinds its thread.
        struct Masked {
            guest::Ctx& ctx;
            uint32_t savedMsr;
            explicit Masked(guest::Ctx& c) : ctx(c), savedMsr(c.msr) {
                ctx.msr &= ~guest::kMsrEE;
                // The depth still blocks nested draining if the callback sets EE itself.
                ++interruptDepth();
            }
            ~Masked() {
                --interruptDepth();
                ctx.msr = savedMsr;
            }
        } masked(ctx);
        // Runs without the lock, so a callback can post more; this loop picks those up too.
        callback(ctx);
    }
}

void writeMsr(guest::Ctx& ctx, uint32_t value) {
    bool wasEnabled = ctx.msr & guest::kMsrEE;
    // Stored before the check, because checkInterrupts tests EE in ctx.msr. Just a change from off
    // to on checks: 0 to 0x8000 does, 0x8000 to 0x8000 does not.
    ctx.msr = value;
    if ((value & guest::kMsrEE) && !wasEnabled && std::atomic_ref<uint32_t>(pendingWord).load(std::memory_order_relaxed))
        checkInterrupts(ctx);
}

// Lets other guest threads run while the caller is busy outside guest code; reacquireCpu is the
// counterpart. Does nothing on the idle thread or without a current thread.
void releaseCpu() {
    Thread* caller = currentThread();
    if (!caller || caller == idleRecord()) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    caller->state = kWaiting;
    caller->waitQueue = kReleasedQueue;
    switchTo(pickNext(caller));
}

void reacquireCpu() {
    Thread* caller = currentThread();
    if (!caller || caller == idleRecord()) return;
    State& s = state();
    std::unique_lock lock(s.mutex);
    caller->state = kReady;
    caller->waitQueue = 0;
    if (s.running) {
        // An empty callback makes the running thread pass through a drain and then a scheduling
        // decision, where the caller, now ready, can be picked.
        s.queue.push_back([](guest::Ctx&) {});
        s.pendingFlag.store(true, std::memory_order_relaxed);
        setPending(1);
    } else {
        switchTo(caller);
    }
    waitForCpu(caller, lock);
}

}  // namespace sched

namespace guest {

namespace {

// Builds a frame below the caller's stack: r1 = 0x80001238 is aligned to 0x80001230, less 1024
// gives 0x80000E30. The old r1 is stored there as the back chain.
uint32_t prepareCall(Ctx& copy, const Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args) {
    // Arguments start at r3, so the 29th lands in r31, the last register.
    if (args.size() > 29) copy.fatal(function, "guest call with more than 29 arguments");
    uint32_t sp = (ctx.r[1] & ~0xFu) - 1024;
    write32(sp, ctx.r[1]);
    copy.r[1] = sp;
    uint32_t reg = 3;
    for (uint32_t value : args) copy.r[reg++] = value;
    copy.lr = 0;
    return sp;
}

}  // namespace

// The callee works on a copy: the caller's registers stay unchanged and r3 comes back as the
// result, while writes to guest memory remain.
uint32_t call(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args) {
    Ctx copy = ctx;
    prepareCall(copy, ctx, function, args);
    callIndirect(copy, function);
    return copy.r[3];
}

// The float travels in both halves of register 1, apart from the integer arguments, and the result
// is read from its first half.
float callFloat(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args, float value) {
    Ctx copy = ctx;
    prepareCall(copy, ctx, function, args);
    copy.ps0[1] = double(value);
    copy.ps1[1] = double(value);
    callIndirect(copy, function);
    return float(copy.ps0[1]);
}

}  // namespace guest
