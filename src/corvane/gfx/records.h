#pragma once
// The records of a frame under construction: arena positions, render passes with their
// commands, texture uploads and copies, and the ops that hand finished work to the render
// worker.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane/gfx/webgpu_ref.h"

namespace corvane::gfx {

struct TextureRef;  // the texture layer's GPU texture handle
struct RenderPass;

// Packed arena position: length << 32 | offset.
using Range = uint64_t;
inline constexpr Range make_range(uint32_t offset, uint32_t length) {
  return (uint64_t{length} << 32) | offset;
}
inline constexpr uint32_t range_offset(Range r) { return static_cast<uint32_t>(r); }
inline constexpr uint32_t range_length(Range r) { return static_cast<uint32_t>(r >> 32); }

struct Extent {
  uint32_t width;
  uint32_t height;
};

enum class CommandType : uint32_t {
  SetViewport = 0,
  SetScissor = 1,
  Draw = 2,
  CustomDraw = 3,
  DebugMarker = 4,
};
const char* command_type_name(CommandType type);

inline constexpr size_t kCommandPayloadSize = 144;
inline constexpr size_t kDrawDataSize = 128;

// Called by the replay with the 128 data bytes that follow it in a Draw command.
using DrawCallback = void (*)(const void* data, WGPURenderPassEncoder pass, RenderPass& rp);

struct ViewportPayload {
  float x, y, width, height, znear, zfar;
};
struct ScissorPayload {
  uint32_t x, y, width, height;
};
struct DrawCommandPayload {
  DrawCallback callback;
  alignas(8) uint8_t data[kDrawDataSize];
};
struct CustomDrawPayload {
  uint64_t handle;
  uint32_t size;
  alignas(8) uint8_t payload[kDrawDataSize];
};
static_assert(sizeof(DrawCommandPayload) == 136);
static_assert(sizeof(CustomDrawPayload) <= kCommandPayloadSize);

struct Command {
  CommandType type;
  alignas(8) uint8_t payload[kCommandPayloadSize];

  template <typename T>
  const T& as() const {
    static_assert(sizeof(T) <= kCommandPayloadSize);
    return *reinterpret_cast<const T*>(payload);
  }
  template <typename T>
  T& as() {
    return *reinterpret_cast<T*>(payload);
  }
};

struct ColorAttachment {
  uint8_t kind = 2;  // 0 scene colour, 1 texture-backed extra target, 2 none
  uint32_t format = 0;
  uint32_t width = 0, height = 1, depth_or_layers = 1;
  TextureViewRef view;
  TextureViewRef resolve_view;
  float clear[4] = {0, 0, 0, 0};
  uint32_t load_op = 0;   // 0: from the clear flag; else a WebGPU load op
  uint32_t store_op = 1;  // WGPUStoreOp_Store
  uint8_t clear_flag = 1;
};

// A palette conversion encoded before its pass (the texture layer's tex_palette_conv).
struct PaletteConversion {
  uint32_t variant = 0;  // low byte: 0 Direct, 1 FromFloat8, 2 FromFloat4
  std::shared_ptr<TextureRef> source;
  std::shared_ptr<TextureRef> target;
  std::shared_ptr<TextureRef> palette;
};

struct RenderPass {
  std::string label;
  ColorAttachment colors[8];
  uint32_t color_count = 0;
  TextureViewRef depth_view;
  uint32_t depth_format = 0;
  // What EFB copies and snapshots read after the pass.
  TextureHandle copy_color_texture;
  TextureViewRef copy_color_view;
  TextureViewRef copy_depth_view;
  TextureHandle copy_normals_texture;
  uint32_t sample_count = 1;
  // EFB copy.
  std::shared_ptr<TextureRef> copy_target;
  uint32_t copy_format = 6;
  uint32_t copy_pixel_format = 1;
  uint32_t copy_x = 0, copy_y = 0, copy_width = 0, copy_height = 0;
  Range copy_uniforms = 0;
  // Snapshots.
  TextureHandle snapshot_color;
  TextureViewRef snapshot_depth;
  TextureHandle snapshot_normals;
  // Depth and stencil.
  float depth_clear = 1.0f;
  uint32_t depth_load_op = 0;
  uint32_t depth_store_op = 1;
  uint32_t stencil_load_op = 0, stencil_store_op = 0, stencil_clear = 0;
  std::vector<Command> commands;
  uint8_t depth_clear_flag = 1;
  uint8_t depth_enabled = 1;
  uint8_t stencil_enabled = 0;
  uint8_t has_draws = 0;
  uint8_t may_skip = 0;
  uint8_t sealed = 0;
  std::vector<PaletteConversion> palette_conversions;

  RenderPass() = default;
  RenderPass(RenderPass&&) = default;
  RenderPass& operator=(RenderPass&&) = default;
};

struct TextureUpload {
  uint64_t offset = 0;  // in the upload arena; 0 with an overflow buffer
  uint32_t row_bytes = 0;
  uint32_t row_count = 0;
  TextureHandle texture;
  uint32_t mip_level = 0;
  uint32_t origin_x = 0, origin_y = 0, origin_z = 0;
  WGPUTextureAspect aspect = WGPUTextureAspect_All;
  uint32_t width = 0, height = 0, depth_or_layers = 1;
  BufferRef overflow;
};

// Where a texel copy reads or writes; holds its texture.
struct TexelCopyInfo {
  TextureHandle texture;
  uint32_t mip_level = 0;
  uint32_t origin_x = 0, origin_y = 0, origin_z = 0;
  WGPUTextureAspect aspect = WGPUTextureAspect_All;
};

struct TextureCopy {
  TexelCopyInfo source;
  TexelCopyInfo destination;
  uint32_t width = 0, height = 0, depth_or_layers = 1;
};

namespace detail {
struct EncoderTask {
  uint64_t type = 0;
  alignas(8) uint8_t payload[128]{};
  uint64_t size = 0;
};
}  // namespace detail

namespace readback {
struct Job;
}

enum class OpType : uint8_t { RenderPass = 0, TextureCopy = 1, EncoderTask = 2, ReadbackJob = 3 };

struct Op {
  OpType type = OpType::RenderPass;
  uint32_t index = 0;
  RenderPass* pass = nullptr;
  TextureCopy* copy = nullptr;
  detail::EncoderTask* task = nullptr;
  std::shared_ptr<readback::Job>* job = nullptr;
  // Arena sizes when the op was made.
  uint32_t verts_end = 0, uniforms_end = 0, indices_end = 0, storage_end = 0, upload_end = 0;
  uint64_t upload_count = 0;
  std::vector<TextureUpload*> uploads;  // every upload of the frame so far, in order
};

struct FrameStats {
  uint32_t draw_commands = 0;
  uint32_t draw_calls = 0;
  uint32_t vertex_bytes = 0;
  uint32_t uniform_bytes = 0;
  uint32_t index_bytes = 0;
  uint32_t storage_bytes = 0;
  uint32_t upload_bytes = 0;
};

}  // namespace corvane::gfx
