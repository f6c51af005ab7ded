// gridfall_headless --disc D --module M [--frames N] [--hold-ms T]
//                   [--gpu [--shot FILE.png] [--cache DIR] [--resources DIR]] [-v]
// Boots the disc with the module, starts the hardware (registers, GX FIFO, audio output, VI
// retrace and AI DMA threads), installs the GX bridge as the FIFO sink and runs the main guest
// thread on a game thread, without a window. The main thread is the render side: it takes each guest
// frame from the bridge, replays it through the layer FIFO into a recording frame, logs what
// the frame held and releases it. With --frames N it stops the bridge after N frames; with
// --hold-ms T it holds every frame T ms before the release and logs what the guest did
// meanwhile. With --gpu the layer starts with a window (Vulkan, a CPU adapter allowed) and each
// frame is drawn through it; --shot then writes the EFB after the last frame; --cache and
// --resources set the layer's cache folder (the pipeline cache) and resources folder (its
// seed), and at exit a line counts the cached rows loaded and the pipelines built. Ends with _Exit, so detached guest and hardware threads never meet destroyed
// statics. Exit code 0 when the frame limit was reached or the main guest thread returned 0.
// Input (input_driver.h): --config-dir DIR, --vpad KIND (repeatable), --input-plan PLAN and
// --pad-log drive the controller road on every pass of the loop.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_out.h"
#include "app/launch.h"
#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/services.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "hle/card.h"
#include "input_driver.h"
#include "hw/gx_bridge.h"
#include "hw/gx_fifo.h"
#include "hw/hw.h"
#include "runtime/boot.h"
#include "runtime/cpu.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"
#include "corvane/pipeline/pipelines.h"
#include "efb_shot.h"
#include "platform/webgpu_names.h"

namespace {

namespace rec = corvane::gfx::recording;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 8;                   // the frame loop's wait for a guest frame
constexpr auto kRunFreeLimit = std::chrono::seconds(3);  // after a stop: wait for the guest

std::atomic<bool> gameDone{false};

int usage() {
    std::fprintf(stderr,
                 "usage: gridfall_headless --disc D --module M [--frames N] [--hold-ms T] [--gpu [--shot FILE.png] "
                 "[--cache DIR] [--resources DIR]] [-v]\n");
    return 2;
}

[[noreturn]] void finish(int code) {
    app::closeAudio();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool parseCount(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && out >= 0;
}

// Boot's machine step: the console's registers and the GX FIFO's.
void initHardware() {
    hw::init();
    gxfifo::installMmio();
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Replays one guest frame through the layer FIFO into a recording frame, as the frame loop
// does; returns the draw commands and the draw calls it recorded.
void replay(const std::vector<uint8_t>& frame, size_t& draws, uint32_t& drawCalls) {
    rec::begin_frame(640, 480);
    corvane::gx::fifo::begin_frame();
    corvane::gx::call_display_list(frame.data(), uint32_t(frame.size()));
    corvane::gx::fifo::drain();
    corvane::gx::fifo::end_frame();
    draws = rec::draw_count();
    drawCalls = rec::draw_calls();
    rec::end_frame();
}

// Starts the layer with a window on Vulkan (a CPU adapter allowed), default settings.
void startGpu(const std::string& cache, const std::string& resources) {
    corvane::InitConfig config;
    if (!cache.empty()) config.cache_path = cache.c_str();
    if (!resources.empty()) config.resources_path = resources.c_str();
    config.app_name = "gridfall_headless";
    config.backend = corvane::Backend::Vulkan;
    config.allow_cpu_adapter = true;
    config.window_width = 640;
    config.window_height = 480;
    config.log_level = corvane::LogLevel::Warning;
    corvane::initialize(config);
    namespace gpu = corvane::gpu;
    const WGPUStringView name = gpu::g_adapter_info.device;
    diag::log(diag::kInfo, "headless: gpu: %.*s, %s", int(name.length == SIZE_MAX ? std::strlen(name.data) : name.length),
              name.data != nullptr ? name.data : "", webgpu::name_of(gpu::g_backend_type));
}

// One guest frame drawn through the layer, as the application's frame loop does.
void draw(const std::vector<uint8_t>& frame) {
    corvane::update();
    if (!corvane::begin_frame()) return;
    corvane::gx::call_display_list(frame.data(), uint32_t(frame.size()));
    corvane::end_frame();
}

bool writeShot(const std::string& path) {
    efbshot::Image image;
    std::string reason = "the EFB could not be read back";
    if (!efbshot::readEfb(image) || !efbshot::writePng(path, image, reason)) {
        diag::log(diag::kError, "headless: cannot write %s: %s", path.c_str(), reason.c_str());
        return false;
    }
    diag::log(diag::kInfo, "headless: shot %s %ux%u", path.c_str(), image.width, image.height);
    return true;
}

// Holds the frame just taken for `ms` and logs whether the guest moved meanwhile: the frame
// counter, a frame handed over early, and the retrace callbacks run (none while the guest
// waits at its frame end, as it holds the guest CPU).
void hold(uint32_t taken, long ms) {
    const uint32_t counter = gxbridge::frameCounter.load();
    const uint32_t retraces = hw::retraceCount();
    std::vector<uint8_t> probe;
    const Clock::time_point start = Clock::now();
    const bool early = gxbridge::waitFrame(probe, kWaitMs);
    const double waited = msSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    diag::log(diag::kInfo,
              "headless: frame %u held %ld ms: counter %u -> %u, next frame %s after %.1f ms, retraces %u -> %u", taken,
              ms, counter, gxbridge::frameCounter.load(), early ? "taken" : "not ready", waited, retraces,
              hw::retraceCount());
}

}  // namespace

int main(int argc, char** argv) {
    std::string module;
    long frames = 0;  // 0: until the main guest thread returns
    long holdMs = 0;
    bool gpu = false;
    std::string shot, cache, resources;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            module = argv[++i];
        } else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], frames)) return usage();
        } else if (std::strcmp(argv[i], "--hold-ms") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], holdMs)) return usage();
        } else if (std::strcmp(argv[i], "--gpu") == 0) {
            gpu = true;
        } else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) {
            shot = argv[++i];
        } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
            cache = argv[++i];
        } else if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) {
            resources = argv[++i];
        } else if (std::strcmp(argv[i], "--disc") == 0) {
            ++i;  // boot reads it
        } else {
            headless_input::takeFlag(argc, argv, i);
        }
    }
    if (module.empty() || (!gpu && (!shot.empty() || !cache.empty() || !resources.empty()))) return usage();

    LaunchHooks hooks;
    hooks.moduleOverride = module;
    boot::setHardwareInit(initHardware);
    if (!boot::run(argc, argv, &hooks)) finish(1);
    const bool entryOk = guest::findFunction(boot::entryPoint) != nullptr;

    cardhle::startCards(theDisc.gameId.c_str());
    headless_input::start();
    if (gpu) {
        startGpu(cache, resources);  // starts the layer FIFO too
        // The shot shows every draw of the frames taken, not only those built in time.
        if (!shot.empty()) corvane::gfx::detail::g_all_urgent.store(true);
    } else {
        corvane::gx::fifo::init();
    }
    static uint8_t gxFifoBuffer[0x40000];
    corvane::gx::init(gxFifoBuffer, sizeof(gxFifoBuffer));
    gxbridge::install();
    app::openAudio();
    hw::startAiDma();
    hw::startViRetrace();
    std::thread([] {
        pthread_setname_np(pthread_self(), "game");
        app::gameThreadMain();
        gameDone.store(true);
    }).detach();

    // The render side.
    std::vector<uint8_t> frame;
    uint32_t taken = 0;
    uint64_t totalDraws = 0;
    while (!gameDone.load() && (frames == 0 || taken < uint32_t(frames))) {
        headless_input::pass();
        if (!gxbridge::waitFrame(frame, kWaitMs)) continue;
        ++taken;
        const uint32_t counter = gxbridge::frameCounter.load();
        size_t draws = 0;
        uint32_t drawCalls = 0;
        if (gpu) {
            draw(frame);
            const corvane::gfx::RecorderCounters counters = corvane::gfx::recorder_counters();
            draws = counters.draw_commands;
            drawCalls = counters.draw_calls;
        } else {
            replay(frame, draws, drawCalls);
        }
        totalDraws += draws;
        uint8_t head[4] = {};
        std::memcpy(head, frame.data(), std::min<size_t>(frame.size(), 4));
        diag::log(diag::kInfo, "headless: frame %u: counter %u, %zu bytes from %02X %02X %02X %02X, %zu draws, %u draw calls",
                  taken, counter, frame.size(), head[0], head[1], head[2], head[3], draws, drawCalls);
        if (holdMs > 0) hold(taken, holdMs);
        gxbridge::releaseFrame();
    }
    gxbridge::stop();
    bool shotOk = true;
    if (gpu && !shot.empty()) shotOk = writeShot(shot);

    const bool limitReached = frames != 0 && taken == uint32_t(frames);
    if (limitReached) {
        // The guest runs free now; give it a moment to run to its end.
        const Clock::time_point start = Clock::now();
        while (!gameDone.load() && Clock::now() - start < kRunFreeLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    diag::log(diag::kInfo, "headless: %u frames taken, %llu draws; guest at frame %u, main thread %s", taken,
              (unsigned long long)totalDraws, gxbridge::frameCounter.load(), gameDone.load() ? "returned" : "running");
    if (gameDone.load()) headless_input::printPadLog();
    if (gpu) {
        // The compile thread stops and the cache writer writes what is queued.
        corvane::gfx::sync();
        const corvane::gfx::PipelineBuildCounts counts = corvane::gfx::pipeline_build_counts();
        corvane::gfx::shutdown_pipelines();
        diag::log(diag::kInfo, "headless: pipelines: %llu cache rows loaded, %llu built, %llu built for keys not in the cache",
                  (unsigned long long)counts.rows_loaded, (unsigned long long)counts.built,
                  (unsigned long long)counts.built_uncached);
    }
    if (!shotOk) finish(1);
    if (limitReached) finish(0);
    finish(entryOk && sched::mainContext.r[3] == 0 ? 0 : 1);
}
