// pipeline_probe CONFIG.json [--wgsl] [--render WxH --probe X,Y]...
// Builds the generated module and render pipeline of a pipeline key on a real device.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/pipeline/wgsl.h"
#include "testing/pipeline_probe/probe.h"

namespace {

// Exit code 2 marks a bad command line or configuration, 1 a failed device, compile or render.
int bad(const std::string& reason) {
  std::fprintf(stderr, "bad config: %s\n", reason.c_str());
  return 2;
}

}  // namespace

// Checks the arguments and configuration completely before it opens a device. A compile-only run
// ends after printing the pipeline id; with --render it also draws one triangle over the target
// and prints a line per probed pixel, in the order given.
int main(int argc, char** argv) {
  if (argc < 2) return bad("usage: pipeline_probe CONFIG.json [--wgsl] [--render WxH --probe X,Y]...");
  bool wgsl = false;
  uint32_t width = 0, height = 0;
  std::vector<std::pair<uint32_t, uint32_t>> probes;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wgsl") {
      wgsl = true;
    } else if (a == "--render" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
          width > 4096 || height > 4096)
        return bad("--render needs WxH");
    } else if (a == "--probe" && i + 1 < argc) {
      uint32_t x = 0, y = 0;
      if (std::sscanf(argv[++i], "%u,%u", &x, &y) != 2) return bad("--probe needs X,Y");
      probes.emplace_back(x, y);
    } else {
      return bad("unknown argument " + a);
    }
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) return bad(std::string("cannot read ") + argv[1]);
  std::stringstream text;
  text << file.rdbuf();
  probe::Probe p;
  if (const std::string error = probe::parse_probe(text.str(), p); !error.empty()) return bad(error);
  // Done after the loop, as --probe may come before --render. With no --render the size is 0 x 0,
  // so every probe is refused.
  for (const auto& [x, y] : probes)
    if (x >= width || y >= height) return bad("--probe outside the --render target");
  const bool render = width != 0;
  if (render) {
    // fullscreen_vertices() writes big-endian floats straight into the vertex data, so the
    // position attribute, number 9, has to be direct and F32.
    const auto& pos = p.config.shaderConfig.attrs[9];
    if (pos.type != 1 || pos.compType != 4 || p.output_kind != 0 || p.normal_target != -1)
      return bad("--render needs output kind 0, no normal target and POS direct F32");
  }

  if (wgsl)
    std::fputs(corvane::gfx::gx::build_shader_source(p.config.shaderConfig, p.output_kind, p.normal_target).c_str(),
               stdout);
  probe::Device gpu;
  if (!gpu.create()) {
    std::printf("compile failed: no Vulkan device\n");
    return 1;
  }
  probe::Compiled c = probe::compile(gpu, p);
  // A pipeline object can exist although validation failed, so it is released before `ok` is
  // looked at.
  if (c.pipeline) wgpuRenderPipelineRelease(c.pipeline);
  if (!c.ok) {
    std::printf("compile failed: %s\n", c.message.c_str());
    return 1;
  }
  std::printf("compiled ok %llx\n", static_cast<unsigned long long>(c.id));
  if (!render) return 0;
  // Must precede render(): fill_uniform() there is handed only the shader info, so colours and
  // matrices have to be in g_decoded by then.
  probe::reset_render_state(p, width, height);
  std::string error;
  const std::vector<uint8_t> pixels =
      probe::render(gpu, p, width, height, probe::fullscreen_vertices(p, 0.5f), 3,
                    std::vector<uint8_t>(size_t{width} * 4, 0), error);
  if (pixels.empty()) {
    std::printf("render failed: %s\n", error.c_str());
    return 1;
  }
  for (const auto& [x, y] : probes) {
    // Rows are tightly packed here. Pixel (2,1) of a 4-wide target starts at byte (1 * 4 + 2) * 4
    // = 24.
    const uint8_t* px = pixels.data() + (size_t{y} * width + x) * 4;
    std::printf("rgba %u %u %u %u\n", px[0], px[1], px[2], px[3]);
  }
  return 0;
}
