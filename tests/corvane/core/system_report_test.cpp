// System report: the parsers on small fixtures, and the report's lines on this machine.
#include "corvane/core/system_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/utsname.h>

#include "corvane/core/log.h"

namespace si = corvane::system_info;
namespace fs = std::filesystem;

namespace {

struct Line {
  corvane::LogLevel level;
  std::string module;
  std::string text;
};
std::vector<Line> g_lines;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  // Constructing a std::string from a null pointer is undefined, so a null module is stored as an
  // empty name.
  g_lines.push_back({level, module ? module : "", std::string(message, length)});
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, which lets a test build a deep tree by naming just its files.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SystemReport, CpuModelIsTheLastListedName) {
  struct Case {
    const char* name;
    const char* cpuinfo;
    const char* model;
  } cases[] = {
      {"two identical processors",
       "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\nflags\t: fpu\n\n"
       "processor\t: 1\nmodel name\t: AMD EPYC 7B13\n",
       "AMD EPYC 7B13"},
      {"different processors", "model name : First CPU\nmodel name : Second CPU  \n",
       "Second CPU"},
      {"no trailing newline", "model name\t: Solo", "Solo"},
      {"none listed", "processor\t: 0\nmodel\t: 1\nmodel name extra: x\n", ""},
      {"empty", "", ""},
  };
  // Besides the last match winning, the table checks that trailing spaces are trimmed and that the
  // key must match in full: neither "model" nor "model name extra" counts as "model name".
  for (const Case& c : cases) {
    EXPECT_EQ(si::detail::cpu_model_from_cpuinfo(c.cpuinfo), c.model) << c.name;
  }
}

TEST(SystemReport, OsNameFromOsRelease) {
  struct Case {
    const char* name;
    const char* text;
    const char* os;
  } cases[] = {
      {"pretty name", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"single quotes and comments", "# comment\nPRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"escapes", "PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n", "Say \"hi\" $x"},
      {"bare value", "PRETTY_NAME=Gentoo\n", "Gentoo"},
      {"name and version", "NAME=Foo\nVERSION=\"3 (bar)\"\n", "Foo 3 (bar)"},
      {"name only", "NAME=Foo\n", "Foo"},
      {"nothing", "ID=foo\n", ""},
  };
  // PRETTY_NAME is preferred. Without it the name and version are joined, as in "Foo 3 (bar)", and
  // a lone name stands by itself. Inside double quotes a backslash escape yields the bare
  // character, so \$x becomes $x.
  for (const Case& c : cases) {
    EXPECT_EQ(si::detail::os_name_from_os_release(c.text), c.os) << c.name;
  }
}

TEST(SystemReport, DrmCardsInNumberOrderWithoutConnectors) {
  char tmpl[] = "/tmp/gf-drm-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  // card10 is created next to card2 because text order would put card10 first; the expected list
  // has card2 first, by number.
  write(root / "card10/device/vendor", "0x1002\n");
  write(root / "card10/device/device", "0x73bf\n");
  fs::create_directories(root / "bus/drivers/amdgpu");
  // The relative target is resolved from card10/device, so two steps up reach the root and then
  // bus/drivers/amdgpu. The driver name expected below is the last part of that target.
  fs::create_symlink("../../bus/drivers/amdgpu", root / "card10/device/driver");
  write(root / "card2/device/vendor", "0x8086\n");  // no device id, no driver link
  // The connector folder, the render node and the plain version file must all be left out,
  // although two of them carry a vendor id.
  write(root / "card0-HDMI-A-1/device/vendor", "0x8086\n");
  write(root / "renderD128/device/vendor", "0x8086\n");
  write(root / "version", "drm 1.1.0\n");
  EXPECT_EQ(si::detail::drm_card_names(root),
            (std::vector<std::string>{"unknown driver (0x8086:?)", "amdgpu (0x1002:0x73bf)"}));
  // A missing root gives an empty list and not an error.
  EXPECT_TRUE(si::detail::drm_card_names(root / "absent").empty());
  fs::remove_all(root);
}

// Runs the real report with its lines captured, in an environment where graphics drivers have a
// runtime folder of their own.
class SystemReportHere : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gf-xdg-XXXXXX";  // Mesa wants a private runtime folder
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    runtime_ = tmpl;
    // The last argument 1 replaces a value already present in the environment.
    setenv("XDG_RUNTIME_DIR", tmpl, 1);
    g_lines.clear();
    corvane::detail::g_log_callback = capture;
    corvane::detail::g_log_min_level = 0;
  }
  void TearDown() override {
    corvane::detail::g_log_callback = nullptr;
    fs::remove_all(runtime_);
  }
  fs::path runtime_;
};

TEST_F(SystemReportHere, FiveFactsInOrder) {
  si::log_system_info();
  std::string all;
  for (const Line& l : g_lines) all += l.text + "\n";
  // Four fixed lines come first, then at least one GPU line. This has to be an assertion that
  // stops the test, because the checks below index into g_lines.
  ASSERT_GE(g_lines.size(), 5u) << all;
  for (const Line& l : g_lines) {
    EXPECT_EQ(l.module, "corvane::system_info");
    EXPECT_EQ(l.level, corvane::LogLevel::Info) << l.text;
  }

  // CPU: the model name /proc/cpuinfo lists.
  const std::string cpuinfo = read("/proc/cpuinfo");
  const size_t at = cpuinfo.find("model name");
  ASSERT_NE(at, std::string::npos);
  const size_t colon = cpuinfo.find(':', at);
  // Skips the colon and the space after it. The length is the distance from the colon to the
  // newline less those same two characters.
  std::string first = cpuinfo.substr(colon + 2, cpuinfo.find('\n', colon) - colon - 2);
  EXPECT_EQ(g_lines[0].text.rfind("CPU model: ", 0), 0u) << g_lines[0].text;
  EXPECT_NE(g_lines[0].text.find(first), std::string::npos) << g_lines[0].text;

  // Memory: MemTotal of /proc/meminfo, in whole MiB.
  const std::string meminfo = read("/proc/meminfo");
  // Relies on MemTotal being the first line of /proc/meminfo. stoull skips the leading spaces and
  // stops at the unit, leaving the number of KiB.
  const uint64_t kib = std::stoull(meminfo.substr(meminfo.find(':') + 1));
  // Shifting right by 10 divides by 1024 and rounds down: 16384500 KiB gives 16000 MiB.
  EXPECT_EQ(g_lines[1].text, "Memory: " + std::to_string(kib >> 10) + " MiB");

  EXPECT_EQ(g_lines[2].text, "Architecture: x86_64");

  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  const std::string os = si::detail::os_name_from_os_release(read("/etc/os-release"));
  // Joins the distribution name with the kernel name and release from uname, so the expected line
  // is built from the machine the test runs on.
  EXPECT_EQ(g_lines[3].text, "OS: " + os + ", " + uts.sysname + " " + uts.release);

  bool llvmpipe = false;
  // Lines from index 4 onwards are GPU lines, one for each device.
  for (size_t i = 4; i < g_lines.size(); ++i) {
    EXPECT_EQ(g_lines[i].text.rfind("Detected GPU: ", 0), 0u) << g_lines[i].text;
    if (g_lines[i].text.find("llvmpipe") != std::string::npos) llvmpipe = true;
  }
  std::vector<std::string> vulkan;
  // The exact line count is checked only when Vulkan can be queried and lists a device; otherwise
  // the prefix check above is all that applies to the GPU lines.
  if (si::detail::vulkan_device_names(vulkan) && !vulkan.empty()) {
    EXPECT_TRUE(llvmpipe) << "lavapipe is installed here\n" << all;
    EXPECT_EQ(g_lines.size(), 4 + vulkan.size());
  }
}

}  // namespace
