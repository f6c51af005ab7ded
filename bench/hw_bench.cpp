// AX mixing per 5 ms list, VI retrace period and jitter, gather-pipe ingest.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "hw/ax.h"
#include "hw/gx_fifo.h"
#include "hw/hw.h"
#include "runtime/memory.h"
#include "tests/hw/fake_runtime.h"
#include "tests/support/alloc_counter.h"

using testsupport::allocations;

namespace {

void setup() {
    static bool done = false;
    if (done) return;
    guest::allocateMemory();
    hw::init();
    gxfifo::installMmio();
    // A long looping PCM16 tone at sample 0 and ADPCM data at byte 0x100000.
    for (uint32_t i = 0; i < 0x10000; ++i) {
        int16_t v = int16_t(10000 * std::sin(i * 0.05));
        hw::aram()[2 * i] = uint8_t(uint16_t(v) >> 8);
        hw::aram()[2 * i + 1] = uint8_t(v);
    }
    for (uint32_t i = 0; i < 0x10000; ++i) hw::aram()[0x100000 + i] = (i % 8 == 0) ? uint8_t(0x14) : uint8_t(i * 37);
    done = true;
}

void be16(uint32_t a, uint16_t v) { guest::write16(a, v); }
void be32(uint32_t a, uint32_t v) { guest::write32(a, v); }

// Builds `voices` linked parameter blocks and a list that mixes them into one output frame.
uint32_t buildList(uint32_t voices, uint16_t kind, bool adpcm, uint32_t base) {
    for (uint32_t v = 0; v < voices; ++v) {
        uint32_t pb = base + v * 0xC0;
        uint16_t w[94] = {};
        uint32_t next = v + 1 < voices ? pb + 0xC0 : 0;
        w[0] = uint16_t(next >> 16);
        w[1] = uint16_t(next);
        w[4] = kind;
        w[5] = uint16_t(v % 3);
        w[7] = 1;
        w[9] = 0x4000;   // main left
        w[11] = 0x3000;  // main right
        w[13] = 0x1000;  // aux A left
        w[50] = 0x7000;
        w[55] = 1;
        w[56] = adpcm ? 0x00 : 0x0A;
        uint32_t start = adpcm ? 0x200000 : 0;
        uint32_t end = adpcm ? 0x200000 + 0x1000 * 16 - 1 : 0xFFFF;
        w[57] = uint16_t(start >> 16);
        w[58] = uint16_t(start);
        w[59] = uint16_t(end >> 16);
        w[60] = uint16_t(end);
        w[61] = uint16_t(start >> 16);
        w[62] = uint16_t(start);
        w[63] = 0x0800;
        uint32_t step = 0x10000 + (v % 5) * 0x1800;
        w[83] = uint16_t(step >> 16);
        w[84] = uint16_t(step);
        for (uint32_t i = 0; i < 94; ++i) be16(pb + 2 * i, w[i]);
    }
    uint32_t list = base + voices * 0xC0 + 0x100;
    uint32_t a = list;
    auto u16 = [&](uint16_t x) { be16(a, x), a += 2; };
    auto u32 = [&](uint32_t x) { be32(a, x), a += 4; };
    u16(0), u32(0x00700000);  // bus setup from zero records
    u16(2), u32(base & 0x01FFFFFF);
    u16(3);
    u16(4), u32(0x00710000), u32(0);
    u16(14), u32(0), u32(0x00720000);
    u16(15);
    return list;
}

void BM_AxList(benchmark::State& state) {
    setup();
    uint32_t voices = uint32_t(state.range(0));
    uint16_t kind = uint16_t(state.range(1));
    bool adpcm = state.range(2) != 0;
    static uint32_t region = 0x80800000;
    uint32_t base = region;
    region += 0x20000;
    uint32_t list = buildList(voices, kind, adpcm, base);
    hw::runAxList(list);  // every voice has been seen
    // Allocations of the voice path (the list's command 3) over 100 frames of seen voices.
    hw::axMixer().pbList = base & 0x01FFFFFF;
    uint64_t before = allocations.load();
    for (int i = 0; i < 100; ++i) hw::axProcessList();
    state.counters["voice_allocs"] = double(allocations.load() - before);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) hw::runAxList(list);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Share of the 5 ms of audio one list mixes, in percent.
    state.counters["realtime_pct"] = state.iterations() ? 100.0 * seconds / double(state.iterations()) / 0.005 : 0;
    state.SetLabel(std::string(kind == 0 ? "sinc" : kind == 1 ? "linear" : "none") + (adpcm ? " adpcm" : " pcm16"));
}
BENCHMARK(BM_AxList)
    ->ArgsProduct({{16, 64, 256}, {0, 1, 2}, {0, 1}})
    ->ArgNames({"voices", "kind", "adpcm"})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

struct NullSink : gxfifo::Sink {
    void command(const uint8_t*, uint32_t) override {}
} nullSink;

void BM_GatherPipeIngest(benchmark::State& state) {
    setup();
    gxfifo::setSink(&nullSink);
    guest::slowWrite(0xCC00300C, 0x00100000, 4);
    guest::slowWrite(0xCC003010, 0x00200000, 4);
    guest::slowWrite(0xCC003014, 0x00100000, 4);
    guest::slowWrite(0xCC000002, 0x11, 2);
    // Position xyz f32 + colour RGBA8 direct: 16-byte vertices.
    auto cp = [](uint8_t reg, uint32_t v) {
        gxfifo::writeGatherPipe(0x08, 1);
        gxfifo::writeGatherPipe(reg, 1);
        gxfifo::writeGatherPipe(v, 4);
    };
    cp(0x50, (1u << 9) | (1u << 13));
    cp(0x60, 0);
    cp(0x70, 1 | (4 << 1) | (5u << 14));
    // A frame's worth of traffic: BP loads and a draw of 64 vertices, in 4-byte words.
    std::vector<uint32_t> words;
    for (int i = 0; i < 32; ++i) {
        words.push_back(0x61000000u | uint32_t(i));  // BP register byte split across words
        words.push_back(0x00000000u);
    }
    // 0x98 count 64 = 3 bytes then 1024 bytes of vertices, padded to words with NOPs.
    words.push_back(0x98004000);
    for (int i = 0; i < 256; ++i) words.push_back(0x3F800000u);
    words.push_back(0x00000000);  // no-ops: the stream stays on whole commands
    for (auto _ : state) {
        for (uint32_t w : words) gxfifo::writeGatherPipe(w, 4);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
    state.counters["ns_per_write"] = benchmark::Counter(double(words.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherPipeIngest)->Repetitions(5)->ReportAggregatesOnly(true);

std::mutex retraceMutex;
std::vector<int64_t> retraceTimes;

void onPost() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard<std::mutex> lock(retraceMutex);
    retraceTimes.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Posting times of the retrace thread over 10 s: mean period and jitter.
void BM_ViRetracePeriod(benchmark::State& state) {
    setup();
    fake::setPostObserver(onPost);
    fake::startGuestCpu();
    hw::startViRetrace();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(retraceMutex);
            retraceTimes.clear();
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    std::vector<int64_t> t;
    {
        std::lock_guard<std::mutex> lock(retraceMutex);
        t = retraceTimes;
    }
    double sum = 0, sumSq = 0, maxDev = 0;
    size_t n = t.size() > 1 ? t.size() - 1 : 0;
    for (size_t i = 0; i < n; ++i) {
        double d = double(t[i + 1] - t[i]);
        sum += d;
        sumSq += d * d;
    }
    double mean = n ? sum / double(n) : 0;
    for (size_t i = 0; i < n; ++i) maxDev = std::max(maxDev, std::fabs(double(t[i + 1] - t[i]) - mean));
    state.counters["retraces"] = double(t.size());
    state.counters["mean_period_ns"] = mean;
    state.counters["mean_error_pct"] = 100.0 * (mean - 16683333.0) / 16683333.0;
    state.counters["jitter_sd_ns"] = n ? std::sqrt(std::max(0.0, sumSq / double(n) - mean * mean)) : 0;
    state.counters["jitter_max_ns"] = maxDev;
}
BENCHMARK(BM_ViRetracePeriod)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
