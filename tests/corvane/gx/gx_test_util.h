#pragma once
// Shared set-up for the GX stream tests: fresh decoded state, caches and a recording frame.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/gfx/services.h"
#include "corvane/gx/command_processor.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/services.h"

namespace gxtest {

using namespace corvane::gx;
namespace rec = corvane::gfx::recording;

inline void reset_all() {
  reset_decoded_state();
  reset_draw_cache();
  reset_texture_services();
  g_pipeline_requests = {};
  g_scale_mode = 0;
  rec::begin_frame(640, 480);
}

// Runs a whole stream through the command processor; returns its raw result.
inline uint64_t run(const std::vector<uint8_t>& bytes) {
  return command_processor(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Vertex format 0 with a direct 3 x f32 position only: 12-byte vertices.
inline void position_only_format(StreamWriter& w, uint8_t format = 0) {
  w.load_cp(0x50, 1u << 9);                     // position direct
  w.load_cp(0x60, 0);
  w.load_cp(static_cast<uint8_t>(0x70 + format), 1u | (4u << 1));  // xyz, f32
  w.load_cp(static_cast<uint8_t>(0x80 + format), 0);
  w.load_cp(static_cast<uint8_t>(0x90 + format), 0);
}

inline void vertices(StreamWriter& w, uint8_t primitive, uint16_t count, uint8_t format = 0,
                     float seed = 0.0f) {
  w.draw(primitive, format, count);
  for (uint16_t i = 0; i < count; ++i) {
    w.f32(seed + i);
    w.f32(seed - i);
    w.f32(0.5f);
  }
}

inline std::vector<corvane::gfx::recording::Command> draws() {
  std::vector<corvane::gfx::recording::Command> out;
  for (const auto& p : rec::frame().passes)
    for (const auto& c : p.commands)
      if (c.type == rec::CommandType::Draw) out.push_back(c);
  return out;
}

inline std::vector<uint16_t> indices_of(const DrawPayload& d) {
  std::vector<uint16_t> out(d.index_length / 2);
  if (d.index_length != 0)
    std::memcpy(out.data(), rec::frame().indices.data() + d.index_offset, d.index_length);
  return out;
}

}  // namespace gxtest
