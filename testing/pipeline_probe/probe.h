#pragma once
// The pipeline probe: a pipeline key from JSON, its generated module and render pipeline built
// on a real device inside error scopes, and an optional full-screen draw read back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/gfx/layout.h"
#include "corvane/pipeline/config.h"
#include "platform/webgpu.h"

namespace probe {

struct Probe {
  corvane::gx::PipelineConfig config;
  int32_t normal_target = -1;
  uint8_t output_kind = 0;
  // The `render` values, as bytes: TEV registers PREV, REG0-2, konst colours, material and
  // ambient colours of channels 0 and 1, and the vertex colours (written in the
  // configuration's colour formats).
  uint8_t tev_regs[4][4] = {};
  uint8_t konst[4][4] = {};
  uint8_t mat_colors[2][4] = {};
  uint8_t amb_colors[2][4] = {};
  uint8_t clr[2][4] = {};
};

// Parses one JSON object; an empty result means success, else the reason.
std::string parse_probe(std::string_view json, Probe& out);

// Instance, Vulkan adapter (CPU allowed), device with DualSourceBlending when offered, and
// the layer's device state pointed at it with the shared layouts created.
struct Device {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  bool create();
  ~Device();
  // The first error since the matching push, or empty.
  std::string pop_error();
  bool wait(WGPUFuture f);
};

struct Compiled {
  bool ok = false;
  std::string message;  // Dawn's, on one line
  uint64_t id = 0;
  WGPURenderPipeline pipeline = nullptr;
};

// The render-target layout the probe builds for: RGBA8Unorm colour, an RGBA8Unorm normal
// attachment at `normal_target` when it is 0 or more, Depth32Float, one sample.
corvane::gfx::RenderTargetLayout probe_layout(int32_t normal_target);

// Generates and builds the pipeline; the caller releases `pipeline`.
Compiled compile(Device& gpu, const Probe& p);

// Three vertices of a full-screen triangle in the configuration's vertex format: POS direct
// F32 at GX depth `depth`, the vertex colours, everything else zero.
std::vector<uint8_t> fullscreen_vertices(const Probe& p, float depth);

// Draws `count` vertices (primitive kind 0; lines, strips and points as instanced quads) with
// output kind `output_kind` (0 or 1) into a WxH RGBA8Unorm target cleared to 0, blending off, all writes on, the
// uniform block built from the decoded GX state as it stands; `arrays` is the vertex-array
// buffer. Returns the RGBA bytes row by row, or empty with `error` set.
std::vector<uint8_t> render(Device& gpu, const Probe& p, uint32_t width, uint32_t height,
                            const std::vector<uint8_t>& vertices, uint32_t count,
                            const std::vector<uint8_t>& arrays, std::string& error,
                            uint8_t output_kind = 0);

// Sets the decoded GX state the uniform block is built from: identity matrices, the WxH
// viewport and the probe's `render` colours.
void reset_render_state(const Probe& p, uint32_t width, uint32_t height);

}  // namespace probe
