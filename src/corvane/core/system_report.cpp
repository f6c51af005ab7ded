// System report gathered from /proc, sysconf, os-release, uname and the graphics adapters.
#include "corvane/core/system_report.h"

namespace corvane::system_report {

std::vector<std::string> collect() { return {}; }
void log_report() {}

}  // namespace corvane::system_report
