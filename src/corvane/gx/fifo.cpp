/*
 * Passes stream bytes from the writing thread to a processor thread that decodes them. Writers
 * append behind the published mark, publish() raises the mark and wakes the thread, and
 * process_range() decodes up to it while advancing processed. base, published and processed are
 * running 64-bit stream positions; a position minus base is the offset in the buffer. drain() and
 * clear_buffer() empty the buffer by moving base forward, so positions keep rising until init()
 * sets them back to 0.
 */
#include "corvane/gx/fifo.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "corvane/core/log.h"
#include "corvane/core/thread.h"
#include "corvane/gx/command_processor.h"

namespace corvane::gx::fifo {

State g_fifo;

namespace {

constexpr LogModule Log{"corvane::gx::fifo"};
// Guards the buffer's address and base; appends that fit go without it because they only touch
// bytes not yet published.
std::mutex g_buffer_mutex;
std::jthread g_thread;
bool g_thread_running = false;

void wake_processor() {
  g_fifo.wake.fetch_add(1, std::memory_order_acq_rel);
  g_fifo.wake.notify_all();
}

void process_range(uint64_t target) {
  State& f = g_fifo;
  uint64_t b = f.processed.load(std::memory_order_relaxed);
  while (b < target) {
    uint64_t r;
    {
      // Held for the whole decode, since a realloc in write_data() would move the bytes being
      // read.
      std::lock_guard lock(g_buffer_mutex);
      const uint64_t end = f.base + f.size.load(std::memory_order_relaxed);
      if (b < f.base || end < target)
        Log.fatal("FIFO processing range [{}, {}) is outside buffered range [{}, {})", b, target,
                  f.base, end);
      r = command_processor(f.buffer + (b - f.base), static_cast<uint32_t>(target - b));
    }
    const uint32_t n = static_cast<uint32_t>(r);
    // Zero progress would repeat this loop for ever.
    if (n == 0 || n > target - b)
      Log.fatal("FIFO processor made invalid progress: processed {} of {} remaining bytes", n,
                target - b);
    if ((r >> 32) & 1) {
      // Runs on the processor thread without the lock and before processed advances, so drain()
      // cannot return ahead of it. A callback must not call drain() itself: it would wait for its
      // own thread.
      if (CompletionCallback cb = f.completion.load(std::memory_order_acquire)) cb();
    }
    f.processed.store(b + n, std::memory_order_release);
    f.processed.notify_all();
    b += n;
  }
}

}  // namespace

namespace detail {
uint32_t wake_count() { return g_fifo.wake.load(); }
}  // namespace detail

void processor_thread(std::stop_token stop) {
  configure_current_thread({"Corvane FIFO processor", 1, 1});
  std::stop_callback on_stop(stop, [] { wake_processor(); });
  State& f = g_fifo;
  for (;;) {
    // Read before the positions: a publish that lands after this load changes the counter, so the
    // wait below returns at once instead of missing it.
    const uint32_t w = f.wake.load(std::memory_order_acquire);
    const uint64_t processed = f.processed.load(std::memory_order_relaxed);
    const uint64_t published = f.published.load(std::memory_order_acquire);
    if (processed != published) {
      process_range(published);
      continue;
    }
    // Tested only when nothing is pending, so published bytes are still decoded before the thread
    // ends.
    if (stop.stop_requested()) break;
    f.wake.wait(w, std::memory_order_acquire);
  }
}

void shutdown() {
  if (!g_thread_running) return;
  g_thread.request_stop();
  g_thread.join();
  g_thread = std::jthread();
  g_thread_running = false;
}

void init() {
  // The old thread must be joined before its buffer is freed.
  shutdown();
  State& f = g_fifo;
  std::free(f.buffer);
  f.buffer = static_cast<uint8_t*>(std::malloc(0x10000));
  if (f.buffer == nullptr) Log.fatal("fifo::init: failed to allocate {} bytes", 65536);
  f.size.store(0, std::memory_order_relaxed);
  f.capacity = 0x10000;
  f.in_display_list = false;
  f.display_list_overflow = false;
  f.dl_buffer = nullptr;
  f.dl_capacity = 0;
  f.dl_position = 0;
  f.recording = false;
  f.draws_since_publish = 0;
  f.base = 0;
  f.published.store(0);
  f.processed.store(0);
  f.wake.store(0);
  g_thread = std::jthread(processor_thread);
  g_thread_running = true;
}

void begin_frame() { g_fifo.recording = true; }

void end_frame() {
  // From here publish() does nothing until the next begin_frame(), but drain() still publishes.
  g_fifo.recording = false;
  reset_draw_cache_frame();
}

void write_data(const uint8_t* data, uint32_t length) {
  State& f = g_fifo;
  const uint32_t size = f.size.load(std::memory_order_relaxed);
  const uint64_t new_size = uint64_t{size} + length;
  if (new_size > 0xFFFFFFFFull) Log.fatal("fifo::write_data: buffer size overflow");
  // Capacity at least doubles: 65536 becomes 131072, or 200000 if that many bytes are needed.
  uint64_t new_capacity = std::max<uint64_t>(uint64_t{f.capacity} * 2, new_size);
  if (new_capacity > 0xFFFFFFFFull) new_capacity = 0xFFFFFFFFull;
  if (new_capacity > f.capacity) {
    auto grow = [&] {
      void* p = std::realloc(f.buffer, static_cast<size_t>(new_capacity));
      if (p == nullptr) Log.fatal("fifo::write_data: failed to allocate {} bytes", new_capacity);
      f.buffer = static_cast<uint8_t*>(p);
    };
    if (g_thread_running) {
      std::lock_guard lock(g_buffer_mutex);
      grow();
    } else {
      grow();
    }
    f.capacity = static_cast<uint32_t>(new_capacity);
  }
  if (length != 0) std::memcpy(f.buffer + size, data, length);
  f.size.store(static_cast<uint32_t>(new_size), std::memory_order_relaxed);
}

void publish() {
  State& f = g_fifo;
  if (!f.recording || f.in_display_list) return;
  const uint64_t end = f.base + f.size.load(std::memory_order_relaxed);
  if (end > f.published.load(std::memory_order_relaxed)) {
    f.draws_since_publish = 0;
    // The release store makes the bytes and size written before it visible to the processor's
    // acquire load.
    f.published.store(end, std::memory_order_release);
    wake_processor();
  }
}

void note_draw() {
  State& f = g_fifo;
  if (!f.recording || f.in_display_list) return;
  // With a threshold of 1, each draw noted while recording outside a display list publishes at
  // once.
  if (++f.draws_since_publish >= 1) publish();
}

// Blocks until everything buffered is decoded, so it needs the processor thread running. With base
// 100 and size 50 it waits for position 150, then base is 150 and size 0.
void drain() {
  State& f = g_fifo;
  const uint32_t size = f.size.load(std::memory_order_relaxed);
  if (size == 0) return;
  const uint64_t target = f.base + size;
  f.published.store(target, std::memory_order_release);
  wake_processor();
  uint64_t p;
  while ((p = f.processed.load(std::memory_order_acquire)) < target)
    f.processed.wait(p, std::memory_order_acquire);
  {
    std::lock_guard lock(g_buffer_mutex);
    f.base = target;
    f.size.store(0, std::memory_order_relaxed);
  }
  f.draws_since_publish = 0;
}

void begin_display_list(uint8_t* buffer, uint32_t capacity) {
  State& f = g_fifo;
  f.in_display_list = true;
  f.display_list_overflow = false;
  f.dl_buffer = buffer;
  // A null buffer gets capacity 0, so a non-empty append counts as overflow.
  f.dl_capacity = buffer ? capacity : 0;
  f.dl_position = 0;
}

uint32_t end_display_list() {
  State& f = g_fifo;
  // Rounds up to a multiple of 32: 33 bytes become 64, while 32 stay 32. The sum is 64-bit so it
  // cannot wrap.
  const uint64_t padded = (uint64_t{f.dl_position} + 31) & ~uint64_t{31};
  while (f.dl_position < padded && f.dl_position < f.dl_capacity)
    f.dl_buffer[f.dl_position++] = 0;
  const bool cut = f.display_list_overflow || padded > f.dl_capacity;
  f.in_display_list = false;
  f.display_list_overflow = false;
  f.dl_buffer = nullptr;
  f.dl_capacity = 0;
  f.dl_position = 0;
  return cut ? 0 : static_cast<uint32_t>(padded);
}

bool in_display_list() { return g_fifo.in_display_list; }

void patch_u32(uint32_t offset, uint32_t value) {
  State& f = g_fifo;
  const uint32_t size = f.size.load(std::memory_order_relaxed);
  if (f.in_display_list || uint64_t{offset} + 4 > size)
    Log.fatal("fifo::patch_u32: invalid patch offset {} (buffer size {})", offset, size);
  // Published bytes may already be decoded or in use by the processor, so only later ones can
  // change.
  if (f.base + offset < f.published.load(std::memory_order_acquire))
    Log.fatal("fifo::patch_u32: offset {} is below the published watermark", offset);
  // The stream is big-endian: 0x01020304 is stored as 01 02 03 04.
  const uint32_t be = __builtin_bswap32(value);
  std::memcpy(f.buffer + offset, &be, 4);
}

void clear_buffer() {
  State& f = g_fifo;
  if (f.processed.load(std::memory_order_acquire) != f.published.load(std::memory_order_acquire))
    Log.fatal("fifo::clear_buffer: published commands are still pending");
  {
    std::lock_guard lock(g_buffer_mutex);
    // Bytes appended but never published are dropped: with 100 buffered from base 0 and 60
    // processed, base becomes 60 and the last 40 are lost.
    f.base = f.processed.load(std::memory_order_relaxed);
    f.size.store(0, std::memory_order_relaxed);
  }
  f.draws_since_publish = 0;
}

CompletionCallback set_completion_callback(CompletionCallback callback) {
  return g_fifo.completion.exchange(callback, std::memory_order_acq_rel);
}

// The pointer goes stale when the buffer grows or init() runs.
const uint8_t* buffer_data() { return g_fifo.buffer; }
uint32_t buffer_size() { return g_fifo.size.load(std::memory_order_relaxed); }

}  // namespace corvane::gx::fifo
