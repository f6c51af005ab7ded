// The real program on the private X display with the test game module: it runs the game's
// frames, ends at SIGTERM through its exit steps with code 0, remembers the disc, and its
// layer benchmark runs without the game.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/settings.h"
#include "platform/sdl3_app.h"
#include "tests/app/program.h"

namespace {

// Starts the real program as a child process and judges it from outside: by its log, its exit
// code, the settings file and the sound it wrote. Each test gets its own folder with a made-up
// disc image and an environment that keeps the caller's home and settings out. The usual course is
// to start the program, wait for a line in its log, send a signal and only then check the exit
// code, because the program keeps running after the game's main thread has returned. The sound
// tests compare the mixer's WAV with the raw file of SDL's disk driver.
struct ProgramTest : ::testing::Test {
    void SetUp() override {
        const std::string mkdisc = apptest::buildDir() + "/testing/mkdisc " + dir.file("synth.iso");
        ASSERT_EQ(std::system(mkdisc.c_str()), 0);
    }
    // An entry without "=" removes that variable from the child. Later entries win, so tests
    // append to this list to override it.
    std::vector<std::string> env(const std::string& scenario) const {
        return {"GRIDFALL_CPU_GPU=1",
                "GRIDFALL_NO_UPDATE_CHECK=1",
                "SDL_AUDIODRIVER=dummy",
                "HOME=" + dir.path(),
                "XDG_DATA_HOME=" + dir.file("xdg"),
                "GRIDFALL_MODULE=" + apptest::buildDir() + "/testing/gridfall_game.so",
                "GRIDFALL_TEST_SCENARIO=" + scenario,
                "TESSARY_DATA",
                "GRIDFALL_DISC",
                "GRIDFALL_SET"};
    }
    testsupport::TempDir dir;
};

TEST_F(ProgramTest, RunsTheFramesAndEndsAtSigterm) {
    apptest::Program p({"--disc", "synth.iso"}, env("gx-frames"), dir.path());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitFor("main thread returned (r3=00000000)")) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_TRUE(p.has("audio: dummy driver, device open"));
    const std::string ini = testsupport::readText(dir.file("xdg/Gridfall/settings.ini"));
    settings::Settings s;
    settings::parseText(s, ini);
    // Parsing into default settings and writing them out must give the same text, so a key that is
    // missing from the file, or out of place, shows up here.
    EXPECT_EQ(settings::serialize(s), ini) << "a complete file";
    // The disc was given as a relative name but is remembered with its full path.
    EXPECT_EQ(s.disc, dir.file("synth.iso"));
    // canonical() resolves links and the "." that buildDir() returns when its variable is not set.
    EXPECT_EQ(s.disc_for, apptest::buildDir().empty() ? "" : std::filesystem::canonical(apptest::buildDir()).string());
}

TEST_F(ProgramTest, SignalRightAfterTheLayerStartsEndsWithZero) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        apptest::Program p({"--disc=synth.iso"}, env("gx-frames"), dir.path());
        // This line comes before the game has finished, so the signal arrives while the program is
        // still starting or running. The "--disc=" spelling is tried along the way.
        ASSERT_TRUE(p.waitFor("[corvane:corvane] Using framebuffer size")) << p.output();
        p.signal(sig);
        EXPECT_EQ(p.wait(), 0) << p.output();
    }
}

TEST_F(ProgramTest, LayerBenchmarkRunsWithoutTheGame) {
    std::vector<std::string> e = env("gx-frames");
    e.push_back("GRIDFALL_CORVANE_BENCH=1");
    e.push_back("GRIDFALL_SET=window_width=0;window_height=900");
    apptest::Program p({"--disc", "synth.iso"}, e, dir.path());
    // No signal is sent: the benchmark has to end by itself.
    EXPECT_EQ(p.wait(), 0) << p.output();
    EXPECT_TRUE(p.has("info] window: usable ")) << "one side below 1 fits the window";
    EXPECT_TRUE(p.has(" ms per frame"));
    EXPECT_TRUE(p.has("info] corvane bench: "));
    EXPECT_FALSE(p.has("main thread returned"));
    EXPECT_FALSE(p.has("audio:"));
}

TEST_F(ProgramTest, BootFailureEndsWithOne) {
    std::vector<std::string> e = env("gx-frames");
    // Names without a value take both displays away from the child, and the missing disc must
    // still end in a message and code 1.
    e.push_back("DISPLAY");
    e.push_back("WAYLAND_DISPLAY");
    apptest::Program p({"--disc", "missing.iso"}, e, dir.path());
    EXPECT_EQ(p.wait(), 1) << p.output();
    EXPECT_TRUE(p.has("No Gridfall disc image was selected. (use --disc <path>)")) << p.output();
}

std::vector<int16_t> samples(const std::string& path, size_t skip) {
    const std::string bytes = testsupport::readText(path);
    std::vector<int16_t> out;
    // Joins two bytes, low byte first: 0x18 0xFC is 0xFC18, or -1000. The uint8_t casts stop a
    // negative char from spreading its sign, and i + 1 leaves out half a sample at the end of a
    // file still being written.
    for (size_t i = skip; i + 1 < bytes.size(); i += 2) {
        out.push_back(int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    }
    return out;
}

// The samples without the zeros: the device plays silence wherever its queue ran dry.
std::vector<int16_t> sound(std::vector<int16_t> all) {
    // This also drops zeros that belong to the sound itself, so both sides of a comparison must go
    // through it.
    std::erase(all, int16_t(0));
    return all;
}

// The AX scenarios through the "disk" driver; `set` goes to GRIDFALL_SET.
struct AudioRun {
    // Starts the program at once. The appended SDL_AUDIODRIVER replaces the dummy driver from
    // env().
    AudioRun(ProgramTest& t, const std::string& set, bool mute = false)
        : raw(t.dir.file("out.raw")), wav(t.dir.file("mixer.wav")) {
        std::vector<std::string> e = t.env("hw-ax,hw-ai");
        e.push_back("SDL_AUDIODRIVER=disk");
        e.push_back("SDL_DISKAUDIOFILE=" + raw);
        e.push_back("GRIDFALL_WAV=" + wav);
        e.push_back("GRIDFALL_SET=" + set);
        if (mute) e.push_back("GRIDFALL_MUTE=1");
        // The volume test uses the same path twice, and the mute test checks that no file appears,
        // so an old one must not be left.
        std::filesystem::remove(raw);
        program = std::make_unique<apptest::Program>(std::vector<std::string>{"--disc", "synth.iso"}, e, t.dir.path());
    }
    std::string raw, wav;
    // Declared last, so it is destroyed first and ends the child if a test gave up early.
    std::unique_ptr<apptest::Program> program;
};

TEST_F(ProgramTest, SoundReachesTheDeviceWithTheVolume) {
    for (const int volume : {100, 50}) {
        SCOPED_TRACE(volume);
        AudioRun run(*this, "volume=" + std::to_string(volume));
        ASSERT_TRUE(run.program->waitFor("main thread returned (r3=00000000)")) << run.program->output();
        EXPECT_TRUE(run.program->has("info] audio: disk driver, device open"));
        // The WAV has a header of 44 bytes and samples from before the volume, so the gain is
        // applied here. That comes before the zeros are dropped, since a sample scaled to 0 is
        // missing from the device's file too.
        std::vector<int16_t> mixed = samples(run.wav, 44);
        sdl::ApplyGain(mixed.data(), mixed.size(), float(volume) / 100.0f);
        mixed = sound(mixed);
        ASSERT_FALSE(mixed.empty());
        // The device writes in real time: wait until all of it is in the file.
        std::vector<int16_t> played;
        // Sleeps for at most 12000 * 10 ms, two minutes, and stops as soon as enough samples are
        // there.
        for (int i = 0; i < 12000 && played.size() < mixed.size(); ++i) {
            played = sound(samples(run.raw, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run.program->signal(SIGTERM);
        EXPECT_EQ(run.program->wait(), 0);
        // The mixer may go on after its WAV was read: the device's first frames are compared.
        ASSERT_GE(played.size(), mixed.size());
        // Cuts the list only; the check above has ruled out that resize would fill it up with
        // zeros.
        played.resize(mixed.size());
        EXPECT_EQ(played, mixed) << "the mixer's frames, at the volume's gain";
    }
}

TEST_F(ProgramTest, MuteKeepsTheDeviceOpenWithSilence) {
    AudioRun run(*this, "mute=on");
    ASSERT_TRUE(run.program->waitFor("main thread returned (r3=00000000)")) << run.program->output();
    EXPECT_TRUE(run.program->has("audio: disk driver, device open"));
    // The mixer did produce sound, so the silence in the device's file comes from the setting.
    EXPECT_FALSE(sound(samples(run.wav, 44)).empty());
    for (int i = 0; i < 12000 && samples(run.raw, 0).size() < 32000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.program->signal(SIGTERM);
    EXPECT_EQ(run.program->wait(), 0);
    const std::vector<int16_t> played = samples(run.raw, 0);
    EXPECT_GE(played.size(), 32000u);
    EXPECT_TRUE(sound(played).empty()) << "zeros only";
}

TEST_F(ProgramTest, GridfallMuteOpensNoDevice) {
    // Unlike the mute setting, GRIDFALL_MUTE keeps the device from being opened, so the driver
    // never creates its file.
    AudioRun run(*this, "volume=100", true);
    ASSERT_TRUE(run.program->waitFor("main thread returned (r3=00000000)")) << run.program->output();
    run.program->signal(SIGTERM);
    EXPECT_EQ(run.program->wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(run.raw));
    EXPECT_FALSE(run.program->has("audio:"));
}

TEST(AudioGain, SamplesScaleRoundAndClamp) {
    struct Case {
        int16_t in;
        float gain;
        int16_t out;
    };
    // Results are rounded, not cut off: 7 * 0.5 is 3.5 and gives 4. Beyond the 16-bit range they
    // stop at its ends, so 60000 becomes 32767 and -60000 becomes -32768 instead of wrapping
    // round.
    const Case cases[] = {
        {1000, 0.5f, 500},     {-1000, 0.5f, -500},    {-32768, 0.5f, -16384}, {32767, 1.0f, 32767},
        {30000, 2.0f, 32767},  {-30000, 2.0f, -32768}, {123, 0.0f, 0},         {7, 0.5f, 4},
    };
    for (const Case& c : cases) {
        int16_t v = c.in;
        sdl::ApplyGain(&v, 1, c.gain);
        EXPECT_EQ(v, c.out) << c.in << " x " << c.gain;
    }
}

}  // namespace
