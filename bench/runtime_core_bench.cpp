// Per-call cost of the CPU services translated code calls most: quantized loads and stores,
// mfspr, the time base (with several readers) and indirect calls in a large table.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/cpu.h"
#include "runtime/memory.h"

namespace {

// Times calls into the guest runtime in tight loops. The benchmarks that need registers or guest
// memory share one context, built on first use together with the guest memory, so they must fetch
// it before touching a guest address. Register changes carry over from one benchmark to the next.
// The indirect-call case also installs its own function table and removes it at the end.
guest::Ctx& context() {
    static guest::Ctx ctx = [] {
        guest::allocateMemory();
        guest::Ctx c{};
        c.gqr[0] = 0;                                  // floats
        // The upper half describes loads and the lower half stores, so both directions use the
        // same format. Scale 8 is a factor of 256: 6.25 is stored as 1600.
        c.gqr[1] = 8u << 24 | 7u << 16 | 8u << 8 | 7;  // s16, scale 8
        c.gqr[2] = 4u << 16 | 4;                       // u8
        for (int i = 0; i < 32; ++i) {
            c.ps0[i] = i * 1.25;
            c.ps1[i] = -i * 0.5;
        }
        return c;
    }();
    return ctx;
}

void BM_psqLoad(benchmark::State& state) {
    guest::Ctx& ctx = context();
    uint32_t gqr = uint32_t(state.range(0));
    uint32_t address = 0x80100000;
    for (auto _ : state) {
        guest::psqLoad(ctx, 3, address, 0, gqr);
        // Steps through a 4 KiB window in 8-byte strides: after 0x80100FF8 the masked offset is 0,
        // giving 0x80100000 again.
        address = 0x80100000 + ((address + 8) & 0xFFF);
        benchmark::DoNotOptimize(ctx.ps0[3]);
    }
}
BENCHMARK(BM_psqLoad)->Arg(0)->Arg(1)->Arg(2)->ArgName("gqr");

void BM_psqStore(benchmark::State& state) {
    guest::Ctx& ctx = context();
    uint32_t gqr = uint32_t(state.range(0));
    uint32_t address = 0x80100000;
    for (auto _ : state) {
        // Register 5 keeps its initial pair, 6.25 and -2.5, because the load benchmarks write
        // register 3.
        guest::psqStore(ctx, 5, address, 0, gqr);
        address = 0x80100000 + ((address + 8) & 0xFFF);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_psqStore)->Arg(0)->Arg(1)->Arg(2)->ArgName("gqr");

void BM_psqLoadLockedCache(benchmark::State& state) {
    guest::Ctx& ctx = context();
    for (auto _ : state) {
        guest::psqLoad(ctx, 3, 0xE0000100, 0, 1);
        benchmark::DoNotOptimize(ctx.ps0[3]);
    }
}
BENCHMARK(BM_psqLoadLockedCache);

void BM_psqStoreLockedCache(benchmark::State& state) {
    guest::Ctx& ctx = context();
    for (auto _ : state) {
        guest::psqStore(ctx, 5, 0xE0000100, 0, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_psqStoreLockedCache);

void BM_mfspr(benchmark::State& state) {
    guest::Ctx& ctx = context();
    uint32_t spr = uint32_t(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(guest::mfspr(ctx, spr, 0x80003100));
}
BENCHMARK(BM_mfspr)->Arg(1)->Arg(920)->Arg(268)->ArgName("spr");

void BM_timeBase(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(guest::timeBase());
}
BENCHMARK(BM_timeBase)->Threads(1)->Threads(4)->Threads(8);

void leaf(guest::Ctx& ctx) { ctx.r[3]++; }

void BM_callIndirect(benchmark::State& state) {
    // Static, so repeated runs reuse one table and the installed pointer stays valid. Addresses
    // ascend in steps of 0x40.
    static std::vector<gamemodule::FunctionEntry> table = [] {
        std::vector<gamemodule::FunctionEntry> t;
        for (uint32_t i = 0; i < 20000; ++i) t.push_back({0x80003100 + i * 0x40, 0, leaf});
        return t;
    }();
    guest::setFunctionTable(table.data(), uint32_t(table.size()), 0);
    guest::Ctx& ctx = context();
    // A spread of targets, so the branch predictor does not learn one path.
    std::vector<uint32_t> targets;
    // 7919 shares no factor with 20000, so the 4096 picks are distinct: entries 0, 7919, 15838,
    // 3757 and so on.
    for (uint32_t i = 0; i < 4096; ++i) targets.push_back(table[(i * 7919) % table.size()].address);
    size_t k = 0;
    for (auto _ : state) {
        guest::callIndirect(ctx, targets[k]);
        // The mask wraps correctly only while the target count is 4096, a power of two.
        k = (k + 1) & 4095;
    }
    benchmark::DoNotOptimize(ctx.r[3]);
    guest::setFunctionTable(nullptr, 0, 0);
}
BENCHMARK(BM_callIndirect);

}  // namespace
