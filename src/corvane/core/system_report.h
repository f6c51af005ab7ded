// System report: CPU, memory, architecture, operating system and graphics adapters, logged at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::system_info {

// Writes the report (log module "corvane::system_info"), at level info.
void log_system_info();

// The processor name from /proc/cpuinfo, or "Unknown" when it cannot be read.
std::string query_cpu_model();
// Total physical memory in bytes (0 when the system does not say).
uint64_t query_memory_mib();
// "<distribution>, <kernel name> <kernel release>" from os-release and uname, or "Unknown".
std::string query_os_version();
// One "Detected GPU: {}" line per Vulkan physical device, else per DRM card.
void log_gpus();

namespace detail {
// The last "model name" of a /proc/cpuinfo text; empty when it lists none.
std::string cpu_model_from_cpuinfo(std::string_view text);
// PRETTY_NAME of an os-release text, else NAME and VERSION; empty when neither is there.
std::string os_name_from_os_release(std::string_view text);
// Names of the Vulkan physical devices; false when Vulkan is not available.
bool vulkan_device_names(std::vector<std::string>& names);
// "driver (vendor:device)" for every card<N> under a /sys/class/drm folder.
std::vector<std::string> drm_card_names(const std::filesystem::path& drm_folder);
}  // namespace detail

}  // namespace corvane::system_info
