#pragma once
// The layer FIFO: one growable byte buffer that writers append stream bytes to, and the
// "Corvane FIFO processor" thread that decodes every published range.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stop_token>

namespace corvane::gx::fifo {

void init();
void shutdown();
void begin_frame();
void end_frame();
void write_data(const uint8_t* data, uint32_t length);
void publish();
void note_draw();
void drain();
void begin_display_list(uint8_t* buffer, uint32_t capacity);
// The list's length padded to 32 bytes; 0 when a write did not fit or the padding would pass
// the capacity, so a cut list is never replayed.
uint32_t end_display_list();
bool in_display_list();
void patch_u32(uint32_t offset, uint32_t value);
void clear_buffer();
using CompletionCallback = void (*)();
CompletionCallback set_completion_callback(CompletionCallback callback);
const uint8_t* buffer_data();
uint32_t buffer_size();
void processor_thread(std::stop_token stop);

// The FIFO state; writers on the application thread use it directly (append below).
struct State {
  uint8_t* buffer = nullptr;
  std::atomic<uint32_t> size{0};
  uint32_t capacity = 0;
  bool in_display_list = false;
  bool display_list_overflow = false;
  uint8_t* dl_buffer = nullptr;
  uint32_t dl_capacity = 0;
  uint32_t dl_position = 0;
  bool recording = false;
  uint32_t draws_since_publish = 0;
  uint64_t base = 0;
  std::atomic<uint64_t> published{0};
  std::atomic<uint64_t> processed{0};
  std::atomic<uint32_t> wake{0};
  std::atomic<CompletionCallback> completion{nullptr};
};
extern State g_fifo;

// The append rule of every writer: into the display list when one is open (dropped whole when
// it does not fit), else into the buffer without a lock when it fits, else grow.
inline void append(const void* data, uint32_t n) {
  State& f = g_fifo;
  if (f.in_display_list) {
    if (f.dl_capacity - f.dl_position >= n) {
      std::memcpy(f.dl_buffer + f.dl_position, data, n);
      f.dl_position += n;
    } else {
      f.display_list_overflow = true;
    }
    return;
  }
  const uint32_t size = f.size.load(std::memory_order_relaxed);
  if (f.capacity - size >= n) {
    std::memcpy(f.buffer + size, data, n);
    f.size.store(size + n, std::memory_order_relaxed);
  } else {
    write_data(static_cast<const uint8_t*>(data), n);
  }
}

namespace detail {
// Times the processor was woken (tests).
uint32_t wake_count();
}  // namespace detail

}  // namespace corvane::gx::fifo
