// The host log: threshold, line form, cutting, log file, trace rings and their dumps, the
// watchdog period.
#include "runtime/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/diag_internal.h"
#include "runtime/memory.h"

namespace {

// Drives the host log and its trace dumps and compares the text that reaches standard error, which
// this helper collects while one function runs. The level, the log file, the trace provider and
// the list of registered threads are process-wide, so tests that change them put them back. Tests
// that need a fresh clock or a running watchdog do their work in a child process. The helper takes
// a plain function pointer, so the lambdas given to it cannot capture.
std::string capture(void (*body)()) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// The pattern is anchored at both ends, so the child's whole output must be this one line, with a
// time of 0 in a field seven characters wide.
TEST(LogDeathTest, DebugLinesBelowTheThresholdPrintNothingAndDoNotStartTheClock) {
    // A fresh process, so that no earlier line has started the clock.
    EXPECT_EXIT(
        {
            diag::log(diag::kDebug, "not shown");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Had the debug line started the clock, this one would read about 300 ms.
            diag::log(diag::kInfo, "guest thread %08X ended", 0x80123456u);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^\\[      0 info\\] guest thread 80123456 ended\n$");
}

TEST(Log, LevelsAndThreshold) {
    // Set explicitly, so the result does not depend on the level the process started with.
    diag::setLevel(diag::kInfo);
    EXPECT_FALSE(diag::logEnabled(diag::kDebug));
    EXPECT_TRUE(diag::logEnabled(diag::kInfo));
    std::string out = capture([] {
        diag::log(diag::kDebug, "a");
        diag::log(diag::kInfo, "b");
        diag::log(diag::kWarn, "c");
        diag::log(diag::kError, "d");
        diag::log(diag::kFatal, "e");
        // A new level applies from the next line on: f passes at debug, then g, a warning, is held
        // back at error.
        diag::setLevel(diag::kDebug);
        diag::log(diag::kDebug, "f %d", 42);
        diag::setLevel(diag::kError);
        diag::log(diag::kWarn, "g");
        diag::setLevel(diag::kInfo);
    });
    EXPECT_NE(out.find(" info] b\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" warn] c\n"), std::string::npos);
    EXPECT_NE(out.find(" error] d\n"), std::string::npos);
    EXPECT_NE(out.find(" FATAL] e\n"), std::string::npos);
    EXPECT_NE(out.find(" debug] f 42\n"), std::string::npos);
    EXPECT_EQ(out.find("] a\n"), std::string::npos);
    EXPECT_EQ(out.find("] g\n"), std::string::npos);
}

TEST(Log, LongMessagesAreCutTo2047Characters) {
    std::string out = capture([] {
        std::string text(3000, 'x');
        diag::log(diag::kInfo, "%s", text.c_str());
    });
    size_t open = out.find("info] ");
    ASSERT_NE(open, std::string::npos);
    // "info] " has 6 characters, so this is the message alone.
    std::string message = out.substr(open + 6);
    // The cut shortens the message but keeps the line ending: 2047 of the 3000 characters, then
    // the newline.
    EXPECT_EQ(message, std::string(2047, 'x') + "\n");
}

TEST(Log, LogFileGetsTheSameLines) {
    std::string path = testing::TempDir() + "gridfall_log_test.log";
    diag::setLogFile(path.c_str());
    std::string out = capture([] { diag::log(diag::kWarn, "to both %s", "outputs"); });
    diag::setLogFile(nullptr);
    // Logged with no file set, so it would show up in the comparison below if the file were still
    // attached.
    diag::log(diag::kWarn, "after close");
    std::ifstream in(path);
    std::stringstream file;
    file << in.rdbuf();
    // Compared whole, so the time and level prefix must be the same in both outputs.
    EXPECT_EQ(file.str(), out);
    EXPECT_NE(out.find("warn] to both outputs\n"), std::string::npos);
    // Reopening starts from empty; an unopenable path leaves standard error only.
    diag::setLogFile(path.c_str());
    // The failed open also detaches the previous file. The empty content below therefore proves
    // two things: reopening truncated the old line, and the next line did not reach the file.
    diag::setLogFile("/nonexistent-dir/x.log");
    diag::log(diag::kWarn, "only stderr");
    diag::setLogFile(nullptr);
    std::ifstream again(path);
    std::stringstream file2;
    file2 << again.rdbuf();
    EXPECT_EQ(file2.str(), "");
    std::remove(path.c_str());
}

// Passes its arguments on as a va_list, the form safeFormat takes. Results have to fit in 256
// bytes, like the buffer for the expected text.
std::string format(const char* f, ...) {
    char buf[256];
    va_list a;
    va_start(a, f);
    diag::internal::safeFormat(buf, sizeof buf, f, a);
    va_end(a);
    return buf;
}

TEST(Log, SignalSafeFormatterMatchesPrintfForTheFormsTheRuntimeUses) {
    char expect[256];
// The arguments are expanded twice, once for snprintf and once for the formatter, so they must
// have no side effects.
#define CHECK_FORMAT(...)                                   \
    std::snprintf(expect, sizeof expect, __VA_ARGS__);      \
    EXPECT_EQ(format(__VA_ARGS__), std::string(expect))
    CHECK_FORMAT("host exception %08lX at %p (%s+%llX)%s%llX", 11ul, (void*)0x7f12345678, "/x/gridfall_game.so",
                 0x1234ull, " accessing ", 0x10ull);
    CHECK_FORMAT("[%7lld %s] %s", 153ll, "info", "guest thread 80123456 ended");
    CHECK_FORMAT("%d %i %u %x %X %c %%", -42, 7, 4000000000u, 0xbeefu, 0xBEEFu, 'q');
    // Covers width, left alignment, zero padding with a sign, and precision both fixed and taken
    // from an argument.
    CHECK_FORMAT("%5d|%-5d|%05d|%-3s|%3s|%.2s|%.*s", -12, 34, -56, "a", "b", "xyz", 1, "pq");
    CHECK_FORMAT("%08X %08X %016llx %zu %ld", 0u, 0xFFFFFFFFu, 0x123ull, size_t(99), -5l);
    // The lowest 64-bit value has no positive counterpart, so a formatter cannot simply negate it.
    // It is written as a subtraction because its digits alone do not fit a long long.
    CHECK_FORMAT("%s %lld", (const char*)"lr", -9223372036854775807ll - 1);
#undef CHECK_FORMAT
    char tiny[6];
    auto cut = [&](const char* f, ...) {
        va_list a;
        va_start(a, f);
        size_t n = diag::internal::safeFormat(tiny, sizeof tiny, f, a);
        va_end(a);
        return n;
    };
    // Six bytes hold five characters and the terminator. The result is the count actually written,
    // 5, where snprintf would return the full length, 8.
    EXPECT_EQ(cut("%s", "abcdefgh"), 5u);
    EXPECT_STREQ(tiny, "abcde");
}

TEST(Trace, DumpsListTheRecordedCallsOldestFirst) {
    // Static, so that the lambda can use it without capturing.
    static diag::TraceRing ring{};
    ring.loop = 0xDEAD;
    ring.count = 10;
    // All 64 slots are filled, so the count alone decides which of them are listed.
    for (uint32_t i = 0; i < 64; ++i) ring.addresses[i] = 0x80000000 + i;
    std::string out = capture([] { diag::dumpTrace("t", &ring); });
    EXPECT_NE(out.find("error] trace t (loop 0000DEAD; oldest first): 80000000 80000001 80000002 80000003 80000004 "
                       "80000005 80000006 80000007 80000008 80000009\n"),
              std::string::npos)
        << out;
    ring.count = 100;  // the last 64: slots 36..63, then 0..35
    out = capture([] { diag::dumpTrace("t", &ring); });
    size_t colon = out.find("first):");
    ASSERT_NE(colon, std::string::npos);
    std::string list = out.substr(colon + 7);
    // Call 100 would go to slot 100 % 64 = 36, so that slot holds the oldest call, 0x80000024. The
    // newest is in slot 35, 0x80000023.
    EXPECT_EQ(list.substr(0, 18), " 80000024 80000025");
    // Each entry is a space and eight hex digits, and the newline adds one: 577 characters.
    EXPECT_EQ(list.size(), size_t(64 * 9 + 1));
    EXPECT_EQ(list.substr(list.size() - 10), " 80000023\n");
    ring.count = 0;
    out = capture([] { diag::dumpTrace("t", &ring); });
    EXPECT_NE(out.find("trace t (loop 0000DEAD; oldest first):\n"), std::string::npos) << out;
}

TEST(Trace, DumpTextStopsAtItsLimit) {
    static diag::TraceRing ring{};
    ring.count = 64;
    static std::string name(300, 'n');
    std::string out = capture([] { diag::dumpTrace(name.c_str(), &ring); });
    size_t open = out.find("error] ");
    ASSERT_NE(open, std::string::npos);
    std::string text = out.substr(open + 7);
    text.pop_back();  // newline
    // The header with the 300-character name takes 337 characters. Forty entries of 9 bring the
    // text to 697, inside the range; a 41st would make 706.
    EXPECT_GE(text.size(), 692u);
    EXPECT_LT(text.size(), 704u);
}

diag::TraceRing providedRing{};
// Plays the part of a module's provider, with a ring that is not the thread's own.
diag::TraceRing* provideRing() { return &providedRing; }

TEST(Trace, ProviderRegistryAndLastCall) {
    diag::TraceRing* own = diag::currentTrace();
    diag::setTraceProvider(provideRing);
    EXPECT_EQ(diag::currentTrace(), &providedRing);
    providedRing.count = 3;
    providedRing.addresses[2] = 0x80012340;
    // The newest call is at count - 1, here slot 2.
    EXPECT_EQ(diag::lastTracedCall(), 0x80012340u);
    diag::setTraceProvider(nullptr);
    EXPECT_EQ(diag::currentTrace(), own);

    own->count = 1;
    own->addresses[0] = 0x80000100;
    diag::registerTraceThread("first");
    // Each thread has its own ring, so these writes leave the first one alone, yet a dump made
    // here lists both, in the order they were registered.
    std::thread([] {
        diag::currentTrace()->count = 1;
        diag::currentTrace()->addresses[0] = 0x80000200;
        diag::registerTraceThread("second");
        std::string out = capture(diag::dumpAllTraces);
        size_t a = out.find("trace first (loop 00000000; oldest first): 80000100\n");
        size_t b = out.find("trace second (loop 00000000; oldest first): 80000200\n");
        EXPECT_NE(a, std::string::npos) << out;
        EXPECT_NE(b, std::string::npos) << out;
        EXPECT_LT(a, b);
        // Done by the thread itself before it ends, so that the dump after the join lists only the
        // first.
        diag::unregisterTraceThread();
    }).join();
    std::string out = capture(diag::dumpAllTraces);
    EXPECT_NE(out.find("trace first"), std::string::npos);
    EXPECT_EQ(out.find("trace second"), std::string::npos);
    diag::unregisterTraceThread();
    EXPECT_EQ(capture(diag::dumpAllTraces), "");
    // The ring outlives this test, so it is emptied again.
    own->count = 0;
}

TEST(Watchdog, PeriodFromTheVariable) {
    EXPECT_EQ(diag::watchdogPeriod(nullptr), 0);
    // A variable that is set but gives no positive number falls back to 3, so "0" does not turn
    // the watchdog off; only leaving it unset does.
    EXPECT_EQ(diag::watchdogPeriod("0"), 3);
    EXPECT_EQ(diag::watchdogPeriod("-4"), 3);
    EXPECT_EQ(diag::watchdogPeriod("soon"), 3);
    EXPECT_EQ(diag::watchdogPeriod(""), 3);
    EXPECT_EQ(diag::watchdogPeriod("5"), 5);
    // Without the variable no thread starts.
    unsetenv("GRIDFALL_WATCHDOG");
    // /proc/self/task holds one directory per thread, so an equal count shows that startWatchdog
    // created none.
    auto threads = [] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
        return n;
    };
    int before = threads();
    diag::startWatchdog();
    EXPECT_EQ(threads(), before);
}

std::atomic<int> reporterCalls{0};
void reporter() {
    diag::log(diag::kError, "gx: test counters");
    // Atomic because the watchdog's thread calls this while the main thread polls. It is raised
    // after the line is logged, so the child cannot see the count and exit before the line is out.
    ++reporterCalls;
}

TEST(WatchdogDeathTest, OnePeriodReportsTracesPeekAndExtraLines) {
    // The peek list mixes a comma and a space as separators and ends in a word that is not an
    // address. The expected line has just the two addresses: zz is skipped, and E0000000 reads as
    // zero.
    EXPECT_EXIT(
        {
            guest::allocateMemory();
            guest::write32(0x80001000, 0x12345678);
            setenv("GRIDFALL_WATCHDOG", "1", 1);
            setenv("GRIDFALL_PEEK", "E0000000, 80001000 zz", 1);
            diag::setWatchdogReporter(reporter);
            diag::registerTraceThread("main");
            diag::startWatchdog();
            for (int i = 0; i < 400 && reporterCalls.load() == 0; ++i) {
                // At most 400 waits of 50 ms, about 20 seconds; the loop ends early once the
                // reporter has run.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::exit(reporterCalls.load() >= 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "trace main \\(loop 00000000; oldest first\\):\n.*error\\] peek: E0000000=00000000 80001000=12345678\n"
        ".*error\\] gx: test counters\n");
}

}  // namespace
