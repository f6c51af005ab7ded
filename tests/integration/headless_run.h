// Runs build/testing/gridfall_headless in a child process and splits its log into lines.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/disc_dvd_support.h"

extern char** environ;

namespace headlessrun {

// Outcome of one child run. The defaults, -1 and no output, are what a caller gets when the child
// could not be started.
struct Result {
    int status = -1;  // exit code, -1 when it did not exit normally
    std::string output;
    // Newlines are dropped, a last line without one is still returned, and empty output gives no
    // lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

inline std::string buildDir() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return b ? b : ".";
}
inline std::string testModule() { return buildDir() + "/testing/gridfall_game.so"; }

// `env` entries ("NAME=value") are added to this process's environment for the child.
inline Result headless(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    testsupport::TempDir dir;
    const std::string out = dir.file("out.txt");
    std::vector<std::string> argv = {buildDir() + "/testing/gridfall_headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers refer into the strings of argv, so argv must not change until posix_spawn has
    // returned.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envStrings(env);
    for (char** e = environ; *e != nullptr; ++e) {
        bool overridden = false;
        for (const std::string& v : env) {
            const size_t eq = v.find('=');
            // The comparison includes the '=', so GRIDFALL_WAV=x replaces only that variable and
            // leaves GRIDFALL_WAV_DSP inherited. Entries of env therefore need an '='.
            if (std::strncmp(*e, v.c_str(), eq + 1) == 0) overridden = true;
        }
        if (!overridden) envStrings.push_back(*e);
    }
    std::vector<char*> cenv;
    for (std::string& e : envStrings) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error joins the file already opened as standard output, so both streams share one
    // write position and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Result run;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    // A signal can interrupt the wait; it is repeated until the child has really ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, so a crash never looks like exit code 0.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = testsupport::readText(out);
    return run;
}

}  // namespace headlessrun
