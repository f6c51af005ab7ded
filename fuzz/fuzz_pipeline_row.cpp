// A stored pipeline key (a cache row's 2772 bytes): the validator, and for every key it
// accepts the shader info and the WGSL generator, which must never end the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvane/core/log.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/pipeline/wgsl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::gx;
  // Short inputs overwrite the head of a fresh key, so small mutations reach every field.
  PipelineConfig config;
  std::memcpy(static_cast<void*>(&config), data, std::min(size, sizeof config));
  const ConfigCheck check = validate_config(config);
  if (!check.valid) return 0;
  (void)build_shader_info(config.shaderConfig);
  for (uint8_t kind = 0; kind < 3; ++kind)
    (void)corvane::gfx::gx::build_shader_source(config.shaderConfig, kind, kind == 2 ? -1 : 1);
  return 0;
}
