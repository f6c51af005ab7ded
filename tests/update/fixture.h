// Updater test support: programs run with captured output, the HTTPS server on loopback with
// certificates made at test time, zip packages made by Python's zipfile, and tree digests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/log.h"
#include "tests/support/temp_dir.h"
#include "update/update.h"

extern char** environ;

namespace updatetest {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string sourceDir() {
    const char* dir = std::getenv("GRIDFALL_SOURCE_DIR");
#ifdef GRIDFALL_SOURCE_DIR_DEFAULT
    if (dir == nullptr) dir = GRIDFALL_SOURCE_DIR_DEFAULT;
#endif
    return dir != nullptr ? dir : ".";
}
inline std::string buildDir() {
    const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
    return dir != nullptr ? dir : ".";
}
inline std::string script(const char* name) { return sourceDir() + "/tests/update/" + name; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces a file by rename, so a reader sees the old or the new one.
inline void replaceFile(const std::string& path, const std::string& text) {
    writeFile(path + ".tmp", text);
    fs::rename(path + ".tmp", path);
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program (no shell) with extra VAR=value entries in its environment.
inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : env) replaced |= entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& x : env) envStrings.push_back(x);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (spawned == 0 && open > 0) {
        if (poll(fds, 2, -1) < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (spawned != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The test certificates, made once per process (see make_certs.py).
inline const std::string& certificates() {
    static testsupport::TempDir dir;
    static const bool made = [] {
        RunResult r = run({"python3", script("make_certs.py"), dir.path()});
        return r.status == 0;
    }();
    EXPECT_TRUE(made) << "openssl could not make the test certificates";
    return dir.path();
}
inline std::string trustFile() { return certificates() + "/ca.pem"; }

// The test server: "server" (trusted, 127.0.0.1), "wronghost", "rogue", or "" for plain http.
class Server {
public:
    explicit Server(const std::string& cert = "server") {
        std::vector<std::string> argv = {"python3", script("https_server.py"), "--state", state_.path(), "--port-file",
                                         state_.file("port")};
        if (!cert.empty()) {
            argv.insert(argv.end(), {"--cert", certificates() + "/" + cert + ".pem", "--key",
                                     certificates() + "/" + cert + ".key"});
        }
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "python3", nullptr, nullptr, args.data(), environ) != 0) return;
        scheme_ = cert.empty() ? "http" : "https";
        // Waits for the port the server writes once it listens (or for the server's end).
        while (!fs::exists(state_.file("port"))) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            usleep(10000);
        }
        port_ = std::stoi(readFile(state_.file("port")));
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool running() const { return port_ > 0; }
    std::string base() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }

    void route(const std::string& path, const json& answer) {
        routes_[path] = answer;
        replaceFile(state_.file("routes.json"), routes_.dump());
    }
    void clearRoutes() {
        routes_ = json::object();
        replaceFile(state_.file("routes.json"), routes_.dump());
    }
    // Serves a file's bytes at the path.
    void serveFile(const std::string& path, const std::string& file, json extra = json::object()) {
        extra["body_file"] = file;
        route(path, extra);
    }
    std::vector<json> requests() const {
        std::vector<json> out;
        std::istringstream in(readFile(state_.file("requests.log")));
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    size_t requestCount(const std::string& path) const {
        size_t n = 0;
        for (const json& r : requests()) n += r["path"] == path;
        return n;
    }
    void forgetRequests() { fs::remove(state_.file("requests.log")); }
    // Lets a "hold" answer send its second half.
    void releaseHeld() { writeFile(state_.file("release"), "1"); }
    void holdAgain() { fs::remove(state_.file("release")); }

private:
    testsupport::TempDir state_;
    pid_t pid_ = 0;
    int port_ = 0;
    std::string scheme_;
    json routes_ = json::object();
};

// Zip packages from a description (see make_zip.py), written into the folder.
inline bool makeZips(const json& spec, const std::string& folder) {
    testsupport::TempDir scratch;
    writeFile(scratch.file("spec.json"), spec.dump());
    RunResult r = run({"python3", script("make_zip.py"), scratch.file("spec.json"), folder});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

inline std::string fileDigest(const std::string& path) {
    std::string bytes = readFile(path);
    return update::sha256Hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Paths, types, modes, contents and link targets of a tree, one line each, sorted; the
// relative paths in `skip` (and what lies below them) are left out.
inline std::string treeDigest(const std::string& root, const std::vector<std::string>& skip = {".update"}) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        bool skipped = false;
        for (const std::string& s : skip) skipped |= rel == s || rel.rfind(s + "/", 0) == 0;
        if (skipped) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string line = rel + " " + std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode)) line += " " + fileDigest(it->path());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// An installed program folder: Gridfall, tools/, and the given files ("->" makes a link).
inline void makeProgramFolder(const std::string& folder, const std::map<std::string, std::string>& files) {
    fs::create_directories(folder + "/tools");
    writeFile(folder + "/" + update::kExecutableName, "old program\n");
    for (const auto& [path, content] : files) {
        fs::create_directories(fs::path(folder + "/" + path).parent_path());
        if (content.rfind("->", 0) == 0) fs::create_symlink(content.substr(2), folder + "/" + path);
        else writeFile(folder + "/" + path, content);
    }
}

// The log lines written while it lives.
class LogCapture {
public:
    LogCapture() { diag::setLogFile(dir_.file("log.txt").c_str()); }
    ~LogCapture() { diag::setLogFile(nullptr); }
    std::string text() const { return readFile(dir_.file("log.txt")); }

private:
    testsupport::TempDir dir_;
};

// A release of the test server's package, as the check would have found it.
inline update::Release availableRelease(const std::string& url, const std::string& digest, uint64_t size) {
    update::Release r;
    r.status = update::Available;
    r.latestTag = "v1.5";
    r.package.name = update::kAssetName;
    r.package.url = url;
    r.package.sha256 = digest;
    r.package.size = size;
    return r;
}

// A test suite with the loopback server, trusted, and the API override pointing at it (set
// before any updater thread runs).
class ServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        update::globalInit();
        update::setTrustFile(trustFile());
        server = new Server();
        ASSERT_TRUE(server->running());
        setenv("GRIDFALL_UPDATE_API", server->base().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static inline Server* server = nullptr;
};

}  // namespace updatetest
