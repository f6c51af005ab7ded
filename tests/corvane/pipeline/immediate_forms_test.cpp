// The two forms of the GX immediate block without a device: the generated text of each and
// the group 1 and pipeline layouts built for each.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/wgsl.h"
#include "tests/corvane/pipeline/config_gen.h"

namespace {

using corvane::gfx::gx::build_shader_source;
using corvane::gpu::ImmediateBlock;

// Compares what the generators return for the two forms of the immediate block, without touching a
// device. The first test takes the uniform text of 300 generated configurations, applies two
// string edits to it and demands that the result equals the immediate text byte for byte. The
// second test asks for the group 1 entries and the pipeline layout descriptor of each form, with
// made-up handles standing in for the bind group layouts.
constexpr std::string_view kUniformDecl = "@group(1) @binding(1) var<uniform> imm: Immediate;\n";
constexpr std::string_view kImmediateDecl = "var<immediate> imm: Immediate;\n";
constexpr std::string_view kEnable = "enable chromium_experimental_immediate;\n";
constexpr std::string_view kDualSource = "enable dual_source_blending;\n";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The immediate form is the uniform form with imm declared as immediate data and the
// extension enabled after any dual-source line; nothing else differs.
TEST(ImmediateForms, TheTextsDifferOnlyInTheDeclarationAndTheEnableLine) {
  pipetest::ConfigGen gen(1515);
  for (int i = 0; i < 300; ++i) {
    const pipetest::Generated g = gen.next();
    SCOPED_TRACE(testing::Message() << "configuration " << i << ", output kind "
                                    << int(g.output_kind));
    const std::string uniform =
        build_shader_source(g.config.shaderConfig, g.output_kind, g.normal_target);
    // A call that leaves the block out must give the uniform form, since callers that don't name a
    // form depend on it.
    EXPECT_EQ(build_shader_source(g.config.shaderConfig, g.output_kind, g.normal_target,
                                  ImmediateBlock::Uniform),
              uniform);
    const std::string immediate = build_shader_source(g.config.shaderConfig, g.output_kind,
                                                      g.normal_target, ImmediateBlock::Immediate);
    // Exactly one declaration is needed for the edit below, which replaces only the first match.
    EXPECT_EQ(count(uniform, kUniformDecl), 1u);
    EXPECT_EQ(count(uniform, kEnable), 0u);
    EXPECT_EQ(count(immediate, kImmediateDecl), 1u);
    EXPECT_EQ(count(immediate, kEnable), 1u);
    // Searches for less than the full declaration, so a uniform left at binding 1 of any group or
    // under another name is caught as well.
    EXPECT_EQ(count(immediate, "@binding(1) var<uniform>"), 0u);

    std::string expected = uniform;
    expected.replace(expected.find(kUniformDecl), kUniformDecl.size(), kImmediateDecl);
    // Output kind 2 starts with the 29-byte dual-source line, so the enable line goes in at offset
    // 29. For other kinds head is 0, the comparison covers no characters and the line goes in at
    // the very start.
    const size_t head = g.output_kind == 2 ? kDualSource.size() : 0;
    ASSERT_EQ(expected.compare(0, head, kDualSource.substr(0, head)), 0);
    expected.insert(head, kEnable);
    EXPECT_EQ(immediate, expected);
  }
}

TEST(ImmediateForms, LayoutsOfEachForm) {
  struct Case {
    ImmediateBlock block;
    uint32_t group1_entries;
    uint32_t immediate_size;
  } cases[] = {{ImmediateBlock::Uniform, 2, 0}, {ImmediateBlock::Immediate, 1, 64}};
  // These handles point at nothing. They may be stored and compared, but never handed to WebGPU.
  const WGPUBindGroupLayout groups[3] = {reinterpret_cast<WGPUBindGroupLayout>(0x10),
                                         reinterpret_cast<WGPUBindGroupLayout>(0x20),
                                         reinterpret_cast<WGPUBindGroupLayout>(0x30)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block == ImmediateBlock::Uniform ? "uniform" : "immediate");
    WGPUBindGroupLayoutEntry entries[2];
    // 99 is no binding used here, so a match with i below shows that the call wrote the entry.
    for (WGPUBindGroupLayoutEntry& e : entries) e.binding = 99;
    // An assertion, because the count bounds the index into the two-element array.
    ASSERT_EQ(corvane::gfx::uniform_layout_entries(c.block, entries), c.group1_entries);
    for (uint32_t i = 0; i < c.group1_entries; ++i) {
      EXPECT_EQ(entries[i].binding, i);
      EXPECT_EQ(entries[i].buffer.type, WGPUBufferBindingType_Uniform);
      EXPECT_TRUE(entries[i].buffer.hasDynamicOffset);
      EXPECT_EQ(entries[i].visibility, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment);
    }
    if (c.group1_entries < 2) {
      EXPECT_EQ(entries[1].buffer.type, WGPUBufferBindingType_BindingNotUsed);
    }

    const WGPUPipelineLayoutDescriptor d = corvane::gx::pipeline_layout_descriptor(c.block, groups);
    EXPECT_EQ(corvane::gpu::to_string_view(d.label), "GX Pipeline Layout");
    ASSERT_EQ(d.bindGroupLayoutCount, 3u);
    // The descriptor points at the caller's array instead of a copy, so groups must outlive it.
    EXPECT_EQ(d.bindGroupLayouts, groups);
    EXPECT_EQ(d.immediateDataRangeByteSize, c.immediate_size);
    EXPECT_EQ(d.nextInChain, nullptr);
  }
}

}  // namespace
