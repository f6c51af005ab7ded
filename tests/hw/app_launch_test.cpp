// The application's first-start build: the build script's exit status decides, and a status
// that cannot be read never counts as a finished build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/launch.h"
#include "runtime/boot.h"

namespace {

// Writes the build script next to the test executable, where the application looks for it.
void writeScript(const std::string& body) {
    const std::filesystem::path script = boot::exeDirPath() / boot::kBuildScript;
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
}

TEST(AppLaunch, BuildScriptExitStatusDecides) {
    struct Case {
        const char* name;
        const char* script;
        bool autoBuild;
        bool ignoreChildren;  // the exit status is lost: the child is reaped without a status
        bool built;
    };
    const Case cases[] = {
        {"exit 0", "exit 0", true, false, true},
        {"exit 3", "exit 3", true, false, false},
        {"killed", "kill -9 $$", true, false, false},
        {"not confirmed", "exit 0", false, false, false},
        {"exit 3, status lost", "exit 3", true, true, false},
        {"exit 0, status lost", "exit 0", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeScript(c.script);
        if (c.autoBuild) {
            ::setenv("GRIDFALL_AUTO_BUILD", "1", 1);
        } else {
            ::unsetenv("GRIDFALL_AUTO_BUILD");
        }
        std::signal(SIGCHLD, c.ignoreChildren ? SIG_IGN : SIG_DFL);
        EXPECT_EQ(app::buildModuleFirstStart("main.dol", "gridfall_game.so"), c.built);
        std::signal(SIGCHLD, SIG_DFL);
    }
    std::filesystem::remove_all(boot::exeDirPath() / "tools");
}

}  // namespace
