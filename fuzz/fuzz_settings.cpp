// settings.ini text through the settings reader (the canonical file it gives must read back to
// itself), and the same bytes as GRIDFALL_SET overrides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    diag::setLevel(diag::kFatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    settings::Settings s;
    settings::parseText(s, text);
    settings::clamp(s);
    const std::string canonical = settings::serialize(s);
    settings::Settings again;
    settings::parseText(again, canonical);
    settings::clamp(again);
    if (settings::serialize(again) != canonical) std::abort();
    // Overrides are not trimmed, so their values need not survive the file format.
    settings::applyOverrides(again, text);
    settings::clamp(again);
    settings::serialize(again);
    return 0;
}
