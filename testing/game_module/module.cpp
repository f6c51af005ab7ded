// The test game module: the module ABI entry, its tables, and main at 0x80003100, which runs
// the scenarios named by GRIDFALL_TEST_SCENARIO (comma-separated, in order).
#include "module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "synth_dol_digest.h"

namespace gm {

namespace {

// Static initializers in the scenario files fill three lists: functions, host import names and
// scenarios. gridfall_module_init then sorts the functions and gives the host a descriptor that
// points into the first two lists, while main searches the third by name and calls the match by
// guest address. Registration has to be over by then, since a later push_back could move the
// storage the descriptor points to.
struct Scenario {
    const char* name;
    uint32_t address;
};

// A function-local static is built on first use, so registrations from other source files work in
// whatever order their static initializers run.
std::vector<gamemodule::FunctionEntry>& functions() {
    static std::vector<gamemodule::FunctionEntry> v;
    return v;
}
std::vector<const char*>& importNames() {
    static std::vector<const char*> v;
    return v;
}
std::vector<Scenario>& scenarios() {
    static std::vector<Scenario> v;
    return v;
}

gamemodule::Descriptor descriptor{};

constexpr uint32_t kMainStackTop = 0x80400000;

// Gives 0 for an unknown name; if a name is registered twice, the first entry wins.
uint32_t scenarioAddress(const std::string& name) {
    for (const Scenario& s : scenarios()) {
        if (name == s.name) return s.address;
    }
    return 0;
}

// main: stack frame, one call per listed scenario, a check point after each, return 0.
void fn_80003100(guest::Ctx& ctx) {
    modrt::trace(0x80003100);
    // The game's start-up code sets up its own stack before main; so does this one.
    if (ctx.r[1] == 0) ctx.r[1] = kMainStackTop;
    modrt::prologue(ctx, 32);
    const char* list = std::getenv("GRIDFALL_TEST_SCENARIO");
    std::string text = list != nullptr ? list : "";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(pos, end - pos);
        // Steps over the comma; after the last name this lands past the end and stops the loop.
        // For "dvd-read,,alarms", pos goes 9, 10, 17, and the empty middle name is skipped.
        pos = end + 1;
        if (name.empty()) continue;
        uint32_t address = scenarioAddress(name);
        if (address == 0) modrt::trap(ctx, 0x80003130, "unknown test scenario");
        ctx.lr = 0x80003144;
        modrt::callGuest(ctx, address);
        modrt::checkPoint(ctx);
    }
    modrt::epilogue(ctx);
    ctx.r[3] = 0;
}

}  // namespace

// The slot is the name's index in the list the descriptor exposes, so entries must not be
// reordered. Only the pointer is kept, so the string must outlive the module's use of it.
uint32_t importSlot(const char* name) {
    auto& names = importNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (std::strcmp(names[i], name) == 0) return uint32_t(i);
    }
    names.push_back(name);
    return uint32_t(names.size() - 1);
}

bool addFunction(uint32_t address, guest::GuestFunction function) {
    functions().push_back({address, 0, function});
    // The constant result lets GM_FUNCTION run this call as the initializer of a static bool.
    return true;
}

bool addScenario(const char* name, uint32_t address, guest::GuestFunction function) {
    scenarios().push_back({name, address});
    return addFunction(address, function);
}

GM_FUNCTION(0x80003100, fn_80003100);

}  // namespace gm

extern "C" __attribute__((visibility("default"))) const gamemodule::Descriptor* gridfall_module_init(
    const gamemodule::HostApi* api) {
    // A refused host leaves the module's state untouched.
    if (api == nullptr || api->version != gamemodule::kHostApiVersion) return nullptr;
    modrt::api = api;
    auto& fns = gm::functions();
    std::stable_sort(fns.begin(), fns.end(),
                     [](const gamemodule::FunctionEntry& a, const gamemodule::FunctionEntry& b) { return a.address < b.address; });
    gamemodule::Descriptor& d = gm::descriptor;
    d.functions = fns.data();
    d.functionCount = uint32_t(fns.size());
    d.hostFunctionNames = gm::importNames().data();
    d.hostFunctionCount = uint32_t(gm::importNames().size());
    d.traceRingProvider = modrt::traceProvider;
    d.dolDigest = GRIDFALL_SYNTH_DOL_DIGEST;
    return &d;
}
