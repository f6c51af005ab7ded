// The application's frame loop with the test game module (ten runs of "gx-frames", 1200
// frames) for 20 s at the 59.94 Hz retrace, vsync off, in a 640x480 window (the pacing, not
// lavapipe, is measured): the release intervals of the guest frames (mean, median, 99th
// percentile, longest, count over 20 ms), paced to the retrace and, as the baseline, with
// GRIDFALL_NO_TICK_PACING. Each run is a child process of its own (the switch is read once).
// And settings.ini: parsing and the canonical write of a full file, beside a copy of its
// bytes. Needs an X display:
//   testing/run_with_display.sh build/bench/app_pacing_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/frame_loop.h"
#include "app/settings.h"
#include "corvane/core/layer.h"
#include "hw/gx_bridge.h"
#include "runtime/log.h"
#include "tests/app/in_process.h"

namespace {

constexpr int64_t kRunNs = 20'000'000'000;

std::string buildDir() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return b ? b : std::filesystem::path("/proc/self/exe").parent_path().parent_path().string();
}

// In the child: boots, runs the loop for 20 s and returns the release intervals in ms.
std::vector<double> runLoop(const std::string& folder) {
    const std::string disc = folder + "/synth.iso";
    if (std::system((buildDir() + "/testing/mkdisc " + disc + " >/dev/null").c_str()) != 0) return {};
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ::setenv("GRIDFALL_MODULE", (buildDir() + "/testing/gridfall_game.so").c_str(), 1);
    std::string scenarios = "gx-frames";
    for (int i = 1; i < 10; ++i) scenarios += ",gx-frames";
    ::setenv("GRIDFALL_TEST_SCENARIO", scenarios.c_str(), 1);
    ::setenv("GRIDFALL_CPU_GPU", "1", 1);
    ::setenv("GRIDFALL_NO_UPDATE_CHECK", "1", 1);
    ::setenv("GRIDFALL_SET", "vsync=0;window_width=640;window_height=480", 1);
    diag::setLevel(diag::kError);
    if (!apptest::startInProcess(disc)) return {};
    app::FrameLoop loop(app::menuCallbacks());
    std::vector<double> intervals;
    int64_t last = 0;
    const int64_t end = app::nowNs() + kRunNs;
    for (uint64_t released = 0; app::nowNs() < end && loop.pass();) {
        if (loop.frameNumber == released) continue;
        released = loop.frameNumber;
        const int64_t now = app::nowNs();
        if (last != 0) intervals.push_back(double(now - last) / 1e6);
        last = now;
    }
    gxbridge::stop();
    corvane::shutdown();
    return intervals;
}

void pacing(benchmark::State& state, bool tickPacing) {
    std::vector<double> intervals;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) return state.SkipWithError("pipe");
        char folder[] = "/tmp/gridfall-pacing-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return state.SkipWithError("mkdtemp");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            if (!tickPacing) ::setenv("GRIDFALL_NO_TICK_PACING", "1", 1);
            const std::vector<double> got = runLoop(folder);
            ssize_t ignored = ::write(fds[1], got.data(), got.size() * sizeof(double));
            (void)ignored;
            ::close(fds[1]);
            std::_Exit(got.empty() ? 1 : 0);
        }
        ::close(fds[1]);
        double v;
        while (::read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) intervals.push_back(v);
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::filesystem::remove_all(folder);
        if (intervals.empty()) return state.SkipWithError("the loop released no frames");
    }
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = double(intervals.size() + 1);
    state.counters["mean_ms"] = std::accumulate(sorted.begin(), sorted.end(), 0.0) / double(sorted.size());
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["p99_ms"] = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    state.counters["longest_ms"] = sorted.back();
    state.counters["over_20ms"] = double(std::count_if(sorted.begin(), sorted.end(), [](double d) { return d > 20.0; }));
}

void BM_PacedToTheRetrace(benchmark::State& state) { pacing(state, true); }
void BM_NoTickPacing(benchmark::State& state) { pacing(state, false); }
BENCHMARK(BM_PacedToTheRetrace)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoTickPacing)->Iterations(1)->Unit(benchmark::kSecond);

// A full settings file: every key with a value that is not the default.
std::string fullFile() {
    settings::Settings s;
    s.disc = "/home/player/Games/GameCube/Gridfall (USA).rvz";
    s.disc_for = "/home/player/.local/share/gridfall/bin";
    s.cheats = 0xdeadbeef;
    s.hud = 1;
    s.vsync = true;
    s.msaa = 8;
    s.anisotropy = 8;
    s.resolution_scale = 4.5f;
    s.backend = "vulkan";
    s.window_width = 1920;
    s.window_height = 1080;
    s.button_glyphs = 4;
    s.volume = 70;
    return settings::serialize(s);
}

void BM_SettingsCopyBaseline(benchmark::State& state) {
    const std::string text = fullFile();
    for (auto _ : state) {
        std::string copy = text;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_SettingsCopyBaseline)->Unit(benchmark::kMicrosecond);

void BM_SettingsParseAndWrite(benchmark::State& state) {
    const std::string text = fullFile();
    for (auto _ : state) {
        settings::Settings s;
        settings::parseText(s, text);
        settings::clamp(s);
        std::string out = settings::serialize(s);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SettingsParseAndWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
