// Readback on the real device (lavapipe) behind the layer on the private X display: EFB peeks
// of cleared and drawn-in EFB contents through the frame renderer, copies packed back into
// console texture bytes against a CPU encoder, and the staging pool, dispatch sizes and
// failure paths of the GPU half. Validation is on; an uncaptured WebGPU error ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/gpu.h"
#include "corvane/core/layer.h"
#include "corvane/core/window.h"
#include "corvane/gfx/frame.h"
#include "corvane/gfx/readback.h"
#include "corvane/gfx/readback_gpu.h"
#include "corvane/gfx/recorder.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/readback.h"
#include "corvane/gx/state.h"
#include "corvane/gx/stream.h"
#include "corvane/pipeline/services.h"
#include "corvane/texture/decode.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/cache.h"
#include "corvane/texture/tex_copy_conv.h"
#include "corvane/texture/texture.h"
#include "efb_shot.h"
#include "tests/support/layer_device.h"

namespace gfx = corvane::gfx;
namespace gpu = corvane::gpu;
namespace gx = corvane::gx;
namespace core = corvane::gfx::readback;
namespace rbgpu = corvane::gfx::readback::gpu;
namespace rb = corvane::gx::readback;

namespace {

using testsupport::layer::count_lines;
using testsupport::layer::submit;

// update() returns a list of events ended by one of type None. The events are walked and dropped;
// calling update() is the point, since a new render scale shows in g_frame_buffer only after it.
void poll() {
  for (const corvane::window::Event* e = corvane::update();
       e->type != corvane::window::EventType::None; ++e) {
  }
}

// The GX depth the gather computes for a clear of GX depth z (float arithmetic as the layer's).
uint32_t z24_after_clear(uint32_t z) {
  // The depth buffer is reversed: GX depth 0 is stored as 1.0 and 0xFFFFFF as 0.0. Values between
  // can move a little in 32-bit floats, so tests compare against this round trip and not against z
  // itself.
  return corvane::gfx::tex_copy_conv::gx_z24_from_depth(1.0f - static_cast<float>(z) / 16777215.0f);
}

// Keeps the top six bits and repeats the top two of them below, so 0 and 255 stay as they are and
// 128 (0x80) becomes 0x82, or 130.
uint8_t quantize6(uint8_t v) { return uint8_t((v & 0xFC) | (v >> 6)); }

// The colour word of an EFB texel under a pixel format and an alpha mode.
uint32_t color_word(const uint8_t rgba[4], uint32_t pixel_format, uint8_t alpha_mode) {
  uint8_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
  // Only pixel format 1 keeps the texel's own alpha, cut to six bits. Format 2 gives 5, 6 and 5
  // bits of colour, the rest leave colour whole, and both read alpha as 255.
  if (pixel_format == 1) {
    r = quantize6(r), g = quantize6(g), b = quantize6(b), a = quantize6(a);
  } else if (pixel_format == 2) {
    r = uint8_t((r & 0xF8) | (r >> 5)), g = uint8_t((g & 0xFC) | (g >> 6));
    b = uint8_t((b & 0xF8) | (b >> 5)), a = 255;
  } else {
    a = 255;
  }
  // Applied after the pixel format, so modes 0 and 1 override whatever alpha that gave; another
  // mode lets it through.
  if (alpha_mode == 0) a = 0;
  if (alpha_mode == 1) a = 255;
  // Alpha is the top byte, then red, green and blue: {255, 128, 0} with alpha 255 gives
  // 0xFFFF8000.
  return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// Runs each test against one shared device but with its own readback handle. A test either calls
// peek() or peek_cleared() for a whole frame, or brackets its own captures with begin() and end()
// and then keeps `sequence` in step by hand.
class ReadbackDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testsupport::layer::start("Readback test", "corvane_readback"));
  }
  void SetUp() override {
    ASSERT_TRUE(core::is_enabled());
    handle = core::create();
    // The decoded GX state is global and tests change it, so each starts again from pixel format
    // 1. Tests that want unquantized colour set 0 themselves.
    gx::g_decoded.pixel_format = 1;
    gx::g_scale_mode = 0;
  }
  void TearDown() override {
    core::destroy(handle);
    // Copy textures that a test entered in the cache must not be found under the same address by a
    // later test.
    gx::reset_texture_caches();
  }

  // Begins a frame whose first pass clears to `rgba` (bytes) and GX depth `z`.
  void begin(const uint8_t rgba[4], uint32_t z) {
    // The clear values go in before begin_frame(), because the frame's first pass is the one that
    // has to carry them.
    for (int i = 0; i < 4; ++i) gx::g_decoded.clear_color[i] = rgba[i] / 255.0f;
    gx::g_decoded.clear_depth = z;
    ASSERT_TRUE(gfx::begin_frame());
    gx::fifo::begin_frame();
  }
  void end() {
    // The stream is decoded at the drain, which is when copies and captures written to it become
    // recorded commands. It therefore has to come before the frame is finished and submitted.
    gx::fifo::drain();
    gx::fifo::end_frame();
    gfx::finish();
    gfx::end_frame(submit);
  }
  // Runs frames (and the instance's events) until the handle has a result of `sequence`.
  std::shared_ptr<core::Packet> wait_result(uint64_t sequence) {
    // The map completes asynchronously, so each round syncs the renderer and lets WebGPU deliver
    // callbacks. The latest result may still be that of an earlier capture, hence the sequence
    // test. The count bounds the wait when no result comes.
    for (int i = 0; i < 1000000; ++i) {
      std::shared_ptr<core::Packet> p = core::latest_result(handle);
      if (p && p->sequence >= sequence) return p;
      gfx::sync();
      wgpuInstanceProcessEvents(gpu::g_instance);
    }
    return nullptr;
  }
  // The peek words of one capture, in item order.
  std::vector<uint32_t> peek(const std::vector<rb::PeekItem>& items, uint8_t alpha_mode,
                             const std::function<void()>& before = {}) {
    const uint8_t black[4] = {0, 0, 0, 255};
    // Without a clear given, the frame clears to opaque black and GX depth 0, which is 1.0 in the
    // depth buffer.
    return peek_cleared(items, alpha_mode, black, 0, before);
  }
  std::vector<uint32_t> peek_cleared(const std::vector<rb::PeekItem>& items, uint8_t alpha_mode,
                                     const uint8_t rgba[4], uint32_t z,
                                     const std::function<void()>& before = {}) {
    begin(rgba, z);
    // `before` runs inside the open frame and ahead of the capture, so it can write stream
    // commands that the capture must see, or edit the first pass before it is encoded.
    if (before) before();
    EXPECT_TRUE(rb::capture_efb(handle, items.data(), uint32_t(items.size()), alpha_mode));
    end();
    // Assumes one new result per capture, numbered from 1 on a fresh handle. A capture made
    // without this helper must raise `sequence` too, or the wait here would accept an older
    // packet.
    const std::shared_ptr<core::Packet> p = wait_result(++sequence);
    std::vector<uint32_t> out(items.size());
    if (p == nullptr) {
      ADD_FAILURE() << "no result";
      return out;
    }
    std::vector<rb::ReadRequest> reads;
    // The requests hold pointers into `out`, which already has its full size and must not grow
    // before the read.
    for (size_t i = 0; i < items.size(); ++i) reads.push_back({items[i].key, &out[i], 4, false});
    EXPECT_TRUE(rb::read(handle, reads.data(), uint32_t(reads.size())));
    for (const rb::ReadRequest& r : reads) EXPECT_TRUE(r.found) << r.key;
    return out;
  }

  rb::ReadbackHandle handle = 0;
  // The number of captures asked of this handle so far, failed ones included. It starts at 0 for
  // each test because the handle is new as well.
  uint64_t sequence = 0;
};

TEST_F(ReadbackDevice, PeeksOfClearedFramesAcrossFormatsAndAlphaModes) {
  // Each item is a key, a kind and a point in 640x480 EFB coordinates. Colour and depth are mixed
  // in one capture, so the results must also come back in the right slots.
  const std::vector<rb::PeekItem> items = {
      {1, rb::kPeekColor, 0, 0},   {2, rb::kPeekDepth, 0, 0},   {3, rb::kPeekColor, 639, 479},
      {4, rb::kPeekDepth, 639, 479}, {5, rb::kPeekColor, 320, 17}, {6, rb::kPeekDepth, 5, 400}};
  struct Row {
    uint8_t rgba[4];
    uint32_t z;
    uint32_t pixel_format;
    uint8_t alpha_mode;
    uint32_t color;  // the word expected, worked out by hand
  };
  const Row rows[] = {
      // (1.0, 128 / 255, 0.0, 1.0) on an RGB8 EFB with alpha read as 255.
      {{255, 128, 0, 255}, 12582911, 0, rb::GX_READ_FF, 0xFFFF8000},
      // RGBA6: green 128 reads 130.
      {{255, 128, 0, 255}, 12582911, 1, rb::GX_READ_FF, 0xFFFF8200},
      {{255, 128, 0, 128}, 0, 1, rb::GX_READ_NONE, 0x82FF8200},
      {{255, 128, 0, 128}, 0xFFFFFF, 1, rb::GX_READ_00, 0x00FF8200},
      {{10, 200, 77, 40}, 0x800000, 0, rb::GX_READ_00, 0x000AC84D},
      // RGB565: 10 -> 8, 200 -> 203, 77 -> 74.
      {{10, 200, 77, 40}, 0x123456, 2, rb::GX_READ_FF, 0xFF08CB4A},
      {{10, 200, 77, 40}, 0x123456, 2, rb::GX_READ_00, 0x0008CB4A},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "format " << row.pixel_format << " alpha "
                                    << int(row.alpha_mode) << " z " << row.z);
    gx::g_decoded.pixel_format = row.pixel_format;
    const std::vector<uint32_t> got = peek_cleared(items, row.alpha_mode, row.rgba, row.z);
    // Checks the helper against the words worked out by hand, since later tests rely on
    // color_word() alone.
    EXPECT_EQ(row.color, color_word(row.rgba, row.pixel_format, row.alpha_mode));
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].kind == rb::kPeekColor)
        EXPECT_EQ(got[i], row.color) << i;
      else
        EXPECT_EQ(got[i], z24_after_clear(row.z)) << i;
    }
  }
  // Both ends of the depth range must survive the round trip exactly, or the loop above would
  // compare against a skewed reference.
  EXPECT_EQ(z24_after_clear(0xFFFFFF), 0xFFFFFFu);
  EXPECT_EQ(z24_after_clear(0), 0u);
  EXPECT_EQ(count_lines("capture failed"), 0u);
}

TEST_F(ReadbackDevice, ExactBufferDepthsFollowTheSharedZ24Rule) {
  const std::vector<rb::PeekItem> items = {{1, rb::kPeekDepth, 0, 0}, {2, rb::kPeekDepth, 639, 479}};
  // 0.25 reads 12582911 (round(12582911.25)); adding 0.5 in 32-bit floats would round the
  // product to 12582911.0 and the tie up to 12582912.
  const struct {
    float depth;  // in the (reversed) depth buffer
    // This is (1 - depth) * 16777215 rounded to the nearest integer, ties up: 0.5 gives 8388607.5
    // and so 8388608, and 0.75 gives 4194303.75 and so 4194304.
    uint32_t z24;
  } rows[] = {{0.25f, 12582911}, {0.0f, 0xFFFFFF}, {1.0f, 0}, {0.5f, 8388608}, {0.75f, 4194304}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.depth);
    const std::vector<uint32_t> got = peek(items, rb::GX_READ_FF, [&] {
      // Puts the float straight into the pass in place of the value derived from the GX clear
      // depth, so the buffer holds exactly the depth in the row.
      gfx::current_packet()->passes[0].depth_clear = row.depth;
    });
    EXPECT_EQ(got[0], row.z24);
    EXPECT_EQ(got[1], row.z24);
    EXPECT_EQ(corvane::gfx::tex_copy_conv::gx_z24_from_depth(row.depth), row.z24);
  }
}

TEST_F(ReadbackDevice, PeeksAfterAnEfbCopyWithClearOfASubRectangleSeeItInsideOnly) {
  // The frame clears to A; an EFB copy with clear of (100, 50)-(300, 150) in the stream
  // clears that rectangle to B; the capture after it in the stream sees B inside only.
  const uint8_t a[4] = {20, 40, 60, 255}, b[4] = {200, 150, 100, 255};
  const uint32_t za = 0x100000, zb = 0xC00000;
  // The depth that a clear to zb leaves in the reversed buffer, by the same arithmetic as
  // z24_after_clear().
  const float db = 1.0f - static_cast<float>(zb) / 16777215.0f;
  auto copy_with_clear = [&] {
    std::vector<uint8_t> bytes;
    gx::StreamWriter w(bytes);
    w.draw_priority(true);  // the clear pipeline is built at once, not by the compile thread
    w.load_bp(0x40, 1u << 4);                // depth writes on
    w.load_bp(0x41, (1u << 3) | (1u << 4));  // colour and alpha writes on
    // The clear colour is split over two registers: alpha above red here, green above blue in the
    // next. For b these are 0xFFC8 and 0x9664.
    w.load_bp(0x4F, uint32_t{b[3]} << 8 | b[0]);
    w.load_bp(0x50, uint32_t{b[1]} << 8 | b[2]);
    w.load_bp(0x51, zb);
    w.copy_source(100, 50, 200, 100);
    w.copy_dest(200, 100, gfx::GX_TF_RGBA8, 0);
    w.copy_address(0x9000);
    // This write starts the copy, so the clear values, the source rectangle and the destination
    // all have to be loaded before it.
    w.load_bp(0x52, 1u << 11);  // copy to a texture, with clear
    w.draw_priority(false);
    // Going through the FIFO keeps the copy in stream order with the capture that follows; both
    // are decoded at the drain in end().
    gx::fifo::write_data(bytes.data(), uint32_t(bytes.size()));
  };
  // Pairs each edge with its neighbour: 299 and 149 are the last column and row inside, 300 and
  // 150 the first outside, and likewise 100 and 50 against 99 and 49.
  const uint16_t points[][2] = {{100, 50}, {299, 149}, {200, 100}, {99, 50}, {300, 149},
                                {100, 49}, {299, 150}, {0, 0},     {639, 479}};
  std::vector<rb::PeekItem> items;
  for (const auto& p : points) {
    // Two items per point, colour and then depth, which is why the loop below steps by two and
    // reads the depth at i + 1.
    items.push_back({uint64_t(items.size() + 1), rb::kPeekColor, p[0], p[1]});
    items.push_back({uint64_t(items.size() + 1), rb::kPeekDepth, p[0], p[1]});
  }
  gx::g_decoded.pixel_format = 0;
  const std::vector<uint32_t> got = peek_cleared(items, rb::GX_READ_FF, a, za, copy_with_clear);
  for (size_t i = 0; i < items.size(); i += 2) {
    const bool inside = items[i].x >= 100 && items[i].x < 300 && items[i].y >= 50 && items[i].y < 150;
    SCOPED_TRACE(testing::Message() << items[i].x << ", " << items[i].y);
    EXPECT_EQ(got[i], color_word(inside ? b : a, 0, rb::GX_READ_FF));
    EXPECT_EQ(got[i + 1], inside ? corvane::gfx::tex_copy_conv::gx_z24_from_depth(db)
                                 : z24_after_clear(za));
  }
  EXPECT_EQ(count_lines("capture failed"), 0u);
}

TEST_F(ReadbackDevice, PeeksSampleTheTexelUnderEachPoint) {
  // A picture in the EFB colour target, written before the frame; the first pass loads it.
  const gpu::TextureWithSampler& efb = gpu::g_frame_buffer;
  const uint32_t w = efb.size.width, h = efb.size.height;
  const bool bgra = efb.format == WGPUTextureFormat_BGRA8Unorm;
  // Neighbouring texels differ, so a peek that lands one texel off gives another word.
  auto texel = [](uint32_t x, uint32_t y, uint8_t out[4]) {
    out[0] = uint8_t(x * 7 + y), out[1] = uint8_t(y * 5 + (x >> 3));
    out[2] = uint8_t(x ^ y), out[3] = uint8_t(x + y * 3);
  };
  std::vector<uint8_t> picture(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &picture[(size_t{y} * w + x) * 4];
      texel(x, y, p);
      // The picture is kept in the target's own byte order. The expected values stay RGBA, as
      // color_word() takes them.
      if (bgra) std::swap(p[0], p[2]);
    }
  auto write_picture = [&] {
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = efb.texture;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = w * 4;
    layout.rowsPerImage = h;
    const WGPUExtent3D extent{w, h, 1};
    // The queue runs its work in order, so this write lands before the frame, which is submitted
    // later in end().
    wgpuQueueWriteTexture(gpu::g_queue, &dst, picture.data(), picture.size(), &layout, &extent);
    gfx::RenderPass& first = gfx::current_packet()->passes[0];
    // With the clear left on, the first pass would wipe the picture just written.
    first.colors[0].clear_flag = 0;
  };
  std::vector<rb::PeekItem> items;
  const uint16_t points[][2] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}, {1, 1}, {100, 200},
                                {255, 256}, {320, 240}, {638, 478}, {17, 391}};
  for (const auto& p : points) items.push_back({uint64_t(items.size() + 1), rb::kPeekColor, p[0], p[1]});
  for (uint32_t format : {0u, 1u, 2u}) {
    SCOPED_TRACE(format);
    gx::g_decoded.pixel_format = format;
    // Format 1 is the only one here that stores alpha, so only there is the texel's alpha
    // compared.
    const uint8_t alpha = format == 1 ? rb::GX_READ_NONE : rb::GX_READ_FF;
    const std::vector<uint32_t> got = peek(items, alpha, write_picture);
    for (size_t i = 0; i < items.size(); ++i) {
      uint8_t c[4];
      // Peek points are in 640x480 units whatever the target's size, so they are scaled to find
      // the texel.
      texel(items[i].x * w / 640, items[i].y * h / 480, c);
      EXPECT_EQ(got[i], color_word(c, format, alpha)) << items[i].x << ", " << items[i].y;
    }
  }
}

TEST_F(ReadbackDevice, AtRenderScaleTwoACornerPointSamplesTheLastTargetPixel) {
  // The new scale is seen in the frame buffer's size only after poll() has run update().
  corvane::window::set_render_scale(2.0f);
  poll();
  const gpu::TextureWithSampler& efb = gpu::g_frame_buffer;
  ASSERT_EQ(efb.size.width, 1280u);
  ASSERT_EQ(efb.size.height, 960u);
  const bool bgra = efb.format == WGPUTextureFormat_BGRA8Unorm;
  // Target pixel (1279, 959) differs from its neighbours (1278, 958).
  auto write_corner = [&] {
    // Only the last texel of the 2x2 block is different. Doubling the point gives (1278, 958), a
    // neighbour, while doubling its centre (639.5, 479.5) gives (1279, 959), the texel expected
    // here.
    uint8_t block[2 * 2 * 4] = {10, 20, 30, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                                200, 100, 50, 255};
    if (bgra)
      for (int i = 0; i < 4; ++i) std::swap(block[i * 4], block[i * 4 + 2]);
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = efb.texture;
    dst.origin = {1278, 958, 0};
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = 8;
    layout.rowsPerImage = 2;
    const WGPUExtent3D extent{2, 2, 1};
    wgpuQueueWriteTexture(gpu::g_queue, &dst, block, sizeof block, &layout, &extent);
    gfx::current_packet()->passes[0].colors[0].clear_flag = 0;
  };
  gx::g_decoded.pixel_format = 0;
  const std::vector<uint32_t> got =
      peek({{1, rb::kPeekColor, 639, 479}}, rb::GX_READ_FF, write_corner);
  // Red 200, green 100 and blue 50 under alpha 255. Any of the three neighbours would read
  // 0xFF0A141E.
  EXPECT_EQ(got[0], 0xFFC86432u);
  // The device is shared by the suite and other tests assume a 640x480 target, so the scale is put
  // back and applied at once.
  corvane::window::set_render_scale(1.0f);
  poll();
  EXPECT_EQ(gpu::g_frame_buffer.size.width, 640u);
}

// The console's bytes of a copy texture's RGBA8 texels, byte by byte as the rules say.
std::vector<uint8_t> reference_bytes(const std::vector<uint8_t>& texels, uint32_t w, uint32_t h,
                                     uint32_t format, bool quantize) {
  const rb::CopyFormatLayout l = rb::copy_format_layout(format);
  auto load = [&](uint32_t x, uint32_t y, uint8_t c[4]) {
    // Tiles are always written whole, so texels past the right or bottom edge count as zero. A
    // width of 37 in 8-wide tiles takes five tiles, the last with three columns of padding.
    if (x >= w || y >= h) {
      std::fill(c, c + 4, 0);
      return;
    }
    std::memcpy(c, &texels[(size_t{y} * w + x) * 4], 4);
    if (quantize)
      for (int i = 0; i < 4; ++i) c[i] = quantize6(c[i]);
  };
  // Scales 0..255 to 0..15, rounding to the nearest: 127 gives 2032 / 255 = 7 and 128 gives 2047 /
  // 255 = 8.
  auto nibble = [](uint32_t v) { return (v * 15 + 127) / 255; };
  const uint32_t tiles_x = (w + l.tile_width - 1) / l.tile_width;
  const uint32_t tiles_y = (h + l.tile_height - 1) / l.tile_height;
  std::vector<uint8_t> out;
  for (uint32_t ty = 0; ty < tiles_y; ++ty)
    for (uint32_t tx = 0; tx < tiles_x; ++tx) {
      const uint32_t bx = tx * l.tile_width, by = ty * l.tile_height;
      // Walks a 4x4 tile row by row: i = 6 is column 2 of row 1.
      auto texel = [&](uint32_t i, uint8_t c[4]) { load(bx + i % 4, by + i / 4, c); };
      uint8_t c[4], d[4];
      switch (l.family) {
        case 0:  // two texels a byte, the left one high
          for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; x += 2) {
              load(bx + x, by + y, c);
              load(bx + x + 1, by + y, d);
              out.push_back(uint8_t(nibble(c[0]) << 4 | nibble(d[0])));
            }
          break;
        case 1:
          for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
              load(bx + x, by + y, c);
              // One byte a texel: encoding 2 puts four bits of alpha above four of red, and the
              // others store red whole.
              out.push_back(l.encoding == 2 ? uint8_t(nibble(c[3]) << 4 | nibble(c[0])) : c[0]);
            }
          break;
        case 2:
          for (uint32_t i = 0; i < 16; ++i) {
            texel(i, c);
            uint32_t v = 0;
            if (l.encoding == 3) {
              v = uint32_t{c[3]} << 8 | c[0];
            } else if (l.encoding == 4) {
              v = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3;
            } else if (c[3] >= 224) {
              v = 0x8000 | (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
            } else {
              v = (c[3] >> 5) << 12 | (c[0] >> 4) << 8 | (c[1] >> 4) << 4 | c[2] >> 4;
            }
            // Sixteen-bit texels are stored high byte first.
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
          }
          break;
        default:  // alpha-red pairs, then green-blue pairs
          for (uint32_t half = 0; half < 2; ++half)
            for (uint32_t i = 0; i < 16; ++i) {
              texel(i, c);
              out.push_back(half == 0 ? c[3] : c[1]);
              out.push_back(half == 0 ? c[0] : c[2]);
            }
      }
    }
  return out;
}

// An RGBA8 copy texture holding `rgba`, readable back (copy source).
std::shared_ptr<gfx::TextureRef> copy_texture(uint32_t w, uint32_t h,
                                              const std::vector<uint8_t>& rgba) {
  WGPUTextureDescriptor d{};
  d.label = gpu::string_view("Readback test copy");
  // CopyDst is for the upload below and CopySrc lets the test read the texels back to compare
  // them.
  d.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
  d.dimension = WGPUTextureDimension_2D;
  d.size = {w, h, 1};
  d.format = WGPUTextureFormat_RGBA8Unorm;
  d.mipLevelCount = 1;
  d.sampleCount = 1;
  auto t = std::make_shared<gfx::TextureRef>();
  t->texture = gfx::TextureHandle::adopt(wgpuDeviceCreateTexture(gpu::g_device, &d));
  t->view = gfx::TextureViewRef::adopt(wgpuTextureCreateView(t->texture.get(), nullptr));
  t->size = {w, h, 1};
  t->format = d.format;
  WGPUTexelCopyTextureInfo dst{};
  dst.texture = t->texture.get();
  WGPUTexelCopyBufferLayout layout{};
  // Rows can be tightly packed because queue writes, unlike buffer-to-texture copies, have no
  // 256-byte row alignment; 37 texels make 148 bytes.
  layout.bytesPerRow = w * 4;
  layout.rowsPerImage = h;
  const WGPUExtent3D extent{w, h, 1};
  wgpuQueueWriteTexture(gpu::g_queue, &dst, rgba.data(), rgba.size(), &layout, &extent);
  return t;
}

TEST_F(ReadbackDevice, CopiesPackIntoConsoleBytesForEveryFormat) {
  // A 37x21 picture (partial tiles at both edges) with alpha on both sides of 224.
  constexpr uint32_t w = 37, h = 21;
  std::vector<uint8_t> picture(w * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &picture[(y * w + x) * 4];
      p[0] = uint8_t(x * 7 + y * 3), p[1] = uint8_t(y * 12 + x), p[2] = uint8_t((x ^ y) * 5);
      p[3] = uint8_t(x * 13 + y * 29);
    }
  std::vector<uint32_t> formats;
  // Asks the layout table about each id instead of listing formats, so a format that becomes valid
  // there is tested without a change here.
  for (uint32_t f = 0; f < 64; ++f)
    if (rb::copy_format_layout(f).valid) formats.push_back(f);
  const uint8_t black[4] = {0, 0, 0, 255};
  begin(black, 0);
  std::vector<rb::CopyItem> items;
  std::vector<std::shared_ptr<gfx::TextureRef>> textures;
  // Each format runs under both pixel formats because texels are quantized to six bits only under
  // format 1, and then only for the eligible layouts.
  for (uint32_t pixel_format : {1u, 2u})
    for (uint32_t f : formats) {
      auto t = copy_texture(w, h, picture);
      const uint64_t address = 0x10000 + items.size() * 0x1000;
      // Entered in the copy texture cache under an address of its own, which is all that the
      // capture item below names.
      gx::copy_texture_entry(address) = {t, 1, {address, w, h, f}, w, h, pixel_format};
      // The key holds the pixel format above the low eight bits and the texture format, less than
      // 64, within them. The checks below take it apart again.
      items.push_back({uint64_t(pixel_format) << 8 | f, address});
      textures.push_back(t);
    }
  ASSERT_TRUE(rb::capture_copies(handle, items.data(), uint32_t(items.size())));
  end();
  // The whole batch is one capture and so one sequence number.
  ASSERT_NE(wait_result(++sequence), nullptr);
  for (size_t i = 0; i < items.size(); ++i) {
    const uint32_t f = uint32_t(items[i].key & 0xFF), pixel_format = uint32_t(items[i].key >> 8);
    SCOPED_TRACE(testing::Message() << "format " << f << ", pixel format " << pixel_format);
    const rb::CopyFormatLayout l = rb::copy_format_layout(f);
    // The expected bytes are built from what the texture really holds, and that must still be the
    // picture uploaded.
    const std::vector<uint8_t> texels = efbshot::readTexture(textures[i]->texture.get(), w, h, 4);
    ASSERT_EQ(texels, picture);
    const std::vector<uint8_t> want =
        reference_bytes(texels, w, h, f, l.quantize_eligible && pixel_format == 1);
    ASSERT_EQ(want.size(), rb::copy_byte_size(l, w, h));
    std::vector<uint8_t> got(want.size());
    rb::ReadRequest r{items[i].key, got.data(), uint32_t(got.size()), false};
    ASSERT_TRUE(rb::read(handle, &r, 1));
    ASSERT_TRUE(r.found);
    EXPECT_EQ(got, want);
    // Ids above RGBA8 are not passed to the decoder, and skipping them keeps f within the seven
    // rows of the tolerance table.
    if (f > gfx::GX_TF_RGBA8) continue;
    // The texture decoders give the copy back, within each format's precision.
    const std::optional<gfx::ImageData> decoded = gfx::convert_texture(f, w, h, 1, got);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size, uint64_t{w} * h * 4);
    const uint8_t* d = decoded->data.get();
    // Largest difference per channel (r, g, b, a); -1: not compared.
    const int tolerance[7][4] = {{9, -1, -1, -1}, {0, -1, -1, -1}, {9, -1, -1, 9},
                                 {0, -1, -1, 0},  {7, 3, 7, -1},   {15, 15, 15, 31},
                                 {0, 0, 0, 0}};
    for (uint32_t p = 0; p < w * h; ++p)
      for (int c = 0; c < 4; ++c) {
        // The limits follow from the bits kept: cutting a channel to six bits moves it by at most
        // 3, to five by 7, to four by 15, and alpha cut to three by 31. Rounded four-bit values
        // are allowed 9.
        const int tol = tolerance[f][c];
        if (tol < 0) continue;
        uint8_t want_c = texels[p * 4 + c];
        // The packer encoded the quantized texel, so that is what the decoder can give back.
        // Formats with tolerance 0 would fail against the original value.
        if (l.quantize_eligible && pixel_format == 1) want_c = quantize6(want_c);
        ASSERT_LE(std::abs(int(d[p * 4 + c]) - int(want_c)), tol) << "texel " << p << " channel " << c;
      }
  }
}

TEST_F(ReadbackDevice, DispatchSizesAndStagingPool) {
  const struct {
    uint32_t words;
    rbgpu::Dispatch want;
  } dispatches[] = {{300, {5, 1, 1}}, {70000 * 64, {65535, 2, 1}}, {0, {1, 1, 1}},
                    {1, {1, 1, 1}},   {64, {1, 1, 1}},               {65, {2, 1, 1}},
                    {65535 * 64, {65535, 1, 1}}, {65535 * 64 + 1, {65535, 2, 1}}};
  // A group covers 64 words, so 300 words need 5 groups. X stops at 65535 and the rest goes to
  // another row: one word past 65535 * 64 makes y 2. Zero words still give one group.
  for (const auto& d : dispatches) {
    const rbgpu::Dispatch got = rbgpu::dispatch_for(d.words);
    EXPECT_EQ(got.x, d.want.x) << d.words;
    EXPECT_EQ(got.y, d.want.y) << d.words;
    EXPECT_EQ(got.z, d.want.z) << d.words;
  }
  const uint64_t sizes[][2] = {{0, 256}, {10, 256}, {256, 256}, {257, 512}, {4096, 4096},
                               {1228800, 2097152}};
  // Sizes go up to the next power of two and are at least 256, so 257 takes 512 and 1228800 takes
  // 2097152.
  for (const auto& s : sizes) EXPECT_EQ(rbgpu::buffer_size_for(s[0]), s[1]) << s[0];

  // Empty the pool, then: a 16 MiB buffer is kept, every later one released.
  rbgpu::shutdown();
  // Shutting down drops buffers pooled by earlier tests; the byte counts below are exact and need
  // an empty pool.
  rbgpu::initialize();
  ASSERT_EQ(rbgpu::pool_bytes(), 0u);
  rbgpu::release_job(rbgpu::create_staging_buffer(rbgpu::kPoolLimit), rbgpu::kPoolLimit);
  EXPECT_EQ(rbgpu::pool_bytes(), rbgpu::kPoolLimit);
  // The pool is already at its limit, so neither of these small buffers can be added to it.
  rbgpu::release_job(rbgpu::create_staging_buffer(256), 256);
  rbgpu::release_job(rbgpu::create_staging_buffer(512), 512);
  EXPECT_EQ(rbgpu::pool_bytes(), rbgpu::kPoolLimit);
  EXPECT_EQ(rbgpu::pool_count(), 1u);
  // A pooled buffer of the size asked for is handed out again.
  WGPUBuffer big = rbgpu::create_staging_buffer(rbgpu::kPoolLimit);
  // The pool counts idle buffers only, so handing out the one it held leaves it at zero.
  EXPECT_EQ(rbgpu::pool_bytes(), 0u);
  // A job dropped before its map (a frame never submitted) gives its buffer back.
  {
    auto job = core::create_job(handle, 1, core::kJobEfbGather, {{1, 0, 4}}, 4);
    // The job now holds the buffer, and leaving the block without a map is what returns it to the
    // pool.
    job->staging = big;
    job->staging_size = rbgpu::kPoolLimit;
  }
  EXPECT_EQ(rbgpu::pool_bytes(), rbgpu::kPoolLimit);
  // Peeks of 10 and 257 bytes' worth borrow 256- and 512-byte buffers, which come back.
  rbgpu::shutdown();
  rbgpu::initialize();
  const uint8_t grey[4] = {9, 9, 9, 255};
  std::vector<rb::PeekItem> items;
  for (uint64_t k = 1; k <= 65; ++k) items.push_back({k, rb::kPeekDepth, 1, 1});
  // Three words of four bytes fit the smallest buffer, which is back in the pool once the result
  // has arrived.
  peek_cleared({items[0], items[1], items[2]}, 1, grey, 0);  // 12 bytes
  EXPECT_EQ(rbgpu::pool_bytes(), 256u);
  // 65 words are 260 bytes, too many for the pooled 256-byte buffer. A 512-byte one is made and
  // both end up idle in the pool.
  peek_cleared(items, 1, grey, 0);  // 260 bytes
  EXPECT_EQ(rbgpu::pool_bytes(), 256u + 512u);
  EXPECT_GE(rbgpu::pack_buffer_size(), 512u);
}

TEST_F(ReadbackDevice, FailedMapsKeepThePreviousResult) {
  const uint8_t grey[4] = {9, 9, 9, 255};
  const std::vector<rb::PeekItem> items = {{1, rb::kPeekColor, 3, 3}};
  gx::g_decoded.pixel_format = 0;
  EXPECT_EQ(peek_cleared(items, 1, grey, 0)[0], 0xFF090909u);
  // Failures are counted as a difference, so lines logged earlier do not matter.
  const size_t before = count_lines("capture failed: buffer mapping Error: forced");
  // Makes the map report an error on a working device. It must stay set until gfx::sync() has run,
  // because the map happens after the frame is submitted.
  rbgpu::detail::g_forced_map_status = WGPUMapAsyncStatus_Error;
  const uint8_t red[4] = {255, 0, 0, 255};
  begin(red, 0);
  ASSERT_TRUE(rb::capture_efb(handle, items.data(), 1, 1));
  end();
  gfx::sync();
  rbgpu::detail::g_forced_map_status = 0;
  EXPECT_EQ(count_lines("capture failed: buffer mapping Error: forced"), before + 1);
  uint32_t word = 0;
  rb::ReadRequest r{1, &word, 4, false};
  EXPECT_TRUE(rb::read(handle, &r, 1));
  EXPECT_EQ(word, 0xFF090909u);  // still the earlier capture
  // The failed capture used up a sequence number as well, so the fixture's count has to follow.
  ++sequence;

  // Readback switched off between capture and encoding: the job is dropped with a warning.
  const size_t off_before = count_lines("capture failed: readback GPU resources are not initialized");
  begin(red, 0);
  ASSERT_TRUE(rb::capture_efb(handle, items.data(), 1, 1));
  core::set_enabled(false);  // before the command is decoded (at the drain)
  end();
  gfx::sync();
  core::set_enabled(true);
  EXPECT_EQ(count_lines("capture failed: readback GPU resources are not initialized"),
            off_before + 1);
  EXPECT_TRUE(rb::read(handle, &r, 1));
  EXPECT_EQ(word, 0xFF090909u);
  ++sequence;
}

TEST_F(ReadbackDevice, WithoutCoreFeaturesReadbackStaysOff) {
  rbgpu::shutdown();
  EXPECT_FALSE(core::is_enabled());
  // The flag is down only while initialize() looks at it and goes back up at once, since the rest
  // of the layer shares it.
  gpu::g_has_core_features = false;
  rbgpu::initialize();
  gpu::g_has_core_features = true;
  EXPECT_FALSE(core::is_enabled());
  EXPECT_EQ(count_lines("Asynchronous readback is unavailable without core WebGPU features"), 1u);
  const rb::PeekItem item{1, rb::kPeekDepth, 0, 0};
  // With readback off the capture is refused on the spot, without a frame being open.
  EXPECT_FALSE(rb::capture_efb(handle, &item, 1, 1));
  // Turned on again for the tests that follow, whose SetUp() requires it.
  rbgpu::initialize();
  EXPECT_TRUE(core::is_enabled());
}

}  // namespace
