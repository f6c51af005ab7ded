#pragma once
// Helpers of the window tests: running the smoke tool with its output in a file, and reading
// the X screen dumps that xwd writes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace window_test {

struct RunResult {
  bool exited = false;
  int code = -1;    // exit code when exited
  int signal = 0;   // terminating signal otherwise
  std::string log;  // standard output and standard error
};

// This tree's build folder (set by the test registration).
inline std::filesystem::path build_dir() {
  const char* dir = std::getenv("GRIDFALL_BUILD_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::current_path();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `args` with the environment less `unset` plus `extra` ("NAME=value"); both output
// streams go to `log_path`.
inline RunResult run(const std::vector<std::string>& args, const std::filesystem::path& log_path,
                     const std::vector<std::string>& extra = {},
                     const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& name : unset)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) drop = true;
    for (const std::string& x : extra)
      if (entry.compare(0, x.find('=') + 1, x.substr(0, x.find('=') + 1)) == 0) drop = true;
    if (!drop) env_strings.push_back(entry);
  }
  for (const std::string& x : extra) env_strings.push_back(x);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = args;
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  RunResult r;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.log = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  r.log = read_file(log_path);
  return r;
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// A TrueColor ZPixmap dump of xwd: a big-endian header of 25 words, the window name, the
// colour map, then the rows.
struct XwdImage {
  uint32_t width = 0, height = 0;
  uint32_t bytes_per_pixel = 0, bytes_per_line = 0;
  bool lsb_first = true;
  uint32_t masks[3] = {};
  std::string pixels;

  bool load(const std::filesystem::path& path) {
    const std::string data = read_file(path);
    if (data.size() < 100) return false;
    uint32_t h[25];
    for (int i = 0; i < 25; ++i) {
      const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + i * 4;
      h[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    const uint32_t header_size = h[0], format = h[2];
    width = h[4];
    height = h[5];
    lsb_first = h[7] == 0;
    bytes_per_line = h[12];
    masks[0] = h[14];
    masks[1] = h[15];
    masks[2] = h[16];
    const uint32_t ncolors = h[19];
    bytes_per_pixel = h[11] / 8;  // 24 bits: packed 3-byte pixels in padded rows
    if (format != 2 || (bytes_per_pixel != 3 && bytes_per_pixel != 4) ||
        bytes_per_line < uint64_t{width} * bytes_per_pixel)
      return false;
    const uint64_t offset = uint64_t{header_size} + uint64_t{ncolors} * 12;
    if (data.size() < offset + uint64_t{bytes_per_line} * height) return false;
    pixels = data.substr(offset, uint64_t{bytes_per_line} * height);
    return true;
  }

  Rgb at(uint32_t x, uint32_t y) const {
    const auto* p = reinterpret_cast<const uint8_t*>(pixels.data()) + uint64_t{y} * bytes_per_line +
                    uint64_t{x} * bytes_per_pixel;
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes_per_pixel; ++i)
      v |= uint32_t{p[lsb_first ? i : bytes_per_pixel - 1 - i]} << (8 * i);
    uint8_t c[3];
    for (int i = 0; i < 3; ++i) {
      const uint32_t m = masks[i];
      c[i] = m == 0 ? 0 : static_cast<uint8_t>((v & m) >> __builtin_ctz(m));
    }
    return {c[0], c[1], c[2]};
  }
};

// Lines of `log` that contain `text`, in order.
inline std::vector<size_t> positions(const std::string& log, const std::string& text) {
  std::vector<size_t> out;
  for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
    out.push_back(p);
  return out;
}

}  // namespace window_test
