// Host crash report: fatal signals are reported once, with the call traces and the
// scheduler's state, then the signal takes its default course.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "runtime/diag_crash.h"
#include "runtime/diag_internal.h"
#include "runtime/log.h"
#include "runtime/sched.h"

namespace diag {

namespace {

constexpr size_t kAltStackSize = 65536;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<bool> reported{false};
std::atomic<pthread_t> reporter{};

// One alternate signal stack per thread, so a stack overflow can still be reported.
struct AltStack {
    void* base = nullptr;
    ~AltStack() {
        if (base == nullptr) return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        munmap(base, kAltStackSize);
    }
};
thread_local AltStack altStack;

void* faultingInstruction(void* context) {
    if (context == nullptr) return nullptr;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void signalHandler(int sig, siginfo_t* info, void* context) {
    crashFilter(sig, info, context);
    // Only now the default action: a fault on another thread during the report has waited in
    // the handler instead of ending the process half-way through it. A fault re-executes and
    // ends the process with its signal; a sent signal is raised again and delivered when the
    // handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

namespace internal {

void ensureAltStack() {
    if (altStack.base != nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(base, kAltStackSize);
        return;
    }
    altStack.base = base;
}

}  // namespace internal

void crashFilter(int sig, siginfo_t* info, void* context) {
    bool expected = false;
    if (!reported.compare_exchange_strong(expected, true)) {
        if (pthread_equal(reporter.load(), pthread_self())) return;  // a fault inside the report
        // Another thread is reporting; let it finish and end the process.
        timespec ts{10, 0};
        while (nanosleep(&ts, &ts) != 0) {
        }
        return;
    }
    reporter.store(pthread_self());
    internal::setDirectWrites(true);

    void* pc = faultingInstruction(context);
    if (pc == nullptr && info != nullptr) pc = info->si_addr;
    Dl_info dl{};
    const char* module = "?";
    unsigned long long offset = 0;
    if (pc != nullptr && dladdr(pc, &dl) != 0 && dl.dli_fname != nullptr) {
        module = dl.dli_fname;
        offset = (unsigned long long)(reinterpret_cast<uintptr_t>(pc) - reinterpret_cast<uintptr_t>(dl.dli_fbase));
    } else if (pc != nullptr) {
        offset = (unsigned long long)reinterpret_cast<uintptr_t>(pc);
    }
    bool access = sig == SIGSEGV || sig == SIGBUS;
    unsigned long long extra = access && info != nullptr ? (unsigned long long)reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    log(kFatal, "host exception %08lX at %p (%s+%llX)%s%llX", (unsigned long)sig, pc, module, offset,
        access ? " accessing " : " info ", extra);
    dumpCurrentTrace();
    dumpAllTraces();
    sched::dumpState();
    internal::setDirectWrites(false);
}

void installThreadCrashStack() { internal::ensureAltStack(); }

void installCrashHandler() {
    internal::ensureAltStack();
    struct sigaction sa {};
    sa.sa_sigaction = signalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

}  // namespace diag
