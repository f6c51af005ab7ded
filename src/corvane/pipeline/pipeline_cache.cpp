/*
 * Remembers which pipeline keys were used and at which frame first, in a map and in a SQLite table
 * that the next start reads back. load_all opens and checks the database, merges a bundled seed
 * file, prunes old versions and feeds the rows into the map. Later uses go through record, which
 * updates the map and queues a row when something changed; the writer thread stores each batch in
 * one transaction. The map has the pipeline mutex, the queue its own. The writer shares the
 * connection and statements, so call load_all, start_writer, stop_writer and close in that order.
 */
#include "corvane/pipeline/pipeline_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "corvane/core/config.h"
#include "corvane/core/dawn_cache.h"
#include "corvane/core/file.h"
#include "corvane/core/log.h"
#include "corvane/core/thread.h"

namespace corvane::gfx::pipeline_cache {

namespace {

const LogModule Log{"corvane::gfx::pipeline_cache"};
using gpu::cache::Transaction;

// Raising this drops the stored table at the next open, and a seed file without the new number is
// ignored.
constexpr int kSchemaVersion = 1;
// The rowid breaks ties, so rows with the same first frame load in a repeatable order.
constexpr const char* kLoadSql =
    "SELECT config, first_frame_used FROM pipeline_cache WHERE type = ? AND config_version = ? "
    "ORDER BY first_frame_used ASC, rowid ASC";
// A conflict takes the new key bytes but keeps the smaller frame: stored 40 and new 12 gives 12,
// stored 40 and new 90 stays 40.
constexpr const char* kUpsertSql =
    "INSERT INTO pipeline_cache (type, hash, config_version, config_size, config, "
    "first_frame_used) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(type, hash) DO UPDATE SET "
    "config_version = excluded.config_version, config_size = excluded.config_size, config = "
    "excluded.config, first_frame_used = MIN(pipeline_cache.first_frame_used, "
    "excluded.first_frame_used)";
constexpr const char* kSeedReadSql =
    "SELECT type, hash, config_version, config_size, config, first_frame_used FROM "
    "pipeline_cache";
constexpr const char* kVfsName = "corvane_pipeline_cache_sdl_vfs";
constexpr const char* kSeedFile = "initial_pipeline_cache.db";

}  // namespace

namespace detail {
// Runs on the writer thread after a commit, with the running row total. It is read without a lock,
// so change it only while no writer runs.
std::function<void(uint64_t)> g_commit_observer;
}

namespace {

// First-use map (under the pipeline mutex) and the hashes loaded at start.
absl::flat_hash_map<uint64_t, Entry> g_first_use;
absl::flat_hash_set<uint64_t> g_loaded;

// Used first by the loading thread, then by the writer. No lock guards these three, so the two
// phases must not overlap.
sqlite3* g_db = nullptr;
sqlite3_stmt* g_load = nullptr;
sqlite3_stmt* g_upsert = nullptr;
// Set by a failure and by close, and it stays set until reset. While it is set, open refuses and
// record queues nothing.
std::atomic<bool> g_disabled{false};
// True once the schema and both statements are ready.
std::atomic<bool> g_open{false};
// Counts upserts in committed batches, so a key written twice counts twice.
std::atomic<uint64_t> g_rows_written{0};

// The write queue. Never destroyed: a writer still waiting at exit must not hang or end it.
struct Writer {
  // Guards `queue` and `stop` but not `thread`, which start_writer and stop_writer touch outside
  // it; those two must not run at the same time.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Row> queue;
  bool stop = false;
  std::thread thread;
};
Writer& g_w = *new Writer;

// sqlite3_open_v2 can leave a null handle when it cannot allocate one.
const char* message(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database"; }

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool begin(Transaction& txn) {
  // IMMEDIATE takes the write lock here, so a competing writer shows up as a failed begin and not
  // in the middle of a batch.
  if (!exec(txn.db, "BEGIN IMMEDIATE")) {
    Log.error("Failed to start transaction: {}", message(txn.db));
    return false;
  }
  // Tells roll_back and the guard that there is a transaction to undo.
  txn.open = true;
  return true;
}

// Rolls back now, before the database may be closed under the guard.
void roll_back(Transaction& txn) {
  if (txn.open && !exec(txn.db, "ROLLBACK"))
    Log.error("Failed to roll back transaction (uh oh?): {}", message(txn.db));
  txn.open = false;
}

// `key` and the one non-null typed pointer refer to the same object. Loading passes `write` as
// false so that rows just read are not queued again.
void record(ShaderType type, uint64_t hash, const void* key, size_t size, uint32_t frame,
            bool write, const corvane::gx::PipelineConfig* gx_key, const clear::PipelineConfig* clear_key) {
  bool changed;
  {
    std::lock_guard lock(gfx::detail::pipeline_mutex());
    auto it = g_first_use.find(hash);
    if (it == g_first_use.end()) {
      Entry& e = g_first_use[hash];
      e.type = type;
      if (gx_key) e.gx = *gx_key;
      if (clear_key) e.clear = *clear_key;
      e.frame = frame;
      changed = true;
    } else {
      // A known key matters again only when seen earlier: with frame 50 stored, 30 lowers it and
      // queues a row, while 80 changes nothing.
      changed = frame < it->second.frame;
      if (changed) it->second.frame = frame;
    }
  }
  if (!write || !changed) return;
  // Checked after the map update, so first uses are still tracked in memory when the database is
  // closed or disabled.
  if (g_disabled.load() || !g_open.load()) return;
  Row row;
  row.type = type;
  row.hash = hash;
  // Both key structs must begin with their version, since it is read from the leading bytes.
  std::memcpy(&row.version, key, sizeof row.version);
  row.bytes.assign(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + size);
  row.frame = frame;
  {
    // The pipeline mutex is already released, so this function does not hold both locks and a busy
    // queue cannot delay pipeline lookups.
    std::lock_guard lock(g_w.mutex);
    g_w.queue.push_back(std::move(row));
  }
  g_w.cv.notify_one();
}

// ---- The seed's read-only file system over POSIX reads --------------------------------------
struct SeedFile {
  // Must stay the first member: SQLite passes sqlite3_file pointers and the callbacks cast them
  // back to SeedFile.
  sqlite3_file base;
  int fd;
};

int seed_close(sqlite3_file* f) {
  ::close(reinterpret_cast<SeedFile*>(f)->fd);
  return SQLITE_OK;
}

int seed_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  const int fd = reinterpret_cast<SeedFile*>(f)->fd;
  auto* p = static_cast<uint8_t*>(out);
  int done = 0;
  // pread may return fewer bytes than asked, so the loop continues from `done` until the request
  // is filled.
  while (done < amount) {
    const ssize_t n = ::pread(fd, p + done, static_cast<size_t>(amount - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SQLITE_IOERR_READ;
    }
    if (n == 0) {
      // SQLite requires the missing tail to be zeroed on a short read. If 100 bytes are asked and
      // 60 remain, the last 40 become zero.
      std::memset(p + done, 0, static_cast<size_t>(amount - done));
      return SQLITE_IOERR_SHORT_READ;
    }
    done += static_cast<int>(n);
  }
  return SQLITE_OK;
}

int seed_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int seed_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int seed_ok(sqlite3_file*, int) { return SQLITE_OK; }
int seed_reserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int seed_size(sqlite3_file* f, sqlite3_int64* out) {
  struct stat st{};
  if (::fstat(reinterpret_cast<SeedFile*>(f)->fd, &st) != 0) return SQLITE_IOERR_FSTAT;
  *out = st.st_size;
  return SQLITE_OK;
}
int seed_control(sqlite3_file*, int op, void* arg) {
  // Reports no lock held and a file that has not moved. NOTFOUND tells SQLite that the other
  // operations are not handled here.
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
    case SQLITE_FCNTL_HAS_MOVED: *static_cast<int*>(arg) = 0; return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT: return SQLITE_OK;
    default: return SQLITE_NOTFOUND;
  }
}
int seed_sector(sqlite3_file*) { return 4096; }
int seed_characteristics(sqlite3_file*) {
  // Immutable lets SQLite skip locking and change detection, so the seed file must not be modified
  // while it is open.
  return SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN;
}

// Version 1 ends the method table at the device characteristics, so SQLite looks for no
// shared-memory or mapped-read entries.
const sqlite3_io_methods kSeedMethods = {
    1,         seed_close,   seed_read,     seed_write,
    seed_truncate, [](sqlite3_file*, int) { return SQLITE_OK; }, seed_size, seed_ok,
    seed_ok,   seed_reserved, seed_control, seed_sector,
    seed_characteristics};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  // SQLite calls xClose after a failed open if this is non-null, so it is cleared before the early
  // returns and set once the descriptor is valid.
  f->pMethods = nullptr;
  const int rw = flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE);
  // SQLite passes a null name for temporary files, which this file system refuses along with
  // writable opens.
  if (rw != SQLITE_OPEN_READONLY || name == nullptr) return SQLITE_CANTOPEN;
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SQLITE_CANTOPEN;
  auto* file = reinterpret_cast<SeedFile*>(f);
  file->fd = fd;
  file->base.pMethods = &kSeedMethods;
  if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (out == nullptr) return SQLITE_OK;
  *out = flags == SQLITE_ACCESS_READWRITE ? 0 : ::access(name, R_OK) == 0;
  return SQLITE_OK;
}

int vfs_full_path(sqlite3_vfs*, const char* name, int size, char* out) {
  if (out == nullptr || name == nullptr) return SQLITE_CANTOPEN;
  // The name is passed through unresolved, so a relative path stays relative to the working
  // directory.
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  sqlite3_snprintf(size, out, "Dynamic loading is unsupported");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}

// Holds the platform's default file system, or null if there was none at registration; the callers
// then fall back to fixed results.
sqlite3_vfs* default_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int vfs_randomness(sqlite3_vfs* vfs, int n, char* out) {
  if (sqlite3_vfs* d = default_vfs(vfs)) return d->xRandomness(d, n, out);
  std::memset(out, 0, static_cast<size_t>(n));
  return n;
}
int vfs_sleep(sqlite3_vfs* vfs, int us) {
  if (sqlite3_vfs* d = default_vfs(vfs)) return d->xSleep(d, us);
  return us;
}
int vfs_time(sqlite3_vfs* vfs, double* out) {
  if (sqlite3_vfs* d = default_vfs(vfs)) return d->xCurrentTime(d, out);
  *out = 2440587.5;
  return SQLITE_OK;
}
int vfs_last_error(sqlite3_vfs*, int, char*) { return 0; }

bool register_seed_vfs() {
  // SQLite keeps the pointer it is given, so the structure has to live as long as the process.
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = sizeof(SeedFile);
    v.mxPathname = 4096;
    v.zName = kVfsName;
    v.pAppData = sqlite3_vfs_find(nullptr);
    v.xOpen = vfs_open;
    v.xDelete = vfs_delete;
    v.xAccess = vfs_access;
    v.xFullPathname = vfs_full_path;
    v.xDlOpen = vfs_dl_open;
    v.xDlError = vfs_dl_error;
    v.xDlSym = vfs_dl_sym;
    v.xDlClose = vfs_dl_close;
    v.xRandomness = vfs_randomness;
    v.xSleep = vfs_sleep;
    v.xCurrentTime = vfs_time;
    v.xGetLastError = vfs_last_error;
    return v;
  }();
  // The 0 leaves the default file system in place, so the main database does not go through this
  // read-only one. The static makes repeated calls register once.
  static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  return registered;
}

// ---- Open ---------------------------------------------------------------------------------
// Closes the statements and the database; `cache_disabled` is set.
void close_handles() {
  // The flags change first so that record stops queueing before the handles go away.
  g_disabled.store(true);
  g_open.store(false);
  // Statements go before the connection, because sqlite3_close refuses to close while any are
  // left. Finalizing null does nothing, so a half-finished open can end here too.
  sqlite3_finalize(g_load);
  sqlite3_finalize(g_upsert);
  g_load = g_upsert = nullptr;
  if (g_db) sqlite3_close(g_db);
  g_db = nullptr;
}

// A failed open step: the line, and whether the file is not a usable database.
struct Failure {
  // Makes open move the file aside and try once more; otherwise the file is left in place.
  bool unusable = false;
  std::string reason;
};

bool damaged_code(int rc) {
  // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
  // 0xFF is 11, SQLITE_CORRUPT.
  rc &= 0xFF;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Runs `sql` with one result row; the first column's text, or the error.
bool query_text(sqlite3* db, const char* sql, std::string& out, int& rc) {
  sqlite3_stmt* s = nullptr;
  rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc != SQLITE_OK) return false;
  rc = sqlite3_step(s);
  // Without a row, `rc` stays SQLITE_DONE and the function returns false.
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  return rc == SQLITE_OK;
}

// Schema steps in one transaction; false with the failure filled.
bool ensure_schema(Failure& failure) {
  Transaction txn(g_db, Log);
  if (!begin(txn)) {
    Log.error("Failed to begin pipeline cache schema transaction");
    failure.unusable = damaged_code(sqlite3_extended_errcode(g_db));
    failure.reason = message(g_db);
    return false;
  }
  // Reads the code and text before returning, since the guard's rollback could replace them.
  const auto fail = [&](const char* line) {
    failure.unusable = damaged_code(sqlite3_extended_errcode(g_db));
    failure.reason = message(g_db);
    Log.error(fmt::runtime(line), failure.reason);
    return false;
  };
  if (!exec(g_db, "CREATE TABLE IF NOT EXISTS corvane_schema(value INTEGER);"))
    return fail("Failed to create pipeline cache schema table: {}");
  const std::string test = fmt::format("SELECT 1 FROM corvane_schema WHERE value = {}", kSchemaVersion);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(g_db, test.c_str(), -1, &s, nullptr) != SQLITE_OK)
    return fail("Failed to read pipeline cache schema version: {}");
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return fail("Failed to read pipeline cache schema version: {}");
  // No row means a new file or another schema version. The table is rebuilt and the version
  // rewritten in the same transaction, so an interruption cannot leave one without the other.
  if (rc == SQLITE_DONE) {
    const std::string table = fmt::format(
        "DROP TABLE IF EXISTS pipeline_cache;\n"
        "CREATE TABLE pipeline_cache (\n"
        "  type INTEGER NOT NULL,\n"
        "  hash INTEGER NOT NULL,\n"
        "  config_version INTEGER NOT NULL,\n"
        "  config_size INTEGER NOT NULL,\n"
        "  config BLOB NOT NULL,\n"
        "  first_frame_used INTEGER NOT NULL,\n"
        "  PRIMARY KEY (type, hash)\n"
        ");\n"
        "CREATE INDEX pipeline_cache_load_order_idx\n"
        "  ON pipeline_cache(type, config_version, first_frame_used);\n"
        "DELETE FROM corvane_schema;\n"
        "INSERT INTO corvane_schema VALUES ({});",
        kSchemaVersion);
    if (!exec(g_db, table.c_str())) return fail("Failed to initialize pipeline cache schema: {}");
  }
  if (!txn.commit()) {
    failure.unusable = damaged_code(sqlite3_extended_errcode(g_db));
    failure.reason = message(g_db);
    return false;
  }
  return true;
}

// Opens the file, sets it up and prepares the statements; false with the failure filled.
bool open_database(const std::string& path, Failure& failure) {
  if (sqlite3_open_v2(path.c_str(), &g_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    failure.reason = message(g_db);
    Log.error("Failed to open pipeline cache database: {}", failure.reason);
    return false;
  }
  sqlite3_extended_result_codes(g_db, 1);
  // With WAL, synchronous=NORMAL may lose the latest commits on a power cut but does not corrupt
  // the file, which suits a cache that can be refilled.
  if (!exec(g_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) {
    failure.unusable = damaged_code(sqlite3_extended_errcode(g_db));
    failure.reason = message(g_db);
    Log.error("Failed to set pipeline cache pragmas: {}", failure.reason);
    return false;
  }
  std::string check;
  int rc = SQLITE_OK;
  if (!query_text(g_db, "PRAGMA quick_check;", check, rc) || check != "ok") {
    // An OK code here means the check ran and reported something other than "ok", so the content
    // itself is damaged.
    failure.unusable = rc == SQLITE_OK || damaged_code(rc);
    failure.reason = rc == SQLITE_OK ? fmt::format("quick_check: {}", check) : message(g_db);
    Log.error("Failed to check pipeline cache database: {}", failure.reason);
    return false;
  }
  if (!ensure_schema(failure)) return false;
  for (auto [sql, stmt, line] :
       {std::tuple{kLoadSql, &g_load, "Failed to prepare pipeline cache load statement: {}"},
        std::tuple{kUpsertSql, &g_upsert, "Failed to prepare pipeline cache upsert statement: {}"}}) {
    // The persistent flag tells SQLite that the statement will be kept and reused for a long time.
    rc = sqlite3_prepare_v3(g_db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    if (rc != SQLITE_OK) {
      failure.reason = message(g_db);
      // A table of this name that the statements cannot use is not our database.
      failure.unusable = damaged_code(rc) || (rc & 0xFF) == SQLITE_ERROR;
      Log.error(fmt::runtime(line), failure.reason);
      return false;
    }
  }
  return true;
}

void move_aside(const std::string& path) {
  // The side files move too, because a log left under the old name could be taken for the new
  // database's. A missing one just fails its rename, and the error is ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string from = path + suffix;
    const std::string to = path + ".bad" + suffix;
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
  }
}

// Needs an open transaction. On failure the statement is already reset, and the caller rolls back
// and closes.
bool upsert(const Row& row) {
  sqlite3_stmt* s = g_upsert;
  const auto fail = [&](const char* line) {
    Log.error(fmt::runtime(line), message(g_db));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return false;
  };
  if (sqlite3_bind_int(s, 1, static_cast<int>(row.type)) != SQLITE_OK)
    return fail("Failed to bind pipeline cache type: {}");
  // SQLite integers are signed, so the hash keeps its bits but may be stored negative: all ones
  // becomes -1. seed casts it back.
  if (sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(row.hash)) != SQLITE_OK)
    return fail("Failed to bind pipeline cache hash: {}");
  if (sqlite3_bind_int64(s, 3, row.version) != SQLITE_OK)
    return fail("Failed to bind pipeline cache config version: {}");
  if (sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(row.bytes.size())) != SQLITE_OK)
    return fail("Failed to bind pipeline cache config size: {}");
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once.
  if (sqlite3_bind_blob(s, 5, row.bytes.data(), static_cast<int>(row.bytes.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    return fail("Failed to bind pipeline cache config blob: {}");
  if (sqlite3_bind_int64(s, 6, row.frame) != SQLITE_OK)
    return fail("Failed to bind pipeline cache first-frame-used: {}");
  if (sqlite3_step(s) != SQLITE_DONE) return fail("Failed to upsert pipeline cache row: {}");
  // Leaves the shared statement ready for the next row.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return true;
}

std::string seed_path() {
  const char* folder = config().resources_path;
  std::string path = folder ? folder : "";
  if (path.empty()) return kSeedFile;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + kSeedFile;
}

// Trouble with the seed file is logged and leaves the cache usable, while a failed begin or upsert
// on the main database closes it. Each fresh open merges the seed again; the upsert keeps the
// earlier frames.
void seed() {
  if (g_disabled.load() || g_load == nullptr || g_upsert == nullptr) return;
  const std::string path = seed_path();
  if (!register_seed_vfs()) Log.warn("Failed to register SDL pipeline cache seed VFS");
  sqlite3* seed_db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &seed_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE,
                      kVfsName) != SQLITE_OK) {
    // A failed open can still return a handle that has to be closed.
    sqlite3_close(seed_db);
    Log.info("No bundled initial pipeline cache found at '{}'", path);
    return;
  }
  // Declared before the transaction, so it is destroyed after it. The statement is finalized
  // first, as the close needs.
  struct Closer {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    ~Closer() {
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
  } closer{seed_db};
  const std::string test = fmt::format("SELECT 1 FROM corvane_schema WHERE value = {}", kSchemaVersion);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(seed_db, test.c_str(), -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    Log.warn("Failed to read bundled pipeline cache schema from '{}': {}", path, message(seed_db));
    return;
  }
  if (rc == SQLITE_DONE) {
    Log.warn("Bundled pipeline cache '{}' does not use schema version {}", path, kSchemaVersion);
    return;
  }
  if (sqlite3_prepare_v2(seed_db, kSeedReadSql, -1, &closer.stmt, nullptr) != SQLITE_OK) {
    Log.warn("Failed to read bundled pipeline cache rows from '{}': {}", path, message(seed_db));
    return;
  }
  Transaction txn(g_db, Log);
  if (!begin(txn)) {
    Log.error("Failed to begin pipeline cache seed transaction");
    close_handles();
    return;
  }
  uint64_t merged = 0, skipped = 0;
  sqlite3_stmt* read = closer.stmt;
  for (;;) {
    rc = sqlite3_step(read);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      Log.warn("Failed while reading bundled pipeline cache rows from '{}': {}", path,
               message(seed_db));
      return;  // the guard rolls back
    }
    const sqlite3_int64 type = sqlite3_column_int64(read, 0);
    const sqlite3_int64 version = sqlite3_column_int64(read, 2);
    const sqlite3_int64 size = sqlite3_column_int64(read, 3);
    const void* blob = sqlite3_column_blob(read, 4);
    const int bytes = sqlite3_column_bytes(read, 4);
    const sqlite3_int64 frame = sqlite3_column_int64(read, 5);
    // Checks the ranges before the narrowing casts below, and that the size column matches the
    // blob: a row saying 512 with 500 bytes is skipped.
    if (type < 0 || type > 255 || version < 0 || size < 0 || size != bytes || frame < 0 ||
        frame > 0xFFFFFFFFll || (size != 0 && blob == nullptr)) {
      ++skipped;
      continue;
    }
    Row row;
    row.type = static_cast<ShaderType>(type);
    row.hash = static_cast<uint64_t>(sqlite3_column_int64(read, 1));
    row.version = static_cast<uint32_t>(version);
    if (size != 0) row.bytes.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + size);
    row.frame = static_cast<uint32_t>(frame);
    if (!upsert(row)) {
      roll_back(txn);
      close_handles();
      return;
    }
    ++merged;
  }
  if (txn.commit())
    Log.info("Seeded pipeline cache from '{}' ({} rows merged, {} rows skipped)", path, merged,
             skipped);
}

bool open() {
  if (g_disabled.load()) return false;
  // A second load_all keeps the open connection and does not seed again.
  if (g_db != nullptr) return true;
  const char* folder = config().cache_path;
  if (folder == nullptr || *folder == '\0') {
    Log.error("Failed to open pipeline cache database: {}", "no cache folder");
    close_handles();
    return false;
  }
  const std::string path = detail::database_path();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Failure failure;
    if (open_database(path, failure)) {
      g_open.store(true);
      seed();
      // seed may have closed the database after g_open was set, so the flag is read again.
      return !g_disabled.load();
    }
    close_handles();
    // Only a damaged or foreign file earns the second attempt; a missing folder or a refused open
    // would fail the same way.
    if (!failure.unusable || attempt == 1) return false;
    Log.error("Pipeline cache '{}' is unusable ({}); starting a new one", path, failure.reason);
    move_aside(path);
    // close_handles has just set it, and the retry must not count as disabled.
    g_disabled.store(false);
  }
  return false;
}

bool prune() {
  // The literals 0 and 1 must equal the ShaderType values bound by upsert and load. Rows newer
  // than the current version survive, but load does not select them.
  for (auto [type, version, line] :
       {std::tuple{0, clear::kPipelineConfigVersion, "Failed to prune clear pipeline cache rows: {}"},
        std::tuple{1, corvane::gx::kPipelineConfigVersion, "Failed to prune GX pipeline cache rows: {}"}}) {
    const std::string sql =
        fmt::format("DELETE FROM pipeline_cache WHERE type = {} AND config_version < {}", type, version);
    if (!exec(g_db, sql.c_str())) {
      Log.error(fmt::runtime(line), message(g_db));
      close_handles();
      return false;
    }
  }
  return true;
}

// A stored GX key the generator can express; any other is skipped with a warning.
bool accept_gx_row(const corvane::gx::PipelineConfig& key) {
  const corvane::gx::ConfigCheck check = corvane::gx::validate_config(key);
  if (!check.valid) Log.warn("Skipping pipeline cache row with an invalid GX key: {}", check.reason);
  return check.valid;
}

// Loads the rows of one type in first-frame order; bad rows are skipped.
template <typename Key>
size_t load(ShaderType type, uint32_t version) {
  sqlite3_stmt* s = g_load;
  if (sqlite3_bind_int(s, 1, static_cast<int>(type)) != SQLITE_OK) {
    Log.error("Failed to bind pipeline cache load type: {}", message(g_db));
    close_handles();
    return 0;
  }
  if (sqlite3_bind_int64(s, 2, version) != SQLITE_OK) {
    Log.error("Failed to bind pipeline cache load config version: {}", message(g_db));
    close_handles();
    return 0;
  }
  size_t count = 0;
  for (;;) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      Log.error("Failed to read pipeline cache rows: {}", message(g_db));
      close_handles();
      return count;
    }
    const void* blob = sqlite3_column_blob(s, 0);
    const int bytes = sqlite3_column_bytes(s, 0);
    Key key;
    // The blob is copied straight into the struct, so its length must match exactly.
    if (blob == nullptr || bytes != static_cast<int>(sizeof key)) continue;
    std::memcpy(&key, blob, sizeof key);
    // The version inside the key is checked as well as the column, since the two are stored
    // separately.
    if (key.version != version) continue;
    if constexpr (std::is_same_v<Key, corvane::gx::PipelineConfig>) {
      if (!accept_gx_row(key)) continue;
    }
    const uint32_t frame = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
    // Computed from the bytes, so the stored hash is not relied on and the map agrees with hashes
    // made at run time.
    const uint64_t hash = pipeline_config_hash(type, &key, sizeof key);
    if constexpr (std::is_same_v<Key, corvane::gx::PipelineConfig>)
      record(type, hash, &key, sizeof key, frame, false, &key, nullptr);
    else
      record(type, hash, &key, sizeof key, frame, false, nullptr, &key);
    {
      std::lock_guard lock(gfx::detail::pipeline_mutex());
      g_loaded.insert(hash);
    }
    ++count;
  }
  // Ends the read, which would otherwise keep its snapshot of the database open.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return count;
}

void writer_thread() {
  set_current_thread_name("Pipeline cache");
  for (;;) {
    std::deque<Row> batch;
    {
      std::unique_lock lock(g_w.mutex);
      g_w.cv.wait(lock, [] { return !g_w.queue.empty() || g_w.stop; });
      // Reached with an empty queue only on a stop, so rows queued before the stop are still
      // written.
      if (g_w.queue.empty()) return;
      // Takes the whole queue at once, so record does not wait for the database work below.
      batch.swap(g_w.queue);
    }
    Transaction txn(g_db, Log);
    if (!begin(txn)) {
      Log.error("Failed to begin pipeline cache write transaction");
      close_handles();
      return;
    }
    for (const Row& row : batch) {
      if (!upsert(row)) {
        roll_back(txn);
        close_handles();
        return;
      }
    }
    if (txn.commit()) {
      g_rows_written.fetch_add(batch.size());
      if (detail::g_commit_observer) detail::g_commit_observer(g_rows_written.load());
    }
  }
}

}  // namespace

void record_gx(const corvane::gx::PipelineConfig& config, uint32_t frame, bool write) {
  record_gx(config, pipeline_config_hash(ShaderType::GX, &config, sizeof config), frame, write);
}

// `hash` must equal pipeline_config_hash of `config`, because it keys both the map and the table.
void record_gx(const corvane::gx::PipelineConfig& config, uint64_t hash, uint32_t frame, bool write) {
  record(ShaderType::GX, hash, &config, sizeof config, frame, write, &config, nullptr);
}

void record_clear(const clear::PipelineConfig& config, uint32_t frame, bool write) {
  const uint64_t hash = pipeline_config_hash(ShaderType::Clear, &config, sizeof config);
  record(ShaderType::Clear, hash, &config, sizeof config, frame, write, nullptr, &config);
}

size_t load_all() {
  if (!open() || !prune()) return 0;
  const size_t clear_rows = load<clear::PipelineConfig>(ShaderType::Clear, clear::kPipelineConfigVersion);
  // A failed clear load has already finalized the statement the GX load would use.
  if (g_disabled.load()) return clear_rows;
  return clear_rows + load<corvane::gx::PipelineConfig>(ShaderType::GX, corvane::gx::kPipelineConfigVersion);
}

void start_writer() {
  // A writer that ended on an error stays joinable, so stop_writer has to run before another can
  // start.
  if (g_w.thread.joinable() || g_disabled.load() || !g_open.load()) return;
  {
    std::lock_guard lock(g_w.mutex);
    g_w.stop = false;
  }
  g_w.thread = std::thread(writer_thread);
}

void stop_writer() {
  {
    std::lock_guard lock(g_w.mutex);
    g_w.stop = true;
  }
  g_w.cv.notify_all();
  if (g_w.thread.joinable()) g_w.thread.join();
  std::lock_guard lock(g_w.mutex);
  // Rows remain here when the writer ended on an error; they are dropped so a later writer does
  // not store them.
  g_w.queue.clear();
}

void close() { close_handles(); }

bool enabled() { return !g_disabled.load() && g_open.load(); }

void reset() {
  // Allows another open but does not perform one; the map and loaded hashes are kept.
  g_disabled.store(false);
  std::lock_guard lock(g_w.mutex);
  g_w.stop = false;
}

bool loaded_at_start(uint64_t hash) {
  // Unlocked: builds call it, inline ones with the pipeline mutex held. The set is filled by
  // load_all before any job is queued and cleared after the compile thread has ended.
  return g_loaded.contains(hash);
}

// Copies under the lock so the caller can work without it. The order is the hash map's, not by
// frame.
std::vector<Entry> copy_first_use() {
  std::lock_guard lock(gfx::detail::pipeline_mutex());
  std::vector<Entry> out;
  out.reserve(g_first_use.size());
  for (const auto& [hash, e] : g_first_use) out.push_back(e);
  return out;
}

void clear_first_use() {
  // Called with the pipeline mutex held.
  g_first_use.clear();
  g_loaded.clear();
}

namespace detail {

std::string database_path() {
  const char* folder = config().cache_path;
  return file::to_utf8(std::filesystem::path(folder ? folder : "") / "pipeline_cache.db");
}

uint64_t rows_written() { return g_rows_written.load(); }

}  // namespace detail

}  // namespace corvane::gfx::pipeline_cache
