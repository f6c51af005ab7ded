// Dawn blob cache: schema, round trips, damaged rows and files, pruning.
#include "corvane/core/dawn_cache.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/log.h"

namespace cache = corvane::gpu::cache;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct Line {
  corvane::LogLevel level;
  std::string module;
  std::string text;
};
// Filled by capture and searched as a whole by logged. Tests clear it before a step whose lines
// matter, since an older line with the same text would satisfy the check.
std::vector<Line> g_lines;

void capture(corvane::LogLevel level, const char* module, const char* message, uint32_t length) {
  g_lines.push_back({level, module ? module : "", std::string(message, length)});
}

// The level must match exactly and the text only in part. An empty part matches any line of that
// level, which lets a test ask whether any error was logged.
bool logged(const std::string& part, corvane::LogLevel level) {
  for (const Line& l : g_lines) {
    if (l.level == level && l.module == "corvane::gpu::cache" &&
        l.text.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string all_lines() {
  std::string out;
  for (const Line& l : g_lines) out += "[" + l.module + "] " + l.text + "\n";
  return out;
}

// The row key: XXH3-128 (seed 0), low half then high half, little-endian.
Bytes digest(const std::string& key) {
  // The tests work out the key on their own instead of asking the cache, so a change of hash or
  // byte order there shows up as a missing row.
  const XXH128_hash_t h = XXH3_128bits(key.data(), key.size());
  Bytes out(16);
  for (int i = 0; i < 8; ++i) {
    // The lowest byte goes first: a low64 of 0x0102030405060708 gives out[0] = 0x08 and out[7] =
    // 0x01.
    out[i] = static_cast<uint8_t>(h.low64 >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(h.high64 >> (8 * i));
  }
  return out;
}

// mt19937 gives the same sequence for a seed on every platform, so the values are repeatable.
// Noise like this does not shrink under zstd, which leads to the raw storage path.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Repeats a 56-byte line, so longer values compress well. A shorter result is a prefix of a longer
// one.
Bytes text_bytes(size_t n) {
  const std::string pattern = "struct VertexOutput { position: vec4f, colour: vec4f };\n";
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  return b;
}

void store(const std::string& key, const Bytes& value) {
  cache::store(key.data(), key.size(), value.data(), value.size());
}

// A null buffer asks for the size only; 0 means a miss. Such a query does not mark the key as used
// for pruning.
size_t probe(const std::string& key) { return cache::load(key.data(), key.size(), nullptr, 0); }

// Dawn's pair of calls: size, then the value into a buffer of that size.
Bytes fetch(const std::string& key) {
  const size_t size = probe(key);
  if (size == 0) return {};
  Bytes value(size);
  // A damaged row can still report a size to the query above and then fail here, so both calls
  // have to agree before the value counts as loaded.
  if (cache::load(key.data(), key.size(), value.data(), value.size()) != size) return {};
  return value;
}

// A second connection, as another tool would open the file.
class Db {
 public:
  // Records a non-fatal failure, because a fatal gtest assertion cannot be used in a constructor.
  // SQLite normally hands back a handle even when opening fails, so the message can be read and
  // the destructor still closes it.
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
  }
  ~Db() { sqlite3_close(db_); }

  // Runs several statements from one string, as the schema cases need. SQLite allocates the error
  // text, so it is freed here; freeing null does nothing.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
    }
    sqlite3_free(err);
  }

  // Collects the first column of each row. Comparing with a whole vector therefore checks the
  // number of rows too. A statement that fails to prepare gives an empty list besides the recorded
  // failure.
  std::vector<int64_t> ints(const std::string& sql) {
    std::vector<int64_t> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return out;
  }

  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      // The pointer is valid only until the next step or the finalize, so the text is copied into
      // a string. An SQL NULL becomes an empty string.
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(s);
    return out;
  }

  // The -1 defaults differ from the sizes and flags the tests expect, so a row that was not found
  // cannot pass for a stored one.
  struct Row {
    Bytes value;
    int64_t size = -1;
    int64_t compressed = -1;
    bool found = false;
  };
  Row row(const std::string& key) {
    Row r;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT value, size, compressed FROM cache WHERE key = ?", -1, &s,
                       nullptr);
    const Bytes k = digest(key);
    sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) {
      // The blob belongs to the statement and has to be copied before the finalize below.
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
      r.value.assign(p, p + sqlite3_column_bytes(s, 0));
      r.size = sqlite3_column_int64(s, 1);
      r.compressed = sqlite3_column_int64(s, 2);
      r.found = true;
    }
    sqlite3_finalize(s);
    return r;
  }

  // Writes a row past the cache's own store, so size and compressed may contradict the blob. That
  // is how the damaged rows are made. REPLACE overwrites a row with the same digest.
  void put(const std::string& key, const Bytes& value, int64_t size, int compressed) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "REPLACE INTO cache (key, value, size, compressed) VALUES (?, ?, ?, ?)",
                       -1, &s, nullptr);
    const Bytes k = digest(key);
    sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    // An empty vector may have a null data pointer, which SQLite binds as NULL. Binding a
    // zero-length blob instead keeps it an empty value.
    if (value.empty()) sqlite3_bind_zeroblob(s, 2, 0);
    sqlite3_bind_int64(s, 3, size);
    sqlite3_bind_int(s, 4, compressed);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Gives each test its own database folder and a captured log. The database itself is not opened
// here but by the first cache call, so a test can prepare or damage the file beforehand.
class DawnCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gf-dawn-cache-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    folder_ = dir_.string();
    corvane::mutable_config().cache_path = folder_.c_str();
    g_lines.clear();
    corvane::detail::g_log_callback = capture;
    // Lets Debug lines through; several tests check for them.
    corvane::detail::g_log_min_level = 0;
  }

  void TearDown() override {
    // Closes the database before its folder is deleted. The cache keeps state between tests in one
    // process, so the next test would otherwise go on with this one's connection.
    cache::close();
    corvane::detail::g_log_callback = nullptr;
    corvane::mutable_config().cache_path = nullptr;
    fs::remove_all(dir_);
  }

  fs::path db_path() const { return dir_ / "dawn_cache.db"; }

  // Ends a run: the next call opens the database again with an empty used-key list.
  void next_run() {
    cache::close();
    g_lines.clear();
  }

  fs::path dir_;
  // Held as a member so that the characters given to the config stay alive until TearDown clears
  // the setting.
  std::string folder_;
};

TEST_F(DawnCache, FirstUseCreatesSchemaTwoInWalMode) {
  // Even a lookup that misses opens the database, and that creates the file and its tables.
  EXPECT_EQ(probe("absent"), 0u);
  ASSERT_TRUE(fs::exists(db_path()));
  EXPECT_TRUE(logged("SQLite cache init succeeded", corvane::LogLevel::Debug)) << all_lines();
  EXPECT_TRUE(logged("Using dawn cache at " + db_path().string(), corvane::LogLevel::Debug));
  Db db(db_path());
  EXPECT_EQ(db.ints("SELECT value FROM corvane_schema"), (std::vector<int64_t>{2}));
  EXPECT_EQ(db.texts("SELECT name FROM pragma_table_info('cache') ORDER BY cid"),
            (std::vector<std::string>{"key", "value", "size", "compressed"}));
  // WAL mode is recorded in the database file, so a second connection sees it too.
  EXPECT_EQ(db.texts("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

TEST_F(DawnCache, OlderOrMissingSchemaDiscardsRowsAndCurrentSchemaKeepsThem) {
  struct Case {
    const char* name;
    const char* setup;
    size_t rows_after;
  } cases[] = {
      {"schema 1",
       "CREATE TABLE corvane_schema(value INTEGER); INSERT INTO corvane_schema VALUES (1);"
       "CREATE TABLE cache (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
       "INSERT INTO cache VALUES (x'01', x'02'); INSERT INTO cache VALUES (x'03', x'04');",
       0},
      {"no schema table",
       "CREATE TABLE cache (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL, size INTEGER "
       "NOT NULL, compressed INTEGER NOT NULL);"
       "INSERT INTO cache VALUES (x'01', x'02', 1, 0);",
       0},
      {"schema 2",
       "CREATE TABLE corvane_schema(value INTEGER); INSERT INTO corvane_schema VALUES (2);"
       "CREATE TABLE cache (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL, size INTEGER "
       "NOT NULL, compressed INTEGER NOT NULL);"
       "INSERT INTO cache VALUES (x'01', x'02', 1, 0);",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the database before its file is removed; the probe further down then opens the
    // prepared file and runs the schema check.
    next_run();
    fs::remove(db_path());
    { Db(db_path()).exec(c.setup); }
    EXPECT_EQ(probe("absent"), 0u) << all_lines();
    Db db(db_path());
    // Schema 1 loses its two rows. The table without a version loses its row although its columns
    // are the current ones. Only the schema 2 row stays.
    EXPECT_EQ(db.ints("SELECT COUNT(*) FROM cache"), (std::vector<int64_t>{int64_t(c.rows_after)}));
    EXPECT_EQ(db.ints("SELECT value FROM corvane_schema"), (std::vector<int64_t>{2}));
  }
}

TEST_F(DawnCache, CompressibleValueIsStoredCompressedAndLoadsBack) {
  const Bytes value = text_bytes(4096);
  store("pipeline A", value);
  {
    Db db(db_path());
    const Db::Row row = db.row("pipeline A");
    ASSERT_TRUE(row.found) << "row keyed by the XXH3-128 digest";
    EXPECT_EQ(row.compressed, 1);
    EXPECT_EQ(row.size, 4096);
    EXPECT_LT(row.value.size(), value.size());
    // Plain zstd without a dictionary restores the value, so the blob is one complete frame.
    Bytes plain(4096);
    EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), row.value.data(), row.value.size()),
              4096u);
    EXPECT_EQ(plain, value);
  }

  // Dawn's size query, a buffer one byte short (no copy), then the exact buffer.
  EXPECT_EQ(probe("pipeline A"), 4096u);
  // The 0xAA fill shows whether anything was written. With 4095 bytes for a 4096-byte value, the
  // load returns the needed size and leaves the buffer alone.
  Bytes small(4095, 0xAA);
  EXPECT_EQ(cache::load("pipeline A", 10, small.data(), small.size()), 4096u);
  EXPECT_EQ(small, Bytes(4095, 0xAA));
  EXPECT_EQ(fetch("pipeline A"), value);
  EXPECT_EQ(probe("pipeline B"), 0u);
}

TEST_F(DawnCache, IncompressibleValueIsStoredRawAndReplacedByALaterStore) {
  const Bytes noise = random_bytes(1000, 7);
  store("shader", noise);
  {
    Db db(db_path());
    const Db::Row row = db.row("shader");
    EXPECT_EQ(row.compressed, 0);
    EXPECT_EQ(row.size, 1000);
    EXPECT_EQ(row.value, noise);
  }
  EXPECT_EQ(fetch("shader"), noise);

  const Bytes other = random_bytes(300, 8);
  store("shader", other);
  EXPECT_EQ(fetch("shader"), other);
  // The count of 1 shows that the second store replaced the row instead of adding another.
  EXPECT_EQ(Db(db_path()).ints("SELECT COUNT(*) FROM cache"), (std::vector<int64_t>{1}));

  // Values survive the end of the run.
  next_run();
  EXPECT_EQ(fetch("shader"), other);
  EXPECT_FALSE(logged("", corvane::LogLevel::Error)) << all_lines();
}

TEST_F(DawnCache, DamagedRowsAreMissesWithAnErrorLine) {
  Bytes frame(ZSTD_compressBound(100));
  const Bytes plain = text_bytes(100);
  // The buffer starts at the worst-case size and is cut to the length actually written, so the
  // blob holds just the frame.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 0));
  ASSERT_FALSE(ZSTD_isError(frame.size()));

  // The size query reports the size column without looking at the blob, so probed equals size
  // except for the negative one, which gives 0. The frame holds 100 bytes: a claim of 110
  // decompresses but mismatches, while a claim of 90 gives zstd too small a buffer.
  struct Case {
    const char* name;
    Bytes blob;
    int64_t size;
    int compressed;
    size_t probed;  // the size-only load
    const char* error;
  } cases[] = {
      {"raw blob shorter than its size", Bytes(10, 1), 20, 0, 20,
       "Cache entry is shorter than its size: expected 20, got 10"},
      {"raw entry without data", Bytes{}, 5, 0, 5, "Cache entry is missing raw value data"},
      {"zstd frame smaller than its size", frame, 110, 1, 110,
       "zstd decompression size mismatch: expected 110, got 100"},
      {"zstd frame larger than its size", frame, 90, 1, 90, "zstd decompression error: "},
      {"not a zstd frame", Bytes(40, 0x55), 40, 1, 40, "zstd decompression error: "},
      {"negative size", Bytes(4, 1), -1, 0, 0, "Cache entry has an invalid size: -1"},
  };
  // Creates the table that put writes to through its own connection.
  EXPECT_EQ(probe("open"), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db(db_path()).put(c.name, c.blob, c.size, c.compressed);
    g_lines.clear();
    EXPECT_EQ(probe(c.name), c.probed);
    // At least one byte, even for the size of -1, so that the load gets a real buffer and is not
    // taken for a size query.
    Bytes buffer(c.size > 0 ? size_t(c.size) : 1);
    EXPECT_EQ(cache::load(c.name, strlen(c.name), buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(logged(c.error, corvane::LogLevel::Error)) << all_lines();
  }

  // None of them counted as used: a prune after one good load removes them all.
  store("good", text_bytes(64));
  EXPECT_EQ(fetch("good"), text_bytes(64));
  g_lines.clear();
  cache::prune_unused();
  EXPECT_TRUE(logged("Pruned 6 stale Dawn cache entries", corvane::LogLevel::Info)) << all_lines();
}

TEST_F(DawnCache, PruneKeepsWhatThisRunUsed) {
  // These stores mark their keys as used in this run only. The next_run below empties that list,
  // leaving three rows that nobody has used.
  for (const char* key : {"a", "b", "c"}) store(key, text_bytes(200));

  // A run that used nothing skips the prune.
  next_run();
  cache::prune_unused();
  EXPECT_TRUE(logged("Skipping Dawn cache prune because no cache keys were used",
                     corvane::LogLevel::Warning))
      << all_lines();
  EXPECT_EQ(Db(db_path()).ints("SELECT COUNT(*) FROM cache"), (std::vector<int64_t>{3}));

  // A size query does not mark a key; a full load and a store do.
  next_run();
  // Of the four rows now present, b was loaded in full and d was stored. The queried a and the
  // untouched c are the two that go.
  EXPECT_EQ(probe("a"), 200u);
  EXPECT_EQ(fetch("b"), text_bytes(200));
  store("d", random_bytes(50, 1));
  cache::prune_unused();
  EXPECT_TRUE(logged("Pruned 2 stale Dawn cache entries", corvane::LogLevel::Info)) << all_lines();
  {
    Db db(db_path());
    EXPECT_FALSE(db.row("a").found);
    EXPECT_TRUE(db.row("b").found);
    EXPECT_FALSE(db.row("c").found);
    EXPECT_TRUE(db.row("d").found);
  }

  // The list survives a prune: a second one finds nothing stale.
  g_lines.clear();
  cache::prune_unused();
  EXPECT_TRUE(logged("Dawn cache prune completed; no stale entries found",
                     corvane::LogLevel::Debug))
      << all_lines();
  EXPECT_FALSE(logged("Pruned", corvane::LogLevel::Info));
}

TEST_F(DawnCache, PruneVacuumsWhenAQuarterOrMoreOfTheRowsGo) {
  // Each case starts with 100 rows. Using 70 prunes 30 and vacuums, using 80 prunes 20 and does
  // not, and using 75 prunes 25, exactly the quarter where vacuuming begins.
  struct Case {
    int used;
    bool vacuumed;
  } cases[] = {{70, true}, {80, false}, {75, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    next_run();
    fs::remove(db_path());
    // The side files go with the database, since a WAL left from the previous case must not meet a
    // new file of the same name.
    fs::remove(dir_ / "dawn_cache.db-wal");
    fs::remove(dir_ / "dawn_cache.db-shm");
    // Noise of 3000 bytes stays that large on disk, so pruned rows free whole pages. Seeding with
    // i gives each key its own value.
    for (int i = 0; i < 100; ++i) store("key " + std::to_string(i), random_bytes(3000, i));

    // Without a new run the stores above would count as use and nothing would be stale.
    next_run();
    for (int i = 0; i < c.used; ++i) {
      ASSERT_EQ(fetch("key " + std::to_string(i)).size(), 3000u) << all_lines();
    }
    cache::prune_unused();
    EXPECT_TRUE(logged(fmt::format("Pruned {} stale Dawn cache entries", 100 - c.used),
                       corvane::LogLevel::Info))
        << all_lines();
    EXPECT_FALSE(logged("Failed", corvane::LogLevel::Warning)) << all_lines();
    // Holds for all three cases, so the WAL is truncated after a prune whether or not it vacuums.
    EXPECT_EQ(fs::file_size(dir_ / "dawn_cache.db-wal"), 0u) << "checkpointed and truncated";
    Db db(db_path());
    EXPECT_EQ(db.ints("SELECT COUNT(*) FROM cache"), (std::vector<int64_t>{c.used}));
    // Deleting rows leaves their pages on the free list until a vacuum rebuilds the file, so this
    // count tells whether one ran.
    const std::vector<int64_t> free_pages = db.ints("PRAGMA freelist_count");
    ASSERT_EQ(free_pages.size(), 1u);
    if (c.vacuumed) {
      EXPECT_EQ(free_pages[0], 0);
    } else {
      EXPECT_GT(free_pages[0], 0);
    }
  }
}

// Each case runs in a child process: a failed open turns the cache off for the rest of it.
TEST_F(DawnCache, UnusableDatabaseTurnsTheCacheOffAndTheRunGoesOn) {
  struct Case {
    const char* name;
    bool damaged_file;  // else the folder does not exist
    const char* error;
  } cases[] = {
      {"damaged file", true, "Failed to set pragmas: file is not a database"},
      {"missing folder", false, "Failed to open database: unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes garbage = random_bytes(8192, 3);
    if (c.damaged_file) {
      std::ofstream(db_path(), std::ios::binary)
          .write(reinterpret_cast<const char*>(garbage.data()), std::streamsize(garbage.size()));
    }
    const std::string missing = (dir_ / "missing").string();
    // The child works on its own copy of the config, the log lines and the cache state, so nothing
    // carries over to the next case. It exits with 0 only if every check held, and otherwise
    // prints the captured log to stderr.
    EXPECT_EXIT(
        {
          if (!c.damaged_file) corvane::mutable_config().cache_path = missing.c_str();
          bool ok = probe("k") == 0;
          ok = ok && logged(c.error, corvane::LogLevel::Error) &&
               logged("SQLite DB init failed", corvane::LogLevel::Error);
          const size_t lines = g_lines.size();
          store("k", text_bytes(100));
          ok = ok && probe("k") == 0 && fetch("k").empty();
          cache::prune_unused();
          ok = ok && g_lines.size() == lines;  // later calls return at once
          cache::close();
          if (!ok) fprintf(stderr, "%s", all_lines().c_str());
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    if (c.damaged_file) {
      // Read by the parent after the child has ended: the failed open must not have recreated or
      // changed the file.
      std::ifstream in(db_path(), std::ios::binary);
      const Bytes kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(kept, garbage) << "the file is left as it was";
    }
    fs::remove(db_path());
  }
}

}  // namespace
