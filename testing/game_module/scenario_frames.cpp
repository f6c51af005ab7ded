// "gx-frames": 120 GX frames through the write-gather pipe, each ended by a copy to the
// external frame buffer. Frame f (from 0) holds 1 + f % 4 triangle strips of five vertices,
// each drawn with a blend mode of its own so that none merges with the one before; the
// first frame starts with the vertex format (position xyz f32, direct). Interrupts are on,
// so posted callbacks (retraces) run at the check point after each frame.
#include <cstdint>
#include <vector>

#include "gx_stream.h"
#include "module.h"

namespace {

constexpr uint32_t kFrames = 120;
constexpr uint32_t kFifoBase = 0x00810000;  // the PI FIFO the pipe's bursts land in
constexpr uint32_t kFifoEnd = 0x00818000;

using gxstream::emit;
using gxstream::Stream;

void fn_80040000(guest::Ctx& ctx) {
    modrt::trace(0x80040000);
    modrt::prologue(ctx, 32);
    gxstream::startPipe(ctx, 0x80040010, kFifoBase, kFifoEnd);

    Stream s;
    for (uint32_t f = 0; f < kFrames; ++f) {
        s.bytes.clear();
        if (f == 0) {
            s.cp(0x50, 1u << 9);  // position direct
            s.cp(0x60, 0);
            s.cp(0x70, 1u | (4u << 1));  // format 0: xyz, f32
            s.cp(0x80, 0);
            s.cp(0x90, 0);
        }
        const uint32_t draws = 1 + f % 4;
        for (uint32_t d = 0; d < draws; ++d) {
            s.bp(0x41, d % 2 ? 0x11 : 0x13);
            s.u8(0x98);  // triangle strip, format 0
            s.u16(5);
            for (uint32_t v = 0; v < 5; ++v) {
                s.f32(float(f) + float(v));
                s.f32(float(d) - float(v));
                s.f32(0.5f);
            }
        }
        s.bp(0x52, 1u << 14);  // copy to the external frame buffer: the frame ends
        emit(s);
        modrt::checkPoint(ctx);
    }
    modrt::epilogue(ctx);
}

}  // namespace

GM_SCENARIO("gx-frames", 0x80040000, fn_80040000);
