#pragma once
// The pipeline cache: every pipeline key used, with the first frame it was used in, kept
// across runs in "pipeline_cache.db" (SQLite) in the cache folder, merged at start from the
// read-only seed "initial_pipeline_cache.db" in the resources folder, and written in batches
// by a writer thread. Any database failure closes the cache; the game runs on without it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvane/gfx/clear.h"
#include "corvane/pipeline/config.h"
#include "corvane/pipeline/pipelines.h"

namespace corvane::gfx::pipeline_cache {

// A key of the first-use map, held by value: `gx` or `clear` by `type`.
struct Entry {
  ShaderType type = ShaderType::GX;
  corvane::gx::PipelineConfig gx;
  clear::PipelineConfig clear;
  uint32_t frame = 0;
};

struct Row {
  ShaderType type = ShaderType::GX;
  uint64_t hash = 0;
  uint32_t version = 0;
  std::vector<uint8_t> bytes;
  uint32_t frame = 0;
};

void record_gx(const corvane::gx::PipelineConfig& config, uint32_t frame, bool write);
// The same with the key's hash computed already.
void record_gx(const corvane::gx::PipelineConfig& config, uint64_t hash, uint32_t frame, bool write);
void record_clear(const clear::PipelineConfig& config, uint32_t frame, bool write);
// Opens, prunes and loads; the number of rows loaded (0 when the cache is closed).
size_t load_all();
void start_writer();
// Writes what is queued, then ends the writer.
void stop_writer();
void close();

// Open and not disabled.
bool enabled();
// Clears the disabled and writer-stop flags (start-up and shutdown of the pipelines).
void reset();
// Whether a key of this hash was among the rows loaded at start.
bool loaded_at_start(uint64_t hash);
std::vector<Entry> copy_first_use();
void clear_first_use();

namespace detail {
// "pipeline_cache.db" in the cache folder.
std::string database_path();
// Rows the writer has committed since start (tests wait for batches).
uint64_t rows_written();
// Called on the writer after every committed batch with rows_written (set before start).
extern std::function<void(uint64_t rows)> g_commit_observer;
}  // namespace detail

}  // namespace corvane::gfx::pipeline_cache
