// Frame shots' PNG writer and prepare mode's output parser.
//   WriteRgb: a 640x480 picture to a file (bit-by-bit CRC-32 over 922 KB); the baseline
//   writes the same file's bytes with fwrite alone.
//   BuildOutput: 100,000 compiler lines from a script through the pipe and the parser; the
//   baseline parses the same bytes in memory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/png_writer.h"
#include "app/prepare.h"
#include "tests/support/temp_dir.h"

namespace {

void WriteRgb(benchmark::State& state) {
    testsupport::TempDir dir;
    std::vector<uint8_t> pixels(png::kRgbBytes);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(png::writeRgb(dir.file("frame.png"), pixels.data()));
}
BENCHMARK(WriteRgb)->Unit(benchmark::kMillisecond);

void WriteRgbBaselineFwrite(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::vector<uint8_t> bytes(922234, 0x5A);  // the PNG's size
    for (auto _ : state) {
        std::FILE* f = std::fopen(dir.file("frame.bin").c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
}
BENCHMARK(WriteRgbBaselineFwrite)->Unit(benchmark::kMillisecond);

constexpr int kLines = 100000;

std::string compilerOutput() {
    std::string text;
    for (int i = 0; i < kLines; ++i) text += "cc -O2 -c src/f" + std::to_string(i) + ".cpp -o obj/f" + std::to_string(i) + ".o\n";
    return text;
}

void BuildOutput(benchmark::State& state) {
    testsupport::TempDir dir;
    std::ofstream(dir.file("lines.txt")) << compilerOutput();
    const std::string script = dir.file("print.sh");
    std::ofstream(script) << "#!/bin/sh\nexec cat " << dir.file("lines.txt") << "\n";
    ::chmod(script.c_str(), 0755);
    for (auto _ : state) {
        prepare::OutputParser parser;
        benchmark::DoNotOptimize(prepare::runScript(script, {}, dir.path(), parser));
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BuildOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BuildOutputBaselineInMemory(benchmark::State& state) {
    const std::string text = compilerOutput();
    for (auto _ : state) {
        prepare::OutputParser parser;
        parser.feed(text.data(), text.size());
        parser.finish();
    }
    state.counters["lines/s"] = benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BuildOutputBaselineInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
