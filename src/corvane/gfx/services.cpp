/*
 * Records a frame into one file-local packet with no device behind it, then answers questions
 * about what was recorded. begin_frame replaces the packet and points the recorder at it, and
 * end_frame finishes and closes the recording. The queries walk the packet's passes and readback
 * jobs directly, so they also work in mid-frame and keep answering until the next begin_frame.
 */
#include "corvane/gfx/services.h"

#include <cstring>

#include "corvane/gfx/readback.h"

namespace corvane::gfx::recording {

namespace {
detail::FramePacket g_packet;
}

void begin_frame(uint32_t width, uint32_t height) {
  // The open recording still points at g_packet, so it is dropped before the packet is
  // overwritten.
  if (current_packet() != nullptr) reset_recorder();
  g_packet = detail::FramePacket{};
  begin_recording(&g_packet, 0);
  // The size goes in after begin_recording, once the fresh packet is set up.
  g_packet.passes[0].colors[0].width = width;
  g_packet.passes[0].colors[0].height = height;
}

void end_frame() {
  finish();
  end_recording();
}

const detail::FramePacket& frame() { return g_packet; }

size_t draw_count() {
  size_t n = 0;
  for (const RenderPass& p : g_packet.passes)
    for (const Command& c : p.commands) n += c.type == CommandType::Draw;
  return n;
}

uint32_t draw_calls() { return recorder_counters().draw_calls; }
uint32_t pipeline_requests() { return recorder_counters().pipeline_requests; }
uint32_t last_priority() { return recorder_counters().last_priority; }

std::vector<gx::DrawPayload> gx_draws() {
  std::vector<gx::DrawPayload> out;
  for (const RenderPass& p : g_packet.passes)
    for (const Command& c : p.commands) {
      if (c.type != CommandType::Draw) continue;
      const DrawCommandPayload& d = c.as<DrawCommandPayload>();
      // The payload bytes are a GxDrawData only under this callback; other draws are skipped, so
      // the result can be shorter than draw_count().
      if (d.callback == gx_draw_callback)
        out.push_back(reinterpret_cast<const GxDrawData*>(d.data)->draw);
    }
  return out;
}

std::vector<Peek> peeks() {
  std::vector<Peek> out;
  for (const auto& job : g_packet.readback_jobs)
    if (job->kind == readback::kJobEfbGather)
      out.push_back({job->packet->handle, job->packet->sequence, job->point_count, job->points,
                     job->params});
  return out;
}

std::vector<CopyReadback> copy_readbacks() {
  std::vector<CopyReadback> out;
  for (const auto& job : g_packet.readback_jobs) {
    if (job->kind != readback::kJobCopyPack) continue;
    CopyReadback c{job->packet->handle, job->packet->sequence, job->output_bytes, {}};
    for (const readback::CopyPackItem& item : job->copies) c.params.push_back(item.params);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace corvane::gfx::recording
