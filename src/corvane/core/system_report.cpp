// System report from /proc/cpuinfo, sysconf, os-release, uname and the graphics adapters.
#include "corvane/core/system_report.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "corvane/core/log.h"

namespace corvane::system_info {

namespace {

const LogModule Log{"corvane::system_info"};

// Reads to the end of the stream instead of asking for a size, because files under /proc and /sys
// do not report their real length. nullopt means the open or read failed, while an empty file
// gives an empty string.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The result is a view into the caller's text and must not outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Calls `fn(line)` for every line of `text`.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // "a\n\nb" yields "a", "" and "b". A final newline adds no extra empty line, and empty text
  // yields no call at all.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// An os-release value: double-quoted (with backslash escapes), single-quoted or bare.
std::string unquote(std::string_view v) {
  v = trim(v);
  // The size test stops a lone quote from counting as both the opening and the closing one.
  // Backslashes stay literal in this form.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // Drops the backslash and keeps the character after it, so \" becomes a plain quote. A
      // backslash at the very end has nothing to escape and is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

// --- Vulkan, loaded at run time; only the calls and fields the report reads.
using VkInstance = struct VkInstance_T*;
using VkPhysicalDevice = struct VkPhysicalDevice_T*;
using VkResult = int32_t;
using PFN_vkVoidFunction = void (*)();
using PFN_vkGetInstanceProcAddr = PFN_vkVoidFunction (*)(VkInstance, const char*);

// This struct and the next are handed to the Vulkan loader as raw memory, so field order and types
// must match the Vulkan C ABI exactly.
struct VkApplicationInfo {
  int32_t sType;  // 0
  const void* pNext;
  const char* pApplicationName;
  uint32_t applicationVersion;
  const char* pEngineName;
  uint32_t engineVersion;
  uint32_t apiVersion;
};

struct VkInstanceCreateInfo {
  int32_t sType;  // 1
  const void* pNext;
  uint32_t flags;
  const VkApplicationInfo* pApplicationInfo;
  uint32_t enabledLayerCount;
  const char* const* ppEnabledLayerNames;
  uint32_t enabledExtensionCount;
  const char* const* ppEnabledExtensionNames;
};

using PFN_vkCreateInstance = VkResult (*)(const VkInstanceCreateInfo*, const void*, VkInstance*);
using PFN_vkDestroyInstance = void (*)(VkInstance, const void*);
using PFN_vkEnumeratePhysicalDevices = VkResult (*)(VkInstance, uint32_t*, VkPhysicalDevice*);
using PFN_vkGetPhysicalDeviceProperties = void (*)(VkPhysicalDevice, void*);

// VkPhysicalDeviceProperties: five 32-bit fields, then deviceName[256]; the whole record
// (limits and sparse properties follow) is well under the buffer given to it.
constexpr size_t kDeviceNameOffset = 20;
constexpr size_t kDeviceNameSize = 256;
constexpr size_t kPropertiesBuffer = 4096;
// VK_INCOMPLETE is a success code: the array was filled, but more devices exist than it could
// hold.
constexpr VkResult kVkIncomplete = 5;

}  // namespace

namespace detail {

std::string cpu_model_from_cpuinfo(std::string_view text) {
  std::string model;
  for_each_line(text, [&](std::string_view line) {
    // Only the first colon separates key from value, so a value may contain colons itself. Both
    // sides are trimmed because the file pads its keys with tabs.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    if (trim(line.substr(0, colon)) == "model name") {
      // Each match overwrites the one before, as the file repeats the entry for every logical
      // processor.
      model = std::string(trim(line.substr(colon + 1)));
    }
  });
  return model;
}

std::string os_name_from_os_release(std::string_view text) {
  std::string pretty, name, version;
  for_each_line(text, [&](std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    // The key is compared as written, without trimming before the equals sign. If a key occurs
    // twice, the later value wins.
    const std::string_view key = line.substr(0, eq);
    if (key == "PRETTY_NAME") pretty = unquote(line.substr(eq + 1));
    else if (key == "NAME") name = unquote(line.substr(eq + 1));
    else if (key == "VERSION") version = unquote(line.substr(eq + 1));
  });
  if (!pretty.empty()) return pretty;
  // NAME alone is returned without a version, whereas VERSION alone gives an empty result.
  if (!name.empty() && !version.empty()) return name + " " + version;
  return name;
}

// Opens the loader, creates a bare instance, lists its devices and copies out their names. names
// is cleared first, so an early failure leaves it empty. True with no names is possible when
// Vulkan works but reports no device.
bool vulkan_device_names(std::vector<std::string>& names) {
  names.clear();
  void* lib = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib, "vkGetInstanceProcAddr"));
  if (get_proc == nullptr) {
    dlclose(lib);
    return false;
  }
  // vkCreateInstance is one of the few functions that can be looked up without an instance. The
  // lookups further down need the instance just created.
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  VkInstance instance = nullptr;
  VkApplicationInfo app{0, nullptr, "corvane", 1, "corvane", 1, 1u << 22};  // Vulkan 1.0
  VkInstanceCreateInfo info{1, nullptr, 0, &app, 0, nullptr, 0, nullptr};
  if (create == nullptr || create(&info, nullptr, &instance) != 0 || instance == nullptr) {
    dlclose(lib);
    return false;
  }
  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      get_proc(instance, "vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      get_proc(instance, "vkGetPhysicalDeviceProperties"));
  bool ok = false;
  if (enumerate != nullptr && properties != nullptr) {
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    // The first call, with a null array, only fetches the count. The second fills the array and
    // may lower the count if a device has gone, hence the second resize.
    VkResult rc = enumerate(instance, &count, nullptr);
    if (rc == 0 && count > 0) {
      devices.resize(count);
      rc = enumerate(instance, &count, devices.data());  // incomplete keeps the prefix
      devices.resize(std::min<size_t>(count, devices.size()));
    }
    ok = rc == 0 || rc == kVkIncomplete;
    for (VkPhysicalDevice device : devices) {
      // The driver writes the complete properties record, not just the name, so the buffer has to
      // hold all of it.
      alignas(16) unsigned char props[kPropertiesBuffer] = {};
      properties(device, props);
      const char* name = reinterpret_cast<const char*>(props + kDeviceNameOffset);
      // strnlen keeps the read inside the name field, and the string copies the bytes out of the
      // temporary buffer.
      names.emplace_back(name, strnlen(name, kDeviceNameSize));
    }
  }
  // The instance must be destroyed before dlclose, because destroy points to code inside the
  // library.
  if (destroy != nullptr) destroy(instance, nullptr);
  dlclose(lib);
  return ok;
}

std::vector<std::string> drm_card_names(const std::filesystem::path& drm_folder) {
  std::vector<std::pair<int, std::string>> cards;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception, so the result is an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(drm_folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Accepts "card" plus one to five characters, which the next test requires to be digits. That
    // limits the number to 99999, so std::stoi below cannot overflow or fail.
    if (name.size() <= 4 || name.size() > 9 || name.compare(0, 4, "card") != 0) continue;
    if (!std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;  // connectors such as card0-HDMI-A-1
    }
    const std::filesystem::path device = entry.path() / "device";
    auto id = [&](const char* file) {
      const std::optional<std::string> text = read_text(device / file);
      // A missing id file shows as "?" so that the card is still listed.
      return text ? std::string(trim(*text)) : std::string("?");
    };
    std::error_code link_ec;
    std::string driver =
        std::filesystem::read_symlink(device / "driver", link_ec).filename().string();
    if (link_ec || driver.empty()) driver = "unknown driver";
    cards.emplace_back(std::stoi(name.substr(4)),
                       fmt::format("{} ({}:{})", driver, id("vendor"), id("device")));
  }
  // Sorting on the integer puts card2 before card10, which comparing the folder names would
  // reverse.
  std::sort(cards.begin(), cards.end());
  std::vector<std::string> names;
  for (auto& card : cards) names.push_back(std::move(card.second));
  return names;
}

}  // namespace detail

std::string query_cpu_model() {
  const std::optional<std::string> text = read_text("/proc/cpuinfo");
  if (!text) {
    Log.error("Unable to read /proc/cpuinfo");
    return "Unknown";
  }
  return detail::cpu_model_from_cpuinfo(*text);
}

uint64_t query_memory_mib() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot answer, so the test must come before the casts to unsigned.
  if (pages <= 0 || page_size <= 0) {
    Log.error("sysconf does not report the physical memory");
    return 0;
  }
  // With 4194304 pages of 4096 bytes this gives 17179869184, which log_system_info shifts right by
  // 20 to print 16384 MiB.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::string query_os_version() {
  std::string name;
  // The first file that can be read decides, even if it yields no name. The second path is tried
  // only when the first is unreadable.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (const std::optional<std::string> text = read_text(path)) {
      name = detail::os_name_from_os_release(*text);
      break;
    }
  }
  utsname uts{};
  if (uname(&uts) != 0) {
    Log.error("uname failed");
    // A distribution name is still useful without the kernel part, so "Unknown" is left for when
    // both are missing.
    return name.empty() ? "Unknown" : name;
  }
  const std::string kernel = fmt::format("{} {}", uts.sysname, uts.release);
  return name.empty() ? kernel : name + ", " + kernel;
}

void log_gpus() {
  std::vector<std::string> names;
  // DRM is consulted both when Vulkan is unavailable and when it lists no device. The error below
  // therefore means that both sources came up empty.
  if (!detail::vulkan_device_names(names) || names.empty()) {
    names = detail::drm_card_names("/sys/class/drm");
  }
  if (names.empty()) {
    Log.error("Unable to enumerate graphics adapters");
    return;
  }
  for (const std::string& name : names) Log.info("Detected GPU: {}", name);
}

void log_system_info() {
  Log.info("CPU model: {}", query_cpu_model());
  Log.info("Memory: {} MiB", query_memory_mib() >> 20);
  Log.info("Architecture: x86_64");
  Log.info("OS: {}", query_os_version());
  log_gpus();
}

}  // namespace corvane::system_info
