// Host-function registry: symbol name to handler, filled from static initialisers.
#include "runtime/host_functions.h"

#include <map>
#include <string>

namespace {

// Constructed on first use, so registrations from any source file's static initialisers work
// regardless of their order.
std::map<std::string, HostFunction>& hostFunctionMap() {
    static std::map<std::string, HostFunction> map;
    return map;
}

}  // namespace

void registerHostFunction(const char* name, HostFunction function) { hostFunctionMap()[name] = function; }

HostFunction lookupHostFunction(const char* name) {
    auto& map = hostFunctionMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}
