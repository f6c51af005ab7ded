#pragma once
// "Corvane render worker": the one thread that records WebGPU commands for frames. Other
// threads submit tasks through a bounded queue (256); a task submitted on the worker itself,
// or while no worker runs, runs at once on the calling thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::gfx::render_worker {

enum class TaskKind : uint32_t { BeginFrame = 0, Op = 1, EndFrame = 2, Callback = 3, Stop = 4 };

struct SyncState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

struct Task {
  TaskKind kind = TaskKind::Callback;
  uint64_t frame = 0;
  int32_t index = 0;
  std::function<void()> fn;
  std::shared_ptr<SyncState> sync;
};

struct TaskQueue {
  uint64_t capacity = 256;
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<Task> tasks;
  bool closed = false;

  bool push(Task&& task);
  std::optional<Task> pop(uint64_t timeout_ms, bool& closed_and_empty);
  void close();
  void reset();
  size_t size();
};

void start();
void stop();
void submit(Task&& task);
void submit_begin_frame(uint64_t serial, std::function<void()> fn);
void submit_op(uint64_t serial, uint32_t op_index, std::function<void()> fn);
void submit_end_frame(uint64_t serial, std::function<void()> fn);
void submit_callback(std::function<void()> fn);
void sync();
bool is_worker_thread();
bool is_idle();
bool is_running();
TaskQueue& queue();

}  // namespace corvane::gfx::render_worker
