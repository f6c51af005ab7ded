// EFB copies, offscreen passes and pass splits in the recorder, without a device: the copy
// rectangle clamped to the target, the copy block, the copy-clear by load ops or by a clear
// draw, the continuation pass, suspending the EFB, encoder-task and snapshot requests that are
// refused, and the fatal misuses.
#include <cstring>
#include <string>
#include <vector>

#include "corvane/gfx/clear.h"
#include "corvane/gfx/offscreen.h"
#include "corvane/gfx/recorder.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "tests/corvane/gx/gx_test_util.h"

namespace gfx = corvane::gfx;
using namespace gxtest;
using T = gfx::CommandType;

namespace {

// Each channel has a value of its own, so a swapped channel would show. All four are exact in
// binary, which lets the tests compare them with EXPECT_EQ against float and double literals
// alike.
constexpr float kColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// Keeps only the types, in recording order, so one expectation can check both which commands a
// pass holds and their sequence.
std::vector<T> commands_of(const gfx::RenderPass& p) {
  std::vector<T> out;
  for (const gfx::Command& c : p.commands) out.push_back(c.type);
  return out;
}

// SetUp puts the recorder back to a known state before each test. TearDown begins a frame again
// because some tests end theirs and would otherwise leave none open.
class EfbCopy : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { rec::begin_frame(); }
};

// A load op clears a whole attachment with all its channels. It therefore serves only when the
// rectangle covers the target and, for the colour, when colour and alpha are both asked for. What
// is left goes to a clear draw with write masks. Depth is decided apart from colour: a whole clear
// without alpha draws the colour but still loads the depth.
TEST_F(EfbCopy, TheCopyClearIsLoadedWhenWholeAndDrawnOverTheClampedRectangleOtherwise) {
  struct Case {
    const char* name;
    Scissor rect;
    bool color, alpha, depth;
    bool load_color, load_depth;  // cleared by the continuation's load ops
    bool draw;                    // a clear draw, with these writes over this rectangle
    bool write_color, write_alpha, write_depth;
    uint32_t x, y, width, height;
  };
  // The drawn rectangle is the intersection with the 640x480 target. From (-10, -20) with size
  // 100x100 the edges 90 and 80 remain, so it is 90x80 at the origin. From (600, 400) the right
  // edge 700 is cut to 640 and the bottom edge 500 to 480, leaving 40x80.
  const Case cases[] = {
      {"whole, everything", {0, 0, 640, 480}, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
      {"whole, no alpha", {0, 0, 640, 480}, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 640, 480},
      {"whole, alpha only", {0, 0, 640, 480}, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 640, 480},
      {"partly outside, top left", {-10, -20, 100, 100}, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 90, 80},
      {"partly outside, bottom right", {600, 400, 100, 100}, 1, 1, 0, 0, 0, 1, 1, 1, 0, 600, 400, 40, 80},
      {"wholly outside", {700, 0, 50, 50}, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"depth only, part", {10, 10, 100, 100}, 0, 0, 1, 0, 0, 1, 0, 0, 1, 10, 10, 100, 100},
      {"nothing", {10, 10, 100, 100}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new frame for each case starts with one pass, so after the copy passes[1] is the
    // continuation.
    rec::begin_frame(640, 480);
    gfx::record_efb_copy(nullptr, c.rect, c.color, c.alpha, c.depth, kColor, 0.25f, 1, 1);
    ASSERT_EQ(rec::frame().passes.size(), 2u);
    const gfx::RenderPass& q = rec::frame().passes[1];
    EXPECT_EQ(q.label, "EFB");
    EXPECT_EQ(q.colors[0].clear_flag, c.load_color);
    if (c.load_color) {
      EXPECT_EQ(q.colors[0].clear[2], 0.75f);
    }
    EXPECT_EQ(q.depth_clear_flag, c.load_depth);
    // The depth value is stored in the continuation even when its clear flag is off, so this holds
    // for every case.
    EXPECT_EQ(q.depth_clear, 0.25f);
    if (!c.draw) {
      // With an empty intersection, nothing to clear or load ops for all of it, no draw may be
      // recorded, only the state the new pass needs.
      EXPECT_EQ(commands_of(q), (std::vector<T>{T::SetViewport, T::SetScissor}));
      continue;
    }
    // The clear draw comes before the viewport and scissor, which it changes on the GPU.
    ASSERT_EQ(commands_of(q), (std::vector<T>{T::Draw, T::SetViewport, T::SetScissor}));
    const auto& d = q.commands[0].as<gfx::DrawCommandPayload>();
    EXPECT_EQ(d.callback, gfx::clear_draw_callback);
    // The draw carries its payload as raw bytes, so it is copied into a typed object before its
    // fields are read.
    gfx::clear::Payload p;
    std::memcpy(&p, d.data, sizeof p);
    gfx::clear::PipelineConfig want;
    want.color = c.write_color;
    want.alpha = c.write_alpha;
    want.depth = c.write_depth;
    // The pipeline depends on the write masks and on the current pass. The continuation is still
    // current here, so asking again with the expected masks must give the id the draw recorded.
    EXPECT_EQ(p.pipeline, gfx::clear_pipeline_for_current_pass(want));
    EXPECT_EQ(p.color.r, 0.25);
    EXPECT_EQ(p.color.a, 1.0);
    EXPECT_EQ(p.depth, 0.25f);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

// Two rectangles come out of one request. The texture copy must stay inside the target, so it gets
// the clamped one, while the uniforms keep the given one, so that the result is still placed and
// scaled as asked.
TEST_F(EfbCopy, TheCopyReadsTheClampedRectangleAndItsBlockMapsTheGivenOne) {
  struct Case {
    Scissor rect;
    uint32_t pixel_format;
    uint32_t x, y, width, height;  // what the texture copy reads
  };
  // For x -16 and width 700 the right edge is 684, so the copy reads 0 to 640, while the uniforms
  // hold -16/640 = -0.025 and 700/640 = 1.09375. A start beyond the target clamps to its edge with
  // size 0. In the last row x + width is 4294967279, which does not fit a signed 32-bit integer,
  // so the clamp must not add them in that type.
  const Case cases[] = {{{16, 8, 320, 240}, 1, 16, 8, 320, 240},
                        {{-16, 8, 700, 100}, 0, 0, 8, 640, 100},
                        {{630, 470, 20, 20}, 2, 630, 470, 10, 10},
                        {{800, 600, 20, 20}, 1, 640, 480, 0, 0},
                        {{0x7FFFFFF0, 0, 0x7FFFFFFF, 8}, 1, 640, 0, 0, 8}};
  for (const Case& c : cases) {
    rec::begin_frame(640, 480);
    auto target = std::make_shared<gfx::TextureRef>();
    gfx::record_efb_copy(target, c.rect, false, false, false, kColor, 1.0f, 40, c.pixel_format);
    // The copy belongs to the pass it ends, not to the continuation, and sealing that pass keeps
    // later commands out of it.
    const gfx::RenderPass& p = rec::frame().passes[0];
    EXPECT_TRUE(p.sealed);
    EXPECT_EQ(p.copy_target, target);
    EXPECT_EQ(p.copy_format, 40u);
    EXPECT_EQ(p.copy_pixel_format, c.pixel_format);
    EXPECT_EQ(p.copy_x, c.x);
    EXPECT_EQ(p.copy_y, c.y);
    EXPECT_EQ(p.copy_width, c.width);
    EXPECT_EQ(p.copy_height, c.height);
    // Two offsets and two scales take 16 bytes, opaque_alpha 4 and the three zero words 12, which
    // makes 32.
    ASSERT_EQ(gfx::range_length(p.copy_uniforms), 32u);
    gfx::CopyUniforms u;
    // The range packs offset and length into one value, and the offset counts from the start of
    // the frame's uniform data.
    std::memcpy(&u, rec::frame().uniforms.data + gfx::range_offset(p.copy_uniforms), sizeof u);
    EXPECT_FLOAT_EQ(u.offset[0], static_cast<float>(c.rect.x) / 640.0f);
    EXPECT_FLOAT_EQ(u.offset[1], static_cast<float>(c.rect.y) / 480.0f);
    EXPECT_FLOAT_EQ(u.scale[0], static_cast<float>(c.rect.width) / 640.0f);
    EXPECT_FLOAT_EQ(u.scale[1], static_cast<float>(c.rect.height) / 480.0f);
    // Only pixel format 1 keeps the alpha that was read; formats 0 and 2 must set the flag.
    EXPECT_EQ(u.opaque_alpha, c.pixel_format == 1 ? 0u : 1u);
    EXPECT_EQ(u.zero[0] | u.zero[1] | u.zero[2], 0u);
  }
}

// The viewport and scissor are set once, before two copies in a row, so the second continuation
// shows that the state outlives more than one split. A WebGPU pass starts with default viewport
// and scissor, hence the two commands at the head of each.
TEST_F(EfbCopy, TheContinuationPassLoadsTheSameTargetsWithTheCurrentViewport) {
  gfx::set_viewport(1, 2, 300, 200, 0, 1);
  gfx::set_scissor(5, 6, 70, 80);
  gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, kColor, 1.0f, 6, 1);
  gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, kColor, 1.0f, 6, 1);
  ASSERT_EQ(rec::frame().passes.size(), 3u);
  const gfx::RenderPass& first = rec::frame().passes[0];
  for (size_t i = 1; i < 3; ++i) {
    const gfx::RenderPass& q = rec::frame().passes[i];
    EXPECT_EQ(q.color_count, first.color_count);
    EXPECT_EQ(q.colors[0].width, 640u);
    EXPECT_EQ(q.colors[0].format, first.colors[0].format);
    EXPECT_EQ(q.depth_format, first.depth_format);
    // Without clear flags the continuation keeps what the passes before it drew.
    EXPECT_EQ(q.colors[0].clear_flag, 0);
    EXPECT_EQ(q.depth_clear_flag, 0);
    EXPECT_GE(q.commands.capacity(), 2048u);
    ASSERT_EQ(q.commands.size(), 2u);
    const auto& v = q.commands[0].as<gfx::ViewportPayload>();
    EXPECT_EQ(v.width, 300.0f);
    const auto& s = q.commands[1].as<gfx::ScissorPayload>();
    EXPECT_EQ(s.height, 80u);
  }
  // A pass with nothing but its copy is still encoded.
  rec::end_frame();
  EXPECT_FALSE(rec::frame().passes[1].may_skip);
  // The last pass has only its viewport and scissor, clears nothing and ends in no copy, so
  // dropping it changes no pixel.
  EXPECT_TRUE(rec::frame().passes[2].may_skip);
}

TEST_F(EfbCopy, SuspendingMovesThePassAsideUnlessItHasAPendingCopy) {
  // Pass 0 ends with a copy; pass 1 has only its viewport and scissor.
  gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, kColor, 1.0f, 6, 1);
  // The continuation holds no draw and no copy, so it leaves the pass list and only the pass ended
  // by the copy stays.
  gfx::suspend_efb();
  EXPECT_EQ(rec::frame().passes.size(), 1u);
  EXPECT_TRUE(gfx::current_pass_info().active);  // the index is back on pass 0
  rec::begin_frame(640, 480);
  // Setting the target by hand gives the pass a pending copy without the split that
  // record_efb_copy makes. Suspending must then seal the pass where it is and queue it as an op,
  // or the copy would be lost.
  gfx::current_packet()->passes[0].copy_target = std::make_shared<gfx::TextureRef>();
  gfx::suspend_efb();
  ASSERT_EQ(rec::frame().passes.size(), 1u);
  EXPECT_TRUE(rec::frame().passes[0].sealed);
  ASSERT_EQ(rec::frame().ops.size(), 1u);
}

TEST_F(EfbCopy, RefusedEncoderTasksAndSnapshotsWarn) {
  LogCapture log;
  const uint64_t type = gfx::register_encoder_task_type(
      {"Test task", [](const gfx::EncoderContext&, WGPUCommandEncoder&, const void*, uint64_t, void*) {},
       nullptr, nullptr});
  // One byte more than the inline limit of 128, so the same array serves the largest accepted size
  // and the first refused one.
  const uint8_t payload[129] = {};
  struct Case {
    uint64_t type;
    const void* payload;
    uint64_t size;
    std::string warning;
  };
  // Each row breaks one condition and keeps the others valid, so its warning can come from that
  // check alone. The id type + 1 is well formed but has no registration.
  const Case cases[] = {
      {0, payload, 4, "warning: push_encoder_task: invalid encoder task type"},
      {type, payload, 129, "warning: push_encoder_task: payload size 129 exceeds inline payload size 128"},
      {type, nullptr, 4, "warning: push_encoder_task: non-zero payload size with null payload"},
      {type + 1, payload, 4, fmt::format("warning: push_encoder_task: unregistered encoder task type {:#x}", type + 1)},
  };
  for (const Case& c : cases) {
    g_log.clear();
    EXPECT_FALSE(gfx::push_encoder_task(c.type, c.payload, c.size));
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], c.warning);
  }
  // A refused task must not split the pass: the checks come before any change to the frame.
  EXPECT_EQ(rec::frame().passes.size(), 1u);

  // Accepted: the pass ends, the task follows it as an op, a new pass continues.
  EXPECT_TRUE(gfx::push_encoder_task(type, payload, 128));
  ASSERT_EQ(rec::frame().passes.size(), 2u);
  // Op 0 is the pass that was ended and op 1 the task, which keeps their order on the GPU.
  ASSERT_EQ(rec::frame().ops.size(), 2u);
  EXPECT_EQ(rec::frame().ops[1].type, gfx::OpType::EncoderTask);
  EXPECT_EQ(rec::frame().encoder_tasks[0].size, 128u);

  // Without depth snapshot pipelines a depth request is dropped, and the pass still splits.
  g_log.clear();
  gfx::ResolveResult result;
  // The second flag asks for depth. The call still returns true, so a caller has to look at
  // result.depth to learn that there is no snapshot.
  EXPECT_TRUE(gfx::resolve_pass({false, true, false}, result));
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "warning: resolve_pass: depth snapshots are unsupported on this device");
  EXPECT_FALSE(result.depth);
  EXPECT_EQ(rec::frame().passes.size(), 3u);

  rec::end_frame();
  g_log.clear();
  EXPECT_FALSE(gfx::push_encoder_task(type, payload, 4));
  // The size is checked before the active pass, so this call reports its size even with the frame
  // ended. In the warning "0x4" means width 0 by height 4, not a hexadecimal number.
  EXPECT_FALSE(gfx::create_pass(0, 4));
  EXPECT_FALSE(gfx::create_pass(4, 4));
  EXPECT_FALSE(gfx::resolve_pass({true, false, false}, result));
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "warning: push_encoder_task: called outside an active render pass",
                       "warning: create_pass: invalid size 0x4",
                       "warning: create_pass: called outside an active render pass",
                       "warning: resolve_pass: called outside an active render pass"}));
  gfx::unregister_encoder_task_type(type);
}

TEST(EfbCopyDeathTest, MisusedOffscreenPassesAndSealedPassesAreFatal) {
  // The message is a regular expression matched against the child's standard error, hence the
  // escaped parentheses. The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* message;
    void (*run)();
  };
  const Case cases[] = {
      {"begin_offscreen requires nonzero dimensions \\(0x5\\)", [] { gfx::begin_offscreen(0, 5); }},
      {"start_offscreen requires nonzero dimensions \\(7x0\\)", [] { gfx::start_offscreen(7, 0); }},
      {"begin_offscreen called outside of an active recording frame",
       [] {
         rec::end_frame();
         gfx::begin_offscreen(4, 4);
       }},
      {"finish_current_offscreen called without an active offscreen pass", [] { gfx::end_offscreen(); }},
      {"restore_efb called without a suspended EFB pass", [] { gfx::restore_efb(); }},
      {"suspend_efb called with an EFB pass already suspended",
       [] {
         // The copy leaves a sealed pass 0 to fall back on, so the second suspend still finds an
         // active pass and gets as far as the check for an EFB already suspended.
         gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, kColor, 1.0f, 6, 1);
         gfx::suspend_efb();
         gfx::suspend_efb();
       }},
      {"Attempted to append palette conversion to sealed render pass 0",
       [] {
         // The pending copy makes the suspend seal pass 0 in place and leave it current, which is
         // the state the palette conversion must refuse.
         gfx::current_packet()->passes[0].copy_target = std::make_shared<gfx::TextureRef>();
         gfx::suspend_efb();
         gfx::push_palette_conversion({});
       }},
      {"suspend_efb called while offscreen rendering is active",
       [] {
         gfx::begin_offscreen(8, 8);
         gfx::suspend_efb();
       }},
      {"finish called while offscreen rendering is active",
       [] {
         gfx::begin_offscreen(8, 8);
         gfx::finish();
       }},
      {"end_frame called while offscreen rendering is active",
       [] {
         gfx::begin_offscreen(8, 8);
         // This ends the offscreen pass but does not bring the EFB back, so offscreen rendering
         // still counts as active when the recording ends.
         gfx::finish_current_offscreen();
         gfx::end_recording();
       }},
  };
  for (const Case& c : cases) {
    // The fatal call runs in a child process, so the recorder here is unharmed, but each case
    // needs the same fresh starting state.
    reset_all();
    EXPECT_DEATH(c.run(), c.message);
  }
  // This suite has no fixture, so it opens the frame that EfbCopy's TearDown would leave behind.
  rec::begin_frame();
}

}  // namespace
