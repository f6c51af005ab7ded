// A full boot of the synthetic disc from its RVZ form (made by dolphin-tool) logs the same boot
// lines as from the ISO, but for the path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/integration/headless_run.h"

namespace {

using headlessrun::Result;

std::string converter() {
    for (const char* p : {"/usr/games/dolphin-tool", "/usr/bin/dolphin-tool", "/usr/local/bin/dolphin-tool"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

bool convert(const std::string& tool, const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The boot's own lines, in order, without the log's time stamps, and with the disc path
// replaced by "<disc>".
std::vector<std::string> bootLines(const Result& run, const std::string& disc) {
    static const std::regex stamp(R"(^\[\s*\d+ [a-zA-Z]+\] )");
    std::vector<std::string> out;
    for (std::string line : run.lines()) {
        line = std::regex_replace(line, stamp, "");
        if (line.rfind("disc: ", 0) != 0 && line.rfind("game module ", 0) != 0 && line.rfind("entry ", 0) != 0 &&
            line.rfind("main thread returned", 0) != 0)
            continue;
        for (size_t at; (at = line.find(disc)) != std::string::npos;) line.replace(at, disc.size(), "<disc>");
        out.push_back(line);
    }
    return out;
}

TEST(RvzBoot, SameBootLinesAsTheIso) {
    const std::string tool = converter();
    if (tool.empty()) GTEST_SKIP() << "dolphin-tool is not installed";
    testsupport::TempDir dir;
    const std::string iso = dir.file("synth.iso"), rvz = dir.file("synth.rvz");
    ASSERT_TRUE(testsupport::writeBytes(iso, synth::buildImage()));
    const std::string log = dir.file("convert.log");
    ASSERT_TRUE(convert(tool, {"convert", "-u", dir.file("user"), "-i", iso, "-o", rvz, "-f", "rvz", "-b", "131072",
                               "-c", "zstd", "-l", "5"},
                        log))
        << testsupport::readText(log);

    const std::string module = headlessrun::testModule();
    const Result fromIso = headlessrun::headless({"--disc", iso, "--module", module});
    const Result fromRvz = headlessrun::headless({"--disc", rvz, "--module", module});
    EXPECT_EQ(fromIso.status, 0) << fromIso.output;
    EXPECT_EQ(fromRvz.status, 0) << fromRvz.output;
    const std::vector<std::string> isoLines = bootLines(fromIso, iso), rvzLines = bootLines(fromRvz, rvz);
    ASSERT_EQ(isoLines.size(), 4u) << fromIso.output;
    EXPECT_EQ(isoLines[0], "disc: <disc>");
    EXPECT_EQ(rvzLines, isoLines) << fromRvz.output;
}

}  // namespace
