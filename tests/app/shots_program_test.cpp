// Frame shots in the real program on the private X display with the "gx-picture" scenario:
// files exactly for the listed frames, the MSAA refusal, frames held by the menu, depth peeks.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "corvane/texture/png.h"
#include "tests/app/program.h"

namespace {

namespace fs = std::filesystem;

struct ShotsProgram : ::testing::Test {
    void SetUp() override {
        // The image is built in the test's own folder, which is also the program's working
        // directory, so the bare name synth.iso finds it.
        const std::string mkdisc = apptest::buildDir() + "/testing/mkdisc " + dir.file("synth.iso");
        ASSERT_EQ(std::system(mkdisc.c_str()), 0);
    }
    // HOME and the data folder point into the temporary folder, which keeps the user's own
    // settings out of the run. The caller's entries are added last, so GRIDFALL_MENU_AT=0 comes
    // after the bare name in the common list.
    std::vector<std::string> env(const std::vector<std::string>& more) const {
        std::vector<std::string> e = {"GRIDFALL_CPU_GPU=1",
                                      "GRIDFALL_NO_UPDATE_CHECK=1",
                                      "SDL_AUDIODRIVER=dummy",
                                      "HOME=" + dir.path(),
                                      "XDG_DATA_HOME=" + dir.file("xdg"),
                                      "GRIDFALL_MODULE=" + apptest::buildDir() + "/testing/gridfall_game.so",
                                      "GRIDFALL_TEST_SCENARIO=gx-picture",
                                      "TESSARY_DATA",
                                      "GRIDFALL_DISC",
                                      "GRIDFALL_VPAD",
                                      "GRIDFALL_MENU_AT",
                                      "GRIDFALL_PEEKZ"};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    std::set<std::string> shotFiles() const {
        std::set<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty set instead of an exception; the
        // MSAA test relies on that. The set also makes the comparison independent of the folder's
        // order.
        for (const auto& f : fs::directory_iterator(dir.file("build/shots"), ec)) names.insert(f.path().filename());
        return names;
    }
    testsupport::TempDir dir;
};

TEST_F(ShotsProgram, ListedFramesOnly) {
    // The range 0-20 in steps of 10 gives 0, 10 and 20, and the single item adds 15. MSAA is off
    // because the readback needs it so.
    apptest::Program p({"--disc", "synth.iso"}, env({"GRIDFALL_SET=msaa=1", "GRIDFALL_SHOT=0-20/10,15"}), dir.path());
    ASSERT_TRUE(p.waitFor("saved build/shots/frame_20.png (input frame ")) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    // Comparing the whole set also catches a frame that was not listed. It is read after the
    // program has ended, so no file is still being written.
    EXPECT_EQ(shotFiles(), (std::set<std::string>{"frame_0.png", "frame_0_alpha.png", "frame_10.png",
                                                  "frame_10_alpha.png", "frame_15.png", "frame_15_alpha.png",
                                                  "frame_20.png", "frame_20_alpha.png"}));
    const std::string log = p.output();
    for (const char* n : {"0", "10", "15", "20"}) {
        // The input frame's number is not fixed from run to run here, so any digits match.
        EXPECT_TRUE(std::regex_search(
            log, std::regex(std::string(R"(info\] saved build/shots/frame_)") + n + R"(\.png \(input frame \d+\))")))
            << n;
    }
    for (const char* name : {"frame_10.png", "frame_10_alpha.png"}) {
        const auto image = corvane::gfx::png::load_png_file(dir.file("build/shots/") + name);
        ASSERT_TRUE(image.has_value()) << name;
        EXPECT_EQ(image->width, 640u) << "at the default internal resolution";
        EXPECT_EQ(image->height, 480u);
    }
    // The picture: the quads over the clear colour, black with the default settings.
    const auto picture = corvane::gfx::png::load_png_file(dir.file("build/shots/frame_10.png"));
    ASSERT_TRUE(picture.has_value());
    // One point inside the red and one inside the green quad, then a corner and the gap between
    // them, where the clear colour shows.
    struct Probe {
        uint32_t x, y;
        int r, g, b;
    } probes[] = {{160, 240, 255, 0, 0}, {480, 240, 0, 255, 0}, {8, 8, 0, 0, 0}, {320, 240, 0, 0, 0}};
    for (const Probe& q : probes) {
        // The reader gives four bytes a pixel, row by row: point 160,240 starts at (240 * 640 +
        // 160) * 4 = 615040.
        const uint8_t* px = picture->data.get() + (size_t(q.y) * 640 + q.x) * 4;
        // A difference of 2 in a channel is allowed for rounding on the way through the renderer.
        EXPECT_NEAR(px[0], q.r, 2) << q.x << "," << q.y;
        EXPECT_NEAR(px[1], q.g, 2) << q.x << "," << q.y;
        EXPECT_NEAR(px[2], q.b, 2) << q.x << "," << q.y;
    }
    const auto alpha = corvane::gfx::png::load_png_file(dir.file("build/shots/frame_10_alpha.png"));
    ASSERT_TRUE(alpha.has_value());
    const uint8_t* px = alpha->data.get();
    ASSERT_NE(px, nullptr);
    for (size_t i = 0; i < size_t(640) * 480 * 4; i += 4) {
        // The alpha picture stores one value in all three colour channels. ASSERT stops at the
        // first wrong pixel, where EXPECT could print up to 307200 failures.
        ASSERT_TRUE(px[i] == px[i + 1] && px[i] == px[i + 2]) << "grey at pixel " << i / 4;
    }
}

TEST_F(ShotsProgram, MsaaRefusesTheReadback) {
    apptest::Program p({"--disc", "synth.iso"}, env({"GRIDFALL_SET=msaa=4", "GRIDFALL_SHOT=3"}), dir.path());
    ASSERT_TRUE(p.waitFor("warn] frame shot 3: readback unavailable (MSAA must be off: GRIDFALL_SET=msaa=1)"))
        << p.output();
    // The refusal costs only the shot: the program runs on to the end of its main thread.
    ASSERT_TRUE(p.waitFor("main thread returned")) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(shotFiles().empty());
}

TEST_F(ShotsProgram, MenuHoldsTheFrame) {
    apptest::Program p({"--disc", "synth.iso"},
                       env({"GRIDFALL_SET=msaa=1", "GRIDFALL_SHOT=0-5", "GRIDFALL_MENU_AT=0",
                            "GRIDFALL_PEEKZ=320,240;10,10"}),
                       dir.path());
    ASSERT_TRUE(p.waitFor("saved build/shots/frame_0.png")) << p.output();
    // 600 passes more with the menu open: frames 1 to 5 would have come by now.
    ASSERT_TRUE(p.waitFor("presented 600 frames")) << p.output();
    // Stopped only after the 600 passes, since the absence of later frames means nothing until
    // they have had time to come.
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    // The menu opens on the second pass: at most frame 0 was released before it.
    const std::set<std::string> one = {"frame_0.png", "frame_0_alpha.png"};
    const std::set<std::string> two = {"frame_0.png", "frame_0_alpha.png", "frame_1.png", "frame_1_alpha.png"};
    const std::set<std::string> files = shotFiles();
    EXPECT_TRUE(files == one || files == two) << "only the frame the menu opened on, never one shown again";
    const std::string log = p.output();
    // Two numbers because GRIDFALL_PEEKZ lists two points, each with six decimals. The line break
    // at the end rules out a line with a third.
    const std::regex peek(R"(info\] peek z: \d+\.\d{6} \d+\.\d{6}\n)");
    const long peeks = std::distance(std::sregex_iterator(log.begin(), log.end(), peek), std::sregex_iterator());
    // A later frame's peeks replace those not yet read: one line per frame at the most.
    EXPECT_GE(peeks, 1) << log;
    // Each shot leaves a picture and an alpha file, so half the number of files is the number of
    // frames: 2 files allow one line, 4 allow two.
    EXPECT_LE(size_t(peeks), files.size() / 2) << log;
}

}  // namespace
