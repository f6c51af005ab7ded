// System report: CPU, memory, architecture, operating system and graphics adapters, logged at start-up.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::system_info {

// Writes the report (log module "corvane::system_info"), at level info.
void log_system_info();

// The processor name from /proc/cpuinfo (the last one listed), or "Unknown".
std::string query_cpu_model();
// Total physical memory in bytes.
uint64_t query_memory_mib();
// Distribution name from /etc/os-release and the kernel from uname, or "Unknown".
std::string query_os_version();
// One "Detected GPU: {}" line per Vulkan physical device (else per /sys/class/drm card).
void log_gpus();

}  // namespace corvane::system_info
