// Dawn's pipeline blob cache on SQLite with zstd-compressed values.
#include "corvane/core/dawn_cache.h"

namespace corvane::dawn_cache {

bool open(const std::filesystem::path&) { return false; }
void close() {}
bool is_open() { return false; }
size_t load_data(void const*, size_t, void*, size_t, void*) { return 0; }
void store_data(void const*, size_t, void const*, size_t, void*) {}
WGPUDawnCacheDeviceDescriptor device_descriptor() {
  WGPUDawnCacheDeviceDescriptor d{};
  d.chain.sType = WGPUSType_DawnCacheDeviceDescriptor;
  d.loadDataFunction = load_data;
  d.storeDataFunction = store_data;
  return d;
}
void prune_unused() {}

}  // namespace corvane::dawn_cache
