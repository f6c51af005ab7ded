// Dawn's blob store on SQLite with zstd-compressed values.
#include "corvane/core/dawn_cache.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>
#include <xxhash.h>
#include <zstd.h>

#include "corvane/core/config.h"
#include "corvane/core/file.h"

namespace corvane::gpu::cache {

namespace {

const LogModule Log{"corvane::gpu::cache"};

// Raise this when the cache table's columns or their meaning change: check_schema rebuilds the
// table when the stored number differs.
constexpr int kSchemaVersion = 2;
constexpr const char* kLookupSql = "SELECT value, size, compressed FROM cache WHERE key = ?";
constexpr const char* kReplaceSql =
    "REPLACE INTO cache (key, value, size, compressed) VALUES (?, ?, ?, ?)";
constexpr const char* kCountSql = "SELECT COUNT(*) FROM cache";

using Key = std::array<uint8_t, 16>;

// load, store and prune_unused hold this for their whole call. The helpers in this namespace rely
// on that and must not lock it themselves, since std::mutex is not recursive.
std::mutex g_mutex;
sqlite3* g_db = nullptr;
// Both statements are prepared once by open() and reused, so each use has to end with a reset
// before the next one binds new values.
sqlite3_stmt* g_lookup = nullptr;
sqlite3_stmt* g_replace = nullptr;
// Keys filled from or written to the cache in this run; prune_unused deletes the rows not listed.
// A key may appear more than once, and INSERT OR IGNORE in fill_used_keys absorbs the repeats.
std::vector<Key> g_used_keys;
// Compression buffer, grown to the largest bound needed so far and kept until close().
std::vector<uint8_t> g_scratch;
// Set after one failed open and not cleared again, so a database that cannot be opened costs a
// single attempt and later calls return at once.
bool g_disabled = false;

const char* db_message() { return g_db ? sqlite3_errmsg(g_db) : "no database"; }

// XXH3-128 of Dawn's key, low 64 bits then high 64 bits, each little-endian.
Key digest(const void* key, size_t key_size) {
  // The bytes are taken out by shifting, so the stored key does not depend on the machine's byte
  // order. A low64 of 0x0102030405060708 gives out[0] = 0x08 and out[7] = 0x01.
  const XXH128_hash_t h = XXH3_128bits(key, key_size);
  Key out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(h.low64 >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(h.high64 >> (8 * i));
  }
  return out;
}

// Marks the guard open only after SQLite accepted the statement, so a failed BEGIN is not followed
// by a ROLLBACK of a transaction that never started.
bool begin(Transaction& txn, const char* sql) {
  if (sqlite3_exec(txn.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    txn.log->error("Failed to start transaction: {}", sqlite3_errmsg(txn.db));
    return false;
  }
  txn.open = true;
  return true;
}

bool exec(const char* sql) { return sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Resets a statement; a failure the reset reports is logged.
void reset(sqlite3_stmt* stmt) { log_sqlite_error(sqlite3_reset(stmt)); }

bool check_schema() {
  Transaction txn(g_db, Log);
  // IMMEDIATE takes the write lock before the version is read, so two processes starting together
  // cannot both see an old schema and rebuild it.
  if (!begin(txn, "BEGIN IMMEDIATE")) {
    Log.error("Failed to open schema check transaction");
    return false;
  }
  if (!exec("CREATE TABLE IF NOT EXISTS corvane_schema(value INTEGER);")) {
    Log.error("Failed to create schema table: {}", db_message());
    return false;
  }
  const std::string query =
      fmt::format("SELECT * FROM corvane_schema WHERE value = {}", kSchemaVersion);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(g_db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    Log.error("Failed to check schema table: {}", db_message());
    return false;
  }
  // A row means the stored version matches. SQLITE_DONE means a new database or a different
  // version, and both lead to the rebuild below.
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Log.error("Failed to check schema table: {}", db_message());
    sqlite3_finalize(stmt);
    return false;
  }
  // The SELECT has to be finished before the script runs, because SQLite refuses to drop a table
  // while a statement on the connection is still reading.
  log_sqlite_error(sqlite3_finalize(stmt));
  if (rc == SQLITE_ROW) return true;  // current: nothing changed, the guard rolls back

  // Table changes are transactional in SQLite, so the drop, the new table and the version row take
  // effect together or not at all. Old entries are discarded, not converted.
  const std::string script = fmt::format(
      "DROP TABLE IF EXISTS cache;\n"
      "CREATE TABLE cache (\n"
      "  key BLOB PRIMARY KEY NOT NULL,\n"
      "  value BLOB NOT NULL,\n"
      "  size INTEGER NOT NULL,\n"
      "  compressed INTEGER NOT NULL\n"
      ");\n"
      "DELETE FROM corvane_schema;\n"
      "INSERT INTO corvane_schema VALUES ({});",
      kSchemaVersion);
  if (!exec(script.c_str())) {
    Log.error("Failed to update schema: {}", db_message());
    return false;
  }
  return txn.commit();
}

void close_handles() {
  // Statements go first, because sqlite3_close fails with SQLITE_BUSY while one is alive.
  // Finalizing null does nothing, so this also cleans up after an open() that stopped halfway.
  log_sqlite_error(sqlite3_finalize(g_lookup));
  log_sqlite_error(sqlite3_finalize(g_replace));
  g_lookup = nullptr;
  g_replace = nullptr;
  if (g_db) log_sqlite_error(sqlite3_close(g_db));
  g_db = nullptr;
}

bool open() {
  Log.debug("SQLite version {}", sqlite3_libversion());
  const char* folder = config().cache_path;
  if (folder == nullptr || *folder == '\0') {
    Log.error("Failed to open database: {}", "no cache folder");
    return false;
  }
  const std::string path = file::to_utf8(std::filesystem::path(folder) / "dawn_cache.db");
  Log.debug("Using dawn cache at {}", path);
  // SQLite usually hands back a connection even when opening fails, so g_db may be set on the
  // error path. Its message is read there, and ensure_open closes it.
  if (sqlite3_open_v2(path.c_str(), &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    Log.error("Failed to open database: {}", db_message());
    return false;
  }
  // Runs outside a transaction, since SQLite cannot switch to WAL inside one. In WAL mode, NORMAL
  // may lose the latest commits after a power cut but keeps the database consistent, which is
  // enough for a cache.
  if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) {
    Log.error("Failed to set pragmas: {}", db_message());
    return false;
  }
  if (!check_schema()) {
    Log.error("Failed to validate schema");
    return false;
  }
  // Comes after the schema check, because preparing either statement needs the cache table to
  // exist with its current columns.
  for (auto [sql, stmt] : {std::pair{kLookupSql, &g_lookup}, std::pair{kReplaceSql, &g_replace}}) {
    if (sqlite3_prepare_v3(g_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
      Log.error("Failed to prepare statement: {}", db_message());
      return false;
    }
  }
  return true;
}

// Under the mutex.
bool ensure_open() {
  if (g_disabled) return false;
  if (g_db) return true;
  if (open()) {
    Log.debug("SQLite cache init succeeded");
    return true;
  }
  Log.error("SQLite DB init failed");
  // Without this flag the next call would find g_db null again and repeat the whole failing open.
  g_disabled = true;
  close_handles();
  return false;
}

// Fills the temporary table of this run's keys.
bool fill_used_keys() {
  // The temporary table lives as long as the connection, so a second prune would find the keys of
  // the first one unless it is emptied.
  if (!exec("CREATE TEMP TABLE IF NOT EXISTS cache_keys_used (key BLOB PRIMARY KEY NOT NULL);"
            "DELETE FROM cache_keys_used;")) {
    Log.error("Failed to prepare dawn cache prune key table: {}", db_message());
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(g_db, "INSERT OR IGNORE INTO cache_keys_used (key) VALUES (?)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    Log.error("Failed to prepare dawn cache prune key insert: {}", db_message());
    return false;
  }
  bool ok = true;
  for (const Key& key : g_used_keys) {
    // SQLITE_STATIC makes no copy. That holds because the key stays in g_used_keys, which does not
    // change during the loop.
    if (sqlite3_bind_blob(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC) !=
        SQLITE_OK) {
      Log.error("Failed to bind dawn cache prune key: {}", db_message());
      ok = false;
      break;
    }
    if (sqlite3_step(insert) != SQLITE_DONE) {
      Log.error("Failed to insert dawn cache prune key: {}", db_message());
      // The plain reset is deliberate: after a failed step it returns the same error again, which
      // has already been logged.
      sqlite3_reset(insert);
      ok = false;
      break;
    }
    reset(insert);
    log_sqlite_error(sqlite3_clear_bindings(insert));
  }
  sqlite3_finalize(insert);
  return ok;
}

// An empty optional stands for a failed query, as distinct from a table with 0 rows.
std::optional<int64_t> count_rows() {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(g_db, kCountSql, -1, &stmt, nullptr) != SQLITE_OK) {
    Log.error("Failed to prepare statement '{}': {}", kCountSql, db_message());
    return std::nullopt;
  }
  std::optional<int64_t> count;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
    log_sqlite_error(sqlite3_finalize(stmt));
  } else {
    Log.error("Failed to execute statement '{}': {}", kCountSql, db_message());
    sqlite3_finalize(stmt);
  }
  return count;
}

}  // namespace

Transaction::~Transaction() {
  // Covers the early returns between begin() and commit(), and also a failed commit, which leaves
  // `open` set.
  if (open && sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log->error("Failed to roll back transaction (uh oh?): {}", sqlite3_errmsg(db));
  }
}

bool Transaction::commit() {
  if (!open) return true;
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log->error("Failed to commit transaction: {}", sqlite3_errmsg(db));
    return false;
  }
  open = false;
  return true;
}

int log_sqlite_error(int result) {
  if (result != SQLITE_OK) {
    // The text is the connection's latest error, not one looked up from `result`, so call this
    // before another SQLite call on g_db replaces it. Without a connection the generic text for
    // the code is used.
    Log.error("SQLite operation failed: {}", g_db ? sqlite3_errmsg(g_db) : sqlite3_errstr(result));
  }
  return result;
}

// Only a call that fills the buffer lists the key as used; a size query alone does not protect the
// entry from prune_unused. An entry of size 0 returns 0, just like a miss. The transaction is left
// to the guard, whose rollback loses nothing after a pure read.
size_t load(const void* key, size_t key_size, void* value, size_t value_size) {
  std::lock_guard lock(g_mutex);
  if (!ensure_open()) return 0;
  Transaction txn(g_db, Log);
  if (!begin(txn, "BEGIN")) {
    Log.error("Failed to open load transaction");
    return 0;
  }
  const Key k = digest(key, key_size);
  // The binding stays in the persistent statement after this call while `k` does not, so SQLite is
  // told to make its own copy.
  if (log_sqlite_error(sqlite3_bind_blob(g_lookup, 1, k.data(), static_cast<int>(k.size()),
                                         SQLITE_TRANSIENT)) != SQLITE_OK) {
    return 0;
  }
  const int rc = sqlite3_step(g_lookup);
  if (rc == SQLITE_DONE) {
    reset(g_lookup);
    return 0;
  }
  if (rc != SQLITE_ROW) {
    Log.error("Looking up cache key failed: {}", db_message());
    sqlite3_reset(g_lookup);
    return 0;
  }
  // The blob belongs to the statement and is valid only until its next step or reset, so the data
  // is unpacked or copied before the reset below.
  const void* blob = sqlite3_column_blob(g_lookup, 0);
  const size_t blob_size = static_cast<size_t>(sqlite3_column_bytes(g_lookup, 0));
  const int64_t stored = sqlite3_column_int64(g_lookup, 1);
  const bool compressed = sqlite3_column_int(g_lookup, 2) != 0;
  if (stored < 0) {
    Log.error("Cache entry has an invalid size: {}", stored);
    reset(g_lookup);
    return 0;
  }
  const size_t size = static_cast<size_t>(stored);
  // A different size counts as a query, not as an error: with 300 bytes stored and a buffer of
  // 200, nothing is written and 300 comes back.
  if (value == nullptr || value_size != size) {
    reset(g_lookup);
    return size;
  }
  if (compressed) {
    // Output is limited to value_size, so a frame holding more yields a zstd error; one holding
    // less is caught by the size comparison that follows.
    const size_t got = ZSTD_decompress(value, value_size, blob, blob_size);
    if (ZSTD_isError(got)) {
      Log.error("zstd decompression error: {}", ZSTD_getErrorName(got));
      reset(g_lookup);
      return 0;
    }
    if (got != size) {
      Log.error("zstd decompression size mismatch: expected {}, got {}", size, got);
      reset(g_lookup);
      return 0;
    }
  } else {
    if (blob == nullptr && size != 0) {
      Log.error("Cache entry is missing raw value data");
      reset(g_lookup);
      return 0;
    }
    if (blob_size < size) {
      Log.error("Cache entry is shorter than its size: expected {}, got {}", size, blob_size);
      reset(g_lookup);
      return 0;
    }
    if (size != 0) std::memcpy(value, blob, size);
  }
  reset(g_lookup);
  g_used_keys.push_back(k);
  return size;
}

void store(const void* key, size_t key_size, const void* value, size_t value_size) {
  std::lock_guard lock(g_mutex);
  if (!ensure_open()) return;
  Transaction txn(g_db, Log);
  if (!begin(txn, "BEGIN IMMEDIATE")) {
    Log.error("Failed to open store transaction");
    return;
  }
  // The bound is the worst-case packed size, so the compression below cannot run out of room. It
  // is an error code when the input is too large for zstd.
  const size_t bound = ZSTD_compressBound(value_size);
  if (ZSTD_isError(bound)) {
    Log.error("Failed to calculate ZSTD_compressBound: {}", ZSTD_getErrorName(bound));
    return;
  }
  if (g_scratch.size() < bound) g_scratch.resize(bound);
  // Level 0 selects zstd's default level.
  const size_t packed = ZSTD_compress(g_scratch.data(), g_scratch.size(), value, value_size, 0);
  if (ZSTD_isError(packed)) {
    Log.error("ZSTD compression error: {}", ZSTD_getErrorName(packed));
    return;
  }
  // Data that does not shrink is stored raw: 100 bytes that pack into 112 are written as the
  // original 100 with the flag 0. Equal sizes are stored raw too, which saves the decompression.
  const bool compressed = packed < value_size;

  const Key k = digest(key, key_size);
  bool bound_ok =
      log_sqlite_error(sqlite3_bind_blob(g_replace, 1, k.data(), static_cast<int>(k.size()),
                                         SQLITE_TRANSIENT)) == SQLITE_OK;
  if (bound_ok) {
    int rc;
    if (compressed) {
      rc = sqlite3_bind_blob64(g_replace, 2, g_scratch.data(), packed, SQLITE_STATIC);
    } else if (value_size == 0) {
      // A null pointer bound as a blob would become SQL NULL, which the NOT NULL column rejects,
      // so an empty value is bound as a zero-length blob.
      rc = sqlite3_bind_zeroblob(g_replace, 2, 0);
    } else {
      rc = sqlite3_bind_blob64(g_replace, 2, value, value_size, SQLITE_TRANSIENT);
    }
    bound_ok = log_sqlite_error(rc) == SQLITE_OK &&
               log_sqlite_error(sqlite3_bind_int64(
                   g_replace, 3, static_cast<sqlite3_int64>(value_size))) == SQLITE_OK &&
               log_sqlite_error(sqlite3_bind_int(g_replace, 4, compressed ? 1 : 0)) == SQLITE_OK;
  }
  bool inserted = false;
  if (bound_ok) {
    if (sqlite3_step(g_replace) == SQLITE_DONE) {
      inserted = true;
      reset(g_replace);
    } else {
      Log.error("Failed to insert row: {}", db_message());
      sqlite3_reset(g_replace);
    }
  }
  // The value binding may point into the scratch buffer: drop it.
  log_sqlite_error(sqlite3_bind_null(g_replace, 2));
  log_sqlite_error(sqlite3_bind_null(g_replace, 4));
  // The key is listed only once the row is committed; when the commit fails, the guard rolls the
  // insert back.
  if (inserted && txn.commit()) g_used_keys.push_back(k);
}

void prune_unused() {
  std::lock_guard lock(g_mutex);
  if (!ensure_open()) return;
  // With no keys listed, the DELETE below would match each row and empty the whole cache.
  if (g_used_keys.empty()) {
    Log.warn("Skipping Dawn cache prune because no cache keys were used");
    return;
  }
  int64_t count = 0;
  int64_t deleted = 0;
  {
    // The inner block makes sure the transaction has ended before VACUUM, which SQLite refuses to
    // run inside one.
    Transaction txn(g_db, Log);
    if (!begin(txn, "BEGIN IMMEDIATE")) {
      Log.error("Failed to open dawn cache prune transaction");
      return;
    }
    if (!fill_used_keys()) return;
    // Counted before the delete and in the same write transaction, so the share computed below
    // refers to the rows present at the start.
    const std::optional<int64_t> rows = count_rows();
    if (!rows) return;
    count = *rows;
    if (!exec("DELETE FROM cache WHERE NOT EXISTS (  SELECT 1 FROM cache_keys_used WHERE "
              "cache_keys_used.key = cache.key)")) {
      Log.error("Failed to prune dawn cache rows: {}", db_message());
      return;
    }
    deleted = sqlite3_changes64(g_db);
    if (!txn.commit()) return;
  }
  if (deleted == 0) {
    Log.debug("Dawn cache prune completed; no stale entries found");
    return;
  }
  Log.info("Pruned {} stale Dawn cache entries", deleted);
  // Rewriting the database is worth its cost only when at least a quarter of the rows went. Of 200
  // rows, 50 deleted gives 5000 >= 5000 and vacuums; 49 gives 4900 and does not.
  if (count != 0 && deleted * 100 >= count * 25) {
    if (!exec("VACUUM;")) {
      Log.warn("Failed to vacuum dawn cache after pruning: {}", db_message());
      return;
    }
  }
  // Moves the logged pages into the database file and cuts the WAL file to zero length, so the log
  // does not go on holding disk space.
  if (!exec("PRAGMA wal_checkpoint(TRUNCATE);")) {
    Log.warn("Failed to checkpoint dawn cache WAL: {}", db_message());
  }
}

// Pruning has to come before this: the key list is emptied here, and prune_unused skips its work
// when no keys are listed.
void close() {
  g_scratch.clear();
  g_used_keys.clear();
  close_handles();
}

}  // namespace corvane::gpu::cache
