// Dawn's pipeline blob cache: an SQLite database of zstd-compressed values behind Dawn's load/store hooks.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/webgpu.h"

namespace corvane::dawn_cache {

// Opens (or creates) "dawn_cache.db" in `folder`. False (with an error line) when it cannot.
bool open(const std::filesystem::path& folder);
void close();
bool is_open();

// The hooks, with the signatures WGPUDawnCacheDeviceDescriptor expects.
size_t load_data(void const* key, size_t key_size, void* value, size_t value_size, void* userdata);
void store_data(void const* key, size_t key_size, void const* value, size_t value_size, void* userdata);

// A descriptor with both hooks set, ready to chain into the device descriptor.
WGPUDawnCacheDeviceDescriptor device_descriptor();

// Removes entries not used lately.
void prune_unused();

}  // namespace corvane::dawn_cache
