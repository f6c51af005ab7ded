// The smoke tool of the sanitizer tree under LeakSanitizer: start-up, frames and shutdown
// leave nothing of the layer's behind, on Vulkan (lavapipe) and on Null with the SDL renderer.
//
// What the system libraries keep is let through, by the library that made the allocation:
// dbus (SDL's screen-saver calls), Mesa's Vulkan drivers with LLVM, the Vulkan loader and X.
// Mesa's drivers are unloaded before the leak check, so LeakSanitizer cannot name them (it
// prints a stale or no module); the test reads where each library was loaded from the
// dynamic linker's file log (LD_DEBUG=files) and attributes the allocating frame itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/corvane/core/window_test_util.h"

namespace fs = std::filesystem;

namespace {

struct Library {
  uint64_t base, size;
  std::string name;
};

std::vector<Library> loaded_libraries(const fs::path& dir) {
  std::vector<Library> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("ld.", 0) != 0) continue;
    std::istringstream in(window_test::read_file(entry.path()));
    std::string line, current;
    while (std::getline(in, line)) {
      const size_t file = line.find("file=");
      if (file != std::string::npos && line.find("generating link map") != std::string::npos) {
        const size_t end = line.find(' ', file);
        current = line.substr(file + 5, end - file - 5);
        continue;
      }
      const size_t base = line.find("base: 0x");
      const size_t size = line.find("size: 0x");
      if (base != std::string::npos && size != std::string::npos && !current.empty()) {
        out.push_back({std::stoull(line.substr(base + 8), nullptr, 16),
                       std::stoull(line.substr(size + 8), nullptr, 16), current});
        current.clear();
      }
    }
  }
  return out;
}

std::string library_at(const std::vector<Library>& libs, uint64_t address) {
  for (const Library& l : libs)
    if (address >= l.base && address < l.base + l.size) return l.name;
  return "";  // the program itself, or nothing
}

bool allowed(const std::string& library) {
  static const char* const kAllowed[] = {"libdbus-1.so",    "libvulkan_",  "libVkLayer_MESA",
                                         "libLLVM",         "libvulkan.so", "libX11",
                                         "libxcb",          "libdrm",       "libgallium"};
  for (const char* a : kAllowed)
    if (library.find(a) != std::string::npos) return true;
  return false;
}

// The leaks of a LeakSanitizer report whose allocating frame (#1) is not in an allowed library,
// with that library's name.
std::vector<std::string> unexplained_leaks(const std::string& log,
                                           const std::vector<Library>& libs) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line, block;
  bool in_block = false;
  auto finish = [&] {
    if (in_block) out.push_back(block);
    in_block = false;
    block.clear();
  };
  while (std::getline(in, line)) {
    if (line.find(" allocated from:") != std::string::npos) {
      finish();
      block = line + "\n";
      continue;
    }
    const size_t frame = line.find("#1 0x");
    if (!block.empty() && frame != std::string::npos) {
      const uint64_t address = std::stoull(line.substr(frame + 3), nullptr, 16);
      const std::string library = library_at(libs, address);
      block += line + "   [loaded there: " + (library.empty() ? "none" : library) + "]\n";
      in_block = !allowed(library);
      if (!in_block) block.clear();
    }
  }
  finish();
  return out;
}

class LeakTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "needs the sanitizer tree";
#endif
    dir_ = fs::temp_directory_path() /
           ("corvane_leak_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }

  void check(std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), (window_test::build_dir() / "testing" / "corvane_smoke").string());
    args.insert(args.end(), {"--cache", (dir_ / "cache").string()});
    env.push_back("ASAN_OPTIONS=detect_leaks=1");
    env.push_back("LSAN_OPTIONS=exitcode=23");
    env.push_back("LD_DEBUG=files");
    env.push_back("LD_DEBUG_OUTPUT=" + (dir_ / "ld").string());
    const auto r = window_test::run(args, dir_ / "smoke.log", env);
    ASSERT_TRUE(r.exited) << r.log;
    EXPECT_NE(r.log.find("smoke: everything released"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ERROR: AddressSanitizer"), std::string::npos) << r.log;
    EXPECT_TRUE(r.code == 0 || r.code == 23) << r.log;
    if (r.code == 23) {
      const std::vector<Library> libs = loaded_libraries(dir_);
      ASSERT_FALSE(libs.empty());
      for (const std::string& leak : unexplained_leaks(r.log, libs)) ADD_FAILURE() << leak;
    }
  }

  fs::path dir_;
};

TEST_F(LeakTest, VulkanStartFramesShutdown) {
  check({"--backend", "vulkan", "--allow-cpu", "--frames", "5", "--imgui-window", "10,10,100,80"},
        {});
}

TEST_F(LeakTest, NullWithSdlRendererStartFramesShutdown) {
  check({"--backend", "null", "--frames", "5", "--imgui-window", "10,10,100,80"},
        {"GRIDFALL_ALLOW_NULL_GPU=1"});
}

}  // namespace
