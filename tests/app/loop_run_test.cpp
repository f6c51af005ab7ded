// The frame loop in this process with the test game module on the private X display: while
// the menu holds the game the same frame is drawn every pass, unreleased, with the pause byte
// set; GRIDFALL_MENU_AT=0 opens the menu once; every 600 counted passes are logged; closing
// the window ends the loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/hostmenu.h"
#include "corvane/core/layer.h"
#include "hw/gx_bridge.h"
#include "hw/hw.h"
#include "tests/app/in_process.h"
#include "tests/app/log_capture.h"
#include "tests/app/program.h"
#include "tests/runtime/in_child.h"

namespace {

TEST(LoopRun, HeldFrameWhileTheMenuIsOpen) {
    testsupport::TempDir dir;
    const std::string disc = dir.file("synth.iso");
    ASSERT_EQ(std::system((apptest::buildDir() + "/testing/mkdisc " + disc).c_str()), 0);
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("GRIDFALL_MODULE", (apptest::buildDir() + "/testing/gridfall_game.so").c_str(), 1);
    ::setenv("GRIDFALL_TEST_SCENARIO", "gx-frames", 1);
    ::setenv("GRIDFALL_CPU_GPU", "1", 1);
    ::setenv("GRIDFALL_NO_UPDATE_CHECK", "1", 1);
    ::unsetenv("GRIDFALL_MENU_AT");
    ::unsetenv("TESSARY_DATA");
    inChild([&] {
        apptest::LogCapture log;
        ASSERT_TRUE(apptest::startInProcess(disc));

        app::FrameLoop loop(app::menuCallbacks());
        for (int i = 0; i < 2000 && loop.frameNumber < 3; ++i) ASSERT_TRUE(loop.pass());
        ASSERT_EQ(loop.frameNumber, 3u);
        EXPECT_FALSE(hostmenu::isOpen());

        // The timer opens the menu in the first pass more than 0 s after the one that saw it.
        ::setenv("GRIDFALL_MENU_AT", "0", 1);
        for (int i = 0; i < 50 && !hostmenu::isOpen(); ++i) ASSERT_TRUE(loop.pass());
        ASSERT_TRUE(hostmenu::isOpen());

        // Held: the same bytes drawn every pass, no release, the game still.
        ASSERT_TRUE(loop.pass());
        ASSERT_TRUE(loop.held);
        const std::vector<uint8_t> held = loop.commands;
        const uint64_t frames = loop.frameNumber;
        const uint32_t counter = gxbridge::frameCounter.load();
        for (int i = 0; i < 20; ++i) {
            const uint64_t drawn = loop.layerFrames;
            ASSERT_TRUE(loop.pass());
            EXPECT_EQ(loop.layerFrames, drawn + 1) << "pass " << i;
            EXPECT_TRUE(loop.held);
            EXPECT_EQ(loop.commands, held);
            EXPECT_EQ(loop.frameNumber, frames);
            EXPECT_TRUE(hw::paused.load());
        }
        EXPECT_EQ(gxbridge::frameCounter.load(), counter) << "the game waits for its frame";
        EXPECT_TRUE(hostmenu::isOpen()) << "the timer fired once";

        hostmenu::toggle();
        ASSERT_TRUE(loop.pass());
        EXPECT_EQ(loop.frameNumber, frames + 1);
        EXPECT_FALSE(hw::paused.load());
        // Passes that end without a frame are not counted; with the menu open every pass counts.
        hostmenu::toggle();
        while (loop.passCount < 599) ASSERT_TRUE(loop.pass());
        EXPECT_EQ(log.count("presented "), 0u);
        ASSERT_TRUE(loop.pass());
        EXPECT_EQ(log.count("info] presented 600 frames"), 1u);
        ASSERT_TRUE(loop.pass());
        EXPECT_EQ(log.count("presented "), 1u);
        ::unsetenv("GRIDFALL_MENU_AT");

        // Closing the window ends the loop.
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = SDL_GetWindowID(corvane::get_sdl_window());
        ASSERT_EQ(SDL_PushEvent(&close), 1);
        EXPECT_FALSE(loop.pass());
        gxbridge::stop();
        corvane::shutdown();
    });
}

}  // namespace
