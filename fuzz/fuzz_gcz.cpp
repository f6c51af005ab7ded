// A GCZ image through the disc reader: open, then every group read.
#include "fuzz/read_image.h"
#include "runtime/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    diag::setLevel(diag::kFatal);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::readImage(data, size, "GCZ");
    return 0;
}
