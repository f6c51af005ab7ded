/*
 * Feeds hand-built GX command streams to the decoder and checks the record it leaves in g_decoded,
 * the log it writes and the passes it records. A test appends loads through the StreamWriter to a
 * byte buffer, then flush() runs and empties that buffer, so the record changes at the flush and
 * not at the write. Dirty bits add up in the record until a test sets them to 0, which is why most
 * checks of them come after a reset and a second flush. The last test compares the draw path's
 * incrementally kept pipeline key with one filled from scratch.
 */
#include <bit>
#include <cstring>
#include <random>
#include <span>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/clear.h"
#include "corvane/gx/efb.h"
#include "corvane/pipeline/config_key.h"
#include "corvane/pipeline/pipelines.h"
#include "gx_test_util.h"

using namespace gxtest;

namespace {

// The writer holds a reference to the byte buffer, so the buffer must be declared before it. The
// record is reached through a reference to the global g_decoded, so state would carry over from
// one test to the next without the reset in SetUp.
class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  LogCapture log;
  DecodedState& s = g_decoded;
  std::vector<uint8_t> bytes;
  StreamWriter w{bytes};
  // Runs the buffered commands and requires that they were consumed to the last byte; the low 32
  // bits of run()'s result are the count. A failed ASSERT leaves this helper but not the calling
  // test, and the bytes then stay in the buffer for the next flush.
  void flush() {
    ASSERT_EQ(static_cast<uint32_t>(run(bytes)), bytes.size());
    bytes.clear();
  }
};

// The BP loads the GX API writes for a scissor box.
void bp_scissor(StreamWriter& w, uint32_t x, uint32_t y, uint32_t wd, uint32_t ht) {
  // Corners carry a bias of 342 and are inclusive: y = 8 with height 240 gives top 350 and bottom
  // 589, x = 16 with width 320 gives left 358 and right 677.
  const uint32_t top = y + 342, left = x + 342;
  const uint32_t bottom = y + ht - 1 + 342, right = x + wd - 1 + 342;
  w.load_bp(0x20, top | (left << 12));
  w.load_bp(0x21, bottom | (right << 12));
  // A box offset of zero is stored halved and biased: -171 wrapped to ten bits is 853. Doubled on
  // decoding it is -342, which cancels the bias of the corners, so left 358 comes back as x = 16.
  const uint32_t off = (0 / 2 - 171) & 0x3FF;
  w.load_bp(0x59, off | (off << 10));
}

}  // namespace

// A frame's worth of state as the bridge sends it, checked against the decoded tables.
TEST_F(DecodeTest, FrameStateDecodesToExpectedTables) {
  xf_viewport(w, 10, 20, 600, 440, 0, 1);
  bp_scissor(w, 16, 8, 320, 240);
  // The stage field holds the count less one, so 3 means four stages. The channel count 2 at bit 4
  // and the texture generator count 1 in the low bits are stored as they are.
  w.load_bp(0x00, (1u << 14) | (3u << 10) | (2u << 4) | 1u);  // cull field 1, 4 stages
  sample_fog_tev(w);
  // Blend on, src 4, dst 5, colour and alpha update; z test on, func 7, no write.
  w.load_bp(0x41, 1 | (1 << 3) | (1 << 4) | (5 << 5) | (4 << 8));
  w.load_bp(0x40, 1 | (7 << 1));
  // Vertex format 2: position direct, normal 8-bit index, colour 0 16-bit index, tex0 direct.
  w.load_cp(0x50, (1u << 9) | (2u << 11) | (3u << 13));
  w.load_cp(0x60, 1u);
  // Register 0x72 is format 2 of the 0x70 group. Position takes count 1, type 3 and fraction 5;
  // the normal has type 1 and its count bit 9 clear; the colour has count 1 and type 5; texture 0
  // has count 1, type 2 and fraction 7. The word has no fraction for the normal: the 6 expected
  // below follows from its type.
  w.load_cp(0x72, 1u | (3u << 1) | (5u << 4) | (1u << 10) | (1u << 13) | (5u << 14) |
                      (1u << 21) | (2u << 22) | (7u << 25));
  flush();

  expect_viewport(s, 10, 20, 600, 440, 0, 1);
  EXPECT_EQ(s.scissor.x, 16);
  EXPECT_EQ(s.scissor.y, 8);
  EXPECT_EQ(s.scissor.width, 320);
  EXPECT_EQ(s.scissor.height, 240);
  EXPECT_EQ(s.cull_mode, 2u);
  EXPECT_EQ(s.num_tev_stages, 4);
  EXPECT_EQ(s.num_channels, 2);
  EXPECT_EQ(s.num_tex_gens, 1);
  expect_sample_fog_tev(s);
  EXPECT_EQ(s.tev_stages[2].tex_map, kNoneSelected);  // default untouched

  EXPECT_EQ(s.blend_mode, 1u);
  EXPECT_EQ(s.blend_src, 4u);
  EXPECT_EQ(s.blend_dst, 5u);
  EXPECT_EQ(s.color_update, 1);
  EXPECT_EQ(s.alpha_update, 1);
  EXPECT_EQ(s.depth_test, 1);
  EXPECT_EQ(s.depth_func, 7u);
  EXPECT_EQ(s.depth_write, 0);

  EXPECT_EQ(s.vtx_desc[9], 1u);
  EXPECT_EQ(s.vtx_desc[10], 2u);
  EXPECT_EQ(s.vtx_desc[11], 3u);
  EXPECT_EQ(s.vtx_desc[13], 1u);
  const VertexAttrFormat* f = s.vtx_fmt[2];
  EXPECT_EQ(f[9].count, 1u);
  EXPECT_EQ(f[9].type, 3u);
  EXPECT_EQ(f[9].frac, 5);
  EXPECT_EQ(f[10].count, 0u);
  EXPECT_EQ(f[10].type, 1u);
  EXPECT_EQ(f[10].frac, 6);
  EXPECT_EQ(f[11].count, 1u);
  EXPECT_EQ(f[11].type, 5u);
  EXPECT_EQ(f[13].count, 1u);
  EXPECT_EQ(f[13].type, 2u);
  EXPECT_EQ(f[13].frac, 7);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(DecodeTest, BlendModesAndPixelFormats) {
  // Bit 11 wins over the blend bit: with both set the mode is 3 and not 1. Bit 1 alone gives mode
  // 2, and no bits give 0.
  struct {
    uint32_t value;
    uint32_t mode;
  } blends[] = {{1u << 11 | 1, 3}, {1, 1}, {2, 2}, {0, 0}};
  for (auto b : blends) {
    w.load_bp(0x41, b.value);
    flush();
    EXPECT_EQ(s.blend_mode, b.mode) << b.value;
  }
  // Depth format 4 picks its result by the two bits at bit 9 of register 0x42: 1 gives 5, 2 gives
  // 6, and 3 falls back to 4 with a warning. The three rows load the same 4 into 0x43, so they
  // also check that a change of 0x42 alone reaches pixel_format.
  struct {
    uint32_t zfmt, cmode1;
    uint32_t pixel;
    bool warns;
  } formats[] = {{2, 0, 2, false},        {5, 0, 7, false},        {4, 1u << 9, 5, false},
                 {4, 2u << 9, 6, false},  {4, 3u << 9, 4, true},   {6, 0, 0, true}};
  for (auto p : formats) {
    // The log gathers messages over the whole test, so it is emptied here to tie the warning check
    // to this row.
    g_log.clear();
    w.load_bp(0x42, p.cmode1);
    w.load_bp(0x43, p.zfmt);
    flush();
    EXPECT_EQ(s.pixel_format, p.pixel) << p.zfmt << " " << p.cmode1;
    EXPECT_EQ(!g_log.empty(), p.warns) << p.zfmt;
  }
  // Bit 8 switches the constant destination alpha on and the low byte is its value. Switched off
  // it decodes to -1, which keeps "off" apart from a real alpha of 0.
  w.load_bp(0x42, (1u << 8) | 0x40);
  flush();
  EXPECT_EQ(s.dst_alpha, 0x40);
  w.load_bp(0x42, 0x40);
  flush();
  EXPECT_EQ(s.dst_alpha, -1);
}

TEST_F(DecodeTest, CullFieldSwapsOneAndTwo) {
  // The field sits at bit 14. The first row counts as well: the default mode is 2, so reading 0
  // shows that a first load of zero was applied.
  for (auto [field, mode] : {std::pair{0u, 0u}, {1u, 2u}, {2u, 1u}, {3u, 3u}}) {
    w.load_bp(0x00, field << 14);
    flush();
    EXPECT_EQ(s.cull_mode, mode) << field;
  }
}

// The expected numbers are the dirty bits: 1 pipeline, 2 textures, 4 uniforms, 8 arrays. A row can
// raise several, such as 5 for the fog type, which touches both pipeline and uniforms.
TEST_F(DecodeTest, DirtyBitsFollowTheRegisterRows) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer; the writer is
    // passed in, and the same emitter can run twice.
    void (*emit)(StreamWriter&);
    uint8_t dirty;
  } cases[] = {
      {"BP blend", [](StreamWriter& w) { w.load_bp(0x41, 0x123); }, 1},
      {"BP clear colour", [](StreamWriter& w) { w.load_bp(0x4F, 0x1234); }, 0},
      {"BP line width", [](StreamWriter& w) { w.load_bp(0x22, 6); }, 4},
      {"BP texture mode", [](StreamWriter& w) { w.load_bp(0x80, 7); }, 2},
      {"BP fog type", [](StreamWriter& w) { w.load_bp(0xF1, 1u << 21); }, 5},
      {"BP store-only", [](StreamWriter& w) { w.load_bp(0x44, 9); }, 0},
      {"CP matrix index", [](StreamWriter& w) { w.load_cp(0x30, 6); }, 8},
      {"CP vertex format", [](StreamWriter& w) { w.load_cp(0x71, 1); }, 1},
      {"XF channel control", [](StreamWriter& w) { w.load_xf(0x100E, std::vector<uint32_t>{2}); }, 5},
      {"XF ambient colour", [](StreamWriter& w) { w.load_xf(0x100A, std::vector<uint32_t>{1}); }, 4},
      {"XF tex gen", [](StreamWriter& w) { w.load_xf(0x1040, std::vector<uint32_t>{0x10}); }, 1},
      {"XF matrix", [](StreamWriter& w) { w.load_xf(0x0000, std::vector<float>{2.0f}); }, 4},
      {"array base", [](StreamWriter& w) { w.load_array_base(9, 0x1000, 64, 0); }, 8 | 1},
      {"vertex cache invalidation", [](StreamWriter& w) { w.invalidate_vertex_cache(); }, 8},
      {"depth bias", [](StreamWriter& w) { w.set_depth_bias(1, 0, 0, 0, 0); }, 1},
      {"projection", [](StreamWriter& w) { w.set_projection({}); }, 4},
  };
  for (const Case& c : cases) {
    // The reset forgets which registers were written, so the first load of a case applies whatever
    // the case before it loaded.
    reset_all();
    // The reset record starts with every dirty bit set; without this line the row's own bits could
    // not be told apart.
    s.dirty = 0;
    c.emit(w);
    flush();
    EXPECT_EQ(s.dirty, c.dirty) << c.name;
    // The same load again changes nothing.
    s.dirty = 0;
    c.emit(w);
    flush();
    // Vertex cache invalidation and the projection extension set their bits on a repeat too. The
    // other rows compare with what is stored and drop an equal load. The names are compared
    // through std::string because comparing two char pointers would compare addresses.
    EXPECT_EQ(s.dirty, c.name == std::string("vertex cache invalidation") ||
                               c.name == std::string("projection")
                           ? c.dirty
                           : 0)
        << c.name << " (repeat)";
  }
}

// Every other row kind of the three tables: a changed load ORs the row's dirty bits, the
// same load again sets none.
TEST_F(DecodeTest, DirtyBitsOfEachRowKind) {
  enum Kind { BP, CP, XF };
  // One register row: where it is loaded, the value, and the bits expected from a first load after
  // a reset. A 0 means the load is accepted without marking anything, as for the scissor registers
  // 0x20, 0x21 and 0x59.
  struct Case {
    Kind kind;
    uint32_t reg;
    uint32_t value;
    uint8_t dirty;
  } cases[] = {
      {BP, 0x06, 0x123, 4},    {BP, 0x10, 5, 1},       {BP, 0x20, 0x123, 0},
      {BP, 0x21, 0x123, 0},    {BP, 0x59, 0x123, 0},   {BP, 0x25, 3, 1},
      {BP, 0x27, 9, 1},        {BP, 0x28, 0x41, 1},    {BP, 0x31, 7, 4},
      {BP, 0x40, 3, 1},        {BP, 0x42, 0x140, 1},   {BP, 0x43, 2, 1},
      {BP, 0x50, 5, 0},        {BP, 0x51, 5, 0},       {BP, 0x8C, 5, 0},
      {BP, 0x94, 5, 2},        {BP, 0xA8, 5, 2},       {BP, 0xB7, 5, 2},
      {BP, 0xC0, 0x8FFFF, 1},  {BP, 0xDF, 0x8FFFF, 1}, {BP, 0xE0, 0x55, 4},
      {BP, 0xE7, 0x800055, 4}, {BP, 0xE8, 400, 4},     {BP, 0xED, 1, 4},
      {BP, 0xEE, 5, 4},        {BP, 0xEF, 5, 4},       {BP, 0xF0, 5, 4},
      {BP, 0xF2, 5, 4},        {BP, 0xF3, 5, 1},       {BP, 0xFD, 5, 1},
      {BP, 0x45, 5, 0},        {BP, 0xFF, 5, 0},
      {CP, 0x50, 1, 1},        {CP, 0x60, 1, 1},       {CP, 0x77, 1, 1},
      {CP, 0x80, 1, 1},        {CP, 0x97, 1, 1},       {CP, 0xB0, 12, 1},
      {CP, 0xBF, 12, 1},       {CP, 0xAF, 1, 0},       {CP, 0x20, 5, 0},
      {XF, 0x1000, 0x3F, 0},   {XF, 0x1005, 0, 0},     {XF, 0x1009, 1, 0},
      {XF, 0x100D, 5, 4},      {XF, 0x1011, 5, 5},
      {XF, 0x1018, 6u | 60u << 6 | 60u << 12 | 60u << 18 | 60u << 24, 8},
      {XF, 0x1019, 60u | 60u << 6 | 60u << 12 | 60u << 18, 1},
      {XF, 0x103F, 2, 1},      {XF, 0x1047, 0x10, 1},  {XF, 0x1050, 5, 1},
      {XF, 0x1057, 5, 1},      {XF, 0x1030, 5, 0},
  };
  for (const Case& c : cases) {
    for (int pass = 0; pass < 2; ++pass) {
      // Reset before the first pass only, so the second pass meets a register that already holds
      // the value.
      if (pass == 0) reset_all();
      s.dirty = 0;
      switch (c.kind) {
        case BP: w.load_bp(static_cast<uint8_t>(c.reg), c.value); break;
        case CP: w.load_cp(static_cast<uint8_t>(c.reg), c.value); break;
        case XF: w.load_xf(static_cast<uint16_t>(c.reg), std::vector<uint32_t>{c.value}); break;
      }
      const uint64_t r = run(bytes);
      // A mismatch is reported without leaving the loop, so the buffer is still cleared and the
      // bytes of this row do not run again with the next one.
      EXPECT_EQ(static_cast<uint32_t>(r), bytes.size());
      bytes.clear();
      EXPECT_EQ(s.dirty, pass == 0 ? c.dirty : 0)
          << std::hex << c.kind << " 0x" << c.reg << (pass ? " (repeat)" : "");
    }
  }
}

// The three-normal-indices bit counts only with normals, binormals and tangents on, as the
// FIFO parser reads it; normal fraction bits follow the type.
TEST_F(DecodeTest, NormalCountAndFraction) {
  // Bit 9 turns on the count and bit 31 raises it from 1 to 2, but bit 31 alone leaves 0. The type
  // comes from the three bits at bit 10: type 0 has 6 fraction bits, type 3 has 14, and types 4
  // and 7 have none.
  struct {
    uint32_t vat_a;
    uint32_t count, type, frac;
  } cases[] = {
      {0, 0, 0, 6},
      {1u << 31, 0, 0, 6},
      {1u << 9, 1, 0, 6},
      {(1u << 9) | (1u << 31), 2, 0, 6},
      {(1u << 9) | (3u << 10), 1, 3, 14},
      {(1u << 9) | (4u << 10), 1, 4, 0},
      {(1u << 9) | (7u << 10), 1, 7, 0},
  };
  for (auto c : cases) {
    w.load_cp(0x75, c.vat_a);
    flush();
    const VertexAttrFormat& n = s.vtx_fmt[5][GX_VA_NRM];
    EXPECT_EQ(n.count, c.count) << std::hex << c.vat_a;
    EXPECT_EQ(n.type, c.type) << std::hex << c.vat_a;
    EXPECT_EQ(n.frac, c.frac) << std::hex << c.vat_a;
  }
}

TEST_F(DecodeTest, AlwaysRowsRunEveryTime) {
  // Register 0x64 is kept whole, register number in the top byte, and becomes the record's load
  // word. Register 0x65 then names the record in its low bits and the size from bit 10: field 15
  // gives 16 entries.
  w.load_bp(0x64, 0x1234);
  w.load_bp(0x65, 3 | (15u << 10));
  flush();
  EXPECT_EQ(s.tluts[3].entries, 16);
  EXPECT_EQ(s.tluts[3].load_word, 0x64001234u);
  s.dirty = 0;
  // Spoiling the decoded value makes a second run of the handler visible; had the equal load been
  // dropped, the 0 would remain.
  s.tluts[3].entries = 0;
  w.load_bp(0x65, 3 | (15u << 10));
  flush();
  EXPECT_EQ(s.dirty, kDirtyTextures);
  EXPECT_EQ(s.tluts[3].entries, 16);  // the handler ran again

  // Record 20 and above: nothing but the dirty bit.
  s.dirty = 0;
  // A byte copy of the 20 records; index 20 is the first one past them, so the load below must
  // leave them alike.
  TlutRecord before[20];
  std::memcpy(before, s.tluts, sizeof before);
  w.load_bp(0x65, 20);
  flush();
  EXPECT_EQ(s.dirty, kDirtyTextures);
  EXPECT_EQ(std::memcmp(before, s.tluts, sizeof before), 0);

  // Copy execute runs every time: two identical loads give two copies.
  w.copy_source(0, 0, 64, 32);
  // Source, size and address stay in the registers, so both execute loads below copy the same
  // rectangle to the same address.
  w.copy_dest(64, 32, 6, 0);
  w.copy_address(0xABC0);
  w.load_bp(0x52, 0);
  w.load_bp(0x52, 0);
  flush();
  EXPECT_EQ(copy_passes().size(), 2u);
  // A display copy is only a warning.
  w.load_bp(0x52, 1u << 14);
  flush();
  EXPECT_EQ(copy_passes().size(), 2u);
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.back(), "warning: STUB: display copy is not implemented");
}

TEST_F(DecodeTest, FirstLoadsApplyAndCrossLinksLetTheNextLoadApply) {
  // The record starts with every dirty bit set and empty written sets: a first load equal to
  // the shadow's zero still applies.
  EXPECT_EQ(s.dirty, kDirtyAll);
  // Cleared so that the two zero loads alone account for the bits checked below.
  s.dirty = 0;
  w.load_bp(0x00, 0);
  w.load_cp(0x30, 0);
  flush();
  EXPECT_EQ(s.cull_mode, 0u);  // default 2, the zero load applied
  EXPECT_EQ(s.dirty, kDirtyPipeline | kDirtyArrays);

  // BP 0x00 and XF 0x1009 / 0x103F forget each other's written mark.
  w.load_bp(0x00, 2u << 4 | 1u);  // 2 colour channels, 1 texture generator
  // Both registers set a count that BP 0x00 has just set. If that load kept its written mark, the
  // identical BP word sent later would be dropped as unchanged and the counts would stay at 1 and
  // 3.
  w.load_xf(0x1009, std::vector<uint32_t>{1});
  w.load_xf(0x103F, std::vector<uint32_t>{3});
  flush();
  EXPECT_EQ(s.num_channels, 1);
  EXPECT_EQ(s.num_tex_gens, 3);
  w.load_bp(0x00, 2u << 4 | 1u);  // the same BP word again applies
  flush();
  EXPECT_EQ(s.num_channels, 2);
  EXPECT_EQ(s.num_tex_gens, 1);
  // The link works the other way too: the BP load above raised the channels to 2 and forgot this
  // register's mark, so an equal word brings them back to 1.
  w.load_xf(0x1009, std::vector<uint32_t>{1});  // and so does the same XF word
  flush();
  EXPECT_EQ(s.num_channels, 1);
  s.dirty = 0;
  w.load_xf(0x1009, std::vector<uint32_t>{1});  // now unchanged
  // The channel count row raises no dirty bit of its own, so the pipeline bit expected below comes
  // from this first load of 0x42.
  w.load_bp(0x42, 0);  // first load of another register: applies
  w.load_bp(0x42, 0);  // unchanged
  flush();
  EXPECT_EQ(s.num_channels, 1);
  EXPECT_EQ(s.dirty, kDirtyPipeline);
}

TEST_F(DecodeTest, BpWriteMaskAppliesToTheNextLoadOnly) {
  w.load_bp(0x41, 0xFFFFFF & 0x0F0F0F);
  // The mask lets only the low byte of the next load through: 0x0F0F0F loaded with 0xFFFFFF
  // becomes 0x0F0FFF. The load after that is unmasked again and clears the 24 bits.
  w.load_bp(0xFE, 0x0000FF);
  w.load_bp(0x41, 0xFFFFFF);
  flush();
  EXPECT_EQ(s.bp[0x41] & 0xFFFFFF, 0x0F0FFFu);
  w.load_bp(0x41, 0x000000);
  flush();
  EXPECT_EQ(s.bp[0x41] & 0xFFFFFF, 0u);
}

TEST_F(DecodeTest, FogRangeCentreAndEnable) {
  w.load_bp(0xE8, 400);
  flush();
  EXPECT_EQ(s.fog.range_center, 400 - 342);
  s.dirty = 0;
  w.load_bp(0xE8, 401);
  // Moving the centre changes a uniform value only. The enable bit 10 in the load below changes
  // the pipeline as well, so it adds that bit.
  flush();
  EXPECT_EQ(s.dirty, kDirtyUniforms);
  s.dirty = 0;
  w.load_bp(0xE8, 401 | (1 << 10));
  flush();
  EXPECT_EQ(s.dirty, kDirtyUniforms | kDirtyPipeline);
  EXPECT_EQ(s.fog.range_enable, 1);
  // Two 12-bit factors share the register, the first in the low bits and the second from bit 12.
  w.load_bp(0xE9, 0x123 | (0x456 << 12));
  flush();
  EXPECT_EQ(s.fog.range_k[0], 0x123);
  EXPECT_EQ(s.fog.range_k[1], 0x456);
}

TEST_F(DecodeTest, TexGenMatrixThroughMatrixIndexRegister) {
  // Six-bit fields: position matrix in the lowest, texture generator 0 at bit 6, generator 2 at
  // bit 18. The position field counts rows, three to a matrix, so 6 becomes index 2, while the
  // texture generators keep the row number as it is.
  w.load_xf(0x1018, std::vector<uint32_t>{(6u << 0) | (30u << 6) | (33u << 18)});
  flush();
  EXPECT_EQ(s.pos_matrix_index, 2u);
  EXPECT_EQ(s.tex_gens[0].matrix, 30u);
  EXPECT_EQ(s.tex_gens[2].matrix, 33u);
  s.dirty = 0;
  // Only the field of generator 2 differs, 36 for 33. A repeat of the whole word must then mark
  // nothing.
  w.load_xf(0x1018, std::vector<uint32_t>{(6u << 0) | (30u << 6) | (36u << 18)});
  flush();
  EXPECT_EQ(s.dirty & kDirtyPipeline, kDirtyPipeline);
  s.dirty = 0;
  w.load_xf(0x1018, std::vector<uint32_t>{(6u << 0) | (30u << 6) | (36u << 18)});
  flush();
  EXPECT_EQ(s.dirty, 0);
  // A CP load of the matrix index lets the next XF load apply again (cross-link).
  w.load_cp(0x30, 9);
  flush();
  EXPECT_EQ(s.pos_matrix_index, 3u);
  w.load_xf(0x1018, std::vector<uint32_t>{(6u << 0) | (30u << 6) | (36u << 18)});
  flush();
  EXPECT_EQ(s.pos_matrix_index, 2u);
}

TEST_F(DecodeTest, ViewportNeedsAllSixWordsFromItsFirstRegister) {
  // Half extents first, centre later: width is 2 * 100, and height is 2 * 50 from the negated
  // second word. The origin is centre less half extent less 340, so 440 - 100 - 340 = 0 for x and
  // 390 - 50 - 340 = 0 for y.
  const float words[6] = {100, -50, 0, 440, 390, 16777215};
  // A load of five words from the second viewport register is not taken as a partial update: the
  // default width of 640 remains.
  w.load_xf(0x101B, std::span<const float>(words, 5));
  flush();
  EXPECT_FLOAT_EQ(s.viewport.width, 640);  // default kept
  w.load_xf(0x101A, std::span<const float>(words));
  flush();
  EXPECT_FLOAT_EQ(s.viewport.x, 440 - 100 - 340);
  EXPECT_FLOAT_EQ(s.viewport.y, 390 - 50 - 340);
  EXPECT_FLOAT_EQ(s.viewport.width, 200);
  EXPECT_FLOAT_EQ(s.viewport.height, 100);
}

TEST_F(DecodeTest, ProjectionLoadsAndTheExtensionOverride) {
  // Six parameters and a type word, 0 for perspective. The matrix is filled row by row: the
  // offsets 0.25 and -0.5 land in the third column, and element 14 becomes -1.
  const uint32_t persp[7] = {f2u(1.5f), f2u(0.25f), f2u(2.0f), f2u(-0.5f), f2u(-1.0f),
                             f2u(-0.1f), 0};
  w.load_xf(0x1020, std::span<const uint32_t>(persp));
  flush();
  EXPECT_FLOAT_EQ(s.projection[0], 1.5f);
  EXPECT_FLOAT_EQ(s.projection[2], 0.25f);
  EXPECT_FLOAT_EQ(s.projection[5], 2.0f);
  EXPECT_FLOAT_EQ(s.projection[6], -0.5f);
  EXPECT_FLOAT_EQ(s.projection[10], -1.0f);
  EXPECT_FLOAT_EQ(s.projection[11], -0.1f);
  EXPECT_FLOAT_EQ(s.projection[14], -1.0f);
  EXPECT_FLOAT_EQ(s.projection[15], 0.0f);
  s.dirty = 0;
  w.load_xf(0x1020, std::span<const uint32_t>(persp));
  flush();
  EXPECT_EQ(s.dirty, 0);

  float m[16] = {};
  m[0] = 9;
  // The override replaces the matrix without going through the XF registers, so it must also
  // forget their written mark. Otherwise the load of the old parameters below would count as
  // unchanged and element 0 would stay 9.
  w.set_projection(m);
  flush();
  EXPECT_FLOAT_EQ(s.projection[0], 9);
  s.dirty = 0;
  w.load_xf(0x1020, std::span<const uint32_t>(persp));  // applies again after the override
  flush();
  EXPECT_FLOAT_EQ(s.projection[0], 1.5f);
  EXPECT_EQ(s.dirty, kDirtyUniforms);

  // Type 1 moves the two offsets to the fourth column, elements 3 and 7, and sets element 15 to 1.
  // Element 2 must return to 0, as the perspective load left 0.25 there.
  const uint32_t ortho[7] = {f2u(2.0f), f2u(-1.0f), f2u(3.0f), f2u(1.0f), f2u(-0.5f),
                             f2u(0.5f), 1};
  w.load_xf(0x1020, std::span<const uint32_t>(ortho));
  flush();
  EXPECT_EQ(s.projection_type, 1u);
  EXPECT_FLOAT_EQ(s.projection[3], -1.0f);
  EXPECT_FLOAT_EQ(s.projection[7], 1.0f);
  EXPECT_FLOAT_EQ(s.projection[15], 1.0f);
  EXPECT_FLOAT_EQ(s.projection[2], 0.0f);
}

TEST_F(DecodeTest, LongMatrixLoadsPlaceEveryWordByItsOwnAddress) {
  // 13 words from the last position matrix: the 13th word is texture matrix 0, element 0.
  std::vector<float> words(13);
  for (int i = 0; i < 13; ++i) words[i] = 100.0f + i;
  // Position matrices are 12 words apart, so 0x06C is matrix 9, and the word after its twelve is
  // at 0x078, where the texture matrices begin.
  w.load_xf(0x06C, std::span<const float>(words));
  flush();
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(s.pos_matrices[9].position[i], 100.0f + i);
  EXPECT_FLOAT_EQ(s.tex_matrices[0][0], 112.0f);

  // Starting inside a matrix: words go to their own slots, not past the first.
  std::vector<float> mid(12);
  for (int i = 0; i < 12; ++i) mid[i] = 1.0f + i;
  // Address 6 is the middle of matrix 0: words 1 to 6 fill its elements 6 to 11, and words 7 to 12
  // go on into matrix 1.
  w.load_xf(0x006, std::span<const float>(mid));
  flush();
  EXPECT_FLOAT_EQ(s.pos_matrices[0].position[6], 1.0f);
  EXPECT_FLOAT_EQ(s.pos_matrices[0].position[11], 6.0f);
  EXPECT_FLOAT_EQ(s.pos_matrices[1].position[0], 7.0f);
  EXPECT_FLOAT_EQ(s.pos_matrices[1].position[5], 12.0f);

}

// Long loads touch exactly the words their addresses name; words without a home (between the
// regions, past the lights, past a light a load started in) are dropped. Everything else in
// the record stays as it was (and AddressSanitizer sees no write past it).
TEST_F(DecodeTest, LongXfMemoryLoadsTouchOnlyTheirOwnWords) {
  // A byte range of the record, as an offset from its start, so that it can be applied to copies
  // of the record too.
  struct Region {
    size_t offset;
    size_t size;
  };
  auto at = [this](const void* p, size_t size) {
    return Region{static_cast<size_t>(static_cast<const uint8_t*>(p) -
                                      reinterpret_cast<const uint8_t*>(&s)),
                  size};
  };
  // A load and the parts of the record it may change. The word count is 32 bits wide because the
  // last case loads 65536 words, one more than 16 bits can hold.
  struct Case {
    const char* name;
    uint16_t address;
    uint32_t words;
    std::vector<Region> changed;
  };
  std::vector<Region> all_lights, all_matrices;
  for (const Light& l : s.lights) all_lights.push_back(at(&l, sizeof l));
  all_matrices = {at(s.pos_matrices, sizeof s.pos_matrices),
                  at(s.tex_matrices, sizeof s.tex_matrices),
                  at(s.post_matrices, sizeof s.post_matrices)};
  std::vector<Region> everything = all_matrices;
  everything.insert(everything.end(), all_lights.begin(), all_lights.end());
  // The second case starts at the last word of normal matrix 8, element 10 of its four-wide rows.
  // Nine words fill matrix 9, those up to 0x4FF are dropped, and the remaining 24 of the 200 fill
  // two post matrices from 0x500. The fourth case shows that a load starting inside a light stops
  // at its end, while one arriving from lower addresses runs on through the lights.
  const Case cases[] = {
      {"last texture matrix, then nothing up to the normal matrices", 0x0E4, 300,
       {at(s.tex_matrices[9], sizeof s.tex_matrices[9])}},
      {"last normal matrix, then the first two post matrices", 0x450, 200,
       {at(&s.pos_matrices[8].normal[10], 4), at(s.pos_matrices[9].normal, 48),
        at(s.post_matrices[0], 2 * sizeof s.post_matrices[0])}},
      {"last post matrix, then every light", 0x5E4, 400,
       [&] {
         std::vector<Region> r = all_lights;
         r.push_back(at(s.post_matrices[19], sizeof s.post_matrices[19]));
         return r;
       }()},
      {"a load starting in light 0 ends with it", 0x605, 40, {at(&s.lights[0], sizeof(Light))}},
      {"the last light", 0x670, 500, {at(&s.lights[7], sizeof(Light))}},
      {"all of XF memory from address 0", 0x000, 65536, everything},
  };
  for (const Case& c : cases) {
    reset_all();
    auto before = std::make_unique<DecodedState>();
    // A byte copy, padding included, so that the memcmp below can cover the whole record.
    std::memcpy(before.get(), &s, sizeof s);
    std::vector<float> many(c.words, 7.0f);
    w.load_xf(c.address, std::span<const float>(many));
    flush();
    auto expect = std::make_unique<DecodedState>();
    std::memcpy(expect.get(), before.get(), sizeof s);
    // The expected record is the old one with the named ranges taken from the result. This proves
    // that nothing outside them changed, not that the values inside are right; the spot checks
    // after the loop look at those.
    for (const Region& r : c.changed)
      std::memcpy(reinterpret_cast<uint8_t*>(expect.get()) + r.offset,
                  reinterpret_cast<const uint8_t*>(&s) + r.offset, r.size);
    // The dirty bits do change, so they are left out of the comparison and checked on their own.
    expect->dirty = s.dirty;
    EXPECT_EQ(std::memcmp(expect.get(), &s, sizeof s), 0) << c.name;
    EXPECT_EQ(s.dirty & kDirtyUniforms, kDirtyUniforms) << c.name;
  }
  // Spot checks of what the loads wrote.
  EXPECT_FLOAT_EQ(s.pos_matrices[9].normal[10], 7.0f);
  EXPECT_FLOAT_EQ(s.pos_matrices[9].normal[3], 0.0f);  // the fourth column is never written
  // The reset at the top of the loop means that these values come from the last case, the load
  // from address 0.
  EXPECT_FLOAT_EQ(s.tex_matrices[9][11], 7.0f);
  EXPECT_FLOAT_EQ(s.post_matrices[19][11], 7.0f);
  EXPECT_FLOAT_EQ(s.lights[7].direction[2], 7.0f);
  EXPECT_FLOAT_EQ(s.lights[7].position[3], 0.0f);
}

TEST_F(DecodeTest, NormalMatricesAndLights) {
  std::vector<float> nrm(9);
  for (int i = 0; i < 9; ++i) nrm[i] = 1.0f + i;
  // Normal matrices are nine words apart, three to a row, but are stored in rows of four: word 3
  // goes to element 4 and word 8 to element 10.
  w.load_xf(0x409, std::span<const float>(nrm));  // slot 1
  // Word 3 is the packed colour, red in the top byte: 0xFF8000FF gives 1, 128/255, 0 and 1. Then
  // come three words each of angle attenuation, distance attenuation, position and direction.
  const uint32_t light[16] = {0, 0, 0, 0xFF8000FF, f2u(1), f2u(2), f2u(3), f2u(4), f2u(5),
                              f2u(6), f2u(7), f2u(8), f2u(9), f2u(10), f2u(11), f2u(12)};
  w.load_xf(0x610, std::span<const uint32_t>(light));  // light 1
  flush();
  EXPECT_FLOAT_EQ(s.pos_matrices[1].normal[0], 1);
  EXPECT_FLOAT_EQ(s.pos_matrices[1].normal[2], 3);
  EXPECT_FLOAT_EQ(s.pos_matrices[1].normal[4], 4);
  EXPECT_FLOAT_EQ(s.pos_matrices[1].normal[10], 9);
  const Light& l = s.lights[1];
  EXPECT_FLOAT_EQ(l.color[0], 1.0f);
  EXPECT_FLOAT_EQ(l.color[1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(l.color[3], 1.0f);
  EXPECT_FLOAT_EQ(l.cos_atten[0], 1);
  EXPECT_FLOAT_EQ(l.dist_atten[2], 6);
  EXPECT_FLOAT_EQ(l.position[0], 7);
  EXPECT_FLOAT_EQ(l.direction[2], 12);
}

TEST_F(DecodeTest, IndexedXfLoadUsesTheArrayByteOrder) {
  float le[24];
  for (int i = 0; i < 24; ++i) le[i] = 50.0f + i;
  // The last argument marks the data as little-endian. The stream carries the address and not the
  // floats, so the array must live until the flush reads it.
  w.load_array_base(21, reinterpret_cast<uintptr_t>(le), sizeof le, 1);
  w.load_cp(0xBC, 48);  // stride of array 21
  // Index 1 at a stride of 48 bytes starts at float 12, whose value is 62, and the destination
  // 0x00C is position matrix 1.
  w.load_xf_indexed(21, 1, 0x00C, 12);
  flush();
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(s.pos_matrices[1].position[i], 62.0f + i);

  uint32_t be[12];
  // Swapped to big-endian by hand, as flag 0 on the array below asks for; both orders must decode
  // to plain floats.
  for (int i = 0; i < 12; ++i) be[i] = __builtin_bswap32(f2u(-1.0f - i));
  w.load_array_base(23, reinterpret_cast<uintptr_t>(be), sizeof be, 0);
  w.load_cp(0xBE, 48);
  w.load_xf_indexed(23, 0, 0x078, 12);
  flush();
  EXPECT_FLOAT_EQ(s.tex_matrices[0][0], -1.0f);
  EXPECT_FLOAT_EQ(s.tex_matrices[0][11], -12.0f);
}

TEST_F(DecodeTest, ErrorsThatDoNotStopDecoding) {
  w.load_cp(0xA0, 0x1234);
  // Sent twice on purpose: the rejected load is not stored, so the second is not dropped as
  // unchanged and logs the same error again.
  w.load_cp(0xA0, 0x1234);
  w.ext(0x0004);  // unknown subcommand without payload
  // This load shows that decoding goes on right after the unknown subcommand.
  w.load_bp(0x41, 1);
  flush();
  EXPECT_EQ(s.blend_mode, 1u);
  EXPECT_EQ(s.cp[0xA0], 0u);
  ASSERT_EQ(g_log.size(), 3u);
  EXPECT_EQ(g_log[0],
            "error: CP_REG_ARRAYBASE_ID is not supported. Use GX_CORVANE_LOAD_ARRAYBASE instead.");
  EXPECT_EQ(g_log[1], g_log[0]);
  EXPECT_EQ(g_log[2], "error: Unknown Corvane subcommand: 0004");

  g_log.clear();
  w.u8(GX_CMD_CALL_DL);
  // The eight operand bytes must be skipped along with the ignored call; read as commands they
  // would upset the rest of the stream.
  w.u64(0x8000000000000020ull);
  w.nop();
  w.nop();
  flush();
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "warning: Ignoring nested GX_CMD_CALL_DL");
}

TEST_F(DecodeTest, TextureAndPaletteBinds) {
  w.bind_texture(2, 0x1000, 64, 32, 6, 0, true, 7, 99);
  flush();
  // A reference into the record, so the later checks through it see what each flush has changed.
  const TextureSlot& t = s.textures[2];
  EXPECT_EQ(t.pointer, 0x1000u);
  EXPECT_EQ(t.width, 64u);
  EXPECT_EQ(t.format, 6u);
  EXPECT_EQ(t.flags, kSlotMipmapped);
  s.dirty = 0;
  w.bind_texture(2, 0x1000, 64, 32, 6, 0, true, 7, 99);
  flush();
  EXPECT_EQ(s.dirty, 0);
  // Release goes by the texture id 7 and not by the slot; the slot is flagged and its other values
  // are what the next bind is compared with.
  w.release_texture(7);
  flush();
  EXPECT_EQ(t.flags & kSlotReleased, kSlotReleased);
  w.bind_texture(2, 0x1000, 64, 32, 6, 0, true, 7, 99);  // same values rebind a released slot
  flush();
  EXPECT_EQ(s.dirty, kDirtyTextures);
  EXPECT_EQ(t.flags, kSlotMipmapped);
  // A slot byte past 7 touches nothing.
  DecodedState before = s;
  w.bind_texture(200, 0x2000, 1, 1, 1, 0, false, 1, 1);
  w.bind_tlut(200, 0x2000, 1, 16, 1, 1);
  flush();
  EXPECT_EQ(std::memcmp(&before, &s, sizeof before), 0);

  s.dirty = 0;
  // The generation is compared relative to its value here, since it is a running count and not
  // part of the record.
  const uint64_t generation = texture_binding_generation();
  w.bind_tlut(4, 0x3000, 2, 256, 0x80001234, 5);
  flush();
  EXPECT_EQ(s.tluts[4].entries, 256);
  EXPECT_EQ(s.dirty, kDirtyTextures);
  EXPECT_EQ(texture_binding_generation(), generation + 1);
  // The smaller entry count is stored, yet the generation stays put, because it follows the
  // palette's id and version.
  w.bind_tlut(4, 0x3000, 2, 128, 0x80001234, 5);  // same id and version: no invalidation
  flush();
  EXPECT_EQ(texture_binding_generation(), generation + 1);
  EXPECT_EQ(s.tluts[4].entries, 128);
}

TEST_F(DecodeTest, ArrayBaseRepeatKeepsTheCachedStorageRange) {
  w.load_array_base(9, 0x1000, 64, 0);
  flush();
  EXPECT_FALSE(s.arrays[9].little_endian);
  // Planted by hand to stand for a range cached by an earlier draw: an equal load must keep it,
  // and the size change from 64 to 65 must drop it to 0.
  s.arrays[9].storage_range = corvane::gfx::make_range(256, 64);
  s.dirty = 0;
  w.load_array_base(9, 0x1000, 64, 0);
  flush();
  EXPECT_EQ(s.arrays[9].storage_range, corvane::gfx::make_range(256, 64));
  EXPECT_EQ(s.dirty, 0);
  w.load_array_base(9, 0x1000, 65, 0);
  flush();
  EXPECT_EQ(s.arrays[9].storage_range, 0u);
  EXPECT_EQ(s.dirty, kDirtyArrays);
}

TEST_F(DecodeTest, DepthBiasComparesAsFloats) {
  // NaN and signed zero tell a float comparison from a bit comparison: equal NaN bits must count
  // as a change, and the differing bits of -0 and 0 must not.
  const float nan = std::nanf("");
  w.set_depth_bias(nan, 0, 0, 0, 0);
  flush();
  s.dirty = 0;
  w.set_depth_bias(nan, 0, 0, 0, 0);  // NaN never equals: applies again
  flush();
  EXPECT_EQ(s.dirty, kDirtyPipeline);
  s.dirty = 0;
  w.set_depth_bias(-0.0f, 0, 0, 0, 0);
  flush();
  w.set_depth_bias(0.0f, 0, 0, 0, 0);  // -0 == 0 as floats
  // Clearing the bits after the write is enough, since the command takes effect at the flush
  // below.
  s.dirty = 0;
  flush();
  EXPECT_EQ(s.dirty, 0);

  // The clamp is the fifth float.
  const uint32_t nan_bits = std::bit_cast<uint32_t>(nan);
  // The clamp is handed over as raw bits, so it gets the same NaN and signed zero checks on its
  // own.
  w.set_depth_bias(0, 0, 0, 0, nan_bits);
  flush();
  s.dirty = 0;
  w.set_depth_bias(0, 0, 0, 0, nan_bits);
  flush();
  EXPECT_EQ(s.dirty, kDirtyPipeline);
  w.set_depth_bias(0, 0, 0, 0, std::bit_cast<uint32_t>(-0.0f));
  flush();
  s.dirty = 0;
  w.set_depth_bias(0, 0, 0, 0, 0);
  flush();
  EXPECT_EQ(s.dirty, 0);
}

TEST_F(DecodeTest, EfbCopyExecution) {
  w.copy_source(10, 20, 320, 240);
  w.copy_dest(320, 240, 6, 0);
  w.copy_address(0x8000);
  w.load_bp(0x4F, 0x80FF);           // R 0xFF, A 0x80
  w.load_bp(0x50, 0x4020);           // G 0x40, B 0x20
  w.load_bp(0x51, 0xFFFFFF);
  w.load_bp(0x43, 1);                // RGBA6_Z24
  w.load_bp(0x52, 1u << 11);         // with clear
  flush();
  ASSERT_EQ(copy_passes().size(), 1u);
  const auto& c = *copy_passes()[0];
  EXPECT_EQ(c.copy_x, 10u);
  EXPECT_EQ(c.copy_width, 320u);
  // The pass after the copy clears colour and depth over the copied part of the target with
  // a clear draw.
  ASSERT_EQ(rec::frame().passes.size(), 2u);
  const auto& next = rec::frame().passes[1];
  // The pass itself must not clear its attachments, as that would wipe the whole target and not
  // just the copied 320 by 240 part.
  EXPECT_EQ(next.colors[0].clear_flag, 0);
  EXPECT_EQ(next.depth_clear_flag, 0);
  ASSERT_FALSE(next.commands.empty());
  const auto& draw = next.commands[0].as<corvane::gfx::DrawCommandPayload>();
  // The payload is raw bytes whose type depends on the callback, so this must hold before they are
  // read as a clear payload.
  ASSERT_EQ(draw.callback, corvane::gfx::clear_draw_callback);
  corvane::gfx::clear::Payload clear;
  std::memcpy(&clear, draw.data, sizeof clear);
  EXPECT_FLOAT_EQ(static_cast<float>(clear.color.r), 1.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(clear.color.g), 0x40 / 255.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(clear.color.b), 0x20 / 255.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(clear.color.a), 0x80 / 255.0f);
  // The largest 24-bit clear depth, 0xFFFFFF, arrives as 0: the depth of the target runs the
  // opposite way.
  EXPECT_FLOAT_EQ(clear.depth, 0.0f);
  EXPECT_EQ(clear.x, 10u);
  EXPECT_EQ(clear.width, 320u);
  const CopyTexture* copy = find_copy_texture(0x8000);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->copy_width, 320u);
  EXPECT_EQ(copy->copy_height, 240u);
  EXPECT_EQ(copy->pixel_format, 1u);
  EXPECT_EQ(copy->key.width, 320u);
  EXPECT_EQ(rec::frame().passes.size(), 2u);  // the copy ends the pass

  // A target twice the EFB size scales the copy, except in scaling mode 2.
  rec::begin_frame(1280, 960);
  // The copy registers still hold the earlier rectangle. At twice the EFB size, x = 10 becomes 20
  // and the width 320 becomes 640 in the target, while the copy keeps its EFB size next to them.
  w.load_bp(0x52, 0);
  flush();
  copy = find_copy_texture(0x8000);
  EXPECT_EQ(copy->key.width, 640u);  // the render-target size
  EXPECT_EQ(copy->copy_width, 320u);  // the EFB size
  EXPECT_EQ(copy_passes()[0]->copy_x, 20u);
  g_scale_mode = 2;
  EXPECT_EQ(scale_copy_size(320, 240).width, 320u);
  EXPECT_EQ(scale_copy_size(320, 240).height, 240u);
}

namespace {

// Loads a draw of the game could put between two draws: every register row that decodes
// into the state, with random values (not those with side effects: EFB copies, TLUT and
// texture loads, array bases).
void random_loads(std::mt19937& rng, StreamWriter& w, uint32_t count) {
  // Registers from across each group, with first and last members of several runs, such as 0xC0
  // and 0xDF, so that per-stage and per-slot updates of the key are reached.
  static constexpr uint8_t kBp[] = {0x00, 0x06, 0x10, 0x13, 0x1F, 0x22, 0x25, 0x26, 0x27, 0x28,
                                    0x2B, 0x2F, 0x30, 0x40, 0x41, 0x42, 0x43, 0xC0, 0xC1, 0xC6,
                                    0xC7, 0xDE, 0xDF, 0xE0, 0xE8, 0xEE, 0xF1, 0xF3, 0xF6, 0xF9,
                                    0xFD};
  static constexpr uint8_t kCp[] = {0x30, 0x50, 0x60, 0x70, 0x73, 0x80, 0x85, 0x90, 0x97,
                                    0xB0, 0xB3, 0xBC};
  static constexpr uint16_t kXf[] = {0x1009, 0x100A, 0x100E, 0x1011, 0x1018, 0x1019, 0x103F,
                                     0x1040, 0x1043, 0x1047, 0x1050, 0x1055, 0x1057};
  for (uint32_t n = 0; n < count; ++n) {
    // Plain remainders of the generator's output are used instead of the library's distributions,
    // whose results may differ between implementations; a seed thus gives the same loads
    // everywhere.
    const uint32_t value = static_cast<uint32_t>(rng());
    switch (rng() % 4) {
      case 0:
      case 1: w.load_bp(kBp[rng() % std::size(kBp)], value); break;
      case 2: w.load_cp(kCp[rng() % std::size(kCp)], value); break;
      default: {
        const uint16_t address = kXf[rng() % std::size(kXf)];
        // Texgen counts and channel fields stay in range, as the GX API writes them.
        const uint32_t v = address == 0x103F ? value % 9 : value;
        w.load_xf(address, std::span<const uint32_t>(&v, 1));
      }
    }
  }
}

}  // namespace

// The draw path's key after register loads and draws of every kind and vertex format is the
// key a fresh fill gives: each load marks the parts it changed, nothing else is read again.
TEST_F(DecodeTest, DrawKeyFollowsRandomRegisterLoads) {
  static constexpr uint8_t kPrimitives[] = {0x80, 0x90, 0x98, 0xA0, 0xA8, 0xB0, 0xB8};
  // The fixed seed makes a failure repeatable: the draw number in the message leads back to the
  // same loads.
  std::mt19937 rng(31);
  size_t drawn = 0;
  for (int i = 0; i < 3000; ++i) {
    random_loads(rng, w, 1 + rng() % 6);
    // The loads must be decoded before the draw is built, because vertex_size() below reads the
    // vertex format from the record.
    flush();
    const uint8_t primitive = kPrimitives[rng() % std::size(kPrimitives)];
    const uint8_t format = static_cast<uint8_t>(rng() % 8);
    w.draw(primitive, format, 3);
    // The draw needs its three vertices in the stream; the added bytes are zero, and their content
    // does not matter to the key.
    bytes.resize(bytes.size() + 3 * size_t{vertex_size(format)});
    flush();
    if (rec::gx_draws().size() == drawn) continue;  // culled, or nothing to draw
    drawn = rec::gx_draws().size();
    PipelineConfig expected;
    // A filler other than zero: a byte the fill leaves unwritten, padding included, would keep
    // 0xA5 and show up in the comparison and the hash.
    std::memset(static_cast<void*>(&expected), 0xA5, sizeof expected);
    populate_pipeline_config(expected, primitive, format);
    const PipelineKey& key = g_draw_cache.key;
    ASSERT_EQ(std::memcmp(&key.config, &expected, sizeof expected), 0) << "draw " << i;
    ASSERT_EQ(key.hash, corvane::gfx::pipeline_config_hash(corvane::gfx::ShaderType::GX,
                                                           &expected, sizeof expected))
        << "draw " << i;
  }
  // Skipped iterations compare nothing, so this makes sure that more than 1000 of the 3000 really
  // checked a key.
  EXPECT_GT(drawn, 1000u);
}
