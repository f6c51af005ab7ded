// The GX API's FIFO bytes, compared with bytes worked out by hand from the register layouts.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvane/gx/api.h"
#include "corvane/gx/efb.h"
#include "gx_test_util.h"
#include "testing/gx_api_probe/fifo_capture.h"

using namespace corvane::gx;

namespace {

// Two lowercase digits per byte, high half first and without separators, so byte n starts at
// character 2 * n.
std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Lets the expected strings group opcode, register and value with spaces while the comparison
// ignores them.
std::string squeeze(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Makes an address up from a number, so that its bytes can be predicted in the expected output.
// There is no memory behind it, so it only suits calls that encode the pointer without reading
// through it.
const void* ptr(uintptr_t v) { return reinterpret_cast<const void*>(v); }

struct Row {
  const char* name;
  std::function<void()> call;
  const char* expected;  // hex, spaces ignored
};

// Fixture that gives byte tests a known start: fixed object ids, a fresh init, no dirty state and
// an empty capture. What a test captures is then the output of its own calls alone.
class GxApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids are part of the bytes written by texture and palette loads, so they must not depend on
    // which tests ran before. The first texture object gets 7 and the first palette 9.
    detail::set_next_tex_obj_id(7);
    detail::set_next_tlut_obj_id(9);
    init(buffer, sizeof buffer);
    // init leaves dirty groups behind. Without this flush and the take after it, they would appear
    // in front of the first bytes under test.
    flush_dirty_state();
    capture.take();
  }
  // Puts the default render mode back, because a mode recorded by one test would otherwise still
  // be there for the next.
  void TearDown() override { VIConfigure(nullptr); }

  void check_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // Runs the set-up again for every row, so rows are independent: ids restart, dirty state is
      // gone, and a row can be added, moved or removed without changing the bytes of another.
      SetUp();
      row.call();
      EXPECT_EQ(hex(capture.take()), squeeze(row.expected)) << row.name;
    }
  }

  static inline uint8_t buffer[0x40000];
  gxprobe::FifoCapture capture;
};

TEST_F(GxApi, ShadowAndSyncBytes) {
  // Opcode 61 is followed by a 32-bit word whose top byte is the register, so 61 45000002 writes
  // 000002 to register 45. Opcode 08 has a one-byte register and then a 32-bit value.
  check_rows({
      {"GXSetDrawDone after a clean flush", [] { GXSetDrawDone(); }, "61 45000002"},
      {"GXDrawDone", [] { GXDrawDone(); }, "61 45000002"},
      {"two vertex formats, then GXFlush",
       [] {
         GXSetVtxAttrFmt(1, GX_VA_POS, 1, 4, 0);
         // For format 3 the first word is 4f200000: count 1 at bit 21, type 4 at bits 22-24 and
         // fraction 7 at bits 25-29, on top of the constant 40000000. Only the formats touched are
         // written, lowest first, and three words go out for each.
         GXSetVtxAttrFmt(3, GX_VA_TEX0, 1, 4, 7);
         GXFlush();
       },
       "0871 40000009 0881 80000000 0891 00000000"
       "0873 4f200000 0883 80000000 0893 00000000"},
      {"indirect mask: first flush writes low byte 0x04",
       [] {
         // Map 2 gives the mask 1 << 2 = 4, which the flush writes to register 0f before the
         // general mode word. The one indirect stage shows up as bit 16 of that word.
         GXSetIndTexOrder(0, 0, 2);
         GXSetNumIndStages(1);
         flush_dirty_state();
       },
       "61 27000002"
       "61 30000000 61 31000000 61 30000000 61 31000000"
       "61 0f000004 61 00014001"},
      {"indirect mask unchanged: only the general mode",
       [] {
         GXSetIndTexOrder(0, 0, 2);
         GXSetNumIndStages(1);
         flush_dirty_state();
         // Setting the same count again still marks the general mode dirty, so its word is
         // repeated, while the unchanged mask is not.
         GXSetNumIndStages(1);
         GXFlush();
       },
       "61 27000002"
       "61 30000000 61 31000000 61 30000000 61 31000000"
       "61 0f000004 61 00014001 61 00014001"},
      {"GXPixModeSync", [] { GXPixModeSync(); }, "61 43000040"},
      {"GXTexModeSync", [] { GXTexModeSync(); }, "61 63000000"},
      {"call_display_list flushes first",
       [] {
         static const uint8_t block[3] = {0x00, 0x00, 0x48};
         // Leaves the general mode dirty. Its word has to come before the block, since the block's
         // commands must run with the state set before the call.
         GXSetCullMode(0);
         call_display_list(block, 3);
       },
       "61 00000001 000048"},
  });
}

// What init leaves for the first frame: its dirty groups, flushed before the frame's bytes;
// no vertex format among them, and nothing before later frames.
TEST_F(GxApi, InitBytesTravelWithTheFirstFrame) {
  init(buffer, sizeof buffer);
  const std::vector<uint8_t> init_bytes = capture.take();
  // Two writes of six bytes each, to registers 80 and 81.
  EXPECT_EQ(hex({init_bytes.begin(), init_bytes.begin() + 12}), "088080000000088180000000");
  EXPECT_EQ(g_shadow->vat_dirty, 0);
  static const uint8_t block[4] = {0x00, 0x00, 0x00, 0x48};
  // This call flushes the groups that init left dirty, then appends the block as it is.
  call_display_list(block, 4);
  EXPECT_EQ(hex(capture.take()), squeeze("61 30000000 61 31000000 61 0f000000 61 00004001"
                                         "0850 00000200 0860 00000000 10 00001008 00000000"
                                         "00000048"));
  // Nothing has changed since the last flush, so the block goes out alone.
  call_display_list(block, 4);
  EXPECT_EQ(hex(capture.take()), "00000048");
  EXPECT_EQ(g_shadow->vat_dirty, 0);
}

TEST_F(GxApi, DrawDoneIsPublished) {
  fifo::begin_frame();
  GXSetDrawDone();
  // The published mark must reach the end of the written bytes as soon as the draw-done call
  // returns, while the frame is still open. A consumer that waited for end_frame would see the
  // command too late.
  EXPECT_EQ(fifo::g_fifo.published.load(), fifo::g_fifo.base + fifo::g_fifo.size.load());
  EXPECT_EQ(hex(capture.take()), "6145000002");
  fifo::end_frame();
}

TEST_F(GxApi, DisplayListLeavesShadowUntouched) {
  ShadowState before;
  // A copy of the raw bytes, so the later memcmp covers dirty flags as well as register values.
  std::memcpy(&before, g_shadow, sizeof before);
  uint8_t list[256];
  // A non-zero fill makes the zero padding checked at the end distinguishable from bytes that were
  // never written.
  std::memset(list, 0xCC, sizeof list);
  GXBeginDisplayList(list, sizeof list);
  GXSetCullMode(1);
  GXSetVtxAttrFmt(2, GX_VA_POS, 1, 4, 0);
  GXSetTevOp(1, 0);
  const uint32_t n = GXEndDisplayList();
  // State set while recording is flushed into the list, and the shadow is then as it was before.
  // Calls after the list must not take the recorded cull mode or vertex format for current state.
  EXPECT_EQ(std::memcmp(&before, g_shadow, sizeof before), 0);
  EXPECT_EQ(hex(capture.take()), "");
  // The commands take 4 * 5 + 5 + 3 * 6 = 43 bytes, and the list is filled up with zeros to 64, a
  // multiple of 32.
  ASSERT_EQ(n, 64u);
  // The TEV words of stage 1, then the flushed general mode and vertex format 2.
  const std::string expected = squeeze(
      "61 c200f80f 61 c300f070 61 c208f80f 61 c308f070"
      "61 00008001"
      "0872 40000009 0882 80000000 0892 00000000");
  const std::vector<uint8_t> bytes(list, list + n);
  EXPECT_EQ(hex(bytes).substr(0, expected.size()), expected);
  // The padding is 64 - 43 = 21 bytes, or 128 - 86 = 42 zero digits.
  EXPECT_EQ(hex(bytes).substr(expected.size()), std::string(2 * n - expected.size(), '0'));
}

TEST_F(GxApi, CallDisplayListDropsABlockThatDoesNotFitTheList) {
  uint8_t list[64];
  std::memset(list, 0xCC, sizeof list);
  std::vector<uint8_t> block(100, 0x00);
  GXBeginDisplayList(list, sizeof list);
  // 100 bytes do not fit in 64, so the block is dropped whole and the position stays at 0. The
  // set-up left nothing dirty, so no flushed state moves it either.
  call_display_list(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(fifo::g_fifo.dl_position, 0u);
  // A dropped block does not spoil the list: one of 60 bytes still goes in afterwards.
  call_display_list(block.data(), 60);
  EXPECT_EQ(fifo::g_fifo.dl_position, 60u);
  GXEndDisplayList();
  EXPECT_EQ(hex(capture.take()), "");
}

TEST_F(GxApi, EfbSizeFollowsTheRecordedRenderMode) {
  EXPECT_EQ(efb_size().width, 640u);
  EXPECT_EQ(efb_size().height, 480u);
  RenderModeObj mode = kDefaultRenderMode;
  // Width comes from fb_width and height from efb_height; the null pointer further down brings
  // back 640 by 480.
  mode.fb_width = 608;
  mode.efb_height = 448;
  VIConfigure(&mode);
  EXPECT_EQ(efb_size().width, 608u);
  EXPECT_EQ(efb_size().height, 448u);
  VIConfigure(nullptr);
  EXPECT_EQ(efb_size().width, 640u);
  EXPECT_EQ(efb_size().height, 480u);
}

TEST_F(GxApi, FifoObjectsAndGpStatus) {
  FifoObj* obj = init(buffer, sizeof buffer);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(GXGetCPUFifo(), obj);
  EXPECT_EQ(GXGetGPFifo(), obj);
  FifoObj other;
  // The CPU and GP sides start on the same object but are tracked apart, so replacing one must
  // leave the other alone.
  GXSetCPUFifo(&other);
  EXPECT_EQ(GXGetCPUFifo(), &other);
  EXPECT_EQ(GXGetGPFifo(), obj);
  // Both start non-null, so the null results prove that the call wrote them.
  void* read = &other;
  void* write = &other;
  GXGetFifoPtrs(obj, &read, &write);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(write, nullptr);
  // Each flag starts as the opposite of its expected value, so an output that was not written
  // fails the test.
  bool status[5] = {true, true, false, true, true};
  GXGetGPStatus(&status[0], &status[1], &status[2], &status[3], &status[4]);
  EXPECT_FALSE(status[0]);
  EXPECT_FALSE(status[1]);
  EXPECT_TRUE(status[2]);
  EXPECT_FALSE(status[3]);
  EXPECT_FALSE(status[4]);
  // Every output is optional.
  GXGetGPStatus(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(GXReadDrawSync(), 0u);
}

TEST_F(GxApi, VertexAndMatrixBytes) {
  // Distinct values expose a wrong element order. The load writes them row by row behind the
  // header 00070500, which is eight words stored as 7, at address 0x500.
  static const float m24[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // Indexed loads pack length and address into 16 bits after the index. The position matrix 3
  // gives b00c: 12 words stored as 11, address 3 * 4 = 12. The normal matrix 3 gives 8409: 9 words
  // stored as 8, address 0x400 + 3 * 3.
  check_rows({
      {"GXSetArray(GX_VA_TEX3, p, 4096, 8, false)",
       [] { GXSetArray(16, ptr(0x1122334455667788), 4096, 8, false); },
       "50 0017 1122334455667788 00001000 00 08b7 00000008"},
      {"GXSetArray(GX_VA_NBT) uses array 1",
       [] { GXSetArray(GX_VA_NBT, ptr(0x10), 32, 12, true); },
       "50 0011 0000000000000010 00000020 01 08b1 0000000c"},
      {"GXLoadTexMtxImm(m, 64, 1)", [] { GXLoadTexMtxImm(m24, 64, 1); },
       "10 00070500 3f800000 40000000 40400000 40800000 40a00000 40c00000 40e00000 41000000"},
      {"GXLoadPosMtxIndx(5, 3)", [] { GXLoadPosMtxIndx(5, 3); }, "20 0005 b00c"},
      {"GXLoadNrmMtxIndx3x3(5, 3)", [] { GXLoadNrmMtxIndx3x3(5, 3); }, "28 0005 8409"},
      {"GXSetTexCoordGen2(0, 1, 4, 60, false, 125)",
       [] { GXSetTexCoordGen2(0, 1, 4, 60, false, 125); },
       "10 00001040 00000280 10 00001050 0000003d 0830 3cf3cf00 10 00001018 3cf3cf00"},
      {"GXSetTexCoordGen2 on coordinate 7 writes matrix index B bits 18-23",
       [] { GXSetTexCoordGen2(7, 0, 1, 30, true, 0); },
       "10 00001047 00000086 10 00001057 00000100 0840 007bcf3c 10 00001019 007bcf3c"},
      {"GXSetNumTexGens(2)", [] { GXSetNumTexGens(2); }, "10 0000103f 00000002"},
      {"GXClearVtxDesc, GXSetVtxDesc(GX_VA_NBT, 3), flush",
       [] {
         // Clearing leaves position direct, which is the 0x200 in 0x1a00. The type 3 for NBT adds
         // 3 << 11 = 0x1800 in the field it shares with the plain normal.
         GXClearVtxDesc();
         GXSetVtxDesc(GX_VA_NBT, 3);
         flush_dirty_state();
       },
       "0850 00001a00 0860 00000000 10 00001008 00000008"},
      {"GXSetVtxDesc(GX_VA_NRM, 0) keeps the type while NBT remains",
       [] {
         GXSetVtxDesc(GX_VA_NRM, 2);
         GXSetVtxDesc(GX_VA_NBT, 3);
         // Normal and NBT share one field, so turning the plain normal off must not wipe the type
         // that NBT still needs.
         GXSetVtxDesc(GX_VA_NRM, 0);
         flush_dirty_state();
       },
       "0850 00001a00 0860 00000000 10 00001008 00000008"},
      {"GXSetVtxAttrFmt(0, GX_VA_NRM, 2, 4, 0) sets bits 9 and 31",
       [] {
         GXSetVtxAttrFmt(0, GX_VA_NRM, 2, 4, 0);
         flush_dirty_state();
       },
       "0870 c0001200 0880 80000000 0890 00000000"},
      {"count 1 clears bit 31",
       [] {
         GXSetVtxAttrFmt(0, GX_VA_NRM, 2, 4, 0);
         // Only bit 31 goes back to 0; bit 9 stays set in 40001200.
         GXSetVtxAttrFmt(0, GX_VA_NRM, 1, 4, 0);
         flush_dirty_state();
       },
       "0870 40001200 0880 80000000 0890 00000000"},
      {"texture 4's fraction goes to vat_c bits 0-4",
       [] {
         // Count 1 at bit 27 and type 3 at bits 28-30 make 38000000 in the second word, and its
         // constant top bit makes b8000000. The fraction 9 falls into the third word.
         GXSetVtxAttrFmt(0, GX_VA_TEX0 + 4, 1, 3, 9);
         flush_dirty_state();
       },
       "0870 40000000 0880 b8000000 0890 00000009"},
  });
}

TEST_F(GxApi, TevAndPixelBytes) {
  // Two stages share an order register. Stage 3 uses the upper half of register 29: map 5,
  // coordinate 2 << 3 and colour code 7 << 7 make 395. The 0x100 in the map argument leaves the
  // enable bit 6 clear. The lower half, 052, still belongs to stage 2 and must survive the write.
  check_rows({
      {"GXSetTevOp(0, 0)", [] { GXSetTevOp(0, 0); },
       "61 c008f8af 61 c108f2f0 61 c008f8af 61 c108f2f0"},
      {"GXSetTevOp(1, 0) uses 0 for the previous inputs", [] { GXSetTevOp(1, 0); },
       "61 c200f80f 61 c300f070 61 c208f80f 61 c308f070"},
      {"GXSetTevColorOp(1, 8, 1, 2, true, 1) ignores bias and scale",
       [] { GXSetTevColorOp(1, 8, 1, 2, true, 1); }, "61 c24b0000"},
      {"GXSetTevOrder(3, 2, 0x105, 255)", [] { GXSetTevOrder(3, 2, 0x105, 255); }, "61 29395052"},
      {"GXSetTevColor(1, ...)", [] { GXSetTevColor(1, {0x11, 0x22, 0x33, 0x44}); },
       "61 e2044011 61 e3022033"},
      {"GXSetTevKColor(0, ...)", [] { GXSetTevKColor(0, {1, 2, 3, 4}); },
       "61 e0804001 61 e1802003"},
      {"GXSetTevColorS10(0, -1 ...)", [] { GXSetTevColorS10(0, {-1, 2, 3, 0x3FF}); },
       "61 e03ff7ff 61 e1002003"},
      {"GXSetFog with near = far", [] { GXSetFog(0, 0, 1, 1, 1, {0, 0, 0, 0}); },
       "61 ee000000 61 ef40000f 61 f0000001 61 f1000000 61 f2000000"},
      {"GXSetFogRangeAdj(true, 320, table)",
       [] {
         // Two entries share a word, 2 << 12 | 1 = 2001, and each is cut to 12 bits, so 0x1FFF
         // becomes fff. The centre goes out last: 320 + 342 = 0x296, with the enable bit 0x400
         // added.
         static const uint16_t table[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1FFF};
         GXSetFogRangeAdj(true, 320, table);
       },
       "61 e9002001 61 ea004003 61 eb006005 61 ec008007 61 edfff009 61 e8000696"},
      {"GXSetPixelFmt(1, 0) twice writes once",
       [] {
         GXSetPixelFmt(1, 0);
         // The second call finds the value already in place and writes nothing.
         GXSetPixelFmt(1, 0);
       },
       "61 43000041"},
      {"GXSetPixelFmt(0, 0) after init's own: unchanged, nothing", [] { GXSetPixelFmt(0, 0); }, ""},
      {"GXSetPixelFmt(5, 0)", [] { GXSetPixelFmt(5, 0); }, "61 43000044 61 42000200"},
      {"GXSetTevIndTile with tile size 48 uses wrap code 6",
       [] { GXSetTevIndTile(0, 0, 48, 48, 1024, 1024, 0, 1, 0, 0); },
       "61 06c00400 61 07a00000 61 08400000 61 100ec200"},
      {"GXSetBlendMode(3, 4, 5, 2) keeps dither and updates",
       [] { GXSetBlendMode(3, 4, 5, 2); }, "61 41002cbd"},
      {"GXSetZMode(true, 7, false)", [] { GXSetZMode(true, 7, false); }, "61 4000000f"},
      {"GXSetAlphaCompare(4, 10, 1, 6, 20)", [] { GXSetAlphaCompare(4, 10, 1, 6, 20); },
       "61 f374140a"},
      {"GXSetFieldMode(true, true)", [] { GXSetFieldMode(true, true); },
       "61 22400606 61 0f000000 61 68000001 61 0f000000"},
      {"GXSetTevSwapModeTable(2, 3, 2, 1, 0)", [] { GXSetTevSwapModeTable(2, 3, 2, 1, 0); },
       "61 fa01806b 61 fb018061"},
  });
}

TEST_F(GxApi, TextureAndPaletteBytes) {
  check_rows({
      {"GXLoadTexObj into map 5",
       [] {
         static TexObj o;
         // The size word a9401c0f holds width - 1 = 15, (8 - 1) << 10 = 1c00 and format 4 << 20.
         // The packet after the register words repeats the size unpacked, and adds the full 64-bit
         // pointer, the id and the version.
         GXInitTexObj(&o, ptr(0x1000), 16, 8, 4, 0, 0, false);
         GXLoadTexObj(&o, 5);
       },
       "61 a1000090 61 a5000000 61 a9401c0f 61 ad000000 61 b1000000 61 b5000000"
       "50 0030 05 0000000000001000 00000010 00000008 00000004 00000000 00 00000007 00000001"},
      {"GXLoadTexObj of a palette texture into map 0",
       [] {
         static TexObj o;
         // A palette texture needs one more register word, 98000005, than a direct one; the packet
         // carries the whole 0x405.
         GXInitTexObjCI(&o, ptr(0x1000), 8, 8, 9, 1, 1, false, 0x405);
         GXLoadTexObj(&o, 0);
       },
       "61 80000095 61 84000000 61 88901c07 61 8c000000 61 90000000 61 94000000 61 98000005"
       "50 0030 00 0000000000001000 00000008 00000008 00000009 00000405 00 00000007 00000001"},
      {"GXLoadTlut(o, 3) of 256 entries",
       [] {
         static TlutObj o;
         // The register word stores 256 - 1 = 255 at bit 10 and palette 3 in its low bits, giving
         // 03fc03, while the packet has the plain count 0100.
         GXInitTlutObj(&o, ptr(0x2000), 2, 256);
         GXLoadTlut(&o, 3);
       },
       "61 0f000000 61 64000000 61 6503fc03 61 0f000000"
       "50 0031 03 0000000000002000 00000002 0100 00000009 00000001"},
      {"GXSetTexCoordScaleManually(2, true, 64, 32)",
       [] { GXSetTexCoordScaleManually(2, true, 64, 32); }, "61 3400003f 61 3500001f"},
      {"GXSetTexCoordBias without a manual scale writes nothing",
       [] { GXSetTexCoordBias(2, true, true); }, ""},
  });
}

TEST_F(GxApi, TextureObjectFields) {
  TexObj o;
  GXInitTexObj(&o, ptr(0x1000), 256, 64, 14, 0, 0, true);
  EXPECT_EQ(o.mode0, 0xD0u);
  // The maximum LOD is stored in sixteenths at bits 8-15. A width of 256 allows 8 levels below the
  // base, and 8 * 16 = 0x80.
  EXPECT_EQ(o.mode1, 0x8000u);
  // The top byte ff is only a filler: the register depends on the map, so the load puts it there,
  // such as a9 for map 5.
  EXPECT_EQ(o.image0, 0xFFE0FCFFu);
  EXPECT_EQ(o.flags, 3);
  EXPECT_EQ(o.id, 7u);
  EXPECT_EQ(o.version, 1u);

  // A new init is a new texture with a new id. Replacing only the data keeps the id and raises the
  // version, which is how a changed image of the same texture can be told apart.
  GXInitTexObj(&o, ptr(0x1000), 256, 64, 14, 0, 0, true);
  EXPECT_EQ(o.id, 8u);
  GXInitTexObjData(&o, ptr(0x3000));
  EXPECT_EQ(o.id, 8u);
  EXPECT_EQ(o.version, 2u);

  // The bias -5 is clamped to -4 and stored in 32nds, -128 or 0x80 in eight bits. The maximum 12
  // is clamped to 10, which is 160 sixteenths.
  GXInitTexObjLOD(&o, 5, 0, 0.5f, 12.0f, -5.0f, true, false, 2);
  EXPECT_EQ((o.mode0 >> 9) & 0xFF, 0x80u);
  EXPECT_FLOAT_EQ(GXGetTexObjLODBias(&o), -4.0f);
  EXPECT_EQ((o.mode1 >> 8) & 0xFF, 160u);
  EXPECT_FLOAT_EQ(GXGetTexObjMaxLOD(&o), 10.0f);
  EXPECT_FLOAT_EQ(GXGetTexObjMinLOD(&o), 0.5f);
  EXPECT_EQ(GXGetTexObjMinFilt(&o), 5u);
  EXPECT_EQ(GXGetTexObjMagFilt(&o), 0u);
  EXPECT_TRUE(GXGetTexObjBiasClamp(&o));
  EXPECT_FALSE(GXGetTexObjEdgeLOD(&o));
  EXPECT_EQ(GXGetTexObjMaxAniso(&o), 2u);

  TlutObj t;
  GXInitTlutObj(&t, ptr(0x2000), 1, 16);
  EXPECT_EQ(t.id, 9u);
  // The palette format sits at bit 10, so format 1 gives 0x400.
  EXPECT_EQ(t.tlut, 0x400u);
  GXInitTlutObjData(&t, ptr(0x2100));
  EXPECT_EQ(t.id, 9u);
  EXPECT_EQ(t.version, 2u);
}

TEST_F(GxApi, TransformAndLightingBytes) {
  // The viewport stores half the size, with the height negated, and a centre moved by 340: 320 +
  // 340 = 660 is 44250000. Field 0 of the jitter call lowers the y centre from 580 to 579.5. The
  // scissor uses 342 and inclusive ends: 342 + 640 - 1 = 0x3d5.
  check_rows({
      {"GXSetViewport(0, 0, 640, 480, 0, 1)", [] { GXSetViewport(0, 0, 640, 480, 0, 1); },
       "10 0005101a 43a00000 c3700000 4b7fffff 44250000 44110000 4b7fffff"},
      {"GXSetViewportJitter with field 0", [] { GXSetViewportJitter(0, 0, 640, 480, 0, 1, 0); },
       "10 0005101a 43a00000 c3700000 4b7fffff 44250000 4410e000 4b7fffff"},
      {"GXSetScissor(0, 0, 640, 480)", [] { GXSetScissor(0, 0, 640, 480); },
       "61 20156156 61 213d5335"},
      {"GXSetScissorBoxOffset(0, 0)", [] { GXSetScissorBoxOffset(0, 0); }, "61 590d5755"},
      {"GXSetCullMode(1) writes nothing before the flush", [] { GXSetCullMode(1); }, ""},
      {"GXSetCullMode(1), flush", [] {
         GXSetCullMode(1);
         flush_dirty_state();
       },
       "61 00008001"},
      {"GXSetCoPlanar(true)", [] { GXSetCoPlanar(true); }, "61 fe080000 61 00084001"},
      {"GXSetChanAmbColor(GX_COLOR0A0, c)",
       [] { GXSetChanAmbColor(4, {1, 2, 3, 4}); },
       "10 0000100a 01020304 10 0000100a 01020304"},
      {"GXSetChanCtrl(GX_COLOR1A1, true, 1, 0, 0x81, 2, 1)",
       [] { GXSetChanCtrl(5, true, 1, 0, 0x81, 2, 1); },
       "10 0000100f 00004746 10 00001011 00004746"},
      {"GXSetProjection orthographic",
       [] {
         // The six values sent are 1, 3, 4, 6, 7 and 8, followed by the type. For an orthographic
         // matrix the third-column entries 2 and 5 are left out, and the distinct numbers would
         // reveal a mix-up.
         static const float m[4][4] = {{1, 0, 2, 3}, {0, 4, 5, 6}, {0, 0, 7, 8}, {0, 0, 0, 1}};
         GXSetProjection(m, 1);
       },
       "10 00061020 3f800000 40400000 40800000 40c00000 40e00000 41000000 00000001"},
      {"GXSetLineWidth(6, 3)", [] { GXSetLineWidth(6, 3); }, "61 22030606"},
      {"GXLoadLightObjImm(l, 8) writes to XF 0x630",
       [] {
         static LightObj l{};
         l.color = {0x10, 0x20, 0x30, 0x40};
         l.a0 = 1.0f;
         // A light id is a single bit: 8 is light 3, at 0x600 + 3 * 0x10 = 0x630. Sixteen words
         // follow, of which the first three are zero and the fourth is the colour.
         GXLoadLightObjImm(&l, 8);
       },
       "10 000f0630 00000000 00000000 00000000 10203040 3f800000"
       "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"
       "00000000 00000000"},
  });
}

TEST_F(GxApi, LightObjects) {
  LightObj l{};
  // With a cutoff of 95 the coefficients become 1, 0, 0, a constant factor of 1, whatever spot
  // function is asked for.
  GXInitLightSpot(&l, 95.0f, 2);
  EXPECT_EQ(l.a0, 1.0f);
  EXPECT_EQ(l.a1, 0.0f);
  EXPECT_EQ(l.a2, 0.0f);
  // Half brightness at distance 10 with function 1 gives a linear term only: k1 = (1 - 0.5) / (0.5
  // * 10) = 0.1.
  GXInitLightDistAttn(&l, 10.0f, 0.5f, 1);
  EXPECT_FLOAT_EQ(l.k0, 1.0f);
  EXPECT_FLOAT_EQ(l.k1, 0.1f);
  EXPECT_FLOAT_EQ(l.k2, 0.0f);
  GXInitLightDir(&l, 1, 2, 3);
  // The direction is stored negated.
  EXPECT_EQ(l.dx, -1.0f);
  EXPECT_EQ(l.dz, -3.0f);
  // Adding the view axis to the negated direction gives a vector of length 0. It must be stored as
  // zeros, since dividing by that length would give NaN. The position is the negated direction
  // times 1048576.
  GXInitSpecularDir(&l, 0, 0, 1);  // h = (0, 0, 0): the zero vector
  EXPECT_EQ(l.pz, -1048576.0f);
  EXPECT_EQ(l.dx, 0.0f);
  EXPECT_EQ(l.dz, 0.0f);
}

TEST_F(GxApi, CopyAndExtensionBytes) {
  // Opcode 50 starts an extension packet with a 16-bit command, and its numbers are big-endian.
  // The clear colour is split over two registers, alpha with red and then green with blue, and the
  // clear flag of a copy is bit 11, 0x800.
  check_rows({
      {"GXSetCopyClear", [] { GXSetCopyClear({0x40, 0x40, 0x40, 0xFF}, 0xFFFFFF); },
       "61 4f00ff40 61 50004040 61 51ffffff"},
      {"copy_efb_to_texture(p, true)",
       [] { copy_efb_to_texture(const_cast<void*>(ptr(0xABC)), true); },
       "50 0037 0000000000000abc 61 52000800"},
      {"copy_efb_to_texture(p, false)",
       [] { copy_efb_to_texture(const_cast<void*>(ptr(0xABC)), false); },
       "50 0037 0000000000000abc 61 52000000"},
      {"set_copy_source", [] { set_copy_source(1, 2, 3, 4); },
       "50 0035 00000001 00000002 00000003 00000004"},
      {"set_copy_dest", [] { set_copy_dest(320, 240, 6, true); },
       "50 0036 00000140 000000f0 00000006 01"},
      {"GXPushDebugGroup(\"abc\")", [] { GXPushDebugGroup("abc"); }, "50 0020 0003 616263"},
      {"GXPopDebugGroup", [] { GXPopDebugGroup(); }, "50 0021"},
      {"GXSetTargetScissor", [] { GXSetTargetScissor(1, 2, 3, 4); },
       "50 0002 00000001 00000002 00000003 00000004"},
      {"GXSetDrawPriority(true)", [] { GXSetDrawPriority(true); }, "50 0042 01"},
      {"GXBeginOffscreen(64, 32)", [] { GXBeginOffscreen(64, 32); },
       "50 0039 00000040 00000020"},
      {"GXSetDepthBias", [] { GXSetDepthBias(1, 2, 0, 0, 0.5f); },
       "50 1000 3f800000 40000000 00000000 00000000 3f000000"},
  });
}

TEST_F(GxApi, LongLabelIsTruncatedWithOneWarning) {
  gxtest::LogCapture log;
  // Longer than 65535, the most that the packet's 16-bit length can express.
  const std::string text(70000, 'x');
  GXInsertDebugMarker(text.c_str());
  const std::vector<uint8_t> bytes = capture.take();
  // The five bytes in front of the text are the opcode, the 16-bit command and the 16-bit length
  // ffff. The length must match the text that really follows, or the decoder would lose its place
  // in the stream.
  ASSERT_EQ(bytes.size(), 5u + 65535u);
  EXPECT_EQ(hex({bytes.begin(), bytes.begin() + 5}), "500022ffff");
  ASSERT_EQ(gxtest::g_log.size(), 1u);
  EXPECT_EQ(gxtest::g_log[0], "warning: Debug marker size over u16 max, truncating");
}

// One row per render mode: (16, 16) into a second record, (0, 0) in place.
TEST(GxRenderMode, AdjustForOverscan) {
  struct Case {
    const char* name;
    RenderModeObj in;
    uint16_t fb, efb, xfb, xo, yo, vw, vh;  // after (16, 16)
  };
  RenderModeObj def = kDefaultRenderMode;
  RenderModeObj field = kDefaultRenderMode;
  // Mode 0 selects field rendering, where the XFB height drops by 16 instead of 32: 480 - 16 =
  // 464.
  field.xfb_mode = 0;
  field.tv_mode = 0;
  RenderModeObj tall = kDefaultRenderMode;
  tall.efb_height = 528;
  tall.xfb_height = 574;
  tall.vi_height = 574;
  const Case cases[] = {
      // 480 - (480 * 32) / 480 = 448; XFB 480 - 32.
      {"default", def, 608, 448, 448, 56, 16, 608, 448},
      // Field rendering: the XFB loses v lines only.
      {"field rendered", field, 608, 448, 464, 56, 16, 608, 448},
      // 528 - (528 * 32) / 574 = 528 - 29 = 499.
      {"528 to 574", tall, 608, 499, 542, 56, 16, 608, 542},
  };
  for (const Case& c : cases) {
    RenderModeObj out{};
    // The margins come off both sides, so the width is 640 - 2 * 16 = 608, while the origin moves
    // by one margin only.
    GXAdjustForOverscan(&c.in, &out, 16, 16);
    EXPECT_EQ(out.fb_width, c.fb) << c.name;
    EXPECT_EQ(out.efb_height, c.efb) << c.name;
    EXPECT_EQ(out.xfb_height, c.xfb) << c.name;
    EXPECT_EQ(out.vi_x_origin, c.xo) << c.name;
    EXPECT_EQ(out.vi_y_origin, c.yo) << c.name;
    EXPECT_EQ(out.vi_width, c.vw) << c.name;
    EXPECT_EQ(out.vi_height, c.vh) << c.name;
    EXPECT_EQ(out.xfb_mode, c.in.xfb_mode) << c.name;
    RenderModeObj same = c.in;
    // Input and output may be the same record, and zero margins must give back every byte
    // unchanged.
    GXAdjustForOverscan(&same, &same, 0, 0);
    EXPECT_EQ(std::memcmp(&same, &c.in, sizeof same), 0) << c.name;
  }
}

TEST(GxRenderMode, ScaleAndLineCounts) {
  EXPECT_EQ(GXGetNumXfbLines(480, 1.0f), 480u);
  EXPECT_EQ(GXGetYScaleFactor(480, 480), 1.0f);
  // 240 to 480: scale 2 (integer scale 128) gives 61184 / 128 + 1 = 479 lines; 481 / 240
  // (integer scale 127) gives 482, so 2 stays.
  EXPECT_EQ(GXGetYScaleFactor(240, 480), 2.0f);
  // 61184 is (240 - 1) * 256, so the line count is the last line's scaled position plus one. That
  // is why a scale of 2 gives 479 and not 480.
  EXPECT_EQ(GXGetNumXfbLines(240, 2.0f), 479u);
  // 528 to 574: 574 / 528 and 573 / 528 (integer scale 235) give 134912 / 235 + 1 = 575
  // lines; 572 / 528 (236, stripped 59) gives 572, the largest below.
  const float s = GXGetYScaleFactor(528, 574);
  EXPECT_EQ(s, 572.0f / 528.0f);
  EXPECT_EQ(GXGetNumXfbLines(528, s), 572u);
  // An XFB taller than any line count ends the search.
  EXPECT_GT(GXGetYScaleFactor(480, 2000), 1.0f);
}

// Bad arguments: nothing written, nothing changed, one warning per call name.
TEST_F(GxApi, OutOfRangeAndNullArgumentsWriteNothing) {
  // A row with a null warning must come after a row for the same call name, because a name warns
  // once even when a different argument is bad. The order of such rows matters.
  struct Bad {
    std::function<void()> call;
    const char* warning;  // null: the call name has warned already
  };
  static TexObj tex;
  static LightObj light{};
  static const float m23[2][3] = {};
  const std::vector<Bad> cases = {
      {[] { GXSetTevColorIn(16, 0, 0, 0, 0); }, "GXSetTevColorIn: TEV stage 16 is out of range"},
      {[] { GXSetTevOp(16, 0); }, "GXSetTevOp: TEV stage 16 is out of range"},
      {[] { GXSetTevOrder(0, 8, 0, 4); }, "GXSetTevOrder: texture coordinate 8 is out of range"},
      {[] { GXSetTevOrder(0, 0, 9, 4); }, nullptr},
      {[] { GXSetIndTexOrder(0, 0, 9); }, "GXSetIndTexOrder: texture map 9 is out of range"},
      {[] { GXLoadTexObj(&tex, 8); }, "GXLoadTexObj: texture map 8 is out of range"},
      {[] { GXSetTexCoordGen2(8, 1, 4, 60, false, 125); },
       "GXSetTexCoordGen2: texture coordinate 8 is out of range"},
      {[] { GXSetVtxAttrFmt(8, GX_VA_POS, 1, 4, 0); },
       "GXSetVtxAttrFmt: vertex format 8 is out of range"},
      {[] { GXSetTevSwapModeTable(4, 0, 1, 2, 3); },
       "GXSetTevSwapModeTable: swap table 4 is out of range"},
      {[] { GXSetTevSwapMode(0, 4, 0); }, "GXSetTevSwapMode: swap table 4 is out of range"},
      {[] { GXSetIndTexMtx(0, m23, 0); }, "GXSetIndTexMtx: indirect matrix 0 is out of range"},
      {[] { GXSetIndTexMtx(4, m23, 0); }, nullptr},
      {[] { GXLoadLightObjImm(&light, 3); }, "GXLoadLightObjImm: light id 3 is out of range"},
      {[] { GXLoadLightObjImm(&light, 0); }, nullptr},
      {[] { GXInitTexObjLOD(&tex, 6, 1, 0, 0, 0, false, false, 0); },
       "GXInitTexObjLOD: minification filter 6 is out of range"},
      {[] { GXEnableTexOffsets(8, true, true); },
       "GXEnableTexOffsets: texture coordinate 8 is out of range"},
      {[] { GXSetTexCoordScaleManually(8, true, 1, 1); },
       "GXSetTexCoordScaleManually: texture coordinate 8 is out of range"},
      {[] { GXSetVtxDescv(nullptr); }, "GXSetVtxDescv: null pointer"},
      {[] { GXSetVtxAttrFmtv(0, nullptr); }, "GXSetVtxAttrFmtv: null pointer"},
      {[] { GXLoadPosMtxImm(nullptr, 0); }, "GXLoadPosMtxImm: null pointer"},
      {[] { GXLoadTexMtxImm(nullptr, 0, 0); }, "GXLoadTexMtxImm: null pointer"},
      {[] { GXSetProjection(nullptr, 0); }, "GXSetProjection: null pointer"},
      {[] { GXSetFogRangeAdj(true, 0, nullptr); }, "GXSetFogRangeAdj: null pointer"},
      {[] { GXPushDebugGroup(nullptr); }, "GXPushDebugGroup: null pointer"},
      {[] { GXLoadTexObj(nullptr, 0); }, "GXLoadTexObj: null pointer"},
      {[] { GXLoadTlut(nullptr, 0); }, "GXLoadTlut: null pointer"},
      {[] { GXInitTexObj(nullptr, nullptr, 1, 1, 0, 0, 0, false); }, "GXInitTexObj: null pointer"},
      {[] { GXAdjustForOverscan(nullptr, nullptr, 0, 0); }, "GXAdjustForOverscan: null pointer"},
  };
  // Gives the object valid contents and an id first, so that the comparison at the end can notice
  // a rejected call that changed it.
  GXInitTexObj(&tex, ptr(0x1000), 8, 8, 1, 0, 0, false);
  const TexObj tex_before = tex;
  ShadowState before;
  std::memcpy(&before, g_shadow, sizeof before);
  gxtest::LogCapture log;
  for (const Bad& b : cases) {
    // Drops the previous row's messages, so the counts below belong to this row.
    gxtest::g_log.clear();
    b.call();
    // The second call must be as harmless as the first and must not log again.
    b.call();
    const std::string name = b.warning ? b.warning : "(repeated call name)";
    EXPECT_EQ(hex(capture.take()), "") << name;
    EXPECT_EQ(std::memcmp(&before, g_shadow, sizeof before), 0) << name;
    if (b.warning == nullptr) {
      EXPECT_TRUE(gxtest::g_log.empty()) << name;
      continue;
    }
    ASSERT_EQ(gxtest::g_log.size(), 1u) << name;
    EXPECT_EQ(gxtest::g_log[0], std::string("warning: ") + b.warning);
  }
  EXPECT_EQ(std::memcmp(&tex, &tex_before, sizeof tex), 0);
}

using GxApiDeath = GxApi;

TEST_F(GxApiDeath, FatalCases) {
  // In this style the child process runs the test again from the start up to the death statement,
  // which avoids forking while other threads may hold locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GXSetPixelFmt(8, 0), "GXSetPixelFmt: unsupported pixel format 8");
  TexObj t;
  // The statement runs in the child, so the next id of 0 set there does not carry over to this
  // process.
  EXPECT_DEATH(
      {
        detail::set_next_tex_obj_id(0);
        GXInitTexObj(&t, nullptr, 1, 1, 0, 0, 0, false);
      },
      "texObj ID overflow");
  TlutObj p;
  EXPECT_DEATH(
      {
        detail::set_next_tlut_obj_id(0);
        GXInitTlutObj(&p, nullptr, 0, 16);
      },
      "tlutObj ID overflow");
  // The last id before the wrap is still handed out.
  detail::set_next_tex_obj_id(0xFFFFFFFF);
  // Only an id of 0 is fatal, so the largest value is still valid and the counter ends after it.
  GXInitTexObj(&t, nullptr, 1, 1, 0, 0, 0, false);
  EXPECT_EQ(t.id, 0xFFFFFFFFu);
}

}  // namespace
