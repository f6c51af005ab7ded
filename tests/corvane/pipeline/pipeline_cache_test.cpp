// The pipeline cache on disk, through the pipeline system's start-up and shutdown without a
// device (builds come back empty): rows recorded and reloaded in first-use order, rows and
// schemas that are refused, the read-only seed, damaged files moved aside and rebuilt, hostile
// keys skipped, producers racing a writer that fails, and a writer killed at random points.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/core/config.h"
#include "corvane/core/log.h"
#include "corvane/gfx/frame.h"
#include "corvane/pipeline/pipeline_cache.h"
#include "corvane/pipeline/pipelines.h"
#include "tests/support/temp_dir.h"

namespace gfx = corvane::gfx;
namespace gx = corvane::gx;
namespace cache = corvane::gfx::pipeline_cache;

namespace {

// Starts and stops the pipeline system over temporary cache and resource folders, then judges each
// run by three things: the rows read back through a separate SQLite connection, the counters of
// the next start, and the captured log. The fixture points the global configuration and the log
// callback at its own state and undoes that afterwards. Stored rows are read only after a
// shutdown, because the shutdown is what drains the writer to disk. Damaged, foreign and seed
// databases are made by the helpers with plain SQL.
std::mutex g_log_mutex;
// Guarded by g_log_mutex, as messages can come from pipeline threads while a test is counting.
std::vector<std::string> g_log;

// Takes the text by its length, so it needs no terminating null. The level name goes in front so
// that tests can match "error: " or "warning: " together with the message.
void capture(corvane::LogLevel level, const char*, const char* message, uint32_t length) {
  std::lock_guard lock(g_log_mutex);
  g_log.push_back(std::string(corvane::log_level_name(level)) + ": " + std::string(message, length));
}

// Counts messages, not occurrences: a message that holds the text twice counts once.
size_t lines(const std::string& text) {
  std::lock_guard lock(g_log_mutex);
  return std::count_if(g_log.begin(), g_log.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// A GX key of its own for `n` (each a valid one).
gx::PipelineConfig key(uint32_t n) {
  // Spreads the low 23 bits of n over four fields: bits 0-7 and 8-15 are the two alpha references,
  // 16-19 the stage count less one, 20-22 the depth function. For n = 70000 (0x11170) that gives
  // ref0 0x70, ref1 0x11, 2 stages and depth function 0. From 2^23 on the keys repeat.
  gx::PipelineConfig c;
  c.shaderConfig.numTevStages = 1 + (n >> 16) % 16;
  c.shaderConfig.alphaCompare.ref0 = n & 0xFF;
  c.shaderConfig.alphaCompare.ref1 = (n >> 8) & 0xFF;
  c.depthFunc = (n >> 20) % 8;
  c.dstAlpha = 0xFFFFFFFFu;
  c.colorUpdate = c.alphaUpdate = 1;
  return c;
}

struct Row {
  int type;
  int64_t frame;
  int size;
};

// The rows of a cache file, read with SQLite directly.
std::vector<Row> rows(const std::string& path) {
  // A file or table that can't be read also gives an empty list, without failing the test.
  std::vector<Row> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, first_frame_used, config_size FROM pipeline_cache ORDER BY first_frame_used",
                           -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back({sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int(s, 2)});
    // Finalizing a null statement does nothing, so a failed prepare needs no branch of its own.
    sqlite3_finalize(s);
  }
  // Closed even when the open failed, because SQLite usually hands out a handle then too.
  sqlite3_close(db);
  return out;
}

// Runs several statements in one go and creates the file when it is missing, which the seed tests
// use to make their databases. A failed ASSERT leaves only this helper; the calling test goes on.
void exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Inserts a row of raw bytes into a cache-schema database.
void insert_row(const std::string& path, int type, int version, const void* bytes, int size,
                int64_t frame, int64_t hash) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // No column names are given, so the bindings follow the column order of the table: the hash is
  // second here although it is the last parameter.
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO pipeline_cache VALUES (?, ?, ?, ?, ?, ?)", -1, &s, nullptr),
            SQLITE_OK);
  sqlite3_bind_int(s, 1, type);
  sqlite3_bind_int64(s, 2, hash);
  sqlite3_bind_int(s, 3, version);
  // The same size fills the column and sets the blob's length. A row in which the two disagree
  // needs an UPDATE afterwards.
  sqlite3_bind_int(s, 4, size);
  sqlite3_bind_blob(s, 5, bytes, size, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 6, frame);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

const char* kSchema =
    "CREATE TABLE corvane_schema(value INTEGER); INSERT INTO corvane_schema VALUES (1);"
    "CREATE TABLE pipeline_cache (type INTEGER NOT NULL, hash INTEGER NOT NULL, config_version "
    "INTEGER NOT NULL, config_size INTEGER NOT NULL, config BLOB NOT NULL, first_frame_used "
    "INTEGER NOT NULL, PRIMARY KEY (type, hash));";

// A missing file gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PipelineCache : public ::testing::Test {
 protected:
  testsupport::TempDir cache_dir, resources_dir;
  std::string db;

  void SetUp() override {
    // Set before any test starts the pipelines, so that start-up messages are captured too.
    corvane::detail::g_log_callback = capture;
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Debug);
    // The configuration keeps a bare pointer, which TearDown clears before the folder objects are
    // destroyed.
    corvane::mutable_config().cache_path = cache_dir.path().c_str();
    corvane::mutable_config().resources_path = resources_dir.path().c_str();
    // Without the compile thread, builds happen inside the calls the test makes, which lets a test
    // check their order.
    gfx::detail::set_no_compile_thread(true);
    db = cache_dir.file("pipeline_cache.db");
    std::lock_guard lock(g_log_mutex);
    g_log.clear();
  }
  void TearDown() override {
    // Comes first, while the cache path and the log callback are still set. Some tests end with
    // the pipelines running and others have already shut them down, so this can be a second
    // shutdown.
    gfx::shutdown_pipelines();
    gfx::detail::set_no_compile_thread(false);
    corvane::mutable_config().cache_path = nullptr;
    corvane::mutable_config().resources_path = nullptr;
    corvane::detail::g_log_callback = nullptr;
  }
  // One run: start, use keys n at frame frames[n], shut down (the writer drains).
  void run(const std::vector<std::pair<uint32_t, uint32_t>>& uses) {
    gfx::initialize_pipelines();
    for (auto [n, frame] : uses) {
      // The current frame is what gets recorded as the row's first use, so it must be set before
      // the key is used.
      gfx::detail::set_current_frame(frame);
      gfx::use_gx_pipeline(key(n), gfx::efb_render_target_layout(), false);
    }
    gfx::shutdown_pipelines();
  }
};

TEST_F(PipelineCache, TheTestKeysAreValid) {
  for (uint32_t n : {0u, 1u, 255u, 256u, 70000u, 2100000u}) {
    const gx::ConfigCheck check = gx::validate_config(key(n));
    EXPECT_TRUE(check.valid) << n << ": " << check.reason;
  }
}

TEST_F(PipelineCache, ASecondRunLoadsTheRowsInFirstUseOrderAndWritesOnlyLowerFrames) {
  // Key 1 is used at frames 10 and 40 and keeps 10, so four uses leave three rows, at frames 10,
  // 20 and 30.
  run({{0, 30}, {1, 10}, {2, 20}, {1, 40}});
  EXPECT_EQ(lines("info: No bundled initial pipeline cache found at '" + resources_dir.file("initial_pipeline_cache.db") + "'"), 1u);
  std::vector<Row> stored = rows(db);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].frame, 10);
  EXPECT_EQ(stored[2].frame, 30);
  // Pins the stored size of PipelineConfig. A change to the struct's size shows up here, and the
  // 2771 used further down is one byte short of it.
  EXPECT_EQ(stored[0].size, 2772);

  // The counter runs on across tests in the process, so only its growth is compared.
  const uint64_t written = cache::detail::rows_written();
  gfx::initialize_pipelines();
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 3u);
  std::vector<cache::Entry> loaded = cache::copy_first_use();
  ASSERT_EQ(loaded.size(), 3u);
  // The copy is sorted here, so the test does not depend on the order in which the map hands out
  // its entries.
  std::sort(loaded.begin(), loaded.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
  const gx::PipelineConfig first = key(1);
  EXPECT_EQ(std::memcmp(&loaded[0].gx, &first, sizeof first), 0);
  // Later uses are not written; an earlier one is.
  gfx::detail::set_current_frame(50);
  // Key 0 was first seen at frame 30, so frame 50 changes nothing. Key 2 goes from 20 to 5, which
  // is the single extra row written; it replaces the old one and the table still holds three.
  gfx::use_gx_pipeline(key(0), gfx::efb_render_target_layout(), false);
  gfx::detail::set_current_frame(5);
  gfx::use_gx_pipeline(key(2), gfx::efb_render_target_layout(), false);
  gfx::shutdown_pipelines();
  EXPECT_EQ(cache::detail::rows_written(), written + 1);
  stored = rows(db);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].frame, 5);
}

TEST_F(PipelineCache, WarmUpResolvesTheCachedKeysInFirstUseOrder) {
  run({{3, 30}, {4, 10}, {5, 20}});
  std::vector<uint64_t> order;
  // Set before the start, because the first builds already run inside initialize_pipelines.
  gfx::detail::set_build_observer([&](uint64_t id) { order.push_back(id); });
  gfx::initialize_pipelines();  // five inline builds at most, the rest at frame ends
  // Three keys with up to two layouts each make six builds, one more than start-up may do, so
  // these frames have to finish the work.
  for (int f = 0; f < 3; ++f) {
    gfx::pipelines_begin_frame();
    gfx::pipelines_end_frame();
  }
  // The observer refers to a local vector and must be gone before the test returns.
  gfx::detail::set_build_observer(nullptr);
  const gfx::RenderTargetLayout e = gfx::efb_render_target_layout();
  // Each key is also expected for a variant with one colour target and one sample. The hash must
  // be computed again after the edits, because it decides whether the variant counts as a
  // different layout.
  gfx::RenderTargetLayout e1 = e;
  e1.color_count = 1;
  e1.sample_count = 1;
  e1.hash = e1.compute_hash();
  std::vector<uint64_t> expected;
  // The keys by first frame: 4 at 10, 5 at 20, 3 at 30.
  for (uint32_t n : {4u, 5u, 3u}) {
    const gx::PipelineConfig k = key(n);
    const uint64_t h = gfx::pipeline_config_hash(gfx::ShaderType::GX, &k, sizeof k);
    expected.push_back(gfx::pipeline_id(h, e));
    if (e1.hash != e.hash) expected.push_back(gfx::pipeline_id(h, e1));
  }
  EXPECT_EQ(order, expected);
}

TEST_F(PipelineCache, RowsOfTheWrongSizeOrVersionAndHostileKeysAreSkipped) {
  run({{0, 1}});
  gx::PipelineConfig good = key(7);
  std::vector<uint8_t> bytes(sizeof good);
  std::memcpy(bytes.data(), &good, sizeof good);
  // Column and blob agree on 2771 bytes, so only the comparison with the real size can refuse this
  // row.
  insert_row(db, 1, 13, bytes.data(), 2771, 2, 100);
  gx::PipelineConfig old_version = good;
  // The version column says 13 while the version inside the blob says 12, so checking the column
  // alone would let the row through.
  old_version.version = 12;
  insert_row(db, 1, 13, &old_version, sizeof old_version, 3, 101);
  struct Hostile {
    const char* what;
    void (*spoil)(gx::PipelineConfig&);
  };
  const Hostile hostile[] = {
      {"TEV stages", [](gx::PipelineConfig& c) { c.shaderConfig.numTevStages = 17; }},
      {"texgen index", [](gx::PipelineConfig& c) { c.shaderConfig.tevStages[0].texCoord = 8; }},
      {"matrix index", [](gx::PipelineConfig& c) { c.shaderConfig.texGens[0].mtx = 200; }},
      {"blend mode", [](gx::PipelineConfig& c) { c.blendMode = 9; }},
      {"depth function", [](gx::PipelineConfig& c) { c.depthFunc = 99; }},
  };
  int64_t hash = 200;
  for (const Hostile& h : hostile) {
    gx::PipelineConfig c = good;
    h.spoil(c);
    // Makes sure that the spoiled field really is invalid, so a skipped row can be put down to the
    // key check.
    ASSERT_FALSE(gx::validate_config(c).valid) << h.what;
    // Type and hash form the primary key, so each row needs a hash of its own.
    insert_row(db, 1, 13, &c, sizeof c, 4, hash++);
  }
  gfx::initialize_pipelines();
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 1u);
  // The file holds eight rows: one good, two of a wrong size or version and five hostile. Only the
  // hostile ones are reported with this message, and only the good one is loaded.
  EXPECT_EQ(lines("warning: Skipping pipeline cache row"), std::size(hostile));
  EXPECT_TRUE(cache::enabled());
}

TEST_F(PipelineCache, AnotherSchemaValueDropsAndRecreatesTheTable) {
  run({{0, 1}, {1, 2}});
  ASSERT_EQ(rows(db).size(), 2u);
  // The tables themselves stay intact; only the value differs from the 1 of the test schema, and
  // that alone must discard the rows.
  exec(db, "UPDATE corvane_schema SET value = 7;");
  gfx::initialize_pipelines();
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 0u);
  EXPECT_TRUE(cache::enabled());
  gfx::shutdown_pipelines();
  EXPECT_TRUE(rows(db).empty());
}

TEST_F(PipelineCache, TheSeedIsMergedReadOnly) {
  const std::string seed = resources_dir.file("initial_pipeline_cache.db");
  exec(seed, kSchema);
  const gx::PipelineConfig k = key(9);
  insert_row(seed, 1, 13, &k, sizeof k, 12, 1);
  // Written one byte short at first; the UPDATE then sets the size column to 5, so it no longer
  // matches the blob.
  insert_row(seed, 1, 13, &k, sizeof k - 1, 12, 2);  // size column and blob disagree below
  exec(seed, "UPDATE pipeline_cache SET config_size = 5 WHERE hash = 2;");
  insert_row(seed, 300, 13, &k, sizeof k, 12, 3);  // type out of range
  struct stat before{};
  ASSERT_EQ(stat(seed.c_str(), &before), 0);
  const std::string bytes = file_bytes(seed);
  // The modification time is compared in whole seconds. Without this wait, a write within the same
  // second would go unnoticed.
  sleep(1);
  gfx::initialize_pipelines();
  EXPECT_EQ(lines("info: Seeded pipeline cache from '" + seed + "' (1 rows merged, 2 rows skipped)"), 1u);
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 1u);
  gfx::shutdown_pipelines();
  struct stat after{};
  ASSERT_EQ(stat(seed.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(file_bytes(seed), bytes);
  // Side files next to the seed would show that it had been opened for writing.
  EXPECT_FALSE(std::filesystem::exists(seed + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(seed + "-journal"));

  // A damaged seed: warnings, the cache still works, the file untouched.
  std::ofstream(seed, std::ios::binary | std::ios::trunc) << std::string("SQLite format 3\0", 16) << std::string(3000, 'x');
  const std::string damaged = file_bytes(seed);
  gfx::initialize_pipelines();
  EXPECT_TRUE(cache::enabled());
  // This row comes from the cache file, into which the first start merged it, and not from the
  // damaged seed.
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 1u);
  gfx::shutdown_pipelines();
  EXPECT_GE(lines("warning: Failed to read bundled pipeline cache schema from '" + seed + "'"), 1u);
  EXPECT_EQ(file_bytes(seed), damaged);
}

TEST_F(PipelineCache, ASeedInWalModeIsReadAsImmutable) {
  const std::string seed = resources_dir.file("initial_pipeline_cache.db");
  // WAL mode is stored in the database file, so it still applies when the seed is opened later.
  exec(seed, std::string("PRAGMA journal_mode=WAL;") + kSchema);
  const gx::PipelineConfig k = key(11);
  insert_row(seed, 1, 13, &k, sizeof k, 4, 1);
  ASSERT_FALSE(std::filesystem::exists(seed + "-wal"));  // checkpointed at close
  gfx::initialize_pipelines();
  EXPECT_EQ(lines("(1 rows merged, 0 rows skipped)"), 1u);
  EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 1u);
}

TEST_F(PipelineCache, DamagedCacheFilesAreMovedAsideAndStartedAnew) {
  // A fixed seed, so every run tests the same damage.
  std::mt19937 rng(7);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  struct Damage {
    const char* what;
    // A std::function, because the makers capture the fixture and the random source.
    std::function<void(const std::string&)> make;
  };
  const Damage cases[] = {
      {"truncated", [&](const std::string& path) {
         // Writes a genuine cache first and keeps its first half plus 100 bytes: 24576 bytes would
         // become 12388. The file header survives while later pages are missing.
         run({{0, 1}, {1, 2}, {2, 3}});
         const std::string bytes = file_bytes(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2 + 100);
       }},
      {"random bytes", [&](const std::string& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << random_bytes(8192);
       }},
      {"random bytes after the header", [&](const std::string& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc)
             << std::string("SQLite format 3\0", 16) << random_bytes(8176);
       }},
      {"foreign schema", [&](const std::string& path) {
         // A sound database with the expected schema value, so only the columns of pipeline_cache
         // give it away.
         exec(path, "CREATE TABLE corvane_schema(value INTEGER); INSERT INTO corvane_schema VALUES (1);"
                    "CREATE TABLE pipeline_cache(name TEXT, size INTEGER);");
       }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::filesystem::remove(db);
    // A leftover write-ahead log could otherwise be applied to the next damaged file.
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    d.make(db);
    {
      std::lock_guard lock(g_log_mutex);
      // Cleared after the damage is made, since the truncated case runs the pipelines itself and
      // the count below is for this case alone.
      g_log.clear();
    }
    run({{5, 1}});
    EXPECT_EQ(lines("error: Pipeline cache '" + db + "' is unusable ("), 1u);
    EXPECT_TRUE(std::filesystem::exists(db + ".bad"));
    gfx::initialize_pipelines();
    EXPECT_TRUE(cache::enabled());
    // The row recorded by the run above, which shows that the replacement file was written and can
    // be read.
    EXPECT_EQ(gfx::pipeline_build_counts().rows_loaded, 1u);
    gfx::shutdown_pipelines();
  }
}

TEST_F(PipelineCache, ACacheFolderThatCannotHoldTheFileDisablesTheCacheOnly) {
  // A regular file where the folder should be: the database cannot be opened (as with a
  // read-only folder for a user who is not root).
  const std::string not_a_folder = cache_dir.file("plain");
  std::ofstream(not_a_folder) << "x";
  corvane::mutable_config().cache_path = not_a_folder.c_str();
  gfx::initialize_pipelines();
  EXPECT_EQ(lines("error: Failed to open pipeline cache database: "), 1u);
  EXPECT_FALSE(cache::enabled());
  const size_t before = gfx::detail::pipeline_map_size();
  gfx::use_gx_pipeline(key(1), gfx::efb_render_target_layout(), false);
  EXPECT_EQ(gfx::detail::pipeline_map_size(), before + 1);  // resolution goes on
  EXPECT_EQ(cache::copy_first_use().size(), 1u);           // and so does the first-use map
}

TEST_F(PipelineCache, ProducersRacingAFailingWriterDropTheirRows) {
  gfx::initialize_pipelines();
  ASSERT_TRUE(cache::enabled());
  // Another connection holds the write lock: the writer's transaction cannot start, and it
  // closes the cache while producers go on recording.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // Taken only after the start, which has to open and read the database itself. It is held until
  // the writer has given up.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::thread> producers;
  for (uint32_t t = 0; t < 4; ++t)
    producers.emplace_back([t] {
      // Each thread has its own range of keys, 0-199, 1000-1199 and so on, so no two threads
      // record the same one.
      for (uint32_t i = 0; i < 200; ++i) cache::record_gx(key(t * 1000 + i), i, true);
    });
  for (std::thread& p : producers) p.join();
  while (cache::enabled()) std::this_thread::yield();
  EXPECT_GE(lines("error: Failed to begin pipeline cache write transaction"), 1u);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  cache::record_gx(key(5000), 1, true);  // dropped: the cache is closed
  gfx::shutdown_pipelines();
  // The shutdown also empties the first-use map.
  EXPECT_EQ(cache::copy_first_use().size(), 0u);
}

TEST_F(PipelineCache, AWriterKilledAtRandomKeepsEveryCommittedBatch) {
  // Twenty rounds use 400000 keys, well below the 2^23 at which key() starts to repeat.
  constexpr uint32_t kRoundKeys = 20000;
  std::mt19937 rng(11);
  uint64_t committed_total = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Only the calling thread exists in the child, so the parent must have no pipelines running
    // here. Each round shuts them down before the next fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      corvane::detail::g_log_callback = nullptr;
      const uint64_t base = cache::detail::rows_written();  // earlier tests' rows
      // Reports the running total of this child rather than the batch size, so the parent needs
      // only the last value it reads.
      cache::detail::g_commit_observer = [fd = fds[1], base](uint64_t rows) {
        rows -= base;
        const ssize_t n = write(fd, &rows, sizeof rows);
        (void)n;
      };
      gfx::initialize_pipelines();
      // Keys of this round only (key() is unique below 2^23), so every committed row is new.
      for (uint32_t i = 0; i < kRoundKeys; ++i) {
        cache::record_gx(key(round * kRoundKeys + i), i, true);
        // Short pauses slow the producer down, so that the writer has the chance to commit many
        // batches instead of one large one.
        if (i % 16 == 15) usleep(200);
      }
      // All written before the kill: the end of the reports tells the parent to kill now.
      while (cache::detail::rows_written() - base < kRoundKeys) usleep(1000);
      close(fds[1]);
      for (;;) pause();  // killed, never ended
    }
    // The parent must drop its own writing end, or its reads would never see the end of the pipe.
    close(fds[1]);
    // Kill after a random number of committed batches, reading what the child reported.
    const uint64_t wanted = 1 + rng() % 8;
    uint64_t rows_committed = 0, batches = 0, value = 0;
    while (batches < wanted && read(fds[0], &value, sizeof value) == sizeof value) {
      rows_committed = value;
      ++batches;
    }
    // Up to 3 ms of random delay makes the kill land at varying points of the writer's work.
    usleep(rng() % 3000);
    kill(child, SIGKILL);
    // Once the child is gone no more reports can arrive, so the loop below drains what is left and
    // then meets the end of the pipe.
    waitpid(child, nullptr, 0);
    while (read(fds[0], &value, sizeof value) == sizeof value) rows_committed = value;
    close(fds[0]);
    // Rows of earlier rounds stay in the same file, so the totals add up: after rounds that report
    // 300 and 500 rows, at least 800 must load.
    committed_total += rows_committed;
    {
      std::lock_guard lock(g_log_mutex);
      g_log.clear();
    }
    gfx::initialize_pipelines();
    EXPECT_TRUE(cache::enabled());
    // A killed writer must leave a file that opens normally, not one that is moved aside and
    // started anew.
    EXPECT_EQ(lines("is unusable"), 0u);
    // At least, not exactly, because the kill can fall between a commit and its report.
    EXPECT_GE(gfx::pipeline_build_counts().rows_loaded, committed_total);
    gfx::shutdown_pipelines();
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &check), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Lets SQLite check the structure of the file itself; it answers with a single "ok" row when
    // it finds nothing wrong.
    ASSERT_EQ(sqlite3_prepare_v2(check, "PRAGMA quick_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(check);
  }
}

}  // namespace
