// Dawn's blob store: an SQLite database "dawn_cache.db" of zstd-compressed values keyed by key digest.
#pragma once

#include <cstddef>

#include "corvane/core/log.h"

struct sqlite3;

namespace corvane::gpu::cache {

// Transaction guard over a database. The owner executes "BEGIN" or "BEGIN IMMEDIATE" and
// sets `open` on success; a guard still open when destroyed rolls back.
struct Transaction {
  sqlite3* db = nullptr;
  const LogModule* log = nullptr;
  bool open = false;

  Transaction(sqlite3* database, const LogModule& module) : db(database), log(&module) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT" when open; true when the transaction is closed afterwards.
  bool commit();
};

// Dawn's load hook: with a null buffer or one whose size differs from the stored size, the
// stored size; with a buffer of that size, fills it and returns the size; 0 on a miss.
size_t load(const void* key, size_t key_size, void* value, size_t value_size);
// Dawn's store hook: inserts or replaces; failures are only reported.
void store(const void* key, size_t key_size, const void* value, size_t value_size);
// Deletes the entries this run neither loaded nor stored.
void prune_unused();
// At shutdown, after the device is gone: finalises the statements and closes the database.
void close();
// Reports a non-zero code with SQLite's current message; returns the code.
int log_sqlite_error(int result);

}  // namespace corvane::gpu::cache
