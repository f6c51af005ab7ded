// corvane_smoke's capture inputs: the input is a peek list (one peek a line), and its first
// line is also tried as a --copy-readback argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/smoke/capture_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<corvane::gx::readback::PeekItem> peeks;
    uint64_t bad = 0;
    if (smoke::parse_peek_list(text, peeks, bad)) {
        for (size_t i = 0; i < peeks.size(); ++i)
            if (peeks[i].key != i + 1 || peeks[i].kind > 1) __builtin_trap();
    }
    uint64_t address = 0;
    std::string path;
    if (smoke::parse_copy_readback(text.substr(0, text.find('\n')), address, path) &&
        (address == 0 || path.empty()))
        __builtin_trap();
    return 0;
}
