// The game-module loader.
#include "runtime/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/cpu.h"
#include "runtime/host_functions.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace gamemodule {

namespace {

// Static because the module receives the address of this table, which in turn points to
// importArray.
HostApi api{};
bool apiBuilt = false;
void* importArray[kImportSlots] = {};
void* handle = nullptr;
// Null means no module is loaded. The descriptor lies in the module's own memory, so it is valid
// only while `handle` stays open.
const Descriptor* descriptor = nullptr;

// The table passes the context by pointer.
void apiCallIndirect(guest::Ctx* ctx, uint32_t address) { guest::callIndirect(*ctx, address); }
void apiCheckInterrupts(guest::Ctx* ctx) { sched::checkInterrupts(*ctx); }
[[noreturn]] void apiTrap(guest::Ctx* ctx, uint32_t address, const char* message) { guest::trap(*ctx, address, message); }
uint32_t apiMfspr(guest::Ctx* ctx, uint32_t spr, uint32_t pc) { return guest::mfspr(*ctx, spr, pc); }
void apiMtspr(guest::Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc) { guest::mtspr(*ctx, spr, value, pc); }
void apiWriteMsr(guest::Ctx* ctx, uint32_t value) { sched::writeMsr(*ctx, value); }
void apiPsqLoad(guest::Ctx* ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr) {
    guest::psqLoad(*ctx, fpr, address, w, gqr);
}
void apiPsqStore(guest::Ctx* ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr) {
    guest::psqStore(*ctx, fpr, address, w, gqr);
}
void apiDcbz(guest::Ctx* ctx, uint32_t address) { guest::dcbz(*ctx, address); }
void apiRfi(guest::Ctx* ctx) { guest::rfi(*ctx); }

// What the loader relies on beyond the ABI sizes: a digest, names it can read, at most
// kImportSlots of them, and a table that a binary search can use.
bool descriptorUsable(const Descriptor& d) {
    if (d.dolDigest == nullptr) return false;
    // load() uses these indexes to write importArray, so the count must fit it.
    if (d.hostFunctionCount > kImportSlots) return false;
    if (d.hostFunctionCount > 0 && d.hostFunctionNames == nullptr) return false;
    for (uint32_t i = 0; i < d.hostFunctionCount; ++i) {
        if (d.hostFunctionNames[i] == nullptr) return false;
    }
    if (d.functionCount > 0 && d.functions == nullptr) return false;
    for (uint32_t i = 0; i < d.functionCount; ++i) {
        if (d.functions[i].function == nullptr) return false;
        // Strictly ascending, so two entries with the same address are refused along with unsorted
        // ones.
        if (i > 0 && d.functions[i - 1].address >= d.functions[i].address) return false;
    }
    return true;
}

}  // namespace

// "/opt/game/run" gives "/opt/game/gridfall_game.so". A name without a slash, or an empty path,
// gives "./gridfall_game.so".
std::string defaultPathFor(const std::string& exePath) {
    size_t cut = exePath.find_last_of("\\/");
    std::string dir = cut == std::string::npos || exePath.empty() ? std::string(".") : exePath.substr(0, cut);
    return dir + "/gridfall_game.so";
}

// The environment variable wins and is returned unchanged, even when it is empty.
std::string defaultPath() {
    if (const char* env = std::getenv("GRIDFALL_MODULE")) return env;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator, hence the byte kept free above. On failure it returns -1, the
    // path becomes empty and the module is looked for in the current directory.
    exe[n > 0 ? n : 0] = '\0';
    return defaultPathFor(exe);
}

// Clears the whole table first, including `imports`, which load() fills in before the table goes
// to the module.
void buildHostApi() {
    std::memset(&api, 0, sizeof api);
    api.version = kHostApiVersion;
    api.mainMemory = guest::mainMemory;
    api.lockedCache = guest::lockedCache;
    api.pending = &sched::pendingWord;
    api.slowRead = guest::slowRead;
    api.slowWrite = guest::slowWrite;
    api.slowHostPointer = guest::slowHostPointer;
    api.callIndirect = apiCallIndirect;
    api.checkInterrupts = apiCheckInterrupts;
    api.trap = apiTrap;
    api.mfspr = apiMfspr;
    api.mtspr = apiMtspr;
    api.writeMsr = apiWriteMsr;
    api.timeBase = guest::timeBase;
    api.psqLoad = apiPsqLoad;
    api.psqStore = apiPsqStore;
    api.dcbz = apiDcbz;
    api.rfi = apiRfi;
    apiBuilt = true;
}

const HostApi* hostApi() { return apiBuilt ? &api : nullptr; }

void* const* imports() { return importArray; }

// Opens the library, passes it the host table, checks the descriptor it returns and resolves its
// host functions by name. Each failure after dlopen closes the library and sets `error`. The
// handle, descriptor and function table change only after the last check, so a failed load leaves
// those as they were.
bool load(const std::string& path, std::string& error) {
    // A bare name would make the system search its library path.
    std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call in the running game;
    // RTLD_LOCAL keeps the module's symbols from being used to resolve other libraries.
    void* lib = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = dlerror();
        error = "cannot load the game module '" + path + "' (error " + (why != nullptr ? why : "unknown") + ")";
        return false;
    }
    auto init = reinterpret_cast<InitFunction>(dlsym(lib, kInitExport));
    if (init == nullptr) {
        dlclose(lib);
        error = "'" + path + "' is not a game module";
        return false;
    }
    // Drops entries left by an earlier load, including one that failed partway.
    for (void*& slot : importArray) slot = nullptr;
    if (!apiBuilt) buildHostApi();
    api.imports = importArray;

    // The import slots are still null during this call, because the names to resolve come from the
    // descriptor it returns. The module can use them only after load() has filled them.
    const Descriptor* d = init(&api);
    if (d == nullptr) {
        dlclose(lib);
        error = "the game module was built for a different runtime version; rebuild it";
        return false;
    }
    if (!descriptorUsable(*d)) {
        dlclose(lib);
        error = "'" + path + "' is not a game module";
        return false;
    }
    std::string missing;
    for (uint32_t i = 0; i < d->hostFunctionCount && i < kImportSlots; ++i) {
        HostFunction f = lookupHostFunction(d->hostFunctionNames[i]);
        importArray[i] = reinterpret_cast<void*>(f);
        if (f == nullptr) {
            if (!missing.empty()) missing += ", ";
            // Collects all missing names for one message. They are copied because the originals
            // lie in the library, which is closed before the message is built.
            missing += d->hostFunctionNames[i];
        }
    }
    if (!missing.empty()) {
        dlclose(lib);
        error = "the runtime lacks host functions the game module needs: " + missing;
        return false;
    }
    handle = lib;
    descriptor = d;
    // The table isn't copied here: the pointer passed leads into the module, so unload() has to
    // replace it before closing the library.
    guest::setFunctionTable(d->functions, d->functionCount, d->functionTableReserved);
    diag::setTraceProvider(d->traceRingProvider);
    diag::log(diag::kInfo, "game module %s: %u functions, %u host functions, built from DOL %s", path.c_str(),
              d->functionCount, d->hostFunctionCount, d->dolDigest);
    return true;
}

// The trace provider and function table are detached before dlclose, since both lead into memory
// that may be unmapped by it. A second call finds no descriptor and does nothing.
void unload() {
    if (descriptor == nullptr) return;
    diag::setTraceProvider(nullptr);
    descriptor = nullptr;
    guest::setFunctionTable(nullptr, 0, 0);
    dlclose(handle);
    handle = nullptr;
}

// Returns a copy, which stays valid after unload(); empty when no module is loaded.
std::string dolDigest() { return descriptor != nullptr ? descriptor->dolDigest : ""; }

uint32_t functionCount() { return descriptor != nullptr ? descriptor->functionCount : 0; }

}  // namespace gamemodule
