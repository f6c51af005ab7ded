// build/gridfall in a child process: its environment, its log, signals and its exit code.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/disc_dvd_support.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace apptest {

inline std::string buildDir() {
    const char* b = std::getenv("GRIDFALL_BUILD_DIR");
    return b ? b : ".";
}

class Program {
public:
    // `env` ("NAME=value", or "NAME" to remove it; later entries win) changes this process's
    // environment for the program.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& workDir) {
        std::vector<std::string> argv = {buildDir() + "/gridfall"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) envStrings.push_back(*e);
        for (const std::string& v : env) {  // later entries win
            const std::string name = v.substr(0, v.find('=')) + "=";
            std::erase_if(envStrings, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
            if (v.find('=') != std::string::npos) envStrings.push_back(v);
        }
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string& e : envStrings) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool started() const { return pid_ > 0; }
    std::string output() const { return testsupport::readText(out_); }
    bool has(const std::string& line) const { return output().find(line) != std::string::npos; }

    // Waits until the log holds `line` or the program ended (a generous bound for a loaded
    // machine); true when the line is there.
    bool waitFor(const std::string& line, int seconds = 240) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (has(line)) return true;
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return has(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // The exit code (128 + signal for a signal).
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_;
    }

private:
    testsupport::TempDir dir_;
    std::string out_ = dir_.file("out.txt");
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace apptest
