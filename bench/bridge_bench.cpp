// GX bridge benchmarks: gather-pipe ingest through the FIFO parser into the bridge, the
// bridge's time for a busy frame, and the unchanged-array test on a large shared array.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "hw/gx_fifo.h"
#include "runtime/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Writer {
    Bytes b;
    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void cp(uint32_t reg, uint32_t value) {
        u8(0x08);
        u8(reg);
        u32(value);
    }
    void bp(uint32_t reg, uint32_t value) {
        u8(0x61);
        u32(reg << 24 | (value & 0xFFFFFF));
    }
    void xf(uint32_t address, uint32_t n, uint32_t word) {
        u8(0x10);
        u32((n - 1) << 16 | address);
        for (uint32_t i = 0; i < n; ++i) u32(word + i);
    }
};

// Vertex format 0: position, normal and texture coordinate 0 by 16-bit index, colour 0 direct
// RGBA8 (10 bytes a vertex). Arrays: position stride 12, normal 12, colour 4, texture 8.
constexpr uint32_t kVcdLo = 3u << 9 | 3u << 11 | 3u << 13;
constexpr uint32_t kVcdHi = 3u;
constexpr uint32_t kVatA = 1 | 4u << 1 | 4u << 10 | 5u << 14 | 1u << 21 | 4u << 22;
constexpr uint32_t kVertexSize = 8;  // four 16-bit indices
constexpr uint32_t kArrayBase[4] = {0x00100000, 0x00200000, 0x00300000, 0x00400000};
constexpr uint32_t kArrayReg[4] = {0, 1, 2, 4};  // position, normal, colour 0, texture 0
constexpr uint32_t kStride[4] = {12, 12, 4, 8};

void fillRam() {
    guest::allocateMemory();
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < 0x800000; ++i) guest::mainMemory[0x100000 + i] = uint8_t(rng());
}

// A frame like a game's: models of ten draws each, every model with its own four arrays of
// `elements` elements; per draw a matrix load, a few BP writes, sometimes a texture change,
// then a triangle strip of `vertices` vertices indexing the model's arrays anywhere. The
// vertex data is most of the bytes.
Bytes buildFrame(uint32_t draws, uint32_t vertices, uint32_t elements, bool endFrame) {
    Writer w;
    w.cp(0x50, kVcdLo);
    w.cp(0x60, kVcdHi);
    w.cp(0x70, kVatA);
    for (uint32_t m = 0; m < 8; ++m) {  // eight 128 x 128 CMPR textures
        uint32_t base = m < 4 ? 0x80 + m : 0xA0 + (m - 4);
        w.bp(base + 0x04, 0);
        w.bp(base + 0x08, 127 | 127 << 10 | 14 << 20);
        w.bp(base + 0x14, (0x00800000 + m * 0x4000) >> 5);
    }
    std::mt19937 rng(11);
    for (uint32_t d = 0; d < draws; ++d) {
        if (d % 10 == 0) {
            const uint32_t model = (d / 10) % 64;
            for (uint32_t k = 0; k < 4; ++k) {
                w.cp(0xA0 + kArrayReg[k], kArrayBase[k] + model * elements * kStride[k]);
                w.cp(0xB0 + kArrayReg[k], kStride[k]);
            }
        }
        w.xf(0x0000, 12, 0x3F800000);
        w.bp(0x41, 0x00A0 + (d & 3));
        w.bp(0xC0, d & 0xFFFF);
        if (d % 16 == 0) w.bp(0x94, (0x00800000 + (d / 16 % 8) * 0x4000) >> 5);
        w.u8(0x98);
        w.u16(vertices);
        for (uint32_t v = 0; v < vertices; ++v) {
            for (uint32_t k = 0; k < 4; ++k) w.u16(rng() % elements);
        }
    }
    if (endFrame) w.bp(0x52, 1 << 14);
    while (w.b.size() % 4 != 0) w.u8(0);
    return w.b;
}

void setUpGatherPipe() {
    static bool done = false;
    if (done) return;
    done = true;
    fillRam();
    gxfifo::installMmio();
    gxfifo::writePi(0x0C, 0x01000000, 4);  // a 256 KB FIFO buffer, the SDK's usual size
    gxfifo::writePi(0x10, 0x01040000, 4);
    gxfifo::writePi(0x14, 0x01000000, 4);
    gxfifo::writeCp(0x02, 0x11, 2);  // read and link enable: the parser sees every write
    gxbridge::install();
    gxbridge::stop();  // no render side: frames pass
}

// slowWrite -> gather pipe -> FIFO parser -> bridge, 4 bytes a write.
void BM_GatherPipeIngest(benchmark::State& state) {
    setUpGatherPipe();
    const Bytes frame = buildFrame(3000, 24, 256, true);
    std::vector<uint32_t> words(frame.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t(frame[4 * i]) << 24 | frame[4 * i + 1] << 16 | frame[4 * i + 2] << 8 | frame[4 * i + 3];
    }
    for (auto _ : state) {
        for (uint32_t w : words) guest::slowWrite(0xCC008000, w, 4);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["frame_bytes"] = double(frame.size());
    state.counters["vertex_share"] = double(3000 * (3 + 24 * kVertexSize)) / double(frame.size());
}
BENCHMARK(BM_GatherPipeIngest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The FIFO's share: the same writes with no sink behind the parser.
void BM_GatherPipeParserOnly(benchmark::State& state) {
    setUpGatherPipe();
    const Bytes frame = buildFrame(3000, 24, 256, true);
    std::vector<uint32_t> words(frame.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t(frame[4 * i]) << 24 | frame[4 * i + 1] << 16 | frame[4 * i + 2] << 8 | frame[4 * i + 3];
    }
    gxfifo::Sink* bridge = gxfifo::setSink(nullptr);
    for (auto _ : state) {
        for (uint32_t w : words) guest::slowWrite(0xCC008000, w, 4);
    }
    gxfifo::setSink(bridge);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["ns_per_write"] = benchmark::Counter(double(words.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherPipeParserOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The write alone: the frame's writes into a window whose limit is never reached (no burst,
// no parse), the ceiling of any gather-pipe path that costs a call a write.
void BM_GatherPipeWriteOnly(benchmark::State& state) {
    setUpGatherPipe();
    const Bytes frame = buildFrame(3000, 24, 256, true);
    std::vector<uint32_t> words(frame.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t(frame[4 * i]) << 24 | frame[4 * i + 1] << 16 | frame[4 * i + 2] << 8 | frame[4 * i + 3];
    }
    Bytes buffer(frame.size() + 64);
    const guest::GatherPipeWindow fifo = guest::gatherPipeWindow;
    for (auto _ : state) {
        guest::gatherPipeWindow.cursor = buffer.data();
        guest::gatherPipeWindow.limit = buffer.data() + buffer.size();
        for (uint32_t w : words) guest::slowWrite(0xCC008000, w, 4);
    }
    guest::gatherPipeWindow = fifo;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["ns_per_write"] = benchmark::Counter(double(words.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherPipeWriteOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The parser's cost a command: BP loads only (5 bytes each, no sink), written 4 bytes at a
// time through the gather pipe, or fed to the parser in one piece (no pipe, no bursts).
void BM_GatherPipeBpLoads(benchmark::State& state) {
    setUpGatherPipe();
    const bool piped = state.range(0) != 0;
    constexpr uint32_t kCommands = 40000;
    Writer w;
    for (uint32_t i = 0; i < kCommands; ++i) w.bp(0x41, i & 0xFFFF);
    std::vector<uint32_t> words(w.b.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = uint32_t(w.b[4 * i]) << 24 | w.b[4 * i + 1] << 16 | w.b[4 * i + 2] << 8 | w.b[4 * i + 3];
    }
    gxfifo::Sink* bridge = gxfifo::setSink(nullptr);
    for (auto _ : state) {
        if (piped) {
            for (uint32_t v : words) guest::slowWrite(0xCC008000, v, 4);
        } else {
            gxfifo::feed(w.b.data(), uint32_t(w.b.size()));
        }
    }
    gxfifo::setSink(bridge);
    state.SetLabel(piped ? "piped" : "fed whole");
    state.counters["ns_per_command"] =
        benchmark::Counter(double(kCommands), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherPipeBpLoads)->ArgName("piped")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same bytes copied once: the floor the ingest is compared with.
void BM_MemcpyFrame(benchmark::State& state) {
    const Bytes frame = buildFrame(3000, 24, 256, true);
    Bytes out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Splits a stream into whole commands for a bridge of our own (no parser).
std::vector<std::pair<uint32_t, uint32_t>> splitCommands(const Bytes& bytes) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    uint32_t at = 0;
    while (at < bytes.size()) {
        uint32_t n = gxfifo::commandLength(bytes.data() + at, uint32_t(bytes.size() - at));
        if (n == 0 || n == gxfifo::kUnknownCommand) break;
        if (bytes[at] == 0x08) gxfifo::loadCpReg(bytes[at + 1], uint32_t(bytes[at + 2]) << 24 | bytes[at + 3] << 16 | bytes[at + 4] << 8 | bytes[at + 5]);
        out.push_back({at, n});
        at += n;
    }
    return out;
}

// Bridge time for a 3000-draw frame, four indexed arrays a draw, eight textures; the argument
// is the elements of each model's arrays (every model switch copies all four arrays again).
void BM_BridgeFrame(benchmark::State& state) {
    fillRam();
    const uint32_t draws = 3000;
    const uint32_t elements = uint32_t(state.range(0));
    const Bytes frame = buildFrame(draws, 24, elements, true);
    const auto commands = splitCommands(frame);
    gxbridge::detail::Bridge b;
    b.stop();
    uint64_t copiedPerFrame = 0;
    for (auto _ : state) {
        for (auto [at, n] : commands) {
            if (frame[at] == 0x61 && frame[at + 1] == 0x52) copiedPerFrame = b.bytesUploaded;
            b.command(frame.data() + at, n);
        }
    }
    std::vector<uint8_t> last;
    b.waitFrame(last, 0);
    state.counters["stream_bytes"] = double(last.size());
    state.counters["array_bytes_copied"] = double(copiedPerFrame);
}
BENCHMARK(BM_BridgeFrame)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One array of `bytes` shared by `draws` draws of 64 vertices whose indices spread over the
// whole array: each draw's unchanged test must not cost the array's size.
void BM_SharedArray(benchmark::State& state) {
    fillRam();
    const uint32_t bytes = uint32_t(state.range(0));
    const uint32_t draws = uint32_t(state.range(1));
    const uint32_t elements = bytes / 12;
    Writer w;
    w.cp(0x50, 3u << 9);  // position by 16-bit index only
    w.cp(0x60, 0);
    w.cp(0x70, 1 | 4u << 1);
    w.cp(0xA0, 0x00100000);
    w.cp(0xB0, 12);
    std::mt19937 rng(3);
    for (uint32_t d = 0; d < draws; ++d) {
        w.u8(0x90);
        w.u16(63);
        for (uint32_t v = 0; v < 63; ++v) w.u16(v == 0 ? elements - 1 : rng() % elements);
    }
    w.bp(0x52, 1 << 14);
    const auto commands = splitCommands(w.b);
    gxbridge::detail::Bridge b;
    b.stop();
    for (auto _ : state) {
        for (auto [at, n] : commands) b.command(w.b.data() + at, n);
    }
    state.counters["per_draw_ns"] = benchmark::Counter(double(draws), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_SharedArray)
    ->Args({64 << 10, 2000})
    ->Args({256 << 10, 2000})
    ->Args({1 << 20, 2000})
    ->Args({1 << 20, 500})
    ->Args({1 << 20, 8000})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// For scale: comparing the whole 1 MB prefix at every one of 2000 draws.
void BM_WholePrefixCompareReference(benchmark::State& state) {
    fillRam();
    Bytes copy(guest::mainMemory + 0x100000, guest::mainMemory + 0x100000 + (1 << 20));
    for (auto _ : state) {
        int r = 0;
        for (int d = 0; d < 2000; ++d) {
            uint8_t* ram = guest::mainMemory + 0x100000;
            benchmark::DoNotOptimize(ram);
            r |= std::memcmp(copy.data(), ram, copy.size());
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_WholePrefixCompareReference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
