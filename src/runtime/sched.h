// Guest-thread scheduler, posted callbacks and guest calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/ctx.h"

namespace sched {

// The one exception used for control flow: unwinds a cancelled or exiting guest thread.
struct ThreadExit {};

using Callback = std::function<void(guest::Ctx&)>;

struct Thread;  // one record per guest thread

inline constexpr int32_t kReady = 0;
inline constexpr int32_t kWaiting = 1;
inline constexpr int32_t kMoribund = 2;

// Allocated on the heap and never freed: a finished host thread may still refer to it.
// Every field is guarded by the scheduler mutex.
struct Thread {
    const char* name;      // "main", "guest" ("idle" for the idle thread's mark); the trace-ring name
    uint32_t guestThread;  // guest address of the OSThread record; 0 while unknown
    int32_t priority;      // 0 most urgent .. 31
    int32_t suspendCount;  // runs only while 0 or less
    int32_t state;         // kReady, kWaiting, kMoribund
    uint32_t waitQueue;    // guest thread queue it sleeps on; 0 when not waiting
    uint8_t started;
    uint8_t cancel;        // unwinds at its next wait
    uint32_t entry;
    uint32_t argument;
    uint32_t stackTop;
    guest::Ctx* context;   // while its host thread runs guest code
    std::condition_variable wakeup;
};

// Polled by translated code (host API slot 3): not 0 while callbacks wait.
extern uint32_t pendingWord;

// The main guest thread's context: zero at start, filled by the game's own start-up code.
extern guest::Ctx mainContext;

// Queues a callback for the guest CPU; callable from any host thread.
void post(Callback callback);
void checkInterrupts(guest::Ctx& ctx);
// The GRIDFALL_WATCHW word watch, run from the check point.
void checkWatchw(guest::Ctx& ctx);
void drainCallbacks(guest::Ctx& ctx);
void writeMsr(guest::Ctx& ctx, uint32_t value);
void releaseCpu();
void reacquireCpu();

Thread* currentThread();
uint32_t threadAddress(const Thread* thread);
Thread* findThread(uint32_t guestThread);
Thread* createThread(uint32_t guestThread, uint32_t entry, uint32_t argument, uint32_t stackTop, int32_t priority);
int32_t resumeThread(Thread* thread);
int32_t suspendThread(Thread* thread);
void sleepThread(uint32_t queue);
void wakeupThread(uint32_t queue);
[[noreturn]] void exitThread(uint32_t value);
void cancelThread(Thread* thread);
void disable();
void enable();
int32_t disabledCount();
void osReschedule();
void setPriority(Thread* thread, int32_t priority);
void runMainThread(uint32_t entry);
void dumpState();
// "lr %08X:" and the guest back chain of the calling thread, or "?".
std::string backtrace();

}  // namespace sched

namespace guest {

// Calls a translated function on a copy of the context with a fresh stack frame; returns r3.
uint32_t call(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args = {});
float callFloat(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args, float value);

}  // namespace guest
