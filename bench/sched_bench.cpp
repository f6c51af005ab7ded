// Scheduler speed: the hand-over of the guest CPU to a more urgent thread, and a callback's
// way from sched::post on another host thread to its run at a check point. They run on the
// main guest thread; each reports the median one-way latency as "median_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/func_table.h"
#include "runtime/guest_alloc.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

constexpr uint32_t kEntry = 0x80003100;
constexpr uint32_t kUrgentEntry = 0x80010000;
constexpr uint32_t kUrgentThread = 0x80110000;

sched::Thread* urgentRecord = nullptr;
std::atomic<uint64_t> urgentRanAt{0};

double medianMicroseconds(std::vector<uint64_t>& ns) {
    if (ns.empty()) return 0;
    std::nth_element(ns.begin(), ns.begin() + ptrdiff_t(ns.size() / 2), ns.end());
    return double(ns[ns.size() / 2]) / 1000.0;
}

// The more urgent thread: stamps the time it got the CPU, then suspends itself again.
void urgentThread(guest::Ctx&) {
    for (;;) {
        urgentRanAt.store(guest::hostNanoseconds(), std::memory_order_relaxed);
        sched::suspendThread(urgentRecord);
    }
}

void BM_ResumeMoreUrgentThread(benchmark::State& state) {
    std::vector<uint64_t> latencies;
    latencies.reserve(1 << 20);
    for (auto _ : state) {
        uint64_t start = guest::hostNanoseconds();
        sched::resumeThread(urgentRecord);  // runs it at once; back here when it suspends
        latencies.push_back(urgentRanAt.load(std::memory_order_relaxed) - start);
    }
    state.counters["median_us"] = medianMicroseconds(latencies);
}
BENCHMARK(BM_ResumeMoreUrgentThread)->UseRealTime();

// The same hand-over to a thread that has been parked for longer than its brief watch, so
// that it sleeps in the kernel: the time is the one-way latency alone.
void BM_ResumeLongParkedThread(benchmark::State& state) {
    std::vector<uint64_t> latencies;
    for (auto _ : state) {
        uint64_t parkedUntil = guest::hostNanoseconds() + 200000;
        while (guest::hostNanoseconds() < parkedUntil) {
        }
        uint64_t start = guest::hostNanoseconds();
        sched::resumeThread(urgentRecord);
        uint64_t latency = urgentRanAt.load(std::memory_order_relaxed) - start;
        latencies.push_back(latency);
        state.SetIterationTime(double(latency) / 1e9);
    }
    state.counters["median_us"] = medianMicroseconds(latencies);
}
BENCHMARK(BM_ResumeLongParkedThread)->UseManualTime();

void BM_PostToCheckPoint(benchmark::State& state) {
    guest::Ctx& ctx = sched::mainContext;
    ctx.msr = guest::kMsrEE;
    std::atomic<int> request{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> postedAt{0}, ranAt{0};
    std::thread poster([&] {
        int seen = 0;
        while (!stop.load(std::memory_order_acquire)) {
            int r = request.load(std::memory_order_acquire);
            if (r == seen) continue;
            seen = r;
            postedAt.store(guest::hostNanoseconds(), std::memory_order_relaxed);
            sched::post([&](guest::Ctx&) { ranAt.store(guest::hostNanoseconds(), std::memory_order_release); });
        }
    });
    std::vector<uint64_t> latencies;
    latencies.reserve(1 << 20);
    int round = 0;
    for (auto _ : state) {
        ranAt.store(0, std::memory_order_relaxed);
        request.store(++round, std::memory_order_release);
        // The check point as translated code places it: the host is called only when pending.
        while (ranAt.load(std::memory_order_acquire) == 0) {
            if (sched::pendingWord) sched::checkInterrupts(ctx);
        }
        latencies.push_back(ranAt.load(std::memory_order_relaxed) - postedAt.load(std::memory_order_relaxed));
    }
    stop.store(true, std::memory_order_release);
    poster.join();
    state.counters["median_us"] = medianMicroseconds(latencies);
}
BENCHMARK(BM_PostToCheckPoint)->UseRealTime();

void BM_PostAndDrainOnOneThread(benchmark::State& state) {
    guest::Ctx& ctx = sched::mainContext;
    ctx.msr = guest::kMsrEE;
    int runs = 0;
    for (auto _ : state) {
        sched::post([&runs](guest::Ctx&) { ++runs; });
        sched::checkInterrupts(ctx);
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_PostAndDrainOnOneThread);

void benchMain(guest::Ctx&) {
    urgentRecord = sched::createThread(kUrgentThread, kUrgentEntry, 0, 0x80300000, 5);
    sched::resumeThread(urgentRecord);  // starts its host thread; it suspends itself at once
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    guest::allocateMemory();
    setReservedGuestRegion(0x817C0000, 0x81800000);
    static const gamemodule::FunctionEntry table[] = {{kEntry, 0, benchMain}, {kUrgentEntry, 0, urgentThread}};
    guest::setFunctionTable(table, 2, 0);
    sched::runMainThread(kEntry);
    return 1;
}
