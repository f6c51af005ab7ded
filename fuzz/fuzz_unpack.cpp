// A package through the updater's unpacker: every header judged, then extraction into a
// scratch folder (emptied after each input).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_file.h"
#include "runtime/log.h"
#include "update/update.h"

namespace {

std::string scratch;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    diag::setLevel(diag::kFatal);
    std::error_code ec;
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path(ec).string();
    std::string name = base + "/gridfall-fuzz-unpack-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) abort();
    scratch = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::MemFile file(data, size);
    std::string folder = scratch + "/new";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string error;
    update::unpackZip(file.path(), folder, error);
    // Nothing may land beside the target folder.
    for (const auto& entry : std::filesystem::directory_iterator(scratch, ec)) {
        if (entry.path().filename() != "new") __builtin_trap();
    }
    std::filesystem::remove_all(folder, ec);
    return 0;
}
