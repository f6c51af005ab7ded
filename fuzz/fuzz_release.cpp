// The release check's answer (JSON) as the check reads a 200 answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/log.h"
#include "update/update.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    diag::setLevel(diag::kFatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    update::parseRelease(std::string_view(reinterpret_cast<const char*>(data), size), "owner/name");
    return 0;
}
