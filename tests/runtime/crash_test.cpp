// Scenarios of the test game module that end the process: a guest trap, a bad indirect
// call, and host crashes reported by the crash handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/cpu.h"
#include "runtime/diag_crash.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/func_table.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "runtime/sched_internal.h"

// Counts the heap allocations of the thread that sets `countAllocations` while it is set: a
// crash report must not allocate (the crash may have happened inside the allocator). Other
// threads (the idle thread starting up) are not counted.
thread_local bool countAllocations = false;
std::atomic<int> allocations{0};

void* operator new(size_t size) {
    if (countAllocations) allocations.fetch_add(1);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement operator new above takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string gameModule() {
    const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/testing/gridfall_game.so";
}

void loadModule() {
    guest::allocateMemory();
    std::string error;
    if (!gamemodule::load(gameModule(), error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        std::exit(3);
    }
}

// Runs main with the scenario; returns only if main does.
void runMain(const char* scenario) {
    setenv("GRIDFALL_TEST_SCENARIO", scenario, 1);
    static guest::Ctx ctx{};
    ctx.r[1] = 0x80400000;
    ctx.lr = 0x80001000;
    guest::callIndirect(ctx, 0x80003100);
}

void runScenario(const char* scenario) {
    loadModule();
    runMain(scenario);
}

const char* kModuleRing = "trace current \\(loop 00000000; oldest first\\): 80003100 ";

TEST(ScenarioDeathTest, TrapLogsTheTrapLineAndTheTraceThenAborts) {
    EXPECT_EXIT(runScenario("trap"), testing::KilledBySignal(SIGABRT),
                std::string("FATAL\\] guest trap 'tw' at 80004058 lr=80004014 r1=803FFFD0 r3=00C0FFEE\n.*") +
                    kModuleRing + "80004000 80004040\n");
}

TEST(ScenarioDeathTest, UnknownScenarioTraps) {
    EXPECT_EXIT(runScenario("no-such-scenario"), testing::KilledBySignal(SIGABRT),
                "guest trap 'unknown test scenario' at 80003130");
}

TEST(ScenarioDeathTest, IndirectCallToAnUnknownAddress) {
    EXPECT_EXIT(runScenario("badcall"), testing::KilledBySignal(SIGABRT),
                std::string("FATAL\\] indirect call to unknown address 80004104 \\(lr=80004110\\)\n.*"
                            "FATAL\\] guest trap 'bad indirect call' at 80004104 lr=80004110.*") +
                    kModuleRing + "80004100\n");
}

TEST(CrashDeathTest, HostCrashInTheModuleIsReportedOnceThenDiesWithItsSignal) {
    auto run = [] {
        diag::installCrashHandler();
        diag::registerTraceThread("main");
        runScenario("crash");
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGSEGV),
                std::string("FATAL\\] host exception 0000000B at 0x[0-9a-f]+ \\([^)]*/gridfall_game\\.so\\+[0-9A-F]+\\)"
                            " accessing 10\n.*") +
                    kModuleRing + "80004200\n.*trace main \\(loop");
}

TEST(CrashDeathTest, ReportDoesNotWaitForAHeldLogMutex) {
    auto run = [] {
        alarm(20);  // a deadlock ends as SIGALRM without a report
        diag::installCrashHandler();
        loadModule();
        // The log mutex stays held by a thread blocked opening a FIFO that nobody reads.
        std::string fifo = testing::TempDir() + "gridfall_crash_fifo_" + std::to_string(getpid());
        mkfifo(fifo.c_str(), 0600);
        static std::atomic<bool> opening{false};
        std::thread([fifo] {
            opening.store(true);
            diag::setLogFile(fifo.c_str());
        }).detach();
        while (!opening.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        unlink(fifo.c_str());
        runMain("crash");
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGSEGV), "host exception 0000000B at .* accessing 10\n");
}

int depth(int n) {
    volatile char pad[1024];
    pad[0] = char(n);
    return n == 0 ? pad[0] : depth(n - 1) + pad[0];
}

// A second thread that faults while the first one reports waits for the report to end: the
// report is whole (its last line, the state dump's, is there) and the process dies.
TEST(CrashDeathTest, SecondCrashDuringTheReportWaitsForItsEnd) {
    auto run = [] {
        alarm(20);
        diag::installCrashHandler();
        // The scheduler mutex stays held, so the report's state dump waits 1 s for it.
        static std::atomic<bool> held{false};
        std::thread([] {
            sched::internal::state().mutex.lock();
            held.store(true);
            for (;;) pause();
        }).detach();
        while (!held.load()) std::this_thread::yield();
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            volatile uintptr_t where = 0x20;
            *reinterpret_cast<volatile uint32_t*>(where) = 2;
        }).detach();
        volatile uintptr_t where = 0x10;
        *reinterpret_cast<volatile uint32_t*>(where) = 1;
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGSEGV),
                "host exception 0000000B at .* accessing 10\n.*"
                "scheduler lock held for over 1 s \\(deadlock\\?\\); running 00000000\n$");
}

TEST(CrashDeathTest, StackOverflowOnARegisteredThreadIsReportedOnItsOwnSignalStack) {
    auto run = [] {
        diag::installCrashHandler();
        std::thread([] {
            diag::registerTraceThread("guest");
            std::exit(depth(1 << 30));
        }).join();
    };
    EXPECT_EXIT(run(), testing::KilledBySignal(SIGSEGV), "FATAL\\] host exception 0000000B at .* accessing ");
}

TEST(CrashDeathTest, CrashFilterReportsOnce) {
    auto run = [] {
        std::string path = testing::TempDir() + "gridfall_crash_once_" + std::to_string(getpid());
        std::FILE* capture = std::fopen(path.c_str(), "w+");
        dup2(fileno(capture), 2);
        siginfo_t info{};
        info.si_addr = reinterpret_cast<void*>(0x20);
        diag::crashFilter(SIGBUS, &info, nullptr);
        diag::crashFilter(SIGBUS, &info, nullptr);
        info.si_addr = nullptr;
        diag::crashFilter(SIGILL, &info, nullptr);
        std::string out(4096, '\0');
        out.resize(pread(fileno(capture), out.data(), out.size(), 0) > 0 ? std::strlen(out.c_str()) : 0);
        unlink(path.c_str());
        size_t first = out.find("host exception 00000007 at 0x20 (?+20) accessing 20\n");
        std::exit(first != std::string::npos && out.find("host exception", first + 1) == std::string::npos ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// The main guest thread, with a back chain on its stack, reports a crash: the scheduler's
// state is part of the report, and nothing of it is allocated.
void crashingMain(guest::Ctx& ctx) {
    guest::write32(0x80300000, 0x80300100);
    guest::write32(0x80300100, 0x80300200);
    guest::write32(0x80300104, 0x80001111);
    guest::write32(0x80300200, 0);
    ctx.r[1] = 0x80300000;
    ctx.lr = 0x80005555;
    siginfo_t info{};
    info.si_addr = reinterpret_cast<void*>(0x30);
    countAllocations = true;
    diag::crashFilter(SIGSEGV, &info, nullptr);
    countAllocations = false;
    std::fprintf(stderr, "allocations during the report: %d\n", allocations.load());
    std::fflush(stderr);
    std::_Exit(allocations.load() == 0 ? 0 : 1);
}

TEST(CrashDeathTest, ReportWithTheSchedulerStateAllocatesNothing) {
    auto run = [] {
        guest::allocateMemory();
        static const gamemodule::FunctionEntry table[] = {{0x80003100, 0, crashingMain}};
        guest::setFunctionTable(table, 1, 0);
        sched::runMainThread(0x80003100);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0),
                "host exception 0000000B at 0x30 \\(\\?\\+30\\) accessing 30\n.*"
                "stack 00000000 \\(running\\) prio 16 state 0 susp 0 queue 00000000 lr 80005555: 80001111 00000000\n"
                ".*allocations during the report: 0\n");
}

}  // namespace
