// One source for every loader fixture; FIXTURE selects the fault.
#include <cstdint>

#include "runtime/ctx.h"
#include "runtime/module_abi.h"

// An undefined FIXTURE counts as 0 in #if, which selects this one.
#define FIXTURE_GOOD 0
#define FIXTURE_NULL_INIT 1
#define FIXTURE_NO_EXPORT 2
#define FIXTURE_MISSING_IMPORTS 3
#define FIXTURE_NULL_TRACE 4
#define FIXTURE_WRONG_DIGEST 5
#define FIXTURE_UNSORTED 6
#define FIXTURE_DUPLICATE 7
#define FIXTURE_NULL_DIGEST 8
#define FIXTURE_TOO_MANY_NAMES 9

namespace {

// Each thread that calls provider gets its own ring.
thread_local diag::TraceRing ring{};
// The null-trace build never refers to it.
[[maybe_unused]]
diag::TraceRing* provider() { return &ring; }

// The three functions leave different values in r3, so a caller can tell which one ran.
void fnA(guest::Ctx& ctx) { ctx.r[3] = 0xA; }
void fnB(guest::Ctx& ctx) { ctx.r[3] = 0xB; }
void fnC(guest::Ctx& ctx) { ctx.r[3] = 0xC; }

#if FIXTURE == FIXTURE_UNSORTED
// Three distinct addresses, with only the last two out of order.
const gamemodule::FunctionEntry table[] = {{0x80003100, 0, fnA}, {0x80003300, 0, fnC}, {0x80003200, 0, fnB}};
#elif FIXTURE == FIXTURE_DUPLICATE
// 0x80003200 appears twice with different functions; the addresses still never decrease, so the
// repeat is the only fault.
const gamemodule::FunctionEntry table[] = {{0x80003100, 0, fnA}, {0x80003200, 0, fnB}, {0x80003200, 0, fnC}};
#else
const gamemodule::FunctionEntry table[] = {{0x80003100, 0, fnA}, {0x80003200, 0, fnB}, {0x80003300, 0, fnC}};
#endif

#if FIXTURE == FIXTURE_MISSING_IMPORTS
// Two names are meant to be unknown, so a report has more than one to list.
const char* const names[] = {"OSCreateThread", "FixtureMissingSecond", "FixtureMissingThird"};
constexpr uint32_t kNames = 3;
#elif FIXTURE == FIXTURE_TOO_MANY_NAMES
// 513 valid names: only the count is wrong.
struct ManyNames {
    const char* v[513];
    // v{} initialises the whole array, which a constexpr constructor needed before C++20; the loop
    // then fills it.
    constexpr ManyNames() : v{} {
        for (auto& n : v) n = "OSCreateThread";
    }
};
constexpr ManyNames manyNames;
const char* const* const names = manyNames.v;
constexpr uint32_t kNames = 513;
#else
// A null list goes together with a count of 0.
const char* const* const names = nullptr;
constexpr uint32_t kNames = 0;
#endif

#if FIXTURE == FIXTURE_WRONG_DIGEST
// As long as the good digest, so only the value differs.
constexpr const char* kDigest = "0123456789abcdef";
#elif FIXTURE == FIXTURE_NULL_DIGEST
constexpr const char* kDigest = nullptr;
#else
constexpr const char* kDigest = "cbf29ce484222325";
#endif

// Filled by position. The 3 is the table's length, so each table variant must keep three entries.
[[maybe_unused]] gamemodule::Descriptor descriptor{
    {}, table, 3, 0x5A5A5A5A, names, kNames, 0,
#if FIXTURE == FIXTURE_NULL_TRACE
    nullptr,
#else
    provider,
#endif
    kDigest};

}  // namespace

#if FIXTURE == FIXTURE_NO_EXPORT
// The same descriptor under another symbol name, so a lookup of gridfall_module_init finds
// nothing.
extern "C" __attribute__((visibility("default"))) const gamemodule::Descriptor* gridfall_module_start(
    const gamemodule::HostApi*) {
    return &descriptor;
}
#else
// C linkage and default visibility let the loader find the symbol by its plain name.
extern "C" __attribute__((visibility("default"))) const gamemodule::Descriptor* gridfall_module_init(
    const gamemodule::HostApi* api) {
#if FIXTURE == FIXTURE_NULL_INIT
    (void)api;
    return nullptr;
#else
    // A host with another API version gets null, the same answer as the null-init fixture gives.
    if (api->version != gamemodule::kHostApiVersion) return nullptr;
    return &descriptor;
#endif
}
#endif
