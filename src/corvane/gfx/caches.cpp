/*
 * Shares WebGPU bind groups and samplers between equal descriptors, found by hash. Bind groups
 * take two steps: bind_group_ref creates or refreshes an entry and returns its key, and
 * find_bind_group turns the key into a reference. The maps keep one reference per entry; callers
 * release those they receive.
 */
#include "corvane/gfx/caches.h"

#include <cstddef>
#include <mutex>

#include <absl/container/flat_hash_map.h>
#include <xxhash.h>

#include "corvane/core/gpu.h"
#include "corvane/gfx/frame.h"

namespace corvane::gfx {

namespace {

struct CachedGroup {
  WGPUBindGroup group;
  uint32_t last_used;
};

std::mutex g_group_mutex;
absl::flat_hash_map<uint64_t, CachedGroup> g_groups;
std::mutex g_sampler_mutex;
absl::flat_hash_map<uint64_t, WGPUSampler> g_samplers;

// The keys hash raw struct memory, so a changed layout must stop the build.
static_assert(sizeof(WGPUBindGroupEntry) == 56);
static_assert(offsetof(WGPUBindGroupDescriptor, entryCount) -
                  offsetof(WGPUBindGroupDescriptor, layout) == 8);
static_assert(offsetof(WGPUSamplerDescriptor, maxAnisotropy) + 2 -
                  offsetof(WGPUSamplerDescriptor, addressModeU) == 38);

template <typename Map>
void clear_map(Map& map) {
  if (map.capacity() < 128) {
    map.clear();
  } else {
    // Swapping with an empty map frees a large table; small ones keep their storage.
    Map().swap(map);
  }
}

}  // namespace

uint64_t bind_group_key(const WGPUBindGroupDescriptor& desc) {
  // The 16 bytes are the layout and the entry count; their hash seeds that of the entries.
  const uint64_t k1 = XXH3_64bits(&desc.layout, 16);
  return XXH3_64bits_withSeed(desc.entries, desc.entryCount * sizeof(WGPUBindGroupEntry), k1);
}

uint64_t sampler_key(const WGPUSamplerDescriptor& desc) {
  // Ends right after maxAnisotropy, leaving out trailing padding.
  return XXH3_64bits(&desc.addressModeU, 38);
}

uint64_t bind_group_ref(const WGPUBindGroupDescriptor& desc) {
  const uint64_t key = bind_group_key(desc);
  std::lock_guard lock(g_group_mutex);
  auto [it, inserted] = g_groups.try_emplace(key, CachedGroup{nullptr, current_frame()});
  if (inserted) {
    it->second.group = wgpuDeviceCreateBindGroup(gpu::g_device, &desc);
  } else {
    it->second.last_used = current_frame();
  }
  return key;
}

WGPUBindGroup find_bind_group(uint64_t key) {
  std::lock_guard lock(g_group_mutex);
  auto it = g_groups.find(key);
  if (it == g_groups.end()) return nullptr;
  // Taken under the lock, so pruning cannot release the group first.
  wgpuBindGroupAddRef(it->second.group);
  return it->second.group;
}

WGPUSampler get_sampler(const WGPUSamplerDescriptor& desc) {
  const uint64_t key = sampler_key(desc);
  std::lock_guard lock(g_sampler_mutex);
  auto [it, inserted] = g_samplers.try_emplace(key, nullptr);
  if (inserted) it->second = wgpuDeviceCreateSampler(gpu::g_device, &desc);
  wgpuSamplerAddRef(it->second);
  return it->second;
}

void prune_bind_groups() {
  std::lock_guard lock(g_group_mutex);
  const uint32_t f = current_frame();
  if (f % 16 != 0 || g_groups.empty()) return;
  for (auto it = g_groups.begin(); it != g_groups.end();) {
    // A group last used in frame 100 survives frame 128 (28) and goes in 144 (44). Unsigned
    // subtraction also holds across counter wrap.
    if (f - it->second.last_used >= 33) {
      wgpuBindGroupRelease(it->second.group);
      // Steps on before erasing, which invalidates the erased iterator.
      g_groups.erase(it++);
    } else {
      ++it;
    }
  }
}

void clear_bind_groups() {
  std::lock_guard lock(g_group_mutex);
  for (auto& [key, cached] : g_groups) wgpuBindGroupRelease(cached.group);
  clear_map(g_groups);
}

void clear_samplers() {
  std::lock_guard lock(g_sampler_mutex);
  for (auto& [key, sampler] : g_samplers) wgpuSamplerRelease(sampler);
  clear_map(g_samplers);
}

void clear_binding_caches() {
  clear_bind_groups();
  clear_samplers();
}

size_t bind_group_count() {
  std::lock_guard lock(g_group_mutex);
  return g_groups.size();
}

size_t sampler_count() {
  std::lock_guard lock(g_sampler_mutex);
  return g_samplers.size();
}

}  // namespace corvane::gfx
