// The application's frame loop with frame shots: five runs of "gx-picture" (600 frames) with
// every tenth frame listed in GRIDFALL_SHOT, MSAA off, vsync and retrace pacing off, in a
// 640x480 window. The same run's passes by kind (count, mean and median ms): "normal" released a
// frame not listed (the baseline), "shot" released a listed frame (EFB copy and readback
// request), "save" is one whose collect step saved a shot (the two PNG files). Needs an X display:
//   testing/run_with_display.sh build/bench/shot_pass_bench
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/frame_loop.h"
#include "app/shots.h"
#include "corvane/core/layer.h"
#include "hw/gx_bridge.h"
#include "runtime/log.h"
#include "tests/app/in_process.h"

namespace {

enum Kind : int { kNormal = 0, kShot = 1, kSave = 2 };
constexpr const char* kList = "0-599/10";

std::string buildDir() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return b ? b : std::filesystem::path("/proc/self/exe").parent_path().parent_path().string();
}

size_t fileCount(const std::string& folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// In the child, from inside `folder`: boots, runs the loop until the scenario ends and returns
// (kind, ms) pairs of the passes that released a frame or saved a shot.
std::vector<std::array<double, 2>> runLoop(const std::string& folder) {
    const std::string disc = folder + "/synth.iso";
    if (std::system((buildDir() + "/testing/mkdisc " + disc + " >/dev/null").c_str()) != 0) return {};
    if (::chdir(folder.c_str()) != 0) return {};
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ::setenv("GRIDFALL_MODULE", (buildDir() + "/testing/gridfall_game.so").c_str(), 1);
    ::setenv("GRIDFALL_TEST_SCENARIO", "gx-picture,gx-picture,gx-picture,gx-picture,gx-picture", 1);
    ::setenv("GRIDFALL_CPU_GPU", "1", 1);
    ::setenv("GRIDFALL_NO_UPDATE_CHECK", "1", 1);
    ::setenv("GRIDFALL_NO_TICK_PACING", "1", 1);
    ::setenv("GRIDFALL_SET", "msaa=1;vsync=0;window_width=640;window_height=480", 1);
    ::setenv("GRIDFALL_SHOT", kList, 1);
    diag::setLevel(diag::kError);
    if (!apptest::startInProcess(disc)) return {};
    shots::configure();
    const std::set<uint64_t> listed = shots::parseList(kList);
    const std::string shotFolder = folder + "/build/shots";
    app::FrameLoop loop(app::menuCallbacks());
    std::vector<std::array<double, 2>> passes;
    size_t files = 0;
    const int64_t end = app::nowNs() + 120'000'000'000;
    while (app::nowNs() < end && files < listed.size() * 2) {
        const uint64_t before = loop.frameNumber;
        const int64_t t0 = app::nowNs();
        if (!loop.pass()) break;
        const double ms = double(app::nowNs() - t0) / 1e6;
        const size_t now = fileCount(shotFolder);
        const bool saved = now != files;
        files = now;
        if (saved) {
            passes.push_back({double(kSave), ms});
        } else if (loop.frameNumber != before) {
            passes.push_back({double(listed.count(before) ? kShot : kNormal), ms});
        }
    }
    gxbridge::stop();
    corvane::shutdown();
    return passes;
}

void BM_FramePasses(benchmark::State& state) {
    std::vector<double> ms[3];
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) return state.SkipWithError("pipe");
        char folder[] = "/tmp/gridfall-shotpass-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return state.SkipWithError("mkdtemp");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const auto got = runLoop(folder);
            ssize_t ignored = ::write(fds[1], got.data(), got.size() * sizeof(got[0]));
            (void)ignored;
            ::close(fds[1]);
            std::_Exit(got.empty() ? 1 : 0);
        }
        ::close(fds[1]);
        std::array<double, 2> v;
        while (::read(fds[0], v.data(), sizeof v) == ssize_t(sizeof v)) {
            if (v[0] >= 0 && v[0] < 3) ms[int(v[0])].push_back(v[1]);
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::filesystem::remove_all(folder);
    }
    const char* names[3] = {"normal", "shot", "save"};
    for (int k = 0; k < 3; ++k) {
        std::vector<double>& m = ms[k];
        if (m.empty()) return state.SkipWithError("a kind of pass never came");
        std::sort(m.begin(), m.end());
        const std::string n = names[k];
        state.counters[n + "_passes"] = double(m.size());
        state.counters[n + "_mean_ms"] = std::accumulate(m.begin(), m.end(), 0.0) / double(m.size());
        state.counters[n + "_median_ms"] = m[m.size() / 2];
    }
}
BENCHMARK(BM_FramePasses)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
