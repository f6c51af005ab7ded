// Updater speed: SHA-256 over 200 MB against sha256sum on the same bytes, and a 2,000-file,
// 50 MB install from the loopback HTTPS server with the time of each stage.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <mutex>

#include "tests/update/fixture.h"
#include "update/update.h"

using namespace updatetest;

namespace {

// 200 << 20 is 209,715,200 bytes; both hash benchmarks compute their throughput from this count.
constexpr size_t kHashBytes = 200u << 20;

const std::vector<uint8_t>& hashInput() {
    // Built on the first call and kept until exit; both callers ask for it before their timed
    // loop, so filling it is not measured.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kHashBytes);
        uint32_t x = 12345;
        // A linear congruential generator wrapping modulo 2^32; the top byte is taken because the
        // low bits repeat after short periods.
        for (uint8_t& v : b) v = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
        return b;
    }();
    return bytes;
}

void BM_Sha256Hex200MB(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = hashInput();
    for (auto _ : state) benchmark::DoNotOptimize(update::sha256Hex(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHashBytes));
}
BENCHMARK(BM_Sha256Hex200MB)->Unit(benchmark::kMillisecond);

// The system's sha256sum over the same bytes in a file in memory (its start-up included).
void BM_Sha256sum200MB(benchmark::State& state) {
    testsupport::TempDir dir;
    std::string file = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : dir.path()) + "/gridfall-bench-hash";
    const std::vector<uint8_t>& bytes = hashInput();
    writeFile(file, std::string(bytes.begin(), bytes.end()));
    for (auto _ : state) {
        if (run({"sha256sum", file}).status != 0) state.SkipWithError("sha256sum failed");
    }
    fs::remove(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHashBytes));
}
// The hashing runs in a child process, whose CPU time is not charged to this one, so the rate has
// to come from wall time.
BENCHMARK(BM_Sha256sum200MB)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;
std::mutex stageMutex;
// Indexed by install.stage; a default time_point marks a stage not reached yet.
Clock::time_point stageStart[8];

void stamp(const update::Install& install) {
    std::lock_guard lock(stageMutex);
    // Only the first report of a stage is kept, so later reports of the same stage do not move its
    // start.
    if (stageStart[install.stage] == Clock::time_point()) stageStart[install.stage] = Clock::now();
}

void BM_Install2000Files50MB(benchmark::State& state) {
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    update::globalInit();
    update::setTrustFile(trustFile());
    Server server;
    if (!server.running()) return state.SkipWithError("no test server");
    setenv("GRIDFALL_UPDATE_API", server.base().c_str(), 1);
    testsupport::TempDir dir;
    json entries = json::array({{{"name", "Gridfall"}, {"data", "program"}, {"mode", "755"}}});
    // 2,000 entries of 25,000 make 50,000,000 bytes, spread over 40 folders of 50 files: i = 83
    // becomes d3/f83.
    for (int i = 0; i < 2000; ++i)
        entries.push_back({{"name", "d" + std::to_string(i % 40) + "/f" + std::to_string(i)}, {"random", 25000}});
    if (!makeZips({{"pkg.zip", entries}}, dir.path())) return state.SkipWithError("no package");
    std::string zip = dir.file("pkg.zip");
    server.serveFile("/dl/pkg.zip", zip);
    update::Release release = availableRelease(server.url("/dl/pkg.zip"), fileDigest(zip), fs::file_size(zip));
    update::setProgressHook(stamp);

    double seconds[4] = {};
    for (auto _ : state) {
        state.PauseTiming();
        std::string program = dir.file("program");
        fs::remove_all(program);
        makeProgramFolder(program, {});
        // Without this reset, stamp would keep the previous iteration's times.
        for (auto& t : stageStart) t = Clock::time_point();
        state.ResumeTiming();
        if (update::installNow(release, program).stage != update::Installed) state.SkipWithError("install failed");
        Clock::time_point end = Clock::now();
        for (int s = 0; s < 4; ++s) {
            // A stage ends where the next begins, and the last one when installNow returns: s = 0
            // adds stageStart[2] - stageStart[1] to download_s, s = 3 adds end - stageStart[4] to
            // place_s.
            Clock::time_point to = s < 3 ? stageStart[s + 2] : end;
            seconds[s] += std::chrono::duration<double>(to - stageStart[s + 1]).count();
        }
    }
    update::setProgressHook(nullptr);
    const char* names[4] = {"download_s", "digest_s", "unpack_s", "place_s"};
    for (int s = 0; s < 4; ++s) state.counters[names[s]] = seconds[s] / double(state.iterations());
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so it includes the hash
    // input if those benchmarks ran earlier.
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["package_MB"] = double(fs::file_size(zip)) / (1 << 20);
}
BENCHMARK(BM_Install2000Files50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
