/*
 * Checks thread naming, priority clamping and pinning to a shared cache group, then a scalable,
 * pausable clock. Thread settings are changed inside short-lived threads and read back from the
 * kernel, so the test runner's own thread keeps its name and affinity. The pinning tests point the
 * processor lookup at a temporary folder tree and must reset the remembered cache group, which is
 * shared by the whole process. The clock tests replace the time source with a counter they advance
 * by hand, which makes each expected time exact.
 */
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "corvane/core/clock.h"
#include "corvane/core/thread.h"

namespace fs = std::filesystem;

namespace {

std::string comm_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string s;
  // getline drops the newline the kernel adds after the name, so the result can be compared
  // directly.
  std::getline(in, s);
  return s;
}

// The kernel's thread id is needed here, since /proc/self/task is indexed by it and not by the
// pthread handle.
pid_t gettid_() { return static_cast<pid_t>(syscall(SYS_gettid)); }

cpu_set_t affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
  return set;
}

}  // namespace

TEST(ThreadTest, NamesAppearInProcTaskCommCutTo15Bytes) {
  struct Case {
    std::string name;
    std::string comm;
  } cases[] = {
      {"Corvane FIFO processor", "Corvane FIFO pr"},
      {"Corvane render worker", "Corvane render "},
      {"Main thread", "Main thread"},
      {"exactly15bytes!", "exactly15bytes!"},
  };
  for (const Case& c : cases) {
    std::string seen;
    // The thread writes to a local variable by reference; the join below must come before that
    // variable is read.
    std::thread t([&] {
      corvane::configure_current_thread({c.name, 1, 0});
      seen = comm_of(gettid_());
    });
    // Linux stores at most 15 bytes plus a terminator, so "Corvane render worker" is cut right
    // after the space, and a name of exactly 15 bytes stays whole.
    t.join();
    EXPECT_EQ(seen, c.comm);
  }
  std::string before, after;
  std::thread t([&] {
    corvane::set_current_thread_name("keep me");
    before = comm_of(gettid_());
    // An empty name means "leave the name alone", so the one set just before has to survive.
    corvane::configure_current_thread({"", 1, 0});
    after = comm_of(gettid_());
  });
  t.join();
  EXPECT_EQ(before, "keep me");
  EXPECT_EQ(after, "keep me");
}

TEST(ThreadTest, PriorityClamp) {
  struct {
    uint32_t in, out;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {7, 1}, {0xFFFFFFFF, 1}};
  // Values above 2 become 1 and not the nearest limit: 3 gives 1, while 2 stays 2.
  for (auto c : cases) EXPECT_EQ(corvane::clamp_thread_priority(c.in), c.out) << c.in;
}

namespace {

// A fake cpu tree in which every processor has an L1d, an L1i, an L2 of its own and one
// L3 shared by `l3` (text as in shared_cpu_list).
fs::path make_fake_sysfs(const std::string& l3) {
  char tmpl[] = "/tmp/corvane_cpu_XXXXXX";
  fs::path root = mkdtemp(tmpl);
  long n = sysconf(_SC_NPROCESSORS_CONF);
  for (long c = 0; c < n; ++c) {
    // Writes one cache entry as three small text files, the layout in which Linux describes a
    // processor's caches.
    auto idx = [&](int i, const char* type, int level, const std::string& shared) {
      fs::path d = root / ("cpu" + std::to_string(c)) / "cache" / ("index" + std::to_string(i));
      fs::create_directories(d);
      std::ofstream(d / "type") << type << "\n";
      std::ofstream(d / "level") << level << "\n";
      std::ofstream(d / "shared_cpu_list") << shared << "\n";
    };
    idx(0, "Data", 1, std::to_string(c));
    idx(1, "Instruction", 1, std::to_string(c));
    idx(2, "Unified", 2, std::to_string(c));
    idx(3, "Unified", 3, l3);
  }
  return root;
}

}  // namespace

TEST(ThreadTest, PinningSharesTheFirstThreadsCacheGroupAndNarrowedAffinity) {
  long n = sysconf(_SC_NPROCESSORS_CONF);
  if (n < 2) GTEST_SKIP() << "needs two processors";
  // The shared list is an inclusive range: with 8 processors it reads "0-7", so the level 3 cache
  // covers them all.
  fs::path root = make_fake_sysfs("0-" + std::to_string(n - 1));
  corvane::detail::set_cpu_sysfs_root(root.string());
  // The group is remembered after the first pinning, so it is forgotten here to make the next
  // pinning read the fake tree.
  corvane::detail::reset_cache_group_for_testing();

  cpu_set_t original = affinity();
  int first_cpu = -1, second_cpu = -1;
  // Takes the two lowest processors this thread may run on, since their numbers need not be 0 and
  // 1 under a restricted affinity.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &original)) continue;
    if (first_cpu < 0) first_cpu = c;
    else if (second_cpu < 0) second_cpu = c;
  }
  if (second_cpu < 0) GTEST_SKIP() << "needs two usable processors";

  std::optional<corvane::CacheGroup> group;
  cpu_set_t first_after{};
  std::thread first([&] {
    // Narrowed to two processors before the first pinning: the group keeps only those.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(first_cpu, &two);
    CPU_SET(second_cpu, &two);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(two), &two), 0);
    // Queried inside the narrowed thread, because the result depends on the caller's affinity: the
    // cache spans all processors, yet two are expected.
    group = corvane::find_cache_group_processors();
    corvane::configure_current_thread({"pin first", 1, 1});
    first_after = affinity();
  });
  first.join();
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->level, 3);
  ASSERT_EQ(group->processors.size(), 2u);
  EXPECT_EQ(group->processors[0].number, static_cast<uint32_t>(first_cpu));
  EXPECT_EQ(group->processors[1].number, static_cast<uint32_t>(second_cpu));
  EXPECT_EQ(CPU_COUNT(&first_after), 2);

  cpu_set_t later_after{};
  // This thread starts with the test thread's full affinity, not the narrowed one. Ending up with
  // the same two processors shows that it received the remembered group and did not compute its
  // own.
  std::thread later([&] {
    corvane::configure_current_thread({"pin later", 1, 1});
    later_after = affinity();
  });
  later.join();
  EXPECT_EQ(CPU_COUNT(&later_after), 2);
  EXPECT_TRUE(CPU_ISSET(first_cpu, &later_after));
  EXPECT_TRUE(CPU_ISSET(second_cpu, &later_after));

  corvane::detail::set_cpu_sysfs_root("");
  // Forgets the group built from the fake tree, so that later pinning in this process does not
  // reuse it.
  corvane::detail::reset_cache_group_for_testing();
  fs::remove_all(root);
}

TEST(ThreadTest, NoGroupFoundLeavesLaterThreadsAlone) {
  char tmpl[] = "/tmp/corvane_cpu_XXXXXX";
  fs::path root = mkdtemp(tmpl);  // no cache descriptions at all
  corvane::detail::set_cpu_sysfs_root(root.string());
  corvane::detail::reset_cache_group_for_testing();
  EXPECT_FALSE(corvane::find_cache_group_processors().has_value());
  cpu_set_t before = affinity();
  int count_first = 0, count_later = 0;
  std::thread first([&] {
    // The first attempt finds nothing. That outcome is remembered too, and the affinity has to
    // stay as it was.
    corvane::pin_current_thread_to_cache_group();
    cpu_set_t a = affinity();
    count_first = CPU_COUNT(&a);
  });
  first.join();
  // A real tree now would find a group, but the first attempt is not repeated.
  corvane::detail::set_cpu_sysfs_root("");
  std::thread later([&] {
    corvane::pin_current_thread_to_cache_group();
    cpu_set_t a = affinity();
    count_later = CPU_COUNT(&a);
  });
  later.join();
  // Both threads inherited the test thread's affinity, so equal counts mean that neither pinning
  // call narrowed it.
  EXPECT_EQ(count_first, CPU_COUNT(&before));
  EXPECT_EQ(count_later, CPU_COUNT(&before));
  corvane::detail::reset_cache_group_for_testing();
  fs::remove_all(root);
}

namespace {
std::atomic<int64_t> g_fake_ns{0};
int64_t fake_source() { return g_fake_ns.load(); }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts at a value other than zero, so a clock that returned the raw source time would fail
    // the checks for 0.
    g_fake_ns = 1'000'000;
    // Installing a source also has to start the clock afresh: the tests expect time 0, scale 1 and
    // no pause here, whatever the previous test left set.
    corvane::clock::set_source(&fake_source);
  }
  void TearDown() override { corvane::clock::set_source(nullptr); }
  void advance(int64_t ns) { g_fake_ns += ns; }
};
}  // namespace

TEST_F(ClockTest, StartsAtZeroAndRunsAtScale) {
  EXPECT_EQ(corvane::clock::now(), 0);
  advance(1000);
  EXPECT_EQ(corvane::clock::now(), 1000);
  // A change of scale must apply only from this moment: 1000 + 1000 * 2.5 = 3500, not 2000 * 2.5 =
  // 5000.
  corvane::clock::set_scale(2.5f);
  advance(1000);
  EXPECT_EQ(corvane::clock::now(), 3500);  // earlier time kept at the old scale
  corvane::clock::set_scale(0.5f);
  // Three units at scale 0.5 add 1.5, of which 1 is counted, giving 3501.
  advance(3);
  EXPECT_EQ(corvane::clock::now(), 3501);  // truncated toward zero
}

TEST_F(ClockTest, ScaleLimits) {
  struct {
    float in;
    float expect;
  } cases[] = {
      {20.0f, 16.0f},
      {-1.0f, 16.0f},
      {std::numeric_limits<float>::quiet_NaN(), 16.0f},
      {std::numeric_limits<float>::infinity(), 16.0f},
      {3.0f, 3.0f},
      {-0.0f, 0.0f},
  };
  // Negative, infinite and NaN inputs end at the upper limit of 16, just like values that are too
  // large. The last case leaves the scale at zero, which the check after the loop depends on.
  for (auto c : cases) {
    corvane::clock::set_scale(c.in);
    EXPECT_EQ(corvane::clock::get_scale(), c.expect) << c.in;
  }
  // Scale 0 stops the clock like a pause.
  int64_t t = corvane::clock::now();
  advance(5000);
  EXPECT_EQ(corvane::clock::now(), t);
}

TEST_F(ClockTest, PauseReasons) {
  advance(100);
  corvane::clock::set_pause_reason(corvane::clock::kPauseWindowPaused, true);
  // Setting the same reason twice and clearing it once must resume the clock, so reasons act as
  // flags and are not counted.
  corvane::clock::set_pause_reason(corvane::clock::kPauseWindowPaused, true);
  advance(1000);
  EXPECT_EQ(corvane::clock::now(), 100);
  corvane::clock::set_pause_reason(corvane::clock::kPauseWindowPaused, false);
  advance(10);
  EXPECT_EQ(corvane::clock::now(), 110);  // continues from where the pause began

  // The clock may run again only when both reasons are gone; clearing the first leaves the time at
  // 110.
  corvane::clock::set_pause_reason(1, true);
  corvane::clock::set_pause_reason(2, true);
  corvane::clock::set_pause_reason(1, false);
  advance(1000);
  EXPECT_EQ(corvane::clock::now(), 110);  // reason 2 still holds it
  corvane::clock::set_pause_reason(2, false);
  advance(1);
  EXPECT_EQ(corvane::clock::now(), 111);

  // Clearing a reason that is not set changes nothing (no rebase at a wrong moment).
  corvane::clock::set_scale(2.0f);
  advance(10);
  corvane::clock::set_pause_reason(2, false);
  advance(10);
  // Both advances of 10 count at scale 2, so the time is 111 + 20 * 2 = 151.
  EXPECT_EQ(corvane::clock::now(), 151);
}

TEST_F(ClockTest, ResetAndSourceReplacement) {
  corvane::clock::set_scale(4.0f);
  corvane::clock::set_pause_reason(1, true);
  advance(500);
  // Reset clears the pause as well as the time and the scale; otherwise the 7 units added below
  // would not be counted.
  corvane::clock::reset();
  EXPECT_EQ(corvane::clock::now(), 0);
  EXPECT_EQ(corvane::clock::get_scale(), 1.0f);
  advance(7);
  EXPECT_EQ(corvane::clock::now(), 7);

  // With the fake source removed the actual time is not predictable, so the test checks only that
  // it is not negative and does not run backwards.
  corvane::clock::set_source(nullptr);
  int64_t a = corvane::clock::now();
  int64_t b = corvane::clock::now();
  EXPECT_GE(b, a);
  EXPECT_GE(a, 0);
}
