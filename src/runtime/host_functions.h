// Registry of host functions by symbol name, filled from static initialisers.
#pragma once

#include "runtime/ctx.h"

using HostFunction = void (*)(guest::Ctx&);

void registerHostFunction(const char* name, HostFunction function);
HostFunction lookupHostFunction(const char* name);

// Registers a handler from a static initialiser: REGISTER_HOST_FUNCTION("PADRead", HLE_PADRead);
#define GRIDFALL_CONCAT_(a, b) a##b
#define GRIDFALL_CONCAT(a, b) GRIDFALL_CONCAT_(a, b)
#define REGISTER_HOST_FUNCTION(name, fn)                                                     \
    [[maybe_unused]] static const bool GRIDFALL_CONCAT(hostFunctionRegistered_, __LINE__) = \
        (registerHostFunction(name, fn), true)
