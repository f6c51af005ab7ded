// The data, cache and log folders, the rotating logs of launcher mode and the shader-cache
// stamp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "app/folders.h"
#include "tests/app/log_capture.h"

namespace {

namespace fs = std::filesystem;

// Exercises the folder, log and shader-cache code on real temporary directories, with environment
// variables as the main input. The helper keeps an unset variable distinct from an empty one,
// since the folder rules are tested for both. Environment, working directory and log file belong
// to the whole process, so these tests must not run at the same time in one process, and each sets
// or clears the variables it depends on.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

TEST(Folders, DataFolderFromTheEnvironment) {
    testsupport::TempDir dir;
    const std::string t = dir.path();
    // The last row expects the relative path "./Gridfall"; working inside the temporary folder
    // keeps what it creates there.
    ASSERT_EQ(::chdir(t.c_str()), 0);
    struct Case {
        const char* name;
        std::optional<std::string> tessary, xdg, home;
        std::string data, cache;
    };
    // With TESSARY_DATA set, trailing slashes or a backslash are dropped and the cache is a
    // subfolder: "/x//" gives "/x" and "/x/cache". In the other rows cache and data are the same
    // folder.
    const Case cases[] = {
        {"launcher, two slashes", t + "/x//", t + "/xdg", t, t + "/x", t + "/x/cache"},
        {"launcher, backslash", t + "/y\\", std::nullopt, std::nullopt, t + "/y", t + "/y/cache"},
        {"launcher, root", "/", std::nullopt, t, "/", "//cache"},
        {"launcher empty = unset", "", t + "/xdg", t, t + "/xdg/Gridfall", t + "/xdg/Gridfall"},
        {"XDG_DATA_HOME", std::nullopt, t + "/xdg", t, t + "/xdg/Gridfall", t + "/xdg/Gridfall"},
        {"relative XDG_DATA_HOME", std::nullopt, "rel", t, t + "/.local/share/Gridfall", t + "/.local/share/Gridfall"},
        {"empty XDG_DATA_HOME", std::nullopt, "", t, t + "/.local/share/Gridfall", t + "/.local/share/Gridfall"},
        {"HOME only", std::nullopt, std::nullopt, t, t + "/.local/share/Gridfall", t + "/.local/share/Gridfall"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, "./Gridfall", "./Gridfall"},
    };
    // Each row sets or clears all three variables, so nothing carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setOrUnset("TESSARY_DATA", c.tessary);
        setOrUnset("XDG_DATA_HOME", c.xdg);
        setOrUnset("HOME", c.home);
        EXPECT_EQ(app::dataFolder(), c.data);
        // The root row checks only the data folder, which avoids creating a cache folder in the
        // file system root. For the others the test makes no directory itself, so the calls under
        // test must have.
        if (c.data != "/") {
            EXPECT_EQ(app::cacheFolder(), c.cache);
            EXPECT_TRUE(fs::is_directory(c.cache));
        }
        // The launcher folder is null both when the variable is unset and when it is empty.
        EXPECT_EQ(app::launcherDataFolder() != nullptr, c.tessary && !c.tessary->empty());
    }
    ::unsetenv("TESSARY_DATA");
    // Moves the process out of the temporary folder before the test ends.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(Folders, LauncherModeKeepsThreeLogs) {
    testsupport::TempDir dir;
    ::setenv("TESSARY_DATA", dir.path().c_str(), 1);
    // Four starts are one more than the logs kept, so the log of start 1 has to drop out.
    for (int start = 1; start <= 4; ++start) {
        app::openLogs();
        diag::log(diag::kInfo, "start %d", start);
    }
    diag::setLogFile(nullptr);
    ::unsetenv("TESSARY_DATA");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() + "/logs")) names.push_back(e.path().filename());
    // Directory order is unspecified. In the sorted list '-' comes before '.', which puts the
    // numbered logs ahead of Gridfall.log.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Gridfall-1.log", "Gridfall-2.log", "Gridfall.log"}));
    const auto has = [&](const char* name, const char* line) {
        return testsupport::readText(dir.path() + "/logs/" + name).find(line) != std::string::npos;
    };
    // A higher number means an older log: after start 4, the -1 file holds start 3 and the -2 file
    // start 2.
    EXPECT_TRUE(has("Gridfall.log", "start 4"));
    EXPECT_TRUE(has("Gridfall-1.log", "start 3"));
    EXPECT_TRUE(has("Gridfall-2.log", "start 2"));
}

TEST(Folders, WithoutTheLauncherNoLogFile) {
    testsupport::TempDir dir;
    ::unsetenv("TESSARY_DATA");
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::openLogs();
    EXPECT_FALSE(fs::exists(dir.path() + "/Gridfall/logs"));
}

TEST(Folders, NewBuildClearsTheShaderCachesOnce) {
    testsupport::TempDir dir;
    const char* caches[] = {"pipeline_cache.db", "pipeline_cache.db-shm", "pipeline_cache.db-wal",
                            "dawn_cache.db",     "dawn_cache.db-shm",     "dawn_cache.db-wal"};
    // Creates empty files. The extra initial_pipeline_cache.db has a similar name but must
    // survive, so clearing by a loose name pattern would fail the test.
    const auto plant = [&] {
        for (const char* name : caches) std::fclose(std::fopen(dir.file(name).c_str(), "wb"));
        std::fclose(std::fopen(dir.file("initial_pipeline_cache.db").c_str(), "wb"));
    };
    apptest::LogCapture log;
    plant();
    app::checkShaderCacheStamp(dir.path());
    // A folder without a stamp file counts as a new build.
    EXPECT_EQ(log.count("new build: cleared the shader caches"), 1u);
    for (const char* name : caches) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
    EXPECT_TRUE(fs::exists(dir.file("initial_pipeline_cache.db")));
    EXPECT_EQ(testsupport::readText(dir.file("shader_cache.stamp")), app::shaderCacheStamp());

    plant();
    app::checkShaderCacheStamp(dir.path());
    // The count covers both calls, so staying at 1 shows the second found a matching stamp and
    // cleared nothing.
    EXPECT_EQ(log.count("new build: cleared the shader caches"), 1u);
    for (const char* name : caches) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
}

TEST(Folders, StampIsSizeAndTicksSince1601) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/exe", &st), 0);
    const std::string stamp = app::shaderCacheStamp();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stamp, m, std::regex("([0-9]+):([0-9]+)")));
    EXPECT_EQ(std::stoull(m[1]), uint64_t(st.st_size));
    // Ticks are 100 ns, and 11644473600 is the number of seconds from 1601 to 1970. A modification
    // time of 1 s and 250 ns gives 116444736010000002, the last 50 ns being cut off.
    EXPECT_EQ(std::stoll(m[2]), (int64_t(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100);
}

}  // namespace
