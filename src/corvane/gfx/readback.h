#pragma once
// Asynchronous readback: handles a client captures under, the newest finished result of each
// handle (a Packet of keyed byte ranges), and the Job that carries one capture through the
// GPU passes. Handles, captures and reads run on the client's thread, jobs are made on the
// FIFO processor and completed wherever WebGPU delivers the buffer map; one mutex guards the
// slots.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "corvane/gfx/records.h"
#include "corvane/gfx/webgpu_ref.h"

namespace corvane::gfx::readback {

// (generation << 32) | (slot index + 1); low 32 bits 0 is never valid.
using ReadbackHandle = uint64_t;

struct ResultEntry {
  uint64_t key;
  uint32_t offset;  // into Packet::output
  uint32_t size;
};

// The result of one capture; never changed once published.
struct Packet {
  uint64_t handle = 0;
  uint64_t sequence = 0;
  std::vector<ResultEntry> entries;  // sorted by key
  std::vector<uint8_t> output;

  const ResultEntry* lookup(uint64_t key) const;
};

inline constexpr uint32_t kJobEfbGather = 0;
inline constexpr uint32_t kJobCopyPack = 1;

struct CopyPackItem {
  std::shared_ptr<TextureRef> texture;
  Range params = 0;  // 64-byte block in the uniform arena
  uint32_t words = 0;
};

// One capture on its way through the GPU; always held through a shared pointer. Destroyed
// with a staging buffer still lent, it gives the buffer back to the pool.
struct Job {
  std::shared_ptr<Packet> packet;
  uint32_t kind = kJobEfbGather;
  uint32_t output_bytes = 0;
  TextureViewRef depth_view;
  TextureViewRef color_view;
  Range points = 0;  // gather points in the storage arena
  Range params = 0;  // 48-byte gather block in the uniform arena
  uint32_t point_count = 0;
  std::vector<CopyPackItem> copies;
  WGPUBuffer staging = nullptr;
  uint64_t staging_size = 0;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();
};

void initialize();
void shutdown();
void reset();
bool is_enabled();
void set_enabled(bool enabled);

ReadbackHandle create();
void destroy(ReadbackHandle handle);
bool is_valid(ReadbackHandle handle);
// The handle's next capture sequence (from 1), advanced; 0 for an invalid handle.
uint64_t next_sequence(ReadbackHandle handle);
std::shared_ptr<Packet> latest_result(ReadbackHandle handle);

std::shared_ptr<Job> create_job(uint64_t handle, uint64_t sequence, uint32_t kind,
                                std::vector<ResultEntry> entries, uint32_t output_bytes);
// Publishes the mapped bytes unless a newer result of the handle is already out.
void complete_job(const Job& job, std::span<const uint8_t> mapped);
// Warning "capture failed: {}".
void report_failure(std::string_view text);

namespace detail {
// Sets the generation of slot `index` (tests of the generation wrap); its handle changes.
void set_slot_generation(uint32_t index, uint32_t generation);
}  // namespace detail

}  // namespace corvane::gfx::readback
