// Optional watchdog (GRIDFALL_WATCHDOG): periodic trace, scheduler and peek reports.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace diag {

namespace {

// Atomic because the watchdog thread reads it while other threads may set it; null means there is
// no extra report to call.
std::atomic<WatchdogReporter> reporter{nullptr};

void logPeek(const char* list) {
    char text[1024];
    size_t pos = size_t(std::snprintf(text, sizeof text, "peek:"));
    const char* p = list;
    // Each entry adds 18 characters, so one started below 1000 ends at 1017 or less and fits the
    // buffer; later addresses in a longer list are dropped.
    while (*p != '\0' && pos < 1000) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        unsigned long address = std::strtoul(p, &end, 16);
        if (end == p) break;  // not a number: the list ends here
        p = end;
        uint32_t a = uint32_t(address);
        uint32_t value = guest::mainMemory != nullptr ? guest::read32(a) : 0;  // before boot: nothing to read
        int n = std::snprintf(text + pos, sizeof text - pos, " %08X=%08X", a, value);
        if (n < 0) break;
        pos += size_t(n);
        if (pos >= sizeof text) pos = sizeof text - 1;
    }
    log(kError, "%s", text);
}

}  // namespace

void setWatchdogReporter(WatchdogReporter r) { reporter.store(r); }

// Null gives 0, which startWatchdog takes as off. Text without a number, "0" and negatives give 3,
// "20" gives 20 and "100000" is cut to 86400.
int watchdogPeriod(const char* value) {
    if (value == nullptr) return 0;
    long n = std::strtol(value, nullptr, 10);
    return n < 1 ? 3 : n > 86400 ? 86400 : int(n);
}

void watchdogThread(int seconds) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        dumpAllTraces();
        sched::dumpState();
        if (const char* peek = std::getenv("GRIDFALL_PEEK")) logPeek(peek);
        // One load serves both the test and the call, so a reporter cleared in between cannot lead
        // to a null call.
        if (WatchdogReporter r = reporter.load()) r();
    }
}

void startWatchdog() {
    int period = watchdogPeriod(std::getenv("GRIDFALL_WATCHDOG"));
    if (period == 0) return;
    std::thread t([period] {
        pthread_setname_np(pthread_self(), "watchdog");
        watchdogThread(period);
    });
    t.detach();
}

}  // namespace diag
