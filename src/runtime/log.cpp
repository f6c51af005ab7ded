// The host log and the per-thread call-trace rings.
#include "runtime/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/diag_internal.h"

namespace diag {

namespace {

// Turns messages into timestamped lines on stderr and, when one is set, a log file, and keeps a
// registry of call-trace rings that can be dumped through the same log. Normal threads format with
// the C library and write under a mutex. A thread that switched to direct writes formats with its
// own small formatter and calls write() instead, taking no log lock. Rings are filled elsewhere;
// here they are only found through the installed provider, or the thread's own fallback ring, and
// printed oldest call first.
constexpr const char* kLevelNames[] = {"debug", "info", "warn", "error", "FATAL"};

std::atomic<int32_t> threshold{kInfo};
// Time of the first message that passes the threshold; -1 until then. Timestamps count from it.
std::atomic<int64_t> startNs{-1};
std::mutex logMutex;
std::FILE* logFile = nullptr;
// Copy of logFile's descriptor that a direct writer can read without taking logMutex; -1 when no
// file is open.
std::atomic<int> logFileFd{-1};
thread_local bool directWrites = false;

std::atomic<TraceProvider> provider{nullptr};
thread_local TraceRing localRing{};

struct TraceEntry {
    // Only the pointer is kept, so the string must outlive the entry.
    const char* name;
    TraceRing* ring;
};
// Timed, so that a dump in direct mode can give up waiting.
std::timed_mutex& registryMutex() {
    static std::timed_mutex m;
    return m;
}
std::vector<TraceEntry>& registry() {
    static auto* r = new std::vector<TraceEntry>();  // outlives threads that end during exit
    return *r;
}

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        // A write may be interrupted or take only part of the data: the first is retried, the
        // second continues with the rest. Other errors drop the remainder silently, since there is
        // nowhere left to report them.
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

// Appends text to a bounded buffer; returns the new length.
size_t append(char* out, size_t pos, size_t size, const char* text) {
    while (*text != '\0' && pos + 1 < size) out[pos++] = *text++;
    // Needs pos < size on entry. The loop stops at size - 1 at the latest, so a full buffer keeps
    // its terminator.
    out[pos] = '\0';
    return pos;
}

// Writes eight digits with leading zeros, filled from the lowest nibble backwards: 0x1A becomes
// "0000001A".
size_t appendHex8(char* out, size_t pos, size_t size, uint32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    char tmp[9];
    for (int i = 7; i >= 0; --i) {
        tmp[i] = digits[v & 15];
        v >>= 4;
    }
    tmp[8] = '\0';
    return append(out, pos, size, tmp);
}

}  // namespace

namespace internal {

// A printf subset that takes no locks and allocates nothing. Returns the number of characters
// stored, not the untruncated length vsnprintf would give.
size_t safeFormat(char* out, size_t size, const char* format, va_list args) {
    if (size == 0) return 0;
    size_t pos = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the terminator; excess characters are dropped while parsing goes
        // on.
        if (pos + 1 < size) out[pos++] = c;
    };
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else if (*f == '+' || *f == ' ' || *f == '#') continue;
            else break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(args, int);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        }
        // -1 means no precision was given. Only %s uses it, as a maximum length.
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(args, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
            }
        }
        int longs = 0;
        bool sizeT = false;
        for (;; ++f) {
            if (*f == 'l') ++longs;
            else if (*f == 'z' || *f == 'j' || *f == 't') sizeT = true;
            else if (*f == 'h') continue;
            else break;
        }
        char tmp[32];
        int len = 0;
        const char* text = tmp;
        bool negative = false;
        switch (*f) {
        case 'd':
        case 'i': {
            long long v = (longs >= 2 || sizeT) ? va_arg(args, long long) : longs == 1 ? va_arg(args, long) : va_arg(args, int);
            // Negating in unsigned arithmetic keeps the most negative value from overflowing.
            unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
            negative = v < 0;
            char rev[24];
            int n = 0;
            // Digits come out lowest first, so they are collected in rev and copied back reversed.
            // The do loop makes zero print as "0".
            do {
                rev[n++] = char('0' + u % 10);
                u /= 10;
            } while (u != 0);
            while (n > 0) tmp[len++] = rev[--n];
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            unsigned long long u;
            unsigned base = *f == 'u' ? 10 : 16;
            const char* digits = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            if (*f == 'p') {
                u = (unsigned long long)(uintptr_t)va_arg(args, void*);
                tmp[len++] = '0';
                tmp[len++] = 'x';
            } else if (longs >= 2 || sizeT) {
                u = va_arg(args, unsigned long long);
            } else if (longs == 1) {
                u = va_arg(args, unsigned long);
            } else {
                u = va_arg(args, unsigned);
            }
            char rev[24];
            int n = 0;
            do {
                rev[n++] = digits[u % base];
                u /= base;
            } while (u != 0);
            while (n > 0) tmp[len++] = rev[--n];
            break;
        }
        case 'c':
            tmp[len++] = char(va_arg(args, int));
            break;
        case 's': {
            text = va_arg(args, const char*);
            if (text == nullptr) text = "(null)";
            while (text[len] != '\0' && (precision < 0 || len < precision)) ++len;
            // Strings are padded with spaces even when the 0 flag is given.
            zero = false;
            break;
        }
        case '%':
            put('%');
            continue;
        case '\0':
            // The format ended inside a conversion. Stepping back lets the loop's own increment
            // land on the terminator again instead of passing it.
            --f;
            continue;
        default:
            put('%');
            put(*f);
            continue;
        }
        // The sign counts towards the width and goes before zeros but after spaces: -42 gives
        // "-0042" for %05d and "  -42" for %5d.
        int total = len + (negative ? 1 : 0);
        int pad = width > total ? width - total : 0;
        if (!left && !zero) while (pad-- > 0) put(' ');
        if (negative) put('-');
        if (!left && zero) while (pad-- > 0) put('0');
        for (int i = 0; i < len; ++i) put(text[i]);
        if (left) while (pad-- > 0) put(' ');
    }
    out[pos] = '\0';
    return pos;
}

void setDirectWrites(bool on) { directWrites = on; }

}  // namespace internal

bool logEnabled(int32_t level) { return level >= threshold.load(std::memory_order_relaxed); }

void setLevel(int32_t level) { threshold.store(level, std::memory_order_relaxed); }

void log(int32_t level, const char* format, ...) {
    if (!logEnabled(level)) return;
    int64_t now = monotonicNs();
    int64_t expected = -1;
    // Succeeds only for the first message; later ones leave the start time alone.
    startNs.compare_exchange_strong(expected, now);
    long long ms = (now - startNs.load()) / 1000000;
    const char* name = kLevelNames[level < 0 ? 0 : level > kFatal ? kFatal : level];

    char message[2048];
    // The extra 32 bytes hold the prefix and newline, 17 characters with a seven-digit time and a
    // five-letter level, so a full message still fits.
    char line[2048 + 32];
    va_list args;
    va_start(args, format);
    if (directWrites) {
        internal::safeFormat(message, sizeof message, format, args);
        va_end(args);
        // A crashing thread must not wait for the log mutex: another thread (or this one,
        // interrupted) may hold it for ever.
        auto fmtLine = [&](const char* f, ...) {
            va_list a;
            va_start(a, f);
            size_t r = internal::safeFormat(line, sizeof line, f, a);
            va_end(a);
            return r;
        };
        size_t n = fmtLine("[%7lld %s] %s\n", ms, name, message);
        if (n == sizeof line - 1) line[n - 1] = '\n';
        writeAll(2, line, n);
        int fd = logFileFd.load();
        if (fd >= 0) writeAll(fd, line, n);
        return;
    }
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    int n = std::snprintf(line, sizeof line, "[%7lld %s] %s\n", ms, name, message);
    if (n < 0) return;
    // snprintf returns the length it wanted, which may exceed what line holds.
    size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
    // Held over both outputs, so lines do not interleave and keep the same order in each.
    std::lock_guard lock(logMutex);
    std::fwrite(line, 1, len, stderr);
    std::fflush(stderr);
    if (logFile != nullptr) {
        std::fwrite(line, 1, len, logFile);
        std::fflush(logFile);
    }
}

void setLogFile(const char* path) {
    std::lock_guard lock(logMutex);
    if (logFile != nullptr) {
        // Cleared before the close, so a direct writer loading it afterwards does not get a closed
        // descriptor.
        logFileFd.store(-1);
        std::fclose(logFile);
        logFile = nullptr;
    }
    if (path != nullptr) {
        // Truncates an existing file. If opening fails, logging goes on to stderr alone.
        logFile = std::fopen(path, "w");
        if (logFile != nullptr) logFileFd.store(fileno(logFile));
    }
}

// Install before threads register: unregistering finds an entry by its ring pointer, which must
// still be the one the provider returns.
void setTraceProvider(TraceProvider p) { provider.store(p, std::memory_order_release); }

TraceRing* currentTrace() {
    TraceProvider p = provider.load(std::memory_order_acquire);
    return p != nullptr ? p() : &localRing;
}

// Must run on the thread being registered, because currentTrace answers for the caller. The
// registry keeps a pointer to the ring, so a thread with a thread-local ring has to unregister
// before it ends.
void registerTraceThread(const char* name) {
    internal::ensureAltStack();
    TraceRing* ring = currentTrace();
    std::lock_guard lock(registryMutex());
    registry().push_back({name, ring});
}

void unregisterTraceThread() {
    TraceRing* ring = currentTrace();
    std::lock_guard lock(registryMutex());
    auto& r = registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->ring == ring) {
            r.erase(it);
            return;
        }
    }
}

void dumpTrace(const char* name, const TraceRing* ring) {
    // Built without printf so the crash report can use it.
    char text[704];
    size_t pos = append(text, 0, sizeof text, "trace ");
    pos = append(text, pos, sizeof text, name != nullptr ? name : "?");
    pos = append(text, pos, sizeof text, " (loop ");
    pos = appendHex8(text, pos, sizeof text, ring->loop);
    pos = append(text, pos, sizeof text, "; oldest first):");
    uint32_t count = ring->count;
    // count keeps growing while the slots wrap. With count 70, entries 6 to 69 are printed, from
    // slots 6 to 63 and then 0 to 5.
    uint32_t first = count > 64 ? count - 64 : 0;
    // An entry takes nine characters, so one started below 692 fits whole in the buffer.
    for (uint32_t i = first; i < count && pos < 692; ++i) {
        pos = append(text, pos, sizeof text, " ");
        pos = appendHex8(text, pos, sizeof text, ring->addresses[i & 63]);
    }
    log(kError, "%s", text);
}

void dumpCurrentTrace() { dumpTrace("current", currentTrace()); }

void dumpAllTraces() {
    auto& m = registryMutex();
    std::unique_lock lock(m, std::defer_lock);
    if (directWrites) {
        // The crash report must not hang on a registry held by a stuck or crashed thread.
        if (!lock.try_lock_for(std::chrono::milliseconds(200))) {
            log(kError, "trace registry busy; thread traces skipped");
            return;
        }
    } else {
        lock.lock();
    }
    // The registry stays locked while log takes logMutex, so code holding logMutex must not take
    // the registry lock.
    for (const TraceEntry& e : registry()) dumpTrace(e.name, e.ring);
}

uint32_t lastTracedCall() {
    const TraceRing* ring = currentTrace();
    // count is the next slot to fill, so with count 65 the latest call is in slot 0. With count 0
    // the subtraction wraps to slot 63, which is still zero in a fresh ring.
    return ring->addresses[(ring->count - 1) & 63];
}

}  // namespace diag
