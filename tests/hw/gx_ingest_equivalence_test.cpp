// The gather pipe against the parser fed whole: random GX streams (every opcode class, display
// lists, unknown bytes, draws of many vertex sizes, frame ends) written 1, 2 and 4 bytes at a
// time give the same sink calls, each at the write that completes its command, and the same
// bridge frames, byte for byte, as the same stream handed to the parser in one piece.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "hw/gx_bridge_impl.h"
#include "hw/gx_fifo.h"
#include "hw/vertex_size.h"
#include "runtime/memory.h"
#include "tests/hw/bridge_world.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPipe = 0xCC008000;
constexpr uint32_t kFifoBase = 0x01000000;  // nothing the stream points at lies here
constexpr uint32_t kFifoEnd = 0x01400000;
constexpr uint32_t kListArea = 0x00C00000;  // display lists, written before either run
constexpr uint32_t kDataEnd = 0x00C00000;   // arrays, textures and palettes below this
constexpr uint32_t kRamEnd = 0x01800000;

// Builds a random stream and the display lists it calls, tracking the vertex formats as the
// parser will see them so that every draw has its exact length. For each top-level command it
// notes where it ends and the sink calls made up to there (a list call makes those of its
// commands; the call itself never reaches the sink).
struct Generator {
    std::mt19937 rng;
    uint32_t vcdLo = 0, vcdHi = 0, vat[3][8] = {};
    uint32_t listNext = kListArea;
    Bytes stream;
    std::vector<std::pair<size_t, size_t>> ends;  // (end offset, sink calls up to there)
    size_t calls = 0;
    size_t listCalls = 0;  // of the list being built
    size_t frames = 0;

    explicit Generator(uint32_t seed) : rng(seed) {}

    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }
    static void u8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
    static void u16(Bytes& b, uint32_t v) {
        u8(b, v >> 8);
        u8(b, v);
    }
    static void u32(Bytes& b, uint32_t v) {
        u16(b, v >> 16);
        u16(b, v & 0xFFFF);
    }
    // A command has been written to `b`, making `n` sink calls.
    void done(const Bytes& b, size_t n) {
        if (&b != &stream) {
            listCalls += n;
            return;
        }
        calls += n;
        ends.push_back({stream.size(), calls});
    }
    void bp(Bytes& b, uint32_t reg, uint32_t value) {
        u8(b, 0x61);
        u32(b, reg << 24 | (value & 0xFFFFFF));
        done(b, 1);
    }
    void cp(Bytes& b, uint32_t reg, uint32_t value) {
        u8(b, 0x08);
        u8(b, reg);
        u32(b, value);
        if (reg == 0x50) vcdLo = value;
        if (reg == 0x60) vcdHi = value;
        if (reg >= 0x70 && reg <= 0x97 && (reg & 0xF) < 8) vat[(reg - 0x70) >> 4][reg & 7] = value;
        done(b, 1);
    }
    uint32_t vertexSize(uint32_t format) const {
        return gxfifo::computeVertexSize(vcdLo, vcdHi, vat[0][format], vat[1][format], vat[2][format]);
    }
    uint32_t arrayBase() {
        const uint32_t bases[] = {0x00000000, 0x00100000, 0x00345678 & ~3u, 0x00800000, kRamEnd - 40,
                                  kRamEnd - 4096};
        return bases[pick(6)] + 4 * pick(64);
    }
    uint32_t dataAddress() { return pick(kDataEnd >> 5) << 5; }

    // Vertex formats that draws of every size come from: attributes direct or indexed by 8 or
    // 16 bits, any component counts and types.
    void vertexFormat(Bytes& b) {
        const uint32_t format = pick(8);
        if (pick(2)) cp(b, 0x50, rng() & 0x1FFFF);
        if (pick(2)) cp(b, 0x60, rng() & 0xFFFF);
        cp(b, 0x70 + format, rng());
        cp(b, 0x80 + format, rng());
        cp(b, 0x90 + format, rng());
    }

    void textureRegs(Bytes& b) {
        const uint32_t m = pick(8);
        const uint32_t base = m < 4 ? 0x80 + m : 0xA0 + (m - 4);
        bp(b, base + 0x04, pick(4) == 0 ? 0 : pick(0x100) << 8);  // mode1: maximum LOD
        bp(b, base + 0x08, pick(256) | pick(256) << 10 | pick(15) << 20);
        bp(b, base + 0x14, dataAddress() >> 5);
        if (pick(2)) bp(b, base + 0x18, pick(4) * 0x40 | pick(3) << 10);  // palette offset and format
        if (pick(4) == 0) bp(b, base + 0x00, rng());                       // mode0
    }

    // One command (or a short group) of a random class at list depth `depth` (0: top level).
    void command(Bytes& b, uint32_t depth) {
        switch (pick(depth == 0 ? 20 : 16)) {
            case 0:
                u8(b, pick(3) == 0 ? 0x00 : (pick(2) ? 0x44 : 0x48));
                return done(b, 1);
            case 1: return vertexFormat(b);
            case 2:
                cp(b, 0xA0 + pick(16), arrayBase());
                return cp(b, 0xB0 + pick(16), pick(17));
            case 3: return cp(b, pick(0x50), rng());  // registers the parser ignores
            case 4: {                                  // XF load
                const uint32_t addresses[] = {0x0000, 0x0040, 0x00F8, 0x1018, 0x1020, 0x1024, 0x1026, 0x1040};
                const uint32_t n = 1 + pick(pick(4) == 0 ? 64 : 8);
                u8(b, 0x10);
                u32(b, (n - 1) << 16 | addresses[pick(8)]);
                for (uint32_t i = 0; i < n; ++i) u32(b, pick(3) == 0 ? 0x3F800000 + pick(0x100000) : rng());
                return done(b, 1);
            }
            case 5:  // indexed XF loads from arrays 12-15
                u8(b, 0x20 + 8 * pick(4));
                u16(b, pick(64));
                u8(b, pick(256));
                u8(b, pick(256));
                return done(b, 1);
            case 6: return textureRegs(b);
            case 7:
                bp(b, 0x64, dataAddress() >> 5);
                return bp(b, 0x65, pick(0x400) | (1 + pick(16)) << 10);
            case 8:  // an EFB copy to a texture (never to the external frame buffer)
                bp(b, 0x49, rng());
                bp(b, 0x4A, pick(64) | pick(64) << 10);
                bp(b, 0x4B, dataAddress() >> 5);
                return bp(b, 0x52, rng() & ~(1u << 14));
            case 9: {
                const uint32_t regs[] = {0x00, 0x40, 0x41, 0x42, 0x43, 0x4F, 0x50, 0x59, 0xC0, 0xC1, 0xF3, 0x45, 0x47, 0x48};
                return bp(b, regs[pick(14)], rng());
            }
            case 10: {  // an unknown byte
                const uint8_t unknown[] = {0x01, 0x07, 0x3F, 0x41, 0x62, 0x7F, 0xC0, 0xFF};
                u8(b, unknown[pick(8)]);
                return done(b, 0);
            }
            case 11:
                if (depth < 6) return callList(b, depth);
                [[fallthrough]];
            case 12:
                if (depth == 0 && pick(3) == 0) {
                    ++frames;
                    return bp(b, 0x52, 1u << 14);  // frame end
                }
                [[fallthrough]];
            default: {  // a draw of any primitive and format
                const uint8_t op = uint8_t(0x80 | pick(64));
                const uint32_t count = pick(5) == 0 ? pick(4) : pick(40);
                u8(b, op);
                u16(b, count);
                const size_t n = size_t(vertexSize(op & 7)) * count;
                for (size_t i = 0; i < n; ++i) u8(b, rng());
                return done(b, 1);
            }
        }
    }

    // A 0x40 call of a freshly written list; lists nest (five levels are followed) or may lie
    // outside MEM1.
    void callList(Bytes& b, uint32_t depth) {
        const bool followed = depth < 5;
        const bool outside = pick(12) == 0;
        // Only a list the parser follows changes the vertex formats.
        const uint32_t savedLo = vcdLo, savedHi = vcdHi;
        uint32_t savedVat[3][8];
        std::memcpy(savedVat, vat, sizeof vat);
        const size_t outerCalls = listCalls;
        listCalls = 0;
        Bytes list;
        const uint32_t n = 1 + pick(12);
        for (uint32_t i = 0; i < n; ++i) command(list, depth + 1);
        const size_t pad = (32 - list.size() % 32) % 32;
        if (pad > 0 && pad < 5 && pick(2)) {
            u8(list, 0x61);  // an incomplete command at the end is ignored
            for (size_t i = 1; i < pad; ++i) u8(list, 0x55);
        } else {
            for (size_t i = 0; i < pad; ++i) u8(list, 0x00);
            listCalls += pad;
        }
        const size_t inside = listCalls;
        listCalls = outerCalls;
        uint32_t address = listNext;
        listNext += uint32_t(list.size()) + 32;
        EXPECT_LT(listNext, kFifoBase) << "display-list area full";
        std::memcpy(guest::mainMemory + address, list.data(), list.size());
        if (outside) address = kRamEnd - 32;
        u8(b, 0x40);
        u32(b, 0x80000000 | address);
        u32(b, outside ? 64 : uint32_t(list.size()));
        if (!followed || outside) {
            vcdLo = savedLo;
            vcdHi = savedHi;
            std::memcpy(vat, savedVat, sizeof vat);
            return done(b, 0);
        }
        done(b, inside);
    }

    void build(uint32_t commands) {
        // Every vertex format starts known, so both runs start from the same parser state.
        for (uint32_t f = 0; f < 8; ++f) {
            cp(stream, 0x70 + f, rng());
            cp(stream, 0x80 + f, rng());
            cp(stream, 0x90 + f, rng());
        }
        cp(stream, 0x50, rng() & 0x1FFFF);
        cp(stream, 0x60, rng() & 0xFFFF);
        for (uint32_t i = 0; i < commands; ++i) command(stream, 0);
        ++frames;
        bp(stream, 0x52, 1u << 14);
    }
};

// Records the sink calls, hands each to a bridge and takes every frame it ends.
struct Tee : gxfifo::Sink {
    gxbridge::detail::Bridge bridge;
    std::vector<Bytes> commands;
    std::vector<Bytes> frames;

    Tee() { bridge.stop(); }
    void command(const uint8_t* bytes, uint32_t length) override {
        commands.emplace_back(bytes, bytes + length);
        bridge.command(bytes, length);
        if (length == 5 && bytes[0] == 0x61 && bytes[1] == 0x52 && (bytes[3] & 0x40)) {
            Bytes frame;
            EXPECT_TRUE(bridge.waitFrame(frame, 0));
            frames.push_back(normalised(frame));
        }
    }
    // Pointers into the bridge's own arena become (block, offset), the same in both runs when
    // both bridges did the same copies.
    Bytes normalised(Bytes frame) const {
        for (size_t at = 0; at + 8 <= frame.size();) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = v << 8 | frame[at + i];
            bool replaced = false;
            for (size_t k = 0; k < bridge.arena.blocks.size(); ++k) {
                const uint64_t start = reinterpret_cast<uintptr_t>(bridge.arena.blocks[k].data.get());
                if (v >= start && v < start + bridge.arena.blocks[k].size) {
                    const uint64_t tag = 0xA7E0000000000000ull | uint64_t(k) << 32 | (v - start);
                    for (int i = 0; i < 8; ++i) frame[at + i] = uint8_t(tag >> (56 - 8 * i));
                    replaced = true;
                    break;
                }
            }
            at += replaced ? 8 : 1;
        }
        return frame;
    }
};

void setFifo(uint32_t base, uint32_t end, uint32_t write) {
    guest::slowWrite(0xCC00300C, base, 4);
    guest::slowWrite(0xCC003010, end, 4);
    guest::slowWrite(0xCC003014, write, 4);
}

class GxIngestEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        resetBridgeWorld();
        std::mt19937 rng(99);
        for (uint32_t a = 0; a < kDataEnd; a += 4) guest::write32(a, rng());
        for (uint32_t a = kRamEnd - 0x10000; a < kRamEnd; a += 4) guest::write32(a, rng());
        gxfifo::installMmio();
        previous = gxfifo::setSink(nullptr);
        guest::slowWrite(0xCC000002, 0x11, 2);  // read enable and link
    }
    void TearDown() override { gxfifo::setSink(previous); }
    gxfifo::Sink* previous = nullptr;
};

TEST_F(GxIngestEquivalence, PipedWritesMatchTheStreamFedWhole) {
    struct Case {
        const char* name;
        std::vector<uint32_t> sizes;  // empty: 1, 2 or 4 at random
        bool widescreen;
    };
    const Case cases[] = {
        {"random sizes", {}, false},
        {"random sizes, wide screen", {}, true},
        {"bytes", {1}, false},
        {"half words", {2}, true},
        {"words", {4}, false},
        {"words after a byte", {1, 4, 4, 4, 4, 4, 4, 4}, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::get().widescreen = c.widescreen;
        Generator gen(seed++);
        gen.build(2500);
        const Bytes& stream = gen.stream;
        ASSERT_GT(gen.frames, 3u);

        Tee whole;
        gxfifo::setSink(&whole);
        gxfifo::feed(stream.data(), uint32_t(stream.size()));
        ASSERT_EQ(whole.commands.size(), gen.calls) << "the generator's count of sink calls";

        Tee piped;
        gxfifo::setSink(&piped);
        setFifo(kFifoBase, kFifoEnd, kFifoBase);
        guest::resetGatherPipe();
        std::mt19937 sizes(seed * 7);
        size_t at = 0, writes = 0, end = 0;
        bool inStep = true;
        while (at < stream.size()) {
            uint32_t size = c.sizes.empty() ? (1u << sizes() % 3) : c.sizes[writes % c.sizes.size()];
            while (size > stream.size() - at) size >>= 1;
            uint32_t v = 0;
            for (uint32_t k = 0; k < size; ++k) v = v << 8 | stream[at + k];
            guest::slowWrite(kPipe, v, size);
            at += size;
            ++writes;
            while (end < gen.ends.size() && gen.ends[end].first <= at) ++end;
            const size_t expected = end == 0 ? 0 : gen.ends[end - 1].second;
            if (inStep && piped.commands.size() != expected) {
                ADD_FAILURE() << "after " << at << " bytes: " << piped.commands.size() << " sink calls, expected "
                              << expected;
                inStep = false;
            }
        }
        gxfifo::setSink(nullptr);

        ASSERT_EQ(piped.commands.size(), whole.commands.size());
        for (size_t i = 0; i < whole.commands.size(); ++i) {
            ASSERT_EQ(piped.commands[i], whole.commands[i]) << "sink call " << i;
        }
        ASSERT_EQ(piped.frames.size(), gen.frames);
        ASSERT_EQ(whole.frames.size(), gen.frames);
        for (size_t i = 0; i < gen.frames; ++i) {
            ASSERT_EQ(piped.frames[i].size(), whole.frames[i].size()) << "frame " << i;
            EXPECT_TRUE(piped.frames[i] == whole.frames[i]) << "frame " << i;
        }
        // Every whole burst reached the FIFO buffer in memory, in order.
        const size_t mirrored = stream.size() / 32 * 32;
        ASSERT_LT(mirrored, size_t(kFifoEnd - kFifoBase));
        EXPECT_EQ(std::memcmp(guest::mainMemory + kFifoBase, stream.data(), mirrored), 0);
        EXPECT_EQ(guest::slowRead(0xCC003014, 4), kFifoBase + mirrored);
    }
}

}  // namespace
