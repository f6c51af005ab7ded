// "gx-frames": 120 GX frames through the write-gather pipe, each ended by a copy to the
// external frame buffer. Frame f (from 0) holds 1 + f % 4 triangle strips of five vertices,
// each drawn with a blend mode of its own so that none merges with the one before; the
// first frame starts with the vertex format (position xyz f32, direct). Interrupts are on,
// so posted callbacks (retraces) run at the check point after each frame.
#include <cstdint>
#include <vector>

#include "module.h"

namespace {

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kFrames = 120;
constexpr uint32_t kFifoBase = 0x00810000;  // the PI FIFO the pipe's bursts land in
constexpr uint32_t kFifoEnd = 0x00818000;

struct Stream {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void f32(float v) {
        uint32_t bits;
        __builtin_memcpy(&bits, &v, 4);
        u32(bits);
    }
    void cp(uint8_t reg, uint32_t value) { u8(0x08), u8(reg), u32(value); }
    void bp(uint8_t reg, uint32_t value) { u8(0x61), u32(uint32_t(reg) << 24 | (value & 0xFFFFFF)); }
};

// Writes the stream through the gather pipe in 4-byte stores, the tail byte by byte.
void emit(const Stream& s) {
    const std::vector<uint8_t>& b = s.bytes;
    size_t i = 0;
    for (; i + 4 <= b.size(); i += 4) {
        modrt::stw(kPipe, uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]);
    }
    for (; i < b.size(); ++i) modrt::stb(kPipe, b[i]);
}

void fn_80040000(guest::Ctx& ctx) {
    modrt::trace(0x80040000);
    modrt::prologue(ctx, 32);
    modrt::api->writeMsr(&ctx, ctx.msr | 0x8000);  // retraces reach the game between frames
    modrt::api->mtspr(&ctx, 921, 0, 0x80040010);  // WPAR: an empty gather pipe
    modrt::stw(0xCC00300C, kFifoBase);
    modrt::stw(0xCC003010, kFifoEnd);
    modrt::stw(0xCC003014, kFifoBase);
    modrt::sth(0xCC000002, 0x11);  // CP: read enable and link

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
