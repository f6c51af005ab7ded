// Guest-thread scheduler: one host thread per guest thread, one of them holding the guest CPU.
#include "runtime/sched.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "runtime/cpu.h"
#include "runtime/diag_internal.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched_internal.h"

namespace sched {

// Each started guest thread has its own host thread, but guest code belongs to the one that
// State::running names. A scheduling call takes the mutex, edits a record and mirrors it into
// guest memory. Then reschedule picks the most urgent runnable thread, switchTo hands it the CPU,
// and the caller blocks in waitForCpu until it is chosen again. When nothing is runnable, running
// becomes null and the idle thread is signalled. Cancelled and exiting threads unwind with
// ThreadExit, which hostThreadMain and runMainThread catch.
guest::Ctx mainContext{};

namespace internal {

State& state() {
    static State* s = new State;
    return *s;
}

// Compared by address to tell the idle thread from guest threads. Its guest address of 0 makes
// syncGuestThread skip it.
Thread* idleRecord() {
    static Thread* idle = new Thread{"idle", 0, 31, 0, kReady, 0, 1, 0, 0, 0, 0, nullptr, {}};
    return idle;
}

Thread*& currentRecord() {
    thread_local Thread* record = nullptr;
    return record;
}

// Counted per host thread. While it is above 0, reschedule returns at once, so the calls that go
// through it cause no thread switch.
int32_t& interruptDepth() {
    thread_local int32_t depth = 0;
    return depth;
}

namespace {

constexpr uint64_t kSpinNanoseconds = 20000;

// The spin loop reads the flag without the mutex, hence the atomic access here and in the stores.
// Relaxed order is enough because waitForCpu checks the flag again under the mutex.
bool cancelRequested(Thread* t) { return std::atomic_ref<uint8_t>(t->cancel).load(std::memory_order_relaxed); }

// Returning does not mean that the CPU was won: the time may simply be up. The clock is read once
// per 64 polls to keep the polling cheap.
void spinForCpu(Thread* t) {
    State& s = state();
    auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kSpinNanoseconds);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (s.running.load(std::memory_order_acquire) == t || cancelRequested(t)) return;
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

}  // namespace

bool runnable(const Thread* t) { return t->state == kReady && t->suspendCount <= 0 && !t->cancel; }

Thread* pickNext(Thread* candidate) {
    // The candidate goes first and the comparison below is strict, so a caller at priority 16
    // keeps the CPU against another 16 and loses it to a 15. Among the others, a tie goes to the
    // thread created first. Null means that nothing can run.
    Thread* best = (candidate && candidate != idleRecord() && runnable(candidate)) ? candidate : nullptr;
    for (Thread* t : state().table) {
        if (runnable(t) && (!best || t->priority < best->priority)) best = t;
    }
    return best;
}

void syncGuestThread(const Thread* t) {
    if (t->guestThread == 0) return;
    // The order of the tests matters: an exiting thread still holds the CPU when it is synced, and
    // must show 8, not 2. A suspended thread that is not waiting shows 1.
    uint16_t code = t->state == kWaiting ? 4 : t->state == kMoribund ? 8 : state().running == t ? 2 : 1;
    guest::write16(t->guestThread + 0x2C8, code);
    guest::write32(t->guestThread + 0x2CC, uint32_t(t->suspendCount));
    guest::write32(t->guestThread + 0x2D0, uint32_t(t->priority));
}

void switchTo(Thread* next) {
    State& s = state();
    Thread* previous = s.running;
    // Set before the syncs below, which compare against it: the previous thread must no longer
    // show as running, and the next one must.
    s.running = next;
    if (previous && previous != idleRecord()) syncGuestThread(previous);
    if (!next) {
        s.idleWake.notify_one();
        return;
    }
    guest::write32(kCurrentThreadWord, next->guestThread);
    syncGuestThread(next);
    next->wakeup.notify_one();
}

void waitForCpu(Thread* t, std::unique_lock<std::mutex>& lock) {
    State& s = state();
    if (s.running != t && !cancelRequested(t)) {
        // A hand-back often follows within microseconds (a resumed thread that suspends
        // again, a callback's switch): watch for it briefly before paying for a kernel wake-up.
        lock.unlock();
        // The mutex has to be free during the spin, since whoever hands the CPU back needs it.
        spinForCpu(t);
        lock.lock();
    }
    while (s.running != t && !t->cancel) t->wakeup.wait(lock);
    if (t->cancel) {
        // The CPU may have been handed to this thread before it saw the cancel. It passes the CPU
        // on before unwinding, or no other thread would get it.
        if (s.running == t) switchTo(pickNext(nullptr));
        throw ThreadExit{};
    }
}

void reschedule(Thread* caller, std::unique_lock<std::mutex>& lock) {
    State& s = state();
    if (!caller || caller == idleRecord() || interruptDepth() > 0) return;
    // A disabled scheduler protects just a caller that can go on. One that has suspended itself
    // must still give up the CPU.
    if (s.disableCount > 0 && runnable(caller)) return;
    Thread* next = pickNext(caller);
    if (next == caller) return;
    switchTo(next);
    waitForCpu(caller, lock);
}

}  // namespace internal

using namespace internal;

namespace {

void nameHostThread(const char* name) { pthread_setname_np(pthread_self(), name); }

bool inGuestRange(uint32_t address) { return address >= 0x80000000u && address <= 0x817FFFFFu; }

// Text into a fixed buffer with the signal-safe formatter: the crash report dumps the
// scheduler's state, and a crash inside the allocator must not hang it.
size_t appendFormat(char* out, size_t pos, size_t size, const char* format, ...) {
    if (pos + 1 >= size) return pos;
    va_list args;
    va_start(args, format);
    pos += diag::internal::safeFormat(out + pos, size - pos, format, args);
    va_end(args);
    return pos;
}

// Appends " %08X" per saved LR along the back chain from r1: at most 24 addresses, and only
// while the chain's text is shorter than 500 characters.
size_t appendBackChain(const guest::Ctx& ctx, char* out, size_t pos, size_t size) {
    const size_t start = pos;
    uint32_t frame = ctx.r[1];
    int count = 0;
    while (inGuestRange(frame) && count < 24 && pos - start < 500) {
        uint32_t next = guest::read32(frame);
        // Stacks grow down, so each caller's frame lies at a higher address. A link that does not
        // rise means a damaged chain, and stopping there also prevents a loop.
        if (!inGuestRange(next) || next <= frame) break;
        // A function saves its return address in its caller's frame, one word above the back
        // chain.
        pos = appendFormat(out, pos, size, " %08X", guest::read32(next + 4));
        frame = next;
        ++count;
    }
    return pos;
}

void hostThreadMain(Thread* t) {
    State& s = state();
    currentRecord() = t;
    nameHostThread("guest thread");
    diag::registerTraceThread(t->name);
    guest::Ctx ctx{};
    try {
        {
            std::unique_lock lock(s.mutex);
            t->context = &ctx;
            // Inside the try block, so a thread cancelled before its first turn ends without
            // running guest code.
            waitForCpu(t, lock);
        }
        // Aligns down to 8 and leaves room for one frame: 0x80400004 becomes 0x803FFFF8. The zero
        // back chain written there ends appendBackChain's walk.
        uint32_t sp = (t->stackTop & ~7u) - 8;
        guest::write32(sp, 0);
        guest::write32(sp + 4, 0);
        ctx.r[1] = sp;
        // By the PowerPC ABI, r2 and r13 hold the small-data bases. They are copied after this
        // thread gets the CPU, from the values the main context holds by then.
        ctx.r[2] = mainContext.r[2];
        ctx.r[13] = mainContext.r[13];
        ctx.r[3] = t->argument;
        ctx.msr = guest::kMsrEE;
        for (int i = 0; i < 8; ++i) ctx.gqr[i] = mainContext.gqr[i];
        ctx.hid2 = mainContext.hid2;
        ctx.inherited = mainContext.inherited;
        ctx.lr = 0;
        guest::callIndirect(ctx, t->entry);
        // An entry function that returns counts as an exit with r3 as the value. The call throws,
        // so nothing after it in this block runs.
        exitThread(ctx.r[3]);
    } catch (const ThreadExit&) {
    }
    diag::unregisterTraceThread();
    // Logged before the thread is seen as ended, so a waiter's next line comes after it.
    diag::log(diag::kInfo, "guest thread %08X ended", t->guestThread);
    std::lock_guard lock(s.mutex);
    // The context lives on this host stack, so the record must let go of it before the function
    // returns.
    t->context = nullptr;
}

}  // namespace

Thread* currentThread() {
    Thread* t = currentRecord();
    State& s = state();
    // The main record starts with guest address 0. Once the game has stored its current thread in
    // guest memory, the first call on the main thread takes over that address and the priority
    // kept there.
    if (t && t == s.mainRecord && t->guestThread == 0 && guest::mainMemory) {
        uint32_t address = guest::read32(kCurrentThreadWord);
        if (address != 0) {
            std::lock_guard lock(s.mutex);
            t->guestThread = address;
            t->priority = int32_t(guest::read32(address + 0x2D0));
        }
    }
    return t;
}

uint32_t threadAddress(const Thread* thread) { return thread ? thread->guestThread : 0; }

Thread* findThread(uint32_t guestThread) {
    // Called for its side effect: it lets a calling main thread learn its guest address before the
    // search.
    currentThread();
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Thread* t : s.table) {
        if (t->guestThread == guestThread) return t;
    }
    return nullptr;
}

Thread* createThread(uint32_t guestThread, uint32_t entry, uint32_t argument, uint32_t stackTop, int32_t priority) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // A game may reuse the memory of a thread record. Older entries for the address are cancelled
    // and leave the table, so a lookup finds the new thread. The index stays put after an erase
    // because the next entry moves into its place.
    for (size_t i = 0; i < s.table.size();) {
        Thread* old = s.table[i];
        if (old == s.mainRecord || old->guestThread != guestThread) {
            ++i;
            continue;
        }
        if (old->state != kMoribund) {
            diag::log(diag::kWarn, "OSCreateThread %08X: thread still alive, replacing it", guestThread);
        }
        old->state = kMoribund;
        std::atomic_ref<uint8_t>(old->cancel).store(1, std::memory_order_relaxed);
        old->wakeup.notify_one();
        s.table.erase(s.table.begin() + ptrdiff_t(i));
    }
    // Suspend count 1 and started 0: the host thread is not created until resumeThread brings the
    // count to 0.
    Thread* t = new Thread{"guest", guestThread, priority, 1, kReady, 0, 0, 0, entry, argument, stackTop, nullptr, {}};
    s.table.push_back(t);
    syncGuestThread(t);
    return t;
}

int32_t resumeThread(Thread* thread) {
    Thread* caller = currentThread();
    State& s = state();
    std::unique_lock lock(s.mutex);
    int32_t previous = thread->suspendCount;
    if (thread->suspendCount >= 1) --thread->suspendCount;
    if (thread->suspendCount == 0 && !thread->started && thread->state != kMoribund) {
        // Set under the mutex, so that a later suspend and resume cannot start a second host
        // thread for this record.
        thread->started = 1;
        std::thread(hostThreadMain, thread).detach();
    }
    syncGuestThread(thread);
    reschedule(caller, lock);
    return previous;
}

int32_t suspendThread(Thread* thread) {
    Thread* caller = currentThread();
    State& s = state();
    std::unique_lock lock(s.mutex);
    int32_t previous = thread->suspendCount++;
    syncGuestThread(thread);
    // Any other thread does not hold the CPU at this point, so raising its count is enough to keep
    // it from being picked.
    if (thread == caller) reschedule(caller, lock);
    return previous;
}

void sleepThread(uint32_t queue) {
    Thread* caller = currentThread();
    if (!caller || caller == idleRecord()) return;
    State& s = state();
    std::unique_lock lock(s.mutex);
    caller->state = kWaiting;
    caller->waitQueue = queue;
    syncGuestThread(caller);
    // Switches directly instead of through reschedule, so a disabled scheduler cannot keep a
    // sleeping caller on the CPU. The loop ends when wakeupThread has set the state back to ready
    // and the caller has been given the CPU.
    while (caller->state == kWaiting) {
        switchTo(pickNext(caller));
        waitForCpu(caller, lock);
    }
}

void wakeupThread(uint32_t queue) {
    Thread* caller = currentThread();
    State& s = state();
    std::unique_lock lock(s.mutex);
    for (Thread* t : s.table) {
        if (t->state == kWaiting && t->waitQueue == queue) {
            t->state = kReady;
            t->waitQueue = 0;
            syncGuestThread(t);
        }
    }
    // One decision after all sleepers on the queue are ready, so the most urgent of them is chosen
    // and not the first one found.
    reschedule(caller, lock);
}

void exitThread(uint32_t value) {
    Thread* caller = currentThread();
    State& s = state();
    if (!caller || caller == idleRecord()) {
        diag::log(diag::kFatal, "OSExitThread outside a guest thread");
        std::abort();
    }
    std::unique_lock lock(s.mutex);
    caller->state = kMoribund;
    if (caller->guestThread) guest::write32(caller->guestThread + 0x2D8, value);
    syncGuestThread(caller);
    switchTo(pickNext(nullptr));
    if (caller != s.mainRecord) {
        lock.unlock();
        throw ThreadExit{};
    }
    lock.unlock();
    diag::log(diag::kInfo, "main guest thread exited (%08X)", value);
    lock.lock();
    // The main thread parks here for good instead of unwinding, which would make runMainThread
    // return while other guest threads still run.
    for (;;) caller->wakeup.wait(lock);
}

void cancelThread(Thread* thread) {
    diag::log(diag::kInfo, "OSCancelThread %08X", thread->guestThread);
    // A thread that cancels itself takes the exit path, which does not return. Below, the target
    // is another thread, which unwinds when it next checks its flag in waitForCpu.
    if (thread == currentThread()) exitThread(0);
    State& s = state();
    std::lock_guard lock(s.mutex);
    thread->state = kMoribund;
    std::atomic_ref<uint8_t>(thread->cancel).store(1, std::memory_order_relaxed);
    syncGuestThread(thread);
    thread->wakeup.notify_one();
}

void disable() {
    std::lock_guard lock(state().mutex);
    ++state().disableCount;
}

void enable() {
    std::lock_guard lock(state().mutex);
    // An enable without a matching disable leaves the count at 0. No switch happens here; it waits
    // for the next call that reschedules.
    if (state().disableCount > 0) --state().disableCount;
}

int32_t disabledCount() {
    std::lock_guard lock(state().mutex);
    return state().disableCount;
}

void osReschedule() {
    Thread* caller = currentThread();
    std::unique_lock lock(state().mutex);
    reschedule(caller, lock);
}

void setPriority(Thread* thread, int32_t priority) {
    Thread* caller = currentThread();
    std::unique_lock lock(state().mutex);
    thread->priority = priority;
    syncGuestThread(thread);
    reschedule(caller, lock);
}

void runMainThread(uint32_t entry) {
    State& s = state();
    // Marked as started because it runs on the calling host thread, so resumeThread never creates
    // another one for it. Priority 16 holds until currentThread reads the game's own value.
    Thread* main = new Thread{"main", 0, 16, 0, kReady, 0, 1, 0, entry, 0, 0, &mainContext, {}};
    currentRecord() = main;
    diag::registerTraceThread("main");
    diag::startWatchdog();
    {
        std::lock_guard lock(s.mutex);
        s.mainRecord = main;
        s.table.push_back(main);
        s.running = main;
    }
    startIdleThread();
    guest::GuestFunction function = guest::findFunction(entry);
    if (!function) {
        diag::log(diag::kError, "entry point %08X was not recompiled", entry);
        return;
    }
    try {
        function(mainContext);
    } catch (const ThreadExit&) {
        return;
    }
    diag::log(diag::kInfo, "main thread returned (r3=%08X)", mainContext.r[3]);
}

void dumpState() {
    State& s = state();
    bool locked = false;
    // 100 tries 10 ms apart, about one second in all. A plain lock could hang the report if the
    // crashed thread holds the mutex.
    for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
        locked = s.mutex.try_lock();
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked) {
        Thread* running = s.running;
        diag::log(diag::kError, "scheduler lock held for over 1 s (deadlock?); running %08X",
                  running ? running->guestThread : 0);
        return;
    }
    // Copied into a fixed array: no allocation (the game creates a handful of threads).
    Thread* table[256];
    size_t count = std::min(s.table.size(), std::size(table));
    std::copy_n(s.table.begin(), count, table);
    Thread* running = s.running;
    // Released before the formatting and logging. The copied pointers stay valid because records
    // are never freed.
    s.mutex.unlock();
    for (size_t i = 0; i < count; ++i) {
        const Thread* t = table[i];
        const guest::Ctx* ctx = t->context;
        if (!ctx) continue;
        char line[640];
        size_t pos = appendFormat(line, 0, sizeof line, "stack %08X%s prio %d state %d susp %d queue %08X lr %08X:",
                                  t->guestThread, t == running ? " (running)" : "", t->priority, t->state,
                                  t->suspendCount, t->waitQueue, ctx->lr);
        appendBackChain(*ctx, line, pos, sizeof line);
        diag::log(diag::kError, "%s", line);
    }
}

std::string backtrace() {
    // Uses currentRecord and not currentThread, which may take the scheduler mutex, so this also
    // works while the caller holds it.
    const Thread* t = currentRecord();
    if (!t || !t->context) return "?";
    char text[640];
    size_t pos = appendFormat(text, 0, sizeof text, "lr %08X:", t->context->lr);
    appendBackChain(*t->context, text, pos, sizeof text);
    return text;
}

}  // namespace sched
