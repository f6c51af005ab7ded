// The disc overlay's cost on reads that touch neither a rewritten index nor a placed member,
// with the menus disc's patches placed and file lists of 1 000 and 10 000 entries; the
// counter "transfer_us" is the simulated DVD transfer time of the same read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "game/overlay.h"
#include "runtime/disc.h"
#include "runtime/dvd.h"
#include "tests/support/temp_dir.h"
#include "testing/mkdisc/synth_disc.h"

namespace {

std::vector<uint8_t> grow(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out = in;
    out.push_back(0x42);
    return out;
}

const bool registered = [] {
    overlayRegister("shell", "InGameShell.wmp", grow);
    overlayRegister("shell", "Options.wmp", grow);
    return true;
}();

void openMenusDisc() {
    static bool opened = [] {
        static testsupport::TempDir dir;
        const std::string path = dir.file("menus.iso");
        synth::writeFile(path, synth::buildImage("menus"));
        openDisc(theDisc, path.c_str());
        std::vector<uint8_t> probe(16);
        overlayRead(0, probe.data(), 16);  // the build, once
        return true;
    }();
    (void)opened;
}

void BM_OverlayReadUntouched(benchmark::State& state) {
    openMenusDisc();
    const size_t base = synth::menusFiles().size();
    theDisc.files.resize(base);
    for (int64_t i = 0; i < state.range(0) - int64_t(base); ++i) {
        theDisc.files.push_back({"files/entry" + std::to_string(i) + ".bin", 0x20000, 0x100});
    }
    constexpr uint32_t kLength = 0x8000;
    std::vector<uint8_t> buffer(kLength);
    for (auto _ : state) {
        benchmark::DoNotOptimize(overlayRead(synth::kPattern32kOffset, buffer.data(), kLength));
    }
    state.counters["transfer_us"] = dvdTransferMicros(kLength);
}
BENCHMARK(BM_OverlayReadUntouched)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
