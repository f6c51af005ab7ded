// A disc image (any container) through the disc reader as boot uses it: header and file
// table, every file read, then the executable and low memory loaded into guest memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "runtime/boot.h"
#include "runtime/disc.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace {

// Bytes read per input at most, so a file table claiming gigabytes stays quick.
constexpr uint64_t kReadBudget = 8u << 20;

void resetDisc() {
    disc::closeImage(theDisc.reader);
    theDisc.reader = nullptr;
    theDisc.files.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    diag::setLevel(diag::kFatal);
    guest::allocateMemory();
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
        uint8_t raw[256];
        if (readAt(theDisc, theDisc.dolOffset, raw, sizeof raw)) {
            const boot::DolHeader header = boot::parseDolHeader(raw);
            if (boot::dolImageEnd(header) <= boot::kMaxExecutableSize && boot::loadDol()) {
                boot::setupLowMemory();
            }
        }
    }
    resetDisc();
    return 0;
}
