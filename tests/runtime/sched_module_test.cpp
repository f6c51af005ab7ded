// The test game module's thread and alarm scenarios, run in this process as the main guest
// thread, and the run_scenarios tool on the synthetic disc.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

// Exercises the game module in two ways: in a death-test child of this process, and through the
// run_scenarios tool started as a separate program. In the first, the guest code leaves notes in
// guest memory, and the child compares them with the expected order and reports through its exit
// code. In the second, the tests judge the tool by its exit status and its captured output.
extern char** environ;

namespace {

std::string buildDir() {
    const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
    return dir ? dir : ".";
}

// The word at the address is the count and the notes follow it. The limit of 256 keeps the loop
// short when the count word holds garbage.
std::vector<uint32_t> notesAt(uint32_t address) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < guest::read32(address) && i < 256; ++i) v.push_back(guest::read32(address + 4 + 4 * i));
    return v;
}

void printNotes(const char* what, const std::vector<uint32_t>& v) {
    std::fprintf(stderr, "%s:", what);
    for (uint32_t x : v) std::fprintf(stderr, " %X", x);
    std::fprintf(stderr, "\n");
}

void runModuleScenarios() {
    // If the scheduler hangs, SIGALRM kills this child after 60 seconds, and the test fails
    // instead of blocking.
    alarm(60);
    guest::allocateMemory();
    setReservedGuestRegion(0x817C0000, 0x81800000);
    std::string error;
    if (!gamemodule::load(buildDir() + "/testing/gridfall_game.so", error)) {
        std::fprintf(stderr, "load failed: %s\n", error.c_str());
        // Code 3 tells a failed load apart from a failed comparison, which exits with 1.
        std::_Exit(3);
    }
    setenv("GRIDFALL_TEST_SCENARIO", "threads,alarms", 1);
    sched::runMainThread(0x80003100);

    int failures = 0;
    // Threads: A (priority 8), B and C (16, B created first), D (4, under a disabled scheduler).
    const std::vector<uint32_t> threads = {1, 0xA1, 2, 3, 0xA2, 4, 0xB1, 0xB2, 5, 6, 0xA3, 7, 8, 0xD1, 9};
    if (notesAt(0x80500000) != threads) {
        printNotes("threads notes", notesAt(0x80500000));
        ++failures;
    }
    // Alarms: the one-shot first (2 ms), six periodic calls, nothing from the cancelled one.
    const std::vector<uint32_t> alarms = {0x01, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xF0};
    if (notesAt(0x80580000) != alarms) {
        printNotes("alarms notes", notesAt(0x80580000));
        ++failures;
    }
    // The times are 64-bit values 8 bytes apart, high word first, so they are put together from
    // two reads.
    auto timeAt = [](uint32_t i) {
        return uint64_t(guest::read32(0x80588000 + 8 * i)) << 32 | guest::read32(0x80588000 + 8 * i + 4);
    };
    // Six calls leave five gaps, and 40500 ticks make a millisecond: a difference of 3240000 gives
    // 3240000 / 5 / 40500 = 16 ms.
    double meanMs = double(timeAt(5) - timeAt(0)) / 5 / 40500;
    if (meanMs < 12 || meanMs > 48) {  // about every 16 ms, loosely
        std::fprintf(stderr, "periodic alarm every %.2f ms\n", meanMs);
        ++failures;
    }
    std::fflush(stderr);
    // _Exit skips static destructors and exit handlers, and does not promise to flush stdio, hence
    // the explicit flush before it.
    std::_Exit(failures == 0 ? 0 : 1);
}

TEST(SchedModule, ThreadAndAlarmScenariosFollowTheSchedulingRules) {
    // The scenarios run in a child process, so the environment variable, the alarm and the guest
    // memory set up there do not reach other tests. The pattern also fixes the order of the three
    // log messages.
    EXPECT_EXIT(runModuleScenarios(), ::testing::ExitedWithCode(0),
                "OSCancelThread 80510800.*guest thread 80510800 ended.*main thread returned \\(r3=00000000\\)");
}

// Runs a program with an argument vector; returns its exit status and its standard error.
int runTool(const std::vector<std::string>& args, std::string& output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error and standard output share one pipe, so output receives both, in the order
    // written.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a usable path to the program.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop would never see end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    close(pipeFds[0]);
    // Waiting comes after draining the pipe: a child blocked on a full pipe could not exit.
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal becomes 128 plus its number, as in a shell, so SIGABRT (6) gives 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reserves a unique name by creating an empty file that another program can then fill by path, and
// removes it at scope end, even when an ASSERT returns early.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/run_scenarios_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

TEST(SchedModule, RunScenariosRunsEveryRuntimeScenarioOnTheSyntheticDisc) {
    TempFile disc;
    std::string out;
    ASSERT_EQ(runTool({buildDir() + "/testing/mkdisc", disc.path}, out), 0) << out;
    out.clear();
    int code = runTool({buildDir() + "/testing/run_scenarios", "--disc", disc.path, "--module",
                        buildDir() + "/testing/gridfall_game.so"},
                       out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("threads"), std::string::npos) << out;
    EXPECT_NE(out.find("alarms"), std::string::npos) << out;
    EXPECT_NE(out.find("run_scenarios: main thread returned 00000000"), std::string::npos) << out;
    EXPECT_EQ(out.find("guest trap"), std::string::npos) << out;
}

TEST(SchedModule, RunScenariosReportsAFailedScenario) {
    std::string out;
    int code = runTool({buildDir() + "/testing/run_scenarios", "--module", buildDir() + "/testing/gridfall_game.so",
                        "--scenario", "no-such-scenario"},
                       out);
    EXPECT_NE(code, 0) << out;
    EXPECT_NE(out.find("guest trap 'unknown test scenario'"), std::string::npos) << out;
    // runTool appends, so the text of the first run must go before the next search.
    out.clear();
    EXPECT_EQ(runTool({buildDir() + "/testing/run_scenarios", "--module", "/nonexistent/gridfall_game.so"}, out), 1);
    EXPECT_NE(out.find("run_scenarios: cannot load the game module '/nonexistent/gridfall_game.so'"),
              std::string::npos)
        << out;
}

}  // namespace
