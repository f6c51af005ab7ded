// The GX bridge's debugging switches: the input is the value of every GRIDFALL_GX_* switch
// (and GRIDFALL_BLEND_LOG) at once, parsed by the bridge's own reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hw/gx_bridge_impl.h"

namespace {
std::string g_value;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_value.assign(reinterpret_cast<const char*>(data), size);
    g_value = g_value.c_str();  // an environment value ends at its first NUL
    const gxbridge::detail::DebugSwitches s =
        gxbridge::detail::readDebugSwitches([](const char*) -> const char* { return g_value.c_str(); });
    return s.dumpStep == 0 || s.dumpCount == 0 ? 1 : 0;
}
