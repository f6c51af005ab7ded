/*
 * Carries a frame from CPU recording to GPU encoding through mapped staging memory. begin_frame
 * takes a frame slot and a staging buffer, waits until that buffer is mapped, and points the
 * packet's byte arenas straight into it; end_frame then queues the closing work on the render
 * worker, which unmaps the buffer, hands the encoder to the present callback, frees the slot and
 * asks for the buffer to be mapped again. Slots and staging buffers live in index pools, so the
 * recording side stalls when either runs out. The same code owns the shared GPU buffers and bind
 * groups, the callback registries and the frame timing. initialize must run before any frame, and
 * shutdown drains the worker before it releases what the queued work uses.
 */
#include "corvane/gfx/frame.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "corvane/core/clock.h"
#include "corvane/core/gpu.h"
#include "corvane/core/log.h"
#include "corvane/gfx/caches.h"
#include "corvane/gfx/readback.h"
#include "corvane/gfx/recorder.h"
#include "corvane/pipeline/bind_layouts.h"
#include "corvane/pipeline/pipelines.h"
#include "corvane/texture/palette_conv.h"
#include "corvane/texture/tex_copy_conv.h"
#include "platform/webgpu_names.h"

namespace corvane::gfx {

namespace {

constexpr LogModule Log{"corvane::gfx"};

SharedResources g_shared;
WGPUBuffer g_staging[kStagingBufferCount] = {};
// Each buffer cycles Idle, Mapping, Mapped and back to Idle, separately from whether
// g_staging_pool lists its index as free. A failed map also ends in Idle, which is how waiters
// recognise it.
std::atomic<uint32_t> g_staging_state[kStagingBufferCount] = {};
IndexPool g_slot_pool{kFrameSlotCount};
IndexPool g_staging_pool{kStagingBufferCount};
detail::FramePacket g_packets[kFrameSlotCount];

std::atomic<uint32_t> g_current_frame{0};
// Runs on across shutdown and initialize, unlike g_current_frame, so serials do not restart with
// the renderer.
uint64_t g_serial = 0;
// Zero means that no frame has begun since the last timing reset, and end_frame then takes no
// sample.
std::atomic<int64_t> g_frame_begin{0};
std::atomic<uint64_t> g_frame_time_average{0};
std::atomic<uint64_t> g_present_interval_average{0};
std::atomic<int64_t> g_last_present{0};
std::mutex g_present_mutex;
// Present times in ns, oldest first, guarded by g_present_mutex.
std::deque<int64_t> g_present_times;
std::atomic<bool> g_process_events_queued{false};
std::atomic<uint64_t> g_present_count{0};
FrameStatistics g_statistics;

// Slot table that hands out 64-bit handles: generation in the high half, slot index in the low
// half. Generations start at 1, so a handle is never 0 and 0 can mean failure. It does no locking
// itself; callers hold g_registry_mutex.
template <typename Callbacks>
struct Registry {
  struct Slot {
    std::string name;
    Callbacks callbacks{};
    uint32_t generation = 1;
  };
  std::vector<Slot> slots;
  std::vector<uint32_t> free;

  // Reuses the most recently freed slot before growing the table. For example, the first entry
  // gets 0x100000000; once it is removed, the next one reuses index 0 with generation 2 and gets
  // 0x200000000. The callbacks must have a non-null `first`, because find takes null to mean a
  // free slot.
  uint64_t add(const char* name, const Callbacks& callbacks) {
    uint32_t index;
    if (!free.empty()) {
      index = free.back();
      free.pop_back();
    } else {
      index = static_cast<uint32_t>(slots.size());
      slots.emplace_back();
    }
    Slot& s = slots[index];
    s.name = name != nullptr ? name : "";
    s.callbacks = callbacks;
    return (uint64_t{s.generation} << 32) | index;
  }
  // The pointer leads into the vector, so a later add may invalidate it; use it only while the
  // registry lock is held.
  Slot* find(uint64_t handle) {
    const uint32_t index = static_cast<uint32_t>(handle);
    if (handle == 0 || index >= slots.size()) return nullptr;
    Slot& s = slots[index];
    if ((handle >> 32) != s.generation || s.callbacks.first == nullptr) return nullptr;
    return &s;
  }
  void remove(uint64_t handle) {
    Slot* s = find(handle);
    if (s == nullptr) return;
    s->name.clear();
    s->callbacks = {};
    // Raising the generation makes outstanding copies of the handle fail in find, even after the
    // slot is reused. A second remove with the same handle therefore does nothing and cannot put
    // the index on the free list twice.
    ++s->generation;
    free.push_back(static_cast<uint32_t>(handle));
  }
  void clear() {
    slots.clear();
    free.clear();
  }
};

struct DrawCallbacks {
  CustomDrawCallback first;
  void* user_data;
};
// The encode callback is called `first`, as in DrawCallbacks, because Registry::find tests that
// member to see whether a slot is in use.
struct TaskCallbacks {
  EncodeCallback first;
  void* user_data;
  CompleteCallback complete;
};

std::mutex g_registry_mutex;
Registry<DrawCallbacks> g_draw_types;
Registry<TaskCallbacks> g_task_types;

int64_t now_ns() { return clock::qpc_now_ns(); }

// Drops presents more than one second old; one exactly a second old stays. Call it with
// g_present_mutex held.
void prune_presents(int64_t now) {
  while (!g_present_times.empty() && g_present_times.front() + 1'000'000'000 < now)
    g_present_times.pop_front();
}

// ---- Staging buffers ------------------------------------------------------------------------
struct MapRequest {
  uint32_t index;
  // True only when the index is still taken in the pool and the callback has to give it back. At
  // start-up the index is already free, and in wait_staging_mapped the waiter keeps it.
  bool release_when_mapped;
};

// Ends a map request, either from WebGPU or called directly for a forced status. It owns the
// MapRequest and frees it before acting on the status.
void on_staging_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                       void*) {
  auto* request = static_cast<MapRequest*>(userdata1);
  const uint32_t index = request->index;
  const bool release = request->release_when_mapped;
  delete request;
  switch (status) {
    case WGPUMapAsyncStatus_Success:
      // The state is stored before the index is released, so whoever acquires it next finds the
      // buffer Mapped.
      g_staging_state[index].store(Mapped);
      if (release) g_staging_pool.release(index);
      return;
    case WGPUMapAsyncStatus_CallbackCancelled:
    case WGPUMapAsyncStatus_Aborted:
      Log.warn("Buffer mapping {}: {}", webgpu::name_of(status), gpu::to_string_view(message));
      // Going back to Idle before the release lets the next owner's wait_staging_mapped issue a
      // fresh map request instead of taking this failure for its own.
      g_staging_state[index].store(Idle);
      if (release) g_staging_pool.release(index);
      return;
    case WGPUMapAsyncStatus_Error:
      Log.fatal("Buffer mapping failed: {} {}", webgpu::name_of(status), gpu::to_string_view(message));
    default:
      Log.fatal("Buffer mapping failed: {} {}", "", gpu::to_string_view(message));
  }
}

// Starts a map only from Idle; a buffer that is Mapping or Mapped is left alone, so repeated calls
// are harmless. The state turns to Mapping before the request goes out, because the callback may
// run before wgpuBufferMapAsync returns and its result must not be overwritten.
void map_staging_buffer(uint32_t index, bool release_when_mapped) {
  uint32_t expected = Idle;
  if (!g_staging_state[index].compare_exchange_strong(expected, Mapping)) return;
  auto* request = new MapRequest{index, release_when_mapped};
  const int32_t forced = detail::g_forced_map_status.load();
  if (forced != 0) {
    on_staging_mapped(static_cast<WGPUMapAsyncStatus>(forced), {}, request, nullptr);
    return;
  }
  WGPUBufferMapCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = on_staging_mapped;
  info.userdata1 = request;
  wgpuBufferMapAsync(g_staging[index], WGPUMapMode_Write, 0, kStagingBufferSize, info);
}

void process_events() {
  if (gpu::g_instance != nullptr) wgpuInstanceProcessEvents(gpu::g_instance);
}

// Gets WebGPU events processed on the render worker, directly if already there. The flag keeps at
// most one such callback queued, so a thread polling in a loop does not flood the worker.
void enqueue_process_events() {
  if (render_worker::is_worker_thread()) {
    process_events();
    return;
  }
  bool expected = false;
  if (!g_process_events_queued.compare_exchange_strong(expected, true)) return;
  render_worker::submit_callback([] {
    process_events();
    g_process_events_queued.store(false);
  });
}

// Sleeps for one polling step. Event processing is requested only while the worker is idle; a busy
// worker processes events itself at the end of each frame.
void wait_tick(int64_t ns) {
  if (render_worker::is_idle()) enqueue_process_events();
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

// Blocks until the buffer is writable, requesting the map itself if none is pending. After that
// request, Idle can only mean that the map failed, hence the false result. The caller must hold
// the index.
bool wait_staging_mapped(uint32_t index) {
  map_staging_buffer(index, false);
  for (;;) {
    const uint32_t state = g_staging_state[index].load();
    if (state == Idle) return false;
    if (state == Mapped) return true;
    wait_tick(1'000'000);
  }
}

// Polls instead of blocking in IndexPool::acquire, because a staging index comes back from a map
// callback, which may need the events that wait_tick pumps.
uint32_t acquire_ticking(IndexPool& pool) {
  for (;;) {
    const IndexPool::Acquired a = pool.try_acquire();
    if (a.ok) return a.index;
    wait_tick(100'000);
  }
}

WGPUBuffer create_buffer(const char* label, uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor d{};
  d.label = gpu::string_view(label);
  d.usage = usage;
  d.size = size;
  return wgpuDeviceCreateBuffer(gpu::g_device, &d);
}

// Clears the handle after releasing it, so releasing it again is a no-op and shutdown also works
// after a start without a device.
template <typename T, void (*Release)(T)>
void release(T& handle) {
  if (handle != nullptr) Release(handle);
  handle = nullptr;
}

// The shared buffers must exist already, since the groups refer to them; the layouts are made here
// first.
void create_bind_groups() {
  const WGPUDevice device = gpu::g_device;
  create_shared_layouts();
  WGPUBindGroupEntry groups[2]{};
  groups[0].binding = 0;
  groups[0].buffer = g_shared.vertex_buffer;
  groups[0].size = kVertexRange.size;
  groups[1].binding = 1;
  groups[1].buffer = g_shared.storage_buffer;
  groups[1].size = kStorageRange.size;
  WGPUBindGroupDescriptor bd{};
  bd.label = gpu::string_view("Static bind group");
  bd.layout = g_shared.static_bind_group_layout;
  bd.entryCount = 2;
  bd.entries = groups;
  g_shared.static_bind_group = wgpuDeviceCreateBindGroup(device, &bd);

  WGPUBindGroupEntry u[2]{};
  u[0].binding = 0;
  u[0].buffer = g_shared.uniform_buffer;
  // The binding covers one window, not the whole buffer; the dynamic offset given at bind time
  // slides it along the buffer.
  u[0].size = kUniformWindow;
  u[1].binding = 1;
  u[1].buffer = g_shared.uniform_buffer;
  u[1].size = kImmediateSize;
  bd.label = gpu::string_view("Uniform bind group");
  bd.layout = g_shared.uniform_bind_group_layout;
  // Has to agree with the count from uniform_layout_entries, because WebGPU rejects a group whose
  // entries differ from its layout.
  bd.entryCount = gpu::g_immediate_block == gpu::ImmediateBlock::Uniform ? 2 : 1;
  bd.entries = u;
  g_shared.uniform_bind_group = wgpuDeviceCreateBindGroup(device, &bd);
}

}  // namespace

namespace detail {
std::atomic<int32_t> g_forced_map_status{0};
}

void create_shared_layouts() {
  // Lets initialize or a tool call this repeatedly without leaking the earlier layouts.
  release_shared_layouts();
  gpu::LayoutEntry entries[2]{};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Vertex;
  entries[0].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  entries[1].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
  g_shared.static_bind_group_layout =
      gpu::create_bind_group_layout(gpu::g_device, "Static bind group layout", entries, 2);
  gpu::LayoutEntry uniform[2]{};
  const uint32_t count = uniform_layout_entries(gpu::g_immediate_block, uniform);
  g_shared.uniform_bind_group_layout =
      gpu::create_bind_group_layout(gpu::g_device, "Uniform bind group layout", uniform, count);
}

uint32_t uniform_layout_entries(gpu::ImmediateBlock block, WGPUBindGroupLayoutEntry (&entries)[2]) {
  const uint32_t count = block == gpu::ImmediateBlock::Uniform ? 2 : 1;
  for (uint32_t i = 0; i < 2; ++i) {
    // Both entries are cleared even when one is used, so the caller never sees stale data in the
    // second.
    entries[i] = WGPUBindGroupLayoutEntry{};
    if (i >= count) continue;
    entries[i].binding = i;
    entries[i].visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    entries[i].buffer.type = WGPUBufferBindingType_Uniform;
    entries[i].buffer.hasDynamicOffset = 1;
  }
  return count;
}

void release_shared_layouts() {
  release<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>(g_shared.static_bind_group_layout);
  release<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>(g_shared.uniform_bind_group_layout);
}

// ---- IndexPool --------------------------------------------------------------------------------
IndexPool::IndexPool(uint32_t n) : free_(n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1), n_(n) {}

// Takes the lowest free index without waiting. With free_ = 0b11010 it returns 1 and leaves
// 0b11000, since free_ & (free_ - 1) clears the lowest set bit. When ok is false the index means
// nothing.
IndexPool::Acquired IndexPool::try_acquire() {
  std::lock_guard lock(mutex_);
  if (free_ == 0) return {0, false};
  const uint32_t index = static_cast<uint32_t>(std::countr_zero(free_));
  free_ &= free_ - 1;
  return {index, true};
}

uint32_t IndexPool::acquire() {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock, which covers spurious wake-ups and an index that
  // another thread took first.
  cv_.wait(lock, [&] { return free_ != 0; });
  const uint32_t index = static_cast<uint32_t>(std::countr_zero(free_));
  free_ &= free_ - 1;
  return index;
}

// Releasing a free index changes nothing, and one outside the pool is ignored.
void IndexPool::release(uint32_t index) {
  {
    std::lock_guard lock(mutex_);
    if (index < n_) free_ |= uint64_t{1} << index;
  }
  cv_.notify_one();
}

void IndexPool::release_all() {
  {
    std::lock_guard lock(mutex_);
    // 64 is handled apart because shifting a 64-bit value by 64 is undefined; for n_ = 5 the mask
    // is 0b11111.
    free_ = n_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << n_) - 1;
  }
  cv_.notify_all();
}

uint32_t IndexPool::available() {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(std::popcount(free_));
}

// ---- ByteBuffer -------------------------------------------------------------------------------
ByteBuffer::ByteBuffer(ByteBuffer&& o) noexcept
    : data(std::exchange(o.data, nullptr)),
      size(std::exchange(o.size, 0)),
      capacity(std::exchange(o.capacity, 0)),
      owned(std::exchange(o.owned, true)) {}

// The source is left empty and marked as owning, so its destructor frees a null pointer. Assigning
// a fresh buffer over a borrowed one just drops the window, while owned memory is freed.
ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept {
  if (this != &o) {
    if (owned) std::free(data);
    data = std::exchange(o.data, nullptr);
    size = std::exchange(o.size, 0);
    capacity = std::exchange(o.capacity, 0);
    owned = std::exchange(o.owned, true);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() {
  if (owned) std::free(data);
}

// Clearing `owned` keeps the destructor and reserve from passing memory that malloc did not
// provide to free or realloc.
void ByteBuffer::borrow(void* memory, uint64_t range_size) {
  if (owned) std::free(data);
  data = static_cast<uint8_t*>(memory);
  size = 0;
  capacity = range_size;
  owned = false;
}

// `needed` is the total capacity, not the extra bytes. Owned memory at least doubles: with
// capacity 100, a need of 120 grows to 200 and a need of 500 to 500. If realloc fails, the old
// block and its contents stay valid. zero_fill clears just the bytes past the old capacity.
bool ByteBuffer::reserve(uint64_t needed, bool zero_fill) {
  if (needed <= capacity && data != nullptr) return true;
  if (!owned) return false;
  const uint64_t grown = data == nullptr ? needed : std::max(capacity * 2, needed);
  auto* p = static_cast<uint8_t*>(std::realloc(data, grown));
  if (p == nullptr) return false;
  if (zero_fill) std::memset(p + capacity, 0, grown - capacity);
  data = p;
  capacity = grown;
  return true;
}

// Handles what the inline append cannot: empty input and data that does not fit. Alignment must be
// a power of two, or 0 for none; size 10 with alignment 8 gives offset 16. The result packs length
// and offset, so 12 bytes at 16 give 0xC00000010. On failure it returns 0 and leaves size as it
// was.
Range ByteBuffer::append_slow(const void* src, uint64_t len, uint64_t alignment) {
  uint64_t at = size;
  if (alignment != 0) at = (size + alignment - 1) & ~(alignment - 1);
  if (len == 0) {
    // An empty append still moves the end up to the alignment and returns that offset with length
    // 0.
    if (at > size) {
      if (!reserve(at, true)) return 0;
      size = at;
    }
    return static_cast<uint32_t>(at);
  }
  if (at + len > capacity || data == nullptr) {
    // Growth happens in two steps so that padding in new memory is zeroed, while the part memcpy
    // is about to fill is not cleared first.
    if (at > capacity && !reserve(at, true)) return 0;
    if (!reserve(at + len, false)) return 0;
  }
  std::memcpy(data + at, src, len);
  size = at + len;
  return (len << 32) | static_cast<uint32_t>(at);
}

// Reserves n bytes at the current end without aligning, for the caller to fill in. Unlike
// append_slow, a zero length returns 0 and not the current offset.
Range ByteBuffer::append_space(uint64_t n) {
  if (n == 0) return 0;
  const uint64_t at = size;
  if (!reserve(at + n, true)) return 0;
  size = at + n;
  return (n << 32) | static_cast<uint32_t>(at);
}

// ---- Frame protocol -------------------------------------------------------------------------
namespace {

void reset_timing() {
  g_process_events_queued.store(false);
  g_last_present.store(0);
  g_present_interval_average.store(0);
  g_frame_time_average.store(0);
  g_frame_begin.store(0);
  {
    std::lock_guard lock(g_present_mutex);
    g_present_times.clear();
  }
}

}  // namespace

// Without a device only the worker, the timing and the readback state are set up, and no GPU
// object is created.
void initialize() {
  g_current_frame.store(0);
  reset_timing();
  render_worker::start();
  if (gpu::g_device == nullptr) {
    readback::reset();
    return;
  }

  wgpuDeviceGetLimits(gpu::g_device, &g_shared.limits);

  release<WGPUBuffer, wgpuBufferRelease>(g_shared.uniform_buffer);
  g_shared.uniform_buffer = create_buffer("Shared Uniform Buffer", kUniformRange.size,
                                          WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.vertex_buffer);
  g_shared.vertex_buffer =
      create_buffer("Shared Vertex Buffer", kVertexRange.size,
                    WGPUBufferUsage_Storage | WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.index_buffer);
  g_shared.index_buffer = create_buffer("Shared Index Buffer", kIndexRange.size,
                                        WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.storage_buffer);
  g_shared.storage_buffer = create_buffer("Shared Storage Buffer", kStorageRange.size,
                                          WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);

  for (uint32_t i = 0; i < kStagingBufferCount; ++i) {
    const std::string label = fmt::format("Staging Buffer {}", i);
    g_staging[i] = create_buffer(label.c_str(), kStagingBufferSize,
                                 WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc);
  }
  for (std::atomic<uint32_t>& s : g_staging_state) s.store(Idle);
  // Maps are requested early so that the first frames need not wait for them from scratch. The
  // pool already lists these indices as free, so the callbacks must not release them.
  for (uint32_t i = 0; i < kStagingBufferCount; ++i) map_staging_buffer(i, false);

  create_bind_groups();
  gx::create_bind_layouts();
  tex_copy_conv::initialize();
  tex_palette_conv::initialize();
  readback::initialize();
  initialize_pipelines();
}

void shutdown() {
  // Queued callbacks use the packets, staging buffers and shared buffers, so the worker is drained
  // and stopped before any of these go.
  render_worker::sync();
  render_worker::stop();
  reset_timing();
  shutdown_pipelines();
  tex_copy_conv::shutdown();
  tex_palette_conv::shutdown();
  gx::release_bind_layouts();
  clear_binding_caches();
  {
    std::lock_guard lock(g_registry_mutex);
    g_draw_types.clear();
    g_task_types.clear();
  }
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.vertex_buffer);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.uniform_buffer);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.index_buffer);
  release<WGPUBuffer, wgpuBufferRelease>(g_shared.storage_buffer);
  for (WGPUBuffer& b : g_staging) release<WGPUBuffer, wgpuBufferRelease>(b);
  for (detail::FramePacket& p : g_packets) p = detail::FramePacket{};
  reset_recorder();
  readback::shutdown();
  release<WGPUBindGroup, wgpuBindGroupRelease>(g_shared.static_bind_group);
  release<WGPUBindGroup, wgpuBindGroupRelease>(g_shared.uniform_bind_group);
  release_shared_layouts();
  g_current_frame.store(0xFFFFFFFFu);
  g_slot_pool.release_all();
  g_staging_pool.release_all();
  for (std::atomic<uint32_t>& s : g_staging_state) s.store(Idle);
}

// Waits for a slot first, which limits the frames in flight to kFrameSlotCount, then for a staging
// buffer.
bool begin_frame() {
  pipelines_begin_frame();
  const uint32_t slot = acquire_ticking(g_slot_pool);
  const uint32_t staging = acquire_ticking(g_staging_pool);
  if (!wait_staging_mapped(staging)) {
    // Both indices go back, so a skipped frame costs no capacity; the buffer is left Idle and its
    // next owner tries the map again.
    g_staging_pool.release(staging);
    g_slot_pool.release(slot);
    return false;
  }
  detail::FramePacket& packet = g_packets[slot];
  packet = detail::FramePacket{};
  packet.serial = g_serial++;
  packet.frame = g_current_frame.load();
  packet.staging_index = staging;

  const WGPUBuffer buffer = g_staging[staging];
  // ranges and arenas are matched by position, so their orders must stay the same.
  const StagingRange ranges[5] = {kVertexRange, kUniformRange, kIndexRange, kStorageRange,
                                  kUploadRange};
  ByteBuffer* arenas[5] = {&packet.verts, &packet.uniforms, &packet.indices, &packet.storage,
                           &packet.upload_bytes};
  for (int i = 0; i < 5; ++i)
    arenas[i]->borrow(wgpuBufferGetMappedRange(buffer, ranges[i].offset, ranges[i].size),
                      ranges[i].size);
  // Every dynamic offset keeps a whole window below the end; finish adds the last one.
  packet.uniforms.capacity -= kUniformWindow;

  begin_recording(&packet, slot);
  // Capturing the packet by reference works because g_packets is static and the slot stays taken
  // until end_frame's callback releases it.
  render_worker::submit_begin_frame(packet.serial, [&packet] {
    WGPUCommandEncoderDescriptor d{};
    d.label = gpu::string_view("Redraw encoder");
    packet.encoder = EncoderRef::adopt(wgpuDeviceCreateCommandEncoder(gpu::g_device, &d));
  });
  g_frame_begin.store(now_ns());
  return true;
}

void end_frame(PresentCallback present) {
  const int64_t begin = g_frame_begin.load();
  if (begin != 0) detail::update_frame_time(g_frame_time_average, now_ns() - begin);
  const Recorded recorded = end_recording();
  // With no frame being recorded, nothing is submitted and `present` is dropped without being
  // called.
  if (recorded.packet == nullptr) return;
  g_current_frame.fetch_add(1);
  detail::FramePacket* packet = recorded.packet;
  const uint32_t slot = static_cast<uint32_t>(recorded.slot);
  const uint32_t staging = static_cast<uint32_t>(packet->staging_index);
  render_worker::submit_end_frame(
      packet->serial, [packet, slot, staging, present = std::move(present)]() mutable {
        // WebGPU refuses a submit that uses a mapped buffer, so the unmap comes before the encoder
        // is passed on. It also invalidates the arenas' pointers, so nothing may be appended to
        // this packet from here on.
        wgpuBufferUnmap(g_staging[staging]);
        g_staging_state[staging].store(Idle);
        // Encoder, statistics and callbacks are taken out first, because the reset below would
        // destroy them.
        EncoderRef encoder = std::move(packet->encoder);
        const FrameStats stats = packet->stats;
        std::vector<std::function<void()>> callbacks = std::move(packet->post_submit);
        *packet = detail::FramePacket{};
        g_statistics.stats = stats;
        if (present && encoder) {
          WGPUCommandEncoder e = encoder.get();
          present(e, std::move(callbacks));
        }
        // From here begin_frame may reuse the packet on another thread, so nothing below may touch
        // it.
        g_slot_pool.release(slot);
        prune_bind_groups();
        // Requested after `present`, since a buffer with a map pending cannot be used in a submit
        // either. The staging index returns to the pool only when this map ends, which is why
        // there are more staging buffers than slots.
        map_staging_buffer(staging, true);
        process_events();
      });
  pipelines_end_frame();
}

SharedResources* shared_resources() { return &g_shared; }
WGPUBuffer* staging_buffer(uint32_t index) {
  return index < kStagingBufferCount ? &g_staging[index] : nullptr;
}
StagingState staging_state(uint32_t index) {
  return static_cast<StagingState>(g_staging_state[index].load());
}
uint32_t current_frame() { return g_current_frame.load(); }
void sync() { render_worker::sync(); }
IndexPool& frame_slot_pool() { return g_slot_pool; }
IndexPool& staging_pool() { return g_staging_pool; }

void record_present() {
  const int64_t now = now_ns();
  const int64_t previous = g_last_present.exchange(now);
  // The first present after a reset has no predecessor and gives no interval.
  if (previous != 0) detail::update_frame_time(g_present_interval_average, now - previous);
  g_present_count.fetch_add(1);
  std::lock_guard lock(g_present_mutex);
  g_present_times.push_back(now);
  prune_presents(now);
}

// Pruning first makes the rate fall to 0 once presents have stopped for over a second.
float get_fps() {
  std::lock_guard lock(g_present_mutex);
  const int64_t now = now_ns();
  prune_presents(now);
  return detail::fps_at(g_present_times, now);
}

FrameStatistics* frame_stats() { return &g_statistics; }
uint64_t present_count() { return g_present_count.load(); }

// ---- Registries -----------------------------------------------------------------------------
uint64_t register_draw_type(const DrawTypeDesc& desc) {
  if (desc.callback == nullptr) {
    Log.warn("register_draw_type: draw callback is null");
    return 0;
  }
  std::lock_guard lock(g_registry_mutex);
  return g_draw_types.add(desc.name, {desc.callback, desc.user_data});
}

void unregister_draw_type(uint64_t handle) {
  std::lock_guard lock(g_registry_mutex);
  g_draw_types.remove(handle);
}

// Copies the callback out, so the caller can run it without holding the registry lock.
// Unregistering does not stop a caller that already has its copy, so user_data must outlive such
// calls.
FoundDrawType find_draw_type(uint64_t handle) {
  std::lock_guard lock(g_registry_mutex);
  const auto* s = g_draw_types.find(handle);
  if (s == nullptr) return {nullptr, nullptr, false};
  return {s->callbacks.first, s->callbacks.user_data, true};
}

uint64_t register_encoder_task_type(const EncoderTaskTypeDesc& desc) {
  if (desc.encode == nullptr) {
    Log.warn("register_encoder_task_type: callback is null");
    return 0;
  }
  std::lock_guard lock(g_registry_mutex);
  return g_task_types.add(desc.name, {desc.encode, desc.user_data, desc.complete});
}

void unregister_encoder_task_type(uint64_t handle) {
  std::lock_guard lock(g_registry_mutex);
  g_task_types.remove(handle);
}

FoundEncoderTaskType find_encoder_task_type(uint64_t handle) {
  std::lock_guard lock(g_registry_mutex);
  const auto* s = g_task_types.find(handle);
  if (s == nullptr) return {nullptr, nullptr, nullptr, false};
  return {s->callbacks.first, s->callbacks.user_data, s->callbacks.complete, true};
}

// ---- Device accessors -----------------------------------------------------------------------
WGPUDevice get_device() {
  if (gpu::g_device != nullptr) wgpuDeviceAddRef(gpu::g_device);
  return gpu::g_device;
}
WGPUQueue get_queue() {
  if (gpu::g_queue != nullptr) wgpuQueueAddRef(gpu::g_queue);
  return gpu::g_queue;
}
WGPUTextureFormat get_surface_format() { return gpu::g_graphics_config.surface.format; }
WGPUTextureFormat get_depth_format() { return gpu::g_graphics_config.depth_format; }
uint32_t get_sample_count() { return gpu::g_graphics_config.msaa_samples; }

namespace detail {

void update_frame_time(std::atomic<uint64_t>& average, int64_t sample_ns) {
  const uint64_t sample = static_cast<uint64_t>(sample_ns);
  // The unsigned subtraction rejects zero, negative and over-long samples in one test: 0 wraps to
  // the maximum, and negative values are already huge. Samples from 1 ns to 250 ms inclusive pass.
  if (sample - 1 > 249'999'999ull) return;
  uint64_t old = average.load();
  for (;;) {
    // Signed arithmetic lets a shorter sample pull the average down: 16,000,000 with a sample of
    // 8,000,000 becomes 15,000,000. The first sample is taken whole.
    const int64_t a = static_cast<int64_t>(old);
    const uint64_t next =
        old == 0 ? sample : static_cast<uint64_t>(a + (sample_ns - a) / 8);
    // A failed exchange reloads `old`, so the next pass recomputes from the value another thread
    // stored.
    if (average.compare_exchange_weak(old, next)) return;
  }
}

uint64_t frame_time_average() { return g_frame_time_average.load(); }

// Counts intervals, not presents: 61 presents spanning one second give 60. Fewer than two
// presents, or a span that is not positive, give 0.
float fps_at(const std::deque<int64_t>& presents, int64_t) {
  if (presents.size() < 2) return 0.0f;
  const float span = static_cast<float>(presents.back() - presents.front()) / 1e9f;
  if (span <= 0.0f) return 0.0f;
  return static_cast<float>(presents.size() - 1) / span;
}

FramePacket& frame_packet(uint32_t slot) { return g_packets[slot]; }

void set_current_frame(uint32_t frame) { g_current_frame.store(frame); }

}  // namespace detail

}  // namespace corvane::gfx
