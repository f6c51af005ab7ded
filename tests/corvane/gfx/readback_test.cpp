// The readback core without a device: handles and their slots, sequence numbers, packets and
// publication of completed jobs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/gfx/readback.h"

namespace rb = corvane::gfx::readback;

namespace {

// Drives the readback core by hand, completing jobs from byte vectors in place of mapped buffers.
// A test creates a handle, builds jobs for it with chosen sequence numbers, completes them in an
// order of its choice and reads what latest_result publishes. The handle table outlives a test, so
// the fixture resets it before and after each one. Its LogCapture gathers messages in g_log, which
// is global because the log callback captures nothing.
std::vector<std::string> g_log;

// Messages are kept as module, colon, text, and the level is dropped. Construction empties g_log,
// so counts of its lines start at zero in each test.
struct LogCapture {
  LogCapture() {
    g_log.clear();
    corvane::detail::g_log_callback = [](corvane::LogLevel, const char* module, const char* m,
                                         uint32_t n) {
      g_log.push_back(std::string(module) + ": " + std::string(m, n));
    };
  }
  ~LogCapture() { corvane::detail::g_log_callback = nullptr; }
};

std::vector<uint8_t> bytes_of(uint32_t value) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &value, 4);
  return b;
}

std::shared_ptr<rb::Job> peek_job(rb::ReadbackHandle h, uint64_t sequence) {
  // One entry, key 7 at offset 0 with 4 bytes, fills the 4-byte output exactly.
  return rb::create_job(h, sequence, rb::kJobEfbGather, {{7, 0, 4}}, 4);
}

uint32_t value_of(const rb::Packet& p) {
  uint32_t v;
  std::memcpy(&v, p.output.data(), 4);
  return v;
}

class ReadbackCore : public ::testing::Test {
 protected:
  void SetUp() override { rb::reset(); }
  void TearDown() override { rb::reset(); }
  LogCapture log;
};

}  // namespace

TEST_F(ReadbackCore, HandlesSlotsAndSequences) {
  enum Op { Create, Destroy, Valid, Sequence, Generation, Reset };
  struct Step {
    Op op;
    int var;          // the handle variable the step uses
    uint64_t value;   // expected result, or the generation to set
  };
  // A handle is the generation in the high 32 bits and the slot index plus one in the low 32, so
  // slot 0 at generation 1 is 0x100000001, and a low half of 0 names no slot.
  constexpr uint64_t kGen1 = uint64_t{1} << 32, kGen2 = uint64_t{2} << 32;
  constexpr uint64_t kGen3 = uint64_t{3} << 32;
  const Step steps[] = {
      {Create, 0, kGen1 | 1},  // the first handle
      {Sequence, 0, 1},
      {Sequence, 0, 2},
      {Create, 1, kGen1 | 2},
      {Destroy, 0, 0},
      {Valid, 0, 0},
      {Sequence, 0, 0},        // an invalid handle has no sequence
      {Create, 2, kGen2 | 1},  // slot 0 again, one generation on
      {Valid, 0, 0},
      {Sequence, 2, 1},        // counts from 1 again
      {Destroy, 1, 0},
      {Destroy, 2, 0},
      {Create, 3, kGen3 | 1},  // last in, first out: slot 0 was freed last
      {Create, 4, kGen2 | 2},
      {Create, 5, kGen1 | 3},
      {Generation, 5, 0xFFFFFFFF},
      {Valid, 5, 0},           // the old handle names the old generation
      {Destroy, 0, 0},         // invalid handles are ignored
      {Destroy, 3, 0},
      {Destroy, 3, 0},         // twice: the second is ignored
      {Create, 6, (kGen3 + kGen1) | 1},
      {Reset, 0, 0},
      {Valid, 6, 0},
      {Valid, 4, 0},
      {Sequence, 4, 0},
      {Create, 7, kGen1 | 1},  // the first handle again
      {Valid, 7, 1},
  };
  rb::ReadbackHandle h[8] = {};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.op) {
      case Create:
        h[s.var] = rb::create();
        EXPECT_EQ(h[s.var], s.value);
        EXPECT_TRUE(rb::is_valid(h[s.var]));
        break;
      case Destroy:
        rb::destroy(h[s.var]);
        EXPECT_FALSE(rb::is_valid(h[s.var]));
        break;
      case Valid:
        EXPECT_EQ(rb::is_valid(h[s.var]), s.value != 0);
        break;
      case Sequence:
        EXPECT_EQ(rb::next_sequence(h[s.var]), s.value);
        break;
      case Generation: {
        // The one row that gets here uses slot 2, as its handle ends in 3. The generation jumps to
        // the largest value, the handle built to match is accepted, and destroying it wraps the
        // generation to 1, so the next create returns 0x100000003.
        const uint32_t index = static_cast<uint32_t>(h[s.var]) - 1;
        rb::detail::set_slot_generation(index, static_cast<uint32_t>(s.value));
        rb::ReadbackHandle wrapped = (s.value << 32) | (index + 1);
        EXPECT_TRUE(rb::is_valid(wrapped));
        rb::destroy(wrapped);  // 0xFFFFFFFF moves to 1, never 0
        h[s.var] = wrapped;
        EXPECT_EQ(rb::create(), kGen1 | (index + 1));
        break;
      }
      case Reset:
        rb::reset();
        break;
    }
  }
  EXPECT_FALSE(rb::is_valid(0));
  EXPECT_FALSE(rb::is_valid(kGen1));  // low 32 bits 0
  EXPECT_TRUE(g_log.empty());         // invalid handles are never reported
}

TEST_F(ReadbackCore, NewestSequenceStaysPublished) {
  const rb::ReadbackHandle h = rb::create();
  EXPECT_EQ(rb::latest_result(h), nullptr);
  auto first = peek_job(h, 1);
  auto second = peek_job(h, 2);
  // Sequence numbers decide, not the order of completion: with 2 already published, 1 cannot
  // replace it, while 3 can.
  rb::complete_job(*second, bytes_of(0x22));
  rb::complete_job(*first, bytes_of(0x11));  // older: dropped
  ASSERT_NE(rb::latest_result(h), nullptr);
  EXPECT_EQ(rb::latest_result(h)->sequence, 2u);
  EXPECT_EQ(value_of(*rb::latest_result(h)), 0x22u);
  EXPECT_EQ(value_of(*first->packet), 0x11u);  // filled, never shown
  auto third = peek_job(h, 3);
  rb::complete_job(*third, bytes_of(0x33));
  // Pointer equality: publishing hands over the job's own packet, not a copy.
  EXPECT_EQ(rb::latest_result(h), third->packet);
}

TEST_F(ReadbackCore, ResultsOfDestroyedOrRecreatedHandlesAreDropped) {
  const rb::ReadbackHandle h = rb::create();
  auto late = peek_job(h, 1);
  rb::destroy(h);
  rb::complete_job(*late, bytes_of(1));
  EXPECT_EQ(rb::latest_result(h), nullptr);
  const rb::ReadbackHandle again = rb::create();  // the same slot, a new generation
  ASSERT_NE(again, h);
  // The late job names the same slot and carries sequence 1, just like the new handle's first job
  // below. The generation in its handle is what tells the two apart.
  rb::complete_job(*late, bytes_of(1));
  EXPECT_EQ(rb::latest_result(again), nullptr);
  rb::complete_job(*peek_job(again, 1), bytes_of(2));
  ASSERT_NE(rb::latest_result(again), nullptr);
  EXPECT_EQ(value_of(*rb::latest_result(again)), 2u);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ReadbackCore, MappedSizeOtherThanTheOutputPublishesNothing) {
  const rb::ReadbackHandle h = rb::create();
  auto job = peek_job(h, 1);
  // Eight bytes would cover the four needed, but the sizes have to match exactly; the larger
  // mapping is refused before any byte is copied.
  const std::vector<uint8_t> eight(8, 0xAB);
  rb::complete_job(*job, eight);
  EXPECT_EQ(rb::latest_result(h), nullptr);
  EXPECT_EQ(job->packet->output, std::vector<uint8_t>(4, 0));  // nothing copied
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0],
            "corvane::gfx::readback: capture failed: mapped size does not match the output");
}

TEST_F(ReadbackCore, JobsSortEntriesAndPacketsFindKeys) {
  // The handle is a plain number with no slot behind it after the reset, so create_job does not
  // need a live one. The entries come unsorted, and 1 << 63 and the all-ones key would sort ahead
  // of 0 if keys were compared as signed numbers.
  auto job = rb::create_job(0x100000001, 5, rb::kJobCopyPack,
                            {{~uint64_t{0}, 8, 4}, {9, 0, 4}, {1ull << 63, 4, 4}, {0, 12, 4}},
                            16);
  const rb::Packet& p = *job->packet;
  EXPECT_EQ(p.handle, 0x100000001u);
  EXPECT_EQ(p.sequence, 5u);
  EXPECT_EQ(job->kind, rb::kJobCopyPack);
  EXPECT_EQ(job->output_bytes, 16u);
  EXPECT_EQ(p.output, std::vector<uint8_t>(16, 0));
  ASSERT_EQ(p.entries.size(), 4u);
  const uint64_t order[] = {0, 9, 1ull << 63, ~uint64_t{0}};  // unsigned order
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.entries[i].key, order[i]);
  // The absent keys fall between present ones, such as 1 between 0 and 9, so a search that settled
  // for the nearest entry would be caught.
  const struct {
    uint64_t key;
    int32_t offset;  // -1: absent
  } rows[] = {{0, 12}, {9, 0}, {1ull << 63, 4}, {~uint64_t{0}, 8}, {1, -1}, {10, -1},
              {~uint64_t{0} - 1, -1}};
  for (const auto& r : rows) {
    const rb::ResultEntry* e = p.lookup(r.key);
    if (r.offset < 0) {
      EXPECT_EQ(e, nullptr) << r.key;
    } else {
      ASSERT_NE(e, nullptr) << r.key;
      EXPECT_EQ(e->offset, uint32_t(r.offset));
    }
  }
  EXPECT_EQ(rb::Packet{}.lookup(0), nullptr);
}
