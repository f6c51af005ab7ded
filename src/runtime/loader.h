// Loads a game module, checks its descriptor, resolves its host functions and publishes its
// function table.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/module_abi.h"

namespace gamemodule {

// GRIDFALL_MODULE when set, else the executable's directory + "/gridfall_game.so".
std::string defaultPath();
// The default path next to an executable at exePath (directory "." without a separator).
std::string defaultPathFor(const std::string& exePath);

// True when the module is loaded, checked and resolved; otherwise error holds the reason and
// nothing stays loaded.
bool load(const std::string& path, std::string& error);
void unload();
// The loaded module's digest text, or "" when nothing is loaded.
std::string dolDigest();
// Number of translated functions of the loaded module, 0 when nothing is loaded.
uint32_t functionCount();

void buildHostApi();
const HostApi* hostApi();
// The import array (kImportSlots entries).
void* const* imports();

}  // namespace gamemodule
