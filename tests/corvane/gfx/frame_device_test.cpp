// The frame renderer on the real device (lavapipe) behind the layer on the private X display:
// the frame protocol over 200 frames, a cancelled staging map, texture uploads staged and in
// overflow buffers (read back), a viewport depth range Dawn would refuse, the bind-group and
// sampler caches, and shutdown with work still queued. Validation is on and an uncaptured
// WebGPU error ends the process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/core/log.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/recorder.h"
#include "efb_shot.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;

namespace {

using testsupport::layer::count_lines;
using testsupport::layer::submit;

// Only fills an argument: the copies recorded with it clear nothing.
const float kBlack[4] = {0, 0, 0, 1};

// `ops` passes more than the one every frame has (each EFB copy ends one).
void record_ops(int ops) {
  // With k copies a frame has k + 1 passes, the last being the continuation after the final copy.
  for (int k = 0; k < ops; ++k)
    gfx::record_efb_copy(nullptr, {0, 0, 640, 480}, false, false, false, kBlack, 1.0f, 6, 1);
}

// Until every staging buffer is mapped and back in its pool.
void wait_all_mapped() {
  // The loop has no time limit, so call it only when each buffer is mapped or has a mapping on its
  // way.
  for (;;) {
    // Both conditions are needed, because a buffer whose mapping was cancelled is back in the pool
    // while its state is Idle.
    bool all = gfx::staging_pool().available() == gfx::kStagingBufferCount;
    for (uint32_t i = 0; i < gfx::kStagingBufferCount; ++i)
      all = all && gfx::staging_state(i) == gfx::Mapped;
    if (all) return;
    // Map callbacks arrive through event processing; without this call the states might never
    // change.
    wgpuInstanceProcessEvents(gpu::g_instance);
  }
}

// CopyDst is for the upload and CopySrc for reading the texels back. The caller owns the returned
// reference and must release it.
WGPUTexture r8_texture(uint32_t w, uint32_t h) {
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view("Upload test texture");
  d.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = WGPUTextureFormat_R8Unorm;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  return wgpuDeviceCreateTexture(gpu::g_device, &d);
}

// Uploads rows of `w` bytes (texel (x, y) = seed + x + 3y) into a new R8 texture.
WGPUTexture upload(uint32_t w, uint32_t h, uint8_t seed) {
  WGPUTexture t = r8_texture(w, h);
  // Local to this function, so the push must have taken the bytes before it returns. Values wrap
  // at 256: with seed 2, texel (300, 1) is 305, stored as 49.
  std::vector<uint8_t> rows(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rows[size_t{y} * w + x] = uint8_t(seed + x + 3 * y);
  gfx::TexelCopyInfo dst;
  // The queued upload gets a reference of its own, which leaves the returned one to the caller.
  dst.texture = gfx::TextureHandle::retain(t);
  gfx::push_texture_upload(rows.data(), w, h, std::move(dst), w, h, 1);
  return t;
}

// Checks a coarse grid instead of every texel, about eight rows by six columns for large textures.
// std::max keeps the step at 1 or more, since h / 7 is 0 for four rows and the loop would not
// advance. A failed ASSERT leaves only this helper, not the calling test.
void expect_texels(WGPUTexture t, uint32_t w, uint32_t h, uint8_t seed) {
  const std::vector<uint8_t> texels = efbshot::readTexture(t, w, h, 1);
  ASSERT_EQ(texels.size(), size_t{w} * h);
  for (uint32_t y = 0; y < h; y += std::max(1u, h / 7))
    for (uint32_t x = 0; x < w; x += std::max(1u, w / 5))
      ASSERT_EQ(texels[size_t{y} * w + x], uint8_t(seed + x + 3 * y)) << x << ", " << y;
  // The grid can miss the end: with 6143 rows the step is 877 and the last row visited is 6139, so
  // the final texel, where a short upload would show, is checked by itself.
  ASSERT_EQ(texels.back(), uint8_t(seed + (w - 1) + 3 * (h - 1)));
}

// The device is started once for the whole suite, so the tests share its frame counter, pools and
// caches. Their order matters: the first expects frame 0 and the last shuts the device down.
class FrameDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Frame test", "corvane_frames"));
  }
  // Recording has to be finished before the frame is handed over. Without present the frame gets
  // an empty callback.
  void end(bool present = true) {
    gfx::finish();
    gfx::end_frame(present ? gfx::PresentCallback(submit) : gfx::PresentCallback());
  }
};

// Frames with 1, 2 and 51 passes take turns, so light and heavy frames overlap in the queue while
// slots and staging buffers are reused.
TEST_F(FrameDevice, TwoHundredFramesCycleEveryStagingBuffer) {
  ASSERT_EQ(gfx::current_frame(), 0u);
  std::set<uint64_t> staging_used;
  const int ops[] = {0, 1, 50};
  for (int f = 0; f < 200; ++f) {
    ASSERT_TRUE(gfx::begin_frame());
    const gfx::detail::FramePacket* p = gfx::current_packet();
    staging_used.insert(p->staging_index);
    EXPECT_EQ(p->frame, uint32_t(f));
    // The capacity stops one window short of the range, so a window bound at the last possible
    // offset still ends inside it.
    EXPECT_EQ(p->uniforms.capacity, gfx::kUniformRange.size - gfx::kUniformWindow);
    record_ops(ops[f % 3]);
    gfx::finish();
    EXPECT_LE(p->uniforms.size, gfx::kUniformRange.size);
    // Read before end_frame, which gives the packet away. Each pass is one op, so a frame with 50
    // copies has 51.
    EXPECT_EQ(p->ops.size(), size_t(1 + ops[f % 3]));
    gfx::end_frame(submit);
  }
  gfx::sync();
  EXPECT_EQ(gfx::current_frame(), 200u);
  EXPECT_EQ(staging_used.size(), 5u);
  wait_all_mapped();
  // Full pools after 200 frames show that every slot and staging buffer was given back.
  EXPECT_EQ(gfx::frame_slot_pool().available(), 2u);
  EXPECT_EQ(gfx::staging_pool().available(), 5u);
  EXPECT_EQ(gfx::frame_stats()->stats.draw_commands, 0u);
}

TEST_F(FrameDevice, ACancelledMapSkipsTheFrameAndFreesItsSlotAndBuffer) {
  // Makes map requests report a cancellation until the value is set back to 0. It is global state,
  // so a test that left it set would break those after it.
  gfx::detail::g_forced_map_status.store(WGPUMapAsyncStatus_CallbackCancelled);
  ASSERT_TRUE(gfx::begin_frame());  // a buffer mapped before
  const uint64_t index = gfx::current_packet()->staging_index;
  end();  // its new mapping is cancelled
  gfx::sync();
  // The buffer is back in the pool although it is not mapped, so a later frame has to ask for the
  // mapping again.
  EXPECT_EQ(gfx::staging_state(static_cast<uint32_t>(index)), gfx::Idle);
  EXPECT_EQ(gfx::staging_pool().available(), 5u);
  EXPECT_FALSE(gfx::begin_frame());  // takes the cancelled one and asks again: cancelled
  // A frame that could not begin must return both its slot and its buffer; losing one each time
  // would soon empty the pools.
  EXPECT_EQ(gfx::frame_slot_pool().available(), 2u);
  EXPECT_EQ(gfx::staging_pool().available(), 5u);
  // One warning comes from the mapping asked for at the end of the frame, another from the retry
  // in begin_frame.
  EXPECT_GE(count_lines("warning: Buffer mapping CallbackCancelled"), 2u);
  gfx::detail::g_forced_map_status.store(0);
  ASSERT_TRUE(gfx::begin_frame());  // maps it anew
  EXPECT_EQ(gfx::current_packet()->staging_index, index);
  end();
  gfx::sync();
}

TEST_F(FrameDevice, UploadsAreStagedUpTo24MiBThenGetABufferOfTheirOwn) {
  // A 1-byte row takes a 256-byte pitch.
  ASSERT_TRUE(gfx::begin_frame());
  WGPUTexture narrow = upload(1, 4, 10);
  // WebGPU wants rows of a buffer-to-texture copy at multiples of 256 bytes, so four rows of one
  // byte take 4 * 256 = 1024.
  EXPECT_EQ(gfx::current_packet()->upload_bytes.size, 1024u);
  end();
  // 4096 + (24 MiB - 4096) bytes reach exactly 24 MiB: staged; the next one is not.
  ASSERT_TRUE(gfx::begin_frame());
  WGPUTexture a = upload(4096, 1, 1);
  // Rows of 4096 bytes need no padding: 4096 * 6143 = 25161728, and with the 4096 bytes before it
  // that is 25165824, exactly 24 MiB. A range filled to the last byte still counts as fitting.
  WGPUTexture b = upload(4096, 6143, 2);
  const gfx::detail::FramePacket* p = gfx::current_packet();
  EXPECT_EQ(p->upload_bytes.size, gfx::kUploadRange.size);
  // Even one texel needs a 256-byte row, which no longer fits. It must go to an overflow buffer
  // and leave the staged size as it was.
  WGPUTexture c = upload(1, 1, 3);
  ASSERT_EQ(p->uploads.size(), 3u);
  EXPECT_FALSE(p->uploads[0].overflow);
  EXPECT_FALSE(p->uploads[1].overflow);
  EXPECT_TRUE(p->uploads[2].overflow);
  EXPECT_EQ(p->upload_bytes.size, gfx::kUploadRange.size);
  end();
  gfx::sync();
  // Reading back after the sync shows that the staged and the overflow path both deliver the right
  // bytes to the right texture.
  expect_texels(narrow, 1, 4, 10);
  expect_texels(a, 4096, 1, 1);
  expect_texels(b, 4096, 6143, 2);
  expect_texels(c, 1, 1, 3);
  for (WGPUTexture t : {narrow, a, b, c}) wgpuTextureRelease(t);
}

// WebGPU requires 0 <= min <= max <= 1. The first range is reversed and the second leaves the
// limits on both sides. Four such calls over two frames may log only one line, and any that
// reached Dawn unclamped would end the process.
TEST_F(FrameDevice, AViewportDepthRangeDawnWouldRefuseIsClampedWithOneWarning) {
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(gfx::begin_frame());
    gfx::set_viewport(0, 0, 640, 480, 0.75f, 0.25f);
    gfx::set_viewport(0, 0, 640, 480, -1.0f, 2.0f);
    end();
  }
  gfx::sync();
  EXPECT_EQ(count_lines("Viewport depth range"), 1u);
}

TEST_F(FrameDevice, DrawsOfAPipelineNotBuiltAreSkippedSilently) {
  ASSERT_TRUE(gfx::begin_frame());
  corvane::gx::DrawPayload d{};
  d.pipeline = 2;  // an id nothing resolved
  d.vertex_count = 3;
  d.instance_count = 1;
  gfx::push_gx_draw(d);
  // A different vertex count keeps the two draws distinct. Both are counted in the statistics even
  // though neither is drawn.
  d.vertex_count = 4;
  gfx::push_gx_draw(d);
  end();
  gfx::sync();
  EXPECT_EQ(count_lines("GX draws skipped"), 0u);
  EXPECT_EQ(gfx::frame_stats()->stats.draw_commands, 2u);
}

TEST_F(FrameDevice, BindGroupsAndSamplersAreSharedByContent) {
  const gfx::SharedResources& r = *gfx::shared_resources();
  WGPUBindGroupEntry entry[2]{};
  // The binding number stays 0 from the zero initialisation; only the second entry sets its own.
  entry[0].buffer = r.uniform_buffer;
  entry[0].size = gfx::kUniformWindow;
  entry[1].binding = 1;
  entry[1].buffer = r.uniform_buffer;
  entry[1].size = gfx::kImmediateSize;
  WGPUBindGroupDescriptor d{};
  d.label = gpu::string_view("one");
  d.layout = r.uniform_bind_group_layout;
  d.entryCount = 2;
  d.entries = entry;
  // The frame number is replaced below to age the entries without rendering, so the real one is
  // kept and put back before the next test.
  const uint32_t frame = gfx::current_frame();
  gfx::clear_bind_groups();
  gfx::detail::set_current_frame(100);
  const uint64_t key = gfx::bind_group_ref(d);
  // The label is not part of the key, so a descriptor that differs only there finds the same
  // group.
  d.label = gpu::string_view("two");
  EXPECT_EQ(gfx::bind_group_ref(d), key);
  EXPECT_EQ(gfx::bind_group_count(), 1u);
  // The lookup returns a reference of its own, which has to be released.
  WGPUBindGroup group = gfx::find_bind_group(key);
  EXPECT_NE(group, nullptr);
  wgpuBindGroupRelease(group);
  EXPECT_EQ(gfx::find_bind_group(key + 1), nullptr);
  // The group was last asked for at frame 100. It survives pruning at ages 28, 32 and 33 and is
  // gone at 44.
  struct Step {
    uint32_t frame;
    size_t left;
  } steps[] = {{128, 1}, {132, 1}, {133, 1}, {144, 0}};
  for (const Step& s : steps) {
    gfx::detail::set_current_frame(s.frame);
    gfx::prune_bind_groups();
    EXPECT_EQ(gfx::bind_group_count(), s.left) << s.frame;
  }
  gfx::prune_bind_groups();  // an empty map: nothing
  gfx::detail::set_current_frame(frame);

  gfx::clear_samplers();
  WGPUSamplerDescriptor s{};
  s.label = gpu::string_view("a");
  s.addressModeU = s.addressModeV = s.addressModeW = WGPUAddressMode_Repeat;
  // WebGPU accepts an anisotropy above 1 only when all three filters are linear, which the third
  // sampler below relies on.
  s.magFilter = s.minFilter = WGPUFilterMode_Linear;
  s.mipmapFilter = WGPUMipmapFilterMode_Linear;
  s.lodMaxClamp = 32.0f;
  s.maxAnisotropy = 1;
  WGPUSampler one = gfx::get_sampler(s);
  s.label = gpu::string_view("b");
  WGPUSampler same = gfx::get_sampler(s);
  s.maxAnisotropy = 4;
  WGPUSampler other = gfx::get_sampler(s);
  EXPECT_EQ(one, same);
  EXPECT_NE(one, other);
  EXPECT_EQ(gfx::sampler_count(), 2u);
  // Each call returned a reference, so the shared sampler is released twice, once as one and once
  // as same.
  for (WGPUSampler x : {one, same, other}) wgpuSamplerRelease(x);
}

TEST_F(FrameDevice, AnOffscreenSizeUsedEveryFrameIsCreatedOnce) {
  gfx::reset_offscreen_cache();
  gfx::OffscreenPair first = gfx::acquire_offscreen_target(64, 32);
  // The first pair is still held here, so the cache matches by size alone and does not wait for a
  // target to be given back.
  gfx::OffscreenPair again = gfx::acquire_offscreen_target(64, 32);
  ASSERT_TRUE(first.color.texture);
  EXPECT_EQ(first.color.texture.get(), again.color.texture.get());
  EXPECT_EQ(first.depth.view.get(), again.depth.view.get());
  EXPECT_EQ(wgpuTextureGetFormat(first.color.texture.get()), gpu::g_frame_buffer.format);
  EXPECT_EQ(wgpuTextureGetFormat(first.depth.texture.get()), gpu::g_graphics_config.depth_format);
  EXPECT_EQ(gfx::offscreen_cache_stats().entries, 1u);
  // 64 * 32 texels of 4 bytes, once for colour and once for depth: 16384 bytes.
  EXPECT_EQ(gfx::offscreen_cache_stats().bytes, 64u * 32 * 4 * 2);
  gfx::reset_offscreen_cache();
  EXPECT_EQ(gfx::offscreen_cache_stats().entries, 0u);
}

// Last: shutdown with frames still queued releases every shared object.
TEST_F(FrameDevice, ShutdownWithWorkQueuedReleasesEverything) {
  for (int f = 0; f < 100; ++f) {
    corvane::update();
    // A frame that cannot begin is passed over, without the matching end_frame.
    if (!corvane::begin_frame()) continue;
    record_ops(50);
    corvane::end_frame();
  }
  // No sync comes before this, so shutdown itself has to deal with the frames still in the queue.
  corvane::shutdown();
  const gfx::SharedResources& r = *gfx::shared_resources();
  EXPECT_EQ(r.vertex_buffer, nullptr);
  EXPECT_EQ(r.uniform_buffer, nullptr);
  EXPECT_EQ(r.index_buffer, nullptr);
  EXPECT_EQ(r.storage_buffer, nullptr);
  EXPECT_EQ(r.static_bind_group, nullptr);
  EXPECT_EQ(r.uniform_bind_group, nullptr);
  for (uint32_t i = 0; i < gfx::kStagingBufferCount; ++i) {
    // Staging buffers must be released and their states reset too, whatever mapping was under way
    // when the shutdown began.
    EXPECT_EQ(*gfx::staging_buffer(i), nullptr);
    EXPECT_EQ(gfx::staging_state(i), gfx::Idle);
  }
  EXPECT_EQ(gfx::current_frame(), 0xFFFFFFFFu);
  EXPECT_EQ(gfx::frame_slot_pool().available(), 2u);
  EXPECT_EQ(gfx::staging_pool().available(), 5u);
  EXPECT_EQ(gfx::bind_group_count(), 0u);
  EXPECT_EQ(gfx::sampler_count(), 0u);
  EXPECT_EQ(gpu::g_device, nullptr);
  EXPECT_EQ(count_lines("fatal"), 0u);
}

}  // namespace
