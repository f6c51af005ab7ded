// run_scenarios --disc D --module M [--scenario NAME[,NAME...]] [-v]
// Runs the test game module's scenarios as the main guest thread without a full boot: guest
// memory, the disc (when one is named), the module, then the main thread at 0x80003100.
// Exit code 0 when the main thread returned 0; 1 on a set-up failure or any other result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/cpu.h"
#include "runtime/disc.h"
#include "runtime/guest_alloc.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/sched.h"

namespace {

constexpr uint32_t kEntry = 0x80003100;

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: run_scenarios --disc IMAGE --module MODULE [--scenario NAME[,NAME...]] [-v]\n");
    std::_Exit(2);
}

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::string discPath, modulePath, scenarios = GRIDFALL_DEFAULT_SCENARIOS;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-v") {
            diag::setLevel(diag::kDebug);
        } else if (i + 1 < argc && arg == "--disc") {
            discPath = argv[++i];
        } else if (i + 1 < argc && arg == "--module") {
            modulePath = argv[++i];
        } else if (i + 1 < argc && arg == "--scenario") {
            scenarios = argv[++i];
        } else {
            usage();
        }
    }
    if (modulePath.empty()) usage();
    diag::installCrashHandler();

    guest::allocateMemory();
    // The reserved region as boot lays it out: the 256 KB below the file table copy.
    uint32_t tableSize = 0;
    if (!discPath.empty()) {
        if (!openDisc(theDisc, discPath.c_str())) {
            diag::log(diag::kError, "run_scenarios: cannot open the disc image '%s'", discPath.c_str());
            finish(1);
        }
        tableSize = theDisc.fstSize <= kMaxFstSize ? (theDisc.fstSize + 31) & ~31u : 0;
        diag::log(diag::kInfo, "disc: %s", discPath.c_str());
    }
    setReservedGuestRegion(0x817C0000 - tableSize, 0x81800000 - tableSize);

    std::string error;
    if (!gamemodule::load(modulePath, error)) {
        diag::log(diag::kError, "run_scenarios: %s", error.c_str());
        finish(1);
    }
    if (!guest::findFunction(kEntry)) {
        diag::log(diag::kError, "run_scenarios: the module has no main at %08X", kEntry);
        finish(1);
    }
    setenv("GRIDFALL_TEST_SCENARIO", scenarios.c_str(), 1);
    diag::log(diag::kInfo, "run_scenarios: %s", scenarios.c_str());
    sched::runMainThread(kEntry);
    uint32_t result = sched::mainContext.r[3];
    diag::log(diag::kInfo, "run_scenarios: main thread returned %08X", result);
    finish(result == 0 ? 0 : 1);
}
