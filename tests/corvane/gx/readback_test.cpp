// Captures without a device: the client's checks and the FIFO bytes it writes, the command
// side's jobs and arena blocks in a recording frame, copy layouts and sizes, and reads.
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <span>
#include <thread>

#include "corvane/gfx/readback.h"
#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "corvane/gx/readback.h"
#include "corvane/texture/gx_format.h"
#include "corvane/texture/texture.h"
#include "gx_test_util.h"
#include "testing/gx_api_probe/fifo_capture.h"

using namespace gxtest;
namespace rb = corvane::gx::readback;
namespace core = corvane::gfx::readback;
namespace gfx = corvane::gfx;

namespace {

// Lines of the two readback modules, without the level.
std::vector<std::string> readback_lines() {
  // Other modules log into g_log too, so lines are picked by the words "capture" and "read". The
  // cut is at the first ": ", which ends the level: "warning: capture rejected: x" becomes
  // "capture rejected: x".
  std::vector<std::string> out;
  for (const std::string& l : g_log)
    if (l.find("capture") != std::string::npos || l.find("read") != std::string::npos)
      out.push_back(l.substr(l.find(": ") + 2));
  return out;
}

std::shared_ptr<gfx::TextureRef> copy_texture(uint32_t format, uint32_t width,
                                              uint32_t height) {
  auto t = std::make_shared<gfx::TextureRef>();
  t->size = {width, height, 1};
  t->gx_format = format;
  return t;
}

// Registers a finished copy at an address, as if the game had made it. Only the texture grows with
// scale: 640x480 at scale 2 has a 1280x960 texture but keeps 640x480 as its logical size, which is
// the size a readback returns. pixel_format is the EFB format at the time of the copy and decides
// on quantizing.
void add_copy(uint64_t address, uint32_t format, uint32_t width, uint32_t height,
              uint32_t pixel_format = 1, uint32_t scale = 1) {
  copy_texture_entry(address) = {copy_texture(format, width * scale, height * scale), 1,
                                 {address, width * scale, height * scale, format}, width, height,
                                 pixel_format};
}

// Reads a parameter block back out of a frame's arena. The range must be exactly as long as T;
// otherwise the expectation fails and the caller gets a zeroed T instead of bytes from a
// neighbouring block. T must be trivially copyable.
template <typename T>
T arena_block(const gfx::ByteBuffer& arena, gfx::Range r) {
  T out{};
  EXPECT_EQ(gfx::range_length(r), sizeof(T));
  if (gfx::range_length(r) == sizeof(T)) std::memcpy(&out, arena.data + gfx::range_offset(r), sizeof(T));
  return out;
}

// Most tests skip the processor thread: decode() runs the command processor on the test's own
// thread, so the recording can be read straight after it. SetUp resets the readback core before it
// creates the handle, which makes 1 the first sequence number of every test. The log is captured
// for the whole life of the fixture; tests clear g_log where earlier lines would disturb them.
class Readback : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    core::reset();
    core::set_enabled(true);
    handle = core::create();
  }
  void TearDown() override {
    core::set_enabled(false);
    core::reset();
    fifo::set_completion_callback(nullptr);
  }
  // Runs the stream through the command processor into the recording frame.
  void decode() {
    // The result is the number of bytes consumed, so a command that reads too much or too little
    // of its payload fails here in every test.
    EXPECT_EQ(run(bytes), bytes.size());
    bytes.clear();
  }
  rb::ReadbackHandle handle = 0;
  std::vector<uint8_t> bytes;
  StreamWriter w{bytes};
  LogCapture log;
};

}  // namespace

// Each row makes one capture call. A refused capture must return false, leave the FIFO as it was
// and log exactly one line with the reason, or none at all while readback is off.
TEST_F(Readback, ClientRejectsBadCapturesAndWritesNothing) {
  gxprobe::FifoCapture capture;
  // One item over the limit. The keys are distinct and every point lies inside the EFB, so the
  // item count is the only thing wrong, and the first 4096 make a capture that is accepted.
  std::vector<rb::PeekItem> many(4097);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = {i, i & 1, uint16_t(i % 640), 7};
  // The equal keys are not neighbours, so comparing each item only with the one before would miss
  // them.
  const rb::PeekItem dup[] = {{5, 0, 1, 1}, {9, 1, 2, 2}, {5, 0, 3, 3}};
  const rb::PeekItem kind2[] = {{1, 0, 0, 0}, {2, 2, 0, 0}};
  const rb::PeekItem outside[] = {{1, 0, 639, 479}, {2, 1, 640, 0}};
  const rb::PeekItem below[] = {{1, 0, 0, 480}};
  const rb::PeekItem one[] = {{1, 0, 0, 0}};
  // The bad item comes second: a single null source refuses the whole capture, and the good first
  // item is not written on its own. With a count of 1 the same array is valid.
  const rb::CopyItem null_source[] = {{1, 0x1000}, {2, 0}};
  const rb::CopyItem copy_dup[] = {{3, 0x1000}, {3, 0x2000}};
  uint8_t list[256];
  struct Row {
    const char* name;
    std::function<bool()> capture;
    const char* message;  // after "capture rejected: "; null: accepted; "" : refused silently
  };
  const Row rows[] = {
      {"4096 items", [&] { return rb::capture_efb(handle, many.data(), 4096, 1); }, nullptr},
      {"4097 items", [&] { return rb::capture_efb(handle, many.data(), 4097, 1); },
       "capture exceeds the item limit"},
      {"4097 copies",
       [&] {
         std::vector<rb::CopyItem> c(4097);
         for (uint32_t i = 0; i < c.size(); ++i) c[i] = {i, 0x1000};
         return rb::capture_copies(handle, c.data(), 4097);
       },
       "capture exceeds the item limit"},
      {"keys 5, 9, 5", [&] { return rb::capture_efb(handle, dup, 3, 1); }, "duplicate key 0x5"},
      {"copy keys 3, 3", [&] { return rb::capture_copies(handle, copy_dup, 2); },
       "duplicate key 0x3"},
      {"kind 2", [&] { return rb::capture_efb(handle, kind2, 2, 1); }, "invalid peek kind 2"},
      {"x 640", [&] { return rb::capture_efb(handle, outside, 2, 1); },
       "EFB point (640, 0) is outside the 640x480 EFB"},
      {"y 480", [&] { return rb::capture_efb(handle, below, 1, 1); },
       "EFB point (0, 480) is outside the 640x480 EFB"},
      {"count 0", [&] { return rb::capture_efb(handle, one, 0, 1); }, "invalid capture arguments"},
      {"null items", [&] { return rb::capture_efb(handle, nullptr, 1, 1); },
       "invalid capture arguments"},
      {"null copies", [&] { return rb::capture_copies(handle, nullptr, 1); },
       "invalid capture arguments"},
      {"invalid handle", [&] { return rb::capture_efb(handle + (1ull << 32), one, 1, 1); },
       "invalid capture arguments"},
      {"handle 0", [&] { return rb::capture_copies(0, null_source, 1); },
       "invalid capture arguments"},
      {"display list",
       [&] {
         fifo::begin_display_list(list, sizeof list);
         const bool ok = rb::capture_efb(handle, one, 1, 1);
         EXPECT_EQ(fifo::end_display_list(), 0u);  // nothing went into the list either
         return ok;
       },
       "captures cannot be recorded into display lists"},
      {"null source", [&] { return rb::capture_copies(handle, null_source, 2); },
       "null copy source"},
      {"readback off",
       [&] {
         core::set_enabled(false);
         // Both calls have good arguments, so only the switch can refuse them. The second runs
         // because the first returns false.
         const bool ok = rb::capture_efb(handle, one, 1, 1) || rb::capture_copies(handle, null_source, 1);
         core::set_enabled(true);
         return ok;
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_log.clear();
    // Throws away the bytes of the row before, so that written holds this row's output only.
    capture.take();
    const uint32_t before = fifo::buffer_size();
    const bool accepted = row.capture();
    const std::vector<uint8_t> written = capture.take();
    if (row.message == nullptr) {
      EXPECT_TRUE(accepted);
      // The header takes 24 bytes: command 1, subcommand 2, handle 8, sequence 8, count 4, alpha
      // mode 1. Each item takes 13: key 8, kind 1, x 2, y 2.
      EXPECT_EQ(written.size(), 24u + 13u * 4096u);
      EXPECT_TRUE(g_log.empty());
      continue;
    }
    EXPECT_FALSE(accepted);
    EXPECT_EQ(fifo::buffer_size(), before);
    EXPECT_TRUE(written.empty());
    if (*row.message == '\0') {
      EXPECT_TRUE(g_log.empty());
    } else {
      ASSERT_EQ(g_log.size(), 1u);
      EXPECT_EQ(g_log[0], std::string("warning: capture rejected: ") + row.message);
    }
  }
  // Only the accepted capture took a sequence number.
  EXPECT_EQ(core::next_sequence(handle), 2u);
}

// Checks the bytes twice: against StreamWriter, which the command side tests use as their source,
// and then field by field at fixed offsets, so that a mistake shared by both writers still shows.
// The values have a different number in each byte, which reveals a swapped order.
TEST_F(Readback, CapturesAreWrittenBigEndianWithTheNextSequence) {
  gxprobe::FifoCapture capture;
  const rb::PeekItem peeks[] = {{0x0102030405060708, 1, 0x0123, 0x0156},
                                {0xF0, 0, 639, 479}};
  ASSERT_TRUE(rb::capture_efb(handle, peeks, 2, 2));
  const rb::CopyItem copies[] = {{0xAA, 0x1122334455667788}};
  ASSERT_TRUE(rb::capture_copies(handle, copies, 1));
  const std::vector<uint8_t> got = capture.take();
  std::vector<uint8_t> want;
  StreamWriter e(want);
  const StreamWriter::PeekItem items[] = {{0x0102030405060708, 1, 0x0123, 0x0156},
                                          {0xF0, 0, 639, 479}};
  e.readback_peek(handle, 1, 2, items);
  const StreamWriter::CopyItem copy_items[] = {{0xAA, 0x1122334455667788}};
  e.readback_copy(handle, 2, copy_items);
  EXPECT_EQ(got, want);
  // The peek command is 24 + 2 * 13 = 50 bytes. The copy command has no alpha mode, so its header
  // is 23 bytes, followed by 16 for its one item (key 8, address 8).
  ASSERT_EQ(got.size(), 24u + 26u + 23u + 16u);
  EXPECT_EQ(got[0], 0x50);
  EXPECT_EQ(load_u16(got.data() + 1), 0x0050);
  EXPECT_EQ(load_u64(got.data() + 3), handle);
  EXPECT_EQ(load_u64(got.data() + 11), 1u);
  EXPECT_EQ(load_u32(got.data() + 19), 2u);
  EXPECT_EQ(got[23], 2);  // alpha mode
  EXPECT_EQ(load_u64(got.data() + 24), 0x0102030405060708u);
  EXPECT_EQ(got[32], 1);
  EXPECT_EQ(load_u16(got.data() + 33), 0x0123);
  EXPECT_EQ(load_u16(got.data() + 35), 0x0156);
  // The second command starts at byte 50, right behind the first, and carries sequence 2: peeks
  // and copies on one handle share a single count.
  EXPECT_EQ(load_u16(got.data() + 50 + 1), 0x0051);
  EXPECT_EQ(load_u64(got.data() + 50 + 11), 2u);
}

TEST_F(Readback, GxApiForwardsAddTheShadowAlphaMode) {
  static uint8_t buffer[0x10000];
  gxprobe::FifoCapture capture;
  init(buffer, sizeof buffer);
  flush_dirty_state();
  // Drops whatever init and the flush wrote, so the sizes below count the capture commands alone.
  capture.take();
  GXPokeAlphaRead(2);
  const rb::ReadbackHandle h = readback_create();
  EXPECT_TRUE(core::is_valid(h));
  const rb::PeekItem peek[] = {{1, 1, 10, 20}};
  ASSERT_TRUE(readback_peek_efb(h, peek, 1));
  std::vector<uint8_t> got = capture.take();
  ASSERT_EQ(got.size(), 37u);
  // The caller passes no alpha mode here; the byte comes from the last GXPokeAlphaRead, and the
  // second capture below shows it following a change to 0.
  EXPECT_EQ(got[23], 2);
  GXPokeAlphaRead(0);
  ASSERT_TRUE(readback_peek_efb(h, peek, 1));
  got = capture.take();
  ASSERT_EQ(got.size(), 37u);
  EXPECT_EQ(got[23], 0);
  EXPECT_EQ(load_u64(got.data() + 11), 2u);
  const rb::CopyItem copy[] = {{1, 0x40}};
  ASSERT_TRUE(readback_copy(h, copy, 1));
  EXPECT_EQ(capture.take().size(), 39u);
  // Stands in for the command side and the GPU: a job with sequence 1 is made and completed by
  // hand, so readback_read has a result to return without a device.
  auto job = core::create_job(h, 1, core::kJobEfbGather, {{1, 0, 4}}, 4);
  const uint32_t value = 0xDEADBEEF;
  core::complete_job(*job, {reinterpret_cast<const uint8_t*>(&value), 4});
  uint32_t out = 0;
  rb::ReadRequest r{1, &out, 4, false};
  EXPECT_TRUE(readback_read(h, &r, 1));
  EXPECT_EQ(out, value);
  readback_destroy(h);
  EXPECT_FALSE(core::is_valid(h));
}

// Follows one command from its bytes to the job: the entries the client will look up, the points
// in the storage arena and the parameters in the uniform arena. The items come unsorted by key on
// purpose, because entries are sorted while points keep the order of the stream.
TEST_F(Readback, PeekCommandMakesAJobWithItsPointsAndBlock) {
  g_decoded.pixel_format = 1;
  const StreamWriter::PeekItem items[] = {{0x30, 1, 5, 6}, {0x10, 0, 639, 479}, {0x20, 1, 0, 0}};
  // Both halves of the handle are set, so losing or swapping one would show in the comparison
  // below.
  w.readback_peek(0x0000000700000003, 42, 1, items);
  w.load_bp(0x4F, 0x55);  // the command ends where its payload ends
  decode();
  EXPECT_EQ(g_decoded.bp[0x4F] & 0xFF, 0x55u);
  const std::vector<rec::Peek> peeks = rec::peeks();
  ASSERT_EQ(peeks.size(), 1u);
  EXPECT_EQ(peeks[0].handle, 0x0000000700000003u);
  EXPECT_EQ(peeks[0].sequence, 42u);
  EXPECT_EQ(peeks[0].point_count, 3u);
  const gfx::detail::FramePacket& f = rec::frame();
  ASSERT_EQ(f.readback_jobs.size(), 1u);
  const core::Job& job = *f.readback_jobs[0];
  EXPECT_EQ(job.kind, core::kJobEfbGather);
  EXPECT_EQ(job.output_bytes, 12u);
  // Entries sorted by key; item i's word at 4i.
  ASSERT_EQ(job.packet->entries.size(), 3u);
  EXPECT_EQ(job.packet->entries[0].key, 0x10u);
  // Key 0x10 was the second item, so its word is at 4 * 1 = 4. Sorting moves the entry, not the
  // place of its result.
  EXPECT_EQ(job.packet->entries[0].offset, 4u);
  EXPECT_EQ(job.packet->entries[1].offset, 8u);
  EXPECT_EQ(job.packet->entries[2].key, 0x30u);
  EXPECT_EQ(job.packet->entries[2].offset, 0u);
  EXPECT_EQ(job.packet->entries[2].size, 4u);
  // Three points of 8 words, 32 bytes each.
  ASSERT_EQ(gfx::range_length(job.points), 96u);
  uint32_t points[24];
  std::memcpy(points, f.storage.data + gfx::range_offset(job.points), sizeof points);
  // Words 0 and 1 of a point are x and y in EFB coordinates, word 4 is the index of the output
  // word and word 5 the kind. The second point is thus 639, 479 with output word 1 and kind 0.
  const uint32_t want_points[24] = {5, 6, 1, 1, 0, 1, 1, 1,  639, 479, 1, 1, 1, 0, 1, 1,
                                    0, 0, 1, 1, 2, 1, 1, 1};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(points[i], want_points[i]) << i;
  const auto params = arena_block<rb::GatherParams>(f.uniforms, job.params);
  // Words 4 to 7 are the scale as fractions, 640/640 across and 480/480 down, and words 8 and 9
  // the target size.
  const uint32_t want[12] = {3, 3, 0, 0, 640, 640, 480, 480, 640, 480, 0, 0};
  uint32_t got[12];
  std::memcpy(got, &params, sizeof got);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << i;
  // The job is an op of its own.
  EXPECT_EQ(f.ops.back().type, gfx::OpType::ReadbackJob);
  EXPECT_TRUE(readback_lines().empty());
}

TEST_F(Readback, PeekScaleFollowsTheRenderTarget) {
  // The target is twice the EFB in both directions. The scale is kept as a fraction, 1280/640, so
  // the corner x = 639 lands at 639 * 1280 / 640 = 1278, inside the target.
  rec::begin_frame(1280, 960);
  const StreamWriter::PeekItem corner[] = {{1, 0, 639, 479}};
  w.readback_peek(handle, 1, 1, corner);
  decode();
  ASSERT_EQ(rec::peeks().size(), 1u);
  auto p = arena_block<rb::GatherParams>(rec::frame().uniforms, rec::peeks()[0].params);
  EXPECT_EQ(p.scale_num_x, 1280u);
  EXPECT_EQ(p.scale_den_x, 640u);
  EXPECT_EQ(p.scale_num_y, 960u);
  EXPECT_EQ(p.scale_den_y, 480u);
  EXPECT_EQ(p.target_width, 1280u);
  EXPECT_EQ(p.target_height, 960u);

  // Scaling mode 2 uses EFB coordinates unscaled: a point outside a smaller target fails.
  g_scale_mode = 2;
  rec::begin_frame(320, 240);
  // 639 is not below 320, so this command makes no job. The next one uses the last valid point of
  // a 320x240 target and must still be decoded, which leaves one peek in the frame.
  w.readback_peek(handle, 2, 1, corner);
  const StreamWriter::PeekItem inside[] = {{1, 0, 319, 239}};
  w.readback_peek(handle, 3, 1, inside);
  decode();
  ASSERT_EQ(rec::peeks().size(), 1u);
  p = arena_block<rb::GatherParams>(rec::frame().uniforms, rec::peeks()[0].params);
  EXPECT_EQ(p.scale_num_x, 1u);
  EXPECT_EQ(p.scale_den_y, 1u);
  EXPECT_EQ(readback_lines(), std::vector<std::string>{
                                  "capture failed: EFB point (639, 479) is outside the render target"});
}

// The stream is written directly, without the client's checks, so the command side has to catch
// bad state and bad points itself. Each row ends either in one job and no log line, or in no job
// and one line.
TEST_F(Readback, PeekCommandFailures) {
  // One colour item (kind 1) among depth items is enough to make the alpha mode matter. The depth
  // list with the same RGB565 format and mode 2 is accepted, since depth has no alpha.
  const StreamWriter::PeekItem color[] = {{1, 1, 0, 0}, {2, 0, 0, 0}};
  const StreamWriter::PeekItem depth[] = {{1, 0, 0, 0}, {2, 0, 3, 3}};
  // 700 fits the 16-bit field but lies beyond the 640 columns of the target.
  const StreamWriter::PeekItem far_point[] = {{1, 0, 700, 0}};
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::span<const StreamWriter::PeekItem> items;
    uint8_t alpha;
    const char* message;  // null: a job
  };
  const Row rows[] = {
      {"RGB565 and GX_READ_NONE", [] { g_decoded.pixel_format = 2; }, color, 2,
       "GX_READ_NONE alpha requires an EFB format with alpha"},
      {"RGB565, depth only", [] { g_decoded.pixel_format = 2; }, depth, 2, nullptr},
      {"RGB565 and GX_READ_FF", [] { g_decoded.pixel_format = 2; }, color, 1, nullptr},
      {"RGBA6 and GX_READ_NONE", [] { g_decoded.pixel_format = 1; }, color, 2, nullptr},
      {"no frame", [] { rec::end_frame(); }, depth, 1, "no active frame to capture"},
      {"offscreen",
       [] {
         std::vector<uint8_t> b;
         StreamWriter(b).begin_offscreen(64, 64);
         run(b);
       },
       depth, 1, "EFB capture inside an offscreen framebuffer is unsupported"},
      {"no pass", [] { corvane::gfx::end_current_pass(); }, depth, 1, "EFB size is unknown"},
      {"outside the EFB", [] {}, far_point, 1, "EFB point (700, 0) is outside the render target"},
  };
  uint64_t sequence = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The order counts: the reset gives each row a fresh frame and format, setup then spoils what
    // the row is about, and the log is cleared last so that lines from setup are not taken for the
    // command's.
    reset_all();
    row.setup();
    g_log.clear();
    w.readback_peek(handle, sequence++, row.alpha, row.items);
    decode();
    if (row.message == nullptr) {
      EXPECT_EQ(rec::peeks().size(), 1u);
      EXPECT_TRUE(readback_lines().empty());
    } else {
      EXPECT_TRUE(rec::peeks().empty());
      EXPECT_EQ(readback_lines(), std::vector<std::string>{std::string("capture failed: ") + row.message});
    }
    // Closes the framebuffer a row opened, so the next row starts on the EFB again.
    if (corvane::gfx::is_offscreen_active()) {
      std::vector<uint8_t> b;
      StreamWriter(b).end_offscreen();
      run(b);
    }
  }
}

// The client cannot see the decoded EFB format, so it accepts the capture and spends sequence 1 on
// it; the command side then refuses it. The number is not given back, and the next capture, with
// an alpha mode that RGB565 allows, arrives with sequence 2.
TEST_F(Readback, ClientSequenceAdvancesWhenTheCommandSideFails) {
  fifo::init();
  g_decoded.pixel_format = 2;
  const rb::PeekItem color[] = {{1, 1, 0, 0}};
  ASSERT_TRUE(rb::capture_efb(handle, color, 1, rb::GX_READ_NONE));
  // Here the command goes through the real processor thread. No FIFO frame is open, so drain() is
  // what publishes the bytes, and it returns only after they are decoded, which makes the
  // recording readable from this thread.
  fifo::drain();
  EXPECT_TRUE(rec::peeks().empty());
  EXPECT_EQ(readback_lines(), std::vector<std::string>{
                                  "capture failed: GX_READ_NONE alpha requires an EFB format with alpha"});
  ASSERT_TRUE(rb::capture_efb(handle, color, 1, rb::GX_READ_FF));
  fifo::drain();
  ASSERT_EQ(rec::peeks().size(), 1u);
  EXPECT_EQ(rec::peeks()[0].sequence, 2u);
  fifo::shutdown();
}

TEST_F(Readback, CommandsOverTheItemLimitConsumeTheirPayload) {
  for (uint16_t sub : {GX_CORVANE_READBACK_PEEK, GX_CORVANE_READBACK_COPY}) {
    SCOPED_TRACE(sub);
    g_log.clear();
    w.ext(sub);
    w.u64(handle);
    w.u64(1);
    // One more than the limit of 4096. The client refuses such a count, so the header is written
    // by hand.
    w.u32(4097);
    if (sub == GX_CORVANE_READBACK_PEEK) w.u8(1);
    // A payload of the full announced length: 4097 * 13 = 53261 bytes for peeks, 4097 * 16 = 65552
    // for copies. A refused command still has to step over all of it to find the next one.
    bytes.resize(bytes.size() + 4097u * (sub == GX_CORVANE_READBACK_PEEK ? 13u : 16u));
    w.load_bp(0x4F, 0x66);
    decode();
    EXPECT_EQ(g_decoded.bp[0x4F] & 0xFF, 0x66u);
    EXPECT_TRUE(rec::frame().readback_jobs.empty());
    EXPECT_EQ(readback_lines(),
              std::vector<std::string>{"capture failed: capture exceeds the item limit"});
    // Otherwise the value left by the first subcommand would satisfy the check for the second.
    g_decoded.bp[0x4F] = 0;
  }
}

// The copies are packed in stream order, each starting where the last one ended, while the entries
// are sorted by key. Key 3 comes first in the stream and so has offset 0, although its entry is
// third.
TEST_F(Readback, CopyCommandPacksEachCopyAfterTheLast) {
  add_copy(0x8000, gfx::GX_TF_RGBA8, 640, 480, 1, 2);  // a copy at render scale 2
  add_copy(0x9000, gfx::GX_CTF_R8, 10, 10, 2);
  add_copy(0xA000, gfx::GX_TF_I4, 10, 10);
  // Keys 3 and 1 name the same source: only keys must be unique, and the copy is packed twice.
  const StreamWriter::CopyItem items[] = {{3, 0x8000}, {1, 0x8000}, {2, 0xA000}, {9, 0x9000}};
  w.readback_copy(handle, 7, items);
  decode();
  const std::vector<rec::CopyReadback> copies = rec::copy_readbacks();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].sequence, 7u);
  // Two 640x480 RGBA8 copies, then 128 bytes of I4, then 2 x 3 tiles of R8.
  const uint32_t rgba = 640 * 480 * 4;
  // I4 has 8x8 tiles, so 10x10 takes 2 x 2 tiles of 32 bytes = 128. R8 has 8x4 tiles, so it takes
  // 2 x 3 = 6, or 192 bytes.
  EXPECT_EQ(copies[0].output_bytes, 2 * rgba + 128 + 6 * 32);
  const core::Job& job = *rec::frame().readback_jobs[0];
  EXPECT_EQ(job.kind, core::kJobCopyPack);
  const struct {
    uint64_t key;
    uint32_t offset, size;
  } want_entries[] = {{1, rgba, rgba}, {2, 2 * rgba, 128}, {3, 0, rgba}, {9, 2 * rgba + 128, 192}};
  ASSERT_EQ(job.packet->entries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(job.packet->entries[i].key, want_entries[i].key);
    EXPECT_EQ(job.packet->entries[i].offset, want_entries[i].offset) << i;
    EXPECT_EQ(job.packet->entries[i].size, want_entries[i].size) << i;
  }
  ASSERT_EQ(job.copies.size(), 4u);
  // Each row holds the five layout values, then tiles per row, logical size, texture size, length
  // and start in 32-bit words, and the quantize flag. For the first RGBA8 copy that is 640 / 4 =
  // 160 tiles per row and 1228800 / 4 = 307200 words from word 0; the second starts at word
  // 307200.
  const uint32_t want_params[4][16] = {
      {3, 6, 4, 4, 64, 160, 640, 480, 1280, 960, rgba / 4, 0, 1, 0, 0, 0},
      {3, 6, 4, 4, 64, 160, 640, 480, 1280, 960, rgba / 4, rgba / 4, 1, 0, 0, 0},
      {0, 1, 8, 8, 32, 2, 10, 10, 10, 10, 32, rgba / 2, 0, 0, 0, 0},
      {1, 0, 8, 4, 32, 2, 10, 10, 10, 10, 48, rgba / 2 + 32, 0, 0, 0, 0},  // RGB565 EFB: no quantize
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto p = arena_block<rb::PackParams>(rec::frame().uniforms, job.copies[i].params);
    uint32_t got[16];
    std::memcpy(got, &p, sizeof got);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(got[k], want_params[i][k]) << i << ", " << k;
    EXPECT_EQ(job.copies[i].words, want_params[i][10]);
    // The job must hold the very texture registered for the address, so the pointers are compared,
    // not the contents.
    EXPECT_EQ(job.copies[i].texture, find_copy_texture(items[i].source)->texture);
  }
  EXPECT_TRUE(readback_lines().empty());
}

// As with the peeks, a failure makes no job at all and logs one line. The limit is inclusive: 4096
// * 2048 * 4 bytes are exactly 32 MiB and pass, while four more rows, one row of tiles, add 65536
// bytes and fail. The unknown address 0x1000 is printed in decimal, as 4096.
TEST_F(Readback, CopyCommandFailures) {
  struct Row {
    const char* name;
    uint32_t format, width, height;
    bool mapped;  // false: the address has no copy
    const char* message;  // null: a job
  };
  const Row rows[] = {
      {"unknown address", 6, 8, 8, false, "4096 is not a texture copy destination"},
      {"CMPR", gfx::GX_TF_CMPR, 8, 8, true, "native readback of copy format 0xe is unsupported"},
      {"C8", gfx::GX_TF_C8, 8, 8, true, "native readback of copy format 0x9 is unsupported"},
      {"zero width", 6, 0, 8, true, "native readback of copy format 0x6 is unsupported"},
      {"exactly 32 MiB", 6, 4096, 2048, true, nullptr},
      {"over 32 MiB", 6, 4096, 2052, true, "capture payload limit reached"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_all();
    g_log.clear();
    if (row.mapped) add_copy(0x1000, row.format, row.width, row.height);
    const StreamWriter::CopyItem items[] = {{1, 0x1000}};
    w.readback_copy(handle, 1, items);
    decode();
    if (row.message == nullptr) {
      ASSERT_EQ(rec::copy_readbacks().size(), 1u);
      EXPECT_EQ(rec::copy_readbacks()[0].output_bytes, 0x2000000u);
      EXPECT_TRUE(readback_lines().empty());
    } else {
      EXPECT_TRUE(rec::frame().readback_jobs.empty());
      EXPECT_EQ(readback_lines(), std::vector<std::string>{std::string("capture failed: ") + row.message});
    }
  }
  // The limit counts the whole capture.
  reset_all();
  g_log.clear();
  // Each copy is 4096 * 1024 * 4 bytes = 16 MiB. Two would reach the limit exactly; the third
  // passes it and takes the first two down with it.
  add_copy(0x1000, 6, 4096, 1024);
  const StreamWriter::CopyItem three[] = {{1, 0x1000}, {2, 0x1000}, {3, 0x1000}};
  w.readback_copy(handle, 1, three);
  decode();
  EXPECT_TRUE(rec::frame().readback_jobs.empty());
  EXPECT_EQ(readback_lines(), std::vector<std::string>{"capture failed: capture payload limit reached"});
}

TEST_F(Readback, CopyFormatLayoutTable) {
  using namespace corvane::gfx;
  struct Row {
    std::vector<uint32_t> formats;
    uint32_t family, encoding, tile_width, tile_height, tile_bytes;
    bool quantize;
  };
  const Row rows[] = {
      {{GX_TF_I4, GX_CTF_R4, GX_CTF_Z4}, 0, 1, 8, 8, 32, false},
      {{GX_TF_I8, GX_TF_Z8, GX_CTF_Z8M, GX_CTF_Z8L}, 1, 0, 8, 4, 32, false},
      {{GX_TF_IA4, GX_CTF_RA4}, 1, 2, 8, 4, 32, false},
      {{GX_TF_IA8, GX_TF_Z16, GX_CTF_Z16L}, 2, 3, 4, 4, 32, false},
      {{GX_TF_RGB565}, 2, 4, 4, 4, 32, false},
      {{GX_TF_RGB5A3}, 2, 5, 4, 4, 32, false},
      {{GX_TF_RGBA8}, 3, 6, 4, 4, 64, true},
      {{GX_TF_Z24X8}, 3, 6, 4, 4, 64, false},
      {{GX_CTF_RA8, GX_CTF_RG8, GX_CTF_GB8}, 2, 3, 4, 4, 32, true},
      {{GX_CTF_A8, GX_CTF_R8, GX_CTF_G8, GX_CTF_B8}, 1, 0, 8, 4, 32, true},
  };
  // Collects every format of the table, so the loop further down can demand that all other values
  // below 64 are invalid. The size check of 23 also catches two names with one value.
  std::set<uint32_t> listed;
  for (const Row& row : rows) {
    for (uint32_t f : row.formats) {
      SCOPED_TRACE(f);
      listed.insert(f);
      const rb::CopyFormatLayout l = rb::copy_format_layout(f);
      EXPECT_TRUE(l.valid);
      EXPECT_EQ(l.family, row.family);
      EXPECT_EQ(l.encoding, row.encoding);
      EXPECT_EQ(l.tile_width, row.tile_width);
      EXPECT_EQ(l.tile_height, row.tile_height);
      EXPECT_EQ(l.tile_bytes, row.tile_bytes);
      EXPECT_EQ(l.quantize_eligible, row.quantize);
    }
  }
  EXPECT_EQ(listed.size(), 23u);
  for (uint32_t f = 0; f < 64; ++f)
    if (!listed.count(f)) {
      EXPECT_FALSE(rb::copy_format_layout(f).valid) << f;
    }
  // 70 is 64 + 6, and 6 is RGBA8: a lookup that kept only the low six bits would wrongly find a
  // layout.
  for (uint32_t f : {64u, 65u, 70u, 0xFFFFFFFFu}) EXPECT_FALSE(rb::copy_format_layout(f).valid);
  // Partial tiles count whole.
  EXPECT_EQ(rb::copy_byte_size(rb::copy_format_layout(GX_TF_I4), 10, 10), 128u);
  // 160 x 120 tiles of 64 bytes, the same as 4 bytes for each pixel.
  EXPECT_EQ(rb::copy_byte_size(rb::copy_format_layout(GX_TF_RGBA8), 640, 480), 1228800u);
  EXPECT_EQ(rb::copy_byte_size(rb::copy_format_layout(GX_TF_RGBA8), 0xFFFFFFFF, 0xFFFFFFFF),
            0x40000000ull * 0x40000000ull * 64);  // 64-bit arithmetic
}

TEST_F(Readback, ReadFillsRequestsOfTheLatestResult) {
  // Three entries in 16 bytes: key 1 at 0, key 2 with 8 bytes at 4, key 3 at 12.
  auto job = core::create_job(handle, 1, core::kJobCopyPack, {{1, 0, 4}, {2, 4, 8}, {3, 12, 4}}, 16);
  std::vector<uint8_t> bytes16(16);
  for (uint8_t i = 0; i < 16; ++i) bytes16[i] = uint8_t(0xA0 + i);
  uint32_t a = 0, c = 0;
  uint64_t b = 0;
  // found starts as true everywhere, so a false afterwards was set by read() and is not merely
  // left over. Key 2 asks for 4 bytes of an 8-byte entry, and key 4 does not exist.
  rb::ReadRequest r[4] = {{1, &a, 4, true}, {2, &b, 4, true}, {3, &c, 4, true}, {4, &a, 4, true}};
  EXPECT_FALSE(rb::read(handle, r, 4));  // nothing finished yet
  for (const auto& q : r) EXPECT_FALSE(q.found);
  core::complete_job(*job, bytes16);
  g_log.clear();
  // The return value says that a result was there to read, not that each request was met: two of
  // the four fail here, and found tells them apart.
  EXPECT_TRUE(rb::read(handle, r, 4));
  EXPECT_TRUE(r[0].found);
  EXPECT_FALSE(r[1].found);  // wrong size
  EXPECT_TRUE(r[2].found);
  EXPECT_FALSE(r[3].found);  // absent: not reported
  // The bytes A0 A1 A2 A3 are copied unchanged and read as a little-endian word. The missing key 4
  // has the same destination and must leave it alone.
  EXPECT_EQ(a, 0xA3A2A1A0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, 0xAFAEADACu);
  EXPECT_EQ(readback_lines(),
            std::vector<std::string>{"invalid read: key 0x2 has a 8-byte result, not 4"});

  // Requests in any order find their keys.
  uint32_t third = 0, first = 0;
  rb::ReadRequest backwards[2] = {{3, &third, 4, false}, {1, &first, 4, false}};
  EXPECT_TRUE(rb::read(handle, backwards, 2));
  EXPECT_TRUE(backwards[0].found && backwards[1].found);
  EXPECT_EQ(third, 0xAFAEADACu);
  EXPECT_EQ(first, 0xA3A2A1A0u);

  // Readable again until a newer capture completes.
  a = 0;
  EXPECT_TRUE(rb::read(handle, r, 1));
  EXPECT_EQ(a, 0xA3A2A1A0u);
  auto newer = core::create_job(handle, 2, core::kJobCopyPack, {{1, 0, 4}}, 4);
  // The newer capture exists but is not complete, so the older result stays readable; only
  // complete_job replaces it.
  EXPECT_TRUE(rb::read(handle, r, 1));
  EXPECT_EQ(a, 0xA3A2A1A0u);
  core::complete_job(*newer, std::vector<uint8_t>{1, 0, 0, 0});
  EXPECT_TRUE(rb::read(handle, r, 1));
  EXPECT_EQ(a, 1u);

  // Bad arguments.
  g_log.clear();
  // The first request is good, yet a null destination in the second refuses the whole call and
  // clears found on both.
  rb::ReadRequest null_dst[2] = {{1, &a, 4, true}, {3, nullptr, 4, true}};
  EXPECT_FALSE(rb::read(handle, null_dst, 2));
  EXPECT_FALSE(null_dst[0].found);
  EXPECT_FALSE(rb::read(handle, nullptr, 1));
  EXPECT_FALSE(rb::read(handle, r, 0));
  EXPECT_FALSE(rb::read(handle + (1ull << 32), r, 1));
  // One line for each of the four refused calls above.
  EXPECT_EQ(readback_lines(), std::vector<std::string>(4, "invalid read arguments"));
  g_log.clear();
  core::set_enabled(false);
  // Set by hand to show that read() clears it even when readback is off, where it returns false
  // without a log line.
  r[0].found = true;
  EXPECT_FALSE(rb::read(handle, r, 1));
  EXPECT_FALSE(r[0].found);
  EXPECT_TRUE(g_log.empty());
}

// One thread completes jobs while the test thread keeps reading. Every read must see one whole
// result, and the sequence seen may repeat but never go back.
TEST_F(Readback, ResultsPublishedFromAnotherThreadWhileTheClientReads) {
  constexpr uint32_t kResults = 2000;
  std::atomic<bool> done{false};
  std::thread gpu([&] {
    // Out of order in pairs: 2, 1, 4, 3, ...; the older of each pair is dropped.
    for (uint32_t s = 1; s + 1 <= kResults; s += 2) {
      // The newer of each pair is completed first, so the older arrives when it is already out of
      // date and must not replace it. kResults is even, which makes 2000 the newest result of the
      // last pair.
      for (uint32_t seq : {s + 1, s}) {
        auto job = core::create_job(handle, seq, core::kJobEfbGather, {{5, 0, 4}, {6, 4, 4}}, 8);
        // The second word is the complement of the first, so a mix of two results cannot pass the
        // check in the reader.
        const uint32_t words[2] = {seq, ~seq};
        core::complete_job(*job, {reinterpret_cast<const uint8_t*>(words), 8});
      }
    }
    done.store(true);
  });
  uint32_t last = 0;
  bool finished = false;
  while (!finished) {
    // Taken before the read, not after: once the flag is seen, the read that follows comes after
    // the last completion, so the final pass must find result 2000.
    finished = done.load();
    uint32_t v[2] = {};
    rb::ReadRequest r[2] = {{5, &v[0], 4, false}, {6, &v[1], 4, false}};
    // Until the first job completes there is nothing to read, and that is not an error.
    if (!rb::read(handle, r, 2)) continue;
    ASSERT_TRUE(r[0].found && r[1].found);
    EXPECT_EQ(v[1], ~v[0]);  // both words of one packet
    EXPECT_GE(v[0], last);   // never an older result
    last = v[0];
  }
  // The join comes before the log check, so the other thread can no longer add a line.
  gpu.join();
  EXPECT_EQ(last, kResults);
  EXPECT_TRUE(g_log.empty());
}
