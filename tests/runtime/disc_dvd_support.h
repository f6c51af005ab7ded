// Helpers shared by the disc, DVD and boot tests: temporary folders, synthetic images on
// disk and a capture of the host log.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "tests/support/temp_dir.h"
#include "testing/mkdisc/synth_disc.h"

namespace testsupport {

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Sends the host log to a file for as long as it lives; text() reads what was logged.
class LogCapture {
public:
    LogCapture() : path_(dir_.file("log.txt")) { diag::setLogFile(path_.c_str()); }
    ~LogCapture() { diag::setLogFile(nullptr); }
    std::string text() const { return readText(path_); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace testsupport
