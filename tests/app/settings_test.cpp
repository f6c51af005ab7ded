// settings.ini: the canonical file, the value rules, unknown keys, the overrides, hostile
// files and a save that is killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/settings.h"
#include "tests/app/log_capture.h"
#include "tests/runtime/in_child.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readText;

// The expected file is read from the source tree, or from the working directory when the variable
// is unset. The check for null is needed because a std::string must not be built from a null
// pointer.
std::string golden() {
    const char* src = std::getenv("GRIDFALL_SOURCE_DIR");
    return readText(std::string(src ? src : ".") + "/tests/app/golden/settings_defaults.ini");
}

// Returns void because ASSERT_NE leaves the function with a plain return. Binary mode and the
// explicit size let text with zero bytes through unchanged, which the junk test needs.
void writeText(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Parses like the file reader, then clamps.
settings::Settings parsed(const std::string& text) {
    // A new Settings holds the defaults, so a key that the text leaves out keeps its default.
    settings::Settings s;
    settings::parseText(s, text);
    settings::clamp(s);
    return s;
}

// Whether `text` is a complete canonical file.
bool canonical(const std::string& text) { return settings::serialize(parsed(text)) == text; }

struct SettingsTest : ::testing::Test {
    // Overrides inherited from the caller's environment would change the values that the tests
    // compare.
    void SetUp() override { ::unsetenv("GRIDFALL_SET"); }
    testsupport::TempDir dir;
    // Has to stay below dir: members are initialised in the order of declaration, and this one
    // uses dir.
    std::string file = dir.file("settings.ini");
    apptest::LogCapture log;
};

TEST_F(SettingsTest, MissingFileWritesTheCanonicalDefaults) {
    settings::load(file);
    const std::string text = readText(file);
    EXPECT_EQ(text, golden());
    // The number of lines is pinned apart from the golden file, so a key added or dropped must be
    // changed here as well.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 49);
    EXPECT_EQ(settings::path(), file);
    // Clamping is left out here on purpose of the comparison: the defaults must already lie within
    // their ranges.
    EXPECT_EQ(settings::serialize(settings::Settings{}), golden());
}

TEST_F(SettingsTest, ValuesLoadAsTheRulesSay) {
    struct Case {
        const char* line;
        std::string expect;  // the canonical line afterwards
    };
    // Numbers too big for the type stop at its limit before the clamp: 99999999999 still ends as
    // volume 100 and does not wrap. Digits count up to the first other character, so 12abc gives
    // 12. Words are case sensitive: "yes" is on, but "On" and "TRUE" end as off. A ';' or '#' ends
    // the value, only the first '=' splits the line, and the last of two equal keys wins.
    const Case cases[] = {
        {"msaa = 3", "msaa = 4"},
        {"msaa = 8", "msaa = 8"},
        {"anisotropy = 0", "anisotropy = 1"},
        {"anisotropy = -5", "anisotropy = 16"},
        {"anisotropy = 7", "anisotropy = 7"},
        {"volume = 250", "volume = 100"},
        {"volume = -3", "volume = 0"},
        {"volume = 99999999999", "volume = 100"},
        {"window_width = -99999999999", "window_width = -2147483648"},
        {"window_height = 12abc", "window_height = 12"},
        {"resolution_scale = -1", "resolution_scale = 0"},
        {"resolution_scale = 4.5", "resolution_scale = 4.5"},
        {"resolution_scale = 1.333333333", "resolution_scale = 1.33333"},
        {"resolution_scale = nan", "resolution_scale = 0"},
        {"resolution_scale = inf", "resolution_scale = 8"},
        {"vsync = On", "vsync = off"},
        {"vsync = TRUE", "vsync = off"},
        {"vsync = yes", "vsync = on"},
        {"mute = 1", "mute = on"},
        {"mute = 0", "mute = off"},
        {"cheats = 0xABC", "cheats = abc"},
        {"cheats = ABC", "cheats = abc"},
        {"cheats = 0xabc", "cheats = abc"},
        {"cheats = zz", "cheats = 0"},
        {"hud = Stretched", "hud = centered"},
        {"hud = stretched", "hud = stretched"},
        {"button_glyphs = gamecube", "button_glyphs = gamecube"},
        {"button_glyphs = Xbox", "button_glyphs = auto"},
        {"disc = /games/gf.iso # my disc", "disc = /games/gf.iso"},
        {"disc = /games/a;b.iso", "disc = /games/a"},
        {"backend = a=b", "backend = a=b"},
        {"\t backend \t=\t vulkan \r", "backend = vulkan"},
        {"[display]\nbackend = d3d12", "backend = d3d12"},
        {"backend = vulkan\nbackend = d3d12", "backend = d3d12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = settings::serialize(parsed(std::string(c.line) + "\n"));
        // The line breaks on both sides make this a match of a whole line; without them "volume =
        // 10" would also be found in "volume = 100".
        EXPECT_NE(out.find("\n" + c.expect + "\n"), std::string::npos) << out;
    }
    // Section lines carry no meaning.
    EXPECT_EQ(settings::serialize(parsed("[audio]\n[game]\n")), golden());
}

TEST_F(SettingsTest, UnknownKeysAreReportedAndGoneAfterTheRewrite) {
    // The escape ends after 01 because the following x is no hex digit, so the key holds one
    // control byte. The log must show it as the four characters \x01.
    writeText(file, "volume = 40\nfoo = 1\nbar\x01x = 2\n");
    settings::load(file);
    EXPECT_EQ(log.count("settings: unknown key 'foo'"), 1u);
    EXPECT_EQ(log.count("settings: unknown key 'bar\\x01x'"), 1u);
    const std::string text = readText(file);
    EXPECT_EQ(text.find("\nfoo"), std::string::npos);
    EXPECT_NE(text.find("\nvolume = 40\n"), std::string::npos);
    EXPECT_TRUE(canonical(text));

    std::string many;
    for (int i = 0; i < 30; ++i) many += "key" + std::to_string(i) + " = 1\n";
    writeText(file, many);
    // Without this the two reports from above would be counted as well and give 22 instead of 20.
    log.clear();
    settings::load(file);
    EXPECT_EQ(log.count("settings: unknown key"), 20u);
    EXPECT_EQ(log.count("settings: further unknown keys not reported"), 1u);
}

// Items are split at ';', and the empty one and the one without '=' change nothing. Unlike in the
// file, blanks around a name are kept, so " mute " does not match the key mute.
TEST_F(SettingsTest, OverridesLeaveTheFileUntilSomethingSaves) {
    writeText(file, golden());
    ::setenv("GRIDFALL_SET", "vsync=1;;nothing;volume=30; mute =on", 1);
    settings::load(file);
    ::unsetenv("GRIDFALL_SET");
    EXPECT_TRUE(settings::get().vsync);
    EXPECT_EQ(settings::get().volume, 30);
    EXPECT_FALSE(settings::get().mute) << "' mute ' is an unknown key";
    EXPECT_EQ(log.count("settings: unknown key ' mute '"), 1u);
    // Loading rewrites the file without the overrides, while save() writes the values in memory,
    // overrides included.
    EXPECT_EQ(readText(file), golden());
    ASSERT_TRUE(settings::save());
    EXPECT_NE(readText(file).find("\nvsync = on\n"), std::string::npos);
}

TEST_F(SettingsTest, HostileFilesGiveDefaults) {
    // 64 KiB of binary junk.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failing run can be repeated with the same bytes.
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) c = char(random());
    writeText(file, junk);
    settings::load(file);
    EXPECT_EQ(log.count("settings: cannot read"), 0u);
    EXPECT_TRUE(canonical(readText(file)));

    // 50 MB: not read.
    log.clear();
    writeText(file, "volume = 10\n");
    // truncate lengthens the file with zeros, so no 50 MB have to be written. The first line still
    // says volume = 10; the 100 below shows that it was not used.
    ASSERT_EQ(::truncate(file.c_str(), 50'000'000), 0);
    settings::load(file);
    EXPECT_EQ(log.count("is larger than 1 MiB; using the defaults"), 1u);
    EXPECT_EQ(settings::get().volume, 100);
    EXPECT_EQ(readText(file), golden());

    // A folder named settings.ini stays; every save says so once.
    log.clear();
    fs::remove(file);
    fs::create_directory(file);
    settings::load(file);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(log.count("settings: cannot read"), 1u);
    EXPECT_EQ(log.count("settings: cannot write " + file), 2u) << "the defaults, then the rewrite";
    EXPECT_FALSE(settings::save());
    EXPECT_EQ(log.count("settings: cannot write " + file), 3u);
    // Removes only an empty folder and throws otherwise, so a temporary file left inside by a save
    // would fail the test.
    fs::remove(file);
}

TEST_F(SettingsTest, UnreadableFileIsReplacedByTheCanonicalFile) {
    // As a normal user: a root test drops to "nobody" in a child, which may not reach the
    // source tree, so the expected text is read first.
    const std::string expected = golden();
    ::chmod(dir.path().c_str(), 0777);
    // Giving up root cannot be undone, hence the child process. Root also ignores file modes, and
    // mode 0 would not stop it from reading.
    inChild([&] {
        if (::geteuid() == 0) {
            // The group goes first: once the user id is dropped, the process may no longer change
            // its group.
            ASSERT_EQ(::setgid(65534), 0);
            ASSERT_EQ(::setuid(65534), 0);
        }
        apptest::LogCapture childLog;
        // Written after the change of user, so the file belongs to the user who loads it; the
        // folder's mode 0777 makes this possible.
        writeText(file, "volume = 10\n");
        ::chmod(file.c_str(), 0);
        settings::load(file);
        EXPECT_EQ(childLog.count("settings: cannot read " + file + ": Permission denied; using the defaults"), 1u);
        EXPECT_EQ(settings::get().volume, 100);
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(readText(file), expected);
    });
}

TEST_F(SettingsTest, SymbolicLinkIsReplacedAtItsTarget) {
    const std::string target = dir.file("real.ini");
    writeText(target, "volume = 20\n");
    fs::create_symlink(target, file);
    settings::load(file);
    // Renaming a new file over the link would turn it into a plain file and leave the target with
    // its old text.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(settings::get().volume, 20);
    EXPECT_NE(readText(target).find("\nvolume = 20\n"), std::string::npos);
    EXPECT_TRUE(canonical(readText(target)));
}

TEST_F(SettingsTest, KilledSavesLeaveACompleteFile) {
    // Puts a complete file in place first, so that a child killed before its first save still
    // leaves something to check.
    settings::load(file);
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A thread of its own draws fresh temporary names (the parent's generator is copied).
            std::thread([] {
                for (int32_t i = 0;; ++i) {
                    // Volume stays within 0 to 100 and the disc name runs from 0 to 299
                    // characters, so successive files differ in length and a cut or mixed one is
                    // not canonical.
                    settings::get().volume = i % 101;
                    settings::get().disc = std::string(size_t(i % 300), 'x');
                    settings::save();
                }
            }).join();
        }
        ::usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the file is read, or a save could still be under way.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string text = readText(file);
        ASSERT_TRUE(canonical(text)) << "round " << round << ":\n" << text;
    }
}

}  // namespace
