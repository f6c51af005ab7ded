#include "app/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/settings.h"
#include "runtime/log.h"
#include "runtime/sched.h"

extern char** environ;

namespace app {

std::string pickDiscImage() { return {}; }

void showMessage(const std::string& text) {
    std::fprintf(stderr, "Gridfall: %s\n", text.c_str());
    std::fflush(stderr);
}

bool buildModuleFirstStart(const std::string& exePath, const std::string& modulePath) {
    if (std::getenv("GRIDFALL_AUTO_BUILD") == nullptr) {
        showMessage("The game module must be built from your disc first; set GRIDFALL_AUTO_BUILD=1 to build it.");
        return false;
    }
    const std::string script = boot::exeDir() + "/" + boot::kBuildScript;
    std::vector<char*> args = {const_cast<char*>(script.c_str()), const_cast<char*>(exePath.c_str()),
                               const_cast<char*>(modulePath.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, script.c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        showMessage("cannot start " + script);
        return false;
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Without the child's status (it was reaped elsewhere) the build cannot count as done.
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        showMessage("the game module build failed");
        return false;
    }
    return true;
}

void rememberDisc(const std::string& path) {
    if (std::getenv("GRIDFALL_DISC") == nullptr) settings::get().disc = path;
}

LaunchHooks normalLaunchHooks(const std::string& dataDir) {
    LaunchHooks h;
    h.disc = settings::get().disc;
    h.pickDisc = pickDiscImage;
    h.allowDefaultName = true;
    h.onError = showMessage;
    h.dataDir = dataDir;
    h.buildModule = buildModuleFirstStart;
    h.onDiscChosen = rememberDisc;
    return h;
}

void gameThreadMain() { sched::runMainThread(boot::entryPoint); }

}  // namespace app
