// A disc archive's ".zih" index as the disc overlay reads it: the entry scan, the member
// lookup against a fixed zip size and the rewrite that points members at patched bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> index(data, data + size);
    const std::vector<OverlayIndexEntry> entries = overlayIndexEntries(index);
    constexpr uint32_t kZipSize = 0x00123456;
    for (const char* member : {"ingameshell.wmp", "options.wmp"}) {
        for (long i = overlayFindEntry(entries, member, kZipSize); i >= 0;
             i = overlayFindEntry(entries, member, kZipSize, size_t(i) + 1)) {
            if (uint64_t(entries[size_t(i)].size) + entries[size_t(i)].offset > kZipSize) __builtin_trap();
        }
    }
    overlayRewriteIndex(index, {{"ingameshell.wmp", 0x1234, 0x00200000}, {"options.wmp", 0x99, 0x00300000}});
    if (index.size() != size) __builtin_trap();
    return 0;
}
