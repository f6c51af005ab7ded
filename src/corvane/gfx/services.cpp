#include "corvane/gfx/services.h"

#include <cstring>

#include "corvane/core/log.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};

recording::Frame g_frame;

Range push_to(std::vector<uint8_t>& arena, const void* data, uint32_t length,
              uint32_t alignment, const char* what) {
  if (!g_frame.active) {
    Log.warn("{}: called outside an active frame", what);
    return 0;
  }
  size_t at = arena.size();
  if (alignment > 1) {
    size_t padded = (at + alignment - 1) / alignment * alignment;
    arena.resize(padded, 0);
    at = padded;
  }
  if (length != 0) {
    arena.resize(at + length);
    std::memcpy(arena.data() + at, data, length);
  }
  return make_range(static_cast<uint32_t>(at), length);
}

recording::Pass* current_pass() {
  if (!g_frame.active || g_frame.passes.empty()) return nullptr;
  return &g_frame.passes.back();
}

}  // namespace

Range push_verts(const void* data, uint32_t length, uint32_t alignment) {
  return push_to(g_frame.verts, data, length, alignment, "push_verts");
}
Range push_indices(const void* data, uint32_t length, uint32_t alignment) {
  return push_to(g_frame.indices, data, length, alignment, "push_indices");
}
Range push_storage(const void* data, uint32_t length) {
  return push_to(g_frame.storage, data, length, 256, "push_storage");
}
Range push_uniform(const void* data, uint32_t length) {
  return push_to(g_frame.uniforms, data, length, 256, "push_uniform");
}

gx::DrawPayload* last_gx_draw() {
  recording::Pass* p = current_pass();
  if (p == nullptr || p->commands.empty()) return nullptr;
  recording::Command& c = p->commands.back();
  return c.type == recording::CommandType::Draw ? &c.draw : nullptr;
}

void push_gx_draw(const gx::DrawPayload& draw) {
  recording::Pass* p = current_pass();
  if (p == nullptr) return;
  recording::Command c{};
  c.type = recording::CommandType::Draw;
  c.draw = draw;
  p->commands.push_back(c);
}

void count_draw_call() {
  if (g_frame.active) ++g_frame.draw_calls;
}

void current_render_target_layout(RenderTargetLayout& out) {
  recording::Pass* p = current_pass();
  bool offscreen = p != nullptr && p->offscreen;
  out = {};
  out.color_format = offscreen ? 2 : 1;
  out.depth_format = 1;
  out.samples = 1;
  out.hash = 0x9E3779B97F4A7C15ull * (out.color_format * 31 + out.depth_format * 7 + out.samples);
}

Extent current_target_size() {
  recording::Pass* p = current_pass();
  if (p != nullptr) return {p->width, p->height};
  return {640, 480};
}

bool is_offscreen_active() {
  recording::Pass* p = current_pass();
  return p != nullptr && p->offscreen;
}

uint64_t gx_pipeline_for_current_pass(const gx::PipelineConfig& config) {
  RenderTargetLayout layout;
  current_render_target_layout(layout);
  ++g_frame.pipeline_requests;
  g_frame.last_priority = gx::g_decoded.draw_priority ? 2 : 1;
  // A stable id from what the key holds.
  uint64_t h = 1469598103934665603ull ^ layout.hash;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&config);
  for (size_t i = 0; i < sizeof(config); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h | 1;
}

void push_debug_group(const std::string&) {}
void insert_debug_marker(const std::string&) {}

void begin_offscreen(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    Log.fatal("begin_offscreen requires nonzero dimensions ({}x{})", width, height);
  if (!g_frame.active) Log.fatal("begin_offscreen called outside of an active recording frame");
  if (!is_offscreen_active()) g_frame.suspended_efb = static_cast<int>(g_frame.passes.size()) - 1;
  g_frame.passes.push_back({width, height, true, {}});
  g_frame.has_last_viewport = g_frame.has_last_scissor = false;
}

void end_offscreen() {
  if (!g_frame.active) Log.fatal("restore_efb called outside of an active recording frame");
  if (g_frame.suspended_efb < 0) Log.fatal("restore_efb called without a suspended EFB pass");
  const recording::Pass& efb = g_frame.passes[static_cast<size_t>(g_frame.suspended_efb)];
  g_frame.passes.push_back({efb.width, efb.height, false, {}});
  g_frame.suspended_efb = -1;
  g_frame.has_last_viewport = g_frame.has_last_scissor = false;
}

void set_viewport(const gx::Viewport& v) {
  recording::Pass* p = current_pass();
  if (p == nullptr) return;
  if (g_frame.has_last_viewport && std::memcmp(&v, &g_frame.last_viewport, sizeof v) == 0) return;
  g_frame.has_last_viewport = true;
  g_frame.last_viewport = v;
  recording::Command c{};
  c.type = recording::CommandType::SetViewport;
  c.viewport = v;
  p->commands.push_back(c);
}

void set_scissor(const gx::Scissor& s) {
  recording::Pass* p = current_pass();
  if (p == nullptr) return;
  if (g_frame.has_last_scissor && std::memcmp(&s, &g_frame.last_scissor, sizeof s) == 0) return;
  g_frame.has_last_scissor = true;
  g_frame.last_scissor = s;
  recording::Command c{};
  c.type = recording::CommandType::SetScissor;
  c.scissor = s;
  p->commands.push_back(c);
}

void record_efb_copy(std::shared_ptr<TextureRef> texture, const gx::Scissor& source,
                     bool clear_color, bool clear_alpha, bool clear_depth, const float color[4],
                     float depth, uint32_t copy_format, uint32_t pixel_format) {
  recording::Pass* p = current_pass();
  if (p == nullptr) return;
  recording::EfbCopy copy{std::move(texture), source, clear_color, clear_alpha, clear_depth,
                          {color[0], color[1], color[2], color[3]}, depth, copy_format,
                          pixel_format};
  recording::Command c{};
  c.type = recording::CommandType::EfbCopy;
  c.index = static_cast<uint32_t>(g_frame.copies.size());
  g_frame.copies.push_back(std::move(copy));
  p->commands.push_back(c);
  // The copy ends the pass; the frame goes on in a new pass of the same target.
  recording::Pass next{p->width, p->height, p->offscreen, {}};
  g_frame.passes.push_back(std::move(next));
  g_frame.has_last_viewport = g_frame.has_last_scissor = false;
}

namespace recording {

bool begin_frame(uint32_t width, uint32_t height) {
  g_frame.active = true;
  g_frame.passes.clear();
  g_frame.passes.push_back({width, height, false, {}});
  g_frame.verts.clear();
  g_frame.indices.clear();
  g_frame.uniforms.clear();
  g_frame.storage.clear();
  g_frame.copies.clear();
  g_frame.readbacks.clear();
  g_frame.draw_calls = 0;
  g_frame.pipeline_requests = 0;
  g_frame.last_priority = 0;
  g_frame.has_last_viewport = g_frame.has_last_scissor = false;
  g_frame.suspended_efb = -1;
  return true;
}

void end_frame() {
  g_frame.active = false;
  for (gx::VertexArray& a : gx::g_decoded.arrays) a.storage_range = 0;
}

Frame& frame() { return g_frame; }

size_t draw_count() {
  size_t n = 0;
  for (const Pass& p : g_frame.passes)
    for (const Command& c : p.commands) n += c.type == CommandType::Draw;
  return n;
}

}  // namespace recording

}  // namespace corvane::gfx

namespace corvane::gx::readback {

using gfx::g_frame;

void execute_efb_capture(CommandReader& reader) {
  gfx::recording::Readback r{};
  r.handle = reader.u64();
  r.sequence = reader.u64();
  uint32_t n = reader.u32();
  r.alpha_mode = reader.u8();
  reader.need(uint64_t{n} * 13);
  for (uint32_t i = 0; i < n; ++i) {
    r.keys.push_back(reader.u64());
    reader.skip(5);
  }
  gfx::recording::Pass* p = gfx::current_pass();
  if (p == nullptr) return;
  gfx::recording::Command c{};
  c.type = gfx::recording::CommandType::Peek;
  c.index = static_cast<uint32_t>(g_frame.readbacks.size());
  g_frame.readbacks.push_back(std::move(r));
  p->commands.push_back(c);
}

void execute_copy_readback(CommandReader& reader) {
  gfx::recording::Readback r{};
  r.handle = reader.u64();
  r.sequence = reader.u64();
  uint32_t n = reader.u32();
  reader.need(uint64_t{n} * 16);
  for (uint32_t i = 0; i < n; ++i) {
    r.keys.push_back(reader.u64());
    reader.skip(8);
  }
  gfx::recording::Pass* p = gfx::current_pass();
  if (p == nullptr) return;
  gfx::recording::Command c{};
  c.type = gfx::recording::CommandType::CopyReadback;
  c.index = static_cast<uint32_t>(g_frame.readbacks.size());
  g_frame.readbacks.push_back(std::move(r));
  p->commands.push_back(c);
}

}  // namespace corvane::gx::readback
