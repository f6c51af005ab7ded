// State shared by the scheduler and the callback queue; not for other callers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/sched.h"

namespace sched::internal {

inline constexpr uint32_t kCurrentThreadWord = 0x800000E4;
inline constexpr uint32_t kReleasedQueue = 0xFFFFFFFF;  // no guest queue has this address

struct State {
    std::mutex mutex;                 // guards everything below and every record's fields
    std::vector<Thread*> table;       // creation order, the main record first
    Thread* mainRecord = nullptr;
    // Holds the guest CPU; the idle record on the idle thread. Written under the mutex; atomic so
    // that a thread about to park may watch it for a moment without the mutex.
    std::atomic<Thread*> running{nullptr};
    int32_t disableCount = 0;
    std::condition_variable idleWake;
    std::deque<Callback> queue;
    std::atomic<bool> pendingFlag{false};
};

// Never destroyed: detached host threads use it until the process ends.
State& state();
Thread* idleRecord();

// The calling host thread's record without the main-thread adoption side effect.
Thread*& currentRecord();
int32_t& interruptDepth();

// Mutex held for all of these.
bool runnable(const Thread* thread);
Thread* pickNext(Thread* candidate);
void switchTo(Thread* next);
void waitForCpu(Thread* thread, std::unique_lock<std::mutex>& lock);
void reschedule(Thread* caller, std::unique_lock<std::mutex>& lock);
void syncGuestThread(const Thread* thread);

uint32_t idlePendingValue();
void startIdleThread();
void setPending(uint32_t value);

}  // namespace sched::internal
