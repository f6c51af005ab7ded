// "gx-picture": 120 GX frames of one picture through the write-gather pipe, each ended by a
// copy to the external frame buffer: copy-clear colour (0x20, 0x40, 0x80, 0xFF) and depth
// 0xFFFFFF, a 640x480 viewport, an orthographic projection of x 0..640, y 0..480 from the top
// left, position matrix 0 the identity, z test and blending off, one colour channel from the
// vertex colour and one TEV stage passing it on; then two quads in vertex format 0 (position
// xyz f32, colour RGBA8): red over x 64-256, y 96-384 and green over x 384-576, y 96-384.
#include <cstdint>
#include <vector>

#include "gx_stream.h"
#include "module.h"
#include "scenario_picture.h"

namespace {

constexpr uint32_t kFifoBase = 0x00820000;  // the PI FIFO the pipe's bursts land in
constexpr uint32_t kFifoEnd = 0x00828000;

using gxstream::emit;
using gxstream::Stream;
constexpr auto fb = gxstream::bits;

void quad(Stream& s, float x0, float y0, float x1, float y1, uint32_t rgba) {
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& c : corners) {
        s.f32(c[0]), s.f32(c[1]), s.f32(0.0f);
        s.u32(rgba);
    }
}

void picture(Stream& s) {
    using namespace gxpicture;
    // Copy-clear colour and depth.
    s.bp(0x4F, uint32_t(kClear[3]) << 8 | kClear[0]);
    s.bp(0x50, uint32_t(kClear[1]) << 8 | kClear[2]);
    s.bp(0x51, 0xFFFFFF);
    // Viewport 640x480 at the origin, depth 0..1 (the GX API adds 340 to the offsets).
    s.xf(0x101A, {fb(320.0f), fb(-240.0f), fb(16777215.0f), fb(320.0f + 340.0f), fb(240.0f + 340.0f),
                  fb(16777215.0f)});
    // Orthographic (type 1): x 0..640, y 0..480 from the top left, z -1..1.
    s.xf(0x1020, {fb(2.0f / 640.0f), fb(-1.0f), fb(-2.0f / 480.0f), fb(1.0f), fb(-0.5f), fb(-0.5f), 1u});
    // Position matrix 0: identity.
    s.xf(0x0000, {fb(1), 0, 0, 0, 0, fb(1), 0, 0, 0, 0, fb(1), 0});
    s.cp(0x30, 0);  // matrix index A: position matrix 0
    s.xf(0x1018, {0u});
    s.bp(0x40, 0);           // z test off, no updates
    s.bp(0x41, 0x18);        // blend off; colour and alpha updates on
    s.xf(0x1009, {1u});      // one colour channel
    s.xf(0x100E, {1u});      // colour 0 from the vertex colour, lighting off
    s.xf(0x1010, {1u});      // alpha 0 from the vertex colour
    s.bp(0x00, 1u << 4);     // one colour channel, one TEV stage, no texgens
    s.bp(0x28, 0x3F | (0x3Fu << 12) | (7u << 19));  // stage 0: no texture, colour channel 0
    // Stage 0: d = the rasterised colour and alpha, a b c zero, clamped.
    s.bp(0xC0, 0xA | (0xFu << 4) | (0xFu << 8) | (0xFu << 12) | (1u << 19));
    s.bp(0xC1, (5u << 4) | (7u << 7) | (7u << 10) | (7u << 13) | (1u << 19));
    // Vertex format 0: position xyz f32 and colour 0 RGBA8, both direct.
    s.cp(0x50, 1u << 9 | 1u << 13);
    s.cp(0x60, 0);
    s.cp(0x70, 1u | (4u << 1) | (1u << 13) | (5u << 14));
    s.cp(0x80, 0);
    s.cp(0x90, 0);
    s.u8(0x80);  // quads, format 0
    s.u16(8);
    quad(s, kRed.x0, kRed.y0, kRed.x1, kRed.y1, kRed.rgba);
    quad(s, kGreen.x0, kGreen.y0, kGreen.x1, kGreen.y1, kGreen.rgba);
    s.bp(0x52, 1u << 14);  // copy to the external frame buffer: the frame ends
}

void fn_80048000(guest::Ctx& ctx) {
    modrt::trace(0x80048000);
    modrt::prologue(ctx, 32);
    gxstream::startPipe(ctx, 0x80048010, kFifoBase, kFifoEnd);

    Stream s;
    for (uint32_t f = 0; f < gxpicture::kFrames; ++f) {
        s.bytes.clear();
        picture(s);
        emit(s);
        modrt::checkPoint(ctx);
    }
    modrt::epilogue(ctx);
}

}  // namespace

GM_SCENARIO("gx-picture", 0x80048000, fn_80048000);
