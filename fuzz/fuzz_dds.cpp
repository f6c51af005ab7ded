// A DDS file through the image loaders: header, whole decode, and the partial loads that keep
// only the levels under a size limit, from memory and from a file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvane/core/log.h"
#include "corvane/texture/dds.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane::gfx;
    const std::span<const uint8_t> bytes(data, size);
    (void)parse_dds_header(bytes);
    (void)decode_dds(bytes);
    for (uint32_t limit : {1u, 64u, kMaxImageDimension}) (void)load_dds(bytes, limit);
    fuzz::MemFile file(data, size);
    (void)read_dds_file(file.path());
    (void)load_dds_file(file.path(), 16);
    return 0;
}
