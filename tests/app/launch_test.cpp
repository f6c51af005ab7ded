// The boot callbacks with fake dialog and build programs: the picker's arguments, the
// remembered disc, the menu's disc check, the first-start build's exact arguments and its
// exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/folders.h"
#include "app/launch.h"
#include "app/settings.h"
#include "testing/mkdisc/synth_disc.h"
#include "tests/app/log_capture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readText;

// Replaces any script already at `path`, so a test can change a program's behaviour between two
// calls.
void writeScript(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole script is on disk before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// One entry per line, with none for the final newline. The scripts print each argument on its own
// line, so an entry is one argument as long as no argument holds a line break.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Tells whether a file was written again: a save that puts a new file in the old one's place
// changes the number. It is 0 when the file cannot be read, so two missing files compare equal.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every test runs with PATH reduced to a folder of its own, so the only dialog programs to be
// found are the ones it puts there, and with settings loaded from a temporary file, which is where
// the tests look for saved values.
struct LaunchTest : ::testing::Test {
    void SetUp() override {
        ::setenv("PATH", (dir.path() + "/bin").c_str(), 1);
        ::unsetenv("GRIDFALL_DISC");
        ::unsetenv("GRIDFALL_AUTO_BUILD");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("DISPLAY", ":fake", 1);
        fs::create_directories(dir.path() + "/bin");
        settings::load(dir.file("settings.ini"));
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("DISPLAY");
        // The settings object outlives the fixture; without this a remembered disc would reach the
        // next test.
        settings::get() = settings::Settings{};
    }
    // A dialog program that records its arguments and answers `answer` with exit code `code`.
    void fakeDialog(const char* name, const std::string& answer, int code = 0) {
        // Uses only what the shell has built in, because PATH holds nothing but the fake programs.
        // The arguments file is written afresh by each run, so it shows the last call. `answer`
        // stands between single quotes and must not contain one.
        writeScript(dir.path() + "/bin/" + name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                     dir.file("args.txt") + "'\nprintf '%s\\n' '" + answer +
                                                     "'\nexit " + std::to_string(code));
    }
    // Member initializers run before SetUp, so this copies PATH while it is still the real one.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    testsupport::TempDir dir;
    apptest::LogCapture log;
};

TEST_F(LaunchTest, PickerGetsTheTitleAndFilters) {
    fakeDialog("zenity", "/games/Gridfall.iso");
    EXPECT_EQ(app::pickDiscImage(), "/games/Gridfall.iso");
    EXPECT_EQ(lines(dir.file("args.txt")),
              (std::vector<std::string>{"--file-selection", "--title=Select your Gridfall (USA) GameCube disc image",
                                        "--file-filter=GameCube disc image (*.iso;*.gcm;*.rvz;*.wia;*.ciso;*.gcz;*.nfs) "
                                        "| *.iso *.gcm *.rvz *.wia *.ciso *.gcz *.nfs",
                                        "--file-filter=All files | *"}));

    // The folder of the remembered disc, when it exists.
    settings::get().disc = dir.file("old.iso");
    // Only the folder has to exist: old.iso is never created here, yet its folder is passed, as
    // the last argument.
    app::pickDiscImage();
    EXPECT_EQ(lines(dir.file("args.txt")).back(), "--filename=" + dir.path() + "/");
    settings::get().disc = "/no/such/folder/old.iso";
    app::pickDiscImage();
    // The filter is last again, so no start folder was passed.
    EXPECT_EQ(lines(dir.file("args.txt")).back(), "--file-filter=All files | *");

    fakeDialog("zenity", "", 1);  // cancelled
    EXPECT_EQ(app::pickDiscImage(), "");

    // kdialog gets its turn only once zenity is gone from PATH.
    fs::remove(dir.path() + "/bin/zenity");
    fakeDialog("kdialog", "/games/k.iso");
    EXPECT_EQ(app::pickDiscImage(), "/games/k.iso");
    // kdialog takes the title as an argument of its own, after the option at index 0, where zenity
    // has it joined to `--title=`.
    EXPECT_EQ(lines(dir.file("args.txt"))[1], "Select your Gridfall (USA) GameCube disc image");

    fs::remove(dir.path() + "/bin/kdialog");
    EXPECT_EQ(app::pickDiscImage(), "") << "neither program";
    fakeDialog("zenity", "/games/Gridfall.iso");
    ::unsetenv("DISPLAY");
    // The earlier runs left this file behind. With it removed, its absence below proves that no
    // dialog was started.
    fs::remove(dir.file("args.txt"));
    EXPECT_EQ(app::pickDiscImage(), "") << "no display";
    EXPECT_FALSE(fs::exists(dir.file("args.txt")));
}

TEST_F(LaunchTest, RememberedDiscIsAbsoluteAndWrittenOnlyOnChange) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string ini = dir.file("settings.ini");
    // Neither `sub` nor the image exists, so the result comes from the working folder and the text
    // of the path: `sub/..` cancels out.
    app::rememberDisc("sub/../synth.iso");
    EXPECT_EQ(settings::get().disc, dir.file("synth.iso"));
    EXPECT_EQ(settings::get().disc_for, app::exeFolder());
    // The newline in front ties the match to the start of a line, so the key cannot be found
    // inside a longer one.
    EXPECT_NE(readText(ini).find("\ndisc = " + dir.file("synth.iso") + "\n"), std::string::npos);

    const ino_t before = inode(ini);
    app::rememberDisc(dir.file("synth.iso"));
    EXPECT_EQ(inode(ini), before) << "the same disc is not written again";

    ::setenv("GRIDFALL_DISC", "/x.iso", 1);
    // While GRIDFALL_DISC is set, a new disc changes neither the settings in memory nor the file.
    app::rememberDisc(dir.file("other.iso"));
    EXPECT_EQ(settings::get().disc, dir.file("synth.iso"));
    EXPECT_EQ(inode(ini), before);
    ::unsetenv("GRIDFALL_DISC");
    // Leaves the temporary folder, so that later tests do not start with this test's folder as
    // their working folder.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(LaunchTest, MenuDiscCheck) {
    std::vector<uint8_t> image = synth::buildImage();
    // The game ID is the first six bytes of the image. This one differs from the expected GKQE4T
    // in the last two characters only, so comparing just the first four would accept it.
    std::memcpy(image.data(), "GKQE01", 6);
    ASSERT_TRUE(synth::writeFile(dir.file("other.iso"), image));
    ASSERT_TRUE(synth::writeFile(dir.file("good.iso"), synth::buildImage()));
    const std::string ini = dir.file("settings.ini");
    const std::string before = readText(ini);

    std::string error = "untouched";
    // Cancelling is no error: the check fails, but the message keeps its old text and is not even
    // cleared.
    fakeDialog("zenity", "", 1);
    EXPECT_FALSE(app::checkNewDisc(error));
    EXPECT_EQ(error, "untouched");

    fakeDialog("zenity", dir.file("other.iso"));
    EXPECT_FALSE(app::checkNewDisc(error));
    EXPECT_EQ(error, "That is not Gridfall (USA) (game ID GKQE01, expected GKQE4T).");
    // A refused disc leaves no trace, in the file or in memory.
    EXPECT_EQ(readText(ini), before);
    EXPECT_TRUE(settings::get().disc.empty());

    fakeDialog("zenity", dir.file("missing.iso"));
    EXPECT_FALSE(app::checkNewDisc(error));
    EXPECT_EQ(error, "Cannot open " + dir.file("missing.iso") + ".");

    fakeDialog("zenity", dir.file("good.iso"));
    EXPECT_TRUE(app::checkNewDisc(error));
    EXPECT_EQ(settings::get().disc, dir.file("good.iso"));
    EXPECT_NE(readText(ini).find("\ndisc = " + dir.file("good.iso") + "\n"), std::string::npos);
    EXPECT_EQ(log.count("disc for the next start: " + dir.file("good.iso")), 1u);
}

// The build script next to the program records its arguments and its working folder.
struct BuildTest : LaunchTest {
    // Without a display no dialog can ask, and GRIDFALL_AUTO_BUILD gives the consent to build
    // instead.
    void SetUp() override {
        // The base has to come first: it sets DISPLAY and clears GRIDFALL_AUTO_BUILD, the opposite
        // of what the next two lines need.
        LaunchTest::SetUp();
        ::unsetenv("DISPLAY");
        ::setenv("GRIDFALL_AUTO_BUILD", "1", 1);
    }
    void TearDown() override {
        // The script lies next to the test executable, outside the temporary folder, so it has to
        // be removed here. A leftover would break the test that expects it to be missing.
        fs::remove_all(fs::path(app::exeFolder()) / "tools");
        LaunchTest::TearDown();
    }
    // The arguments and the folder are recorded before `body` runs, so they are there even when
    // the body kills its own shell.
    void script(const std::string& body) {
        writeScript(fs::path(app::exeFolder()) / boot::kBuildScript,
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.file("args.txt") + "'\npwd > '" +
                        dir.file("pwd.txt") + "'\n" + body);
    }
};

TEST_F(BuildTest, ExactPathsWithoutAShell) {
    // Quotes, spaces and a command substitution: a shell reading this path would split or rewrite
    // it. The comparison below expects each path as one argument, character for character.
    const std::string data = dir.file("a'b \"c\" $(touch pwned)");
    fs::create_directories(data + "/module_build");
    script("exit 0");
    // Stands somewhere other than the program's folder, so the recorded folder shows that the
    // build moves there itself.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string dol = data + "/module_build/main.dol";
    const std::string module = data + "/gridfall_game.so";
    EXPECT_TRUE(app::buildModuleFirstStart(dol, module));
    EXPECT_EQ(lines(dir.file("args.txt")),
              (std::vector<std::string>{"-Dol", dol, "-Out", module, "-Work", data + "/module_build"}));
    // The script runs in the program's folder, whatever folder the caller is in.
    EXPECT_EQ(lines(dir.file("pwd.txt")), std::vector<std::string>{app::exeFolder()});
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) EXPECT_NE(e.path().filename(), "pwned");
    EXPECT_FALSE(fs::exists(fs::path(app::exeFolder()) / "pwned"));
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(BuildTest, ExitStatusDecides) {
    struct Case {
        const char* name;
        const char* body;
        bool autoBuild;
        bool ignoreChildren;  // the exit status is lost: the child is reaped without a status
        bool built;
        // Null when no error line may be logged, which holds for a good build and also for one
        // that was not confirmed.
        const char* message;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", true, false, true, nullptr},
        {"exit 3", "exit 3", true, false, false, "Compiling the game code failed (see the console output)."},
        {"killed", "kill -9 $$", true, false, false, "Compiling the game code failed"},
        {"not confirmed", "exit 0", false, false, false, nullptr},
        {"exit 3, status lost", "exit 3", true, true, false, "Compiling the game code failed"},
        {"exit 0, status lost", "exit 0", true, true, false, "Compiling the game code failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.body);
        if (c.autoBuild) {
            ::setenv("GRIDFALL_AUTO_BUILD", "1", 1);
        } else {
            ::unsetenv("GRIDFALL_AUTO_BUILD");
        }
        // The count below searches the whole log, so the lines of the case before must be gone.
        log.clear();
        // With SIGCHLD ignored the system reaps the child itself and waiting for it yields no
        // status. Even "exit 0" must then count as a failure, because success cannot be shown.
        std::signal(SIGCHLD, c.ignoreChildren ? SIG_IGN : SIG_DFL);
        EXPECT_EQ(app::buildModuleFirstStart("main.dol", "gridfall_game.so"), c.built);
        std::signal(SIGCHLD, SIG_DFL);
        // With a message it must occur exactly once; without one, the tag of an error line must
        // not occur at all.
        EXPECT_EQ(log.count(c.message ? c.message : "error]"), c.message ? 1u : 0u) << log.text();
    }
}

TEST_F(BuildTest, MissingOrUnstartableScript) {
    // No script was written in this test, so the file itself is missing.
    EXPECT_FALSE(app::buildModuleFirstStart("main.dol", "gridfall_game.so"));
    EXPECT_EQ(log.count("The game code has not been compiled yet, and the setup files (tools/make_module.sh) are "
                        "missing next to gridfall."),
              1u);
    script("exit 0");
    ::chmod((fs::path(app::exeFolder()) / boot::kBuildScript).c_str(), 0644);
    // The script now exists, so the message is a different one: it is found but cannot be started.
    // Without any execute bit not even root can run it.
    EXPECT_FALSE(app::buildModuleFirstStart("main.dol", "gridfall_game.so"));
    EXPECT_EQ(log.count("Cannot start the build script."), 1u);
}

}  // namespace
