#pragma once
// The texture loader workers: a small pool of low-priority threads that read and decode
// replacement images (files, or bytes through a caller's read callback), assemble mip chains
// from separate mip files, store previews of ".dds" images into their registrations and post
// full loads for the registry's frame-end upload.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/texture/image_data.h"
#include "corvane/texture/pack_key.h"

namespace corvane::texture {

struct VirtualReadCallbacks {
  // Fills `out` with the named file's bytes; false when there is none.
  bool (*read)(void* user, const char* name, std::vector<uint8_t>& out) = nullptr;
  void* user = nullptr;
};

// Serialises the reads of one virtual registration and cancels them when it is removed.
struct VirtualReadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool reading = false;
};

inline constexpr uint32_t kKindData = 0;
inline constexpr uint32_t kKindFile = 1;
inline constexpr uint32_t kKindVirtual = 2;

struct LoadJob {
  ReplacementTarget target;
  uint64_t entry_id = 0;
  uint32_t kind = 0;
  std::string label;
  std::filesystem::path path;
  std::string name;
  VirtualReadCallbacks reader;
  std::shared_ptr<VirtualReadState> read_state;
};

struct QueuedLoad {
  int32_t needed_now = 0;  // 1 high queue (full load), 0 low queue (preview)
  LoadJob job;
};

struct LoadResult {
  int32_t needed_now = 0;
  LoadJob job;
  std::optional<gfx::ImageData> image;  // full loads that succeeded
  bool preview_stored = false;
};

// Preview of a ".dds" (low queue); started only for ".dds" files and names.
void queue_preload(LoadJob job);
// Full load (high queue); a second request for a queued or running id only takes a new serial.
void queue_load(LoadJob job);
void remove_queued_jobs(uint64_t entry_id);
void forget_load_request(uint64_t entry_id);
uint64_t pending_load_count();

// 0 hardware threads (unknown) to 9 give max(1, n / 2), 10 or more give 4.
uint32_t worker_count_for(uint32_t hardware_threads);
void start_workers();
// Only while no worker exists; 0 is automatic.
void set_worker_count(uint32_t count);
void set_workers_paused(bool paused);
// Joins every worker and forgets all jobs, results and records; a later job starts afresh.
void stop_workers();
// Whether at least `count` results of the id wait for the frame end, within the timeout.
bool wait_for_completed_loads(uint64_t entry_id, uint32_t count, uint32_t timeout_ms);

std::optional<gfx::ImageData> load_texture_file(const std::filesystem::path& path);
std::optional<gfx::ImageData> load_virtual_texture(const std::string& name,
                                                   const VirtualReadCallbacks& reader,
                                                   const std::shared_ptr<VirtualReadState>& state);
// Reads the name's bytes through the callbacks, one read of a registration at a time.
bool read_virtual(const std::string& name, const VirtualReadCallbacks& reader,
                  VirtualReadState* state, std::vector<uint8_t>& out);
// Waits until no read of the state runs.
void wait_for_reads(VirtualReadState& state);
void cancel_reads(VirtualReadState& state);

// Whole multiples of the format's blocks (level 0); a warning naming `label` otherwise.
bool check_block_alignment(WGPUTextureFormat format, uint32_t width, uint32_t height,
                           std::string_view label);
// BC and ASTC need their device features; every other format is usable.
bool format_usable(WGPUTextureFormat format);

// For the frame end: the completed results taken in completion order. Full loads join the
// pending uploads (after those kept), which come back sorted by request serial, newest first.
struct CompletedLoads {
  std::vector<LoadResult> uploads;
  std::vector<LoadResult> previews;
};
CompletedLoads take_completed_loads();
// The uploads kept for a later frame become the pending list.
void keep_pending_uploads(std::vector<LoadResult> kept);

namespace detail {
// Jobs of the id on the high and the low queue, and its request serial (0: no record).
struct QueueState {
  uint32_t high = 0;
  uint32_t low = 0;
  uint64_t serial = 0;
};
QueueState queue_state(uint64_t entry_id);
uint32_t running_workers();
}  // namespace detail

}  // namespace corvane::texture
