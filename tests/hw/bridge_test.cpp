// GX bridge: fed GX commands against the exact stream bytes the bridge emits.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "app/render_aspect.h"
#include "app/settings.h"
#include "fake_runtime.h"
#include "game/gamestate.h"
#include "hw/gx_bridge.h"
#include "hw/gx_bridge_impl.h"
#include "hw/gx_fifo.h"
#include "runtime/memory.h"
#include "tests/hw/bridge_world.h"

namespace {

using gxbridge::detail::Bridge;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRamEnd = 0x1800000;

uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

uint64_t host(uint32_t guestAddress) { return reinterpret_cast<uintptr_t>(guest::mainMemory + (guestAddress & 0x1FFFFFF)); }

// A stream pattern: literal bytes, with 8-byte arena pointers matched by label (the same label
// must carry the same pointer; different labels different pointers).
struct Stream {
    struct Piece {
        Bytes bytes;
        int label = -1;
    };
    std::vector<Piece> pieces{Piece{}};

    Bytes& last() {
        if (pieces.back().label >= 0) pieces.push_back(Piece{});
        return pieces.back().bytes;
    }
    Stream& u8(uint32_t v) {
        last().push_back(uint8_t(v));
        return *this;
    }
    Stream& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Stream& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Stream& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
    Stream& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    Stream& raw(const Bytes& b) {
        for (uint8_t x : b) u8(x);
        return *this;
    }
    Stream& arena(int label) {
        pieces.push_back(Piece{{}, label});
        return *this;
    }
    // GX commands.
    Stream& cp(uint32_t reg, uint32_t value) { return u8(0x08).u8(reg).u32(value); }
    Stream& bp(uint32_t reg, uint32_t value) { return u8(0x61).u32(reg << 24 | (value & 0xFFFFFF)); }
    Stream& xf(uint32_t address, std::initializer_list<uint32_t> words) {
        u8(0x10).u32(uint32_t(words.size() - 1) << 16 | address);
        for (uint32_t w : words) u32(w);
        return *this;
    }
    Stream& xff(uint32_t address, std::initializer_list<float> words) {
        u8(0x10).u32(uint32_t(words.size() - 1) << 16 | address);
        for (float w : words) f32(w);
        return *this;
    }
    Stream& sub(uint32_t s) { return u8(0x50).u16(s); }
    Stream& arrayBase(uint32_t k, int label, uint32_t size) { return sub(0x10 + k).arena(label).u32(size).u8(0); }
    Stream& frameEnd() { return bp(0x52, 1 << 14); }

    Bytes bytes() const {
        Bytes out;
        for (const Piece& p : pieces) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
        return out;
    }
};

std::string hex(const Bytes& b, size_t from, size_t to) {
    std::string s;
    char buf[4];
    for (size_t i = from; i < to && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", b[i]);
        s += buf;
    }
    return s;
}

// Empty when `actual` matches the pattern; arena labels bind to pointers in `labels`.
std::string match(const Bytes& actual, const Stream& expected, std::map<int, uint64_t>& labels) {
    size_t at = 0;
    for (const Stream::Piece& p : expected.pieces) {
        if (p.label < 0) {
            size_t i = 0;
            while (i < p.bytes.size() && at + i < actual.size() && actual[at + i] == p.bytes[i]) ++i;
            if (i < p.bytes.size()) {
                return "at byte " + std::to_string(at + i) + ": expected " + hex(p.bytes, i, i + 16) + "got " +
                       hex(actual, at + i, at + i + 16);
            }
            at += p.bytes.size();
            continue;
        }
        if (actual.size() < at + 8) return "stream ends before arena pointer at " + std::to_string(at);
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | actual[at + i];
        if (v >= host(0) && v < host(0) + guest::kMainMemorySize) return "arena pointer points into guest RAM";
        auto found = labels.find(p.label);
        if (found != labels.end() && found->second != v) return "arena label " + std::to_string(p.label) + " changed";
        if (found == labels.end()) {
            for (auto& [l, ptr] : labels) {
                if (ptr == v) return "arena labels " + std::to_string(l) + " and " + std::to_string(p.label) + " share a pointer";
            }
            labels[p.label] = v;
        }
        at += 8;
    }
    if (at != actual.size()) return "extra bytes from " + std::to_string(at) + ": " + hex(actual, at, at + 24);
    return "";
}

void putBe32(uint32_t address, uint32_t v) { guest::write32(address, v); }

// Texture registers of map m.
Stream textureRegs(uint32_t m, uint32_t w, uint32_t h, uint32_t format, uint32_t address, uint32_t maxLod = 0,
                   uint32_t tlut = 0) {
    const uint32_t base = m < 4 ? 0x80 + m : 0xA0 + (m - 4);
    Stream s;
    s.bp(base + 0x04, maxLod << 8);
    s.bp(base + 0x08, (w - 1) | (h - 1) << 10 | format << 20);
    s.bp(base + 0x14, address >> 5);
    s.bp(base + 0x18, tlut);
    return s;
}

uint32_t contentHash(uint32_t address, uint32_t size) {
    uint32_t a = address & 0x1FFFFFF;
    uint32_t n = a >= kRamEnd ? 0 : std::min(size, kRamEnd - a);
    return uint32_t(XXH3_64bits(guest::mainMemory + a, n)) | 1;
}

// `hash` 0: the content hash of guest RAM now.
void expectBind(Stream& s, uint32_t m, uint32_t address, uint32_t w, uint32_t h, uint32_t format, uint32_t slot,
                bool mip, uint32_t size, uint32_t hash = 0) {
    const uint8_t le[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
    const uint32_t identity = uint32_t(XXH3_64bits_withSeed(le, 4, uint64_t(w) << 32 | (h << 4) | format));
    s.sub(0x30).u8(m).u64(host(address)).u32(w).u32(h).u32(format).u32(slot).u8(mip ? 1 : 0).u32(identity);
    s.u32(hash != 0 ? hash : contentHash(address, size));
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetBridgeWorld();
        previous = gxfifo::setSink(&b);
        vertexFormat(0, 0, 0);
        b.stop();  // frames pass without a render side; tests take them with waitFrame
    }
    void TearDown() override { gxfifo::setSink(previous); }

    void feed(const Stream& s) {
        Bytes bytes = s.bytes();
        gxfifo::feed(bytes.data(), uint32_t(bytes.size()));
    }
    // A vertex format, loaded as the game loads it (through the parser, which the bridge
    // follows); the forwarded CP loads are left out of the output.
    void vertexFormat(uint32_t vcdLo, uint32_t vcdHi, uint32_t vatA, uint32_t vatB = 0, uint32_t vatC = 0,
                      uint32_t format = 0) {
        const size_t keep = b.output.size();
        feed(Stream().cp(0x50, vcdLo).cp(0x60, vcdHi).cp(0x70 + format, vatA).cp(0x80 + format, vatB).cp(
            0x90 + format, vatC));
        b.output.resize(keep);
    }
    // Feeds and forgets what the bridge emitted.
    void setup(const Stream& s) {
        feed(s);
        b.output.clear();
    }
    void expectOutput(const Stream& expected) {
        std::string m = match(b.output, expected, labels);
        EXPECT_EQ(m, "");
    }
    // The arena copy a label matched (a zeroed stand-in, and a failure, when none did).
    const uint8_t* copyOf(int label) {
        auto found = labels.find(label);
        if (found != labels.end()) return reinterpret_cast<const uint8_t*>(found->second);
        ADD_FAILURE() << "no arena pointer labelled " << label;
        static const uint8_t none[1 << 16] = {};
        return none;
    }
    Bytes endFrame() {
        feed(Stream().frameEnd());
        Bytes frame;
        EXPECT_TRUE(b.waitFrame(frame, 0));
        return frame;
    }

    Bridge b;
    gxfifo::Sink* previous = nullptr;
    std::map<int, uint64_t> labels;
};

// ---- register loads ----

TEST_F(BridgeTest, CpArrayBasesAreSwallowedAndStridesForwarded) {
    feed(Stream().cp(0xA3, 0x81234567).cp(0xB3, 0x1234).cp(0x50, 0x600));
    expectOutput(Stream().cp(0xB3, 0x1234).cp(0x50, 0x600));
    EXPECT_EQ(b.arrays[3].base, 0x01234567u);
    EXPECT_EQ(b.arrays[3].stride, 0x34u);
}

TEST_F(BridgeTest, ProjectionLoadsInWideScreen) {
    const float p[7] = {1.5f, -0.25f, 2.0f, 0.5f, -1.0f, -0.1f, 0.0f};
    const float x = 1.3333334f / (16.0f / 9.0f);
    struct Case {
        const char* name;
        bool widescreen;
        int hud;
        bool stretch;
        uint32_t type;  // projection type loaded at 0x1026
        float fx, fy;   // expected factors on 0x1020/21 and 0x1022/23
    };
    const Case cases[] = {
        {"perspective widened", true, 0, false, 0, x, 1.0f},
        {"orthographic centred", true, 0, false, 1, x, 1.0f},
        {"orthographic with hud stretched", true, 1, false, 1, 1.0f, 1.0f},
        {"perspective with hud stretched", true, 1, false, 0, x, 1.0f},
        {"stretched frame", true, 0, true, 0, 1.0f, 1.05f},
        {"widescreen off", false, 0, false, 1, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::get().widescreen = c.widescreen;
        settings::get().hud = c.hud;
        b.stretch2D = c.stretch;
        b.output.clear();
        feed(Stream().xf(0x1020, {f(p[0]), f(p[1]), f(p[2]), f(p[3]), f(p[4]), f(p[5]), c.type}));
        Stream e;
        e.xf(0x1020, {f(p[0] * c.fx), f(p[1] * c.fx), f(p[2] * c.fy), f(p[3] * c.fy), f(p[4]), f(p[5]), c.type});
        expectOutput(e);
        EXPECT_EQ(b.projectionType, c.type);
        EXPECT_EQ(b.projection[0], std::bit_cast<uint32_t>(p[0])) << "the shadow keeps the guest's words";
    }
}

TEST_F(BridgeTest, PartialAndOversizedProjectionLoads) {
    settings::get().widescreen = true;
    b.stretch2D = true;
    // 0x1022 and 0x1023 only: both scaled by 1.05, the shadow unscaled.
    feed(Stream().xff(0x1022, {2.0f, 3.0f}));
    expectOutput(Stream().xff(0x1022, {2.0f * 1.05f, 3.0f * 1.05f}));
    EXPECT_EQ(b.projection[2], std::bit_cast<uint32_t>(2.0f));

    // More than 64 words reaching the projection: forwarded unchanged.
    b.output.clear();
    b.stretch2D = false;
    Stream big;
    big.u8(0x10).u32(69u << 16 | 0x1000);
    for (uint32_t i = 0; i < 70; ++i) big.f32(float(i));
    feed(big);
    expectOutput(big);
    EXPECT_EQ(b.projection[0], std::bit_cast<uint32_t>(32.0f));

    // A load that does not meet the projection is forwarded as it is and shadows matrices.
    b.output.clear();
    feed(Stream().xf(0x00FE, {7, 8, 9}).xf(0x1018, {0x15}));
    expectOutput(Stream().xf(0x00FE, {7, 8, 9}).xf(0x1018, {0x15}));
    EXPECT_EQ(b.xfMemory[0xFE], 7u);
    EXPECT_EQ(b.xfMemory[0xFF], 8u);
    EXPECT_EQ(b.matrixIndexA, 0x15u);
}

TEST_F(BridgeTest, BpRewrites) {
    struct Case {
        const char* name;
        bool widescreen;
        int hud;
        uint32_t reg, value;
        Stream expected;
    };
    const Case cases[] = {
        {"scissor offset 0", false, 0, 0x59, 0x000000, Stream().bp(0x59, 0x000000)},
        {"scissor offset x 1", false, 0, 0x59, 0x000001, Stream().bp(0x59, 0x0003FF)},
        {"scissor offset both", false, 0, 0x59, 0x0FFC02, Stream().bp(0x59, 0x0007FE)},
        {"scissor offset high bits dropped", false, 0, 0x59, 0xF00000, Stream().bp(0x59, 0x000000)},
        {"clear red/alpha centred", true, 0, 0x4F, 0x12AB34, Stream().bp(0x4F, 0x12AB00)},
        {"clear green/blue centred", true, 0, 0x50, 0x5678AB, Stream().bp(0x50, 0)},
        {"clear colour hud stretched", true, 1, 0x4F, 0x12AB34, Stream().bp(0x4F, 0x12AB34)},
        {"clear colour widescreen off", false, 0, 0x50, 0x5678AB, Stream().bp(0x50, 0x5678AB)},
        {"mask register", false, 0, 0xFE, 0x00FFFF, Stream().bp(0xFE, 0x00FFFF)},
        {"palette source", false, 0, 0x64, 0x000100, Stream()},
        {"palette load", false, 0, 0x65, 0x000400, Stream()},
        {"other", false, 0, 0x28, 0x123456, Stream().bp(0x28, 0x123456)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::get().widescreen = c.widescreen;
        settings::get().hud = c.hud;
        b.output.clear();
        b.bpRegs[0xFE] = 0xABCDEF;
        feed(Stream().bp(c.reg, c.value));
        expectOutput(c.expected);
        EXPECT_EQ(b.bpRegs[0xFE], 0xABCDEFu) << "the mask register leaves the shadow alone";
        if (c.reg != 0xFE) {
            EXPECT_EQ(b.bpRegs[c.reg], c.value);
        }
    }
}

TEST_F(BridgeTest, EfbCopyToTexture) {
    struct Case {
        bool intensity;
        uint32_t f;  // 4-bit copy format
        bool half;
        uint32_t format;
        uint32_t bytesPerTexel;
    };
    const Case cases[] = {
        {true, 1, false, 1, 2},     {true, 4, false, 0x24, 4}, {false, 6, false, 6, 4},
        {false, 8, false, 0x28, 4}, {false, 4, true, 4, 2},    {false, 6, true, 6, 4},
        {true, 3, true, 3, 2},      {false, 2, false, 0x22, 4},
    };
    const uint32_t dest = 0x00400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        guest::write32(dest, 0x11223344);
        b.output.clear();
        const uint32_t v = (c.f & 7) << 4 | ((c.f >> 3) & 1) << 3 | (c.intensity ? 1u << 15 : 0) |
                           (c.half ? 1u << 9 : 0);
        feed(Stream().bp(0x49, 8 | 16 << 10).bp(0x4A, 639 | 479 << 10).bp(0x4B, dest >> 5).bp(0x52, v));
        const uint32_t w = 640 >> c.half, h = 480 >> c.half;
        Stream e;
        e.bp(0x49, 8 | 16 << 10).bp(0x4A, 639 | 479 << 10).bp(0x4B, dest >> 5);
        e.sub(0x35).u32(8).u32(16).u32(640).u32(480);
        e.sub(0x36).u32(w).u32(h).u32(c.format).u8(c.half);
        e.sub(0x37).u64(host(dest));
        e.bp(0x52, v);
        expectOutput(e);
        auto rec = b.efbCopies.find(dest);
        ASSERT_NE(rec, b.efbCopies.end());
        EXPECT_EQ(rec->second.size, w * h * c.bytesPerTexel);
        EXPECT_EQ(rec->second.hash, XXH3_64bits(guest::mainMemory + dest, w * h * c.bytesPerTexel));
    }
}

TEST_F(BridgeTest, IndexedXfLoads) {
    // Position matrices (array 12): stride 48, matrix 2 at base + 96.
    const uint32_t base = 0x00200000;
    for (uint32_t i = 0; i < 12; ++i) putBe32(base + 96 + 4 * i, 0x3F800000 + i);
    setup(Stream().cp(0xAC, base).cp(0xBC, 48));
    feed(Stream().u8(0x20).u16(2).u16(11u << 12 | 0x0C));
    // Needs 96 + 48 bytes: one 256-byte copy, then the load itself.
    expectOutput(Stream().arrayBase(12, 1, 256).u8(0x20).u16(2).u16(11u << 12 | 0x0C));
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(b.xfMemory[0x0C + i], 0x3F800000 + i);
    const uint8_t* copy = copyOf(1);
    EXPECT_EQ(std::memcmp(copy, guest::mainMemory + base, 256), 0);

    // The same matrix again: the copy is current, only the load goes out.
    b.output.clear();
    feed(Stream().u8(0x20).u16(2).u16(11u << 12 | 0x0C));
    expectOutput(Stream().u8(0x20).u16(2).u16(11u << 12 | 0x0C));

    // A light array ending 16 bytes before the end of RAM cannot hold 64 bytes at index 0:
    // the load is dropped (the layer would stop on it) with an error line.
    b.output.clear();
    setup(Stream().cp(0xAF, kRamEnd - 16).cp(0xBF, 64));
    feed(Stream().u8(0x38).u16(0).u16(15u << 12 | 0x600).bp(0x28, 1));
    expectOutput(Stream().arrayBase(15, 2, 16).bp(0x28, 1));
    EXPECT_EQ(fake::countLogged("dropped"), 1u);

    // Beyond the end of RAM nothing can be copied: dropped again.
    b.output.clear();
    setup(Stream().cp(0xAD, 0x01900000).cp(0xBD, 36));
    feed(Stream().u8(0x28).u16(1).u16(8u << 12 | 0x400));
    expectOutput(Stream().arrayBase(13, 3, 0));
    EXPECT_EQ(fake::countLogged("dropped"), 2u);
}

// ---- draws ----

// Position direct, 3 x f32 (12 bytes per vertex).
constexpr uint32_t kVcdPosDirect = 1u << 9;
constexpr uint32_t kVatPosF32xyz = 1 | 4 << 1;

Stream drawCmd(uint8_t opcode, uint32_t count, const Bytes& vertices) {
    Stream s;
    s.u8(opcode).u16(count).raw(vertices);
    return s;
}

Bytes vertexBytes(uint32_t count, uint32_t size, uint8_t fill = 0x3F) { return Bytes(size_t(count) * size, fill); }

TEST_F(BridgeTest, MinimumVertexCountsAndQuadsForm) {
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    struct Case {
        uint8_t opcode;
        uint32_t count;
        bool forwarded;
        uint8_t sent;
    };
    const Case cases[] = {
        {0x80, 3, false, 0}, {0x80, 4, true, 0x80}, {0x88, 3, false, 0}, {0x88, 4, true, 0x80},
        {0x8B, 8, true, 0x83}, {0x90, 2, false, 0}, {0x90, 3, true, 0x90}, {0x98, 2, false, 0},
        {0xA0, 3, true, 0xA0}, {0xA8, 1, false, 0}, {0xA8, 2, true, 0xA8}, {0xB0, 1, false, 0},
        {0xB8, 0, false, 0}, {0xB8, 1, true, 0xB8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        SCOPED_TRACE(c.count);
        vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz, 0, 0, c.opcode & 7);
        b.output.clear();
        Bytes v = vertexBytes(c.count, 12);
        feed(drawCmd(c.opcode, c.count, v));
        expectOutput(c.forwarded ? drawCmd(c.sent, c.count, v) : Stream());
    }
}

TEST_F(BridgeTest, DrawsFollowVertexFormatChanges) {
    setup(Stream().cp(0xA0, 0x00300000).cp(0xB0, 12));
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    feed(drawCmd(0xB8, 1, vertexBytes(1, 12)));
    expectOutput(drawCmd(0xB8, 1, vertexBytes(1, 12)));

    // The stream switches the position to a 16-bit index: the next draw indexes the array.
    b.output.clear();
    feed(Stream().cp(0x50, 3u << 9).raw(drawCmd(0xB8, 1, {0x00, 0x02}).bytes()));
    expectOutput(Stream().cp(0x50, 3u << 9).arrayBase(0, 1, 256).raw(drawCmd(0xB8, 1, {0x00, 0x02}).bytes()));

    // The parser's registers change without the bridge seeing the load: the parser's length
    // of the draw tells, and the draw is read by the parser's layout (an 8-bit index).
    gxfifo::loadCpReg(0x50, 2u << 9);
    b.output.clear();
    feed(drawCmd(0xB8, 1, {0x05}));
    expectOutput(drawCmd(0xB8, 1, {0x05}));
    EXPECT_EQ(fake::countLogged("dropped"), 0u);

    // Opcodes above 0xBF carry no primitive the layer draws: never forwarded.
    const uint8_t noPrimitive[7] = {0xC0, 0x00, 0x04, 0, 1, 2, 3};
    b.command(noPrimitive, 7);
    expectOutput(drawCmd(0xB8, 1, {0x05}));
}

TEST_F(BridgeTest, ArrayUploads) {
    // Position indexed by 8 bits (stride 12), colour 0 direct RGBA8.
    vertexFormat(2u << 9 | 1u << 13, 0, kVatPosF32xyz | 5u << 14);
    const uint32_t base = 0x00300000;
    for (uint32_t i = 0; i < 4096; ++i) guest::mainMemory[base + i] = uint8_t(i * 7);
    setup(Stream().cp(0xA0, base).cp(0xB0, 12));
    auto tri = [](uint8_t i0, uint8_t i1, uint8_t i2) {
        return drawCmd(0x90, 3, {i0, 1, 2, 3, 4, i1, 1, 2, 3, 4, i2, 1, 2, 3, 4});
    };

    // Largest index 9, stride 12: 120 bytes, uploaded as 256.
    feed(tri(0, 9, 4));
    expectOutput(Stream().arrayBase(0, 1, 256).raw(tri(0, 9, 4).bytes()));
    EXPECT_EQ(std::memcmp(copyOf(1), guest::mainMemory + base, 256), 0);

    // Needs no more than the copy holds: no new upload.
    b.output.clear();
    feed(tri(3, 2, 20));
    expectOutput(tri(3, 2, 20));

    // Needs more: a new copy, at least as long as the last one.
    b.output.clear();
    feed(tri(0, 30, 1));
    expectOutput(Stream().arrayBase(0, 2, 512).raw(tri(0, 30, 1).bytes()));

    // The game rewrites a vertex the next draw uses: a new copy; the old one stays as it was.
    const uint8_t* first = copyOf(2);
    const uint8_t before = first[12 * 5];
    guest::mainMemory[base + 12 * 5] ^= 0xFF;
    b.output.clear();
    feed(tri(5, 6, 7));
    expectOutput(Stream().arrayBase(0, 3, 512).raw(tri(5, 6, 7).bytes()));
    EXPECT_EQ(first[12 * 5], before);
    EXPECT_EQ(copyOf(3)[12 * 5], guest::mainMemory[base + 12 * 5]);

    // A direct-only draw emits no array subcommand.
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    b.output.clear();
    feed(drawCmd(0x90, 3, vertexBytes(3, 12)));
    expectOutput(drawCmd(0x90, 3, vertexBytes(3, 12)));

    // The next frame's first draw uploads again.
    vertexFormat(2u << 9 | 1u << 13, 0, kVatPosF32xyz | 5u << 14);
    endFrame();
    for (auto& m : b.texMaps) m.dirty = false;  // texture binds are tested on their own
    labels.clear();  // the arena was rewound
    b.output.clear();
    feed(tri(0, 9, 4));
    expectOutput(Stream().arrayBase(0, 4, 256).raw(tri(0, 9, 4).bytes()));
}

TEST_F(BridgeTest, ScatteredIndicesCompareTheElementsTheyUse) {
    // Position by 16-bit index, stride 12; two points far apart in a 12 KB array.
    vertexFormat(3u << 9, 0, kVatPosF32xyz);
    const uint32_t base = 0x00340000;
    setup(Stream().cp(0xA0, base).cp(0xB0, 12));
    Stream d = drawCmd(0xB8, 2, {0x00, 0x00, 0x03, 0xE8});  // indices 0 and 1000
    feed(d);
    expectOutput(Stream().arrayBase(0, 1, 12032).raw(d.bytes()));

    // A byte no index of the draw reaches changes: the copy still serves this draw.
    guest::mainMemory[base + 12 * 500] ^= 0xFF;
    b.output.clear();
    feed(d);
    expectOutput(d);

    // The last byte of element 1000 changes: a new copy.
    guest::mainMemory[base + 12 * 1000 + 11] ^= 0xFF;
    b.output.clear();
    feed(d);
    expectOutput(Stream().arrayBase(0, 2, 12032).raw(d.bytes()));
    const uint8_t* copy = copyOf(2);
    EXPECT_EQ(std::memcmp(copy, guest::mainMemory + base, 12012), 0);

    // So does the first byte of element 0.
    guest::mainMemory[base] ^= 0xFF;
    b.output.clear();
    feed(d);
    expectOutput(Stream().arrayBase(0, 3, 12032).raw(d.bytes()));
}

// The guest rewrites one byte of an array between two draws that read the same elements: the
// second draw copies the array again exactly when the byte lies in an element it picks. Every
// element size, both index widths, three indices a vertex, indices close together (the whole
// prefix is compared first) and far apart, and an array cut short by the end of RAM.
TEST_F(BridgeTest, RewrittenElementsAreCopiedAgainWhateverTheirSize) {
    struct Case {
        uint32_t stride;
        uint32_t width;   // bytes per index
        bool threeNormals;  // array 1, three indices a vertex; else array 0, one
        uint32_t base;
        std::vector<uint32_t> indices;
    };
    const std::vector<uint32_t> close = {0, 1, 3}, apart = {0, 5, 200}, wide = {7, 300, 2};
    std::vector<Case> cases;
    for (uint32_t stride : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 12u, 16u, 17u, 20u, 36u, 255u}) {
        for (uint32_t width : {1u, 2u}) {
            cases.push_back({stride, width, false, 0x00300000, close});
            cases.push_back({stride, width, false, 0x00300000, apart});
        }
        cases.push_back({stride, 2, false, 0x00300000, wide});
        cases.push_back({stride, 1, true, 0x00310000, {4, 0, 9, 2, 2, 6}});
        // Element 2 cut off by the end of RAM after one byte.
        if (stride != 0) cases.push_back({stride, 2, false, kRamEnd - 2 * stride - 1, {0, 2}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("stride " + std::to_string(c.stride) + ", " + std::to_string(c.width) + "-byte indices " +
                     std::to_string(c.indices[1]) + (c.threeNormals ? ", three normals" : "") +
                     (c.base > 0x01000000 ? ", cut by the end of RAM" : ""));
        const uint32_t k = c.threeNormals ? 1 : 0;
        const uint32_t mode = c.width == 1 ? 2u : 3u;
        if (c.threeNormals) {
            vertexFormat(mode << 11, 0, 1u << 9 | 1u << 31);
        } else {
            vertexFormat(mode << 9, 0, kVatPosF32xyz);
        }
        setup(Stream().cp(0xA0 + k, c.base).cp(0xB0 + k, c.stride));
        const uint32_t size = c.stride != 0 ? c.stride : 4;
        const uint32_t perVertex = c.threeNormals ? 3 : 1;
        Stream d;
        d.u8(0xB8).u16(uint32_t(c.indices.size() / perVertex));
        for (uint32_t i : c.indices) c.width == 1 ? d.u8(i) : d.u16(i);
        const uint32_t inRam = kRamEnd - c.base;
        std::vector<bool> picked(65536 * 4, false);
        std::vector<uint32_t> probes;
        for (uint32_t i : c.indices) {
            const uint32_t from = i * c.stride;
            for (uint32_t x = from; x < from + size; ++x) picked[x] = true;
            probes.insert(probes.end(), {from, from + size - 1, from + size});
            if (from > 0) probes.push_back(from - 1);
        }
        for (uint32_t i = 0; i < 0x8000 && i < inRam; ++i) guest::mainMemory[c.base + i] = uint8_t(i * 13 + 5);

        auto uploaded = [&] { return b.output.size() >= 3 && b.output[0] == 0x50 && b.output[2] == 0x10 + k; };
        b.arrays[k].hostCopy = nullptr;
        feed(d);
        ASSERT_TRUE(uploaded());
        b.output.clear();
        feed(d);
        EXPECT_FALSE(uploaded()) << "nothing changed";
        for (uint32_t at : probes) {
            if (at >= inRam) continue;
            b.arrays[k].hostCopy = nullptr;
            b.output.clear();
            feed(d);
            ASSERT_TRUE(uploaded());
            b.output.clear();
            guest::mainMemory[c.base + at] ^= 0x5A;
            feed(d);
            EXPECT_EQ(uploaded(), bool(picked[at])) << "byte " << at << " rewritten";
            guest::mainMemory[c.base + at] ^= 0x5A;
        }
    }
}

TEST_F(BridgeTest, ArrayUploadsStayInsideRam) {
    // Texture coordinate 0 indexed by 16 bits, stride 8 (2 x f32).
    vertexFormat(0, 3u, 1u << 21 | 4u << 22);
    const uint32_t base = kRamEnd - 100;
    setup(Stream().cp(0xA4, base).cp(0xB4, 8));
    // Index 511: 4096 bytes needed, 100 inside RAM.
    Stream d = drawCmd(0xB8, 1, {0x01, 0xFF});
    feed(d);
    expectOutput(Stream().arrayBase(4, 1, 100).raw(d.bytes()));

    // Above the end of RAM: an empty copy, nothing read.
    b.output.clear();
    setup(Stream().cp(0xA4, 0x01F00000));
    feed(d);
    expectOutput(Stream().arrayBase(4, 2, 0).raw(d.bytes()));
    // A base in the mirror above 32 MiB is masked to main memory.
    b.output.clear();
    setup(Stream().cp(0xA4, 0x03000010));
    feed(d);
    expectOutput(Stream().arrayBase(4, 2, 4096).raw(d.bytes()));  // the empty copy took no room
}

TEST_F(BridgeTest, NormalIndicesFollowTheParsersRule) {
    // Normal indexed by 8 bits. VAT A bit 31 (three indices) counts only with bit 9
    // (normal, binormal, tangent).
    const uint32_t base = 0x00100000;
    setup(Stream().cp(0xA1, base).cp(0xB1, 36));
    struct Case {
        uint32_t vatA;
        Bytes vertex;        // one vertex
        uint32_t needed;     // bytes of the normal array
    };
    const Case cases[] = {
        {1u << 31, {3}, 4 * 36},                // one index, bit 31 ignored
        {1u << 9, {5}, 6 * 36},                 // NBT with one index
        {1u << 9 | 1u << 31, {1, 7, 2}, 8 * 36},  // NBT with three indices: the largest counts
    };
    int label = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vatA);
        vertexFormat(2u << 11, 0, c.vatA);
        b.arrays[1].hostCopy = nullptr;  // force an upload
        b.output.clear();
        Stream d;
        d.u8(0xB8).u16(2).raw(c.vertex).raw(c.vertex).bp(0x28, 5);
        feed(d);
        Stream e;
        e.arrayBase(1, label++, (c.needed + 255) & ~255u).u8(0xB8).u16(2).raw(c.vertex).raw(c.vertex).bp(0x28, 5);
        expectOutput(e);
    }
}

// Every draw's array uploads are sized by the largest index each attribute uses, whatever the
// vertex layout: random formats (vertices of 1 to 60 bytes, 8- and 16-bit indices, three normal
// indices, odd offsets), random vertex counts and indices, against a plain reading of the bytes.
TEST_F(BridgeTest, UploadSizesFollowTheLargestIndexOfEveryLayout) {
    std::mt19937 rng(77);
    for (uint32_t k = 0; k < 12; ++k) {
        setup(Stream().cp(0xA0 + k, 0x00100000 * (k + 1)).cp(0xB0 + k, 1 + rng() % 40));
    }
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const uint32_t vcdLo = rng() & 0x1FFFF, vcdHi = rng() & 0xFFFF, vatA = rng(), vatB = rng(), vatC = rng();
        vertexFormat(vcdLo, vcdHi, vatA, vatB, vatC);
        const gxfifo::VertexLayout layout = gxfifo::computeVertexLayout(vcdLo, vcdHi, vatA, vatB, vatC);
        const uint32_t size = gxfifo::vertexLayoutSize(layout);
        const uint32_t count = 3 + rng() % 40;  // a triangle list takes at least 3
        Bytes v(size_t(size) * count);
        for (uint8_t& x : v) x = uint8_t(rng());

        // Expected: for each indexed array attribute in order, its largest index.
        std::vector<std::pair<uint32_t, uint32_t>> expected;  // (array, upload size)
        uint32_t offset = 0;
        for (uint32_t a = 0; a < gxfifo::kVertexAttributes; ++a) {
            const gxfifo::VertexAttribute& attr = layout.attributes[a];
            if (a >= 9 && (attr.mode == 2 || attr.mode == 3)) {
                uint32_t highest = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    for (uint32_t j = 0; j < attr.indexCount; ++j) {
                        const uint8_t* p = v.data() + size_t(i) * size + offset + j * (attr.mode - 1);
                        highest = std::max<uint32_t>(highest, attr.mode == 2 ? p[0] : uint32_t(p[0]) << 8 | p[1]);
                    }
                }
                const uint32_t k = a - 9, stride = b.arrays[k].stride;
                expected.push_back({k, (highest * stride + stride + 255) & ~255u});
            }
            offset += attr.size;
        }
        for (auto& array : b.arrays) {
            array.hostCopy = nullptr;
            array.lastLength = 0;
        }
        for (auto& m : b.texMaps) m.dirty = false;
        b.output.clear();
        feed(drawCmd(0x90, count, v));

        std::vector<std::pair<uint32_t, uint32_t>> uploads;
        size_t at = 0;
        const Bytes& out = b.output;
        while (at + 16 <= out.size() && out[at] == 0x50 && out[at + 1] == 0 && (out[at + 2] & 0xF0) == 0x10) {
            uploads.push_back({out[at + 2] - 0x10u, uint32_t(out[at + 11]) << 24 | out[at + 12] << 16 | out[at + 13] << 8 | out[at + 14]});
            at += 16;
        }
        ASSERT_EQ(uploads, expected);
        ASSERT_EQ(out.size() - at, 3 + v.size());
    }
}

struct Quad {
    float x0, x1;
};

Bytes quadVertices(Quad q) {
    Bytes v;
    auto f = [&](float x) {
        uint32_t u = std::bit_cast<uint32_t>(x);
        for (int i = 3; i >= 0; --i) v.push_back(uint8_t(u >> (8 * i)));
    };
    for (float x : {q.x0, q.x1, q.x1, q.x0}) {
        f(x);
        f(0.5f);
        f(0.0f);
    }
    return v;
}

TEST_F(BridgeTest, FullWidth2DProjection) {
    settings::get().widescreen = true;
    const float ortho[7] = {1.0f, 0.0f, -1.0f, 0.0f, -1.0f, -1.0f, 0.0f};
    const float x = 1.3333334f / (16.0f / 9.0f);
    // Identity position matrix at row 0.
    Stream setupXf;
    setupXf.xff(0x0000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}).xf(0x1018, {0});
    setupXf.xf(0x1020, {f(ortho[0]), f(ortho[1]), f(ortho[2]), f(ortho[3]), f(ortho[4]), f(ortho[5]), 1});

    struct Case {
        const char* name;
        Quad quad;
        uint32_t zMode;
        bool perspectiveFirst;
        int hud;
        bool fullWidth;
    };
    const Case cases[] = {
        {"spans the width, depth always", {-1.0f, 1.0f}, 0x1F, false, 0, true},
        {"spans the width after a perspective draw", {-1.0f, 1.0f}, 0x00, true, 0, true},
        {"no perspective, depth test off", {-1.0f, 1.0f}, 0x00, false, 0, false},
        {"stops short at -0.97", {-0.97f, 1.0f}, 0x1F, false, 0, false},
        {"hud stretched", {-1.0f, 1.0f}, 0x1F, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::get().hud = c.hud;
        vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
        b.frameHas3D = false;
        if (c.perspectiveFirst) {
            setup(Stream().xf(0x1026, {0}));
            setup(drawCmd(0x90, 3, vertexBytes(3, 12)));
            EXPECT_TRUE(b.frameHas3D);
        }
        setup(Stream().bp(0x40, c.zMode).raw(setupXf.bytes()));
        Bytes v = quadVertices(c.quad);
        feed(drawCmd(0x80, 4, v));
        Stream e;
        if (c.fullWidth) {
            e.u8(0x10).u32(0x00061020).f32(ortho[0]).f32(ortho[1]);
            for (int i = 2; i < 6; ++i) e.f32(ortho[i]);
            e.u32(1);
        }
        e.raw(drawCmd(0x80, 4, v).bytes());
        if (c.fullWidth) {
            e.u8(0x10).u32(0x00061020).f32(ortho[0] * x).f32(ortho[1] * x);
            for (int i = 2; i < 6; ++i) e.f32(ortho[i]);
            e.u32(1);
        }
        expectOutput(e);
    }
}

// ---- textures and palettes ----

TEST_F(BridgeTest, TextureBindsAtDraws) {
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    const Bytes v = vertexBytes(1, 12);
    for (uint32_t i = 0; i < 0x10000; ++i) guest::mainMemory[0x500000 + i] = uint8_t(i * 13 + 1);
    // Map 0: 640 x 480 RGBA8 (1,228,800 bytes); map 5: 64 x 64 CMPR with 7 levels (2816 bytes).
    setup(textureRegs(0, 640, 480, 6, 0x00500000).raw(textureRegs(5, 64, 64, 14, 0x00508000, 6 << 4).bytes()));
    feed(drawCmd(0xB8, 1, v));
    Stream e;
    expectBind(e, 0, 0x00500000, 640, 480, 6, 0, false, 1228800);
    expectBind(e, 5, 0x00508000, 64, 64, 14, 0, true, 2816);
    e.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(e);
    // The sizes are those the hash covered.
    EXPECT_EQ(b.textureHashMemo.at(uint64_t(0x00500000) << 32 | 1228800), contentHash(0x00500000, 1228800));
    EXPECT_EQ(b.textureHashMemo.at(uint64_t(0x00508000) << 32 | 2816), contentHash(0x00508000, 2816));

    // Unchanged registers: no binds.
    b.output.clear();
    feed(drawCmd(0xB8, 1, v));
    expectOutput(drawCmd(0xB8, 1, v));

    // A texture register write re-binds that map only; the memo keeps the content hash for the
    // frame even when the game rewrites the texture.
    guest::mainMemory[0x00500000] ^= 0xFF;
    const uint32_t memoHash = b.textureHashMemo.at(uint64_t(0x00500000) << 32 | 1228800);
    b.output.clear();
    feed(Stream().bp(0x94, 0x00500000 >> 5).raw(drawCmd(0xB8, 1, v).bytes()));
    ASSERT_GE(b.output.size(), 5u + 37u);
    EXPECT_EQ(b.output[5 + 3], 0u) << "map 0";
    EXPECT_EQ(uint32_t(b.output[5 + 33]) << 24 | b.output[5 + 34] << 16 | b.output[5 + 35] << 8 | b.output[5 + 36],
              memoHash);
    EXPECT_EQ(b.output.size(), 5u + 37u + 15u);

    // The next frame binds all eight maps again, with fresh content hashes.
    endFrame();
    b.output.clear();
    feed(drawCmd(0xB8, 1, v));
    Stream f;
    for (uint32_t m = 0; m < 8; ++m) {
        if (m == 0) expectBind(f, 0, 0x00500000, 640, 480, 6, 0, false, 1228800);
        else if (m == 5) expectBind(f, 5, 0x00508000, 64, 64, 14, 0, true, 2816);
        else expectBind(f, m, 0, 1, 1, 0, 0, false, 32);
    }
    f.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(f);
}

TEST_F(BridgeTest, PaletteLoadsAndSlots) {
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    const Bytes v = vertexBytes(1, 12);
    const uint32_t pal = 0x00600000;
    for (uint32_t i = 0; i < 512; ++i) guest::mainMemory[pal + i] = uint8_t(i + 3);
    const uint32_t palHash = uint32_t(XXH3_64bits(guest::mainMemory + pal, 512)) | 1;

    // Map 0 and map 1: C8 textures on the palette at TMEM offset 0x200 (format 2); map 2: C4 on
    // an offset that was never loaded.
    Stream s;
    s.raw(textureRegs(0, 8, 4, 9, 0x00610000, 0, 0x200 | 2 << 10).bytes());
    s.raw(textureRegs(1, 8, 4, 9, 0x00620000, 0, 0x200 | 2 << 10).bytes());
    s.raw(textureRegs(2, 8, 8, 8, 0x00630000, 0, 0x300).bytes());
    s.bp(0x64, pal >> 5).bp(0x65, 0x200 | 16 << 10);  // 256 entries
    feed(s);
    const uint64_t usedBefore = b.arena.used;
    feed(drawCmd(0xB8, 1, v));
    Stream e;
    e.raw(textureRegs(0, 8, 4, 9, 0x00610000, 0, 0x200 | 2 << 10).bytes());
    e.raw(textureRegs(1, 8, 4, 9, 0x00620000, 0, 0x200 | 2 << 10).bytes());
    e.raw(textureRegs(2, 8, 8, 8, 0x00630000, 0, 0x300).bytes());
    e.sub(0x31).u8(0).arena(1).u32(2).u16(256).u32(pal | 0x80000000).u32(palHash);
    expectBind(e, 0, 0x00610000, 8, 4, 9, 0, false, 32);
    e.sub(0x31).u8(0).arena(1).u32(2).u16(256).u32(pal | 0x80000000).u32(palHash);
    expectBind(e, 1, 0x00620000, 8, 4, 9, 0, false, 32);
    expectBind(e, 2, 0x00630000, 8, 8, 8, 1, false, 32);  // slot 1, no palette bind
    for (uint32_t m = 3; m < 8; ++m) expectBind(e, m, 0, 1, 1, 0, 0, false, 32);  // the load dirtied all
    e.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(e);
    EXPECT_EQ(b.arena.used - usedBefore, 512u) << "the palette is copied once";
    EXPECT_EQ(std::memcmp(copyOf(1), guest::mainMemory + pal, 512), 0);

    // The palette copy is taken at load time: rewriting guest RAM afterwards changes nothing.
    guest::mainMemory[pal] ^= 0xFF;
    EXPECT_EQ(b.tlutLoads.at(0x200).hash, palHash);

    // A palette that would run past 24 MiB is shortened to the end of RAM.
    setup(Stream().bp(0x64, (kRamEnd - 64) >> 5).bp(0x65, 0x040 | 2 << 10));
    EXPECT_EQ(b.tlutLoads.at(0x040).entries, 32u);
    EXPECT_EQ(b.tlutLoads.at(0x040).bytes.size(), 64u);
    setup(Stream().bp(0x64, 0x01900000 >> 5).bp(0x65, 0x041 | 2 << 10));
    EXPECT_EQ(b.tlutLoads.at(0x041).entries, 0u);
}

TEST_F(BridgeTest, TwentyRotatingPaletteSlots) {
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(b.tlutSlot(i * 16), i);
    EXPECT_EQ(b.tlutSlot(5 * 16), 5u) << "a held offset keeps its slot";
    EXPECT_EQ(b.tlutSlot(1000), 0u) << "the 21st offset takes slot 0";
    EXPECT_EQ(b.tlutSlot(0), 1u) << "the first offset then takes slot 1";
    EXPECT_EQ(b.tlutSlot(1000), 0u);
}

// The slots as the stream shows them: 21 palettes bound in turn by map 0 (C8), each load
// dirtying all eight maps; the palette's copy follows its slot, its content and the frame.
TEST_F(BridgeTest, PaletteSlotsInTheStream) {
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    const Bytes v = vertexBytes(1, 12);
    const uint32_t tex = 0x00680000;
    auto palette = [](uint32_t i) { return 0x00600000 + i * 0x200; };
    auto hashOf = [](uint32_t address) { return uint32_t(XXH3_64bits(guest::mainMemory + address, 32)) | 1; };
    for (uint32_t i = 0; i < 22; ++i) {
        for (uint32_t j = 0; j < 32; ++j) guest::mainMemory[palette(i) + j] = uint8_t(i * 31 + j);
    }
    // Loads 16 entries of palette i at TMEM offset t and binds it on map 0.
    auto bind = [&](uint32_t i, uint32_t t) {
        Stream s;
        s.bp(0x64, palette(i) >> 5).bp(0x65, t | 1 << 10);
        s.raw(textureRegs(0, 8, 4, 9, tex, 0, t | 1 << 10).bytes());
        return s.raw(drawCmd(0xB8, 1, v).bytes());
    };
    auto expected = [&](uint32_t i, uint32_t t, uint32_t slot, int label) {
        Stream e;
        e.raw(textureRegs(0, 8, 4, 9, tex, 0, t | 1 << 10).bytes());
        e.sub(0x31).u8(slot).arena(label).u32(1).u16(16).u32(palette(i) | 0x80000000).u32(hashOf(palette(i)));
        expectBind(e, 0, tex, 8, 4, 9, slot, false, 32);
        for (uint32_t m = 1; m < 8; ++m) expectBind(e, m, 0, 1, 1, 0, 0, false, 32);
        return e.raw(drawCmd(0xB8, 1, v).bytes());
    };
    struct Step {
        const char* name;
        uint32_t palette, tmem, slot;
        int label;  // the arena copy the bind points at
    };
    std::vector<Step> steps;
    for (uint32_t i = 0; i < 20; ++i) steps.push_back({"a new offset takes the next slot", i, i * 16, i, int(i)});
    steps.push_back({"the 21st offset takes slot 0 again", 20, 320, 0, 20});
    steps.push_back({"the first offset, now without a slot, takes slot 1", 0, 0, 1, 21});
    steps.push_back({"the same offset and content keep their copy", 0, 0, 1, 21});
    steps.push_back({"new content at the same offset: a new copy", 21, 0, 1, 22});
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.name) + ", palette " + std::to_string(st.palette));
        b.output.clear();
        feed(bind(st.palette, st.tmem));
        expectOutput(expected(st.palette, st.tmem, st.slot, st.label));
    }

    // The next frame copies the palette into its own arena at its first bind.
    endFrame();
    labels.clear();
    b.output.clear();
    feed(bind(21, 0));
    expectOutput(expected(21, 0, 1, 1));
    EXPECT_EQ(std::memcmp(copyOf(1), guest::mainMemory + palette(21), 32), 0);
}

TEST_F(BridgeTest, CopyTextureDroppedOnceAfterItsMemoryChanges) {
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    const Bytes v = vertexBytes(1, 12);
    const uint32_t dest = 0x00700000;
    // A 64 x 32 RGB565 copy (4096 bytes), then a texture bound at that address.
    setup(Stream().bp(0x49, 0).bp(0x4A, 63 | 31 << 10).bp(0x4B, dest >> 5).bp(0x52, 4 << 4));
    ASSERT_EQ(b.efbCopies.at(dest).size, 64u * 32 * 2);
    setup(textureRegs(0, 64, 32, 4, dest));
    feed(drawCmd(0xB8, 1, v));
    Stream e;
    expectBind(e, 0, dest, 64, 32, 4, 0, false, 4096);
    e.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(e);

    // The game writes there; the next bind drops the copy once (the content hash is the one
    // taken at the frame's first bind).
    const uint32_t firstHash = contentHash(dest, 4096);
    guest::mainMemory[dest + 4095] = 0x5A;
    b.output.clear();
    feed(textureRegs(0, 64, 32, 4, dest).raw(drawCmd(0xB8, 1, v).bytes()));
    Stream f;
    f.raw(textureRegs(0, 64, 32, 4, dest).bytes()).sub(0x34).u64(host(dest));
    expectBind(f, 0, dest, 64, 32, 4, 0, false, 4096, firstHash);
    f.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(f);
    EXPECT_EQ(b.efbCopies.count(dest), 0u);

    b.output.clear();
    feed(textureRegs(0, 64, 32, 4, dest).raw(drawCmd(0xB8, 1, v).bytes()));
    Stream g;
    g.raw(textureRegs(0, 64, 32, 4, dest).bytes());
    expectBind(g, 0, dest, 64, 32, 4, 0, false, 4096, firstHash);
    g.raw(drawCmd(0xB8, 1, v).bytes());
    expectOutput(g);
}

// ---- frames ----

TEST_F(BridgeTest, FrameStreams) {
    b.arrays[2].lastLength = 512;
    b.arrays[9].lastLength = 256;
    feed(Stream().bp(0x28, 1).u8(0x44).u8(0x48).u8(0x00));
    EXPECT_EQ(b.cacheInvalidations, 1u);
    EXPECT_EQ(b.bytesToReupload, 768u) << "the last uploads of all arrays";
    Bytes frame1 = endFrame();
    EXPECT_EQ(match(frame1, Stream().bp(0x28, 1).u8(0x48).u8(0x00), labels), "");
    EXPECT_EQ(b.cacheInvalidations, 0u) << "statistics reset at the frame end";
    feed(Stream().bp(0x28, 2));
    Bytes frame2 = endFrame();
    EXPECT_EQ(match(frame2, Stream().sub(0x42).u8(1).bp(0x28, 2), labels), "");
    Bytes frame3 = endFrame();
    EXPECT_EQ(match(frame3, Stream().sub(0x42).u8(1), labels), "");
    Bytes none;
    EXPECT_FALSE(b.waitFrame(none, 0));
}

TEST_F(BridgeTest, FrameStreamAbove64MiBIsLoggedAndHandedOver) {
    // XF loads of 65536 words away from the projection, forwarded as they are.
    Bytes load(5 + 4 * 65536, 0x11);
    load[0] = 0x10;
    load[1] = 0xFF, load[2] = 0xFF, load[3] = 0x20, load[4] = 0x00;
    for (int i = 0; i < 257; ++i) b.command(load.data(), uint32_t(load.size()));
    ASSERT_GT(b.output.size(), size_t(0x4000000));
    const size_t size = b.output.size();
    Bytes frame = endFrame();
    EXPECT_EQ(frame.size(), size);
    EXPECT_EQ(fake::countLogged("GX: frame stream is " + std::to_string(size) + " bytes"), 1u);
    EXPECT_EQ(b.output.size(), 4u) << "the next frame starts afresh";
}

TEST_F(BridgeTest, UploadWarningsAtMost20TimesPerRun) {
    for (int i = 0; i < 25; ++i) {
        b.bytesUploaded = 0x2000001;
        b.uploads = 7;
        b.cacheInvalidations = 3;
        b.bytesToReupload = 0x2100000;
        endFrame();
        EXPECT_EQ(b.bytesUploaded + b.uploads + b.cacheInvalidations + b.bytesToReupload, 0u);
    }
    EXPECT_EQ(fake::countLogged("GX: frame uploads 32 MB of vertex arrays in 7 loads"), 20u);
    EXPECT_EQ(fake::countLogged("GX: 3 vertex cache invalidations, 33 MB of arrays to re-upload"), 20u);
}

TEST_F(BridgeTest, StretchDecidedAtFrameEnd) {
    // The game's mode object at 0x80400000, its state word at +12, the match flag word.
    auto mode = [](uint32_t object, uint32_t state, uint32_t flag) {
        guest::write32(0x80283898, object);
        guest::write32(0x80400000 + 12, state);
        guest::write32(0x802DCA08, flag);
    };
    struct Case {
        const char* name;
        bool widescreen, stretchMenus;
        uint32_t object, state, flag;
        bool perspective;
        bool inMatch, inPlay, stretched;
    };
    const Case cases[] = {
        {"front end (no mode object)", true, true, 0, 0, 0, true, false, false, true},
        {"front-end state", true, true, 0x80400000, 0x80000, 0, true, false, false, true},
        {"play state without the match flag", true, true, 0x80400000, 0x200000, 0, true, false, true, true},
        {"in play, 2D only", true, true, 0x80400000, 0x200000, 1, false, true, true, true},
        {"in play with a perspective draw", true, true, 0x80400000, 0x200000, 1, true, true, true, false},
        {"other match state", true, true, 0x80400000, 0x1234, 0, false, true, false, false},
        {"stretch_menus off", true, false, 0, 0, 0, false, false, false, false},
        {"widescreen off", false, true, 0, 0, 0, false, false, false, false},
    };
    vertexFormat(kVcdPosDirect, 0, kVatPosF32xyz);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::get().widescreen = c.widescreen;
        settings::get().stretch_menus = c.stretchMenus;
        mode(c.object, c.state, c.flag);
        EXPECT_EQ(gamestate::inMatch(), c.inMatch);
        EXPECT_EQ(gamestate::inPlay(), c.inPlay);
        feed(Stream().xf(0x1026, {c.perspective ? 0u : 1u}).raw(drawCmd(0x90, 3, vertexBytes(3, 12)).bytes()));
        endFrame();
        EXPECT_EQ(b.stretch2D, c.stretched);
        EXPECT_FALSE(b.frameHas3D);
    }
}

TEST_F(BridgeTest, FrameArena) {
    gxbridge::detail::FrameArena arena;
    uint8_t src[64];
    for (int i = 0; i < 64; ++i) src[i] = uint8_t(i);
    uint8_t* a = arena.copy(src, 1);
    uint8_t* c = arena.copy(src, 33);
    EXPECT_EQ(c - a, 32) << "a 1-byte copy takes 32 bytes";
    EXPECT_EQ(arena.used, 96u);
    EXPECT_EQ(std::memcmp(c, src, 33), 0);
    std::vector<uint8_t> big(9u << 20, 0x77);
    uint8_t* d = arena.copy(big.data(), big.size());
    ASSERT_EQ(arena.blocks.size(), 2u);
    EXPECT_EQ(arena.blocks[1].size, 9u << 20) << "a 9 MiB copy gets a block of its own";
    EXPECT_EQ(d, arena.blocks[1].data.get());
    arena.rewind();
    EXPECT_EQ(arena.copy(src, 64), a) << "rewound, the first block is reused";
    EXPECT_EQ(arena.copy(big.data(), big.size()), d);
    EXPECT_EQ(arena.blocks.size(), 2u);
}

TEST(BridgeHashRam, ClampsToRam) {
    guest::allocateMemory();
    std::memset(guest::mainMemory, 0x21, guest::kMainMemorySize);
    EXPECT_EQ(gxbridge::hashRam(0x1800000, 16), 0u);
    EXPECT_EQ(gxbridge::hashRam(0x81800000, 16), 0u);
    EXPECT_EQ(gxbridge::hashRam(0x817FFFF0, 1024), XXH3_64bits(guest::mainMemory + 0x17FFFF0, 16));
    EXPECT_EQ(gxbridge::hashRam(0x80001000, 64), XXH3_64bits(guest::mainMemory + 0x1000, 64));
}

}  // namespace

// ---- the stream stays in step ----

// Walks one frame stream as the layer's reader would; fails on anything it would stop on: an
// unknown opcode or subcommand, a command cut short, a 0x88 draw, a CP array base, or an
// indexed XF load reaching past the array copy the stream gave it.
struct StreamWalker {
    uint32_t vcdLo = 0, vcdHi = 0, vat[3][8] = {};
    uint32_t stride[16] = {};
    uint64_t arraySize[16] = {};
    bool arraySet[16] = {};
    std::string error;

    bool walk(const Bytes& s) {
        size_t at = 0;
        auto need = [&](size_t n) {
            if (at + n > s.size()) {
                error = "command cut short at " + std::to_string(at);
                return false;
            }
            return true;
        };
        auto be = [&](size_t p, int n) {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | s[p + i];
            return v;
        };
        while (at < s.size()) {
            const uint8_t op = s[at];
            if (op == 0x00 || op == 0x48) {
                at += 1;
            } else if (op == 0x08) {
                if (!need(6)) return false;
                const uint32_t reg = s[at + 1], v = uint32_t(be(at + 2, 4));
                if (reg >= 0xA0 && reg <= 0xAF) return (error = "CP array base in the stream"), false;
                if (reg == 0x50) vcdLo = v;
                if (reg == 0x60) vcdHi = v;
                if (reg >= 0x70 && reg <= 0x97 && (reg & 0xF) < 8) vat[(reg - 0x70) >> 4][reg & 7] = v;
                if (reg >= 0xB0 && reg <= 0xBF) stride[reg & 0xF] = v & 0xFF;
                at += 6;
            } else if (op == 0x10) {
                if (!need(5)) return false;
                const size_t n = (be(at + 1, 4) >> 16) + 1;
                if (!need(5 + 4 * n)) return false;
                at += 5 + 4 * n;
            } else if (op == 0x20 || op == 0x28 || op == 0x30 || op == 0x38) {
                if (!need(5)) return false;
                const uint32_t k = 12 + (op - 0x20) / 8;
                const uint64_t offset = uint64_t(stride[k]) * be(at + 1, 2), size = ((s[at + 3] >> 4) + 1) * 4;
                if (!arraySet[k] || offset > arraySize[k] || size > arraySize[k] - offset)
                    return (error = "indexed XF load outside its array at " + std::to_string(at)), false;
                at += 5;
            } else if (op == 0x50) {
                if (!need(3)) return false;
                const uint32_t sub = uint32_t(be(at + 1, 2));
                size_t payload;
                if (sub >= 0x10 && sub <= 0x1F) {
                    payload = 13;
                    if (!need(3 + payload)) return false;
                    arraySet[sub - 0x10] = be(at + 3, 8) != 0;
                    arraySize[sub - 0x10] = be(at + 11, 4);
                } else if (sub == 0x30) {
                    payload = 34;
                } else if (sub == 0x31) {
                    payload = 23;
                } else if (sub == 0x34 || sub == 0x37) {
                    payload = 8;
                } else if (sub == 0x35) {
                    payload = 16;
                } else if (sub == 0x36) {
                    payload = 13;
                } else if (sub == 0x42) {
                    payload = 1;
                } else {
                    return (error = "unknown subcommand " + std::to_string(sub)), false;
                }
                if (!need(3 + payload)) return false;
                at += 3 + payload;
            } else if (op == 0x61) {
                if (!need(5)) return false;
                at += 5;
            } else if (op >= 0x80 && op <= 0xBF) {
                if ((op & 0xF8) == 0x88) return (error = "0x88 draw in the stream"), false;
                if (!need(3)) return false;
                const uint32_t f = op & 7;
                const uint32_t size = gxfifo::computeVertexSize(vcdLo, vcdHi, vat[0][f], vat[1][f], vat[2][f]);
                if (!need(3 + size_t(size) * be(at + 1, 2))) return false;
                at += 3 + size_t(size) * be(at + 1, 2);
            } else {
                return (error = "opcode " + std::to_string(op) + " at " + std::to_string(at)), false;
            }
        }
        return true;
    }
};

TEST_F(BridgeTest, RandomGameStreamsStayInStep) {
    std::mt19937 rng(2024);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint32_t bases[] = {0x00100000, kRamEnd - 40, kRamEnd - 4096, 0x01F00000, 0x017FFFE0, 0x00000000};
    StreamWalker walker;  // CP state carries over from frame to frame, as in the layer
    int frames = 0;
    for (int round = 0; round < 3000; ++round) {
        Stream s;
        switch (pick(10)) {
            case 0:
                s.cp(0x50, rng() & 0x1FFFF);
                break;
            case 1:
                s.cp(0x60, rng() & 0xFFFF);
                break;
            case 2:
                s.cp(0x70 + pick(8), rng());
                s.cp(0x80 + pick(8), rng());
                s.cp(0x90 + pick(8), rng());
                break;
            case 3:
                s.cp(0xA0 + pick(16), bases[pick(6)] + pick(64) * 4);
                s.cp(0xB0 + pick(16), rng() & 0xFF);
                break;
            case 4:
                s.u8(0x20 + 8 * pick(4)).u16(rng() & 0xFFFF).u16(rng() & 0xFFFF);
                break;
            case 5:
                s.bp(0x80 + pick(0x3C), rng() & 0xFFFFFF);  // texture registers and more
                break;
            case 6:
                s.bp(0x64, rng()).bp(0x65, rng());
                break;
            case 7:
                s.bp(0x49, rng()).bp(0x4A, rng()).bp(0x4B, rng()).bp(0x52, rng() & ~(1u << 14));
                break;
            default: {
                const uint8_t op = uint8_t(0x80 | pick(64));
                const uint32_t count = pick(12);
                Bytes v(size_t(gxfifo::vertexSize(op & 7)) * count);
                for (uint8_t& x : v) x = uint8_t(rng());
                s.raw(drawCmd(op, count, v).bytes());
                break;
            }
        }
        if (round % 200 == 199) s.frameEnd();
        feed(s);
        if (round % 200 == 199) {
            Bytes frame;
            ASSERT_TRUE(b.waitFrame(frame, 0));
            ASSERT_TRUE(walker.walk(frame)) << walker.error << " in frame " << frames;
            for (bool& set : walker.arraySet) set = false;  // copies live one frame
            ++frames;
        }
    }
    EXPECT_EQ(frames, 15);
}
