// A pipeline probe configuration: the JSON parsed into a pipeline key, then, when accepted,
// the key through the shader info and the WGSL generator, which must give a defined text for
// any value a key can hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/core/log.h"
#include "corvane/pipeline/shader_info.h"
#include "corvane/pipeline/wgsl.h"
#include "testing/pipeline_probe/probe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  probe::Probe p;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!probe::parse_probe(text, p).empty()) return 0;
  (void)corvane::gx::build_shader_info(p.config.shaderConfig);
  (void)corvane::gfx::gx::build_shader_source(p.config.shaderConfig, p.output_kind, p.normal_target);
  return 0;
}
