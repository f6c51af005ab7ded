// A frame of the test game renders: the synthetic disc boots with the "gx-picture" scenario and
// 60 of its frames go through the GX bridge, the layer FIFO, the recorder, the render worker
// and the present on lavapipe; the EFB then holds the scenario's two quads over its clear
// colour. Each run boots in a child process of its own (the guest's threads outlive a test),
// once with widescreen off (the clear colour as the game sets it) and once with the default
// settings (widescreen on: the bridge clears to black and stretches 2D projections by 1.05),
// and once more with a multisampled EFB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/launch.h"
#include "app/settings.h"
#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/gx/api.h"
#include "efb_shot.h"
#include "hle/card.h"
#include "hw/gx_bridge.h"
#include "hw/gx_fifo.h"
#include "hw/hw.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "testing/game_module/scenario_picture.h"
#include "tests/runtime/disc_dvd_support.h"

namespace {

constexpr uint32_t kFrames = 60;

struct Probe {
    uint32_t x, y;
    uint8_t r, g, b;
};

// Boots, draws kFrames frames and checks the probes; ends the process: 0 when all hold.
[[noreturn]] void runPicture(bool widescreen, uint32_t msaa, const std::vector<Probe>& probes) {
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    if (!testsupport::writeBytes(disc, synth::buildImage())) std::_Exit(3);
    setenv("GRIDFALL_TEST_SCENARIO", "gx-picture", 1);
    settings::get().widescreen = widescreen;

    std::string argv0 = "gx_picture_gpu_test", flag = "--disc", path = disc;
    char* argv[] = {argv0.data(), flag.data(), path.data(), nullptr};
    LaunchHooks hooks;
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    hooks.moduleOverride = std::string(build != nullptr ? build : ".") + "/testing/gridfall_game.so";
    boot::setHardwareInit([] {
        hw::init();
        gxfifo::installMmio();
    });
    if (!boot::run(3, argv, &hooks)) std::_Exit(4);
    cardhle::startCards(theDisc.gameId.c_str());

    corvane::InitConfig config;
    config.app_name = "gx_picture_gpu_test";
    config.config_path = config.cache_path = dir.path().c_str();
    config.backend = corvane::Backend::Vulkan;
    config.allow_cpu_adapter = true;
    config.window_width = 640;
    config.window_height = 480;
    config.msaa = msaa;
    corvane::initialize(config);
    gxbridge::install();
    hw::startViRetrace();
    std::thread([] { app::gameThreadMain(); }).detach();

    std::vector<uint8_t> frame;
    for (uint32_t taken = 0; taken < kFrames;) {
        if (!gxbridge::waitFrame(frame, 8)) continue;
        ++taken;
        corvane::update();
        if (corvane::begin_frame()) {
            corvane::gx::call_display_list(frame.data(), uint32_t(frame.size()));
            corvane::end_frame();
        }
        gxbridge::releaseFrame();
    }
    efbshot::Image image;
    if (!efbshot::readEfb(image)) {
        std::fprintf(stderr, "no EFB read back\n");
        std::_Exit(5);
    }
    bool ok = image.width == 640 && image.height == 480;
    for (const Probe& p : probes) {
        const uint8_t* px = image.at(p.x, p.y);
        const bool near = std::abs(px[0] - p.r) <= 2 && std::abs(px[1] - p.g) <= 2 &&
                          std::abs(px[2] - p.b) <= 2;
        if (!near)
            std::fprintf(stderr, "(%u, %u) = %u %u %u, want %u %u %u\n", p.x, p.y, px[0], px[1], px[2],
                         p.r, p.g, p.b);
        ok = ok && near;
    }
    std::fprintf(stderr, ok ? "picture as drawn\n" : "picture differs\n");
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

std::vector<Probe> probes(uint8_t clear_r, uint8_t clear_g, uint8_t clear_b) {
    using namespace gxpicture;
    return {{160, 240, kRed.r, kRed.g, kRed.b},
            {480, 240, kGreen.r, kGreen.g, kGreen.b},
            {8, 8, clear_r, clear_g, clear_b},
            {320, 240, clear_r, clear_g, clear_b}};
}

class GxPicture : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GxPicture, WidescreenOffShowsTheQuadsOverTheGameClearColour) {
    using gxpicture::kClear;
    EXPECT_EXIT(runPicture(false, 1, probes(kClear[0], kClear[1], kClear[2])), ::testing::ExitedWithCode(0),
                "picture as drawn");
}

TEST_F(GxPicture, DefaultSettingsShowTheQuadsOverBlack) {
    EXPECT_EXIT(runPicture(settings::Settings{}.widescreen, 1, probes(0, 0, 0)), ::testing::ExitedWithCode(0),
                "picture as drawn");
}

// Four samples: the quads are drawn into the multisampled target and read from its resolve.
TEST_F(GxPicture, AMultisampledEfbResolvesToTheSamePicture) {
    using gxpicture::kClear;
    EXPECT_EXIT(runPicture(false, 4, probes(kClear[0], kClear[1], kClear[2])), ::testing::ExitedWithCode(0),
                "picture as drawn");
}

}  // namespace
