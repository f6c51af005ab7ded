// 32 KiB reads through the disc reader, sequential and random, per container, from files
// in the page cache. The image (48 MiB) mixes random, zero, text, patterned and padding
// bytes; the containers are written by the reader tests' writers.
#include <benchmark/benchmark.h>

#include <map>

#include "runtime/disc_reader.h"
#include "tests/runtime/disc_reader_fixture.h"
#include "tests/runtime/disc_reader_writer.h"

using namespace disc_test;

namespace {

constexpr size_t kImageSize = 48u << 20;
constexpr size_t kRead = 0x8000;

// Writes the same image once per container. The keys of paths are also the benchmark names, so a
// name in registerAll needs its entry here.
struct Files {
    TempDir dir;
    std::map<std::string, std::string> paths;

    Files() {
        // Mastered start (header, files, padding junk), then mixed content.
        std::vector<uint8_t> image = makeImage(kImageSize, 77);
        Image head = makeMasteredImage(0x500000);
        // Overlays the start of the mixed image; the mastered part must not be longer than
        // kImageSize.
        std::memcpy(image.data(), head.bytes.data(), head.bytes.size());
        std::string iso = dir.file("bench.iso");
        writeFile(iso, image);
        paths["ISO"] = iso;
        paths["CISO"] = dir.file("bench.ciso");
        writeFile(paths["CISO"], writeCiso(image, 0x20000));
        // The spans were made for the mastered image alone. They still hold here because that
        // image was copied to offset 0.
        const Image parts{image, head.spans};
        paths["GCZ_32k"] = dir.file("bench.gcz");
        writeFile(paths["GCZ_32k"], writeGcz(image, 0x8000));
        // The last value is the chunk size in bytes: 0x20000 is 128 KiB and 0x200000 is 2 MiB, so
        // one 32 KiB read covers a 64th of a 2 MiB chunk.
        const std::vector<std::pair<std::string, WiaOptions>> forms = {
            {"WIA_none_2m", {false, kNone, 0x200000}},   {"WIA_lzma2_2m", {false, kLzma2, 0x200000}},
            {"RVZ_zstd_128k", {true, kZstd, 0x20000}},   {"RVZ_zstd_2m", {true, kZstd, 0x200000}},
            {"RVZ_lzma_128k", {true, kLzma, 0x20000}},
        };
        for (const auto& [name, options] : forms) {
            paths[name] = dir.file(name);
            writeFile(paths[name], serializeWia(encodeWia(parts, options)));
        }
    }
};

// Built when the first benchmark asks for a path, not at registration, so listing the benchmarks
// writes no images.
Files& files() {
    static Files f;
    return f;
}

void readLoop(benchmark::State& state, const std::string& name, bool random) {
    auto it = files().paths.find(name);
    if (it == files().paths.end()) {
        state.SkipWithError("fixture not available");
        return;
    }
    std::string error;
    disc::Reader* r = disc::openImage(it->second.c_str(), error);
    if (!r) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> buffer(kRead);
    uint64_t size = disc::imageSize(r);
    uint64_t blocks = size / kRead;
    uint64_t offset = 0;
    Rng rng{42};
    for (auto _ : state) {
        // Random reads start on a 32 KiB boundary or 0x1000 past it, so about half of them cross
        // into the next block. The fixed seed repeats the same offsets.
        uint64_t at = random ? (rng.next() % blocks) * kRead + (rng.next() % 2) * 0x1000 : offset;
        // The last block with the extra 0x1000 would run past the end: in a 48 MiB image 0x2FF8000
        // + 0x1000 + 0x8000 is 0x3001000, over 0x3000000, so the read moves to 0.
        if (at + kRead > size) at = 0;
        if (!disc::readAt(r, at, buffer.data(), kRead)) {
            state.SkipWithError(disc::readerError(r));
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        // Sequential reads go back to the start after the last whole block.
        offset = at + kRead >= size ? 0 : at + kRead;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRead));
    disc::closeImage(r);
}

void registerAll() {
    for (const char* name : {"ISO", "CISO", "GCZ_32k", "WIA_none_2m", "WIA_lzma2_2m", "RVZ_zstd_128k",
                             "RVZ_zstd_2m", "RVZ_lzma_128k"}) {
        std::string n = name;
        // The lambda keeps its own copy of the name, since it runs long after registerAll has
        // returned.
        benchmark::RegisterBenchmark(("Sequential32K/" + n).c_str(), [n](benchmark::State& s) { readLoop(s, n, false); });
        benchmark::RegisterBenchmark(("Random32K/" + n).c_str(), [n](benchmark::State& s) { readLoop(s, n, true); });
    }
}

// Initialising this constant registers the benchmarks before main starts.
const int registered = (registerAll(), 0);

}  // namespace
