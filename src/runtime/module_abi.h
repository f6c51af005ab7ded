// The interface between the host and a game module: the host API table the host hands over
// and the descriptor the module answers with. Shared with the game module: every offset is ABI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ctx.h"
#include "runtime/func_table.h"
#include "runtime/log.h"

namespace gamemodule {

inline constexpr uint32_t kHostApiVersion = 1;
// Most host functions a module may name; the import array has this many slots.
inline constexpr uint32_t kImportSlots = 512;

struct HostApi {
    uint32_t version;  // 0, then 4 zero bytes
    uint32_t versionPadding;
    uint8_t* mainMemory;   // 8
    uint8_t* lockedCache;  // 16
    uint32_t* pending;     // 24: not 0 while the translated code should call checkInterrupts
    uint32_t (*slowRead)(uint32_t address, uint32_t size);                  // 32
    void (*slowWrite)(uint32_t address, uint32_t value, uint32_t size);     // 40
    uint8_t* (*slowHostPointer)(uint32_t address);                          // 48
    void (*callIndirect)(guest::Ctx* ctx, uint32_t address);                // 56
    void (*checkInterrupts)(guest::Ctx* ctx);                               // 64
    void (*trap)(guest::Ctx* ctx, uint32_t address, const char* message);   // 72, never returns
    uint32_t (*mfspr)(guest::Ctx* ctx, uint32_t spr, uint32_t pc);          // 80
    void (*mtspr)(guest::Ctx* ctx, uint32_t spr, uint32_t value, uint32_t pc);  // 88
    void (*writeMsr)(guest::Ctx* ctx, uint32_t value);                      // 96
    uint64_t (*timeBase)();                                                 // 104
    void (*psqLoad)(guest::Ctx* ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr);   // 112
    void (*psqStore)(guest::Ctx* ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr);  // 120
    void (*dcbz)(guest::Ctx* ctx, uint32_t address);                        // 128
    void (*rfi)(guest::Ctx* ctx);                                           // 136
    void** imports;  // 144: the import array, slot i = the module's i-th host-function name
};

static_assert(sizeof(HostApi) == 152);
static_assert(offsetof(HostApi, mainMemory) == 8);
static_assert(offsetof(HostApi, lockedCache) == 16);
static_assert(offsetof(HostApi, pending) == 24);
static_assert(offsetof(HostApi, slowRead) == 32);
static_assert(offsetof(HostApi, slowWrite) == 40);
static_assert(offsetof(HostApi, slowHostPointer) == 48);
static_assert(offsetof(HostApi, callIndirect) == 56);
static_assert(offsetof(HostApi, checkInterrupts) == 64);
static_assert(offsetof(HostApi, trap) == 72);
static_assert(offsetof(HostApi, mfspr) == 80);
static_assert(offsetof(HostApi, mtspr) == 88);
static_assert(offsetof(HostApi, writeMsr) == 96);
static_assert(offsetof(HostApi, timeBase) == 104);
static_assert(offsetof(HostApi, psqLoad) == 112);
static_assert(offsetof(HostApi, psqStore) == 120);
static_assert(offsetof(HostApi, dcbz) == 128);
static_assert(offsetof(HostApi, rfi) == 136);
static_assert(offsetof(HostApi, imports) == 144);

struct Descriptor {
    uint8_t reserved[8];               // the module's own
    const FunctionEntry* functions;    // 8: sorted by ascending guest address
    uint32_t functionCount;            // 16
    uint32_t functionTableReserved;    // 20: carried with the table, never interpreted
    const char* const* hostFunctionNames;  // 24: the module's import order
    uint32_t hostFunctionCount;        // 32
    uint32_t padding;                  // 36
    diag::TraceProvider traceRingProvider;  // 40: null: the host keeps its own rings
    const char* dolDigest;             // 48: fnv1a64Hex of the executable, 16 lowercase digits
};

static_assert(sizeof(Descriptor) == 56);
static_assert(offsetof(Descriptor, functions) == 8);
static_assert(offsetof(Descriptor, functionCount) == 16);
static_assert(offsetof(Descriptor, functionTableReserved) == 20);
static_assert(offsetof(Descriptor, hostFunctionNames) == 24);
static_assert(offsetof(Descriptor, hostFunctionCount) == 32);
static_assert(offsetof(Descriptor, traceRingProvider) == 40);
static_assert(offsetof(Descriptor, dolDigest) == 48);

static_assert(sizeof(diag::TraceRing) == 264);
static_assert(offsetof(diag::TraceRing, loop) == 0);
static_assert(offsetof(diag::TraceRing, count) == 4);
static_assert(offsetof(diag::TraceRing, addresses) == 8);

// The one export of a game module.
using InitFunction = const Descriptor* (*)(const HostApi* api);
inline constexpr const char* kInitExport = "gridfall_module_init";

}  // namespace gamemodule
