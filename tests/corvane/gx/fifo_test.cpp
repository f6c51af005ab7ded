/*
 * Feeds GX commands through the FIFO and checks what the processor makes of them: decoded
 * registers, recorded draws and completion calls. A test builds bytes, hands them over with
 * call_display_list and waits in drain() before it looks at g_decoded or the recording. The
 * published and processed counters show how far the stream was handed over and decoded. While a
 * display list is open, the same calls fill the caller's buffer instead of the FIFO.
 */
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/gx/api.h"
#include "corvane/gx/fifo.h"
#include "gx_test_util.h"

using namespace gxtest;
namespace fifo = corvane::gx::fifo;

namespace {

// The order of the members matters: w is built on bytes, so bytes must be declared first. send()
// empties the vector, so each call hands over only what was written since the last.
class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    fifo::init();
  }
  void TearDown() override {
    fifo::shutdown();
    fifo::set_completion_callback(nullptr);
  }
  void send() {
    corvane::gx::call_display_list(bytes.data(), static_cast<uint32_t>(bytes.size()));
    bytes.clear();
  }
  std::vector<uint8_t> bytes;
  StreamWriter w{bytes};
};

std::atomic<int> g_done_calls{0};
void on_done() { g_done_calls.fetch_add(1); }

}  // namespace

TEST_F(FifoTest, ProcessorThreadIsNamed) {
  w.nop();
  send();
  fifo::drain();  // the thread has named itself before it processes anything
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    // Linux keeps at most 15 characters of a thread name, so the comparison is with the cut form.
    found |= name == "Corvane FIFO pr";
  }
  EXPECT_TRUE(found);
}

TEST_F(FifoTest, DrainWithNothingWrittenDoesNotWake) {
  const uint32_t before = fifo::detail::wake_count();
  fifo::drain();
  fifo::begin_frame();
  fifo::drain();
  corvane::gx::call_display_list(nullptr, 0);  // an empty block publishes nothing new
  EXPECT_EQ(fifo::detail::wake_count(), before);
}

TEST_F(FifoTest, WritesOutsideRecordingArePublishedOnlyByDrain) {
  w.load_bp(0x4F, 0x33);
  send();
  EXPECT_EQ(fifo::g_fifo.published.load(), 0u);
  EXPECT_EQ(fifo::g_fifo.processed.load(), 0u);
  fifo::drain();
  // A register load is 5 bytes: the command, the register number and a 24-bit value.
  EXPECT_EQ(fifo::g_fifo.processed.load(), 5u);
  EXPECT_EQ(g_decoded.bp[0x4F] & 0xFF, 0x33u);
  EXPECT_EQ(fifo::buffer_size(), 0u);  // rebased after the drain

  // Between end and begin of a frame too.
  fifo::begin_frame();
  fifo::end_frame();
  w.load_bp(0x4F, 0x34);
  send();
  // The counter runs on across drains: it still holds the first 5 bytes although the buffer was
  // rebased to 0.
  EXPECT_EQ(fifo::g_fifo.published.load(), 5u);
  fifo::drain();
  EXPECT_EQ(g_decoded.bp[0x4F] & 0xFF, 0x34u);
}

TEST_F(FifoTest, FramesThroughTheProcessorRecordTheirDraws) {
  fifo::begin_frame();
  position_only_format(w);
  send();
  // A frame's stream in several appends, larger than the first buffer (64 KiB).
  for (int block = 0; block < 50; ++block) {
    w.load_bp(0x41, static_cast<uint32_t>(block) * 2 + 1);  // a new record per block
    for (int q = 0; q < 20; ++q) vertices(w, GX_QUADS, 4, 0, static_cast<float>(q));
    send();
  }
  fifo::drain();
  // Draws with unchanged state merge: 50 blocks give 50 records, but 50 * 20 = 1000 draw calls.
  EXPECT_EQ(draws().size(), 50u);
  EXPECT_EQ(rec::draw_calls(), 1000u);
  EXPECT_GE(fifo::g_fifo.capacity, 50u * (5 + 20 * 51));
  EXPECT_EQ(fifo::g_fifo.processed.load(), fifo::g_fifo.published.load());
  fifo::end_frame();
}

// The application's frame loop: begin, hand the guest frame over, drain, end; 100 frames.
TEST_F(FifoTest, HundredFramesRecordTheirDrawsEachFrame) {
  std::vector<uint8_t> frame;
  StreamWriter fw(frame);
  fw.draw_priority(true);
  position_only_format(fw);
  for (int d = 0; d < 12; ++d) {
    // The value differs from the previous one at every draw, also from a frame's last (0x11) to
    // the next frame's first (0x13), so none merge.
    fw.load_bp(0x41, d % 2 ? 0x11 : 0x13);  // each draw a record of its own
    vertices(fw, GX_TRIANGLESTRIP, 5);
  }
  fw.load_bp(0x45, 0);
  for (int f = 0; f < 100; ++f) {
    rec::begin_frame();
    fifo::begin_frame();
    corvane::gx::call_display_list(frame.data(), static_cast<uint32_t>(frame.size()));
    fifo::drain();
    fifo::end_frame();
    ASSERT_EQ(draws().size(), 12u) << "frame " << f;
    EXPECT_EQ(rec::draw_calls(), 12u);
    rec::end_frame();
  }
  EXPECT_EQ(fifo::g_fifo.processed.load(), 100u * frame.size());
}

TEST_F(FifoTest, DrawDoneStopsCallTheCallbackAndProcessingGoesOn) {
  g_done_calls = 0;
  fifo::set_completion_callback(&on_done);
  fifo::begin_frame();
  w.load_bp(0x45, 1);
  w.load_bp(0x4F, 0x10);
  w.load_bp(0x45, 2);
  w.load_bp(0x4F, 0x20);
  send();
  fifo::drain();
  EXPECT_EQ(g_done_calls.load(), 2);
  EXPECT_EQ(g_decoded.bp[0x4F] & 0xFF, 0x20u);
  EXPECT_EQ(fifo::set_completion_callback(nullptr), &on_done);
}

TEST_F(FifoTest, DisplayListsReportFailureInsteadOfACutList) {
  struct Case {
    const char* name;
    uint32_t capacity;
    std::vector<uint32_t> writes;  // block sizes
    // The bytes written rounded up to 32, or 0 if a block or the padding did not fit. Two blocks
    // of 40 need 80 of 64 bytes; one block of 40 fits a capacity of 40, but its padding to 64 does
    // not.
    uint32_t result;
  } cases[] = {
      {"padded to 32", 64, {40}, 64},
      {"exactly full", 64, {32, 32}, 64},
      {"empty", 64, {}, 0},
      {"a block that does not fit", 64, {40, 40}, 0},
      {"padding passes the capacity", 40, {40}, 0},
      {"one byte too many", 32, {33}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> list(c.capacity + 8, 0xCC);
    fifo::begin_display_list(list.data(), c.capacity);
    EXPECT_TRUE(fifo::in_display_list());
    for (uint32_t n : c.writes) {
      std::vector<uint8_t> block(n, 0x00);  // no-ops
      corvane::gx::call_display_list(block.data(), n);
    }
    EXPECT_EQ(fifo::end_display_list(), c.result) << c.name;
    EXPECT_FALSE(fifo::in_display_list());
    EXPECT_EQ(list[c.capacity], 0xCC) << c.name;  // never written past the capacity
    if (c.result != 0) {
      for (uint32_t i = 0; i < c.result; ++i) EXPECT_EQ(list[i], 0) << c.name << " " << i;
    }
  }
  // Nothing reached the FIFO.
  EXPECT_EQ(fifo::buffer_size(), 0u);
}

TEST_F(FifoTest, InlineAppendDropsWholeValuesInDisplayListMode) {
  uint8_t list[6] = {};
  fifo::begin_display_list(list, 6);
  const uint8_t four[4] = {1, 2, 3, 4};
  fifo::append(four, 4);
  fifo::append(four, 4);  // does not fit: dropped whole, not split
  fifo::append(four, 1);
  EXPECT_EQ(fifo::g_fifo.dl_position, 5u);
  EXPECT_EQ(list[4], 1);
  EXPECT_EQ(list[5], 0);
  // Padding the 5 bytes to 32 would not fit into 6 either.
  EXPECT_EQ(fifo::end_display_list(), 0u);
}

// The block runs in a child process, so the forced size does not reach other tests. In 32 bits
// 0xFFFFFFF0 + 32 would wrap to 0x10.
TEST(FifoDeathTest, BufferPastFourGigabytesIsFatal) {
  EXPECT_EXIT(
      {
        fifo::g_fifo.size.store(0xFFFFFFF0u);
        fifo::g_fifo.capacity = 0xFFFFFFF0u;
        const uint8_t b[32] = {};
        fifo::write_data(b, 32);
      },
      testing::KilledBySignal(SIGABRT), "fifo::write_data: buffer size overflow");
}
