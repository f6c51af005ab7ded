// Pieces of the host log shared by its sources (log, crash report, watchdog); not for callers.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace diag::internal {

// printf subset (%d %i %u %x %X %p %s %c %%, flags '-' '0', width, precision, length
// modifiers) that calls nothing but plain code: usable inside a signal handler.
size_t safeFormat(char* out, size_t size, const char* format, va_list args);

// While set for the calling thread, its log lines skip the log mutex and go straight to the
// file descriptors with write(2); the crash report runs in this mode.
void setDirectWrites(bool on);

// Gives the calling thread an alternate signal stack (once), freed when the thread ends.
void ensureAltStack();

}  // namespace diag::internal
