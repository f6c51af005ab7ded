// The crash report behind diag::installCrashHandler.
#pragma once

#include <signal.h>

namespace diag {

// Reports a fatal signal once per process: the crash line, the calling thread's trace, every
// registered thread's trace and the scheduler's state. Writes without the log mutex.
void crashFilter(int sig, siginfo_t* info, void* context);

}  // namespace diag
