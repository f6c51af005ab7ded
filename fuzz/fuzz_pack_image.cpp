// A replacement image and its mip files through the virtual loader. Input: a flag byte (bit 0:
// the name ends in ".png", else ".dds"), then files, each a little-endian u32 length and its
// bytes: level 0, then mip files 1, 2, ... (a missing one ends the chain).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/texture/loader.h"

namespace {

struct Input {
  std::vector<std::vector<uint8_t>> files;
  std::string name;
};

bool read(void* user, const char* name, std::vector<uint8_t>& out) {
  const auto* in = static_cast<const Input*>(user);
  size_t level = 0;
  const std::string n(name);
  if (n != in->name) {
    const size_t at = n.rfind("_mip");
    if (at == std::string::npos) return false;
    level = std::strtoul(n.c_str() + at + 4, nullptr, 10);
  }
  if (level >= in->files.size()) return false;
  out = in->files[level];
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Input in;
  in.name = data[0] & 1 ? "pack/tex1_8x8_0_6.png" : "pack/tex1_8x8_0_6.dds";
  size_t at = 1;
  while (at + 4 <= size && in.files.size() < 16) {
    uint32_t n;
    std::memcpy(&n, data + at, 4);
    at += 4;
    const size_t take = std::min<size_t>(n, size - at);
    in.files.emplace_back(data + at, data + at + take);
    at += take;
  }
  const corvane::texture::VirtualReadCallbacks reader{read, &in};
  auto state = std::make_shared<corvane::texture::VirtualReadState>();
  (void)corvane::texture::load_virtual_texture(in.name, reader, state);
  return 0;
}
