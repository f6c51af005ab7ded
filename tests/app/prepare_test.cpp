// Prepare mode: the switch, the build output parser, and the real program copied with a fake
// tools/make_module.sh into a folder of its own, its standard output compared line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/prepare.h"
#include "tests/app/program.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/support/temp_dir.h"

// Checks prepare mode from the inside out: first the switch and the output parser by direct calls,
// then the whole program as a child process. For the child the fixture lays out a temporary folder
// with the program and made-up disc images, script() writes the build script the program will
// start, run() returns the exit code, and out() and err() read what the last run printed. A test
// therefore calls script() before run(), unless the missing script is its subject. The folder
// lasts for the whole test, so a second run finds what the first one built.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A line feed at the end adds no empty line, while empty lines in between are kept. A carriage
// return stays in its line, so a stray one fails the comparison.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Prepare, Switch) {
    struct Case {
        std::vector<std::string> args;
        bool prepare;
    } cases[] = {
        {{"gridfall", "--prepare"}, true},
        {{"gridfall", "--disc", "x.iso", "--prepare"}, true},
        {{"gridfall", "--prepare=x"}, false},
        {{"gridfall", "--prepar"}, false},
        {{"--prepare"}, false},  // the program's own name
        {{"gridfall"}, false},
    };
    // Not const, because argv needs writable char pointers into the strings of the case.
    for (Case& c : cases) {
        std::vector<char*> argv;
        for (std::string& a : c.args) argv.push_back(a.data());
        // Only a whole argument after the first counts, wherever it stands.
        EXPECT_EQ(prepare::requested(int(argv.size()), argv.data()), c.prepare) << c.args.back();
    }
}

// Bytes through the parser; the progress lines it printed.
std::vector<std::string> parse(const std::string& bytes, prepare::OutputParser& parser) {
    testing::internal::CaptureStdout();
    parser.feed(bytes.data(), bytes.size());
    // finish() handles a last line that has no line feed, such as "# Linking" at the end of the
    // bytes.
    parser.finish();
    return splitLines(testing::internal::GetCapturedStdout());
}

TEST(Prepare, OutputLines) {
    // While compiling, progress is 0.10 + 0.85 * done / total, so 1 of 5 gives 0.27 and 7 of 5
    // stops at 0.95. A "[n/m]" line carries its own numbers and leaves the count of "compiled"
    // lines alone: after two of those and "[4/5]", the next "compiled" is 3 of 5. Repeating the
    // same step prints nothing, and a zero, negative, malformed or too large number is ignored.
    struct Case {
        std::string bytes;
        std::vector<std::string> progress;
    } cases[] = {
        {"# Translating the game code\n# Linking\n",
         {"progress 0.06 Translating the game code", "progress 0.97 Linking"}},
        {"# Linking\r\n", {"progress 0.97 Linking"}},
        {"# Linking", {"progress 0.97 Linking"}},  // no line feed at the end
        {"# Compiling 5 files\ncompiled a\ncompiled b\n[3/5] cc c.o\n[4/5]\ncompiled x\n",
         {"progress 0.10 Compiling the game code", "progress 0.27 Compiling the game code (1 of 5)",
          "progress 0.44 Compiling the game code (2 of 5)", "progress 0.61 Compiling the game code (3 of 5)",
          "progress 0.78 Compiling the game code (4 of 5)", "progress 0.61 Compiling the game code (3 of 5)"}},
        {"[1/5] x\n[1/5] y\n[2/5]\n", {"progress 0.27 Compiling the game code (1 of 5)",
                                      "progress 0.44 Compiling the game code (2 of 5)"}},
        {"[7/5]\n", {"progress 0.95 Compiling the game code (7 of 5)"}},  // clamped
        {"[1/0]\n[1/x]\n[/5]\n[-1/5]\n[99999999999/5]\n[1/99999999999]\n", {}},
        {"# Compiling everything\n# Compiling 5 file\n# Compiling -5 files\n# Compiling 99999999999 files\n", {}},
        {"compiled a\n", {}},  // no total announced
        {"compiled\n#  Linking\n# Linking now\n", {}},
        {std::string("\0\x1b[31m# Linking\n", 14), {}},
    };
    for (const Case& c : cases) {
        // The parser remembers the total and the count, so each case needs a new one.
        prepare::OutputParser parser;
        EXPECT_EQ(parse(c.bytes, parser), c.progress) << c.bytes;
    }
}

TEST(Prepare, TwoHundredFilesGiveOneLinePerPercent) {
    std::string bytes = "# Compiling 200 files\n";
    for (int i = 0; i < 200; ++i) bytes += "compiled f" + std::to_string(i) + ".cpp\n";
    prepare::OutputParser parser;
    const std::vector<std::string> lines = parse(bytes, parser);
    // One line comes from the announcement and 101 from the files: k of 200 is k / 2 whole
    // percent, which takes each value from 0 (k = 1) to 100 (k = 200).
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[0], "progress 0.10 Compiling the game code");
    EXPECT_EQ(lines[1], "progress 0.10 Compiling the game code (1 of 200)");
    EXPECT_EQ(lines[101], "progress 0.95 Compiling the game code (200 of 200)");
}

TEST(Prepare, TailAndLog) {
    testsupport::TempDir dir;
    const std::string logPath = dir.file("build.log");
    std::FILE* log = std::fopen(logPath.c_str(), "wb");
    ASSERT_NE(log, nullptr);
    prepare::OutputParser parser(log);
    // Holds every awkward case at once: CR LF, empty lines, a line far over the limit and a last
    // line without a line feed.
    std::string bytes = "one\r\n\r\ntwo\nthree\n\nfour\nfive\nsix\nseven\n" + std::string(300000, 'x') + "\n# Linking";
    parse(bytes, parser);
    // The parser writes to the log but the test owns it; closing it flushes the text before the
    // file is read back.
    std::fclose(log);
    const std::vector<std::string> tail(parser.tail().begin(), parser.tail().end());
    // The tail keeps the last six lines that are not empty. Nine were fed, so "one", "two" and
    // "three" have dropped out.
    ASSERT_EQ(tail.size(), 6u);
    EXPECT_EQ(tail[0], "four");
    EXPECT_EQ(tail[3], "seven");
    EXPECT_EQ(tail[4], std::string(prepare::OutputParser::kMaxLine, 'x')) << "a line keeps its first 64 KiB";
    EXPECT_EQ(tail[5], "# Linking");
    // The last line gets a line feed in the log although the input had none.
    const std::string expected = "one\n\ntwo\nthree\n\nfour\nfive\nsix\nseven\n" +
                                 std::string(prepare::OutputParser::kMaxLine, 'x') + "\n# Linking\n";
    EXPECT_EQ(testsupport::readText(logPath), expected) << "every line, empty ones too, without CR";
}

// The program copied into a folder of its own, beside tools/make_module.sh.
struct PrepareRun : ::testing::Test {
    void SetUp() override {
        // The program looks for tools/ beside its own file, so it needs a copy in a folder where a
        // test can leave the script out or break it.
        fs::create_directories(dir.file("game/tools"));
        fs::copy_file(apptest::buildDir() + "/gridfall", program);
        const std::string mkdisc = apptest::buildDir() + "/testing/mkdisc ";
        ASSERT_EQ(std::system((mkdisc + disc).c_str()), 0);
        // A disc that can be read but carries another game's ID, for DiscProblems.
        ASSERT_EQ(std::system((mkdisc + dir.file("wrong.iso") + " --variant wrong-id").c_str()), 0);
    }
    // The fake script: `body`, then the test module copied to its -Out.
    void script(const std::string& body, bool copyModule = true, mode_t mode = 0755) {
        // Opening truncates the file, so a test may call this again to replace the script.
        std::ofstream out(scriptPath);
        out << "#!/bin/sh\n" << body << "\n";
        if (copyModule) {
            // Walks the arguments until it meets -Out and copies the module to the path after it,
            // standing in for a real build.
            out << "while [ $# -gt 0 ]; do [ \"$1\" = -Out ] && cp \"" << apptest::buildDir()
                << "/testing/gridfall_game.so\" \"$2\"; shift; done\n";
        }
        // The text has to be on disk before the program starts the script. The mode is then set
        // explicitly, so a file from an earlier call gets the new one too.
        out.close();
        ::chmod(scriptPath.c_str(), mode);
    }
    // Standard output alone; standard error into its own file.
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            // Drops the caller's own values so that they can't reach the child. GRIDFALL_DISC is
            // not set again below: without --disc the program has no disc at all.
            if (v.rfind("GRIDFALL_DISC=", 0) == 0 || v.rfind("TESSARY_DATA=", 0) == 0 ||
                v.rfind("GRIDFALL_MODULE=", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) {
                continue;
            }
            env.push_back(v);
        }
        env.push_back("TESSARY_DATA=" + data);
        // Names a file that doesn't exist, so no finished module comes from the caller's
        // environment.
        env.push_back("GRIDFALL_MODULE=" + dir.file("missing.so"));
        env.push_back("HOME=" + dir.path());
        env.push_back("XDG_DATA_HOME=" + dir.file("xdg"));
        std::vector<char*> cargv, cenv;
        // These pointers go into the strings of argv and env, so neither vector may change from
        // here until the spawn. Both arrays must end with a null pointer.
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Each run truncates both files, so out() and err() only show the latest one.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child works in the outer folder, where there is no tools/ folder.
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        // No exit code is negative, so a failed spawn can't pass for a result of the program.
        if (rc != 0) return -1;
        int status = 0;
        // A signal to the test process can interrupt the wait; only that error is worth another
        // try.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal gives 128 plus its number, so SIGKILL would be 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::vector<std::string> out() const { return splitLines(testsupport::readText(outPath)); }
    std::string err() const { return testsupport::readText(errPath); }

    // Must stay the first member: the initializers below call dir.file(), and members are set up
    // in order of declaration.
    testsupport::TempDir dir;
    std::string program = dir.file("game/gridfall");
    std::string scriptPath = dir.file("game/tools/make_module.sh");
    std::string disc = dir.file("synth.iso");
    std::string data = dir.file("data");
    std::string outPath = dir.file("stdout.txt"), errPath = dir.file("stderr.txt");
};

TEST_F(PrepareRun, BuildsOnceThenIsBuilt) {
    script(
        "echo '# Translating the game code'\n"
        "echo '# Compiling 200 files'\n"
        "i=0; while [ $i -lt 200 ]; do echo \"compiled f$i.cpp\"; i=$((i+1)); done\n"
        "echo '# Linking'");
    ASSERT_EQ(run({"--disc", disc, "--prepare"}), 0) << err() << testsupport::readText(outPath);
    std::vector<std::string> expected = {"progress 0.00 Checking your disc",
                                         "progress 0.02 Reading the game code from your disc",
                                         "progress 0.06 Translating the game code",
                                         "progress 0.10 Compiling the game code"};
    for (int k = 1; k <= 200; ++k) {
        // k = 1 is still 0 %, and after it only even k reach a new whole percentage: 2 is 1 %,
        // while 3 is 1.5 % and prints nothing.
        if (k != 1 && k % 2 == 1) continue;  // one line per whole percentage, from 0 %
        char line[96];
        // The parser's formula again: k = 2 gives 0.1085, printed as 0.11, and k = 200 gives 0.95.
        std::snprintf(line, sizeof line, "progress %.2f Compiling the game code (%d of 200)", k * 0.85 / 200 + 0.1, k);
        expected.push_back(line);
    }
    expected.push_back("progress 0.97 Linking");
    expected.push_back("progress 1.00 Game code compiled");
    EXPECT_EQ(out(), expected) << err();
    const std::vector<std::string> log = splitLines(testsupport::readText(data + "/module_build/build.log"));
    // The log has every script line, not only those that moved the progress: 3 headings and 200
    // files.
    EXPECT_EQ(log.size(), 203u);
    EXPECT_EQ(log.front(), "# Translating the game code");

    // Same data folder as before, so the module is found and the script isn't needed. The
    // arguments also swap places.
    ASSERT_EQ(run({"--prepare", "--disc", disc}), 0) << err();
    EXPECT_EQ(out(), (std::vector<std::string>{"progress 0.00 Checking your disc", "progress 1.00 Already built"}));
}

TEST_F(PrepareRun, JunkOutputGivesOnlyTheProgressSteps) {
    // Sends a NUL with an escape sequence, a line of 300000 characters, 20000 plain lines and a
    // cut-off counter. None of it may reach standard output or stop the build.
    script(
        "printf 'a\\000b\\033[2J\\r\\n'\n"
        "head -c 300000 /dev/zero | tr '\\000' 'y'; echo\n"
        "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n"
        "printf '[3/'");
    ASSERT_EQ(run({"--disc", disc, "--prepare"}), 0) << err() << testsupport::readText(outPath);
    EXPECT_EQ(out(), (std::vector<std::string>{"progress 0.00 Checking your disc",
                                               "progress 0.02 Reading the game code from your disc",
                                               "progress 1.00 Game code compiled"}));
}

TEST_F(PrepareRun, FailingScriptShowsItsTail) {
    const std::string failure =
        std::string("Compiling the game code failed. It needs Python 3, CMake, Ninja and Clang: see ") +
        prepare::kReadmeAddress;
    // The script's own exit code is not passed on: 3 and death by SIGKILL both end in 1.
    for (const char* end : {"exit 3", "kill -9 $$"}) {
        SCOPED_TRACE(end);
        // Prints ten lines that are not empty and one that is. The last six of the ten are l4 to
        // l7, the bare "l" and "last".
        script(std::string("for l in 1 2 3 '' 4 5 6 7 ''; do echo \"l$l\"; done\necho\necho last\n") + end, false);
        EXPECT_EQ(run({"--disc", disc, "--prepare"}), 1) << err();
        EXPECT_EQ(out(), (std::vector<std::string>{"progress 0.00 Checking your disc",
                                                   "progress 0.02 Reading the game code from your disc", "l4", "l5",
                                                   "l6", "l7", "l", "last", failure}));
    }
}

TEST_F(PrepareRun, ScriptThatCannotRun) {
    // No script() call came before, so the file is missing, and the program stops before it reads
    // the disc's code.
    ASSERT_EQ(run({"--disc", disc, "--prepare"}), 1) << err();
    EXPECT_EQ(out(), (std::vector<std::string>{
                         "progress 0.00 Checking your disc",
                         "The setup files (tools/make_module.sh) are missing next to the game's program. Reinstall "
                         "the game."}));
    // Without the execute bit the script is found but can't be started, so the failure comes one
    // step later than above.
    script("echo never", true, 0644);
    ASSERT_EQ(run({"--disc", disc, "--prepare"}), 1) << err();
    const std::vector<std::string> lines = out();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Cannot start the build script.");
    // rfind from position 0 only finds a match at the start, so this tests the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(lines[3].rfind("Compiling the game code failed.", 0), 0u);
}

TEST_F(PrepareRun, DiscProblems) {
    // The script is in place, so the failures below can only come from the disc.
    script("echo unused");
    // Exit code 2 is for a disc of another game; no disc or a missing file gives 1.
    EXPECT_EQ(run({"--disc", dir.file("wrong.iso"), "--prepare"}), 2) << err();
    EXPECT_EQ(out(), (std::vector<std::string>{"progress 0.00 Checking your disc",
                                               "wrong-input game '" + dir.file("wrong.iso") +
                                                   "' is not Gridfall (USA) (game ID GKQE01, expected GKQE4T)."}));
    EXPECT_EQ(run({"--prepare"}), 1) << err();
    EXPECT_EQ(out(), (std::vector<std::string>{
                         "progress 0.00 Checking your disc",
                         "No Gridfall disc image was selected.  Please provide your own Gridfall (USA) GameCube disc "
                         "image (.iso or .rvz)."}));
    EXPECT_EQ(run({"--disc", dir.file("missing.iso"), "--prepare"}), 1) << "a missing disc is no other game";
    EXPECT_FALSE(fs::exists(data + "/settings.ini")) << "no settings file in prepare mode";
}

}  // namespace
