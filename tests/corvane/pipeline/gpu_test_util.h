#pragma once
// A pipeline probe device shared by the tests of one program, and a compile check that
// reports the WGSL and Dawn's message on failure.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/pipeline/wgsl.h"
#include "testing/pipeline_probe/probe.h"

namespace pipetest {

// The device of this test program, or null when no Vulkan adapter exists.
inline probe::Device* device() {
  static std::unique_ptr<probe::Device> d = [] {
    auto gpu = std::make_unique<probe::Device>();
    if (!gpu->create()) gpu.reset();
    return gpu;
  }();
  return d.get();
}

// Builds module and pipeline in error scopes; a failure carries the text and the message.
inline ::testing::AssertionResult compiles(const probe::Probe& p) {
  if (device() == nullptr) return ::testing::AssertionFailure() << "no Vulkan device";
  probe::Compiled c = probe::compile(*device(), p);
  if (c.pipeline) wgpuRenderPipelineRelease(c.pipeline);
  if (c.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "Dawn: " << c.message << "\n"
         << corvane::gfx::gx::build_shader_source(p.config.shaderConfig, p.output_kind, p.normal_target);
}

}  // namespace pipetest
