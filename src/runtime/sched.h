// Guest-thread scheduler, posted callbacks and guest calls.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "runtime/ctx.h"

namespace sched {

// The one exception used for control flow: unwinds a cancelled or exiting guest thread.
struct ThreadExit {};

using Callback = std::function<void(guest::Ctx&)>;

struct Thread;  // one record per guest thread

// Queues a callback for the guest CPU; callable from any host thread.
void post(Callback callback);
void checkInterrupts(guest::Ctx& ctx);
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

}  // namespace sched

namespace guest {

// Calls a translated function on a copy of the context with a fresh stack frame; returns r3.
uint32_t call(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args = {});
float callFloat(Ctx& ctx, uint32_t function, std::initializer_list<uint32_t> args, float value);

}  // namespace guest
