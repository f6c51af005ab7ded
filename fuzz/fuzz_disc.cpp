// A disc image (any container) through the disc reader as boot uses it: header and file
// table, every file read, then the executable and low memory loaded into guest memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/boot_disc.h"
#include "fuzz/fuzz_file.h"

namespace {

// Bytes read per input at most, so a file table claiming gigabytes stays quick.
constexpr uint64_t kReadBudget = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initBoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemFile file(data, size);
    if (openDisc(theDisc, file.path())) {
        std::vector<uint8_t> chunk(64 * 1024);
        uint64_t budget = kReadBudget;
        for (const DiscFile& f : theDisc.files) {
            for (uint64_t at = 0; at < f.size && budget > 0;) {
                const uint32_t n = uint32_t(std::min<uint64_t>({chunk.size(), f.size - at, budget}));
                if (!readAt(theDisc, f.offset + at, chunk.data(), n)) break;
                at += n;
                budget -= n;
            }
        }
        fuzz::loadExecutable();
    }
    fuzz::closeDisc();
    return 0;
}
