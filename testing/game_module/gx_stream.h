// GX command bytes as a scenario writes them, and their trip through the write-gather pipe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "module.h"

namespace gxstream {

inline constexpr uint32_t kPipe = 0xCC008000;

inline uint32_t bits(float v) {
    uint32_t b;
    __builtin_memcpy(&b, &v, 4);
    return b;
}

struct Stream {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void f32(float v) { u32(bits(v)); }
    void cp(uint8_t reg, uint32_t value) { u8(0x08), u8(reg), u32(value); }
    void bp(uint8_t reg, uint32_t value) { u8(0x61), u32(uint32_t(reg) << 24 | (value & 0xFFFFFF)); }
    void xf(uint16_t address, std::initializer_list<uint32_t> words) {
        u8(0x10), u16(uint16_t(words.size() - 1)), u16(address);
        for (uint32_t w : words) u32(w);
    }
};

// Interrupts on (retraces reach the game between frames), an empty gather pipe at `wpar`, the
// PI FIFO over [base, end) and the CP reading it.
inline void startPipe(guest::Ctx& ctx, uint32_t wpar, uint32_t base, uint32_t end) {
    modrt::api->writeMsr(&ctx, ctx.msr | 0x8000);
    modrt::api->mtspr(&ctx, 921, 0, wpar);
    modrt::stw(0xCC00300C, base);
    modrt::stw(0xCC003010, end);
    modrt::stw(0xCC003014, base);
    modrt::sth(0xCC000002, 0x11);  // CP: read enable and link
}

// Writes the stream through the gather pipe in 4-byte stores, the tail byte by byte.
inline void emit(const Stream& s) {
    const std::vector<uint8_t>& b = s.bytes;
    size_t i = 0;
    for (; i + 4 <= b.size(); i += 4) {
        modrt::stw(kPipe, uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]);
    }
    for (; i < b.size(); ++i) modrt::stb(kPipe, b[i]);
}

}  // namespace gxstream
