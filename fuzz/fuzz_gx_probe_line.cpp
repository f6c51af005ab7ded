// gx_api_probe's script lines: the input is one script, split line by line as the probe
// splits them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "testing/gx_api_probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    gxprobe::Line line;
    for (std::string text; std::getline(in, text);) {
        if (gxprobe::splitLine(text, line) && line.name.empty()) return 1;
    }
    return 0;
}
