/*
 * Carries a start from finding the disc to building the game module, and serves the overlay menu's
 * requests while the game runs. normalLaunchHooks bundles the functions for boot, which can then
 * ask for a disc, have it remembered, report errors and get the module built. The pickers and the
 * build script run as child processes through runProgram, whose -1 (not started) the callers keep
 * apart from a non-zero exit code. Disc choices are kept in the shared settings record together
 * with the program folder they were made for, and a stored disc is handed to boot only when that
 * folder matches.
 */
#include "app/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/folders.h"
#include "app/settings.h"
#include "corvane/gx/api.h"
#include "platform/sdl3_app.h"
#include "runtime/disc.h"
#include "runtime/log.h"

// POSIX leaves this declaration to the program; runProgram passes it on so that a child inherits
// the full environment, display variables included.
extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPickerTitle = "Select your Gridfall (USA) GameCube disc image";
constexpr const char* kDiscFilterName = "GameCube disc image (*.iso;*.gcm;*.rvz;*.wia;*.ciso;*.gcz;*.nfs)";
constexpr const char* kDiscPatterns = "*.iso *.gcm *.rvz *.wia *.ciso *.gcz *.nfs";

// The folder of the `disc` setting when it exists, else "".
std::string discFolder() {
    const std::string& disc = settings::get().disc;
    if (disc.empty()) return {};
    std::error_code ec;
    const fs::path folder = fs::path(disc).parent_path();
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
    // A bare file name has an empty parent path and also gives "".
    return !folder.empty() && fs::is_directory(folder, ec) ? folder.string() : std::string();
}

// The pickers end the printed path with a newline, which would otherwise become part of the file
// name: "/d/a.iso\n" becomes "/d/a.iso".
std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Purely textual after the current folder is prepended: from /home, "x/../d.iso" gives
// "/home/d.iso". Symbolic links are not resolved, and "" means the path could not be made
// absolute.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return ec ? std::string() : p.lexically_normal().string();
}

}  // namespace

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

int runProgram(const std::vector<std::string>& args, const std::string& workDir, std::string* out) {
    if (args.empty()) return -1;
    // The pointers borrow the strings in `args`, which outlive the spawn call. The closing null
    // marks the end of the vector for the child.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // With close-on-exec the child loses both pipe ends when the program starts; only the copy
    // that dup2 puts on descriptor 1 stays open, because dup2 clears the flag on it.
    if (out != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its own write end before reading, or read would never report end of
    // file and the loop would hang.
    if (out != nullptr) {
        ::close(pipeFds[1]);
        if (rc == 0) {
            char buf[4096];
            ssize_t n;
            // Reads until end of file before waiting, so a child with more output than the pipe
            // holds cannot block forever. An interrupted read is repeated; another error ends the
            // loop and keeps what has arrived.
            while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                out->append(buf, size_t(n));
            }
        }
        ::close(pipeFds[0]);
    }
    if (rc != 0) return -1;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Without the child's status (it was reaped elsewhere) nothing counts as success.
    if (waited != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

std::string pickDiscImage() {
    if (!haveDisplay()) return {};
    const std::string folder = discFolder();
    std::vector<std::string> zenity = {"zenity", "--file-selection", std::string("--title=") + kPickerTitle,
                                       std::string("--file-filter=") + kDiscFilterName + " | " + kDiscPatterns,
                                       "--file-filter=All files | *"};
    if (!folder.empty()) zenity.push_back("--filename=" + folder + "/");
    std::string path;
    int code = runProgram(zenity, "", &path);
    // Only a zenity that could not be started leads to kdialog. A cancelled dialog exits with a
    // non-zero code and falls through to "", so the user is not asked twice.
    if (code == -1) {
        path.clear();
        const std::vector<std::string> kdialog = {"kdialog", "--title", kPickerTitle, "--getopenfilename",
                                                  folder.empty() ? std::string(".") : folder + "/",
                                                  std::string(kDiscPatterns) + "|" + kDiscFilterName + "\n*|All files"};
        code = runProgram(kdialog, "", &path);
    }
    return code == 0 ? chomp(path) : std::string();
}

void rememberDisc(const std::string& path) {
    // The variable's presence is enough, even with an empty value.
    if (std::getenv("GRIDFALL_DISC") != nullptr) return;
    const std::string absolute = absolutePath(path);
    if (absolute.empty()) return;
    settings::Settings& s = settings::get();
    const std::string folder = exeFolder();
    // Skips the write to disk when the same disc is started again from the same folder.
    if (s.disc == absolute && s.disc_for == folder) return;
    s.disc = absolute;
    s.disc_for = folder;
    settings::save();
}

void showMessage(const std::string& text) {
    diag::log(diag::kError, "%s", text.c_str());
    if (haveDisplay()) sdl::ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Gridfall", text.c_str(), nullptr);
}

bool askYesNo(const char* caption, const std::string& text) {
    if (!haveDisplay()) return false;
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION;
    box.title = caption;
    box.message = text.c_str();
    box.numbuttons = 2;
    box.buttons = buttons;
    // Stays -1 when the box is closed without a button, which then counts as "no".
    int pressed = -1;
    return sdl::ShowMessageBox(&box, &pressed) && pressed == 1;
}

bool buildModuleFirstStart(const std::string& dolPath, const std::string& modulePath) {
    const std::string folder = exeFolder();
    const std::string script = folder + "/" + boot::kBuildScript;
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) {
        showMessage(
            "The game code has not been compiled yet, and the setup files (tools/make_module.sh) are missing next to "
            "gridfall.");
        return false;
    }
    // Setting the variable skips the question, which also lets a machine without a display build,
    // since askYesNo answers "no" there.
    if (std::getenv("GRIDFALL_AUTO_BUILD") == nullptr &&
        !askYesNo("Gridfall - first start",
                  "Gridfall needs to compile the game code from your disc. This is done once and takes about a "
                  "minute.\n\nRequirements: Python 3, CMake, Ninja and Clang.\n\nCompile now?")) {
        return false;
    }
    const std::string work = fs::path(dolPath).parent_path().string();
    // The script runs in the program folder but works in the folder of the DOL file. No output
    // string is passed, so its messages go to the console that the failure text mentions.
    const int code = runProgram({script, "-Dol", dolPath, "-Out", modulePath, "-Work", work}, folder, nullptr);
    if (code == -1) {
        showMessage("Cannot start the build script.");
        return false;
    }
    if (code != 0) {
        showMessage("Compiling the game code failed (see the console output).");
        return false;
    }
    return true;
}

bool checkNewDisc(std::string& error) {
    const std::string path = pickDiscImage();
    // False with `error` untouched means cancelled; false with a text means the disc was refused.
    // The menu's disc section tells the two apart this way.
    if (path.empty()) return false;
    Disc disc;
    if (!openDisc(disc, path.c_str())) {
        error = "Cannot open " + path + ".";
        return false;
    }
    if (disc.gameId != boot::kGameId) {
        error = "That is not Gridfall (USA) (game ID " + disc.gameId + ", expected " + boot::kGameId + ").";
        return false;
    }
    settings::Settings& s = settings::get();
    const std::string absolute = absolutePath(path);
    // Reached only after the image opened and its game ID matched, so a refused file leaves the
    // stored disc as it was. The running game keeps its current disc.
    s.disc = absolute.empty() ? path : absolute;
    s.disc_for = exeFolder();
    settings::save();
    diag::log(diag::kInfo, "disc for the next start: %s", s.disc.c_str());
    return true;
}

void setFullscreen(bool on) {
    corvane::set_fullscreen(on);
    // Held until the save is done, so the flag and the written record change under one lock.
    std::lock_guard lock(settings::recordMutex());
    settings::get().fullscreen = on;
    settings::save();
}

void restartGame() {
    // Quits only once the new process has started; otherwise the current game carries on.
    if (restartProgram()) {
        requestQuit();
    } else {
        diag::log(diag::kError, "could not start the game again");
    }
}

LaunchHooks normalLaunchHooks(const std::string& dataDir) {
    const settings::Settings& s = settings::get();
    LaunchHooks h;
    // A disc stored by a copy of the program in another folder is not used, and `disc` keeps its
    // default.
    if (s.disc_for == exeFolder()) h.disc = s.disc;
    h.pickDisc = pickDiscImage;
    h.allowDefaultName = false;
    h.onError = showMessage;
    h.dataDir = dataDir;
    h.buildModule = buildModuleFirstStart;
    h.onDiscChosen = rememberDisc;
    return h;
}

}  // namespace app
