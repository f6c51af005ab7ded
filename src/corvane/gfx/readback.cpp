/*
 * Hands out generation-checked handles for readbacks and keeps the newest finished packet for
 * each. A caller creates a handle, draws sequence numbers from it and builds jobs; complete_job
 * fills a job's packet and publishes it, and latest_result returns it. The slots and the free list
 * are shared under g_mutex, and packets are shared pointers, so a reader keeps its result after it
 * is replaced.
 */
#include "corvane/gfx/readback.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "corvane/core/log.h"
#include "corvane/gfx/readback_gpu.h"

namespace corvane::gfx::readback {

namespace {

constexpr LogModule Log{"corvane::gfx::readback"};

struct ReadbackSlot {
  uint32_t generation = 1;
  bool live = false;
  uint64_t next_sequence = 1;
  std::shared_ptr<Packet> latest;
};

std::mutex g_mutex;
std::vector<ReadbackSlot> g_slots;
std::vector<uint32_t> g_free;
std::atomic<bool> g_enabled{false};

// Under g_mutex.
ReadbackSlot* find_slot(ReadbackHandle handle) {
  // The low half of a handle is the slot index plus one, the high half its generation. Slot 0 in
  // generation 1 is 0x100000001, and a low half of 0 is never valid.
  const uint32_t low = static_cast<uint32_t>(handle);
  if (low == 0 || low - 1 >= g_slots.size()) return nullptr;
  ReadbackSlot& s = g_slots[low - 1];
  if (!s.live || s.generation != static_cast<uint32_t>(handle >> 32)) return nullptr;
  return &s;
}

}  // namespace

// Binary search, so the entries must be sorted by key, as create_job leaves them. Null means the
// key is absent.
const ResultEntry* Packet::lookup(uint64_t key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const ResultEntry& e, uint64_t k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

Job::~Job() {
  if (staging != nullptr) gpu::release_job(staging, staging_size);
}

void initialize() {
  reset();
  gpu::initialize();
}

void shutdown() {
  gpu::shutdown();
  reset();
}

void reset() {
  // Swapped out under the lock and destroyed after it, so packets are not freed while others wait.
  std::vector<ReadbackSlot> taken;
  {
    std::lock_guard lock(g_mutex);
    taken.swap(g_slots);
    g_free.clear();
  }
}

bool is_enabled() { return g_enabled.load(std::memory_order_acquire); }
void set_enabled(bool enabled) { g_enabled.store(enabled, std::memory_order_release); }

ReadbackHandle create() {
  std::shared_ptr<Packet> dropped;
  std::lock_guard lock(g_mutex);
  uint32_t index;
  if (g_free.empty()) {
    index = static_cast<uint32_t>(g_slots.size());
    g_slots.emplace_back();
  } else {
    index = g_free.back();
    g_free.pop_back();
  }
  ReadbackSlot& s = g_slots[index];
  s.live = true;
  s.next_sequence = 1;
  dropped = std::move(s.latest);
  return (uint64_t{s.generation} << 32) | (index + 1);
}

void destroy(ReadbackHandle handle) {
  std::shared_ptr<Packet> dropped;  // released after the lock
  std::lock_guard lock(g_mutex);
  ReadbackSlot* s = find_slot(handle);
  if (s == nullptr) return;
  dropped = std::move(s->latest);
  s->live = false;
  // Handles to the old generation stop matching once the slot is reused. The wrap goes to 1,
  // skipping 0.
  s->generation = s->generation == 0xFFFFFFFFu ? 1 : s->generation + 1;
  g_free.push_back(static_cast<uint32_t>(handle) - 1);
}

bool is_valid(ReadbackHandle handle) {
  std::lock_guard lock(g_mutex);
  return find_slot(handle) != nullptr;
}

// Numbers start at 1, so 0 can stand for an invalid handle.
uint64_t next_sequence(ReadbackHandle handle) {
  std::lock_guard lock(g_mutex);
  ReadbackSlot* s = find_slot(handle);
  return s != nullptr ? s->next_sequence++ : 0;
}

std::shared_ptr<Packet> latest_result(ReadbackHandle handle) {
  std::lock_guard lock(g_mutex);
  ReadbackSlot* s = find_slot(handle);
  return s != nullptr ? s->latest : nullptr;
}

std::shared_ptr<Job> create_job(uint64_t handle, uint64_t sequence, uint32_t kind,
                                std::vector<ResultEntry> entries, uint32_t output_bytes) {
  const auto by_key = [](const ResultEntry& a, const ResultEntry& b) { return a.key < b.key; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key))
    std::sort(entries.begin(), entries.end(), by_key);
  auto packet = std::make_shared<Packet>();
  packet->handle = handle;
  packet->sequence = sequence;
  packet->entries = std::move(entries);
  // complete_job accepts only data of exactly this size.
  packet->output.assign(output_bytes, 0);
  auto job = std::make_shared<Job>();
  job->packet = std::move(packet);
  job->kind = kind;
  job->output_bytes = output_bytes;
  return job;
}

void complete_job(const Job& job, std::span<const uint8_t> mapped) {
  Packet& packet = *job.packet;
  if (mapped.size() != packet.output.size()) {
    report_failure("mapped size does not match the output");
    return;
  }
  // The packet is filled before it is published below, so the copy needs no lock.
  if (!mapped.empty()) std::memcpy(packet.output.data(), mapped.data(), mapped.size());
  std::shared_ptr<Packet> replaced;  // released after the lock
  std::lock_guard lock(g_mutex);
  ReadbackSlot* s = find_slot(packet.handle);
  // Jobs may finish out of order: once sequence 5 is stored, a late 4 is dropped. So is a result
  // whose handle was destroyed.
  if (s == nullptr || (s->latest && s->latest->sequence >= packet.sequence)) return;
  replaced = std::exchange(s->latest, job.packet);
}

void report_failure(std::string_view text) { Log.warn("capture failed: {}", text); }

namespace detail {
// Takes the zero-based slot index, not the handle's low half. Handles carrying another generation
// stop matching.
void set_slot_generation(uint32_t index, uint32_t generation) {
  std::lock_guard lock(g_mutex);
  if (index < g_slots.size()) g_slots[index].generation = generation;
}
}  // namespace detail

}  // namespace corvane::gfx::readback
