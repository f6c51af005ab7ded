// A pipeline cache file (the first byte even) or a bundled seed (odd) as the pipeline system
// finds it at start-up: opened, checked, moved aside when damaged, pruned, loaded and merged.
// No device: the warm-up's builds come back empty.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "corvane/pipeline/pipelines.h"

namespace {

std::string g_cache, g_resources;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  char tmpl[] = "/tmp/fuzz_pipeline_cache_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_cache = std::string(tmpl) + "/cache";
  g_resources = std::string(tmpl) + "/resources";
  std::filesystem::create_directories(g_cache);
  std::filesystem::create_directories(g_resources);
  corvane::mutable_config().cache_path = g_cache.c_str();
  corvane::mutable_config().resources_path = g_resources.c_str();
  corvane::gfx::detail::set_no_compile_thread(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  for (const auto& dir : {g_cache, g_resources})
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      std::filesystem::remove(entry.path(), ec);
  if (size == 0) return 0;
  const bool seed = data[0] & 1;
  write_file(seed ? g_resources + "/initial_pipeline_cache.db" : g_cache + "/pipeline_cache.db",
             data + 1, size - 1);
  corvane::gfx::initialize_pipelines();
  corvane::gfx::shutdown_pipelines();
  return 0;
}
