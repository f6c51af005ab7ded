// The runtime's host log and its post-mortem aids (trace rings, crash report, watchdog).
#pragma once

#include <cstdint>

namespace diag {

enum Level : int32_t { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4 };

void log(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool logEnabled(int32_t level);
void setLevel(int32_t level);
void setLogFile(const char* path);

// Shared with the game module: one per guest thread.
struct TraceRing {
    uint32_t loop;
    uint32_t count;
    uint32_t addresses[64];
};
static_assert(sizeof(TraceRing) == 264);

using TraceProvider = TraceRing* (*)();
void setTraceProvider(TraceProvider provider);
TraceRing* currentTrace();
void registerTraceThread(const char* name);
void unregisterTraceThread();
void dumpTrace(const char* name, const TraceRing* ring);
void dumpCurrentTrace();
void dumpAllTraces();
uint32_t lastTracedCall();

void installCrashHandler();
// Gives the calling thread its own signal stack, so a stack overflow on it is still reported.
// registerTraceThread does this for guest threads; other long-lived threads may call it.
void installThreadCrashStack();
void startWatchdog();

// Extra lines of every watchdog period, after the peek line (hardware emulation installs
// the GX FIFO counter line). Install before startWatchdog.
using WatchdogReporter = void (*)();
void setWatchdogReporter(WatchdogReporter reporter);
[[noreturn]] void watchdogThread(int seconds);
// The period GRIDFALL_WATCHDOG asks for: its integer value, or 3 below 1; 0 when unset.
int watchdogPeriod(const char* value);

}  // namespace diag
