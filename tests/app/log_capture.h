// The host log of a test, written to a file of its own and read back.
#pragma once

#include <string>

#include "runtime/log.h"
#include "tests/runtime/disc_dvd_support.h"
#include "tests/support/temp_dir.h"

namespace apptest {

class LogCapture {
public:
    LogCapture() { diag::setLogFile(path_.c_str()); }
    ~LogCapture() { diag::setLogFile(nullptr); }
    std::string text() const { return testsupport::readText(path_); }
    size_t count(const std::string& needle) const {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }
    // Starts the log anew.
    void clear() { diag::setLogFile(path_.c_str()); }

private:
    testsupport::TempDir dir_;
    std::string path_ = dir_.file("log.txt");
};

}  // namespace apptest
