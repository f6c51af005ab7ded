// One entry of a game module's function table. Shared with the game module: ABI record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ctx.h"

namespace gamemodule {

// Entries are sorted by ascending guest address, each address at most once.
struct FunctionEntry {
    uint32_t address;  // guest address of the function's first instruction
    uint32_t padding;
    guest::GuestFunction function;
};

static_assert(sizeof(FunctionEntry) == 16);
static_assert(offsetof(FunctionEntry, address) == 0);
static_assert(offsetof(FunctionEntry, function) == 8);

}  // namespace gamemodule
