// build/testing/menu_probe on the test's menu files and the menus disc: its lines, its exit
// codes and the bytes it writes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/wiff.h"
#include "tests/runtime/disc_dvd_support.h"
#include "testing/mkdisc/menu_fixtures.h"
#include "testing/mkdisc/synth_disc.h"

// POSIX leaves this declaration to the program. Passing it on gives the probe the test's own
// environment, including any switches set there.
extern char** environ;

namespace {

struct ProbeRun {
    // The exit code, or -1 when the probe could not be started or was ended by a signal.
    int status;
    std::string output;  // standard output and error together
};

class MenuProbe : public ::testing::Test {
protected:
    // Runs the tool to its end and returns its exit code and text. GRIDFALL_BUILD_DIR must be set,
    // because a null pointer cannot be made into a std::string. Each run has its own log name, so
    // a later run does not overwrite an earlier one's output.
    ProbeRun probe(const std::vector<std::string>& args) {
        const std::string log = dir_.file("out-" + std::to_string(runs_++) + ".txt");
        std::vector<std::string> argv = {std::string(std::getenv("GRIDFALL_BUILD_DIR")) + "/testing/menu_probe"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        // The pointers are taken after argv is complete, since another insert could move the
        // strings; argv must also outlive the spawn call. The null entry marks the end of the
        // list.
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This has to come after the open of descriptor 1. Both descriptors then share one file
        // position, so errors and normal output follow each other instead of overwriting.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const bool started = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (!started) return {-1, ""};
        // A signal can interrupt the wait before the probe ends; without the retry, status would
        // still be 0 and read as success.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::readText(log)};
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(testsupport::writeBytes(path, bytes));
        return path;
    }
    std::vector<uint8_t> bytesOf(const std::string& path) {
        const std::string text = testsupport::readText(path);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    // The framework builds a new fixture for each test, so the directory and the run counter are
    // not shared between tests.
    testsupport::TempDir dir_;
    int runs_ = 0;
};

TEST_F(MenuProbe, ListsChunksScreensAndWidgets) {
    ProbeRun r = probe({"wiff", file("options.wmp", synth::optionsFile())});
    ASSERT_EQ(r.status, 0) << r.output;
    // A find result of 0 means the output begins with these lines, so nothing may be printed
    // before them.
    EXPECT_EQ(r.output.find("chunk WOMS 14\nchunk WOM  76\n"), 0u) << r.output;
    EXPECT_NE(r.output.find("screen 30000000 2\n"), std::string::npos);
    EXPECT_NE(r.output.find("screen 40000000 13\n"), std::string::npos);
    // After the screen id and widget index come the record's nine words, 9 * 4 = 36 bytes. The
    // eighth, scaleX, repeats the screen id in this root widget.
    EXPECT_NE(r.output.find("widget 40000000 0 00000000 00000000 00000000 00000000 00000280 000001C0 00000000 "
                            "40000000 00000000\n"),
              std::string::npos);
    EXPECT_NE(r.output.find("ok 5 chunks\n"), std::string::npos);
}

TEST_F(MenuProbe, RefusesAndLeavesHostileFilesUnchanged) {
    std::vector<uint8_t> past = synth::optionsFile();
    wiff::put32(past, 12, 0xFFFFFFF8);
    std::vector<uint8_t> cut = synth::optionsFile();
    // The second chunk starts at 0x1E = 30 and needs 8 + 76 bytes, up to 114, so the reader must
    // stop there when just 40 are present.
    cut.resize(40);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"short", {'W', 'I', 'F'}, "refused: shorter than 8 bytes\n"},
        {"magic", {'F', 'F', 'I', 'W', 0, 0, 0, 0}, "refused: no \"WIFF\" magic\n"},
        {"wrap", past, "refused: chunk 'WOMS' at 0x8 runs past the end\n"},
        {"cut", cut, "refused: chunk 'WOM ' at 0x1E runs past the end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = file(c.name, c.bytes);
        ProbeRun r = probe({"wiff", in});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, c.reason);
        const std::string out = dir_.file(std::string(c.name) + ".out");
        // Refusal has its own codes: 2 when the container cannot be read by wiff or roundtrip, 3
        // when patch leaves a file unchanged, even if the cause is the same unreadable container.
        // In both cases no output file may appear.
        EXPECT_EQ(probe({"roundtrip", in, out}).status, 2);
        EXPECT_FALSE(std::filesystem::exists(out));
        for (const char* which : {"shell", "options"}) {
            ProbeRun p = probe({"patch", which, in, out});
            EXPECT_EQ(p.status, 3);
            EXPECT_NE(p.output.find("unchanged\n"), std::string::npos);
            EXPECT_NE(p.output.find("layout not recognised"), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST_F(MenuProbe, RoundTripAndPatchWriteTheirFiles) {
    const std::string in = file("shell.wmp", synth::inGameShellFile());
    const std::string out = dir_.file("round.wmp");
    ASSERT_EQ(probe({"roundtrip", in, out}).status, 0);
    EXPECT_EQ(bytesOf(out), synth::inGameShellFile());
    const std::string patched = dir_.file("patched.wmp");
    ProbeRun r = probe({"patch", "shell", in, patched});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "patched " + std::to_string(synth::inGameShellFile().size()) + " -> " +
                            std::to_string(bytesOf(patched).size()) + "\n");
    // The tool's own output is no longer a layout it accepts, so a second patch reports unchanged
    // instead of adding the entry twice.
    ProbeRun again = probe({"patch", "shell", patched, dir_.file("twice.wmp")});
    EXPECT_EQ(again.status, 3);
}

TEST_F(MenuProbe, OverlayReadsOfTheMenusDisc) {
    const std::string disc = file("menus.iso", synth::buildImage("menus"));
    const std::string out = dir_.file("read.bin");
    ProbeRun r = probe({"overlay", disc, "0x130000", "16", out});  // the zip's first member, in place
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("served disc\n"), std::string::npos);
    EXPECT_EQ(bytesOf(out), std::vector<uint8_t>(synth::shellZip().begin(), synth::shellZip().begin() + 16));
    // The patched shell file is placed 0x100000 past the start of the zip. The offset is passed in
    // decimal here and in hex above; the tool takes both.
    r = probe({"overlay", disc, std::to_string(synth::kShellZipOffset + 0x100000), "8", out});
    EXPECT_NE(r.output.find("served overlay\n"), std::string::npos);
    EXPECT_EQ(bytesOf(out).size(), 8u);
    EXPECT_EQ(testsupport::readText(out).substr(0, 4), "WIFF");
    r = probe({"overlay", disc, "0x7FFFFFF0", "16", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("read failed\n"), std::string::npos);
}

}  // namespace
