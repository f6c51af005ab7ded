/*
 * Runs the boot sequence in check-only mode and turns what happens into lines on standard output.
 * run replaces the hooks so that boot reports errors to onError and builds through build, which
 * starts the script with runScript. The script's output flows through OutputParser::feed into
 * line, which logs it, derives progress from it and keeps a short tail for build to print on
 * failure. The error text waits in keptError until boot returns, because the exit line depends on
 * the kind of failure.
 */
#include "app/prepare.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

extern char** environ;

namespace prepare {
namespace {

std::string keptError;

// Keeps a message to a single output line. Each character is replaced on its own, so "a\r\nb"
// becomes "a", two spaces and "b".
std::string oneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// Decimal digits at the start of `s` that fit in an int; the rest of `s` in `rest`.
bool readInt(std::string_view s, int& value, std::string_view& rest) {
    // The limit is tested after every digit, so the 64-bit value cannot overflow: 2147483647
    // passes and 2147483648 is refused. On failure `value` and `rest` stay as they were.
    size_t i = 0;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > std::numeric_limits<int>::max()) return false;
        ++i;
    }
    if (i == 0) return false;
    value = int(v);
    rest = s.substr(i);
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Blocks until the script closes its output and exits. Start failures go through parser.line as
// well, so they reach the log and the tail that build prints.
bool runScript(const std::string& script, const std::vector<std::string>& args, const std::string& folder,
               OutputParser& parser) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        parser.line("Cannot start the build script.");
        return false;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(script.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and standard error share the pipe, so the parser sees both in the order they
    // were written. The pipe's own descriptors are close-on-exec and do not stay open in the
    // script.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        parser.line("Cannot start the build script.");
        return false;
    }
    char block[4096];
    // Reads until end of file, which comes only when no write end is left open; that is why the
    // parent closes its own copy right after the spawn. An interrupted read is tried again.
    for (;;) {
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        parser.feed(block, size_t(n));
    }
    parser.finish();
    ::close(fds[0]);
    int status = 0;
    pid_t waited;
    // Reaps the child so that it does not stay a zombie, and repeats the wait when a signal
    // interrupts it.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prepare") == 0) return true;
    }
    return false;
}

void progress(double fraction, const std::string& text) {
    std::printf("progress %.2f %s\n", fraction, text.c_str());
    // Standard output is usually block-buffered on a pipe; without the flush the reader would get
    // the progress late.
    std::fflush(stdout);
}

void onError(const std::string& message) { keptError = message; }

// Input may be cut anywhere, so a partial line waits in pending_ for the next call. pending_ never
// grows past kMaxLine, which keeps `room` from wrapping around. After an overflow, dropping_
// discards text up to the next line feed, and the shortened line is still handled.
void OutputParser::feed(const char* data, size_t size) {
    while (size > 0) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        const size_t chunk = lf ? size_t(lf - data) : size;
        if (!dropping_) {
            const size_t room = kMaxLine - pending_.size();
            pending_.append(data, std::min(chunk, room));
            if (chunk > room) dropping_ = true;
        }
        if (lf == nullptr) return;
        line(pending_);
        pending_.clear();
        dropping_ = false;
        data += chunk + 1;
        size -= chunk + 1;
    }
}

void OutputParser::finish() {
    if (!pending_.empty()) line(pending_);
    pending_.clear();
    dropping_ = false;
}

// Prints only when the whole percentage changes. With n = 250, step 2 is still 0 percent like step
// 1 and prints nothing; step 3 is 1 percent. Compiling covers 0.10 to 0.95 of the bar, so step 125
// gives 0.525. `n` must not be zero.
void OutputParser::countStep(int64_t k, int64_t n) {
    const int64_t percent = k * 100 / n;
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const double fraction = std::clamp(double(k) * 0.85 / double(n) + 0.1, 0.10, 0.95);
    progress(fraction, "Compiling the game code (" + std::to_string(k) + " of " + std::to_string(n) + ")");
}

void OutputParser::line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    // Logging comes before the test for empty text, so blank lines reach the log but not the tail.
    if (log_ != nullptr) {
        std::fwrite(text.data(), 1, text.size(), log_);
        std::fputc('\n', log_);
        std::fflush(log_);
    }
    if (text.empty()) return;
    int a = 0, b = 0;
    std::string_view rest;
    if (text.size() > 11 && startsWith(text, "# Compiling ") && readInt(text.substr(12), a, rest) &&
        startsWith(rest, " files")) {
        total_ = a;
        progress(0.10, "Compiling the game code");
    } else if (text.size() >= 9 && startsWith(text, "compiled ")) {
        // Counts finished files even while the total is unknown; progress needs the total from the
        // "# Compiling" line.
        if (done_ < std::numeric_limits<int>::max()) ++done_;
        if (total_ > 0) countStep(done_, total_);
    } else if (startsWith(text, "[") && readInt(text.substr(1), a, rest) && startsWith(rest, "/") &&
               readInt(rest.substr(1), b, rest) && b > 0) {
        // Takes a counter such as "[10/40]": a = 10, b = 40, reported as 0.31. The test b > 0
        // protects the division in countStep.
        countStep(a, b);
    } else if (text == "# Translating the game code") {
        progress(0.06, "Translating the game code");
    } else if (text == "# Linking") {
        progress(0.97, "Linking");
    }
    // Stores a copy, since `text` may be a view into pending_, which feed clears next.
    tail_.emplace_back(text);
    if (tail_.size() > kTailLines) tail_.pop_front();
}

bool build(const std::string& dolPath, const std::string& modulePath) {
    const std::string folder = boot::exeDir();
    const std::string script = folder + "/" + boot::kBuildScript;
    struct stat st;
    if (::stat(script.c_str(), &st) != 0) {
        std::printf("The setup files (%s) are missing next to the game's program. Reinstall the game.\n",
                    boot::kBuildScript);
        std::fflush(stdout);
        return false;
    }
    const std::string work = std::filesystem::path(dolPath).parent_path().string();
    // The log may fail to open; the parser then gets null and works without one.
    std::FILE* log = std::fopen((work + "/build.log").c_str(), "wb");
    OutputParser parser(log);
    progress(0.02, "Reading the game code from your disc");
    const bool ok = runScript(script, {"-Dol", dolPath, "-Out", modulePath, "-Work", work}, folder, parser);
    if (log != nullptr) std::fclose(log);
    if (!ok) {
        for (const std::string& l : parser.tail()) std::printf("%s\n", l.c_str());
        std::printf("%s%s\n", "Compiling the game code failed. It needs Python 3, CMake, Ninja and Clang: see ",
                    kReadmeAddress);
        std::fflush(stdout);
    }
    return ok;
}

// `hooks` is a copy, so the changes stay out of the caller's. Boot gets its address because
// moduleReady and wrongGame are read from it afterwards.
int run(int argc, char** argv, LaunchHooks hooks) {
    keptError.clear();
    hooks.disc.clear();
    hooks.pickDisc = nullptr;
    hooks.allowDefaultName = false;
    hooks.onError = onError;
    hooks.buildModule = build;
    hooks.onDiscChosen = nullptr;
    hooks.checkOnly = true;
    progress(0, "Checking your disc");
    if (boot::run(argc, argv, &hooks)) {
        progress(1, hooks.moduleReady ? "Already built" : "Game code compiled");
        return 0;
    }
    // Tested before the general failure, so that another game's disc gets its own line prefix and
    // exit code.
    if (hooks.wrongGame) {
        const std::string text = keptError.empty() ? "That is not Gridfall (USA) for the GameCube." : keptError;
        std::printf("wrong-input game %s\n", oneLine(text).c_str());
        std::fflush(stdout);
        return 2;
    }
    if (!keptError.empty()) {
        std::printf("%s\n", oneLine(keptError).c_str());
        std::fflush(stdout);
    }
    return 1;
}

}  // namespace prepare
