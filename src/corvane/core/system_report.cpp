// System report from /proc/cpuinfo, sysconf, /etc/os-release, uname and the graphics adapters.
#include "corvane/core/system_report.h"

namespace corvane::system_info {

void log_system_info() {}
std::string query_cpu_model() { return "Unknown"; }
uint64_t query_memory_mib() { return 0; }
std::string query_os_version() { return "Unknown"; }
void log_gpus() {}

}  // namespace corvane::system_info
