// GX bridge debugging switches, fed through the GX FIFO parser into a bridge of the test's own
// with the switches it sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "corvane/gx/stream.h"
#include "hw/gx_bridge_impl.h"
#include "hw/gx_fifo.h"
#include "runtime/memory.h"
#include "tests/hw/bridge_world.h"
#include "tests/hw/fake_runtime.h"
#include "tests/support/temp_dir.h"

namespace {

using gxbridge::detail::Bridge;
using gxbridge::detail::DebugSwitches;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The lookup lambda in switches() captures nothing, so it reaches the values through this global.
// The map owns the strings whose c_str() pointers the lookup returns, and the next call to
// switches() replaces them.
std::map<std::string, std::string> g_env;

// Reads switches from a pretend environment instead of the process's own. A name missing from the
// map reads as null, while a name given with "" reads as a non-null empty string; several tests
// turn a switch on with just that.
DebugSwitches switches(std::map<std::string, std::string> env) {
    g_env = std::move(env);
    return gxbridge::detail::readDebugSwitches([](const char* name) -> const char* {
        auto found = g_env.find(name);
        return found == g_env.end() ? nullptr : found->second.c_str();
    });
}

// Two lower-case digits per byte without separators, so 0x61 0x05 gives "6105". The buffer holds
// the two digits and the terminator.
std::string hex(const Bytes& b) {
    std::string s;
    char buf[3];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02x", x);
        s += buf;
    }
    return s;
}

// Lets expected streams be written with spaces between opcode, address and data, which hex() does
// not produce.
std::string squeeze(std::string s) {
    std::erase(s, ' ');
    return s;
}

// Guest memory is big-endian, so the float's bits are swapped before the copy: 1.0f lands as 3F 80
// 00 00.
void putFloat(uint32_t address, float v) {
    const uint32_t be = __builtin_bswap32(std::bit_cast<uint32_t>(v));
    std::memcpy(guest::mainMemory + address, &be, 4);
}

// Each test writes GX commands into `bytes` through `w`, and feed() parses them into `b`, which is
// installed as the FIFO sink. Checks then look at the emitted bytes, at the bridge's recorded
// state or at the log. Since parsing happens at feed() and not at the write, guest memory has to
// hold its intended values by the time of that call.
class BridgeDebug : public ::testing::Test {
protected:
    void SetUp() override {
        resetBridgeWorld();
        // The sink is global and `b` lives only as long as this fixture, so the earlier sink is
        // kept for TearDown() to put back.
        previous = gxfifo::setSink(&b);
        b.stop();  // frames pass without a render side
    }
    void TearDown() override { gxfifo::setSink(previous); }

    // Replaces the whole set of switches, so one set by an earlier call in the same test is off
    // unless named again. State the bridge has gathered itself, such as its draw count, carries
    // over.
    void use(std::map<std::string, std::string> env) {
        sw = switches(std::move(env));
        b.debug = &sw;
    }
    // Feeds what the writer holds through the parser; returns what the bridge emitted.
    Bytes feed() {
        // Output may already hold bytes from earlier calls, so only the part past this size is
        // returned. If parsing leaves the output shorter than before, the std::min below yields an
        // empty result instead of an iterator past the end.
        const size_t before = b.output.size();
        gxfifo::feed(bytes.data(), uint32_t(bytes.size()));
        bytes.clear();
        return Bytes(b.output.begin() + long(std::min(before, b.output.size())), b.output.end());
    }
    // Parses pending commands and throws their output away, so that setup writes do not show up in
    // the next comparison. Log lines and bridge state remain.
    void quiet() {
        feed();
        b.output.clear();
    }
    // Vertex format 0 with a direct f32 position.
    void directFormat() {
        // Bits 9-10 of CP register 0x50 give the position's source: 1 is direct, 2 is an 8-bit
        // index.
        w.load_cp(0x50, 1u << 9);
        w.load_cp(0x60, 0);
        // Bit 0 selects three position components and format 4 in bits 1-3 is f32, so a vertex is
        // 12 bytes.
        w.load_cp(0x70, 1u | (4u << 1));
        w.load_cp(0x80, 0);
        w.load_cp(0x90, 0);
        quiet();
    }
    // Vertex format 0 with an f32 position indexed by 8 bits from array 0 at `base`, stride 12.
    void indexedPositions(uint32_t base) {
        w.load_cp(0x50, 2u << 9);
        w.load_cp(0x60, 0);
        w.load_cp(0x70, 1u | (4u << 1));
        w.load_cp(0x80, 0);
        w.load_cp(0x90, 0);
        // Register 0xA0 takes the base of array 0 and 0xB0 its stride, so index i reads the 12
        // bytes at base + 12 * i.
        w.load_cp(0xA0, base);
        w.load_cp(0xB0, 12);
        quiet();
    }
    // Needs directFormat() first, because the vertices are written as three inline floats. Vertex
    // i is (i, 0, 0.5).
    void triangle(uint16_t count = 3) {
        w.draw(corvane::gx::GX_TRIANGLES, 0, count);
        for (uint16_t i = 0; i < count; ++i) {
            w.f32(float(i));
            w.f32(0.0f);
            w.f32(0.5f);
        }
    }
    // Builds the same command as triangle() in a separate buffer, for comparison with a draw that
    // passes through unchanged. The two must be kept in step. Three vertices give 39 bytes: an
    // opcode, a 16-bit count and 36 bytes of floats.
    Bytes triangleBytes(uint16_t count = 3) {
        Bytes out;
        corvane::gx::StreamWriter t(out);
        t.draw(corvane::gx::GX_TRIANGLES, 0, count);
        for (uint16_t i = 0; i < count; ++i) {
            t.f32(float(i));
            t.f32(0.0f);
            t.f32(0.5f);
        }
        return out;
    }
    void frameEnd() {
        // Bit 14 makes the copy go to the external frame buffer, which is what ends a frame. The
        // finished frame is then taken and discarded, and the output cleared for the next one.
        w.load_bp(0x52, 1u << 14);
        feed();
        Bytes frame;
        b.waitFrame(frame, 0);
        b.output.clear();
    }
    // Part of a line is enough to match, so a short prefix with an expected count also shows that
    // no other line of that kind was logged.
    size_t logged(const std::string& text) { return fake::countLogged(text); }

    Bridge b;
    DebugSwitches sw;
    gxfifo::Sink* previous = nullptr;
    Bytes bytes;
    // The writer appends to `bytes`, so `bytes` has to be declared before it. feed() empties the
    // vector and the same writer goes on using it.
    corvane::gx::StreamWriter w{bytes};
};

TEST_F(BridgeDebug, DropRemovesThoseWritesOnly) {
    use({{"GRIDFALL_GX_DROP", "bp52,xf1020"}});
    w.load_bp(0x52, 0);  // an EFB copy: nothing of it goes out
    // The two words cover 0x1020 and 0x1021, and the transfer that starts at the listed address
    // disappears whole. A transfer starting at 0x1021 passes below.
    w.load_xf(0x1020, std::span<const uint32_t>(std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(hex(feed()), "");
    w.load_xf(0x1021, std::span<const uint32_t>(std::vector<uint32_t>{3}));
    w.load_bp(0x53, 7);
    // CP register 0x52 shares its number with the dropped BP register but passes, since the "bp"
    // prefix limits the item to BP writes.
    w.load_cp(0x52, 9);
    EXPECT_EQ(hex(feed()), squeeze("10 00001021 00000003 61 53000007 08 52 00000009"));
    w.load_bp(0x52, 1u << 14);  // the copy to the external frame buffer too: no frame ends
    feed();
    EXPECT_EQ(b.frameNumber, 0u);
}

TEST_F(BridgeDebug, XfAndMasksTheWordsInRange) {
    use({{"GRIDFALL_GX_XFAND", "1021:0,zz,1023:ff00ff00,1000:0"}});
    // The write covers 0x1020-0x1023. Word 0x1021 is masked to 0, and 0x12345678 & 0xFF00FF00
    // gives 0x12005600 at 0x1023. The unreadable "zz" is passed over because a comma follows it,
    // and 0x1000 lies outside the write.
    w.load_xf(0x1020, std::span<const uint32_t>(std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333,
                                                                      0x12345678}));
    EXPECT_EQ(hex(feed()), squeeze("10 00031020 11111111 00000000 33333333 12005600"));
    EXPECT_EQ(b.projection[1], 0u) << "the bridge records the rewritten words";
    // Parsing stops at the first item without a comma after it: only the items before count.
    const DebugSwitches cut = switches({{"GRIDFALL_GX_XFAND", "1:2 3:4,5:6"}});
    // The item 1:2 is itself kept; the space after it ends the list, so 3:4 and 5:6 are not read.
    ASSERT_EQ(cut.xfAnd.size(), 1u);
    EXPECT_EQ(cut.xfAnd[0].address, 1u);
}

TEST_F(BridgeDebug, BpReplacementsEndEvenInACycle) {
    // Items are register:from:to. A value is replaced once and the result is not looked up again,
    // so 0 becomes 1 and 1 becomes 0 rather than looping. For register 43, 5 becomes 6 and 6
    // matches nothing.
    use({{"GRIDFALL_GX_BPREPL", "41:0:1,41:1:0,43:5:6"}});
    w.load_bp(0x41, 0);
    w.load_bp(0x41, 1);
    w.load_bp(0x43, 5);
    w.load_bp(0x43, 6);
    EXPECT_EQ(hex(feed()), squeeze("61 41000001 61 41000000 61 43000006 61 43000006"));
    // The last write to 41 was 1, replaced by 0: the bridge records the replacement, not the value
    // fed in.
    EXPECT_EQ(b.blendMode, 0u);
    // The same cycle on the copy register: one copy with the replacement's value.
    use({{"GRIDFALL_GX_BPREPL", "52:0:1,52:1:0"}});
    w.load_bp(0x52, 0);
    const Bytes out = feed();
    ASSERT_GE(out.size(), 5u);
    // Just the last five bytes are compared, which leaves room for other output ahead of the copy.
    EXPECT_EQ(hex(Bytes(out.end() - 5, out.end())), "6152000001");
}

TEST_F(BridgeDebug, LogBpAtMost200Lines) {
    use({{"GRIDFALL_GX_LOGBP", "41,80"}});
    w.load_bp(0x41, 0x123);
    w.load_bp(0x42, 0x5);
    w.load_bp(0x80, 0x7);  // a texture register: never logged
    feed();
    EXPECT_EQ(logged("GX BP 41 = 000123"), 1u);
    EXPECT_EQ(logged("GX BP 42"), 0u);
    EXPECT_EQ(logged("GX BP 80"), 0u);
    // With the write above, register 41 is written 301 times; the line already logged counts
    // towards the 200.
    for (int i = 0; i < 300; ++i) w.load_bp(0x41, uint32_t(i));
    feed();
    EXPECT_EQ(logged("GX BP 41 = "), 200u);
}

TEST_F(BridgeDebug, CopyLogAndBindOfACopy) {
    use({{"GRIDFALL_GX_COPYLOG", ""}});
    directFormat();
    w.load_bp(0x49, 0);
    // Width and height are stored less one, and addresses are stored divided by 32.
    w.load_bp(0x4A, 63 | (31 << 10));  // 64 x 32
    w.load_bp(0x4B, 0x100000 >> 5);
    // Halving turns 64x32 into 32x16, and at 4 bytes a pixel that is the 2048 bytes in the log
    // line.
    w.load_bp(0x52, (6 << 4) | (1 << 9));  // RGBA8, halved
    feed();
    EXPECT_EQ(logged("GX copy -> 00100000 32x16 fmt 6 (2048 bytes)"), 1u) << fake::logLines().back();
    w.load_bp(0x88, 31 | (15 << 10) | (6 << 20));
    w.load_bp(0x94, 0x100000 >> 5);
    triangle();
    feed();
    EXPECT_EQ(logged("GX bind of copy address 00100000 (32x16 fmt 6): RAM unchanged"), 1u);
    // The first byte of the copied area; changing this one byte is enough to turn the report to
    // "changed".
    guest::mainMemory[0x100000] = 1;
    w.load_bp(0x88, 31 | (15 << 10) | (6 << 20));
    triangle();
    feed();
    EXPECT_EQ(logged("GX bind of copy address 00100000 (32x16 fmt 6): RAM changed"), 1u);
}

TEST_F(BridgeDebug, DroppedAndSkippedDraws) {
    // The blend list is read as hexadecimal, matching 0x0004BD below, while the format list is
    // decimal.
    use({{"GRIDFALL_GX_DROPLOG", ""}, {"GRIDFALL_GX_SKIPBLEND", "4bd"}, {"GRIDFALL_GX_SKIPFMT", "14"}});
    directFormat();
    triangle(2);
    triangle(0);
    EXPECT_EQ(hex(feed()), "");
    EXPECT_EQ(logged("GX dropped draw: prim 2 with 2 vertices"), 1u);
    EXPECT_EQ(logged("GX dropped draw"), 1u) << "a draw of no vertices is not logged";

    w.load_bp(0x41, 0x0004BD);
    quiet();
    triangle();
    EXPECT_EQ(hex(feed()), "") << "the skipped blend mode";
    // 4BC is not in the blend list, so the next skip can only come from the texture format.
    w.load_bp(0x41, 0x0004BC);
    w.load_bp(0x88, 7 | (7 << 10) | (14u << 20));  // map 0: format 14
    quiet();
    triangle();
    EXPECT_EQ(hex(feed()), "") << "format 14 is in the list";

    // Checks that entries are compared as whole numbers: "1" is a prefix of 14 but must not match
    // it. This call also turns the blend skip off.
    use({{"GRIDFALL_GX_SKIPFMT", "1"}});
    w.load_bp(0x88, 7 | (7 << 10) | (14u << 20));
    quiet();
    triangle();
    const Bytes out = feed();
    const Bytes draw = triangleBytes();
    // The texture binding may emit bytes before the draw, so the tail is compared, after making
    // sure there are enough bytes to step back over.
    ASSERT_GE(out.size(), draw.size());
    EXPECT_EQ(hex(Bytes(out.end() - long(draw.size()), out.end())), hex(draw)) << "1 does not match 14";
}

TEST_F(BridgeDebug, BlendReport) {
    use({{"GRIDFALL_BLEND_LOG", ""}});
    directFormat();
    w.load_bp(0x43, 0x40);
    w.load_bp(0x42, 0x1FF);
    w.load_bp(0xF3, 0x3F0000);
    w.load_bp(0x41, 0x0004BD);
    triangle();
    triangle();
    w.load_bp(0x41, 0x000011);
    triangle();
    quiet();
    frameEnd();
    // Draws are grouped by the values of registers 41 (cm0) and F3 (ac) with a count for each
    // group. The smaller cm0 comes first although it was drawn last.
    EXPECT_EQ(logged("blend frame 0 pe=000040 cm1=0001FF: cm0=0011 ac=3F0000 x1 cm0=04BD ac=3F0000 x2"), 1u)
        << fake::logLines().back();
    frameEnd();
    EXPECT_EQ(logged("blend frame 1"), 0u) << "emptied at the frame end";
}

TEST_F(BridgeDebug, PaintAndDrawBreakpointsFrameTheDraw) {
    directFormat();
    // Bits 10-13 hold the stage count less one: 0x0C01 >> 10 is 3. The "s4" switches below match
    // on this.
    w.load_bp(0x00, 0x0C01);  // 4 TEV stages
    w.load_bp(0x41, 0x0004BD);
    w.load_bp(0xC0, 0x0008AF);
    w.load_bp(0xC1, 0x0008F0);
    w.load_bp(0x27, 0x000123);
    quiet();
    const std::string draw = hex(triangleBytes());

    // A bare number picks a draw by its index, counted from 0. The draws here have 3 vertices, so
    // "n9" matches none of them.
    use({{"GRIDFALL_GX_PAINT", "1,n9"}});
    triangle();
    EXPECT_EQ(hex(feed()), draw) << "draw 0 is not painted";
    triangle();
    // Painting wraps the draw: four registers are overwritten before it and given their recorded
    // values again after it, so later draws see the guest's state. 0x0C01 becomes 0x000001, which
    // leaves one TEV stage.
    EXPECT_EQ(hex(feed()), squeeze("61 00000001 61 c008fffc 61 c108ffe0 61 4100011d") + draw +
                                 squeeze("61 00000c01 61 c00008af 61 c10008f0 61 410004bd"));

    use({{"GRIDFALL_GX_PAINT", "s4"}});
    triangle();
    // Four registers written before and four after, at 5 bytes each.
    EXPECT_EQ(feed().size(), 8 * 5 + triangleBytes().size()) << "by stage count";

    // The draw index runs on across use() calls, so 3 is this test's fourth triangle. The
    // unreadable "zz" is skipped, and both registers return to their recorded values, 0x4BD and
    // 0x123.
    use({{"GRIDFALL_GX_DRAWBP", "3:41=123;zz;27=5"}});
    triangle();
    EXPECT_EQ(hex(feed()), squeeze("61 41000123 61 27000005") + draw + squeeze("61 410004bd 61 27000123"));

    use({{"GRIDFALL_GX_DRAWBP", "s4:00=1"}});
    triangle();
    EXPECT_EQ(hex(feed()), squeeze("61 00000001") + draw + squeeze("61 00000c01")) << "by stage count";
    // The previous override of register 00 was undone, so the draw still counts as four stages and
    // "s2" does not match.
    use({{"GRIDFALL_GX_DRAWBP", "s2:00=1"}});
    triangle();
    EXPECT_EQ(hex(feed()), draw);

    use({{"GRIDFALL_GX_FORCEDIRTY", ""}});
    triangle();
    // Register 41 is first written with bit 2 flipped (4BD to 4B9) and then with its real value,
    // so the state at the draw is unchanged.
    EXPECT_EQ(hex(feed()), squeeze("61 410004b9 61 410004bd") + draw);
}

TEST_F(BridgeDebug, HazardsBetweenUsesAndAfterLastUse) {
    use({{"GRIDFALL_GX_HAZARD", ""}});
    indexedPositions(0x2000);
    auto draw = [&] {
        w.draw(corvane::gx::GX_TRIANGLES, 0, 3);
        w.u8(0);
        w.u8(1);
        w.u8(2);
        // Parsing here lets the bridge see the array as it is now. Left in the writer, both draws
        // would be parsed after the memory changes, and no change would fall between them.
        quiet();
    };
    draw();
    guest::mainMemory[0x2004] = 9;  // changed between two uses
    draw();
    guest::mainMemory[0x2008] = 9;  // changed after the last use
    frameEnd();
    // Kind 0 is the position array. The indices 0-2 cover 0x2000-0x2023, so both changed bytes lie
    // inside it, giving one change between uses and one after the last.
    EXPECT_EQ(logged("GX hazards frame 0 (kind:changed between uses/after last use): 0:1/1"), 1u)
        << fake::logLines().back();
    draw();
    frameEnd();
    EXPECT_EQ(logged("GX hazards frame 1"), 0u) << "nothing changed";
}

TEST_F(BridgeDebug, PositionLogMasksTheMatrixRowIntoXfMemory) {
    // Logs draws with one TEV stage and three vertices.
    use({{"GRIDFALL_GX_POSLOG", "1"}, {"GRIDFALL_GX_POSLOG_N", "3"}});
    indexedPositions(0x3000);
    // Matrix index 63: row 252, whose last eight elements wrap to XF memory 0-7.
    w.load_xf(0x1018, std::span<const uint32_t>(std::vector<uint32_t>{63}));
    // Row 252 is XF address 0xFC. This is the matrix's x row, and the two rows after it continue
    // at address 0.
    w.load_xf(0x00FC, std::span<const float>(std::vector<float>{1, 0, 0, 5}));
    w.load_xf(0x0000, std::span<const float>(std::vector<float>{0, 1, 0, 0, 0, 0, 1, -10}));
    w.load_xf(0x1020, std::span<const uint32_t>(std::vector<uint32_t>{
                          std::bit_cast<uint32_t>(1.0f), 0, std::bit_cast<uint32_t>(1.0f), 0,
                          std::bit_cast<uint32_t>(1.0f), 0, 1}));
    quiet();
    putFloat(0x3000, 1);
    putFloat(0x3004, 2);
    putFloat(0x3008, 3);
    w.draw(corvane::gx::GX_TRIANGLES, 0, 3);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.draw(corvane::gx::GX_TRIANGLES, 0, 6);  // another count: not logged
    for (int i = 0; i < 6; ++i) w.u8(0);
    quiet();
    // The position (1, 2, 3) becomes x = 1 + 5 = 6, y = 2 and z = 3 - 10 = -7, which the line
    // reports as depth -6. Without the wrap, y and z would not come from the rows written at
    // address 0.
    EXPECT_EQ(logged("pos stages=1 n=3 base 00003000 stride 12 mtx 63 tx 5.0 depth -6.00000..-6.00000 ndc x "
                     "6.00..6.00 y 2.00..2.00: [0]=(1.00 2.00 3.00) [0]=(1.00 2.00 3.00) [0]=(1.00 2.00 3.00)"),
              1u)
        << fake::logLines().back();
    EXPECT_EQ(logged("pos stages="), 1u);
}

TEST_F(BridgeDebug, NormalStatistics) {
    use({{"GRIDFALL_GX_NRMSTATS", ""}});
    // Position direct, normal indexed by 8 bits from array 1 at 0x4000, stride 12.
    w.load_cp(0x50, (1u << 9) | (2u << 11));
    w.load_cp(0x60, 0);
    w.load_cp(0x70, 1u | (4u << 1) | (4u << 10));
    w.load_cp(0x80, 0);
    w.load_cp(0x90, 0);
    w.load_cp(0xA1, 0x4000);
    w.load_cp(0xB1, 12);
    quiet();
    putFloat(0x4000, 3);
    // Element 0 is (3, 4, 0) with length 5, and element 1 at 0x400C is (0, 0, 2) with length 2.
    // The components not written here are expected to be zero.
    putFloat(0x4004, 4);
    putFloat(0x400C + 8, 2);
    w.draw(corvane::gx::GX_TRIANGLES, 0, 3);
    for (uint8_t i = 0; i < 3; ++i) {
        w.f32(0);
        w.f32(0);
        w.f32(0);
        // Uses elements 0, 1 and 0, so both lengths take part in the range.
        w.u8(i % 2);
    }
    quiet();
    EXPECT_EQ(logged("GX normals: draw of 3 verts, array 00004000 stride 12, |n| 2.000..5.000"), 1u)
        << fake::logLines().back();
}

TEST_F(BridgeDebug, DrawStackNamesTheGuestBacktrace) {
    // A list of vertex counts: the draw of 3 matches its second entry, the draw of 6 matches none.
    use({{"GRIDFALL_GX_DRAWSTACK", "4,3"}});
    directFormat();
    triangle(3);
    triangle(6);
    quiet();
    EXPECT_EQ(logged("GX draw of 3 verts: lr 80001234: 80005678"), 1u);
    EXPECT_EQ(logged("GX draw of "), 1u);
}

TEST_F(BridgeDebug, FullWidthDebugLogsWideOrthographicDraws) {
    use({{"GRIDFALL_GX_FSDEBUG", ""}});
    settings::get().widescreen = true;
    directFormat();
    w.load_xf(0x0000, std::span<const float>(std::vector<float>{1, 0, 0, 0}));
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    // The seventh word is the projection type: 0 is perspective, 1 orthographic. The perspective
    // draw has to come first for the later line to say 3d=1.
    w.load_xf(0x1020, std::span<const uint32_t>(std::vector<uint32_t>{one, 0, one, 0, one, 0, 0}));
    triangle();  // a perspective draw: the frame has 3D
    w.load_xf(0x1020, std::span<const uint32_t>(std::vector<uint32_t>{one, 0, one, 0, one, 0, 1}));
    w.draw(corvane::gx::GX_QUADS, 0, 4);
    for (float x : {-1.0f, 1.0f, 1.0f, -1.0f}) {
        w.f32(x);
        w.f32(0.0f);
        w.f32(0.5f);
    }
    quiet();
    EXPECT_EQ(logged("2D draw n=4 blend 0000 3d=1 clear=0 mtx 0 x -1.000..1.000 p0 1.000000 p1 0.000000 m0 "
                     "1.000000 m3 0.000000"),
              1u)
        << fake::logLines().back();
}

// The dump and ring files, in a build/ folder under a scratch working directory.
class BridgeDumps : public BridgeDebug {
protected:
    void SetUp() override {
        BridgeDebug::SetUp();
        saved = fs::current_path();
        // The dumps use paths relative to the working directory, so moving into the scratch folder
        // keeps them there.
        fs::current_path(dir.path());
    }
    void TearDown() override {
        // Leaves the scratch folder before `dir` is destroyed, and gives later tests their working
        // directory back.
        fs::current_path(saved);
        BridgeDebug::TearDown();
    }
    // Bare file names without their folder. The folder must exist, because directory_iterator
    // throws otherwise.
    std::set<std::string> files(const std::string& folder = "build") {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
    // Frame f binds an RGB565 8x8 texture at 0x10000 + f * 0x100 and draws.
    void texturedFrame(uint32_t f) {
        w.load_bp(0x88, 7 | (7 << 10) | (4u << 20));
        // A texture takes 8 * 8 * 2 = 128 bytes, so the 0x100 step gives each frame its own one,
        // and its address in a dump's name tells which frame bound it.
        w.load_bp(0x94, (0x10000 + f * 0x100) >> 5);
        triangle();
        frameEnd();
    }
    testsupport::TempDir dir;
    fs::path saved;
};

TEST_F(BridgeDumps, NothingWithoutTheBuildFolder) {
    // Selects frame 0, the very frame drawn below, so the missing folder is what keeps the dump
    // from being written.
    use({{"GRIDFALL_GX_DUMP", "0"}});
    directFormat();
    triangle();
    frameEnd();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the folder is not created";
}

TEST_F(BridgeDumps, FramesArraysMemoryAndTexturesOfTheChosenFrames) {
    fs::create_directory("build");
    // First frame, number of frames and step: 100, 110 and 120. The loop runs on to 121 to show
    // that nothing follows the third.
    use({{"GRIDFALL_GX_DUMP", "100,3,10"}});
    directFormat();
    for (uint32_t f = 0; f <= 121; ++f) texturedFrame(f);
    // One texture file is expected, from the first chosen frame: 0x10000 + 100 * 0x100 = 0x16400.
    const std::set<std::string> expected = {
        "gxframe_100.bin", "gxarrays_100.txt", "gxmem_100.bin", "gxframe_110.bin", "gxarrays_110.txt",
        "gxmem_110.bin",   "gxframe_120.bin",  "gxarrays_120.txt", "gxmem_120.bin", "tex_00016400_8x8_f4.bin"};
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(fs::file_size("build/gxmem_110.bin"), 0x1800000u);
    EXPECT_EQ(fs::file_size("build/tex_00016400_8x8_f4.bin"), 128u);
    const uintmax_t size = fs::file_size("build/gxframe_100.bin");
    EXPECT_GT(size, 0u);
    EXPECT_EQ(logged("wrote build/gxframe_100.bin (" + std::to_string(size) + " bytes)"), 1u);
}

TEST_F(BridgeDumps, ArraysDumpListsTheFrameUploads) {
    fs::create_directory("build");
    use({{"GRIDFALL_GX_DUMP", "0"}});
    indexedPositions(0x2000);
    guest::mainMemory[0x2001] = 5;
    w.draw(corvane::gx::GX_TRIANGLES, 0, 3);
    w.u8(0);
    // The highest index, not the last one, sets the range: 2 gives (2 + 1) * 12 = 36 bytes.
    w.u8(2);
    w.u8(1);
    frameEnd();
    // Three 12-byte positions asked for, 256 uploaded; the hash covers the 36 asked for.
    char line[64];
    std::snprintf(line, sizeof line, "0 00002000 256 %016llX\n",
                  (unsigned long long)XXH3_64bits(guest::mainMemory + 0x2000, 36));
    std::ifstream in("build/gxarrays_0.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, line);
    EXPECT_TRUE(b.debugState.arraysText.empty()) << "emptied at the frame end";
}

TEST_F(BridgeDumps, RingWrittenWhenTheTriggerIsThere) {
    fs::create_directory("build");
    use({{"GRIDFALL_GX_RING", "5"}});
    directFormat();
    for (uint32_t f = 0; f <= 20; ++f) texturedFrame(f);
    EXPECT_FALSE(fs::exists("build/ring")) << "no trigger yet";
    // The temporary stream closes at the end of this statement, so the trigger is complete on disk
    // before the next frame.
    std::ofstream("build/gxdump.trigger").put('1');
    for (uint32_t f = 21; f <= 30; ++f) texturedFrame(f);
    EXPECT_FALSE(fs::exists("build/gxdump.trigger"));
    // The ring keeps the last five frames. That it holds 26-30 shows the trigger, present since
    // frame 20, was acted on at the end of frame 30. The file is removed then, so one trigger
    // gives one dump.
    EXPECT_EQ(files("build/ring"), (std::set<std::string>{"gxframe_26.bin", "gxframe_27.bin", "gxframe_28.bin",
                                                           "gxframe_29.bin", "gxframe_30.bin"}));
    EXPECT_EQ(logged("wrote GX ring: frames 26..30"), 1u);
    // Textures bound in the next frame are dumped.
    texturedFrame(31);
    // Frame 31 binds 0x10000 + 31 * 0x100 = 0x11F00. Texture dumping lasts for this single frame,
    // so frame 32's texture at 0x12000 is not written.
    EXPECT_TRUE(fs::exists("build/tex_00011F00_8x8_f4.bin"));
    texturedFrame(32);
    EXPECT_FALSE(fs::exists("build/tex_00012000_8x8_f4.bin"));
}

}  // namespace
