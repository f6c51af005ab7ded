// CPU services for translated code: indirect calls, traps, the time base, special-purpose
// registers, quantized paired-single loads and stores, cache-block zeroing, rfi.
#pragma once

#include <cstdint>

#include "runtime/ctx.h"
#include "runtime/func_table.h"

namespace guest {

// The translated function at exactly this guest address, or null.
GuestFunction findFunction(uint32_t address);
// Calls the translated function at the address; an unknown address is fatal.
void callIndirect(Ctx& ctx, uint32_t address);
[[noreturn]] void trap(Ctx& ctx, uint32_t address, const char* message);
[[noreturn]] void branchUnresolved(Ctx& ctx);

// The function table indirect calls search (published by the module loader).
void setFunctionTable(const gamemodule::FunctionEntry* entries, uint32_t count, uint32_t reserved);
uint32_t functionTableReserved();

// Nanoseconds of the monotonic clock since the first call.
uint64_t hostNanoseconds();
// The 40.5 MHz guest time base; never decreases, across threads and speed changes.
uint64_t timeBase();
void setTimeBaseSpeed(uint32_t factor);
uint32_t timeBaseSpeed();

uint32_t mfspr(Ctx& ctx, uint32_t spr, uint32_t pc);
void mtspr(Ctx& ctx, uint32_t spr, uint32_t value, uint32_t pc);
void psqLoad(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr);
void psqStore(Ctx& ctx, uint32_t fpr, uint32_t address, uint32_t w, uint32_t gqr);
void dcbz(Ctx& ctx, uint32_t address);
void rfi(Ctx& ctx);

}  // namespace guest
