// The frame renderer without a device: byte arenas, index pools, the callback registries,
// frame time and FPS, the pass recorder (merging and its counters, viewport and scissor
// de-duplication, commands outside a pass, clears, the uniform pad, full arenas, the
// immediate block of each form), the staging-copy spans, scissor and viewport clamping,
// layout hashes and the offscreen cache.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <xxhash.h>

#include "corvane/core/gpu_features.h"
#include "corvane/gfx/encode.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/layout.h"
#include "corvane/gfx/recorder.h"
#include "tests/corvane/gx/gx_test_util.h"

namespace gfx = corvane::gfx;
using namespace gxtest;

namespace {

// Checks what the frame renderer records, with no device behind it. The Recorder tests write GX
// commands into a byte vector, flush() runs them through the decoder, and the resulting commands,
// clears and arena sizes are read from rec::frame() or from a packet the test supplies. The other
// tests call free-standing pieces with chosen numbers: arenas, pools, registries, timing, copy
// spans, clamping, hashes and the offscreen cache. Decoded state, the current frame and the cache
// outlive a single call, so tests reset them before relying on them.
uint64_t range(uint32_t offset, uint32_t length) { return gfx::make_range(offset, length); }

TEST(ByteBuffer, AppendsAlignAndHandOutRanges) {
  std::vector<uint8_t> memory(64, 0xEE);
  gfx::ByteBuffer b;
  b.borrow(memory.data(), memory.size());
  const uint8_t src[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(b.append(src, 3, 0), range(0, 3));
  EXPECT_EQ(b.append(src, 8, 16), range(16, 8));
  EXPECT_EQ(b.size, 24u);
  EXPECT_EQ(memory[16], 1);
  EXPECT_EQ(memory[3], 0xEE);  // the alignment gap is left as it is
  // A borrowed arena never grows: nothing is written past it.
  EXPECT_EQ(b.append(src, 16, 64), 0u);
  // 24 + 41 is 65, one byte past the 64; the request before it fails because 24 rounds up to 64
  // for the alignment. A refusal returns 0 and leaves the size at 24, so the 16-byte append that
  // follows still fits.
  EXPECT_EQ(b.append(src, 41, 0), 0u);
  EXPECT_EQ(b.size, 24u);
  EXPECT_EQ(b.append(src, 16, 0), range(24, 16));
  // 40 + 24 is 64: filling the arena to its last byte is allowed, one more byte is not.
  EXPECT_EQ(b.append_space(24), range(40, 24));
  EXPECT_EQ(b.append_space(1), 0u);
  EXPECT_EQ(b.size, 64u);

  gfx::ByteBuffer owned;
  EXPECT_EQ(owned.append(src, 5, 0), range(0, 5));
  EXPECT_EQ(owned.capacity, 5u);
  EXPECT_EQ(owned.append(src, 4, 8), range(8, 4));
  EXPECT_EQ(owned.capacity, 20u);  // 5 -> 10 for the alignment, then 20 for the bytes
  EXPECT_EQ(owned.data[5], 0);     // zero-filled gap
  gfx::ByteBuffer moved = std::move(owned);
  EXPECT_TRUE(owned.owned);
  EXPECT_EQ(owned.data, nullptr);
  EXPECT_EQ(moved.size, 12u);
}

TEST(IndexPool, TakesTheLowestFreeIndex) {
  gfx::IndexPool pool(5);
  EXPECT_EQ(pool.available(), 5u);
  EXPECT_EQ(pool.try_acquire().index, 0u);
  EXPECT_EQ(pool.acquire(), 1u);
  pool.release(0);
  pool.release(9);  // ignored
  // Two taken and one returned leave 4 of 5; the release of 9, outside the pool, adds nothing.
  EXPECT_EQ(pool.available(), 4u);
  EXPECT_EQ(pool.try_acquire().index, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.try_acquire().ok);
  EXPECT_FALSE(pool.try_acquire().ok);
  pool.release_all();
  EXPECT_EQ(pool.available(), 5u);
}

void draw_callback(const gfx::DrawContext&, WGPURenderPassEncoder&, const void*, uint32_t, void*) {}
void encode_callback(const gfx::EncoderContext&, WGPUCommandEncoder&, const void*, uint64_t,
                     void*) {}

TEST(Registries, HandlesCarryTheirGeneration) {
  LogCapture log;
  const uint64_t a = gfx::register_draw_type({"a", draw_callback, nullptr});
  EXPECT_EQ(a >> 32, 1u);
  EXPECT_TRUE(gfx::find_draw_type(a).found);
  gfx::unregister_draw_type(a);
  EXPECT_FALSE(gfx::find_draw_type(a).found);
  // The low half names the slot and the high half its generation. Registering b in the slot a gave
  // up yields generation 2, so the low halves agree while the old handle no longer matches.
  const uint64_t b = gfx::register_draw_type({"b", draw_callback, nullptr});
  EXPECT_EQ(static_cast<uint32_t>(b), static_cast<uint32_t>(a));  // the slot is reused
  EXPECT_EQ(b >> 32, 2u);
  EXPECT_FALSE(gfx::find_draw_type(a).found);  // the stale handle stays refused
  EXPECT_TRUE(gfx::find_draw_type(b).found);
  EXPECT_FALSE(gfx::find_draw_type(0).found);
  gfx::unregister_draw_type(a);  // stale: nothing happens
  EXPECT_TRUE(gfx::find_draw_type(b).found);
  gfx::unregister_draw_type(b);

  // A null callback is refused at registration with 0, a handle the lookup above reports as not
  // found.
  EXPECT_EQ(gfx::register_draw_type({"null", nullptr, nullptr}), 0u);
  EXPECT_EQ(gfx::register_encoder_task_type({"null", nullptr, nullptr, nullptr}), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "warning: register_draw_type: draw callback is null",
                       "warning: register_encoder_task_type: callback is null"}));
  const uint64_t t = gfx::register_encoder_task_type({"t", encode_callback, nullptr, nullptr});
  EXPECT_TRUE(gfx::find_encoder_task_type(t).found);
  gfx::unregister_encoder_task_type(t);
  EXPECT_FALSE(gfx::find_encoder_task_type(t).found);
}

TEST(FrameTiming, AverageAndFps) {
  std::atomic<uint64_t> average{0};
  gfx::detail::update_frame_time(average, 16'000'000);
  EXPECT_EQ(average.load(), 16'000'000u);  // the first sample is taken as it is
  gfx::detail::update_frame_time(average, 300'000'000);
  gfx::detail::update_frame_time(average, 0);
  EXPECT_EQ(average.load(), 16'000'000u);  // 0 and over 250 ms are ignored
  // A sample moves the average by an eighth of the difference: 16 + (24 - 16) / 8 is 17 ms, then
  // 17 + (1 - 17) / 8 is 15. The difference has to be taken signed, since the average is stored
  // unsigned and would wrap on the way down.
  gfx::detail::update_frame_time(average, 24'000'000);
  EXPECT_EQ(average.load(), 17'000'000u);
  gfx::detail::update_frame_time(average, 1'000'000);
  EXPECT_EQ(average.load(), 15'000'000u);  // (1 - 17) / 8 truncates toward zero

  // Four presents span three intervals: 3 / 0.05 s is 60. One present, or two at the same instant,
  // leave no time to divide by and give 0.
  const std::deque<int64_t> presents{0, 16'666'667, 33'333'333, 50'000'000};
  EXPECT_FLOAT_EQ(gfx::detail::fps_at(presents, 50'000'000), 60.0f);
  EXPECT_EQ(gfx::detail::fps_at({5}, 5), 0.0f);
  EXPECT_EQ(gfx::detail::fps_at({5, 5}, 5), 0.0f);
}

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    position_only_format(w);
    w.load_bp(0x40, 0x17);
    w.load_bp(0x41, 0x10);
    // Running the setup here means the decoder already holds the format and both registers, and
    // the pass has its first viewport and scissor, when a test body starts.
    flush();
  }
  void TearDown() override { rec::begin_frame(); }
  std::vector<uint8_t> bytes;
  StreamWriter w{bytes};
  void flush() {
    // The decoder has to consume the whole stream; a smaller count means it stopped early. A
    // failed assertion leaves flush() only, not the test that called it. Clearing the bytes
    // afterwards keeps the next flush from replaying them.
    ASSERT_EQ(static_cast<uint32_t>(run(bytes)), bytes.size());
    bytes.clear();
  }
  static std::vector<gfx::CommandType> commands(size_t pass = 0) {
    std::vector<gfx::CommandType> out;
    for (const gfx::Command& c : rec::frame().passes[pass].commands) out.push_back(c.type);
    return out;
  }
};

TEST_F(Recorder, StatsCountMergedDrawsAndCommands) {
  vertices(w, GX_QUADS, 4);
  vertices(w, GX_QUADS, 4, 0, 10);
  // SetUp loaded 0x10, so 0x11 really changes the register and the triangles cannot join the
  // quads' draw.
  w.load_bp(0x41, 0x11);  // a state change: a new command
  vertices(w, GX_TRIANGLES, 3);
  vertices(w, GX_LINES, 2);  // lines and points never merge
  vertices(w, GX_LINES, 2);
  vertices(w, GX_POINTS, 1);
  vertices(w, GX_POINTS, 1);
  flush();
  const std::vector<DrawPayload> draws = rec::gx_draws();
  // Seven calls give six commands: the two quads share one with 2 x 6 indices, then come one for
  // the triangles, two for the lines and two for the points.
  ASSERT_EQ(draws.size(), 6u);
  EXPECT_EQ(draws[0].index_count, 12u);
  rec::end_frame();
  // The sizes are compared after end_frame, since it still adds the last uniform window to the
  // arena.
  const gfx::FrameStats& st = rec::frame().stats;
  EXPECT_EQ(st.draw_commands, 6u);
  EXPECT_EQ(st.draw_calls, 7u);
  EXPECT_EQ(st.vertex_bytes, rec::frame().verts.size);
  EXPECT_EQ(st.uniform_bytes, rec::frame().uniforms.size);
  EXPECT_GT(st.index_bytes, 0u);
  // The recorder opened one EFB pass and ended it with one op.
  ASSERT_EQ(rec::frame().passes.size(), 1u);
  EXPECT_TRUE(rec::frame().passes[0].sealed);
  ASSERT_EQ(rec::frame().ops.size(), 1u);
  EXPECT_EQ(rec::frame().ops[0].pass, &rec::frame().passes[0]);
}

// The uniform form pushes each draw's immediate block into the uniform arena and records its
// offset; the immediate form keeps the block in the draw only.
TEST_F(Recorder, TheImmediateBlockGoesToTheArenaOnlyInTheUniformForm) {
  using corvane::gpu::ImmediateBlock;
  struct Seen {
    uint64_t uniform_bytes;
    gfx::GxDrawData data;
  };
  // Records one triangle draw in a fresh frame under the given form and returns the draw's data
  // with the uniform bytes used. The form is set before begin_frame and put back to Uniform right
  // after the flush, so nothing later runs under the other one. The arena is measured before an
  // end_frame could add its window.
  const auto record = [&](ImmediateBlock block) {
    corvane::gpu::g_immediate_block = block;
    rec::begin_frame();
    vertices(w, GX_TRIANGLES, 3);
    flush();
    corvane::gpu::g_immediate_block = ImmediateBlock::Uniform;
    Seen seen{rec::frame().uniforms.size, {}};
    size_t draws = 0;
    for (const gfx::Command& c : rec::frame().passes[0].commands) {
      if (c.type != gfx::CommandType::Draw) continue;
      std::memcpy(&seen.data, c.as<gfx::DrawCommandPayload>().data, sizeof seen.data);
      ++draws;
    }
    EXPECT_EQ(draws, 1u);
    if (block == ImmediateBlock::Uniform) {
      EXPECT_LE(seen.data.immediates_offset + gfx::kImmediateSize, seen.uniform_bytes);
      // The block is pushed apart from the draw's other uniforms, so the two offsets have to
      // differ.
      EXPECT_NE(seen.data.immediates_offset, seen.data.draw.uniform_offset);
      EXPECT_EQ(std::memcmp(rec::frame().uniforms.data + seen.data.immediates_offset,
                            seen.data.draw.immediates, gfx::kImmediateSize),
                0);
    }
    return seen;
  };
  const Seen uniform = record(ImmediateBlock::Uniform);
  const Seen immediate = record(ImmediateBlock::Immediate);
  EXPECT_EQ(std::memcmp(uniform.data.draw.immediates, immediate.data.draw.immediates,
                        sizeof uniform.data.draw.immediates),
            0);
  EXPECT_EQ(immediate.data.immediates_offset, 0u);
  EXPECT_GE(uniform.uniform_bytes, immediate.uniform_bytes + gfx::kImmediateSize);
}

TEST_F(Recorder, ViewportAndScissorRecordOnlyChanges) {
  using T = gfx::CommandType;
  const std::vector<T> start = commands();
  ASSERT_EQ(start, (std::vector<T>{T::SetViewport, T::SetScissor}));
  const auto& v = rec::frame().passes[0].commands[0].as<gfx::ViewportPayload>();
  gfx::set_viewport(v.x, v.y, v.width, v.height, v.znear, v.zfar);
  gfx::set_scissor(0, 0, 640, 480);
  EXPECT_EQ(commands().size(), 2u);
  gfx::set_viewport(1, 2, 3, 4, 0, 1);
  gfx::set_viewport(1, 2, 3, 4, 0, 1);
  gfx::set_scissor(1, 2, 3, 4);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so the comparison with the last viewport finds no match and both
  // calls are recorded. That makes six commands: the first two, one viewport, one scissor and
  // these two.
  gfx::set_viewport(nan, 2, 3, 4, 0, 1);
  gfx::set_viewport(nan, 2, 3, 4, 0, 1);  // a NaN always differs
  EXPECT_EQ(commands(), (std::vector<T>{T::SetViewport, T::SetScissor, T::SetViewport,
                                         T::SetScissor, T::SetViewport, T::SetViewport}));
}

TEST_F(Recorder, CommandsOutsideAPassAreDroppedWithAWarning) {
  LogCapture log;
  EXPECT_EQ(gfx::last_gx_draw(), nullptr);  // the last command is a SetScissor
  // finish() closes the pass, so the draw has nowhere to go: it is dropped, named in the log and
  // not counted.
  gfx::finish();
  const gfx::DrawCommandPayload d{gfx::gx_draw_callback, {}};
  gfx::push_draw(d);
  EXPECT_EQ(gfx::last_gx_draw(), nullptr);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "warning: Dropping command Draw");
  EXPECT_EQ(gfx::recorder_counters().draw_commands, 0u);
}

TEST_F(Recorder, FirstPassClearsToTheCopyClearValues) {
  struct Case {
    uint32_t z;
    float depth;
  } cases[] = {{0xFFFFFF, 0.0f}, {0, 1.0f}};
  for (const Case& c : cases) {
    // Set before begin_frame, which opens the first pass with these values. Depth runs backwards:
    // GX 0xFFFFFF, the far end, clears to 0.0, and 0 clears to 1.0.
    g_decoded.clear_depth = c.z;
    g_decoded.clear_color[0] = 0x20 / 255.0f;
    rec::begin_frame();
    const gfx::RenderPass& p = rec::frame().passes[0];
    EXPECT_EQ(p.label, "EFB");
    EXPECT_FLOAT_EQ(p.depth_clear, c.depth);
    EXPECT_FLOAT_EQ(p.colors[0].clear[0], 0x20 / 255.0f);
    EXPECT_EQ(p.colors[0].clear_flag, 1);
    EXPECT_EQ(p.depth_clear_flag, 1);
  }
}

TEST_F(Recorder, FinishAddsTheLastUniformWindowEvenWithoutDraws) {
  const uint64_t before = rec::frame().uniforms.size;
  rec::end_frame();
  EXPECT_EQ(rec::frame().uniforms.size, before + gfx::kUniformWindow);
}

// A push past a borrowed arena's capacity writes nothing, the frame's draws are dropped with
// one error line, and the frame still ends. The arenas are heap blocks of exactly their size,
// so AddressSanitizer sees any write past them.
TEST_F(Recorder, AFullArenaDropsDrawsWithOneErrorLine) {
  // The member pointer picks the arena that gets 300 borrowed bytes; the other three stay owned
  // and grow, so just one push fails in each case.
  struct Case {
    const char* name;
    gfx::ByteBuffer gfx::detail::FramePacket::*arena;
  } cases[] = {{"verts", &gfx::detail::FramePacket::verts},
               {"indices", &gfx::detail::FramePacket::indices},
               {"uniforms", &gfx::detail::FramePacket::uniforms},
               {"storage", &gfx::detail::FramePacket::storage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    position_only_format(w);
    flush();
    rec::end_frame();
    LogCapture log;
    // Declared before the packet, so the borrowed bytes are released after it.
    std::vector<uint8_t> memory(300);
    gfx::detail::FramePacket packet;
    (packet.*c.arena).borrow(memory.data(), memory.size());
    gfx::begin_recording(&packet, 0);
    packet.passes[0].colors[0].width = 640;
    packet.passes[0].colors[0].height = 480;
    // 301 bytes are one too many. Each expectation works both ways: the push returns 0 for the
    // arena under test and a nonzero range for the other three.
    const std::vector<uint8_t> big(301, 1);
    EXPECT_EQ(gfx::push_verts(big.data(), big.size(), 4) != 0, c.arena != &gfx::detail::FramePacket::verts);
    EXPECT_EQ(gfx::push_indices(big.data(), big.size(), 4) != 0,
              c.arena != &gfx::detail::FramePacket::indices);
    EXPECT_EQ(gfx::push_storage(big.data(), big.size()) != 0,
              c.arena != &gfx::detail::FramePacket::storage);
    EXPECT_EQ(gfx::push_uniform(big.data(), big.size()) != 0,
              c.arena != &gfx::detail::FramePacket::uniforms);
    EXPECT_LE((packet.*c.arena).size, memory.size());
    // Draws now are dropped.
    for (int i = 0; i < 3; ++i) vertices(w, GX_TRIANGLES, 3, 0, float(i));
    w.load_bp(0x41, 0x11);
    vertices(w, GX_TRIANGLES, 3);
    flush();
    size_t draw_commands = 0;
    for (const gfx::Command& cmd : packet.passes[0].commands)
      draw_commands += cmd.type == gfx::CommandType::Draw;
    EXPECT_EQ(draw_commands, 0u);
    const std::string line = std::string("error: Frame arena ") + c.name +
                             " full (300 bytes); draws dropped this frame";
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), line), 1);
    // The refused push accounts for the one line; the four draws dropped after it add none.
    EXPECT_EQ(g_log.size(), 1u) << g_log.back();
    gfx::finish();
    EXPECT_EQ(gfx::end_recording().packet, &packet);
    EXPECT_EQ(packet.ops.size(), 1u);
  }
}

TEST_F(Recorder, AnUploadPast4GiBIsRefusedWithAWarning) {
  LogCapture log;
  // 65536 x 65537 is 4295032832, which would wrap to 65536 in 32 bits and look like a small
  // upload. The array holds a single byte, so the refusal has to come before any row is read.
  const uint8_t row[1] = {0};
  // 65536-byte rows, 65537 of them: one pitch more than 4 GiB, counted in 64 bits.
  gfx::push_texture_upload(row, 65536, 65537, {}, 16384, 65537, 1);
  EXPECT_TRUE(rec::frame().uploads.empty());
  EXPECT_EQ(rec::frame().upload_bytes.size, 0u);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "warning: Texture upload of 16384x65537 (4295032832 bytes) refused");
}

TEST(StagingCopies, OnlyNewBytesRoundedToFour) {
  // The start rounds down and the end up to a multiple of 4, as WebGPU buffer copies require:
  // 6..13 becomes 4..16, 12 bytes, with bytes 4 and 5 copied again. Nothing new, or an end behind
  // the copied mark as in 9..4, gives an empty span instead of a wrapped size.
  struct Case {
    uint32_t copied, end;
    uint64_t start, size;
  } cases[] = {{6, 13, 4, 12}, {0, 1, 0, 4}, {8, 8, 0, 0}, {9, 4, 0, 0}, {0, 16, 0, 16}};
  for (const Case& c : cases) {
    const gfx::CopySpan s = gfx::staging_copy_span(c.copied, c.end);
    EXPECT_EQ(s.start, c.start) << c.copied << ".." << c.end;
    EXPECT_EQ(s.size, c.size) << c.copied << ".." << c.end;
  }
  gfx::detail::FramePacket packet;
  gfx::Op op;
  // An op has work pending when one of its arena ends lies past what the packet has copied, or
  // when it lists more uploads than were encoded.
  op.verts_end = op.uniforms_end = 32;
  packet.copied_verts = packet.copied_uniforms = 32;
  EXPECT_FALSE(gfx::has_pending_staging_copies(packet, op));  // two ops without new data
  op.indices_end = 1;
  EXPECT_TRUE(gfx::has_pending_staging_copies(packet, op));
  op.indices_end = 0;
  gfx::TextureUpload upload;
  op.uploads.push_back(&upload);
  EXPECT_TRUE(gfx::has_pending_staging_copies(packet, op));
  packet.uploads_encoded = 1;
  EXPECT_FALSE(gfx::has_pending_staging_copies(packet, op));
}

TEST(ScissorAndViewport, ClampedToTheTarget) {
  const gfx::Extent target{640, 528};
  // The corner is clamped first, then the size to what is left: 640 - 10 is 630 and 528 - 10 is
  // 518. A corner past the edge lands on it with size 0.
  struct Case {
    gfx::ScissorPayload in, out;
  } cases[] = {{{10, 10, 2000, 2000}, {10, 10, 630, 518}},
               {{700, 0, 10, 10}, {640, 0, 0, 10}},
               {{0, 600, 10, 10}, {0, 528, 10, 0}},
               {{1, 2, 3, 4}, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    const gfx::ScissorPayload s = gfx::clamp_scissor(c.in, target);
    EXPECT_EQ(std::memcmp(&s, &c.out, sizeof s), 0) << s.x << " " << s.y << " " << s.width << " " << s.height;
  }
  // The range is flipped: min is 1 - zfar and max is 1 - znear, so 0..0.5 becomes 0.5..1. A near
  // of 0.75 and far of 0.25 come out in the wrong order and are swapped, -1..2 is cut to 0..1, and
  // a NaN becomes 0. Those three count as adjusted; the flip itself does not.
  struct Depth {
    float znear, zfar, min, max;
    bool adjusted;
  } depths[] = {{0, 1, 0, 1, false},         {0.25f, 0.75f, 0.25f, 0.75f, false},
                {0, 0.5f, 0.5f, 1, false},    {0.75f, 0.25f, 0.25f, 0.75f, true},
                {-1, 2, 0, 1, true},          {std::nanf(""), 1, 0, 0, true}};
  for (const Depth& d : depths) {
    const gfx::DepthRange r = gfx::viewport_depth_range(d.znear, d.zfar);
    EXPECT_FLOAT_EQ(r.min_depth, d.min) << d.znear << " " << d.zfar;
    EXPECT_FLOAT_EQ(r.max_depth, d.max) << d.znear << " " << d.zfar;
    EXPECT_EQ(r.adjusted, d.adjusted) << d.znear << " " << d.zfar;
  }
}

TEST(Layouts, HashCountsKindsAndFormatsNotSizes) {
  gfx::RenderTargetLayout a;
  a.color_count = 1;
  a.colors[0] = {gfx::kAttachmentScene, 0x1B, 640, 480};
  a.depth_format = 0x30;
  a.sample_count = 1;
  gfx::RenderTargetLayout b = a;
  b.colors[0].width = 1280;
  b.colors[0].height = 960;
  EXPECT_EQ(a.compute_hash(), b.compute_hash());
  // The hash input is pinned byte for byte: numbers low byte first, no padding, no width or
  // height. Adding or reordering a hashed field breaks this comparison.
  const uint8_t bytes[17] = {1, 0, 0, 0, 0, 0x1B, 0, 0, 0, 0x30, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(a.compute_hash(), XXH3_64bits(bytes, sizeof bytes));
  b.colors[0].kind = gfx::kAttachmentTexture;
  EXPECT_NE(a.compute_hash(), b.compute_hash());
  b = a;
  b.sample_count = 4;
  EXPECT_NE(a.compute_hash(), b.compute_hash());
}

// Entries without GPU objects: only the bookkeeping is under test here.
TEST(OffscreenCache, AgesOutAndKeepsToItsBudget) {
  gfx::reset_offscreen_cache();
  const gfx::OffscreenKey old_key{64, 64, 1, 2}, young_key{128, 128, 1, 2};
  gfx::offscreen_cache_insert(old_key, {}, 1000);  // last used at frame 0
  for (int f = 1; f <= 16; ++f) gfx::age_offscreen_targets();
  gfx::offscreen_cache_insert(young_key, {}, 1000);  // at frame 16
  for (int f = 17; f <= 32; ++f) gfx::age_offscreen_targets();
  EXPECT_TRUE(gfx::offscreen_cache_contains(old_key));  // 32 - 0 is not over 32
  for (int f = 33; f <= 47; ++f) gfx::age_offscreen_targets();
  EXPECT_TRUE(gfx::offscreen_cache_contains(old_key));  // checks run every 16 frames only
  // 48 - 0 is over 32, so the old entry goes; 48 - 16 is exactly 32, so the young one stays. The
  // contains checks above do not count as a use, or the old entry would have been renewed at frame
  // 32.
  gfx::age_offscreen_targets();                         // frame 48
  EXPECT_FALSE(gfx::offscreen_cache_contains(old_key));
  EXPECT_TRUE(gfx::offscreen_cache_contains(young_key));
  EXPECT_EQ(gfx::offscreen_cache_stats().entries, 1u);
  EXPECT_EQ(gfx::offscreen_cache_stats().bytes, 1000u);

  const gfx::OffscreenKey huge{8192, 8192, 1, 2};
  gfx::offscreen_cache_insert(huge, {}, gfx::kOffscreenBudget + 1);
  EXPECT_FALSE(gfx::offscreen_cache_contains(huge));  // a pair over 64 MiB is not kept
  EXPECT_TRUE(gfx::offscreen_cache_contains(young_key));
  // Over the budget the least recently used go first.
  gfx::offscreen_cache_insert({1, 1, 1, 2}, {}, gfx::kOffscreenBudget - 500);
  // 1000 plus the budget less 500 is 500 over, so the young entry makes room for the new one.
  EXPECT_FALSE(gfx::offscreen_cache_contains(young_key));
  EXPECT_EQ(gfx::offscreen_cache_stats().entries, 1u);
  gfx::reset_offscreen_cache();
  EXPECT_EQ(gfx::offscreen_cache_stats().entries, 0u);
}

}  // namespace
