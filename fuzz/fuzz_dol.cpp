// A DOL executable as boot loads it: placed on a minimal disc (header, empty file table),
// its header parsed, its sections loaded into guest memory (each must fit or be refused),
// then low memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/boot_disc.h"
#include "fuzz/fuzz_file.h"

namespace {

constexpr uint32_t kFstOffset = 0x440;
constexpr uint32_t kDolOffset = 0x460;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initBoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(kDolOffset, 0);
    const char id[] = "GKQE4T";
    std::copy(id, id + 6, image.begin());
    put32(image, 0x1C, 0xC2339F3D);
    put32(image, 0x420, kDolOffset);
    put32(image, 0x424, kFstOffset);
    put32(image, 0x428, 12);
    image[kFstOffset] = 1;          // root directory
    put32(image, kFstOffset + 8, 1);  // one entry: itself
    image.insert(image.end(), data, data + size);

    fuzz::MemFile file(image.data(), image.size());
    if (openDisc(theDisc, file.path())) fuzz::loadExecutable();
    fuzz::closeDisc();
    return 0;
}
