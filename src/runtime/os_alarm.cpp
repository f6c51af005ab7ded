// The SDK's OS alarm calls: a host table of armed alarms and one alarm thread that posts due
// alarms as callbacks, which run the game's handler on the guest CPU.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/cpu.h"
#include "runtime/guest_alloc.h"
#include "runtime/host_functions.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

// Set and cancel calls edit a table of alarms keyed by the guest address of the alarm record, and
// mirror each change into that record. One host thread sleeps until the earliest fire time,
// removes a one-shot alarm or moves a periodic one forward, and posts a callback. The callback
// runs later on the guest CPU and rereads the handler word, so a cancel made in between still
// takes effect. The table mutex guards the table, and the thread starts with the first alarm set.
constexpr uint32_t kAlarmContextSize = 712;

struct Alarm {
    uint64_t fire;
    uint64_t period;
    uint64_t start;
    uint32_t handler;
};

struct AlarmTable {
    std::mutex mutex;  // may be held while taking the scheduler mutex, never the reverse
    std::condition_variable wake;
    std::map<uint32_t, Alarm> alarms;
    bool threadStarted = false;
    uint32_t contextBlock = 0;
};

// Never destroyed: the alarm thread runs until the process ends.
AlarmTable& table() {
    static AlarmTable* t = new AlarmTable;
    return *t;
}

// 81 ticks last 2000 ns, so 40,500,000 ticks make one second. Multiplying first keeps the
// fraction: 100 ticks give 2469 ns, where dividing first would give 2000.
uint64_t ticksToNanoseconds(uint64_t ticks) {
    // Multiplication first, as long as it cannot overflow.
    return ticks <= UINT64_MAX / 2000 ? ticks * 2000 / 81 : ticks / 81 * 2000;
}

uint64_t pair(uint32_t high, uint32_t low) { return uint64_t(high) << 32 | low; }

void write64(uint32_t address, uint64_t value) {
    guest::write32(address, uint32_t(value >> 32));
    guest::write32(address + 4, uint32_t(value));
}

void alarmThread() {
    pthread_setname_np(pthread_self(), "guest alarms");
    AlarmTable& t = table();
    std::unique_lock lock(t.mutex);
    for (;;) {
        t.wake.wait(lock, [&] { return !t.alarms.empty(); });
        auto earliest = t.alarms.begin();
        for (auto it = t.alarms.begin(); it != t.alarms.end(); ++it) {
            // The strict comparison leaves ties to the lowest guest address, which is the map's
            // order.
            if (it->second.fire < earliest->second.fire) earliest = it;
        }
        uint64_t now = guest::timeBase();
        Alarm& alarm = earliest->second;
        if (now >= alarm.fire) {
            uint32_t address = earliest->first;
            uint32_t handler = alarm.handler;
            bool periodic = alarm.period != 0;
            if (periodic) {
                // Steps past now in whole periods, so missed ones collapse into a single callback:
                // fire 100, period 10 and now 125 give 130.
                alarm.fire += alarm.period * ((now - alarm.fire) / alarm.period + 1);
            } else {
                t.alarms.erase(earliest);
            }
            uint32_t contextBlock = t.contextBlock;
            sched::post([address, handler, periodic, contextBlock](guest::Ctx& ctx) {
                if (guest::read32(address) != handler) return;
                // Cleared before the call, not after it, so that a handler which arms the same
                // alarm again keeps its new handler word.
                if (!periodic) guest::write32(address, 0);
                guest::call(ctx, handler, {address, contextBlock});
            });
            continue;
        }
        uint32_t speed = guest::timeBaseSpeed();
        uint64_t wait = ticksToNanoseconds(alarm.fire - now) / (speed ? speed : 1);
        if (wait == 0) continue;
        // Bounded so that the deadline cannot overflow the clock; a long wait simply repeats.
        wait = std::min<uint64_t>(wait, 3600ull * 1000000000ull);
        t.wake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait));
    }
}

void insertAlarm(uint32_t address, const Alarm& alarm) {
    AlarmTable& t = table();
    std::lock_guard lock(t.mutex);
    if (!t.threadStarted) {
        t.threadStarted = true;
        t.contextBlock = reserveGuestMemory(kAlarmContextSize);
        std::thread(alarmThread).detach();
    }
    // Written under the table mutex, so the alarm thread cannot post this alarm before the record
    // holds the handler that the callback compares.
    guest::write32(address, alarm.handler);
    write64(address + 0x08, alarm.fire);
    write64(address + 0x18, alarm.period);
    write64(address + 0x20, alarm.start);
    t.alarms[address] = alarm;
    t.wake.notify_one();
}

void HLE_OSSetAlarm(guest::Ctx& ctx) {
    uint64_t delay = pair(ctx.r[5], ctx.r[6]);
    insertAlarm(ctx.r[3], Alarm{guest::timeBase() + delay, 0, 0, ctx.r[7]});
}

void HLE_OSSetPeriodicAlarm(guest::Ctx& ctx) {
    uint64_t start = pair(ctx.r[5], ctx.r[6]);
    uint64_t period = pair(ctx.r[7], ctx.r[8]);
    uint64_t now = guest::timeBase();
    uint64_t fire = start;
    // A start in the future is used as it is. Otherwise the next multiple after now is taken:
    // start 1000, period 300 and now 1700 give 1900.
    if (period != 0 && now >= start) fire = start + period * ((now - start) / period + 1);
    insertAlarm(ctx.r[3], Alarm{fire, period, start, ctx.r[9]});
}

void HLE_OSCancelAlarm(guest::Ctx& ctx) {
    AlarmTable& t = table();
    std::lock_guard lock(t.mutex);
    t.alarms.erase(ctx.r[3]);
    // A callback that is already posted finds 0 here instead of its handler and returns.
    guest::write32(ctx.r[3], 0);
}

}  // namespace

REGISTER_HOST_FUNCTION("OSSetAlarm", HLE_OSSetAlarm);
REGISTER_HOST_FUNCTION("OSSetPeriodicAlarm", HLE_OSSetPeriodicAlarm);
REGISTER_HOST_FUNCTION("OSCancelAlarm", HLE_OSCancelAlarm);
