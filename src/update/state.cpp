// The updater's shared records and the operations the application and the menu call.
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <curl/curl.h>

#include "runtime/log.h"
#include "update/internal.h"
#include "update/update.h"

// Handed to posix_spawn, so a started program inherits this process's environment.
extern char** environ;

namespace update {

namespace fs = std::filesystem;

namespace {

// Never freed: detached check and install threads may still publish while the program exits.
std::mutex& stateMutex = *new std::mutex;
// Both records are guarded by stateMutex and are copied in and out whole, so no reference to them
// leaves the lock.
Release& sharedRelease = *new Release;
Install& sharedInstall = *new Install;
std::atomic<ProgressHook> progressHook{nullptr};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void runCheckThread(void*) { checkThread(); }
void runInstallThread(void* release) { installThread(static_cast<Release*>(release)); }

// Each argument in this file ends with a zero byte, so empty arguments and ones with spaces
// survive. The first entry is the program's own name; an unreadable file gives an empty list.
std::vector<std::string> ownCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    while (std::getline(in, argument, '\0')) arguments.push_back(argument);
    return arguments;
}

// Spawns the program with the arguments; `chdirTo` empty keeps the current folder.
bool spawn(const std::string& program, const std::vector<std::string>& arguments,
           const std::string& chdirTo, bool searchPath, pid_t& pid) {
    // The pointers borrow the text of `program` and `arguments`, which must stay unchanged until
    // the spawn call returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The child starts with descriptors 0 to 2 alone; open files and connections of this process
    // are not passed on.
    bool ok = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    if (ok && !chdirTo.empty()) ok = posix_spawn_file_actions_addchdir_np(&actions, chdirTo.c_str()) == 0;
    if (ok) {
        ok = (searchPath ? posix_spawnp : posix_spawn)(&pid, program.c_str(), &actions, nullptr,
                                                       argv.data(), environ) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

}  // namespace

namespace detail {

std::string printable(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control bytes.
        // As unsigned they pass unchanged, which keeps UTF-8 text whole; a line feed becomes \x0A.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string errorText(int code) {
    std::error_code ec(code, std::generic_category());
    return ec.message();
}

// On true the argument belongs to the thread; on false the caller still owns it and has to free
// it. `name` is kept as a pointer, so it must outlive the call, as a literal does.
bool startDetached(const char* name, void (*body)(void*), void* argument) {
    try {
        std::thread([name, body, argument] {
            // Linux takes at most 15 characters here and leaves the name unchanged for a longer
            // one.
            pthread_setname_np(pthread_self(), name);
            body(argument);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string absoluteFolder(const std::string& folder) {
    std::error_code ec;
    fs::path path = fs::absolute(folder, ec).lexically_normal();
    // "/opt/app/" becomes "/opt/app", while "/" has no relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // trailing "/"
    return path.string();
}

bool isInsideFolder(const std::string& folder, const std::string& path) {
    fs::path base = fs::path(folder).lexically_normal();
    fs::path target = fs::path(path).lexically_normal();
    if (!base.is_absolute() || !target.is_absolute()) return false;
    if (!base.has_filename()) base = base.parent_path();  // trailing "/"
    // Compares whole path parts: from "/opt/app", the path "/opt/app2/x" gives "../app2/x" and is
    // refused, where a comparison of leading characters would let it through.
    fs::path rel = target.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
    // Every folder between the program folder and the file must be a real folder.
    fs::path walk = base;
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        // The last part is not examined: it may be a link or missing. The caller unlinks it, which
        // removes a link and not its target.
        if (std::next(it) == rel.end()) break;
        walk /= *it;
        struct stat st;
        if (::lstat(walk.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

void publishRelease(const Release& release) {
    std::lock_guard lock(stateMutex);
    sharedRelease = release;
}

}  // namespace detail

void globalInit() {
    // curl_global_init must not run twice at the same time; the flag makes repeated calls
    // harmless.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* currentVersion() { return "v1.4"; }

bool managedByLauncher() {
    const char* value = std::getenv("TESSARY");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string ownExecutable() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink adds no terminating zero, so the length comes from its result.
    return std::string(buffer, size_t(n));
}

std::string exeFolder() {
    std::string path = ownExecutable();
    if (path.empty()) return {};
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // Steps back over the slash: "/opt/app/prog" gives "/opt/app". For "/prog" nothing precedes
    // the slash, and the root itself is returned.
    size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

void startCheck() {
    if (managedByLauncher()) return;
    {
        std::lock_guard lock(stateMutex);
        // Test and change happen under one lock, so two callers at once cannot both start a check.
        if (sharedRelease.status == Checking) return;
        sharedRelease = Release{};
        sharedRelease.status = Checking;
    }
    // If the thread does not start, the status must leave Checking, or later calls would return
    // early for ever.
    if (!detail::startDetached("update check", runCheckThread, nullptr)) {
        Release failed;
        failed.status = Error;
        failed.error = "could not start the update check";
        std::lock_guard lock(stateMutex);
        sharedRelease = failed;
    }
}

Release checkResult() {
    std::lock_guard lock(stateMutex);
    return sharedRelease;
}

// `reason` is set only when the answer is false. installChecked asks again on the install thread,
// as things may have changed since the menu's answer.
bool canInstall(const Release& release, std::string& reason, const std::string& folder) {
    if (release.status != Available) {
        reason = "no newer release";
        return false;
    }
    if (release.package.name.empty()) {
        reason = "the release has no package for this system";
        return false;
    }
    if (!exists(folder + "/tools") || !exists(folder + "/" + kExecutableName)) {
        reason = "this is not an installed release (a development build)";
        return false;
    }
    std::string probe = folder + "/.update-probe";
    // Creating a real file also reveals a read-only file system, which permission bits would not
    // show. O_NOFOLLOW makes the open fail if the name is a link.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        reason = "the program folder is not writable";
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

void startInstall(const Release& release) {
    if (managedByLauncher()) return;
    {
        std::lock_guard lock(stateMutex);
        // Failed allows another try, while a running or finished install blocks a second one. The
        // stage is changed under the same lock, before the thread exists.
        if (sharedInstall.stage != Idle && sharedInstall.stage != Failed) return;
        sharedInstall = Install{Downloading, 0.0f, {}};
    }
    // The thread outlives this call, so it gets its own copy, which installThread deletes.
    auto* copy = new Release(release);
    if (!detail::startDetached("update install", runInstallThread, copy)) {
        delete copy;
        failInstall("could not start the install");
    }
}

Install installState() {
    std::lock_guard lock(stateMutex);
    return sharedInstall;
}

void setProgress(Stage stage, float fraction, const std::string& text) {
    Install now{stage, fraction, text};
    // Called before the lock is taken, so a hook may call installState without a deadlock; it then
    // still sees the previous state.
    if (ProgressHook hook = progressHook.load()) hook(now);
    std::lock_guard lock(stateMutex);
    sharedInstall = now;
}

void setProgressHook(ProgressHook hook) { progressHook.store(hook); }

std::vector<std::string> restartArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    // Starts at 1 to leave out the program name. "--disc" goes together with the value after it:
    // {"prog", "--disc", "x", "--y"} gives {"--y"}. A "--disc" at the end simply ends the loop.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--disc") {
            ++i;
            continue;
        }
        out.push_back(arguments[i]);
    }
    return out;
}

std::string restartProgram(const std::string& folder) {
    std::string installed = folder + "/" + kExecutableName;
    // A development build is not named like a release: it starts itself again. It cannot
    // install updates, so the running file is never a renamed backup there.
    if (!exists(installed) && folder == exeFolder()) {
        std::string self = ownExecutable();
        if (!self.empty()) return self;
    }
    return installed;
}

bool restart(const std::string& folder) {
    pid_t pid = 0;
    // The new process starts in the program folder. This one keeps running until its caller ends
    // it.
    return spawn(restartProgram(folder), restartArguments(ownCommandLine()), folder, false, pid);
}

void openReleasePage(const std::string& address) {
    // The address is passed as a single argument without a shell, and its fixed beginning keeps it
    // from being read as an option.
    if (address.size() < 8 || address.compare(0, 8, "https://") != 0 || !isSafeUrl(address)) return;
    pid_t pid = 0;
    if (!spawn("xdg-open", {address}, {}, true, pid)) return;
    // xdg-open hands the page to the browser and ends; reap it without waiting here.
    auto* child = new pid_t(pid);
    auto reap = [](void* p) {
        auto* id = static_cast<pid_t*>(p);
        int status = 0;
        // A child that has ended stays in the process table until it is waited for; a wait broken
        // off by a signal is repeated.
        while (::waitpid(*id, &status, 0) < 0 && errno == EINTR) {
        }
        delete id;
    };
    if (!detail::startDetached("update browser", reap, child)) delete child;
}

// The order matters: an unfinished install is rolled back first, and only then are listed backups
// deleted, because the rollback needs them.
void finishPendingUpdate(const std::string& programFolder) {
    const std::string folder = detail::absoluteFolder(programFolder);
    std::string dot = folder + "/.update";
    struct stat st;
    if (::lstat(dot.c_str(), &st) != 0) return;

    size_t files = 0;
    bool found = false;
    if (!detail::rollBackJournal(folder, files, found)) return;  // the backups must stay
    if (found) diag::log(diag::kWarn, "update: an interrupted install was rolled back (%zu files)", files);

    std::string listPath = dot + "/cleanup.txt";
    std::vector<std::string> kept;
    {
        std::ifstream in(listPath, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            static constexpr std::string_view kSuffix = ".old-update";
            if (line.size() < kSuffix.size() || line.compare(line.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
                continue;
            // The list is read from disk, so a line must both carry the backup suffix and lie
            // inside the program folder before its file is deleted.
            if (!detail::isInsideFolder(folder, line)) continue;
            // A backup that is already gone is dropped from the list; one that cannot be deleted
            // is kept for the next start.
            if (::unlink(line.c_str()) != 0 && exists(line)) kept.push_back(line);
        }
    }
    if (kept.empty()) {
        std::error_code ec;
        // With no backups waiting, the whole folder goes, including a download or an unpacked tree
        // left by an interrupted install.
        fs::remove_all(dot, ec);
        return;
    }
    std::string text;
    for (const std::string& line : kept) text += line + "\n";
    int code = 0;
    if (!detail::writeFileAtomic(listPath, text, code))
        diag::log(diag::kWarn, "update: cannot write %s (%s)", listPath.c_str(), detail::errorText(code).c_str());
}

// "v1.4.2-rc1" gives {1, 4, 2}; reading ends at the first character that does not fit. A tag
// without a leading number gives an empty list.
std::vector<int32_t> parseVersion(std::string_view tag) {
    std::vector<int32_t> parts;
    size_t i = 0;
    if (!tag.empty() && (tag[0] == 'v' || tag[0] == 'V')) i = 1;
    auto digit = [&](size_t at) { return at < tag.size() && tag[at] >= '0' && tag[at] <= '9'; };
    while (digit(i)) {
        int64_t value = 0;
        while (digit(i)) {
            value = value * 10 + (tag[i] - '0');
            // Capping after each digit also keeps the 64-bit product from overflowing, however
            // long the number is.
            if (value > INT32_MAX) value = INT32_MAX;  // saturates
            ++i;
        }
        parts.push_back(int32_t(value));
        // A dot counts only with a digit behind it, so "1." and "1.x" both give {1}.
        if (i >= tag.size() || tag[i] != '.' || !digit(i + 1)) break;
        ++i;
    }
    return parts;
}

bool isNewer(std::string_view latest, std::string_view current) {
    std::vector<int32_t> a = parseVersion(latest);
    std::vector<int32_t> b = parseVersion(current);
    // A latest tag that cannot be read is never newer, so it offers no update.
    if (a.empty()) return false;
    size_t n = std::max(a.size(), b.size());
    // Missing parts count as 0, which makes "v1.4" and "v1.4.0" equal. Parts compare as numbers,
    // so "v1.10" is newer than "v1.4".
    a.resize(n, 0);
    b.resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

}  // namespace update
