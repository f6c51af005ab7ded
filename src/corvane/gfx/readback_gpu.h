#pragma once
// The GPU half of readback: compute passes that write a job's result words into the
// "Readback Pack Buffer" (EFB point gathers and EFB copies packed back into console texture
// bytes), the copy into a pooled mappable staging buffer, and the map after submission that
// hands the bytes to the readback core.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "corvane/gfx/frame.h"
#include "corvane/gfx/readback.h"

namespace corvane::gfx::readback::gpu {

inline constexpr uint64_t kPoolLimit = 0x1000000;  // 16 MiB of pooled staging buffers

void initialize();
void shutdown();
// On the render worker, for an op of type readback.
void encode_job(WGPUCommandEncoder encoder, gfx::detail::FramePacket& packet,
                const std::shared_ptr<Job>& job);
// Gives a staging buffer back: pooled while readback is available and the pool stays
// within 16 MiB, else released.
void release_job(WGPUBuffer buffer, uint64_t size);
void create_pack_buffer(uint64_t bytes);
// A pooled buffer of exactly `size` bytes, else a new one.
WGPUBuffer create_staging_buffer(uint64_t size);

// The size of both buffers for `bytes`: the next power of two of max(bytes, 256).
uint64_t buffer_size_for(uint64_t bytes);
struct Dispatch {
  uint32_t x, y, z;
};
// Workgroups of 64 for `words` invocations, in rows of at most 65535.
Dispatch dispatch_for(uint32_t words);

// Bytes held by the staging pool, and its buffer count.
uint64_t pool_bytes();
size_t pool_count();
uint64_t pack_buffer_size();

// The WGSL text of the two compute shaders.
std::string gather_shader_source();
std::string pack_shader_source();

namespace detail {
// Non-zero: staging maps end at once with this WGPUMapAsyncStatus (fault injection).
extern std::atomic<int32_t> g_forced_map_status;
}  // namespace detail

}  // namespace corvane::gfx::readback::gpu
