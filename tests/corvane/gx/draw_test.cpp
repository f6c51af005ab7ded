/*
 * These tests write GX commands into a byte vector, run them through the command processor and
 * check the recorded draws, the decoded registers and the request counters. The decoder and
 * recorder state is global and outlives a flush, so a draw can still merge with one from an
 * earlier flush in the same test. The table tests therefore call SetUp again for each row. The
 * death tests instead expect a broken stream to abort the process with a given message.
 */
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gx/vertex_size.h"
#include "gx_test_util.h"

using namespace gxtest;

namespace {

class DrawTest : public ::testing::Test {
 protected:
  // The values loaded here are a baseline that tests rely on: a later load of 0x17 into 0x40
  // counts as identical, while 0x11 or 0x13 in 0x41 counts as a change. The flush leaves the
  // vector empty, so stream positions in a test count from 0.
  void SetUp() override {
    reset_all();
    position_only_format(w);
    w.load_bp(0x40, 0x17);
    w.load_bp(0x41, 0x10);
    flush();
  }
  DecodedState& s = g_decoded;
  // Declared ahead of w because members are initialised in declaration order and w is built on
  // this vector.
  std::vector<uint8_t> bytes;
  StreamWriter w{bytes};
  // The cast keeps the low 32 bits of the result, the number of bytes consumed, and drops the
  // draw-done flag in bit 32. A failed ASSERT returns from this helper only, so the test goes on
  // with the bytes still in place.
  void flush() {
    ASSERT_EQ(static_cast<uint32_t>(run(bytes)), bytes.size());
    bytes.clear();
  }
};

using Between = void (*)(StreamWriter&);

}  // namespace

TEST_F(DrawTest, TwoQuadsBecomeOneDrawOfTwelveIndices) {
  vertices(w, GX_QUADS, 4);
  // The 10 ends up as the first float of this draw, which lets the last check find it behind the
  // first quad's 4 * 12 bytes.
  vertices(w, GX_QUADS, 4, 0, 10);
  flush();
  auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].draw.vertex_count, 8u);
  EXPECT_EQ(d[0].draw.vertex_length, 8u * 12);
  EXPECT_EQ(d[0].draw.index_count, 12u);
  EXPECT_EQ(indices_of(d[0].draw), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}));
  EXPECT_EQ(d[0].draw.instance_count, 1u);
  // The call counter rises for each draw command, even when both end up in one record.
  EXPECT_EQ(rec::draw_calls(), 2u);
  EXPECT_EQ(s.dirty, 0);
  // The vertex bytes of both draws follow each other unchanged.
  EXPECT_EQ(load_f32(rec::frame().verts.data + d[0].draw.vertex_offset + 4 * 12), 10.0f);
}

TEST_F(DrawTest, WhatLiesBetweenTwoDrawsDecidesTheMerge) {
  struct Case {
    const char* name;
    // Emits the commands that go between two otherwise equal quad draws. One record means that
    // they merged.
    Between between;
    size_t records;
  } cases[] = {
      {"nothing", [](StreamWriter&) {}, 1},
      {"changed register with dirty bits", [](StreamWriter& w) { w.load_bp(0x41, 0x11); }, 2},
      {"changed register without dirty bits", [](StreamWriter& w) { w.load_bp(0x4F, 0x77); }, 1},
      {"identical load", [](StreamWriter& w) { w.load_bp(0x40, 0x17); }, 1},
      {"recorded viewport", [](StreamWriter& w) { w.set_viewport(1, 2, 3, 4, 0, 1); }, 2},
      {"dropped copy (new binding generation)", [](StreamWriter& w) { w.drop_copy(0x1000); }, 2},
      // A released id keeps its bound texture until the next generation change.
      {"released texture (same binding generation)", [](StreamWriter& w) { w.release_texture(7); }, 1},
      {"other vertex format",
       [](StreamWriter& w) {
         // The draw in between gets a record of its own and the last quads return to the first
         // format, so the count is 1 + 1 + 1 = 3. Twelve floats make four vertices of three floats
         // each.
         position_only_format(w, 1);
         w.draw(GX_QUADS, 1, 4);
         for (int i = 0; i < 12; ++i) w.f32(0);
       },
       3},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, not per row. Without this call the records and
    // registers of one row would leak into the next.
    SetUp();
    vertices(w, GX_QUADS, 4);
    c.between(w);
    vertices(w, GX_QUADS, 4);
    flush();
    EXPECT_EQ(draws().size(), c.records) << c.name;
    EXPECT_EQ(s.dirty, 0) << c.name;
  }
}

TEST_F(DrawTest, TrianglesThenStripGetIdentityIndicesFirst) {
  vertices(w, GX_TRIANGLES, 3);
  flush();
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].draw.index_count, 0u);  // a plain triangle list needs no indices
  vertices(w, GX_TRIANGLES, 3);
  flush();
  EXPECT_EQ(draws()[0].draw.index_count, 0u);
  EXPECT_EQ(draws()[0].draw.vertex_count, 6u);
  // The strip needs indices, so the six vertices already in the record must first get 0 to 5. The
  // strip then starts at 6 and gives (6, 7, 8) and (8, 7, 9); the second triangle swaps two
  // corners to keep the winding.
  vertices(w, GX_TRIANGLESTRIP, 4);
  flush();
  auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(indices_of(d[0].draw),
            (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 9}));
  EXPECT_EQ(d[0].draw.index_count, 12u);
  EXPECT_EQ(d[0].draw.vertex_count, 10u);
}

TEST_F(DrawTest, FanAndShortPrimitives) {
  struct Case {
    uint8_t primitive;
    uint16_t count;
    // Only whole primitives yield indices: five quad vertices give 5 / 4 = 1 quad and the fifth is
    // ignored, while a fan of five gives three triangles around vertex 0.
    std::vector<uint16_t> indices;
  } cases[] = {
      {GX_TRIANGLEFAN, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {GX_TRIANGLESTRIP, 2, {}},
      {GX_TRIANGLEFAN, 2, {}},
      {GX_QUADS, 5, {0, 1, 2, 2, 3, 0}},
      {GX_QUADS, 3, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    vertices(w, c.primitive, c.count);
    flush();
    auto d = draws();
    // A draw too short for a single primitive still leaves a record, just with no indices.
    ASSERT_EQ(d.size(), 1u);
    // The cast makes the uint8_t print as a number instead of a character.
    EXPECT_EQ(indices_of(d[0].draw), c.indices) << int(c.primitive) << " x" << c.count;
    EXPECT_EQ(d[0].draw.index_count, c.indices.size());
  }
}

TEST_F(DrawTest, TrianglesAfterAShortQuadDrawKeepTheirOwnVertices) {
  // Three quad vertices draw nothing; a merged triangle list must not draw them.
  vertices(w, GX_QUADS, 3);
  // At this point the record holds three vertices and no indices, which looks just like a plain
  // triangle list. Treating it as one would bring vertices 0 to 2 back as a triangle.
  vertices(w, GX_TRIANGLES, 3);
  flush();
  auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(indices_of(d[0].draw), (std::vector<uint16_t>{3, 4, 5}));
  EXPECT_EQ(d[0].draw.vertex_count, 6u);
}

TEST_F(DrawTest, PointsAndLinesNeverMergeAndDrawOneQuadPerInstance) {
  struct Case {
    uint8_t primitive;
    uint16_t count;
    // Points give one instance each, lines count / 2 (5 gives 2, the odd vertex is dropped) and
    // strips count - 1. An empty strip must give 0, not wrap below zero.
    uint32_t instances;
  } cases[] = {
      {GX_POINTS, 5, 5}, {GX_LINES, 5, 2}, {GX_LINESTRIP, 5, 4}, {GX_LINESTRIP, 0, 0}};
  for (const Case& c : cases) {
    SetUp();
    vertices(w, c.primitive, c.count);
    vertices(w, c.primitive, c.count);
    flush();
    auto d = draws();
    ASSERT_EQ(d.size(), 2u) << int(c.primitive);
    for (const auto& cmd : d) {
      EXPECT_EQ(cmd.draw.instance_count, c.instances) << int(c.primitive);
      // The index list stays the same whatever the count: two triangles over corners 0 to 3,
      // repeated per instance.
      EXPECT_EQ(indices_of(cmd.draw), (std::vector<uint16_t>{0, 1, 3, 3, 2, 0}));
    }
    // Triangles after points start a new record too.
    vertices(w, GX_QUADS, 4);
    flush();
    EXPECT_EQ(draws().size(), 3u);
  }
}

TEST_F(DrawTest, CullAllSkipsTrianglesButNotLines) {
  w.load_bp(0x00, 3u << 14);  // generation mode: cull all
  vertices(w, GX_QUADS, 4);
  vertices(w, GX_TRIANGLES, 3);
  vertices(w, GX_LINES, 2);
  flush();
  const auto d = draws();
  // The quads and triangles leave no record at all, so the only one is the line.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].draw.instance_count, 1u);
  EXPECT_EQ(d[0].draw.index_count, 6u);  // the one line as a quad
}

TEST_F(DrawTest, NoMergePastSixteenBitIndices) {
  struct Case {
    const char* name;
    uint8_t first;
    uint8_t primitive;
    uint16_t count;
    size_t records;
  } cases[] = {
      // 65532 + 3 = 65535 vertices: merged, the last index is 65534.
      {"up to 65535 vertices", GX_QUADS, GX_TRIANGLES, 3, 1},
      // 65532 + 4 = 65536 vertices would pass what one draw can hold.
      {"one vertex more", GX_QUADS, GX_QUADS, 4, 2},
      {"unindexed triangles too", GX_TRIANGLES, GX_TRIANGLES, 6, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    // 65532 divides by both 4 and 3, so it is a whole number of quads (16383) and of triangles
    // (21844), and no row has leftover vertices in its first draw.
    vertices(w, c.first, 65532);
    vertices(w, c.primitive, c.count);
    flush();
    const auto d = draws();
    ASSERT_EQ(d.size(), c.records) << c.name;
    for (const auto& cmd : d) {
      const auto idx = indices_of(cmd.draw);
      // Unindexed triangle draws have an empty list, for which max_element returns the end
      // iterator, and that must not be dereferenced.
      if (!idx.empty()) {
        EXPECT_LT(*std::max_element(idx.begin(), idx.end()), cmd.draw.vertex_count) << c.name;
      }
      EXPECT_LE(cmd.draw.vertex_count, 65535u) << c.name;
    }
    if (c.records == 1) {
      EXPECT_EQ(d[0].draw.vertex_count, 65535u);
      EXPECT_EQ(indices_of(d[0].draw).back(), 65534);
    } else {
      EXPECT_EQ(d[0].draw.vertex_count, 65532u) << c.name;
      EXPECT_EQ(d[1].draw.vertex_count, c.count) << c.name;
    }
  }
}

TEST_F(DrawTest, VertexSizeFollowsTheParserRule) {
  // Each case: VCD low, VCD high, VAT A, B, C and the expected bytes per vertex; a draw of two
  // vertices is followed by a BP load, which only applies when the draw was sized right.
  struct Case {
    const char* name;
    uint32_t vcd_lo, vcd_hi, vat_a, vat_b, vat_c;
    // For example, xyz as f32 is 3 * 4 = 12 bytes, and without the count bit two components make
    // 8. Nine matrix index bytes plus two floats for tex7 make 9 + 8 = 17. Three normal indices
    // count only if bit 9 is set along with bit 31.
    uint32_t size;
  } cases[] = {
      {"xyz f32", 1u << 9, 0, 1 | (4 << 1), 0, 0, 12},
      {"position type code 5", 1u << 9, 0, 1 | (5 << 1), 0, 0, 12},
      {"position type code 7", 1u << 9, 0, (7 << 1), 0, 0, 8},
      {"colour format 6", 1u << 13, 0, 6u << 14, 0, 0, 4},
      {"colour format 7", 1u << 13, 0, 7u << 14, 0, 0, 4},
      {"three-index bit without binormals", 2u << 11, 0, 1u << 31, 0, 0, 1},
      {"three 8-bit normal indices", 2u << 11, 0, (1u << 9) | (1u << 31), 0, 0, 3},
      {"three 16-bit normal indices", 3u << 11, 0, (1u << 9) | (1u << 31), 0, 0, 6},
      {"matrix indices and tex7", 0x1FF, 1u << 14, 0, 0, (1u << 23) | (4u << 24), 9 + 8},
      {"nothing", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    // The low digit 3 in 0x73, 0x83 and 0x93 selects vertex format 3, the one used by the draw and
    // by vertex_size below. The two VCD registers are shared by the formats.
    w.load_cp(0x50, c.vcd_lo);
    w.load_cp(0x60, c.vcd_hi);
    w.load_cp(0x73, c.vat_a);
    w.load_cp(0x83, c.vat_b);
    w.load_cp(0x93, c.vat_c);
    w.draw(GX_TRIANGLES, 3, 2);
    // With a size that is too small, the parser would take leftover filler bytes for commands;
    // with one that is too large, it would swallow the BP load.
    for (uint32_t i = 0; i < 2 * c.size; ++i) w.u8(0xEE);
    w.load_bp(0x4F, 0x42);
    flush();
    EXPECT_EQ(vertex_size(3), c.size) << c.name;
    // The decoder's size must also agree with the separate computeVertexSize, so that both read
    // the same stream alike.
    EXPECT_EQ(vertex_size(3), gxfifo::computeVertexSize(c.vcd_lo, c.vcd_hi, c.vat_a, c.vat_b,
                                                        c.vat_c))
        << c.name;
    EXPECT_EQ(s.bp[0x4F] & 0xFF, 0x42u) << c.name;
  }
}

TEST_F(DrawTest, SizedAndIndexedDraws) {
  // A sized draw of zero bytes consumes its eight bytes, even with a zero vertex size.
  w.load_cp(0x74, 0);
  w.draw_sized(GX_QUADS, 4, nullptr, 0);
  w.load_bp(0x4F, 0x11);
  flush();
  EXPECT_TRUE(draws().empty());
  EXPECT_EQ(s.bp[0x4F] & 0xFF, 0x11u);

  std::vector<uint8_t> data(8 * 12, 0);
  // The vertex count is not given but derived from the byte length: 96 / 12 = 8 vertices, hence
  // two quads and 12 indices.
  w.draw_sized(GX_QUADS, 0, data.data(), static_cast<uint32_t>(data.size()));
  flush();
  ASSERT_EQ(draws().size(), 1u);
  EXPECT_EQ(draws()[0].draw.vertex_count, 8u);
  EXPECT_EQ(draws()[0].draw.index_count, 12u);

  SetUp();
  const uint16_t idx[3] = {2, 0, 1};
  std::vector<uint8_t> verts(3 * 12, 0);
  // With no indices nothing is drawn, yet the vertex data must still be skipped, which the BP load
  // behind it proves.
  w.draw_indexed(GX_TRIANGLES, 0, 3, std::span<const uint16_t>(), verts.data(), verts.size());
  w.load_bp(0x4F, 0x22);
  flush();
  EXPECT_TRUE(draws().empty());
  EXPECT_EQ(s.bp[0x4F] & 0xFF, 0x22u);
  w.draw_indexed(GX_TRIANGLES, 0, 3, idx, verts.data(), verts.size());
  flush();
  ASSERT_EQ(draws().size(), 1u);
  // The caller's indices are kept in their order, not replaced by 0, 1, 2.
  EXPECT_EQ(indices_of(draws()[0].draw), (std::vector<uint16_t>{2, 0, 1}));
  EXPECT_EQ(draws()[0].draw.vertex_count, 3u);
}

TEST_F(DrawTest, DrawDoneRegisterEndsTheCall) {
  w.load_bp(0x4F, 1);
  w.load_bp(0x45, 2);
  // Taken right after the 0x45 load, so it is the offset at which processing should stop and later
  // resume.
  const uint64_t at = bytes.size();
  w.load_bp(0x4F, 3);
  uint64_t r = run(bytes);
  // The low 32 bits hold the bytes consumed and bit 32 tells the caller that the draw-done
  // register ended the call early.
  EXPECT_EQ(r, at | (uint64_t{1} << 32));
  // Still the first value, since the third load lies behind the stopping point. The caller has to
  // pass the rest in a second call, as done next.
  EXPECT_EQ(s.bp[0x4F] & 0xFF, 1u);
  r = command_processor(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at));
  EXPECT_EQ(r, bytes.size() - at);
  EXPECT_EQ(s.bp[0x4F] & 0xFF, 3u);

  bytes.clear();
  w.load_bp(0x45, 2);  // at the very end: the whole length with the bit
  EXPECT_EQ(run(bytes), bytes.size() | (uint64_t{1} << 32));
  EXPECT_EQ(command_processor(bytes.data(), 0), 0u);
  std::vector<uint8_t> zeros(100, 0);
  // Zero bytes are consumed one by one as no-ops, so padding does not end the call.
  EXPECT_EQ(run(zeros), 100u);
}

TEST_F(DrawTest, ResolutionIsCachedUntilSomethingChanges) {
  vertices(w, GX_QUADS, 4);
  vertices(w, GX_POINTS, 1);
  vertices(w, GX_POINTS, 1);
  flush();
  EXPECT_EQ(rec::pipeline_requests(), 2u);  // quads, then points (another kind)
  EXPECT_EQ(g_pipeline_requests.uniforms, 2u);
  EXPECT_EQ(rec::last_priority(), 1u);
  // The pipeline state is the same as for the points before, but the new priority alone must cause
  // another request.
  w.draw_priority(true);
  vertices(w, GX_POINTS, 1);
  flush();
  EXPECT_EQ(rec::pipeline_requests(), 3u);
  EXPECT_EQ(rec::last_priority(), 2u);
  // A new frame forgets the uniform block but keeps the pipeline.
  rec::end_frame();
  // Called between the two frames, so that the next draw cannot refer to a uniform block of the
  // frame that has ended.
  reset_draw_cache_frame();
  rec::begin_frame();
  vertices(w, GX_POINTS, 1);
  flush();
  // This counter starts again with the frame, while the uniform count below runs on: 2 before the
  // priority change and 4 after two more draws.
  EXPECT_EQ(rec::pipeline_requests(), 0u);
  EXPECT_EQ(g_pipeline_requests.uniforms, 4u);
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].draw.uniform_length, 0u);
  EXPECT_NE(d[0].draw.pipeline, 0u);
  EXPECT_EQ(d[0].draw.dst_alpha, -1);
}

TEST_F(DrawTest, IndexedAttributesUploadTheirArraysOncePerFrame) {
  float positions[8 * 3] = {};
  // The stream carries only the address of the array, so positions has to stay alive until flush
  // has run.
  w.load_array_base(9, reinterpret_cast<uintptr_t>(positions), sizeof positions, 0);
  w.load_cp(0x50, 2u << 9);  // position by 8-bit index
  // The stride for array 9: 12 bytes, or three floats per position.
  w.load_cp(0xB0, 12);
  w.draw(GX_QUADS, 0, 4);
  for (uint8_t i = 0; i < 4; ++i) w.u8(i);
  w.load_bp(0x41, 0x13);  // force a second record
  w.draw(GX_QUADS, 0, 4);
  for (uint8_t i = 4; i < 8; ++i) w.u8(i);
  flush();
  auto d = draws();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].draw.immediates[4], d[1].draw.immediates[4]);
  // Two records with the same word 4 and storage of just one array (96 bytes) show that the second
  // draw reused the first upload.
  EXPECT_EQ(rec::frame().storage.size, sizeof positions);
  EXPECT_EQ(d[0].draw.vertex_length, 4u);
}

TEST_F(DrawTest, FogRangeTablesAreCachedByKeyAndTheOldestIsEvicted) {
  FogRangeKey first{};
  first.target_width = 640;
  first.columns = 4;
  // Fills the cache to its 32 entries. The key for i = 0 equals first, so first is the oldest
  // entry.
  for (uint32_t i = 0; i < 32; ++i) {
    FogRangeKey k = first;
    k.center_offset = static_cast<float>(i);
    fog_range_table(k);
  }
  fog_range_table(first);  // a hit does not move the entry
  EXPECT_EQ(fog_range_cache_keys().front(), first);
  FogRangeKey extra = first;
  extra.center_offset = 100;
  // The 33rd key pushes out the entry inserted first, even though it was just used: eviction goes
  // by insertion, not by last use.
  fog_range_table(extra);
  auto keys = fog_range_cache_keys();
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_FALSE(keys.front() == first);
  EXPECT_TRUE(keys.back() == extra);

  // The table: sqrt(x^2 + k^2) / k per column, with k from the swapped pairs / 64.
  FogRangeKey k{};
  // 64 / 64 makes k equal to 1. With two columns over a width of 2, the column centres lie 0.5
  // left and right of the middle, so both entries are sqrt(0.25 + 1), about 1.118.
  for (int i = 0; i < 10; ++i) k.k[i] = 64;
  k.target_width = 2;
  k.columns = 2;
  auto t = build_fog_range_table(k);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FLOAT_EQ(t[0], std::sqrt(0.25f + 1.0f));
  EXPECT_FLOAT_EQ(t[1], t[0]);

  // A draw with fog range on carries the table's offset in immediates word 2.
  w.load_bp(0xE8, 342 | (1 << 10));
  vertices(w, GX_QUADS, 4);
  flush();
  ASSERT_FALSE(draws().empty());
  EXPECT_GT(rec::frame().storage.size, 0u);
  // The word counts in units of 4 bytes, and the table must start on a multiple of 256 bytes.
  EXPECT_EQ(draws().back().draw.immediates[2] * 4 % 256, 0u);
}

using DrawDeathTest = DrawTest;

TEST_F(DrawDeathTest, UnknownOpcodeDumpsAndEnds) {
  for (int i = 0; i < 20; ++i) w.u8(static_cast<uint8_t>(i == 0 ? 0 : 0));
  w.u8(0x18);
  w.u8(0xAB);
  // The twenty zero bytes pass as no-ops, so the bad opcode sits at position 20. The dump starts
  // 16 bytes earlier, at 4, and stops at 21, where the stream ends; brackets mark the failing
  // byte.
  EXPECT_EXIT(run(bytes), testing::KilledBySignal(SIGABRT),
              "hex dump \\(pos 4-21\\): 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00\\[18\\] ab\n.*command_processor: unknown opcode 0x18 at pos 20");
}

TEST_F(DrawDeathTest, BrokenStreamsEndTheProcess) {
  struct Case {
    const char* name;
    void (*emit)(StreamWriter&);
    // Matched as a regular expression against stderr. In the draw overrun, four vertices of 12
    // bytes need 48, and position 3 is just behind the opcode and the 16-bit count.
    const char* message;
  } cases[] = {
      {"reader overrun", [](StreamWriter& w) { w.u8(0x61); w.u16(0); },
       "Reader overrun: need 4 bytes at offset 1, have 2"},
      {"draw overrun", [](StreamWriter& w) { w.draw(GX_QUADS, 0, 4); w.u32(0); },
       "hex dump around draw cmd.*draw vertex data overrun: need 48 bytes at pos 3, have 4"},
      {"unsupported primitive", [](StreamWriter& w) { w.draw(0x88, 0, 0); },
       "unsupported primitive type 136"},
      {"sized draw of part vertices",
       [](StreamWriter& w) { uint8_t d[13] = {}; w.draw_sized(GX_QUADS, 0, d, 13); },
       "GX_CORVANE_DRAW_SIZED: 13 bytes is not a whole number of size-12 vertices"},
      {"indexed draw of quads",
       [](StreamWriter& w) { w.draw_indexed(GX_QUADS, 0, 0, {}, nullptr, 0); },
       "GX_CORVANE_DRAW_INDEXED: primitive must be GX_TRIANGLES, got 128"},
      {"indexed XF load from an unmapped array",
       [](StreamWriter& w) { w.load_xf_indexed(22, 0, 0x400, 9); },
       "indexed XF load from unmapped array 22"},
      {"indexed XF load outside the array",
       [](StreamWriter& w) {
         // Static because the stream keeps only the address, and the lambda has returned before
         // the stream is run.
         static float m[12];
         w.load_array_base(21, reinterpret_cast<uintptr_t>(m), sizeof m, 1);
         // Sets a stride of 48 for array 21, so index 1 starts at offset 48, exactly the end of
         // the 48-byte array. The load of 12 words then lies wholly outside.
         w.load_cp(0xBC, 48);
         w.load_xf_indexed(21, 1, 0, 12);
       },
       "indexed XF load outside array 21: offset=48, size=48, array size=48"},
  };
  for (const Case& c : cases) {
    // Clearing the bytes is enough here: the run dies in a child process, so the decoder state of
    // this process stays as SetUp left it.
    bytes.clear();
    c.emit(w);
    EXPECT_EXIT(run(bytes), testing::KilledBySignal(SIGABRT), c.message) << c.name;
  }
}
