// Where the program keeps its files: the data and cache folders, the rotating logs of
// launcher mode, the shader-cache stamp and the program's own folder.
#pragma once

#include <string>

namespace app {

// TESSARY_DATA when set and not empty, else null.
const char* launcherDataFolder();
// TESSARY_DATA without trailing separators, else $XDG_DATA_HOME/Gridfall (an absolute
// XDG_DATA_HOME only), else $HOME/.local/share/Gridfall, else ./Gridfall; created.
std::string dataFolder();
// The data folder, or its "cache" folder in launcher mode (created).
std::string cacheFolder();
// The folder of the running program.
std::string exeFolder();

// Launcher mode only: rotates Gridfall.log, Gridfall-1.log, Gridfall-2.log in the data
// folder's "logs" and logs to Gridfall.log from here on.
void openLogs();

// "size:time" of the running program (time in 100-ns ticks since 1601).
std::string shaderCacheStamp();
// A stamp that differs from the one in the cache folder deletes the pipeline and Dawn caches.
void checkShaderCacheStamp(const std::string& cacheFolder);

}  // namespace app
