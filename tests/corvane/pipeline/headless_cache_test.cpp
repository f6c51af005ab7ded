// gridfall_headless --gpu --cache DIR: the pipeline line at exit, a second start that builds
// nothing for keys the cache did not have, and damaged or foreign cache files that are moved
// aside and rebuilt while the game renders on.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>

#include "testing/mkdisc/synth_disc.h"
#include "tests/integration/headless_run.h"

namespace {

// Starts the headless program several times on one cache directory and judges it by its exit
// status and printed lines. The fixture gives each test its own temporary directory with a
// generated disc and an empty cache, and run() can be repeated on it. counts() turns the pipeline
// line into the numbers the tests compare. One test runs twice in a row, the other swaps the
// database for a damaged one between runs.
struct Counts {
  bool found = false;
  unsigned long long rows = 0, built = 0, uncached = 0;
};

// Without a matching line, found stays false and the numbers stay 0. If several lines match, the
// last one wins.
Counts counts(const headlessrun::Result& r) {
  static const std::regex line(
      R"(headless: pipelines: (\d+) cache rows loaded, (\d+) built, (\d+) built for keys not in the cache$)");
  Counts c;
  for (const std::string& l : r.lines()) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      c = {true, std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
    }
  }
  return c;
}

bool has_line(const headlessrun::Result& r, const std::string& text) {
  for (const std::string& l : r.lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class HeadlessCache : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_ = dir_.file("synth.iso");
    ASSERT_TRUE(testsupport::writeBytes(disc_, synth::buildImage()));
    cache_ = dir_.file("cache");
    std::filesystem::create_directories(cache_);
  }
  // Every call uses the same cache directory, so what one run stores is there for the next.
  // XDG_DATA_HOME points into the temporary directory to keep the user's own data out of the test.
  headlessrun::Result run() {
    return headlessrun::headless({"--disc", disc_, "--module", headlessrun::testModule(), "--gpu",
                                  "--frames", "10", "--cache", cache_, "--resources", dir_.path()},
                                 {"GRIDFALL_TEST_SCENARIO=gx-picture",
                                  "XDG_DATA_HOME=" + dir_.path()});
  }
  testsupport::TempDir dir_;
  std::string disc_, cache_;
};

TEST_F(HeadlessCache, TheSecondStartBuildsNothingTheCacheDidNotHave) {
  const headlessrun::Result first = run();
  ASSERT_EQ(first.status, 0) << first.output;
  const Counts a = counts(first);
  ASSERT_TRUE(a.found) << first.output;
  EXPECT_EQ(a.rows, 0u);
  // Without at least one build here, the zero expected of the second start would prove nothing.
  EXPECT_GE(a.uncached, 1u) << first.output;
  const headlessrun::Result second = run();
  ASSERT_EQ(second.status, 0) << second.output;
  const Counts b = counts(second);
  ASSERT_TRUE(b.found) << second.output;
  EXPECT_GE(b.rows, 1u) << second.output;
  EXPECT_EQ(b.uncached, 0u) << second.output;
}

TEST_F(HeadlessCache, DamagedCacheFilesAreRefusedAndRebuilt) {
  const std::string db = cache_ + "/pipeline_cache.db";
  ASSERT_EQ(run().status, 0);
  const std::string good = [&] {
    std::ifstream in(db, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_FALSE(good.empty());
  std::mt19937 rng(3);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  // Only prepares the damage; the file is written when the loop calls make(). The bytes are
  // captured by value because the argument is gone by then.
  auto write = [&](std::string bytes) {
    return [&db, bytes] { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; };
  };
  // The cut at half the size plus 100 never falls on a page boundary: 8192 bytes leave 4196. The
  // header case gives the length 16 explicitly to keep the zero byte that ends SQLite's signature.
  const std::pair<const char*, std::function<void()>> damage[] = {
      {"truncated", write(good.substr(0, good.size() / 2 + 100))},
      {"random bytes", write(random_bytes(good.size()))},
      {"random bytes after the header", write(std::string("SQLite format 3\0", 16) + random_bytes(8176))},
      {"foreign schema", [&db] {
         // Makes an intact database whose tables have other columns, so opening it succeeds and
         // only its contents can give it away.
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(other,
                                "CREATE TABLE corvane_schema(value INTEGER);"
                                "INSERT INTO corvane_schema VALUES (1);"
                                "CREATE TABLE pipeline_cache(name TEXT, size INTEGER);",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(other);
       }},
  };
  for (const auto& [what, make] : damage) {
    SCOPED_TRACE(what);
    // A write-ahead log left from the earlier run must not be paired with the new file. Removing a
    // file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
    make();
    const headlessrun::Result damaged = run();
    EXPECT_EQ(damaged.status, 0) << damaged.output;
    EXPECT_TRUE(has_line(damaged, "Pipeline cache '" + db + "' is unusable (")) << damaged.output;
    EXPECT_TRUE(has_line(damaged, "headless: 10 frames taken, 10 draws")) << damaged.output;
    const headlessrun::Result after = run();
    ASSERT_EQ(after.status, 0) << after.output;
    const Counts c = counts(after);
    // Also covers a missing pipeline line, since rows would then be 0.
    EXPECT_GE(c.rows, 1u) << after.output;
    EXPECT_EQ(c.uncached, 0u) << after.output;
  }
}

}  // namespace
