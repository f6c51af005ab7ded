// A PNG file through the image loader, from memory and from a file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvane/core/log.h"
#include "corvane/texture/png.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane::gfx;
    (void)png::load_png(std::span<const uint8_t>(data, size));
    fuzz::MemFile file(data, size);
    (void)png::load_png_file(file.path());
    return 0;
}
