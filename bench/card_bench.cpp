// Memory-card speed: a 16 KiB save (create, write, close, with the writer's syncs) and the
// scan of a GCI folder holding 127 files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/card/card.h"
#include "corvane/card/card_gci.h"
#include "corvane/card/card_raw.h"

using namespace corvane::card;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps two runs at the same time apart, and the removal first clears
// what an earlier process with the same id may have left. Each benchmark removes its folder again
// at its end.
fs::path scratch(const char* name) {
    fs::path p = fs::temp_directory_path() / (std::string("gridfall-card-bench-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Every iteration saves under the same name, so the untimed part has to undo the save before the
// next create.
void BM_GciSave16K(benchmark::State& state) {
    fs::path dir = scratch("save");
    CardGciFolder card;
    card.initialize("GKQE", "4T");
    card.open(dir);
    std::vector<uint8_t> data(16384, 0x5A);
    for (auto _ : state) {
        CardFileHandle h;
        if (card.create_file("SAVE1", 16384, h) != 0) state.SkipWithError("create failed");
        if (card.write(h, data.data(), 16384) != 0) state.SkipWithError("write failed");
        card.close_file(h);
        state.PauseTiming();
        // This deletes the file behind the card object's back; the open that follows scans the
        // folder again, so the card's own list no longer holds SAVE1.
        fs::remove(dir / "4T-GKQE-SAVE1.gci");
        card.open(dir);
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
// Wall time, because a sync waits on the disk without using CPU time.
BENCHMARK(BM_GciSave16K)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the layer API, which commits after each change.
void BM_RawSave16K(benchmark::State& state) {
    fs::path dir = scratch("raw");
    fs::path image = dir / "MemoryCardA.USA.raw";
    CardRawFile card;
    card.initialize("GKQE", "4T");
    card.open(image);
    card.format(0, uint16_t(state.range(0)), 0);
    std::vector<uint8_t> data(16384, 0x5A);
    for (auto _ : state) {
        CardFileHandle h;
        if (card.create_file("SAVE1", 16384, h) != 0) state.SkipWithError("create failed");
        card.commit();
        h.offset = 0;
        if (card.write(h, data.data(), 16384) != 0) state.SkipWithError("write failed");
        card.close_file(h);
        state.PauseTiming();
        // Frees the name and its blocks for the next create. The commit stays in the untimed part
        // too, so that the deletion is not left for the next timed commit.
        card.delete_file("SAVE1");
        card.commit();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RawSave16K)->Arg(4)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GciOpen127Files(benchmark::State& state) {
    fs::path dir = scratch("open");
    for (int i = 0; i < 127; ++i) {
        std::string name = "FILE" + std::to_string(i);
        DirEntry e;
        std::memset(&e, 0, sizeof(e));
        std::memcpy(e.game_code, "GKQE", 4);
        std::memcpy(e.maker_code, "4T", 2);
        copy_card_name(e.file_name, name.c_str());
        e.block_count = 2;
        // The swap comes after the fields are set in host order and before the entry's bytes are
        // copied out.
        swap_entry(e);
        // A 64-byte directory entry followed by two blocks of 8192 bytes, matching block_count:
        // 16448 bytes a file.
        std::vector<uint8_t> bytes(64 + 16384, 0);
        std::memcpy(bytes.data(), &e, 64);
        std::ofstream out(dir / gci_file_name("GKQE", "4T", name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    for (auto _ : state) {
        CardGciFolder card;
        card.initialize("GKQE", "4T");
        // The count is checked so that a scan which passes over some files fails instead of
        // looking fast.
        if (!card.open(dir) || card.files().size() != 127) state.SkipWithError("scan failed");
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_GciOpen127Files)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
