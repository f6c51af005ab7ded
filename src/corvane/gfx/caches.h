#pragma once
// Content-addressed caches of bind groups (pruned when unused for 33 frames, every 16 frames)
// and samplers (kept until shutdown), keyed by XXH3-64 of their descriptors without labels.

#include <cstdint>

#include "platform/webgpu.h"

namespace corvane::gfx {

uint64_t bind_group_key(const WGPUBindGroupDescriptor& desc);
uint64_t sampler_key(const WGPUSamplerDescriptor& desc);

uint64_t bind_group_ref(const WGPUBindGroupDescriptor& desc);
WGPUBindGroup find_bind_group(uint64_t key);  // a new reference, or null
WGPUSampler get_sampler(const WGPUSamplerDescriptor& desc);  // a new reference
void prune_bind_groups();
void clear_bind_groups();
void clear_samplers();
void clear_binding_caches();
size_t bind_group_count();
size_t sampler_count();

}  // namespace corvane::gfx
