// build/testing/gx_api_probe: scripts of GX API calls and the FIFO bytes it prints per call.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// Handed to posix_spawn so that the probe runs with the same environment as the test.
extern char** environ;

namespace {

// The status stays -1 when the tool could not be started or was ended by a signal, which keeps
// both apart from its own exit codes.
struct ProbeRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened yields an empty string, so a failed run shows up in the status and
// not here.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool on a script file and waits for it. Output goes to files instead of pipes, so the
// child cannot stall on a full pipe while the parent sits in waitpid.
ProbeRun probe(const std::string& script) {
    testsupport::TempDir dir;
    const std::string path = dir.file("script.txt"), out = dir.file("out"), err = dir.file("err");
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before the child opens it.
    std::ofstream(path) << script;
    const char* build = std::getenv("GRIDFALL_BUILD_DIR");
    std::string tool = std::string(build ? build : ".") + "/testing/gx_api_probe";
    // The argument list must end in a null pointer, and it points into tool and path, which have
    // to live until the spawn.
    std::vector<char*> argv = {tool.data(), const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ProbeRun run;
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; zero means there is a child to
    // wait for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(GxApiProbe, PrintsTheBytesOfEachCall) {
    const ProbeRun r = probe(
        "# a comment, then an empty line\n"
        "\n"
        "flush_dirty_state\n"
        "GXSetDrawDone\n"
        "GXSetScissor 0 0 640 0x1e0\n"
        "GXSetViewportJitter 0.0 0.0 640.0 480.0 0.0 1.0 0\n"
        "GXSetCullMode 1\n"
        "GXFlush\n"
        "GXSetArray 16 0x1122334455667788 4096 8 0\n"
        "GXSetTevColor 1 17,34,51,68\n"
        "GXInitTexObj 0 0x1000 16 8 4 0 0 0\n"
        "GXLoadTexObj 0 5\n"
        "GXInsertDebugMarker a b c\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> l = lines(r.out);
    // Eleven of the thirteen script lines are calls; the comment and the empty line print nothing,
    // and the tool adds a line for init.
    ASSERT_EQ(l.size(), 12u) << r.out;
    EXPECT_EQ(l[0].rfind("init 08808", 0), 0u);
    // A dash stands for a call that wrote no bytes. init leaves dirty state, so this first flush
    // must write some.
    EXPECT_NE(l[1], "flush_dirty_state -");
    EXPECT_EQ(l[2], "GXSetDrawDone 6145000002");
    EXPECT_EQ(l[3], "GXSetScissor 612015615661213d5335");
    EXPECT_EQ(l[4], "GXSetViewportJitter 100005101a43a00000c37000004b7fffff442500004410e0004b7fffff");
    EXPECT_EQ(l[5], "GXSetCullMode -");
    // The cull mode set one call earlier wrote nothing by itself and appears here.
    EXPECT_EQ(l[6], "GXFlush 6100008001");
    EXPECT_EQ(l[7], "GXSetArray 5000171122334455667788000010000008b700000008");
    EXPECT_EQ(l[8], "GXSetTevColor 61e204401161e3022033");
    EXPECT_EQ(l[9], "GXInitTexObj -");
    EXPECT_EQ(l[10].substr(0, 23), "GXLoadTexObj 61a1000090");
    // The rest of the line is one argument, spaces included: length 0005, then 61 20 62 20 63.
    EXPECT_EQ(l[11], "GXInsertDebugMarker 50002200056120622063");
}

TEST(GxApiProbe, UnknownCallsAndBadArgumentsEndTheScript) {
    ProbeRun r = probe("GXSetDrawDone\nGXNoSuchCall 1 2\nGXSetDrawDone\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("gx_api_probe: line 2: unknown call GXNoSuchCall"), std::string::npos) << r.err;
    // Output up to the bad line is kept, and the valid call after it does not run.
    EXPECT_EQ(lines(r.out).size(), 2u) << "init and the first call";
    r = probe("GXSetTevOp 0\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("gx_api_probe: line 1: bad arguments for GXSetTevOp"), std::string::npos) << r.err;
}

}  // namespace
