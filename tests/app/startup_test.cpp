// Start-up: the order of the steps and where each start ends, the layer's record, the boot
// record, the layer's log lines, the window fit and the default keyboard map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "app/folders.h"
#include "app/launch.h"
#include "tests/app/log_capture.h"

namespace {

// Each probe pushes its own number here, so after a run the vector holds the exact order of calls.
// It sits at namespace scope because the probes capture nothing.
std::vector<int> trace;
// These steer the three probes that return a value: prepareStart for step 2, bootOk for step 7 and
// benchOn for step 19. Each case sets all three, so nothing carries over from the case before.
bool prepareStart = false, bootOk = true, benchOn = false;

// One function per number for the steps that return nothing and take no arguments.
template <int N>
void step() {
    trace.push_back(N);
}

// Stands in for the real steps, which runStartup receives as a parameter. The entries are matched
// by position, and each pushes its own place in the list, 1 to 26. A step added to or moved in
// StartupSteps needs the same change here, with the later numbers and the lastStep values
// adjusted.
const app::StartupSteps kProbes = {
    [](int, char**) { trace.push_back(1); },
    [](int, char**) {
        trace.push_back(2);
        // -1 means "carry on". With prepareStart set, the 7 becomes the result of runStartup and
        // step 3 is not reached.
        return prepareStart ? 7 : -1;
    },
    step<3>, step<4>, step<5>, step<6>,
    [](int, char**) {
        trace.push_back(7);
        // False ends the start right after this step, and runStartup then returns 1.
        return bootOk;
    },
    step<8>, step<9>, step<10>, step<11>, step<12>, step<13>, step<14>, step<15>, step<16>, step<17>, step<18>,
    [] {
        trace.push_back(19);
        // True also ends the start early, but as a success: the result is 0 and steps 20 to 26 do
        // not run.
        return benchOn;
    },
    step<20>, step<21>, step<22>, step<23>, step<24>, step<25>, step<26>,
};

// Builds the expected trace: upTo(2) gives {1, 2}, which is what the --prepare case must leave.
std::vector<int> upTo(int last) {
    std::vector<int> v;
    for (int i = 1; i <= last; ++i) v.push_back(i);
    return v;
}

TEST(Startup, StepsRunInOrderAndEachStartEndsWhereItShould) {
    struct Case {
        const char* name;
        bool prepare, boot, bench;
        int result, lastStep;
    };
    const Case cases[] = {
        {"normal", false, true, false, 0, 26},
        {"--prepare", true, true, false, 7, 2},
        {"boot fails", false, false, false, 1, 7},
        {"benchmark", false, true, true, 0, 19},
    };
    char arg0[] = "gridfall";
    char* argv[] = {arg0, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        prepareStart = c.prepare;
        bootOk = c.boot;
        benchOn = c.bench;
        EXPECT_EQ(app::runStartup(1, argv, kProbes), c.result);
        // Comparing the whole vector catches a skipped, repeated or swapped step as well as one
        // that runs after the start should have ended.
        EXPECT_EQ(trace, upTo(c.lastStep));
    }
}

TEST(Startup, BackendWords) {
    using B = corvane::Backend;
    // Words are matched exactly. "auto", other capitals and a trailing space all fall back to
    // D3D11, without an error.
    const std::pair<const char*, B> cases[] = {
        {"d3d12", B::D3D12}, {"vulkan", B::Vulkan}, {"auto", B::D3D11},   {"d3d11", B::D3D11},
        {"D3D12", B::D3D11}, {"Vulkan", B::D3D11},  {"", B::D3D11},       {"vulkan ", B::D3D11},
    };
    for (const auto& [word, backend] : cases) EXPECT_EQ(app::backendFromName(word), backend) << word;
}

TEST(Startup, LayerRecordFromSettingsAndEnvironment) {
    // The environment overrides the settings, so a variable set in the shell that runs the tests
    // would spoil the default values checked first.
    for (const char* v : {"GRIDFALL_BACKEND", "GRIDFALL_VSYNC", "TESSARY_MODE", "GRIDFALL_CPU_GPU",
                          "GRIDFALL_CORVANE_DEBUG"}) {
        ::unsetenv(v);
    }
    settings::Settings s;
    corvane::InitConfig c = app::makeInitConfig(s, nullptr, nullptr);
    EXPECT_STREQ(c.app_name, "Gridfall");
    EXPECT_EQ(c.config_path, nullptr);
    EXPECT_EQ(c.cache_path, nullptr);
    EXPECT_EQ(c.resources_path, nullptr);
    EXPECT_EQ(c.backend, corvane::Backend::D3D11);
    EXPECT_EQ(c.msaa, 4u);
    EXPECT_EQ(c.max_anisotropy, 16u);
    EXPECT_FALSE(c.vsync);
    EXPECT_FALSE(c.fullscreen);
    EXPECT_FALSE(c.allow_cpu_adapter);
    EXPECT_EQ(c.window_width, 1280);
    EXPECT_EQ(c.window_height, 720);
    EXPECT_EQ(c.log_callback, &app::corvaneLog);
    EXPECT_EQ(c.log_level, corvane::LogLevel::Info);
    EXPECT_EQ(c.window_created, nullptr);

    // The two sizes fall back separately: a width of 0 gives the default 1280, while the height of
    // 900 is kept.
    s.window_width = 0;
    s.window_height = 900;
    s.backend = "vulkan";
    // The record is expected to hold 8, which is what remains of 0x10008 in its low 16 bits. The
    // value is cut, not clamped to a maximum.
    s.anisotropy = 0x10008;
    c = app::makeInitConfig(s, "data/", "data/cache/");
    EXPECT_EQ(c.window_width, 1280);
    EXPECT_EQ(c.window_height, 900);
    EXPECT_EQ(c.backend, corvane::Backend::Vulkan);
    EXPECT_EQ(c.max_anisotropy, 8u);
    EXPECT_STREQ(c.config_path, "data/");
    EXPECT_STREQ(c.cache_path, "data/cache/");

    ::setenv("GRIDFALL_BACKEND", "d3d12", 1);
    ::setenv("GRIDFALL_VSYNC", "0", 1);
    ::setenv("TESSARY_MODE", "bigpicture", 1);
    ::setenv("GRIDFALL_CPU_GPU", "", 1);
    ::setenv("GRIDFALL_CORVANE_DEBUG", "1", 1);
    c = app::makeInitConfig(s, nullptr, nullptr);
    // The settings still say "vulkan" here, so this shows that the variable wins.
    EXPECT_EQ(c.backend, corvane::Backend::D3D12);
    EXPECT_TRUE(c.vsync) << "GRIDFALL_VSYNC is a presence test";
    EXPECT_TRUE(c.fullscreen);
    EXPECT_TRUE(c.allow_cpu_adapter);
    EXPECT_EQ(c.log_level, corvane::LogLevel::Debug);
    ::setenv("TESSARY_MODE", "desktop", 1);
    // TESSARY_MODE is compared by value, unlike GRIDFALL_VSYNC: "bigpicture" turns fullscreen on
    // and "desktop" does not, though both are set.
    EXPECT_FALSE(app::makeInitConfig(s, nullptr, nullptr).fullscreen);
    for (const char* v : {"GRIDFALL_BACKEND", "GRIDFALL_VSYNC", "TESSARY_MODE", "GRIDFALL_CPU_GPU",
                          "GRIDFALL_CORVANE_DEBUG"}) {
        ::unsetenv(v);
    }
}

TEST(Startup, BootRecordPresetsTheDiscOnlyForThisFolder) {
    // This is a reference to the shared settings, not a copy, so the changes below stay visible to
    // the rest of the process until the reset at the end.
    settings::Settings& s = settings::get();
    s.disc = "/games/gf.iso";
    // The remembered disc counts only while disc_for equals the folder of the running program.
    // With another folder the same path is ignored and the disc stays empty.
    s.disc_for = app::exeFolder();
    LaunchHooks h = app::normalLaunchHooks("/data");
    EXPECT_EQ(h.disc, "/games/gf.iso");
    EXPECT_FALSE(h.allowDefaultName);
    EXPECT_EQ(h.dataDir, "/data");
    EXPECT_TRUE(h.moduleOverride.empty());
    EXPECT_TRUE(h.pickDisc && h.onError && h.buildModule && h.onDiscChosen);
    EXPECT_FALSE(h.checkOnly || h.discRejected || h.moduleReady);

    s.disc_for = "/another/folder";
    EXPECT_TRUE(app::normalLaunchHooks("/data").disc.empty());
    // Puts the defaults back for the tests that run after this one in the same process.
    s = settings::Settings{};
}

TEST(Startup, LayerLinesReachTheHostLog) {
    apptest::LogCapture log;
    // The last argument is the length of the message, which is passed beside the text.
    app::corvaneLog(corvane::LogLevel::Debug, "corvane::gpu", "d-line and more", 6);
    app::corvaneLog(corvane::LogLevel::Info, "corvane::gpu", "i-line", 6);
    app::corvaneLog(corvane::LogLevel::Warning, "corvane", "w-line", 6);
    app::corvaneLog(corvane::LogLevel::Error, "corvane", "e-line", 6);
    EXPECT_EQ(log.count("info] [corvane:corvane::gpu] i-line"), 1u);
    EXPECT_EQ(log.count("warn] [corvane:corvane] w-line"), 1u);
    EXPECT_EQ(log.count("error] [corvane:corvane] e-line"), 1u);
    EXPECT_EQ(log.count("d-line"), 0u) << "below the host's threshold";
    EXPECT_EQ(log.count("and more"), 0u);
    // The fatal line ends the process, so EXPECT_DEATH runs it in a child and matches the pattern
    // against the child's standard error. The brackets are escaped because the pattern is a
    // regular expression.
    EXPECT_DEATH(app::corvaneLog(corvane::LogLevel::Fatal, "corvane", "f-line", 6), "FATAL\\] \\[corvane:corvane\\] f-line");
    // A level given as the bare number 7 must end the process too, not be dropped.
    EXPECT_DEATH(app::corvaneLog(corvane::LogLevel(7), "corvane", "x-line", 6), "FATAL");
}

TEST(Startup, WindowFitsTheUsableArea) {
    struct Case {
        int w, h;
        bool wide;
        app::Size size;
    };
    // The numbers fit a limit of 90% of the width and 85% of the height, rounded down. For
    // 1920x1080 the height gives 918, and 918 * 16 / 9 = 1632, or 918 * 4 / 3 = 1224 when not
    // wide. For 1024x1080 the width is the tighter limit: 921, then 921 * 9 / 16 = 518.
    const Case cases[] = {
        {1920, 1080, true, {1632, 918}},  {1920, 1080, false, {1224, 918}}, {1024, 1080, true, {921, 518}},
        {1000, 1000, false, {900, 675}},  {0, 0, true, {0, 0}},
    };
    for (const Case& c : cases) {
        const app::Size s = app::fitSize(c.w, c.h, c.wide);
        EXPECT_EQ(s.w, c.size.w) << c.w << "x" << c.h;
        EXPECT_EQ(s.h, c.size.h) << c.w << "x" << c.h;
    }
    app::fitWindow(nullptr, true);  // no window: nothing
}

TEST(Startup, DefaultKeyboardMap) {
    const std::pair<SDL_Scancode, uint16_t> buttons[] = {
        {SDL_SCANCODE_LEFT, 0x0001}, {SDL_SCANCODE_RIGHT, 0x0002}, {SDL_SCANCODE_DOWN, 0x0004},
        {SDL_SCANCODE_UP, 0x0008},   {SDL_SCANCODE_SPACE, 0x0010}, {SDL_SCANCODE_E, 0x0020},
        {SDL_SCANCODE_Q, 0x0040},    {SDL_SCANCODE_K, 0x0100},     {SDL_SCANCODE_J, 0x0200},
        {SDL_SCANCODE_L, 0x0400},    {SDL_SCANCODE_I, 0x0800},     {SDL_SCANCODE_RETURN, 0x1000},
    };
    for (const auto& [key, mask] : buttons) {
        int found = 0;
        // The comparison adds 0 or 1, and only when key and mask both match. A sum of 1 means the
        // pair is present exactly once, wherever it stands in the list.
        for (const auto& b : app::kDefaultKeyboard.buttons) found += b.code == key && b.mask == mask;
        EXPECT_EQ(found, 1) << SDL_GetScancodeName(key);
    }
    const SDL_Scancode axes[] = {SDL_SCANCODE_D,    SDL_SCANCODE_A,    SDL_SCANCODE_W,    SDL_SCANCODE_S,
                                 SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_2,
                                 SDL_SCANCODE_Q,    SDL_SCANCODE_E};
    // For the axes the position matters: entry i must carry id i. Q and E appear here as the last
    // two axes and also as buttons above, so one key press drives both.
    for (uint16_t i = 0; i < 10; ++i) {
        EXPECT_EQ(app::kDefaultKeyboard.axes[i].scancode, axes[i]);
        EXPECT_EQ(app::kDefaultKeyboard.axes[i].id, i);
    }
    // The layer takes it as port 0's default (before its PADInit).
    EXPECT_TRUE(corvane::pad::set_default_keyboard_bindings(0, &app::kDefaultKeyboard));
}

}  // namespace
