// A game module for boot tests whose executable digest comes from GRIDFALL_TEST_DOL_DIGEST,
// so that any synthetic executable has a fitting module. One function: the entry point.
#include <cstdlib>

#include "runtime/module_abi.h"

namespace {

diag::TraceRing ring{};
diag::TraceRing* traceProvider() { return &ring; }

void entry(guest::Ctx& ctx) { ctx.r[3] = 0; }

const gamemodule::FunctionEntry functions[] = {{0x80003100, 0, entry}};
gamemodule::Descriptor descriptor{};

}  // namespace

extern "C" __attribute__((visibility("default"))) const gamemodule::Descriptor* gridfall_module_init(
    const gamemodule::HostApi*) {
    const char* digest = std::getenv("GRIDFALL_TEST_DOL_DIGEST");
    descriptor.functions = functions;
    descriptor.functionCount = 1;
    descriptor.traceRingProvider = traceProvider;
    descriptor.dolDigest = digest != nullptr ? digest : "";
    return &descriptor;
}
