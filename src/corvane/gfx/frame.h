#pragma once
// The frame renderer's spine: start-up and shutdown, the shared GPU buffers every draw of a
// frame uses, the five staging buffers the CPU fills them through, the two frame records that
// alternate between recording and encoding, and the begin/end-frame protocol that hands a
// finished frame to the render worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/gpu_features.h"
#include "corvane/gfx/layout.h"
#include "corvane/gfx/records.h"
#include "corvane/gfx/render_worker.h"
#include "platform/webgpu.h"

namespace corvane::gfx {

using CompletionCallback = std::function<void()>;
using PresentCallback =
    std::function<void(WGPUCommandEncoder& encoder, std::vector<CompletionCallback> completions)>;

// ---- Sizes ----------------------------------------------------------------------------------
inline constexpr uint64_t kStagingBufferSize = 0x3F00000;  // 63 MiB
inline constexpr uint32_t kStagingBufferCount = 5;
inline constexpr uint32_t kFrameSlotCount = 2;
inline constexpr uint64_t kUniformWindow = 3840;  // bytes one dynamic offset exposes
inline constexpr uint64_t kImmediateSize = gpu::kImmediateBlockSize;  // group 1 binding 1

// A fixed range of every staging buffer; the first four match their shared buffer.
struct StagingRange {
  uint64_t offset;
  uint64_t size;
};
inline constexpr StagingRange kVertexRange{0x0000000, 0x0500000};
inline constexpr StagingRange kUniformRange{0x0500000, 0x1800000};
inline constexpr StagingRange kIndexRange{0x1D00000, 0x0200000};
inline constexpr StagingRange kStorageRange{0x1F00000, 0x0800000};
inline constexpr StagingRange kUploadRange{0x2700000, 0x1800000};

enum StagingState : uint32_t { Idle = 0, Mapping = 1, Mapped = 2 };

struct SharedResources {
  WGPUBuffer vertex_buffer = nullptr;
  WGPUBuffer uniform_buffer = nullptr;
  WGPUBuffer index_buffer = nullptr;
  WGPUBuffer storage_buffer = nullptr;
  WGPUBindGroupLayout static_bind_group_layout = nullptr;
  WGPUBindGroup static_bind_group = nullptr;
  WGPUBindGroupLayout uniform_bind_group_layout = nullptr;
  WGPUBindGroup uniform_bind_group = nullptr;
  WGPULimits limits{};
};

// A pool of up to 64 indices, each free or taken.
class IndexPool {
 public:
  explicit IndexPool(uint32_t n);
  struct Acquired {
    uint32_t index;
    bool ok;
  };
  Acquired try_acquire();
  uint32_t acquire();
  void release(uint32_t index);
  void release_all();
  uint32_t available();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t free_;
  uint32_t n_;
};

// A growable byte arena, or a window onto memory it borrows (a mapped staging range), which
// never grows: an append past a borrowed arena's capacity writes nothing and returns 0.
struct ByteBuffer {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  bool owned = true;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  void borrow(void* memory, uint64_t range_size);
  Range append(const void* src, uint64_t len, uint64_t alignment) {
    const uint64_t at = alignment != 0 ? (size + alignment - 1) & ~(alignment - 1) : size;
    if (len != 0 && at + len <= capacity) [[likely]] {
      std::memcpy(data + at, src, len);
      size = at + len;
      return (len << 32) | static_cast<uint32_t>(at);
    }
    return append_slow(src, len, alignment);
  }
  Range append_slow(const void* src, uint64_t len, uint64_t alignment);
  Range append_space(uint64_t n);
  // False when a borrowed arena cannot hold `needed` bytes.
  bool reserve(uint64_t needed, bool zero_fill);
};

struct FrameStatistics {
  std::atomic<uint32_t> queued_pipelines{0};
  std::atomic<uint32_t> created_pipelines{0};
  FrameStats stats;
};

namespace detail {

struct FramePacket {
  std::deque<RenderPass> passes;
  std::deque<TextureCopy> texture_copies;
  std::deque<EncoderTask> encoder_tasks;
  std::deque<std::shared_ptr<readback::Job>> readback_jobs;
  std::deque<Op> ops;
  std::deque<TextureUpload> uploads;
  ByteBuffer verts, uniforms, indices, storage;
  ByteBuffer upload_bytes;
  EncoderRef encoder;
  std::vector<std::function<void()>> post_submit;
  uint64_t serial = 0;
  uint32_t frame = 0;
  uint64_t staging_index = 0;
  uint32_t copied_verts = 0, copied_uniforms = 0, copied_indices = 0, copied_storage = 0;
  uint32_t copied_upload_bytes = 0;
  uint64_t uploads_encoded = 0;
  FrameStats stats;

  FramePacket() = default;
  FramePacket(FramePacket&&) = default;
  FramePacket& operator=(FramePacket&&) = default;
};

}  // namespace detail

// ---- Frame protocol -------------------------------------------------------------------------
void initialize();
void shutdown();
// False when no staging buffer could be mapped: the frame is skipped.
bool begin_frame();
void end_frame(PresentCallback present);

SharedResources* shared_resources();
// The static and uniform bind-group layouts alone (initialize makes them with the rest), for
// tools and tests that build GX pipelines without the frame renderer.
void create_shared_layouts();
void release_shared_layouts();
// Group 1's layout entries, each a uniform buffer at a dynamic offset: the uniform block at
// binding 0, then, only in the uniform form, the immediate block at binding 1. Answers the
// count.
uint32_t uniform_layout_entries(gpu::ImmediateBlock block, WGPUBindGroupLayoutEntry (&entries)[2]);
WGPUBuffer* staging_buffer(uint32_t index);
StagingState staging_state(uint32_t index);
uint32_t current_frame();
void sync();
void record_present();
float get_fps();
FrameStatistics* frame_stats();
// Successful presents since start-up.
uint64_t present_count();

// The frame-slot pool (2) and the staging pool (5).
IndexPool& frame_slot_pool();
IndexPool& staging_pool();

// ---- Callback registries --------------------------------------------------------------------
struct DrawContext {
  WGPUDevice device;
  WGPUQueue queue;
  WGPUBuffer vertex_buffer, index_buffer, uniform_buffer, storage_buffer;
  RenderTargetLayout layout;
};
struct EncoderContext {
  WGPUDevice device;
  WGPUQueue queue;
  WGPUBuffer vertex_buffer, index_buffer, uniform_buffer, storage_buffer;
};
struct QueueContext {
  WGPUDevice device;
  WGPUQueue queue;
};

using CustomDrawCallback = void (*)(const DrawContext& context, WGPURenderPassEncoder& pass,
                                    const void* payload, uint32_t size, void* user_data);
using EncodeCallback = void (*)(const EncoderContext& context, WGPUCommandEncoder& encoder,
                                const void* payload, uint64_t size, void* user_data);
using CompleteCallback = void (*)(const QueueContext& context, const void* payload,
                                  uint64_t size, void* user_data);

struct DrawTypeDesc {
  const char* name;
  CustomDrawCallback callback;
  void* user_data;
};
struct EncoderTaskTypeDesc {
  const char* name;
  EncodeCallback encode;
  void* user_data;
  CompleteCallback complete;
};
struct FoundDrawType {
  CustomDrawCallback callback;
  void* user_data;
  bool found;
};
struct FoundEncoderTaskType {
  EncodeCallback encode;
  void* user_data;
  CompleteCallback complete;
  bool found;
};

uint64_t register_draw_type(const DrawTypeDesc& desc);
void unregister_draw_type(uint64_t handle);
FoundDrawType find_draw_type(uint64_t handle);
uint64_t register_encoder_task_type(const EncoderTaskTypeDesc& desc);
void unregister_encoder_task_type(uint64_t handle);
FoundEncoderTaskType find_encoder_task_type(uint64_t handle);

// ---- Device accessors -----------------------------------------------------------------------
WGPUDevice get_device();  // new references
WGPUQueue get_queue();
WGPUTextureFormat get_surface_format();
WGPUTextureFormat get_depth_format();
uint32_t get_sample_count();

namespace detail {
// Frame-time and present-interval averages (ns), for tests of the arithmetic.
void update_frame_time(std::atomic<uint64_t>& average, int64_t sample_ns);
uint64_t frame_time_average();
// FPS over the presents kept, at the time `now_ns`.
float fps_at(const std::deque<int64_t>& presents, int64_t now_ns);
// The packet of a frame slot.
FramePacket& frame_packet(uint32_t slot);
// Sets the frame counter (tests of the frame-based caches).
void set_current_frame(uint32_t frame);
// Non-zero: staging maps end at once with this WGPUMapAsyncStatus (fault injection).
extern std::atomic<int32_t> g_forced_map_status;
}  // namespace detail

}  // namespace corvane::gfx
