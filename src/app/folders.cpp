/*
 * Finds the data and cache folders from the environment, rotates the launcher's logs and ties the
 * shader caches to the running executable. The folder functions work the path out anew and create
 * it on each call, so a changed environment would move it.
 */
#include "app/folders.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "runtime/boot.h"
#include "runtime/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;

void makeFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

// An empty variable counts as unset.
const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

const char* launcherDataFolder() { return nonEmptyEnv("TESSARY_DATA"); }

// The first usable source wins: TESSARY_DATA, an absolute XDG_DATA_HOME, HOME, then the working
// directory. A relative XDG_DATA_HOME is passed over.
std::string dataFolder() {
    std::string folder;
    if (const char* launcher = launcherDataFolder()) {
        // Trailing separators are cut, but a lone one stays: "/data/g//" becomes "/data/g" and "/"
        // remains.
        folder = launcher;
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    } else if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        folder = std::string(xdg) + "/Gridfall";
    } else if (const char* home = nonEmptyEnv("HOME")) {
        folder = std::string(home) + "/.local/share/Gridfall";
    } else {
        folder = "./Gridfall";
    }
    makeFolders(folder);
    return folder;
}

std::string cacheFolder() {
    if (launcherDataFolder() == nullptr) return dataFolder();
    const std::string folder = dataFolder() + "/cache";
    makeFolders(folder);
    return folder;
}

std::string exeFolder() { return boot::exeDir(); }

void openLogs() {
    if (launcherDataFolder() == nullptr) return;
    const fs::path logs = fs::path(dataFolder()) / "logs";
    makeFolders(logs);
    std::error_code ec;
    // Oldest first, so that each rename finds its target name free. Missing files only set ec,
    // which is ignored.
    fs::remove(logs / "Gridfall-2.log", ec);
    fs::rename(logs / "Gridfall-1.log", logs / "Gridfall-2.log", ec);
    fs::rename(logs / "Gridfall.log", logs / "Gridfall-1.log", ec);
    diag::setLogFile((logs / "Gridfall.log").c_str());
}

std::string shaderCacheStamp() {
    // If stat fails, these extremes form a constant stamp.
    uint64_t size = std::numeric_limits<uint64_t>::max();
    int64_t ticks = std::numeric_limits<int64_t>::min();
    struct stat st {};
    if (::stat("/proc/self/exe", &st) == 0) {
        size = uint64_t(st.st_size);
        // Unix time as 100 ns ticks since 1601: 0 s and 250 ns give 116444736000000002.
        ticks = (int64_t(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL + st.st_mtim.tv_nsec / 100;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%" PRId64, size, ticks);
    return text;
}

void checkShaderCacheStamp(const std::string& cacheFolder) {
    const fs::path stampFile = fs::path(cacheFolder) / "shader_cache.stamp";
    const std::string stamp = shaderCacheStamp();
    std::string old;
    if (std::FILE* f = std::fopen(stampFile.c_str(), "rb")) {
        char buf[63];
        old.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    // With no stamp file, old is empty and the caches are cleared too.
    if (old == stamp) return;
    for (const char* name : {"pipeline_cache.db", "pipeline_cache.db-shm", "pipeline_cache.db-wal", "dawn_cache.db",
                             "dawn_cache.db-shm", "dawn_cache.db-wal"}) {
        std::error_code ec;
        fs::remove(fs::path(cacheFolder) / name, ec);
    }
    // Written after the deletions, so an interrupted clearing is repeated at the next start.
    if (std::FILE* f = std::fopen(stampFile.c_str(), "wb")) {
        std::fwrite(stamp.data(), 1, stamp.size(), f);
        std::fclose(f);
    }
    diag::log(diag::kInfo, "new build: cleared the shader caches");
}

}  // namespace app
